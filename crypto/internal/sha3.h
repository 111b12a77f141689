// SPDX-License-Identifier: Apache-2.0
/*
 * Keccak: the sponge behind SHA-3, SHAKE and the KMAC digests.
 */
#ifndef KVD_INTERNAL_SHA3_H
#define KVD_INTERNAL_SHA3_H

#include <cstddef>
#include <cstdint>

#define KECCAK1600_WIDTH 1600
/* The largest rate, SHAKE-128's. */
#define KECCAK1600_MAX_RATE (KECCAK1600_WIDTH / 8 - 32)

struct keccak1600_ctx_st;

/* Set by the provider that owns the context; the low-level functions do not use them. */
typedef struct {
    size_t (*absorb)(void *vctx, const void *inp, size_t len);
    int (*final)(unsigned char *md, void *vctx);
} KVD_SHA3_METHOD;

typedef struct keccak1600_ctx_st {
    uint64_t A[5][5];  /* the state, A[y][x] */
    size_t block_size; /* the rate in bytes */
    size_t md_size;    /* output length in bytes */
    size_t bufsz;      /* bytes in buf */
    unsigned char buf[KECCAK1600_MAX_RATE];
    unsigned char pad; /* 0x06 SHA-3, 0x1F SHAKE, 0x04 KMAC */
    KVD_SHA3_METHOD meth;
} KECCAK1600_CTX;

extern "C" {
/*
 * Sets up the sponge for capacity 2 * bitlen: the rate is (1600 - 2 * bitlen)
 * / 8 bytes and the output bitlen / 8 bytes. 0 when the rate would be empty,
 * larger than KECCAK1600_MAX_RATE or not whole lanes.
 */
int kvd_sha3_init(KECCAK1600_CTX *ctx, unsigned char pad, size_t bitlen);
/* As kvd_sha3_init, with an output of 2 * bitlen / 8 bytes. */
int kvd_keccak_kmac_init(KECCAK1600_CTX *ctx, unsigned char pad, size_t bitlen);
/* Empties the state and the buffer; rate, output length and pad stay. */
void kvd_sha3_reset(KECCAK1600_CTX *ctx);
int kvd_sha3_update(KECCAK1600_CTX *ctx, const void *inp, size_t len);
/* Pads, absorbs the last block and squeezes md_size bytes into md (nothing when md_size is 0). */
int kvd_sha3_final(unsigned char *md, KECCAK1600_CTX *ctx);

/* Absorbs the whole r-byte blocks of inp into A; returns the bytes left over (len mod r). */
size_t SHA3_absorb(uint64_t A[5][5], const unsigned char *inp, size_t len, size_t r);
/* Keccak-f[1600] on A, with the routine the processor allows. */
void kvd_keccak_permute(uint64_t A[5][5]);
/* Writes len bytes of output, permuting after every r bytes. A must already hold the padded last block. */
void SHA3_squeeze(uint64_t A[5][5], unsigned char *out, size_t len, size_t r);
}

#endif
