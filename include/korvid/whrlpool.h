// SPDX-License-Identifier: Apache-2.0
/*
 * Whirlpool (ISO/IEC 10118-3): the low-level context and functions, 1 on
 * success.
 */
#ifndef KORVID_WHRLPOOL_H
#define KORVID_WHRLPOOL_H

#include <stddef.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define WHIRLPOOL_DIGEST_LENGTH 64
#define WHIRLPOOL_BBLOCK 512 /* block size in bits */
#define WHIRLPOOL_COUNTER 32 /* bytes of the length field in the last block */

typedef struct whirlpool_ctx_st {
    unsigned long long H[8];   /* chaining value, rows of the state */
    unsigned long long Nl, Nh; /* message length in bits (the field's upper half stays zero) */
    unsigned char data[WHIRLPOOL_BBLOCK / 8];
    unsigned int num;
} WHIRLPOOL_CTX;

KORVID_API int WHIRLPOOL_Init(WHIRLPOOL_CTX *c);
KORVID_API int WHIRLPOOL_Update(WHIRLPOOL_CTX *c, const void *data, size_t len);
/* Writes 64 bytes and wipes the buffered block. */
KORVID_API int WHIRLPOOL_Final(unsigned char *md, WHIRLPOOL_CTX *c);
/* The digest of d in md, or in a static buffer of the library when md is NULL; returns where it went. */
KORVID_API unsigned char *WHIRLPOOL(const void *d, size_t n, unsigned char *md);

KORVID_END_DECLS

#endif
