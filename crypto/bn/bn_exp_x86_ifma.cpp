// SPDX-License-Identifier: Apache-2.0
/*
 * Fixed-window exponentiation in radix 2^52 with the AVX-512 IFMA
 * multiply-add (the low or high 52 bits of eight 52x52-bit products added to
 * 64-bit lanes). Base, modulus and R'^2 are converted once; every product of
 * the ladder stays in that radix, and only the result comes back to words.
 *
 * Products are almost-Montgomery: with 4m < R' = 2^(52 n), operands below 2m
 * give a result below 2m, so no product needs a final subtraction; the one
 * masked subtraction happens after the conversion out.
 *
 * This file includes nothing with inline code shared with other sources: it
 * is compiled for AVX-512, and a shared inline copy emitted here could be the
 * one the linker keeps for everyone.
 */
/*
 * GCC 12's AVX-512 headers pass a deliberately uninitialised vector as the
 * unused merge operand of unmasked shifts and aligns, which the sanitizer
 * build reports once inlined here.
 */
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"

namespace {

constexpr uint64_t limb_mask = (uint64_t(1) << 52) - 1;

/* Limbs n with 4m < 2^(52 n) for any m of num words: the reduction never needs a subtraction. */
int limbs_for(int num)
{
    return (64 * num + 2 + 51) / 52;
}

/* Bits [52 i, 52 i + 52) of num words into limb i, for L limbs (zero beyond the words). */
void to_radix52(uint64_t *out, int L, const BN_ULONG *in, int num)
{
    for (int i = 0; i < L; i++) {
        int bit = 52 * i, w = bit / 64, s = bit % 64;
        uint64_t v = w < num ? in[w] >> s : 0;
        if (s > 12 && w + 1 < num)
            v |= in[w + 1] << (64 - s);
        out[i] = v & limb_mask;
    }
}

/* num words from normalised limbs. */
void from_radix52(BN_ULONG *out, int num, const uint64_t *in, int L)
{
    for (int j = 0; j < num; j++) {
        int bit = 64 * j, i = bit / 52, s = bit % 52;
        uint64_t v = in[i] >> s;
        if (i + 1 < L)
            v |= in[i + 1] << (52 - s);
        if (s > 40 && i + 2 < L)
            v |= in[i + 2] << (104 - s);
        out[j] = v;
    }
}

uint64_t lo52(unsigned __int128 x)
{
    return uint64_t(x) & limb_mask;
}

/* The modulus in limbs, and again moved down one limb (its lowest limb is handled apart). */
template <int NZ>
struct Modulus {
    alignas(64) uint64_t m[8 * NZ];
    alignas(64) uint64_t ms[8 * NZ];
    uint64_t k0; /* -m^-1 mod 2^52 */
    int n;       /* limbs of R' */
};

/* Lanes moved down one (lane 0 dropped, zero in at the top). */
template <int NZ>
inline void shift_down(__m512i *x)
{
#pragma GCC unroll 16
    for (int r = 0; r < NZ - 1; r++)
        x[r] = _mm512_alignr_epi64(x[r + 1], x[r], 1);
    x[NZ - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), x[NZ - 1], 1);
}

/*
 * Carries out of every lane into the next, leaving limbs below 2^52. Lanes
 * hold less than 2^64, so after one pass of shifted high parts at most a
 * carry of one is left per lane; those ripple as an addition of bit masks
 * (generate shifted up, plus propagate), so no lane value picks a branch.
 */
template <int NZ>
inline void normalise(__m512i *x)
{
    const __m512i mask = _mm512_set1_epi64(int64_t(limb_mask));
    __m512i hi[NZ];
#pragma GCC unroll 16
    for (int r = 0; r < NZ; r++)
        hi[r] = _mm512_srli_epi64(x[r], 52);
    x[0] =
        _mm512_add_epi64(_mm512_and_si512(x[0], mask), _mm512_alignr_epi64(hi[0], _mm512_setzero_si512(), 7));
#pragma GCC unroll 16
    for (int r = 1; r < NZ; r++)
        x[r] = _mm512_add_epi64(_mm512_and_si512(x[r], mask), _mm512_alignr_epi64(hi[r], hi[r - 1], 7));
    unsigned __int128 g = 0, p = 0;
#pragma GCC unroll 16
    for (int r = 0; r < NZ; r++) {
        g |= static_cast<unsigned __int128>(_mm512_cmpgt_epu64_mask(x[r], mask)) << (8 * r);
        p |= static_cast<unsigned __int128>(_mm512_cmpeq_epu64_mask(x[r], mask)) << (8 * r);
    }
    unsigned __int128 carry_in = ((g << 1) + p) ^ p;
    const __m512i one = _mm512_set1_epi64(1);
#pragma GCC unroll 16
    for (int r = 0; r < NZ; r++) {
        __mmask8 k = static_cast<__mmask8>(carry_in >> (8 * r));
        x[r] = _mm512_and_si512(_mm512_mask_add_epi64(x[r], k, x[r], one), mask);
    }
}

