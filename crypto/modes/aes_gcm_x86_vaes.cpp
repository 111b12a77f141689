// SPDX-License-Identifier: Apache-2.0
/*
 * Stitched AES-GCM with 512-bit VAES and VPCLMULQDQ: sixteen counter blocks
 * (four registers) go through the AES rounds while sixteen blocks of
 * ciphertext are multiplied into the hash, four registers over the first
 * rounds, with one reduction per pass.
 */
#include "crypto/modes/gcm_local.h"
#include "crypto/modes/gcm_stitch_impl.h"
#include "crypto/modes/ghash_x86_wide.h"

namespace {

// Applies round r to all four registers, sixteen blocks in all, because each 512-bit register
// holds four blocks and rk[r] is broadcast to every lane.
template <int NR>
inline void aes_rounds(__m512i (&c)[4], const __m512i (&rk)[NR + 1], int r)
{
#pragma GCC unroll 16
    for (int j = 0; j < 4; j++)
        c[j] = _mm512_aesenc_epi128(c[j], rk[r]);
}

struct Loop_vaes {
    static constexpr kvd::ghash::Layout layout = kvd::ghash::Layout::x86_clmul;
    template <int NR, bool Enc>
    static void blocks(const unsigned char *in, unsigned char *out, size_t n, const AES_KEY *key,
                       GCM128_CONTEXT *ctx)
    {
        __m512i rk[NR + 1];
#pragma GCC unroll 16
        // Each round key is copied into all four 128-bit lanes, so one instruction runs a round on
        // four blocks.
        for (int i = 0; i <= NR; i++)
            rk[i] = _mm512_maskz_broadcast_i32x4(
                0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->rd_key) + i));
        const unsigned char *table = ctx->Htable;
        /* Counters with the 32-bit word as each lane's low dword, so a dword add steps them modulo 2^32. */
        __m512i ctr = _mm512_add_epi32(
            _mm512_maskz_broadcast_i32x4(
                0xFFFF, bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ctx->Yi.c)))),
            _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0));
        // Lane k starts at counter + k, since the set_epi32 list runs from the top lane down.
        // Adding four to every lane after each register gives register j of a pass the counters
        // base + 4j to base + 4j + 3, and each pass moves on by sixteen.
        const __m512i four = _mm512_set_epi32(0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4);
        __m128i y = load_xi(ctx->Xi.c);
        /* Encryption hashes each pass's ciphertext while the next pass is in the rounds. */
        const unsigned char *pending = nullptr;
        size_t i = 0;
        for (; n - i >= 16; i += 16) {
            __m512i c[4];
#pragma GCC unroll 16
            for (int j = 0; j < 4; j++) {
                c[j] = _mm512_xor_si512(bswap512(ctr), rk[0]);
                ctr = _mm512_add_epi32(ctr, four);
            }
            // i counts blocks, so byte offsets are 16 * i. Decryption hashes this pass's input and
            // encryption the previous pass's output, which is null on the first pass.
            const unsigned char *h = Enc ? pending : in + 16 * i;
            Acc512 a = acc512_zero();
#pragma GCC unroll 16
            for (int r = 1; r < NR; r++) {
                aes_rounds<NR>(c, rk, r);
                // Rounds 1 to 4 each multiply one register of four blocks (64 bytes) into the
                // accumulator. The running hash goes only into the first lane of the first
                // register.
                if (r <= 4 && h != nullptr) {
                    __m512i x = bswap512(_mm512_loadu_si512(h + 64 * (r - 1)));
                    if (r == 1)
                        x = _mm512_xor_si512(x, _mm512_zextsi128_si512(y));
                    acc512_mul(a, x, table_power4(table, 4 * (r - 1)));
                }
            }
#pragma GCC unroll 16
            // The loads of h above run before these stores, so in-place decryption reads the
            // ciphertext before it is overwritten.
            for (int j = 0; j < 4; j++) {
                const __m512i p = _mm512_loadu_si512(in + 16 * i + 64 * j);
                _mm512_storeu_si512(out + 16 * i + 64 * j,
                                    _mm512_xor_si512(_mm512_aesenclast_epi128(c[j], rk[NR]), p));
            }
            // The accumulator is reduced once per pass. On the first encryption pass nothing was
            // hashed, and y is left as it is.
            if (h != nullptr)
                y = reduce512(a);
            pending = out + 16 * i;
        }
        // The last full pass's ciphertext is hashed outside the rounds: sixteen blocks, with the
        // running hash added to the first.
        if (Enc && pending != nullptr) {
            __m512i x[4];
#pragma GCC unroll 16
            for (int j = 0; j < 4; j++)
                x[j] = bswap512(_mm512_loadu_si512(pending + 64 * j));
            x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(y));
            Acc512 a = acc512_zero();
            acc512_blocks(a, x, table, 16);
            y = reduce512(a);
        }
        const size_t rest = n - i;
        // With no tail, the hash is stored and the masked path is skipped.
        if (rest == 0) {
            store_xi(ctx->Xi.c, y);
            return;
        }
        /* Fewer than sixteen blocks: the same with masked registers, the lanes past the end zero. */
        __m512i c[4], x[4];
#pragma GCC unroll 16
        for (int j = 0; j < 4; j++) {
            // The argument is the number of blocks left from register j on, or zero once none
            // remain. With rest = 6, registers 0 to 3 get 6, 2, 0 and 0.
            const __mmask64 m = block_mask(rest > 4 * size_t(j) ? rest - 4 * j : 0);
            // Masked-off bytes are neither read nor able to fault, so the load stops at the end of
            // the input and fills the remaining lanes with zero.
            const __m512i p = _mm512_maskz_loadu_epi8(m, in + 16 * i + 64 * j);
            // Counters are made for all sixteen lanes even when fewer are used, and the mask drops
            // the unused keystream.
            c[j] = _mm512_xor_si512(bswap512(ctr), rk[0]);
            ctr = _mm512_add_epi32(ctr, four);
#pragma GCC unroll 16
            for (int r = 1; r < NR; r++)
                c[j] = _mm512_aesenc_epi128(c[j], rk[r]);
            c[j] = _mm512_xor_si512(_mm512_aesenclast_epi128(c[j], rk[NR]), p);
            // Encryption masks its output so that lanes past the end hold zero rather than
            // keystream. The decryption input is already zero there.
            x[j] = bswap512(Enc ? _mm512_maskz_mov_epi8(m, c[j]) : p);
            // Only the rest blocks are written.
            _mm512_mask_storeu_epi8(out + 16 * i + 64 * j, m, c[j]);
        }
        x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(y));
        Acc512 a = acc512_zero();
        // The hash covers exactly rest blocks, with y added to the first.
        acc512_blocks(a, x, table, rest);
        store_xi(ctx->Xi.c, reduce512(a));
    }
};

} // namespace

namespace kvd::gcm {

size_t aes_gcm_encrypt_x86_vaes(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                GCM128_CONTEXT *ctx)
{
    return stitched_entry<Loop_vaes, true>(in, out, len, key, ctx);
}

size_t aes_gcm_decrypt_x86_vaes(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                GCM128_CONTEXT *ctx)
{
    return stitched_entry<Loop_vaes, false>(in, out, len, key, ctx);
}

} // namespace kvd::gcm
