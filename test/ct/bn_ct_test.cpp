// SPDX-License-Identifier: Apache-2.0
/*
 * The big-number paths that handle secrets, run with the secrets poisoned:
 * under valgrind (ctest's ct.bn) any branch or address that depends on them
 * fails the run. Lengths stay public; only values are poisoned. Expected
 * values come from GMP before poisoning, results are unpoisoned before they
 * are compared, so a run outside valgrind still checks every result.
 */
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <korvid/bn.h>

#include "bn/bn_gmp.h"
#include "crypto/bn/bn_local.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/ct_check.h"
#include "support/engines.h"

namespace {

using namespace bn_test;
using kvd::engine::Id;
using kvd_test::Engine;

/* Marks every allocated word of b secret; top, dmax and the sign stay public. */
void poison(const BIGNUM *b)
{
    if (bn_get_dmax(b) > 0)
        KVD_CT_POISON(bn_get_words(b), sizeof(BN_ULONG) * size_t(bn_get_dmax(b)));
}

/* As poison, but bit 0 stays public (the parity a modulus has by its kind: odd prime, even lambda). */
void poison_but_parity(const BIGNUM *b)
{
    poison(b);
    unsigned char vbits[sizeof(BN_ULONG)];
    std::memset(vbits, 0xff, sizeof(vbits));
    vbits[0] = 0xfe;
    (void)VALGRIND_SET_VBITS(bn_get_words(b), vbits, sizeof(vbits));
}

/* Makes b readable again: its words, and the length and sign computed from them. */
void unpoison(const BIGNUM *b)
{
    KVD_CT_UNPOISON(b, sizeof(*b));
    if (bn_get_dmax(b) > 0)
        KVD_CT_UNPOISON(bn_get_words(b), sizeof(BN_ULONG) * size_t(bn_get_dmax(b)));
}

/* An unpoisoned result (possibly fixed-top) equal to want. */
::testing::AssertionResult same_value(BIGNUM *r, const Mpz &want)
{
    unpoison(r);
    bn_correct_top(r);
    return same(r, want);
}

/* A number of exactly bits bits. */
Bn random_bits(std::mt19937_64 &rng, int bits, bool odd = false)
{
    Bn b = random_bn(rng, (bits + 63) / 64);
    EXPECT_TRUE(BN_mask_bits(b.get(), bits) || bits % 64 == 0);
    EXPECT_TRUE(BN_set_bit(b.get(), bits - 1));
    if (odd) {
        EXPECT_TRUE(BN_set_bit(b.get(), 0));
    }
    return b;
}

/* A random value below m with m's word count. */
Bn below(std::mt19937_64 &rng, const BIGNUM *m, BN_CTX *ctx)
{
    Bn x = random_bn(rng, bn_get_top(m) + 1);
    EXPECT_TRUE(BN_nnmod(x.get(), x.get(), m, ctx));
    return x;
}

/* b with its top raised over leading zero words to words in all (a fixed-top number). */
void pad_to(BIGNUM *b, int words)
{
    ASSERT_NE(bn_wexpand(b, words), nullptr);
    for (int i = bn_get_top(b); i < words; i++)
        bn_get_words(b)[i] = 0;
    b->top = words;
}

/* The kernel's cpuinfo lists the processor's own features; valgrind's CPUID hides some of them. */
bool cpu_has(const char *flag)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w;
        while (words >> w) {
            if (w == flag)
                return true;
        }
        return false;
    }
    return false;
}