/*
 * out = a b / R' mod m, below 2m for a, b below 2m; all normalised. K
 * independent products of the same size run in one loop, so that one's
 * dependency chain fills the other's wait.
 *
 * Word-serial over b's limbs with two accumulators moved down one lane per
 * limb: one takes a b_i, the other m y_i. The multiplier y_i comes from the
 * lowest lane, which is followed in a general register (with the carry out
 * of the lane dropped) so that the chain from one y to the next is a few
 * scalar multiplies and never waits on a vector round trip; the
 * m-accumulator's next lowest lane is read one step ahead, when it no longer
 * depends on the latest y.
 */
template <int NZ, int K>
void amm(uint64_t *const *out, const uint64_t *const *a, const uint64_t *const *b, const Modulus<NZ> *md)
{
    __m512i av[K][NZ], as[K][NZ], bacc[K][NZ], yacc[K][NZ];
    uint64_t a0[K], low[K];
#pragma GCC unroll 2
    for (int k = 0; k < K; k++) {
#pragma GCC unroll 16
        for (int r = 0; r < NZ; r++) {
            av[k][r] = _mm512_load_si512(a[k] + 8 * r);
            bacc[k][r] = _mm512_setzero_si512();
            yacc[k][r] = _mm512_setzero_si512();
        }
#pragma GCC unroll 16
        for (int r = 0; r < NZ; r++)
            as[k][r] = av[k][r];
        shift_down<NZ>(as[k]);
        a0[k] = a[k][0];
        low[k] = 0;
    }

    for (int i = 0; i < md[0].n; i++) {
#pragma GCC unroll 2
        for (int k = 0; k < K; k++) {
            const Modulus<NZ> &mk = md[k];
            uint64_t bi = b[k][i];
            /* The whole lowest lane; y clears its low 52 bits, the rest moves up with the next lane. */
            uint64_t t0 = uint64_t(_mm_cvtsi128_si64(_mm512_castsi512_si128(bacc[k][0]))) + low[k]
                          + lo52(static_cast<unsigned __int128>(a0[k]) * bi);
            uint64_t y = (t0 * mk.k0) & limb_mask;
            uint64_t up = uint64_t((static_cast<unsigned __int128>(mk.m[0]) * y + t0) >> 52);
            low[k] = uint64_t(_mm_extract_epi64(_mm512_castsi512_si128(yacc[k][0]), 1))
                     + lo52(static_cast<unsigned __int128>(mk.m[1]) * y) + up;

            const __m512i bv = _mm512_set1_epi64(int64_t(bi)), yv = _mm512_set1_epi64(int64_t(y));
            shift_down<NZ>(bacc[k]);
            shift_down<NZ>(yacc[k]);
#pragma GCC unroll 16
            for (int r = 0; r < NZ; r++) {
                bacc[k][r] = _mm512_madd52lo_epu64(bacc[k][r], as[k][r], bv);
                bacc[k][r] = _mm512_madd52hi_epu64(bacc[k][r], av[k][r], bv);
                yacc[k][r] = _mm512_madd52lo_epu64(yacc[k][r], _mm512_load_si512(mk.ms + 8 * r), yv);
                yacc[k][r] = _mm512_madd52hi_epu64(yacc[k][r], _mm512_load_si512(mk.m + 8 * r), yv);
            }
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < K; k++) {
        /* The lowest lane of the m-accumulator as followed in the scalar, with its carry. */
        yacc[k][0] = _mm512_mask_mov_epi64(yacc[k][0], 1, _mm512_set1_epi64(int64_t(low[k])));
#pragma GCC unroll 16
        for (int r = 0; r < NZ; r++)
            bacc[k][r] = _mm512_add_epi64(bacc[k][r], yacc[k][r]);
        normalise<NZ>(bacc[k]);
#pragma GCC unroll 16
        for (int r = 0; r < NZ; r++)
            _mm512_store_si512(out[k] + 8 * r, bacc[k][r]);
    }
}

/* Entry idx of a table of 2^w entries of L limbs, every entry read in full and kept by mask. */
template <int NZ>
void gather(uint64_t *out, const uint64_t *table, int entries, int idx)
{
    const __m512i want = _mm512_set1_epi64(idx);
    __m512i acc[NZ];
#pragma GCC unroll 16
    for (int r = 0; r < NZ; r++)
        acc[r] = _mm512_setzero_si512();
    for (int e = 0; e < entries; e++, table += 8 * NZ) {
        __mmask8 hit = _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(e));
#pragma GCC unroll 16
        for (int r = 0; r < NZ; r++)
            acc[r] = _mm512_mask_mov_epi64(acc[r], hit, _mm512_load_si512(table + 8 * r));
    }
#pragma GCC unroll 16
    for (int r = 0; r < NZ; r++)
        _mm512_store_si512(out + 8 * r, acc[r]);
}

/*
 * K exponentiations of the same size in lockstep. Each job has its own block
 * of limbs, laid out alike: the table of every power below 2^w, then the
 * base, the accumulator, a scratch entry, R'^2 and one (all secret, wiped).
 */
