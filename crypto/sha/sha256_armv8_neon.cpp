// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-256 block routine for processors with NEON but without the SHA-256
 * instructions: the message schedule is computed four words at a time in
 * vector registers, with the round constants added, while the integer
 * rounds consume the words eight at a time from a small table. The vector
 * work runs two groups ahead of the rounds, so the two units overlap.
 */
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include <korvid/crypto.h>

#include "crypto/sha/sha2_compress.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

template <int N>
[[gnu::always_inline]] inline uint32x4_t rotr(uint32x4_t x)
{
    return vsliq_n_u32(vshrq_n_u32(x, N), x, 32 - N);
}

template <int N>
[[gnu::always_inline]] inline uint32x2_t rotr(uint32x2_t x)
{
    return vsli_n_u32(vshr_n_u32(x, N), x, 32 - N);
}

[[gnu::always_inline]] inline uint32x4_t sigma0(uint32x4_t x)
{
    return veorq_u32(veorq_u32(rotr<7>(x), rotr<18>(x)), vshrq_n_u32(x, 3));
}

[[gnu::always_inline]] inline uint32x2_t sigma1(uint32x2_t x)
{
    return veor_u32(veor_u32(rotr<17>(x), rotr<19>(x)), vshr_n_u32(x, 10));
}

/*
 * Words t .. t + 3 from the sixteen before them (x0 oldest). The last two
 * depend on the first two through sigma1, so the halves are finished in turn.
 */
[[gnu::always_inline]] inline uint32x4_t next_words(uint32x4_t x0, uint32x4_t x1, uint32x4_t x2,
                                                    uint32x4_t x3)
{
    const uint32x4_t s = vaddq_u32(vaddq_u32(x0, sigma0(vextq_u32(x0, x1, 1))), vextq_u32(x2, x3, 1));
    const uint32x2_t lo = vadd_u32(vget_low_u32(s), sigma1(vget_high_u32(x3)));
    const uint32x2_t hi = vadd_u32(vget_high_u32(s), sigma1(lo));
    return vcombine_u32(lo, hi);
}

} // namespace

void sha256_blocks_armv8_neon(uint32_t h[8], const unsigned char *p, size_t n)
{
    const uint32_t *k = sha2::K256.data();
    uint32_t wk[64];
    for (; n != 0; n--, p += 64) {
        uint32x4_t x[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++) {
            x[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * i)));
            vst1q_u32(wk + 4 * i, vaddq_u32(x[i], vld1q_u32(k + 4 * i)));
        }
        /* Group j's words into slot j & 3, which holds group j - 4 until then. */
        auto extend = [&x, &wk, k](int j) {
            x[j & 3] = next_words(x[j & 3], x[(j + 1) & 3], x[(j + 2) & 3], x[(j + 3) & 3]);
            vst1q_u32(wk + 4 * j, vaddq_u32(x[j & 3], vld1q_u32(k + 4 * j)));
        };
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 8
        for (int i = 0; i < 64; i += 8) {
            if (i < 48) {
                extend(i / 4 + 4);
                extend(i / 4 + 5);
            }
            sha2::round(a, b, c, d, e, f, g, hh, wk[i]);
            sha2::round(hh, a, b, c, d, e, f, g, wk[i + 1]);
            sha2::round(g, hh, a, b, c, d, e, f, wk[i + 2]);
            sha2::round(f, g, hh, a, b, c, d, e, wk[i + 3]);
            sha2::round(e, f, g, hh, a, b, c, d, wk[i + 4]);
            sha2::round(d, e, f, g, hh, a, b, c, wk[i + 5]);
            sha2::round(c, d, e, f, g, hh, a, b, wk[i + 6]);
            sha2::round(b, c, d, e, f, g, hh, a, wk[i + 7]);
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    KORVID_cleanse(wk, sizeof(wk));
}

} // namespace kvd::sha