/* The x86 words' bits by the names cpuinfo gives them. */
bool cpu_has_x86(uint32_t bits)
{
    const struct {
        uint32_t bit;
        const char *flag;
    } names[] = {{KVD_X86CAP_AVX2, "avx2"},
                 {KVD_X86CAP_AVX512F, "avx512f"},
                 {KVD_X86CAP_AVX512BW, "avx512bw"},
                 {KVD_X86CAP_AVX512VL, "avx512vl"},
                 {KVD_X86CAP_VAES, "vaes"},
                 {KVD_X86CAP_VPCLMULQDQ, "vpclmulqdq"},
                 {KVD_X86CAP_BMI2, "bmi2"},
                 {KVD_X86CAP_ADX, "adx"},
                 {KVD_X86CAP_AVX512IFMA, "avx512ifma"},
                 {KVD_X86CAP_AVX, "avx"}};
    for (const auto &n : names) {
        if ((bits & n.bit) != 0 && !cpu_has(n.flag))
            return false;
    }
    return true;
}

/*
 * The Montgomery kernels crypto/bn chooses between, each to be forced on
 * its own: those the probe sees, and those it missed that cpuinfo lists.
 */
std::vector<Engine> engines()
{
    std::vector<Engine> out;
    for (const Engine &e : kvd_test::engines_built(Id::bn_mont)) {
        const kvd::engine::Row_head &r = kvd::engine::family(Id::bn_mont)->row(size_t(e.row));
        if (kvd_test::engine_runs_here(e) || (r.arm == 0 && cpu_has_x86(r.x86)))
            out.push_back(e);
        else
            std::printf("%s: the processor lacks what it needs, kernel not run\n", e.name.c_str());
    }
    return out;
}

/* The kernel alone for a scope; the probe's view is overruled only where cpuinfo had the say. */
class Engine_scope : public kvd_test::Engine_scope {
public:
    explicit Engine_scope(const Engine &e) : kvd_test::Engine_scope(e, true) {}
};

class CtBn : public ::testing::Test {
protected:
    std::mt19937_64 rng{0x63742d636865636bULL};
    Ctx ctx{BN_CTX_new()};
};

/*
 * A private-key exponentiation at the RSA-CRT sizes, each kernel alone: the
 * prime modulus, the base and the exponent are all secret (the modulus but
 * for its parity). One run uses a Montgomery context built from the secret
 * prime and a reduced base; the other a longer base and a fixed-top
 * exponent (a leading zero word) through BN_mod_exp_mont with the
 * constant-time flag, which builds its own context.
 */
TEST_F(CtBn, ModExpConsttime)
{
    for (int bits : {1024, 2048}) {
        Bn m = random_bits(rng, bits, true);
        Bn a = below(rng, m.get(), ctx.get()), p = random_bits(rng, bits);
        Bn along = random_bn(rng, 2 * bn_get_top(m.get())), pshort = random_bits(rng, bits - 64);
        Mpz mm(m.get()), want, want_long;
        Mpz ma(a.get()), mp(p.get()), mal(along.get()), mps(pshort.get());
        mpz_powm(want.v, ma.v, mp.v, mm.v);
        mpz_powm(want_long.v, mal.v, mps.v, mm.v);
        pad_to(pshort.get(), bn_get_top(m.get()));
        BN_set_flags(pshort.get(), BN_BIT_CONSTTIME);
        BN_set_flags(m.get(), BN_BIT_CONSTTIME);
        poison_but_parity(m.get());
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));

        for (const Engine &e : engines()) {
            SCOPED_TRACE(e.name + " " + std::to_string(bits));
            Engine_scope scope(e);
            Bn r = make(), r2 = make();
            poison_but_parity(m.get());
            poison(a.get());
            poison(p.get());
            poison(along.get());
            poison(pshort.get());
            ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont));
            ASSERT_TRUE(BN_mod_exp_mont(r2.get(), along.get(), pshort.get(), m.get(), ctx.get(), nullptr));
            for (BIGNUM *b : {m.get(), a.get(), p.get(), along.get(), pshort.get()})
                unpoison(b);
            EXPECT_TRUE(same_value(r.get(), want));
            EXPECT_TRUE(same_value(r2.get(), want_long));
        }
        BN_MONT_CTX_free(mont);
    }
}

