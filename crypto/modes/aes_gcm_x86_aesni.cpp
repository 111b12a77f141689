// SPDX-License-Identifier: Apache-2.0
/*
 * Stitched AES-GCM with AES-NI and PCLMULQDQ: eight counter blocks go
 * through the AES rounds while eight blocks of ciphertext are multiplied
 * into the hash, one per round, so both units stay busy.
 */
#include "crypto/modes/gcm_local.h"
#include "crypto/modes/gcm_stitch_impl.h"
#include "crypto/modes/ghash_x86_impl.h"

namespace {

// Supplies the stitched loop for 128-bit AES-NI and carry-less multiply registers, and layout
// names the hash-table arrangement the loop reads.
struct Loop_aesni {
    static constexpr kvd::ghash::Layout layout = kvd::ghash::Layout::x86_clmul;
    // Handles n whole blocks with NR AES rounds, in batches of eight and then one at a time, and
    // leaves the updated hash in ctx->Xi. The counter in ctx->Yi is read here but not written
    // back.
    template <int NR, bool Enc>
    static void blocks(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                       GCM128_CONTEXT *ctx)
    {
        __m128i rk[NR + 1];
#pragma GCC unroll 16
        for (int i = 0; i <= NR; i++)
            rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->rd_key) + i);
        const unsigned char *table = ctx->Htable;
        /* The counter with its 32-bit word as the low lane, so a lane add steps it modulo 2^32. */
        __m128i ctr = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ctx->Yi.c)));
        __m128i y = load_xi(ctx->Xi.c);
        const auto *src = reinterpret_cast<const __m128i *>(in);
        auto *dst = reinterpret_cast<__m128i *>(out);
        /* Encryption hashes each batch's ciphertext while the next batch is in the rounds. */
        const __m128i *pending = nullptr;
        size_t i = 0;
        // i never exceeds n, so n - i cannot wrap. The loop runs while a full batch of eight
        // remains.
        for (; n - i >= 8; i += 8) {
            __m128i c[8];
#pragma GCC unroll 16
            for (int j = 0; j < 8; j++)
                c[j] = _mm_xor_si128(bswap128(_mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, j))), rk[0]);
            ctr = _mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, 8));
            // Decryption hashes the ciphertext it is about to decrypt, while encryption hashes the
            // previous batch's output, so h is null on the first batch.
            const __m128i *h = Enc ? pending : src + i;
            Acc128 a = acc_zero();
#pragma GCC unroll 16
            for (int r = 1; r < NR; r++) {
#pragma GCC unroll 16
                for (int j = 0; j < 8; j++)
                    c[j] = _mm_aesenc_si128(c[j], rk[r]);
                // Rounds 1 to 8 each fold one of the eight blocks into the accumulator. AES has at
                // least ten rounds, so all eight fit before the last round.
                if (r <= 8 && h != nullptr) {
                    __m128i x = bswap128(_mm_loadu_si128(h + r - 1));
                    // The running hash is added to the oldest block only, so the batch result
                    // chains onto the hash so far.
                    if (r == 1)
                        x = _mm_xor_si128(x, y);
                    acc_mul(a, x, table_power(table, 8 + r - 1));
                }
            }
#pragma GCC unroll 16
            // The loads of h in the rounds come before these stores, so in-place decryption hashes
            // the ciphertext before overwriting it.
            for (int j = 0; j < 8; j++)
                _mm_storeu_si128(dst + i + j, _mm_xor_si128(_mm_aesenclast_si128(c[j], rk[NR]),
                                                            _mm_loadu_si128(src + i + j)));
            // The accumulator is reduced once per batch, and when nothing was hashed y keeps its
            // value.
            if (h != nullptr)
                y = reduce(a);
            pending = dst + i;
        }
        // The last full batch of ciphertext still waits to be hashed.
        if (Enc && pending != nullptr)
            y = ghash_short(y, table, reinterpret_cast<const unsigned char *>(pending), 8);
        const size_t rest = n - i;
        // Decryption hashes the tail ciphertext before decrypting it, which keeps in-place use
        // correct.
        if (!Enc)
            y = ghash_short(y, table, reinterpret_cast<const unsigned char *>(src + i), rest);
        // Fewer than eight blocks remain, and each gets counter + j, the same offsets the batch
        // used.
        for (size_t j = 0; j < rest; j++) {
            __m128i c = _mm_xor_si128(
                bswap128(_mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, static_cast<int>(j)))), rk[0]);
#pragma GCC unroll 16
            for (int r = 1; r < NR; r++)
                c = _mm_aesenc_si128(c, rk[r]);
            c = _mm_aesenclast_si128(c, rk[NR]);
            _mm_storeu_si128(dst + i + j, _mm_xor_si128(c, _mm_loadu_si128(src + i + j)));
        }
        // Encryption hashes the tail only after writing it.
        if (Enc)
            y = ghash_short(y, table, reinterpret_cast<const unsigned char *>(dst + i), rest);
        store_xi(ctx->Xi.c, y);
    }
};

} // namespace

namespace kvd::gcm {

size_t aes_gcm_encrypt_x86_aesni(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                 GCM128_CONTEXT *ctx)
{
    return stitched_entry<Loop_aesni, true>(in, out, len, key, ctx);
}

size_t aes_gcm_decrypt_x86_aesni(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                 GCM128_CONTEXT *ctx)
{
    return stitched_entry<Loop_aesni, false>(in, out, len, key, ctx);
}

} // namespace kvd::gcm
