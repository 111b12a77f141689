// SPDX-License-Identifier: Apache-2.0
/*
 * Fused AES-GCM kernels for ARMv8 (AES rounds through the ACLE intrinsics,
 * GHASH with PMULL): eight counter blocks per pass, their hashing spread over
 * the rounds. The wrappers process the input rounded down to whole blocks.
 */
#include "crypto/modes/gcm_local.h"
#include "crypto/modes/gcm_stitch_impl.h"
#include "crypto/modes/ghash_armv8_impl.h"

namespace {

/* Counter block j after ctr, its low 32 bits stepped modulo 2^32. */
inline uint8x16_t counter(const unsigned char iv[16], uint32_t ctr)
{
    // The first 12 bytes come from Yi. The last four hold ctr big-endian.
    unsigned char b[16];
#pragma GCC unroll 16
    for (int i = 0; i < 12; i++)
        b[i] = iv[i];
    // ctr + j wraps as a uint32_t: 0xffffffff + 1 stores 0.
    kvd::modes::store_be32(b + 12, ctr);
    return vld1q_u8(b);
}

template <int NR>
inline uint8x16_t aes_block(uint8x16_t s, const uint8x16_t (&rk)[NR + 1])
{
#pragma GCC unroll 16
    for (int r = 0; r < NR - 1; r++)
        s = vaesmcq_u8(vaeseq_u8(s, rk[r]));
    // AESE does the key XOR, SubBytes and ShiftRows. AESMC is MixColumns. The last round skips
    // MixColumns and ends with an XOR of the last key. That uses NR + 1 keys.
    return veorq_u8(vaeseq_u8(s, rk[NR - 1]), rk[NR]);
}

template <int NR, bool Enc>
void kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key, GCM128_CONTEXT *ctx)
{
    // The wrappers pass NR as 10, 12 or 14. The round keys are loaded once per call, as 16-byte
    // groups of rd_key.
    uint8x16_t rk[NR + 1];
#pragma GCC unroll 16
    for (int i = 0; i <= NR; i++)
        rk[i] = vld1q_u8(reinterpret_cast<const unsigned char *>(key->rd_key) + 16 * i);
    const unsigned char *table = ctx->Htable;
    // The counter continues from the low word of Yi. The running GHASH value is read from Xi and
    // written back at the end.
    uint32_t ctr = kvd::modes::load_be32(ctx->Yi.c + 12);
    uint64x2_t y = load_field(ctx->Xi.c);
    size_t i = 0;
    // n counts 16-byte blocks, eight per pass. Example: n=19 makes two passes, then rest=3.
    for (; n - i >= 8; i += 8) {
        const unsigned char *src = in + 16 * i;
        unsigned char *dst = out + 16 * i;
        uint8x16_t c[8];
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++)
            c[j] = counter(ctx->Yi.c, ctr + j);
        ctr += 8;
        /* Decryption hashes the ciphertext while the rounds run; encryption right after them. */
        Acc a = acc_zero();
#pragma GCC unroll 16
        for (int r = 0; r < NR - 1; r++) {
#pragma GCC unroll 16
            for (int j = 0; j < 8; j++)
                c[j] = vaesmcq_u8(vaeseq_u8(c[j], rk[r]));
            // NR-1 is at least 9, so all eight ciphertext blocks get hashed inside the round loop.
            // Each block is multiplied by its own table entry and summed into a, with a single
            // reduction after the pass.
            if (!Enc && r < 8) {
                uint64x2_t x = load_field(src + 16 * r);
                // The previous hash value is folded in with the first block only.
                if (r == 0)
                    x = veorq_u64(x, y);
                acc_mul(a, x, table_power(table, 8 + r));
            }
        }
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++)
            vst1q_u8(dst + 16 * j,
                     veorq_u8(veorq_u8(vaeseq_u8(c[j], rk[NR - 1]), rk[NR]), vld1q_u8(src + 16 * j)));
        // Encryption hashes the ciphertext, which exists only after the store above.
        if (Enc) {
#pragma GCC unroll 16
            for (int j = 0; j < 8; j++) {
                uint64x2_t x = load_field(dst + 16 * j);
                if (j == 0)
                    x = veorq_u64(x, y);
                acc_mul(a, x, table_power(table, 8 + j));
            }
        }
        y = reduce(a);
    }
    const size_t rest = n - i;
    // Decryption hashes the remaining ciphertext before those blocks are written over, which
    // matters when out aliases in.
    if (!Enc)
        y = ghash_short(y, table, in + 16 * i, rest);
    // Leftover blocks are encrypted one at a time, with counters ctr + j.
    for (size_t j = 0; j < rest; j++) {
        const uint8x16_t k = aes_block<NR>(counter(ctx->Yi.c, ctr + static_cast<uint32_t>(j)), rk);
        vst1q_u8(out + 16 * (i + j), veorq_u8(k, vld1q_u8(in + 16 * (i + j))));
    }
    if (Enc)
        y = ghash_short(y, table, out + 16 * i, rest);
    store_field(ctx->Xi.c, y);
}

} // namespace

namespace kvd::gcm::armv8 {

void aes_gcm_enc_128_kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                            GCM128_CONTEXT *ctx)
{
    kernel<10, true>(in, out, n, key, ctx);
}
void aes_gcm_enc_192_kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                            GCM128_CONTEXT *ctx)
{
    kernel<12, true>(in, out, n, key, ctx);
}
void aes_gcm_enc_256_kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                            GCM128_CONTEXT *ctx)
{
    kernel<14, true>(in, out, n, key, ctx);
}
void aes_gcm_dec_128_kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                            GCM128_CONTEXT *ctx)
{
    kernel<10, false>(in, out, n, key, ctx);
}
void aes_gcm_dec_192_kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                            GCM128_CONTEXT *ctx)
{
    kernel<12, false>(in, out, n, key, ctx);
}
void aes_gcm_dec_256_kernel(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                            GCM128_CONTEXT *ctx)
{
    kernel<14, false>(in, out, n, key, ctx);
}

} // namespace kvd::gcm::armv8

namespace {

/* The kernels as the shared frame's loop type. */
struct Loop_armv8 {
    static constexpr kvd::ghash::Layout layout = kvd::ghash::Layout::armv8_pmull;
    template <int NR, bool E>
    static void blocks(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                       GCM128_CONTEXT *ctx)
    {
        using namespace kvd::gcm::armv8;
        // NR is a compile-time constant, so only one branch is used. 12 selects 192, and any value
        // other than 10 or 12 selects 256.
        if (NR == 10)
            (E ? aes_gcm_enc_128_kernel : aes_gcm_dec_128_kernel)(in, out, n, key, ctx);
        else if (NR == 12)
            (E ? aes_gcm_enc_192_kernel : aes_gcm_dec_192_kernel)(in, out, n, key, ctx);
        else
            (E ? aes_gcm_enc_256_kernel : aes_gcm_dec_256_kernel)(in, out, n, key, ctx);
    }
};

} // namespace

extern "C" size_t armv8_aes_gcm_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                        const AES_KEY *key, GCM128_CONTEXT *ctx)
{
    return stitched_entry<Loop_armv8, true>(in, out, len, key, ctx);
}

extern "C" size_t armv8_aes_gcm_decrypt(const unsigned char *in, unsigned char *out, size_t len,
                                        const AES_KEY *key, GCM128_CONTEXT *ctx)
{
    return stitched_entry<Loop_armv8, false>(in, out, len, key, ctx);
}
