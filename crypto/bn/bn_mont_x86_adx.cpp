// SPDX-License-Identifier: Apache-2.0
/*
 * Montgomery multiplication with MULX and the two independent carry chains
 * of ADCX (carry flag) and ADOX (overflow flag): each product's low half and
 * the previous product's high half are added in the same pass, so a row costs
 * one multiply and two flag-chained additions per word. Word-serial (one
 * multiplier word per row) like the portable form, with the same contract.
 */
#include <immintrin.h>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"

namespace {

/*
 * Four words of t += a * rdx with the high halves alternating between two
 * registers (ha in, ha out), then a and t advanced. Only mov and lea, which
 * leave the flags alone, sit between the flag-chained additions.
 */
#define MUL_ADD_4_WORDS                                                                                      \
    "mulx (%[a]), %[lo], %[hb]\n\t"                                                                          \
    "adcx (%[t]), %[lo]\n\t"                                                                                 \
    "adox %[ha], %[lo]\n\t"                                                                                  \
    "mov %[lo], (%[t])\n\t"                                                                                  \
    "mulx 8(%[a]), %[lo], %[ha]\n\t"                                                                         \
    "adcx 8(%[t]), %[lo]\n\t"                                                                                \
    "adox %[hb], %[lo]\n\t"                                                                                  \
    "mov %[lo], 8(%[t])\n\t"                                                                                 \
    "mulx 16(%[a]), %[lo], %[hb]\n\t"                                                                        \
    "adcx 16(%[t]), %[lo]\n\t"                                                                               \
    "adox %[ha], %[lo]\n\t"                                                                                  \
    "mov %[lo], 16(%[t])\n\t"                                                                                \
    "mulx 24(%[a]), %[lo], %[ha]\n\t"                                                                        \
    "adcx 24(%[t]), %[lo]\n\t"                                                                               \
    "adox %[hb], %[lo]\n\t"                                                                                  \
    "mov %[lo], 24(%[t])\n\t"                                                                                \
    "lea 32(%[a]), %[a]\n\t"                                                                                 \
    "lea 32(%[t]), %[t]\n\t"

/*
 * Both rows run the words not in a group of four one at a time, then groups
 * of four unrolled with the high halves alternating between two registers.
 * Only mov, lea and jrcxz sit between the additions, so the two carry
 * chains survive the loop control.
 */

/* t[0..num) += a[0..num) * w; returns the carry word (which always fits). */
inline BN_ULONG mul_add_words(BN_ULONG *t, const BN_ULONG *a, BN_ULONG w, long num)
{
    BN_ULONG lo, ha, hb, zero;
    long singles = num & 3, groups = num >> 2;
    __asm__ volatile("xor %[zero], %[zero]\n\t"
                     "xor %[ha], %[ha]\n\t"
                     "jrcxz 3f\n\t"
                     "1:\n\t"
                     "mulx (%[a]), %[lo], %[hb]\n\t"
                     "adcx (%[t]), %[lo]\n\t"
                     "adox %[ha], %[lo]\n\t"
                     "mov %[lo], (%[t])\n\t"
                     "mov %[hb], %[ha]\n\t"
                     "lea 8(%[a]), %[a]\n\t"
                     "lea 8(%[t]), %[t]\n\t"
                     "lea -1(%%rcx), %%rcx\n\t"
                     "jrcxz 3f\n\t"
                     "jmp 1b\n\t"
                     "3:\n\t"
                     "mov %[g], %%rcx\n\t"
                     "jrcxz 2f\n\t"
                     "4:\n\t" MUL_ADD_4_WORDS "lea -1(%%rcx), %%rcx\n\t"
                     "jrcxz 2f\n\t"
                     "jmp 4b\n\t"
                     "2:\n\t"
                     "adcx %[zero], %[ha]\n\t"
                     "adox %[zero], %[ha]\n\t"
                     : [a] "+r"(a), [t] "+r"(t),
                       "+c"(singles), [lo] "=&r"(lo), [ha] "=&r"(ha), [hb] "=&r"(hb), [zero] "=&r"(zero)
                     : "d"(w), [g] "r"(groups)
                     : "cc", "memory");
    return ha;
}

/*
 * mul_add_words for exactly 4 G words: the groups are repeated by the
 * assembler, so no loop control runs at all. Used for the common RSA sizes.
 */
template <int G>
inline BN_ULONG mul_add_words_fixed(BN_ULONG *t, const BN_ULONG *a, BN_ULONG w)
{
    BN_ULONG lo, ha, hb, zero;
    __asm__ volatile(
        "xor %[zero], %[zero]\n\t"
        "xor %[ha], %[ha]\n\t"
        ".rept %c[g]\n\t" MUL_ADD_4_WORDS ".endr\n\t"
        "adcx %[zero], %[ha]\n\t"
        "adox %[zero], %[ha]\n\t"
        : [a] "+r"(a), [t] "+r"(t), [lo] "=&r"(lo), [ha] "=&r"(ha), [hb] "=&r"(hb), [zero] "=&r"(zero)
        : "d"(w), [g] "i"(G)
        : "cc", "memory");
    return ha;
}

using Mul_add_fn = BN_ULONG (*)(BN_ULONG *, const BN_ULONG *, BN_ULONG, long);

template <int G>
BN_ULONG mul_add_fixed_entry(BN_ULONG *t, const BN_ULONG *a, BN_ULONG w, long)
{
    return mul_add_words_fixed<G>(t, a, w);
}

BN_ULONG mul_add_generic_entry(BN_ULONG *t, const BN_ULONG *a, BN_ULONG w, long num)
{
    return mul_add_words(t, a, w, num);
}

/* The fully unrolled row for 1024-, 1536- and 2048-bit moduli, else the looping one. */
Mul_add_fn pick_mul_add(int num)
{
    switch (num) {
    case 16:
        return mul_add_fixed_entry<4>;
    case 24:
        return mul_add_fixed_entry<6>;
    case 32:
        return mul_add_fixed_entry<8>;
    default:
        return mul_add_generic_entry;
    }
}

/* t := (t + n * m) / 2^64 over num + 2 words; t[0] + low(n[0] m) is zero by the choice of m. */
inline void row_reduce(BN_ULONG *t, const BN_ULONG *n, BN_ULONG m, long num)
{
    BN_ULONG lo, ha, hb, zero;
    long singles = (num - 1) & 3, groups = (num - 1) >> 2;
    __asm__ volatile("xor %[zero], %[zero]\n\t"
                     "mulx (%[np]), %[lo], %[ha]\n\t"
                     "adcx (%[t]), %[lo]\n\t"
                     "lea 8(%[np]), %[np]\n\t"
                     "lea 8(%[t]), %[t]\n\t"
                     "jrcxz 3f\n\t"
                     "1:\n\t"
                     "mulx (%[np]), %[lo], %[hb]\n\t"
                     "adcx (%[t]), %[lo]\n\t"
                     "adox %[ha], %[lo]\n\t"
                     "mov %[lo], -8(%[t])\n\t"
                     "mov %[hb], %[ha]\n\t"
                     "lea 8(%[np]), %[np]\n\t"
                     "lea 8(%[t]), %[t]\n\t"
                     "lea -1(%%rcx), %%rcx\n\t"
                     "jrcxz 3f\n\t"
                     "jmp 1b\n\t"
                     "3:\n\t"
                     "mov %[g], %%rcx\n\t"
                     "jrcxz 2f\n\t"
                     "4:\n\t"
                     "mulx (%[np]), %[lo], %[hb]\n\t"
                     "adcx (%[t]), %[lo]\n\t"
                     "adox %[ha], %[lo]\n\t"
                     "mov %[lo], -8(%[t])\n\t"
                     "mulx 8(%[np]), %[lo], %[ha]\n\t"
                     "adcx 8(%[t]), %[lo]\n\t"
                     "adox %[hb], %[lo]\n\t"
                     "mov %[lo], (%[t])\n\t"
                     "mulx 16(%[np]), %[lo], %[hb]\n\t"
                     "adcx 16(%[t]), %[lo]\n\t"
                     "adox %[ha], %[lo]\n\t"
                     "mov %[lo], 8(%[t])\n\t"
                     "mulx 24(%[np]), %[lo], %[ha]\n\t"
                     "adcx 24(%[t]), %[lo]\n\t"
                     "adox %[hb], %[lo]\n\t"
                     "mov %[lo], 16(%[t])\n\t"
                     "lea 32(%[np]), %[np]\n\t"
                     "lea 32(%[t]), %[t]\n\t"
                     "lea -1(%%rcx), %%rcx\n\t"
                     "jrcxz 2f\n\t"
                     "jmp 4b\n\t"
                     "2:\n\t"
                     "mov (%[t]), %[lo]\n\t"
                     "adcx %[zero], %[lo]\n\t"
                     "adox %[ha], %[lo]\n\t"
                     "mov %[lo], -8(%[t])\n\t"
                     "mov 8(%[t]), %[hb]\n\t"
                     "adcx %[zero], %[hb]\n\t"
                     "adox %[zero], %[hb]\n\t"
                     "mov %[hb], (%[t])\n\t"
                     : [np] "+r"(n), [t] "+r"(t),
                       "+c"(singles), [lo] "=&r"(lo), [ha] "=&r"(ha), [hb] "=&r"(hb), [zero] "=&r"(zero)
                     : "d"(m), [g] "r"(groups)
                     : "cc", "memory");
}

/* rp = t - N unless that borrows past t[num], else t; one borrow chain, then a masked select. */
inline void final_sub(BN_ULONG *rp, const BN_ULONG *t, const BN_ULONG *np, int num)
{
    BN_ULONG x, borrow;
    long i = 0, count = num;
    /* inc and dec leave the carry flag alone, so the sbb chain runs through the loop. */
    __asm__ volatile("clc\n\t"
                     "1:\n\t"
                     "mov (%[t],%[i],8), %[x]\n\t"
                     "sbb (%[n],%[i],8), %[x]\n\t"
                     "mov %[x], (%[r],%[i],8)\n\t"
                     "inc %[i]\n\t"
                     "dec %[c]\n\t"
                     "jnz 1b\n\t"
                     "sbb %[b], %[b]\n\t"
                     : [x] "=&r"(x), [b] "=&r"(borrow), [i] "+r"(i), [c] "+r"(count)
                     : [t] "r"(t), [n] "r"(np), [r] "r"(rp)
                     : "cc", "memory");
    /* borrow is all ones when t < N in the low words; keep t then, unless t[num] carries. */
    BN_ULONG keep = kvd::value_barrier(borrow & (BN_ULONG(0) - (t[num] ^ 1)));
    for (int k = 0; k < num; k++)
        rp[k] = (t[k] & keep) | (rp[k] & ~keep);
}

/* Clears n words (rounded up to even) of a 16-byte aligned buffer, two per store. */
inline void clear_words(BN_ULONG *p, int n)
{
    __m128i z = _mm_setzero_si128();
    for (int i = 0; i < (n + 1) / 2; i++) {
        _mm_store_si128(reinterpret_cast<__m128i *>(p + 2 * i), z);
        /* Keeps the compiler from turning the loop back into a string store. */
        __asm__ volatile("" : : "r"(p) : "memory");
    }
}

/* t[0..num+1] += a[0..num) * w, where t[num+1] is overwritten with the new top carry. */
inline void row_mul_add(BN_ULONG *t, const BN_ULONG *a, BN_ULONG w, long num)
{
    unsigned __int128 top = (unsigned __int128)t[num] + mul_add_words(t, a, w, num);
    t[num] = BN_ULONG(top);
    t[num + 1] = BN_ULONG(top >> 64);
}

/*
 * s[0..2 num) = 2 s + the squares a[i]^2 at words 2i, 2i+1: the doubling
 * runs on the carry flag, the squares on the overflow flag. The result (a
 * square) fits, so both chains end clear.
 */
inline void double_add_squares(BN_ULONG *s, const BN_ULONG *a, long num)
{
    BN_ULONG lo, hi, x0, x1;
    __asm__ volatile("xor %[x0], %[x0]\n\t"
                     "1:\n\t"
                     "mov (%[a]), %%rdx\n\t"
                     "mulx %%rdx, %[lo], %[hi]\n\t"
                     "mov (%[s]), %[x0]\n\t"
                     "mov 8(%[s]), %[x1]\n\t"
                     "adcx %[x0], %[x0]\n\t"
                     "adcx %[x1], %[x1]\n\t"
                     "adox %[lo], %[x0]\n\t"
                     "adox %[hi], %[x1]\n\t"
                     "mov %[x0], (%[s])\n\t"
                     "mov %[x1], 8(%[s])\n\t"
                     "lea 8(%[a]), %[a]\n\t"
                     "lea 16(%[s]), %[s]\n\t"
                     "lea -1(%%rcx), %%rcx\n\t"
                     "jrcxz 2f\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     : [a] "+r"(a), [s] "+r"(s),
                       "+c"(num), [lo] "=&r"(lo), [hi] "=&r"(hi), [x0] "=&r"(x0), [x1] "=&r"(x1)
                     :
                     : "rdx", "cc", "memory");
}

/*
 * Montgomery squaring: the square costs half the products (each cross
 * product once, doubled, plus the diagonal), then a word-by-word reduction
 * whose top carry is carried from row to row.
 */
void sqr_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0, int num)
{
    alignas(16) BN_ULONG s[2 * bn_mul_mont_max_words + 2];
    clear_words(s, 2 * num + 2);
    /* Row i lands at word 2i + 1; the carry word it writes two past its end is still zero. */
    for (int i = 0; i + 1 < num; i++)
        row_mul_add(s + 2 * i + 1, ap + i + 1, ap[i], num - i - 1);
    double_add_squares(s, ap, num);
    BN_ULONG carry = 0;
    Mul_add_fn reduce_row = pick_mul_add(num);
    for (int i = 0; i < num; i++) {
        BN_ULONG v = reduce_row(s + i, np, s[i] * n0, num);
        unsigned __int128 t = (unsigned __int128)s[i + num] + v + carry;
        s[i + num] = BN_ULONG(t);
        carry = BN_ULONG(t >> 64);
    }
    s[2 * num] = carry;
    final_sub(rp, s + num, np, num);
    clear_words(s, 2 * num + 2); /* the barrier in the loop keeps these stores */
}

} // namespace

extern "C" int bn_mul_mont_adx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                               const BN_ULONG *n0, int num)
{
    if (num < 1 || num > bn_mul_mont_max_words)
        return 0;
    if (ap == bp) {
        sqr_mont(rp, ap, np, n0[0], num);
        return 1;
    }
    alignas(16) BN_ULONG t[bn_mul_mont_max_words + 2];
    clear_words(t, num + 2);
    for (int i = 0; i < num; i++) {
        row_mul_add(t, ap, bp[i], num);
        row_reduce(t, np, t[0] * n0[0], num);
    }
    final_sub(rp, t, np, num);
    clear_words(t, num + 2);
    return 1;
}
