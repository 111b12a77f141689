// SPDX-License-Identifier: Apache-2.0
/*
 * MD4 (RFC 1320): the low-level context and functions, 1 on success.
 */
#ifndef KORVID_MD4_H
#define KORVID_MD4_H

#include <stddef.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define MD4_LONG unsigned int
#define MD4_CBLOCK 64
#define MD4_LBLOCK (MD4_CBLOCK / 4)
#define MD4_DIGEST_LENGTH 16

typedef struct md4_ctx_st {
    MD4_LONG A, B, C, D;
    MD4_LONG Nl, Nh; /* message length in bits */
    MD4_LONG data[MD4_LBLOCK];
    unsigned int num;
} MD4_CTX;

KORVID_API int MD4_Init(MD4_CTX *c);
KORVID_API int MD4_Update(MD4_CTX *c, const void *data, size_t len);
/* Writes 16 bytes and wipes the buffered block. */
KORVID_API int MD4_Final(unsigned char *md, MD4_CTX *c);
/* The digest of d in md, or in a static buffer of the library when md is NULL; returns where it went. */
KORVID_API unsigned char *MD4(const unsigned char *d, size_t n, unsigned char *md);

KORVID_END_DECLS

#endif
