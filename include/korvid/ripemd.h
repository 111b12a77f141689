// SPDX-License-Identifier: Apache-2.0
/*
 * RIPEMD-160: the low-level context and functions, 1 on success.
 */
#ifndef KORVID_RIPEMD_H
#define KORVID_RIPEMD_H

#include <stddef.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define RIPEMD160_LONG unsigned int
#define RIPEMD160_CBLOCK 64
#define RIPEMD160_LBLOCK (RIPEMD160_CBLOCK / 4)
#define RIPEMD160_DIGEST_LENGTH 20

typedef struct ripemd160_ctx_st {
    RIPEMD160_LONG A, B, C, D, E;
    RIPEMD160_LONG Nl, Nh; /* message length in bits */
    RIPEMD160_LONG data[RIPEMD160_LBLOCK];
    unsigned int num;
} RIPEMD160_CTX;

KORVID_API int RIPEMD160_Init(RIPEMD160_CTX *c);
KORVID_API int RIPEMD160_Update(RIPEMD160_CTX *c, const void *data, size_t len);
/* Writes 20 bytes and wipes the buffered block. */
KORVID_API int RIPEMD160_Final(unsigned char *md, RIPEMD160_CTX *c);
/* The digest of d in md, or in a static buffer of the library when md is NULL; returns where it went. */
KORVID_API unsigned char *RIPEMD160(const unsigned char *d, size_t n, unsigned char *md);

KORVID_END_DECLS

#endif
