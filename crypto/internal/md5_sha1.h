// SPDX-License-Identifier: Apache-2.0
/*
 * MD5-SHA1: MD5 and SHA-1 side by side over the same data, the 36-byte
 * digest of the TLS 1.0 and 1.1 handshake.
 */
#ifndef KVD_INTERNAL_MD5_SHA1_H
#define KVD_INTERNAL_MD5_SHA1_H

#include <cstddef>

#include <korvid/md5.h>
#include <korvid/sha.h>

#define MD5_SHA1_DIGEST_LENGTH (MD5_DIGEST_LENGTH + SHA_DIGEST_LENGTH)
#define MD5_SHA1_CBLOCK MD5_CBLOCK

typedef struct md5_sha1_ctx_st {
    MD5_CTX md5;
    SHA_CTX sha1;
} MD5_SHA1_CTX;

extern "C" {
int kvd_md5_sha1_init(MD5_SHA1_CTX *mctx);
int kvd_md5_sha1_update(MD5_SHA1_CTX *mctx, const void *data, size_t count);
/* Writes the MD5 digest followed by the SHA-1 digest. */
int kvd_md5_sha1_final(unsigned char *md, MD5_SHA1_CTX *mctx);
/* The SSLv3 master-secret control of kvd_sha1_ctrl, on both halves. */
int kvd_md5_sha1_ctrl(MD5_SHA1_CTX *mctx, int cmd, int mslen, void *ms);
}

#endif
