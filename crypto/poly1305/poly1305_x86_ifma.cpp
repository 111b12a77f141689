// SPDX-License-Identifier: Apache-2.0
/*
 * Poly1305 with AVX-512 IFMA: eight blocks at a time, one per 64-bit lane,
 * in the portable engine's radix 2^44. Each lane runs Horner's rule with
 * r^8; the last group of eight multiplies lane i by r^(8-i) instead, so the
 * lanes' sum is the accumulator. The 52-bit multiply-add splits each product
 * at bit 52, that is 8 bits into the next 44-bit limb. Messages shorter than
 * a group take the portable path.
 */
#include <immintrin.h>

#include "crypto/poly1305/poly1305_local.h"

namespace kvd::poly1305 {

namespace {

struct Ifma_state {
    Radix44 base;
    uint64_t powers[8][3]; /* r^1 .. r^8, carried */
    uint64_t have_powers;
};
static_assert(sizeof(Ifma_state) <= sizeof(POLY1305{}.opaque));

constexpr size_t group = 8 * 16;

/*
 * Shifts through the zero-masking forms: the plain ones start from an
 * undefined register, which this compiler reports as uninitialised.
 */
inline __m512i shl(__m512i v, unsigned n)
{
    return _mm512_maskz_slli_epi64(0xff, v, n);
}

inline __m512i shr(__m512i v, unsigned n)
{
    return _mm512_maskz_srli_epi64(0xff, v, n);
}

inline uint64_t lane_sum(__m512i v)
{
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, v);
    uint64_t sum = 0;
    for (uint64_t x : lanes)
        sum += x;
    return sum;
}

struct Vec3 {
    __m512i l0, l1, l2;
};

inline __m512i times20(__m512i v)
{
    return _mm512_add_epi64(shl(v, 4), shl(v, 2));
}

/* h * r lane by lane, carried back to 44/44/42-bit limbs (plus a small carry in the first two). */
inline Vec3 mul(const Vec3 &h, const Vec3 &r)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i s1 = times20(r.l1), s2 = times20(r.l2);
    __m512i d0lo = _mm512_madd52lo_epu64(z, h.l0, r.l0);
    __m512i d0hi = _mm512_madd52hi_epu64(z, h.l0, r.l0);
    __m512i d1lo = _mm512_madd52lo_epu64(z, h.l0, r.l1);
    __m512i d1hi = _mm512_madd52hi_epu64(z, h.l0, r.l1);
    __m512i d2lo = _mm512_madd52lo_epu64(z, h.l0, r.l2);
    __m512i d2hi = _mm512_madd52hi_epu64(z, h.l0, r.l2);
    d0lo = _mm512_madd52lo_epu64(d0lo, h.l1, s2);
    d0hi = _mm512_madd52hi_epu64(d0hi, h.l1, s2);
    d1lo = _mm512_madd52lo_epu64(d1lo, h.l1, r.l0);
    d1hi = _mm512_madd52hi_epu64(d1hi, h.l1, r.l0);
    d2lo = _mm512_madd52lo_epu64(d2lo, h.l1, r.l1);
    d2hi = _mm512_madd52hi_epu64(d2hi, h.l1, r.l1);
    d0lo = _mm512_madd52lo_epu64(d0lo, h.l2, s1);
    d0hi = _mm512_madd52hi_epu64(d0hi, h.l2, s1);
    d1lo = _mm512_madd52lo_epu64(d1lo, h.l2, s2);
    d1hi = _mm512_madd52hi_epu64(d1hi, h.l2, s2);
    d2lo = _mm512_madd52lo_epu64(d2lo, h.l2, r.l0);
    d2hi = _mm512_madd52hi_epu64(d2hi, h.l2, r.l0);

    const __m512i mask44 = _mm512_set1_epi64(static_cast<long long>(m44));
    const __m512i mask42 = _mm512_set1_epi64(static_cast<long long>(m42));
    /* The high halves sit 52 bits up: 8 bits into the next limb; the top one wraps as 2^132 = 20. */
    __m512i t0 = _mm512_add_epi64(d0lo, _mm512_add_epi64(shl(d2hi, 12), shl(d2hi, 10)));
    __m512i t1 = _mm512_add_epi64(d1lo, shl(d0hi, 8));
    __m512i t2 = _mm512_add_epi64(d2lo, shl(d1hi, 8));
    t1 = _mm512_add_epi64(t1, shr(t0, 44));
    t0 = _mm512_and_si512(t0, mask44);
    t2 = _mm512_add_epi64(t2, shr(t1, 44));
    t1 = _mm512_and_si512(t1, mask44);
    const __m512i c = shr(t2, 42);
    t2 = _mm512_and_si512(t2, mask42);
    t0 = _mm512_add_epi64(t0, _mm512_add_epi64(c, shl(c, 2)));
    t1 = _mm512_add_epi64(t1, shr(t0, 44));
    t0 = _mm512_and_si512(t0, mask44);
    return {t0, t1, t2};
}

