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

uint64_t hi52(unsigned __int128 x)
{
    return uint64_t(x >> 52);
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
    x[0] = _mm512_add_epi64(_mm512_and_si512(x[0], mask), _mm512_alignr_epi64(hi[0], _mm512_setzero_si512(), 7));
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
 * out = a b / R' mod m, below 2m for a, b below 2m; all normalised.
 *
 * Word-serial over b's limbs with two accumulators moved down one lane per
 * limb: one takes a b_i, the other m y_i. The multiplier y_i comes from the
 * lowest lane, which is followed in a general register (its carry too) so
 * that the chain from one y to the next is a few scalar multiplies and never
 * waits on a vector round trip; the m-accumulator's next lowest lane is read
 * one step ahead, when it no longer depends on the latest y.
 */
template <int NZ>
void amm(uint64_t *out, const uint64_t *a, const uint64_t *b, const Modulus<NZ> &md)
{
    __m512i av[NZ], as[NZ], mv[NZ], ms[NZ], bacc[NZ], yacc[NZ];
    #pragma GCC unroll 16
    for (int r = 0; r < NZ; r++) {
        av[r] = _mm512_load_si512(a + 8 * r);
        mv[r] = _mm512_load_si512(md.m + 8 * r);
        ms[r] = _mm512_load_si512(md.ms + 8 * r);
        bacc[r] = _mm512_setzero_si512();
        yacc[r] = _mm512_setzero_si512();
    }
    #pragma GCC unroll 16
    for (int r = 0; r < NZ - 1; r++)
        as[r] = _mm512_alignr_epi64(av[r + 1], av[r], 1);
    as[NZ - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), av[NZ - 1], 1);

    const uint64_t a0 = a[0], m0 = md.m[0], m1 = md.m[1], k0 = md.k0;
    uint64_t carry = 0, ylow = 0;
    for (int i = 0; i < md.n; i++) {
        uint64_t bi = b[i];
        uint64_t t0 = uint64_t(_mm_cvtsi128_si64(_mm512_castsi512_si128(bacc[0]))) + ylow + carry
                      + lo52(static_cast<unsigned __int128>(a0) * bi);
        uint64_t y = (t0 * k0) & limb_mask;
        unsigned __int128 m0y = static_cast<unsigned __int128>(m0) * y;
        carry = (t0 + lo52(m0y)) >> 52;
        ylow = uint64_t(_mm_extract_epi64(_mm512_castsi512_si128(yacc[0]), 1))
               + lo52(static_cast<unsigned __int128>(m1) * y) + hi52(m0y);

        const __m512i bv = _mm512_set1_epi64(int64_t(bi)), yv = _mm512_set1_epi64(int64_t(y));
        shift_down<NZ>(bacc);
        shift_down<NZ>(yacc);
        #pragma GCC unroll 16
        for (int r = 0; r < NZ; r++) {
            bacc[r] = _mm512_madd52lo_epu64(bacc[r], as[r], bv);
            bacc[r] = _mm512_madd52hi_epu64(bacc[r], av[r], bv);
            yacc[r] = _mm512_madd52lo_epu64(yacc[r], ms[r], yv);
            yacc[r] = _mm512_madd52hi_epu64(yacc[r], mv[r], yv);
        }
    }
    #pragma GCC unroll 16
    for (int r = 0; r < NZ; r++)
        bacc[r] = _mm512_add_epi64(bacc[r], yacc[r]);
    bacc[0] = _mm512_mask_add_epi64(bacc[0], 1, bacc[0], _mm512_set1_epi64(int64_t(carry)));
    normalise<NZ>(bacc);
    #pragma GCC unroll 16
    for (int r = 0; r < NZ; r++)
        _mm512_store_si512(out + 8 * r, bacc[r]);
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

template <int NZ>
int exp_ifma(BN_ULONG *rp, const BN_ULONG *ap, const BIGNUM *p, const BN_ULONG *np, const BN_ULONG *rr,
             BN_ULONG n0, int num)
{
    constexpr int L = 8 * NZ;
    const int window = bn_window_bits_for_ctime_exponent_size(p->top * BN_BITS2);
    const int entries = 1 << window;

    /* Table, then base, accumulator, scratch, R'^2 and one: all secret, all wiped. */
    const size_t bytes = sizeof(uint64_t) * L * size_t(entries + 5);
    unsigned char *raw = static_cast<unsigned char *>(KORVID_malloc(bytes + 64));
    if (raw == nullptr)
        return 0;
    uint64_t *table = reinterpret_cast<uint64_t *>(raw + (64 - (reinterpret_cast<uintptr_t>(raw) & 63)) % 64);
    uint64_t *base = table + size_t(L) * size_t(entries), *acc = base + L, *tmp = acc + L, *rr52 = tmp + L,
             *one = rr52 + L;

    Modulus<NZ> md;
    md.n = limbs_for(num);
    md.k0 = n0 & limb_mask;
    to_radix52(md.m, L, np, num);
    for (int i = 0; i < L; i++)
        md.ms[i] = i + 1 < L ? md.m[i + 1] : 0;
    to_radix52(rr52, L, rr, num);
    to_radix52(tmp, L, ap, num);
    std::memset(one, 0, sizeof(uint64_t) * L);
    one[0] = 1;

    /* R' mod m and a R' mod m: the table's first two powers. */
    amm<NZ>(table, rr52, one, md);
    amm<NZ>(base, tmp, rr52, md);
    std::memcpy(table + L, base, sizeof(uint64_t) * L);
    for (int e = 2; e < entries; e++)
        amm<NZ>(table + size_t(e) * L, table + size_t(e - 1) * L, base, md);

    bool ok = bn_fixed_window_ladder(
        p, window, [&](int idx) { gather<NZ>(acc, table, entries, idx); },
        [&] {
            amm<NZ>(acc, acc, acc, md);
            return true;
        },
        [&](int idx) {
            gather<NZ>(tmp, table, entries, idx);
            amm<NZ>(acc, acc, tmp, md);
            return true;
        });

    /* Out of Montgomery form: at most m, and m only for a residue of zero. */
    amm<NZ>(acc, acc, one, md);
    BN_ULONG words[bn_mul_mont_max_words + 1];
    from_radix52(words, num, acc, L);
    words[num] = 0;
    bn_mul_mont_final_sub(rp, words, np, num);

    KORVID_cleanse(words, sizeof(BN_ULONG) * size_t(num + 1));
    KORVID_cleanse(table, bytes);
    KORVID_free(raw);
    return ok ? 1 : 0;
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

int bn_mod_exp_ifma(BN_ULONG *rp, const BN_ULONG *ap, const BIGNUM *p, const BN_ULONG *np,
                    const BN_ULONG *rr, BN_ULONG n0, int num)
{
    switch ((limbs_for(num) + 7) / 8) {
    case 2:
        return exp_ifma<2>(rp, ap, p, np, rr, n0, num);
    case 3:
        return exp_ifma<3>(rp, ap, p, np, rr, n0, num);
    case 4:
        return exp_ifma<4>(rp, ap, p, np, rr, n0, num);
    case 5:
        return exp_ifma<5>(rp, ap, p, np, rr, n0, num);
    case 6:
        return exp_ifma<6>(rp, ap, p, np, rr, n0, num);
    case 7:
        return exp_ifma<7>(rp, ap, p, np, rr, n0, num);
    case 8:
        return exp_ifma<8>(rp, ap, p, np, rr, n0, num);
    case 9:
        return exp_ifma<9>(rp, ap, p, np, rr, n0, num);
    case 10:
        return exp_ifma<10>(rp, ap, p, np, rr, n0, num);
    default:
        return 0;
    }
}

} // extern "C"