template <int NZ, int K>
int exp_ifma(const bn_ifma_job *jobs, int num)
{
    constexpr int L = 8 * NZ;
    const int window = bn_window_bits_for_ctime_exponent_size(jobs[0].p->top * BN_BITS2);
    const int entries = 1 << window;
    const size_t base = size_t(L) * size_t(entries), acc = base + L, tmp = acc + L, rr52 = tmp + L,
                 one = rr52 + L, stride = one + L;
    const size_t bytes = sizeof(uint64_t) * stride * K;
    unsigned char *raw = static_cast<unsigned char *>(KORVID_malloc(bytes + 64));
    if (raw == nullptr)
        return 0;
    uint64_t *ws = reinterpret_cast<uint64_t *>(raw + (64 - (reinterpret_cast<uintptr_t>(raw) & 63)) % 64);
    std::memset(ws, 0, bytes);
    auto at = [&](int k, size_t off) { return ws + size_t(k) * stride + off; };

    Modulus<NZ> md[K];
    for (int k = 0; k < K; k++) {
        const bn_ifma_job &j = jobs[k];
        md[k].n = limbs_for(num);
        md[k].k0 = j.n0 & limb_mask;
        to_radix52(md[k].m, L, j.np, num);
        for (int i = 0; i < L; i++)
            md[k].ms[i] = i + 1 < L ? md[k].m[i + 1] : 0;
        to_radix52(at(k, rr52), L, j.rr, num);
        to_radix52(at(k, tmp), L, j.ap, num);
        at(k, one)[0] = 1;
    }
    /* out = a b / R' for every job, operands named by their place in the block. */
    auto mul = [&](size_t out, size_t a, size_t b) {
        uint64_t *o[K];
        const uint64_t *x[K], *y[K];
        for (int k = 0; k < K; k++) {
            o[k] = at(k, out);
            x[k] = at(k, a);
            y[k] = at(k, b);
        }
        amm<NZ, K>(o, x, y, md);
    };
    auto gather_all = [&](size_t out, int bitpos, int width) {
        for (int k = 0; k < K; k++)
            gather<NZ>(at(k, out), at(k, 0), entries, bn_get_window(jobs[k].p, bitpos, width));
    };

    /* R' mod m and a R' mod m: the table's first two powers. */
    mul(0, rr52, one);
    mul(base, tmp, rr52);
    for (int k = 0; k < K; k++)
        std::memcpy(at(k, L), at(k, base), sizeof(uint64_t) * L);
    for (int e = 2; e < entries; e++)
        mul(size_t(e) * L, size_t(e - 1) * L, base);

    bn_fixed_window_ladder(
        jobs[0].p->top * BN_BITS2, window, [&](int bitpos, int width) { gather_all(acc, bitpos, width); },
        [&] {
            mul(acc, acc, acc);
            return true;
        },
        [&](int bitpos, int width) {
            gather_all(tmp, bitpos, width);
            mul(acc, acc, tmp);
            return true;
        });

    /* Out of Montgomery form: at most m, and m only for a residue of zero. */
    mul(acc, acc, one);
    BN_ULONG words[bn_mul_mont_max_words + 1];
    for (int k = 0; k < K; k++) {
        from_radix52(words, num, at(k, acc), L);
        words[num] = 0;
        bn_mul_mont_final_sub(jobs[k].rp, words, jobs[k].np, num);
    }

    /* The moduli too: for a private key they are its primes. */
    KORVID_cleanse(md, sizeof(md));
    KORVID_cleanse(words, sizeof(BN_ULONG) * size_t(num + 1));
    KORVID_cleanse(ws, bytes);
    KORVID_free(raw);
    return 1;
}

template <int K>
int exp_ifma_any(const bn_ifma_job *jobs, int num)
{
    switch ((limbs_for(num) + 7) / 8) {
    case 2:
        return exp_ifma<2, K>(jobs, num);
    case 3:
        return exp_ifma<3, K>(jobs, num);
    case 4:
        return exp_ifma<4, K>(jobs, num);
    case 5:
        return exp_ifma<5, K>(jobs, num);
    case 6:
        return exp_ifma<6, K>(jobs, num);
    case 7:
        return exp_ifma<7, K>(jobs, num);
    case 8:
        return exp_ifma<8, K>(jobs, num);
    case 9:
        return exp_ifma<9, K>(jobs, num);
    case 10:
        return exp_ifma<10, K>(jobs, num);
    default:
        return 0;
    }
}

} // namespace

extern "C" {

int bn_mod_exp_ifma_limbs(int num)
{
    return limbs_for(num);
}

void bn_mod_exp_ifma_gather(uint64_t *out, const uint64_t *table, int entries, int idx, int regs)
{
    switch (regs) {
    case 3:
        gather<3>(out, table, entries, idx);
        break;
    case 10:
        gather<10>(out, table, entries, idx);
        break;
    default:
        break;
    }
}

int bn_mod_exp_ifma(const bn_ifma_job *jobs, int count, int num)
{
    return count == 2 ? exp_ifma_any<2>(jobs, num) : exp_ifma_any<1>(jobs, num);
}

} // extern "C"