/* gcd of two secrets sharing a factor, and the inverses private keys need. */
TEST_F(CtBn, GcdAndInverse)
{
    Bn g = random_bits(rng, 300), x = random_bits(rng, 700), y = random_bits(rng, 724);
    Bn a = make(), b = make(), r = make();
    ASSERT_TRUE(BN_mul(a.get(), g.get(), x.get(), ctx.get()) && BN_mul(b.get(), g.get(), y.get(), ctx.get()));
    Mpz ma(a.get()), mb(b.get()), want;
    mpz_gcd(want.v, ma.v, mb.v);
    poison(a.get());
    poison(b.get());
    ASSERT_TRUE(BN_gcd(r.get(), a.get(), b.get(), ctx.get()));
    unpoison(a.get());
    unpoison(b.get());
    EXPECT_TRUE(same_value(r.get(), want));

    /* k^-1 mod q (nonce), q^-1 mod p (CRT coefficient), e^-1 mod lambda (private exponent). */
    Bn q = random_bits(rng, 256, true), k = below(rng, q.get(), ctx.get());
    Bn p = random_bits(rng, 1024, true), qq = random_bits(rng, 1000, true);
    Bn lambda = random_bits(rng, 1024), e = make();
    ASSERT_TRUE(BN_clear_bit(lambda.get(), 0) && BN_set_word(e.get(), 65537));
    struct Case {
        const char *name;
        BIGNUM *a, *n;
        bool secret_a, secret_n;
    } cases[] = {
        {"nonce", k.get(), q.get(), true, false},
        {"crt", qq.get(), p.get(), true, true},
        {"private exponent", e.get(), lambda.get(), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mpz mn(c.n), mx(c.a), inv;
        /* The fixed seed draws coprime operands. */
        ASSERT_NE(mpz_invert(inv.v, mx.v, mn.v), 0);
        BIGNUM ca, cn;
        std::memset(&ca, 0, sizeof(ca));
        std::memset(&cn, 0, sizeof(cn));
        BN_with_flags(&ca, c.a, BN_BIT_CONSTTIME);
        BN_with_flags(&cn, c.n, BN_BIT_CONSTTIME);
        if (c.secret_a)
            poison(c.a);
        if (c.secret_n)
            poison_but_parity(c.n);
        Bn out = make();
        ASSERT_NE(BN_mod_inverse(out.get(), &ca, &cn, ctx.get()), nullptr);
        unpoison(c.a);
        unpoison(c.n);
        EXPECT_TRUE(same_value(out.get(), inv));
    }
}

/* The fixed-top sum, difference and products that curve and Montgomery code chain together. */
TEST_F(CtBn, FixedTopArithmetic)
{
    Bn m = random_bits(rng, 1024, true);
    Bn a = below(rng, m.get(), ctx.get()), b = below(rng, m.get(), ctx.get());
    /* A short operand, read past its top with masks by the modular forms. */
    Bn s = random_bits(rng, 200);
    Mpz mm(m.get()), ma(a.get()), mb(b.get()), ms(s.get());
    Mpz sum, diff, diff_short, prod;
    mpz_add(sum.v, ma.v, mb.v);
    mpz_mod(sum.v, sum.v, mm.v);
    mpz_sub(diff.v, ma.v, mb.v);
    mpz_mod(diff.v, diff.v, mm.v);
    mpz_sub(diff_short.v, ms.v, ma.v);
    mpz_mod(diff_short.v, diff_short.v, mm.v);
    mpz_mul(prod.v, ma.v, mb.v);

    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));
    /* a b R^-1 and s b R^-1 mod m, the second on the multiply-then-reduce path. */
    Mpz rinv, mont_ab, mont_sb, rr;
    mpz_setbit(rr.v, mp_bitcnt_t(64 * bn_get_top(m.get())));
    ASSERT_NE(mpz_invert(rinv.v, rr.v, mm.v), 0);
    mpz_mul(mont_ab.v, prod.v, rinv.v);
    mpz_mod(mont_ab.v, mont_ab.v, mm.v);
    mpz_mul(mont_sb.v, ms.v, mb.v);
    mpz_mul(mont_sb.v, mont_sb.v, rinv.v);
    mpz_mod(mont_sb.v, mont_sb.v, mm.v);

    for (const Engine &e : engines()) {
        SCOPED_TRACE(e.name);
        Engine_scope scope(e);
        Bn r1 = make(), r2 = make(), r3 = make(), r4 = make(), r5 = make();
        poison(a.get());
        poison(b.get());
        poison(s.get());
        ASSERT_TRUE(bn_mod_add_fixed_top(r1.get(), a.get(), b.get(), m.get()));
        ASSERT_TRUE(bn_mod_sub_fixed_top(r2.get(), a.get(), b.get(), m.get()));
        ASSERT_TRUE(bn_mod_sub_fixed_top(r3.get(), s.get(), a.get(), m.get()));
        ASSERT_TRUE(bn_mul_mont_fixed_top(r4.get(), a.get(), b.get(), mont, ctx.get()));
        ASSERT_TRUE(bn_mul_mont_fixed_top(r5.get(), s.get(), b.get(), mont, ctx.get()));
        for (BIGNUM *x : {a.get(), b.get(), s.get()})
            unpoison(x);
        EXPECT_TRUE(same_value(r1.get(), sum));
        EXPECT_TRUE(same_value(r2.get(), diff));
        EXPECT_TRUE(same_value(r3.get(), diff_short));
        EXPECT_TRUE(same_value(r4.get(), mont_ab));
        EXPECT_TRUE(same_value(r5.get(), mont_sb));
    }
    BN_MONT_CTX_free(mont);

    /* Each product form: Comba (4, 8), schoolbook (12, uneven), Karatsuba (16, 32, 16 by 17). */
    const int shapes[][2] = {{4, 4}, {8, 8}, {12, 12}, {5, 11}, {16, 16}, {32, 32}, {16, 17}};
    for (const auto &sh : shapes) {
        SCOPED_TRACE(std::to_string(sh[0]) + "x" + std::to_string(sh[1]));
        Bn x = random_bn(rng, sh[0]), y = random_bn(rng, sh[1]), r = make(), r2 = make();
        Mpz mx(x.get()), my(y.get()), want, want_sq;
        mpz_mul(want.v, mx.v, my.v);
        mpz_mul(want_sq.v, mx.v, mx.v);
        poison(x.get());
        poison(y.get());
        ASSERT_TRUE(bn_mul_fixed_top(r.get(), x.get(), y.get(), ctx.get()));
        ASSERT_TRUE(bn_sqr_fixed_top(r2.get(), x.get(), ctx.get()));
        unpoison(x.get());
        unpoison(y.get());
        EXPECT_TRUE(same_value(r.get(), want));
        EXPECT_TRUE(same_value(r2.get(), want_sq));
    }
}

