// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH pieces for the x86 engine files (each includes this with its own
 * target flags; everything here has internal linkage). A field element is
 * the block's bytes read as a big-endian 128-bit number, so x^0 is the top
 * bit. Products of several blocks are summed unreduced (low, middle and high
 * 128-bit parts) and reduced once per batch.
 */
#ifndef KVD_MODES_GHASH_X86_IMPL_H
#define KVD_MODES_GHASH_X86_IMPL_H

#include <immintrin.h>

namespace {

inline __m128i bswap128(__m128i x)
{
    return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

struct Acc128 {
    __m128i lo, mid, hi;
};

inline Acc128 acc_zero()
{
    return {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
}

inline void acc_mul(Acc128 &a, __m128i x, __m128i h)
{
    a.lo = _mm_xor_si128(a.lo, _mm_clmulepi64_si128(x, h, 0x00));
    a.hi = _mm_xor_si128(a.hi, _mm_clmulepi64_si128(x, h, 0x11));
    a.mid = _mm_xor_si128(a.mid,
                          _mm_xor_si128(_mm_clmulepi64_si128(x, h, 0x01), _mm_clmulepi64_si128(x, h, 0x10)));
}

/* The unreduced sum to a field element. */
inline __m128i reduce(const Acc128 &a)
{
    __m128i lo = _mm_xor_si128(a.lo, _mm_slli_si128(a.mid, 8));
    __m128i hi = _mm_xor_si128(a.hi, _mm_srli_si128(a.mid, 8));
    /* The bit-reversed product has 255 bits: one left shift of the 256-bit pair aligns it. */
    const __m128i lc = _mm_srli_epi64(lo, 63), hc = _mm_srli_epi64(hi, 63);
    lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(lc, 8));
    hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(hc, 8)), _mm_srli_si128(lc, 8));
    /* x^128 = x^7 + x^2 + x + 1, where multiplying by x is a right shift; what crosses x^127 folds again. */
    const __m128i t1 =
        _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(lo, 1), _mm_srli_epi64(lo, 2)), _mm_srli_epi64(lo, 7));
    const __m128i t2 =
        _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
    const __m128i e = _mm_slli_si128(t2, 8);
    const __m128i te = _mm_xor_si128(_mm_xor_si128(e, _mm_srli_epi64(e, 1)),
                                     _mm_xor_si128(_mm_srli_epi64(e, 2), _mm_srli_epi64(e, 7)));
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(hi, lo), _mm_xor_si128(t1, _mm_srli_si128(t2, 8))), te);
}

inline __m128i gf_mul(__m128i x, __m128i h)
{
    Acc128 a = acc_zero();
    acc_mul(a, x, h);
    return reduce(a);
}

/* The power H^(16 - k) of the table. */
inline __m128i table_power(const unsigned char *table, int k)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(table) + k);
}

/* Folds n < 16 whole blocks (as read, byte order of the message) into y, one reduction. */
inline __m128i ghash_short(__m128i y, const unsigned char *table, const unsigned char *in, size_t n)
{
    if (n == 0)
        return y;
    Acc128 a = acc_zero();
    for (size_t j = 0; j < n; j++) {
        __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in) + j));
        if (j == 0)
            x = _mm_xor_si128(x, y);
        acc_mul(a, x, table_power(table, static_cast<int>(16 - n + j)));
    }
    return reduce(a);
}

inline __m128i load_xi(const unsigned char *Xi)
{
    return bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Xi)));
}

inline void store_xi(unsigned char *Xi, __m128i y)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Xi), bswap128(y));
}

} // namespace

#endif
