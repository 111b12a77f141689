// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH over 512-bit vectors, four blocks per register, for the files built
 * with AVX-512 and VPCLMULQDQ (internal linkage, like ghash_x86_impl.h).
 */
#ifndef KVD_MODES_GHASH_X86_WIDE_H
#define KVD_MODES_GHASH_X86_WIDE_H

#include "crypto/modes/ghash_x86_impl.h"

namespace {

inline __m512i bswap512(__m512i x)
{
    const __m512i m = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm512_shuffle_epi8(x, m);
}

struct Acc512 {
    __m512i lo, mid, hi;
};

inline Acc512 acc512_zero()
{
    return {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
}

inline void acc512_mul(Acc512 &a, __m512i x, __m512i h)
{
    a.lo = _mm512_xor_si512(a.lo, _mm512_clmulepi64_epi128(x, h, 0x00));
    a.hi = _mm512_xor_si512(a.hi, _mm512_clmulepi64_epi128(x, h, 0x11));
    a.mid = _mm512_ternarylogic_epi64(a.mid, _mm512_clmulepi64_epi128(x, h, 0x01),
                                      _mm512_clmulepi64_epi128(x, h, 0x10), 0x96);
}

inline __m128i fold4(__m512i v)
{
    const __m128i a =
        _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, v, 0), _mm512_maskz_extracti32x4_epi32(0xF, v, 1));
    const __m128i b =
        _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, v, 2), _mm512_maskz_extracti32x4_epi32(0xF, v, 3));
    return _mm_xor_si128(a, b);
}

inline __m128i reduce512(const Acc512 &a)
{
    return reduce({fold4(a.lo), fold4(a.mid), fold4(a.hi)});
}

/* Four table powers from H^(16 - k) down. */
inline __m512i table_power4(const unsigned char *table, int k)
{
    return _mm512_loadu_si512(table + 16 * k);
}

/* Byte mask of the first n (0..4) blocks of a register. */
inline __mmask64 block_mask(size_t n)
{
    return n >= 4 ? ~__mmask64(0) : (__mmask64(1) << (16 * n)) - 1;
}

/*
 * Sums n (1..16) blocks, already in field order with y folded into the
 * first, into a: the registers beyond n are zero (masked), so whatever
 * powers sit past the table's end multiply nothing.
 */
inline void acc512_blocks(Acc512 &a, const __m512i *x, const unsigned char *table, size_t n)
{
#pragma GCC unroll 4
    for (size_t j = 0; 4 * j < n; j++)
        acc512_mul(a, x[j], table_power4(table, static_cast<int>(16 - n + 4 * j)));
}

} // namespace

#endif