/* Eight blocks in limbs, lane i holding block i. */
inline Vec3 load_group(const unsigned char *in, __m512i hibit)
{
    const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i lo = _mm512_permutex2var_epi64(a, even, b), hi = _mm512_permutex2var_epi64(a, odd, b);
    const __m512i mask44 = _mm512_set1_epi64(static_cast<long long>(m44));
    return {_mm512_and_si512(lo, mask44), _mm512_and_si512(_mm512_or_si512(shr(lo, 44), shl(hi, 20)), mask44),
            _mm512_or_si512(shr(hi, 24), hibit)};
}

inline Vec3 add(const Vec3 &a, const Vec3 &b)
{
    return {_mm512_add_epi64(a.l0, b.l0), _mm512_add_epi64(a.l1, b.l1), _mm512_add_epi64(a.l2, b.l2)};
}

void compute_powers(Ifma_state *st)
{
    uint64_t p[3] = {st->base.r[0], st->base.r[1], st->base.r[2]};
    for (int i = 0; i < 8; i++) {
        if (i > 0)
            radix44_mul(p, st->base.r);
        for (int k = 0; k < 3; k++)
            st->powers[i][k] = p[k];
    }
    st->have_powers = 1;
}

void groups(Ifma_state *st, const unsigned char *in, size_t n)
{
    const __m512i hibit = _mm512_set1_epi64(1LL << 40);
    const Vec3 r8 = {_mm512_set1_epi64(static_cast<long long>(st->powers[7][0])),
                     _mm512_set1_epi64(static_cast<long long>(st->powers[7][1])),
                     _mm512_set1_epi64(static_cast<long long>(st->powers[7][2]))};
    Vec3 lanes;
    const auto &pw = st->powers;
    for (int k = 0; k < 3; k++) {
        /* Lane 0 (the earliest block) gets r^8, lane 7 gets r. */
        const __m512i v =
            _mm512_set_epi64(static_cast<long long>(pw[0][k]), static_cast<long long>(pw[1][k]),
                             static_cast<long long>(pw[2][k]), static_cast<long long>(pw[3][k]),
                             static_cast<long long>(pw[4][k]), static_cast<long long>(pw[5][k]),
                             static_cast<long long>(pw[6][k]), static_cast<long long>(pw[7][k]));
        (k == 0 ? lanes.l0 : k == 1 ? lanes.l1 : lanes.l2) = v;
    }
    Vec3 h = {_mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(st->base.h[0])),
              _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(st->base.h[1])),
              _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(st->base.h[2]))};
    for (size_t g = 0; g + 1 < n; g++, in += group)
        h = mul(add(h, load_group(in, hibit)), r8);
    h = mul(add(h, load_group(in, hibit)), lanes);
    uint64_t h0 = lane_sum(h.l0);
    uint64_t h1 = lane_sum(h.l1);
    uint64_t h2 = lane_sum(h.l2);
    h1 += h0 >> 44;
    h0 &= m44;
    h2 += h1 >> 44;
    h1 &= m44;
    h0 += (h2 >> 42) * 5;
    h2 &= m42;
    h1 += h0 >> 44;
    h0 &= m44;
    st->base.h[0] = h0;
    st->base.h[1] = h1;
    st->base.h[2] = h2;
}

} // namespace

void x86_ifma_init(void *state, const unsigned char key[16])
{
    auto *st = static_cast<Ifma_state *>(state);
    radix44_init(&st->base, key);
    st->have_powers = 0;
}

void x86_ifma_blocks(void *state, const unsigned char *in, size_t len, uint32_t padbit)
{
    auto *st = static_cast<Ifma_state *>(state);
    if (padbit != 0 && len >= group) {
        if (!st->have_powers)
            compute_powers(st);
        const size_t n = len / group;
        groups(st, in, n);
        in += n * group;
        len -= n * group;
    }
    radix44_blocks(&st->base, in, len, padbit);
}

} // namespace kvd::poly1305
