// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH pieces for the ARMv8 files built with the crypto extension
 * (internal linkage). The same representation as the x86 engines: a block
 * read as a big-endian 128-bit number, low half in lane 0, x^0 at the top;
 * products summed unreduced and reduced once per batch.
 */
#ifndef KVD_MODES_GHASH_ARMV8_IMPL_H
#define KVD_MODES_GHASH_ARMV8_IMPL_H

#include <arm_neon.h>

#include <cstddef>

namespace {

inline uint64x2_t load_field(const unsigned char *p)
{
    const uint8x16_t b = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(b, b, 8));
}

inline void store_field(unsigned char *p, uint64x2_t v)
{
    const uint8x16_t b = vrev64q_u8(vreinterpretq_u8_u64(v));
    vst1q_u8(p, vextq_u8(b, b, 8));
}

inline uint64x2_t clmul(uint64_t a, uint64_t b)
{
    return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(a), static_cast<poly64_t>(b)));
}

struct Acc {
    uint64x2_t lo, mid, hi;
};

inline Acc acc_zero()
{
    const uint64x2_t z = vdupq_n_u64(0);
    return {z, z, z};
}

inline void acc_mul(Acc &a, uint64x2_t x, uint64x2_t h)
{
    const uint64_t x0 = vgetq_lane_u64(x, 0), x1 = vgetq_lane_u64(x, 1);
    const uint64_t h0 = vgetq_lane_u64(h, 0), h1 = vgetq_lane_u64(h, 1);
    a.lo = veorq_u64(a.lo, clmul(x0, h0));
    a.hi = veorq_u64(a.hi, clmul(x1, h1));
    a.mid = veorq_u64(a.mid, veorq_u64(clmul(x0, h1), clmul(x1, h0)));
}

/* Lane moves: a 64-bit shift of the 128-bit value up (into lane 1) or down (into lane 0). */
inline uint64x2_t up64(uint64x2_t v)
{
    return vextq_u64(vdupq_n_u64(0), v, 1);
}

inline uint64x2_t down64(uint64x2_t v)
{
    return vextq_u64(v, vdupq_n_u64(0), 1);
}

inline uint64x2_t reduce(const Acc &a)
{
    uint64x2_t lo = veorq_u64(a.lo, up64(a.mid));
    uint64x2_t hi = veorq_u64(a.hi, down64(a.mid));
    /* The bit-reversed product has 255 bits: one left shift of the 256-bit pair aligns it. */
    const uint64x2_t lc = vshrq_n_u64(lo, 63), hc = vshrq_n_u64(hi, 63);
    lo = vorrq_u64(vshlq_n_u64(lo, 1), up64(lc));
    hi = vorrq_u64(vorrq_u64(vshlq_n_u64(hi, 1), up64(hc)), down64(lc));
    /* x^128 = x^7 + x^2 + x + 1, multiplying by x being a right shift; what crosses x^127 folds again. */
    const uint64x2_t t1 = veorq_u64(veorq_u64(vshrq_n_u64(lo, 1), vshrq_n_u64(lo, 2)), vshrq_n_u64(lo, 7));
    const uint64x2_t t2 = veorq_u64(veorq_u64(vshlq_n_u64(lo, 63), vshlq_n_u64(lo, 62)), vshlq_n_u64(lo, 57));
    const uint64x2_t e = up64(t2);
    const uint64x2_t te =
        veorq_u64(veorq_u64(e, vshrq_n_u64(e, 1)), veorq_u64(vshrq_n_u64(e, 2), vshrq_n_u64(e, 7)));
    return veorq_u64(veorq_u64(veorq_u64(hi, lo), veorq_u64(t1, down64(t2))), te);
}

inline uint64x2_t table_power(const unsigned char *table, int k)
{
    return vld1q_u64(reinterpret_cast<const uint64_t *>(table + 16 * k));
}

/* Folds n < 16 whole blocks into y with one reduction. */
inline uint64x2_t ghash_short(uint64x2_t y, const unsigned char *table, const unsigned char *in, size_t n)
{
    if (n == 0)
        return y;
    Acc a = acc_zero();
    for (size_t j = 0; j < n; j++) {
        uint64x2_t x = load_field(in + 16 * j);
        if (j == 0)
            x = veorq_u64(x, y);
        acc_mul(a, x, table_power(table, static_cast<int>(16 - n + j)));
    }
    return reduce(a);
}

} // namespace

#endif
