// SPDX-License-Identifier: Apache-2.0
/*
 * MDC-2 (ISO/IEC 10118-2) over DES: the low-level context and functions,
 * 1 on success.
 */
#ifndef KORVID_MDC2_H
#define KORVID_MDC2_H

#include <stddef.h>

#include <korvid/des.h>
#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define MDC2_BLOCK 8
#define MDC2_DIGEST_LENGTH 16

typedef struct mdc2_ctx_st {
    unsigned int num; /* bytes buffered */
    unsigned char data[MDC2_BLOCK];
    DES_cblock h, hh;      /* the two halves of the chaining value */
    unsigned int pad_type; /* 1: zeros only (the default); 2: 0x80 then zeros, always a final block */
} MDC2_CTX;

KORVID_API int MDC2_Init(MDC2_CTX *c);
KORVID_API int MDC2_Update(MDC2_CTX *c, const unsigned char *in, size_t len);
/* Writes 16 bytes and wipes the buffered block. */
KORVID_API int MDC2_Final(unsigned char *md, MDC2_CTX *c);
/* The digest of d (pad type 1) in md, or in a static buffer of the library when md is NULL; returns where it went. */
KORVID_API unsigned char *MDC2(const unsigned char *d, size_t n, unsigned char *md);

KORVID_END_DECLS

#endif
