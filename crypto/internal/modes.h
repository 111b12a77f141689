// SPDX-License-Identifier: Apache-2.0
/*
 * The mode engines' state, complete so providers can embed it: the GCM, CCM
 * and OCB contexts, the GHASH engine set, and the stitched AES-GCM loops that
 * run AES rounds and GHASH in one pass.
 */
#ifndef KVD_INTERNAL_MODES_H
#define KVD_INTERNAL_MODES_H

#include <cstddef>
#include <cstdint>

#include <korvid/aes.h>
#include <korvid/modes.h>

namespace kvd::ghash {

/*
 * Room for the hash key material an engine precomputes (powers of H and
 * their Karatsuba halves for wide aggregation). Its layout belongs to the
 * engine that filled it: take init, gmult and ghash from one Fns.
 */
inline constexpr size_t table_bytes = 512;

/* Layouts of the precomputed table; the stitched loops read only the one they were written for. */
enum class Layout : uint8_t { portable, x86_clmul, armv8_pmull };

struct Fns {
    /* H is the hash key as bytes (the encrypted zero block). */
    void (*init)(unsigned char *table, const unsigned char H[16]);
    /* Xi = Xi * H; Xi is the running hash as bytes. */
    void (*gmult)(unsigned char Xi[16], const unsigned char *table);
    /* Folds len bytes (a multiple of 16) into Xi. */
    void (*ghash)(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len);
    Layout layout;
};

/* The engine in use for the current capability words. */
const Fns &engine();

} // namespace kvd::ghash

union kvd_block128 {
    uint64_t u[2];
    uint32_t d[4];
    unsigned char c[16];
};

struct gcm128_context {
    /* Counter block, its encryption, the tag mask E(K, Y0), the bit lengths (AAD, data), the hash. */
    alignas(16) kvd_block128 Yi, EKi, EK0, len, Xi;
    alignas(64) unsigned char Htable[kvd::ghash::table_bytes];
    void (*gmult)(unsigned char Xi[16], const unsigned char *table);
    void (*ghash)(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len);
    kvd::ghash::Layout layout;
    /* Bytes used of the current data block (mres) and AAD block (ares). */
    unsigned int mres, ares;
    block128_f block;
    void *key;
};

struct ccm128_context {
    /* The counter block (flags, nonce, counter) and the running CBC-MAC. */
    alignas(16) kvd_block128 nonce, cmac;
    /* Block-cipher calls made under this key, bounded by the 2^61 rule. */
    uint64_t blocks;
    block128_f block;
    void *key;
};

/* Enough offsets L_i for any block number a size_t can count. */
inline constexpr size_t kvd_ocb_max_l = 64;

struct ocb128_context {
    block128_f encrypt, decrypt;
    void *keyenc, *keydec;
    ocb128_f stream;
    alignas(16) kvd_block128 l_star, l_dollar;
    alignas(16) unsigned char l[kvd_ocb_max_l][16];
    struct {
        uint64_t blocks_hashed, blocks_processed;
        alignas(16) kvd_block128 offset_aad, checksum, offset, sum;
        unsigned char tag_len;
    } sess;
};

namespace kvd::gcm {

/*
 * A stitched AES-GCM loop: encrypts or decrypts the largest whole-block
 * prefix of in (after completing a block ctx holds partly) and returns the
 * bytes done, 0 when the message limit would be passed. key is a schedule of
 * an x86 AES engine (16-byte round keys in aesenc order, rounds 10/12/14),
 * and ctx's GHASH engine has the layout the loop reads.
 */
using stitched_fn = size_t (*)(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                               GCM128_CONTEXT *ctx);

struct Stitched {
    stitched_fn encrypt;
    stitched_fn decrypt;
    kvd::ghash::Layout layout; /* the GHASH table layout both loops read */
};

/* The stitched loops for the current capability words; null members when there are none. */
const Stitched &stitched();

/*
 * Common entry of every bulk path: applies the message limit to len more
 * bytes, folds pending AAD and runs a partly used block to its end through
 * the generic code. Returns the bytes of in consumed so, or -1 past the limit.
 */
long long bulk_begin(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len, int enc);

} // namespace kvd::gcm

extern "C" {
/* The fused ARMv8 kernels' wrappers: the input rounded down to 16 bytes, that length returned. */
size_t armv8_aes_gcm_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                             GCM128_CONTEXT *ctx);
size_t armv8_aes_gcm_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                             GCM128_CONTEXT *ctx);
}

#endif