/*
 * Division of a secret by a secret (a private prime reducing a ciphertext),
 * for divisors whose normalising shift is zero and is not: the fixed-top
 * form, and BN_div and BN_mod with the constant-time flag.
 */
TEST_F(CtBn, Division)
{
    for (int dbits : {1024, 1000}) {
        SCOPED_TRACE(dbits);
        Bn num = random_bits(rng, 2048), d = random_bits(rng, dbits);
        Bn q = make(), rem = make(), q2 = make(), rem2 = make(), r3 = make();
        Mpz mn(num.get()), md(d.get()), wq, wr;
        mpz_tdiv_qr(wq.v, wr.v, mn.v, md.v);
        BIGNUM cnum, cd;
        std::memset(&cnum, 0, sizeof(cnum));
        std::memset(&cd, 0, sizeof(cd));
        BN_with_flags(&cnum, num.get(), BN_BIT_CONSTTIME);
        BN_with_flags(&cd, d.get(), BN_BIT_CONSTTIME);

        poison(num.get());
        poison(d.get());
        ASSERT_TRUE(bn_div_fixed_top(q.get(), rem.get(), num.get(), d.get(), ctx.get()));
        ASSERT_TRUE(BN_div(q2.get(), rem2.get(), &cnum, &cd, ctx.get()));
        ASSERT_TRUE(BN_mod(r3.get(), &cnum, &cd, ctx.get()));
        unpoison(num.get());
        unpoison(d.get());
        EXPECT_TRUE(same_value(q.get(), wq));
        EXPECT_TRUE(same_value(rem.get(), wr));
        EXPECT_TRUE(same_value(q2.get(), wq));
        EXPECT_TRUE(same_value(rem2.get(), wr));
        EXPECT_TRUE(same_value(r3.get(), wr));
    }
}

