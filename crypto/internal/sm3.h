// SPDX-License-Identifier: Apache-2.0
/*
 * SM3 (GB/T 32905), the hash of the SM2 signature scheme.
 */
#ifndef KVD_INTERNAL_SM3_H
#define KVD_INTERNAL_SM3_H

#include <cstddef>
#include <cstdint>

#define SM3_DIGEST_LENGTH 32
#define SM3_CBLOCK 64
#define SM3_LBLOCK (SM3_CBLOCK / 4)

typedef struct sm3_ctx_st {
    uint32_t A, B, C, D, E, F, G, H;
    uint32_t Nl, Nh; /* message length in bits */
    uint32_t data[SM3_LBLOCK];
    unsigned int num;
} SM3_CTX;

extern "C" {
int kvd_sm3_init(SM3_CTX *c);
int kvd_sm3_update(SM3_CTX *c, const void *data, size_t len);
/* Writes 32 bytes and wipes the buffered block. */
int kvd_sm3_final(unsigned char *md, SM3_CTX *c);
/* The compression function over one 64-byte block. */
void kvd_sm3_transform(SM3_CTX *c, const unsigned char *data);
}

#endif
