// SPDX-License-Identifier: Apache-2.0
/* SipHash-c-d with 64- or 128-bit output. */
#ifndef KVD_INTERNAL_SIPHASH_H
#define KVD_INTERNAL_SIPHASH_H

#include <cstddef>
#include <cstdint>

#define SIPHASH_BLOCK_SIZE 8
#define SIPHASH_KEY_SIZE 16
#define SIPHASH_MIN_DIGEST_SIZE 8
#define SIPHASH_MAX_DIGEST_SIZE 16
#define SIPHASH_C_ROUNDS 2
#define SIPHASH_D_ROUNDS 4

typedef struct siphash_st {
    uint64_t total_inlen;
    uint64_t v0, v1, v2, v3;
    unsigned int len;
    unsigned int hash_size;
    unsigned int crounds;
    unsigned int drounds;
    unsigned char leavings[SIPHASH_BLOCK_SIZE];
} SIPHASH;

extern "C" {
/* 0 (meaning 16), 8 or 16; after keying, switches the state between the two output forms. */
int kvd_siphash_set_hash_size(SIPHASH *ctx, size_t hash_size);
size_t kvd_siphash_hash_size(const SIPHASH *ctx);
/* Rounds of 0 mean the defaults (2 and 4). */
int kvd_siphash_init(SIPHASH *ctx, const unsigned char key[SIPHASH_KEY_SIZE], int crounds, int drounds);
void kvd_siphash_update(SIPHASH *ctx, const unsigned char *in, size_t inlen);
/* outlen must equal the hash size. */
int kvd_siphash_final(SIPHASH *ctx, unsigned char *out, size_t outlen);
}

#endif
