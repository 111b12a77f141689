// SPDX-License-Identifier: Apache-2.0
/*
 * MD5 (RFC 1321): the low-level context and functions, 1 on success.
 */
#ifndef KORVID_MD5_H
#define KORVID_MD5_H

#include <stddef.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define MD5_LONG unsigned int
#define MD5_CBLOCK 64
#define MD5_LBLOCK (MD5_CBLOCK / 4)
#define MD5_DIGEST_LENGTH 16

typedef struct md5_ctx_st {
    MD5_LONG A, B, C, D;
    MD5_LONG Nl, Nh; /* message length in bits */
    MD5_LONG data[MD5_LBLOCK];
    unsigned int num;
} MD5_CTX;

KORVID_API int MD5_Init(MD5_CTX *c);
KORVID_API int MD5_Update(MD5_CTX *c, const void *data, size_t len);
/* Writes 16 bytes and wipes the buffered block. */
KORVID_API int MD5_Final(unsigned char *md, MD5_CTX *c);
/* The digest of d in md, or in a static buffer of the library when md is NULL; returns where it went. */
KORVID_API unsigned char *MD5(const unsigned char *d, size_t n, unsigned char *md);

KORVID_END_DECLS

#endif