/* The masked helpers: bit length, copy and fixed-top shifts of a secret, swap under a secret condition. */
TEST_F(CtBn, MaskedHelpers)
{
    Bn x = random_bits(rng, 1000), y = random_bits(rng, 1000);
    Mpz mx(x.get()), my(y.get()), left, right;
    mpz_mul_2exp(left.v, mx.v, 77);
    mpz_tdiv_q_2exp(right.v, mx.v, 77);
    for (BN_ULONG cond : {BN_ULONG(0), BN_ULONG(0x40)}) {
        SCOPED_TRACE(cond);
        Bn a(BN_dup(x.get())), b(BN_dup(y.get())), c = make(), l = make(), r = make();
        BN_set_flags(a.get(), BN_BIT_CONSTTIME);
        poison(a.get());
        poison(b.get());
        KVD_CT_POISON(&cond, sizeof(cond));
        int bits = BN_num_bits(a.get());
        ASSERT_NE(BN_copy(c.get(), a.get()), nullptr);
        ASSERT_TRUE(bn_lshift_fixed_top(l.get(), a.get(), 77));
        ASSERT_TRUE(bn_rshift_fixed_top(r.get(), a.get(), 77));
        /* The swap covers a fixed word count, here one more than either value uses. */
        pad_to(a.get(), 17);
        pad_to(b.get(), 17);
        BN_consttime_swap(cond, a.get(), b.get(), 17);
        KVD_CT_UNPOISON(&bits, sizeof(bits));
        KVD_CT_UNPOISON(&cond, sizeof(cond));
        EXPECT_EQ(bits, 1000);
        EXPECT_TRUE(same_value(c.get(), mx));
        EXPECT_TRUE(same_value(l.get(), left));
        EXPECT_TRUE(same_value(r.get(), right));
        EXPECT_TRUE(same_value(a.get(), cond != 0 ? my : mx));
        EXPECT_TRUE(same_value(b.get(), cond != 0 ? mx : my));
    }
}

/* A secret written out as bytes: padded, exact, and a fixed-top value cut to its real length. */
TEST_F(CtBn, SecretToBytes)
{
    Bn x = random_bits(rng, 2040);
    int top = bn_get_top(x.get());
    std::vector<unsigned char> want(300), got_be(300), got_le(300);
    ASSERT_EQ(BN_bn2binpad(x.get(), want.data(), 300), 300);
    pad_to(x.get(), top + 1);
    for (int len : {300, 8 * top, 255}) {
        SCOPED_TRACE(len);
        poison(x.get());
        int n_be = BN_bn2binpad(x.get(), got_be.data(), len);
        int n_le = BN_bn2lebinpad(x.get(), got_le.data(), len);
        unpoison(x.get());
        KVD_CT_UNPOISON(got_be.data(), got_be.size());
        KVD_CT_UNPOISON(got_le.data(), got_le.size());
        ASSERT_EQ(n_be, len);
        ASSERT_EQ(n_le, len);
        const unsigned char *tail = want.data() + 300 - len;
        EXPECT_EQ(0, std::memcmp(got_be.data(), tail, size_t(len)));
        for (int i = 0; i < len; i++)
            EXPECT_EQ(got_le[size_t(i)], tail[len - 1 - i]) << i;
    }
}

} // namespace
