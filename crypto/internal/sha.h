// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-1 pieces shared inside the library: the SSLv3 master-secret control
 * and the one-shot that needs no library context.
 */
#ifndef KVD_INTERNAL_SHA_H
#define KVD_INTERNAL_SHA_H

#include <cstddef>

#include <korvid/sha.h>

/* The digest control command that finishes an SSLv3 client-authentication hash. */
#define KVD_MD_CTRL_SSL3_MASTER_SECRET 29

extern "C" {
/*
 * Command KVD_MD_CTRL_SSL3_MASTER_SECRET with the 48-byte master secret ms:
 * turns the handshake hash in sha1 into the SSLv3 inner/outer construction,
 * leaving the state for SHA1_Final. 1 on success; 0 for a NULL context or a
 * secret of another length; -2 for any other command.
 */
int kvd_sha1_ctrl(SHA_CTX *sha1, int cmd, int mslen, void *ms);
/* SHA-1 of d into md, or into a static buffer when md is NULL; returns where it went. */
unsigned char *kvd_sha1(const unsigned char *d, size_t n, unsigned char *md);
}

#endif
