// SPDX-License-Identifier: Apache-2.0
/*
 * The radix-2^52 AVX-512 IFMA exponentiation against GMP: the engine alone
 * at every register count it takes and at the edges of its input range, and
 * BN_mod_exp_mont_consttime with the engine forced off and on.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <korvid/bn.h>

#include "bn_gmp.h"
#include "crypto/internal/cpucap.h"
#include "support/engines.h"

#if defined(__x86_64__)

namespace {

using namespace bn_test;

using kvd::engine::Id;
using kvd_test::Engine;
using kvd_test::Engine_scope;

/* p with its top raised to words, the new words zero (a fixed-top exponent). */
void pad_to(BIGNUM *p, int words)
{
    ASSERT_NE(bn_wexpand(p, words), nullptr);
    for (int i = p->top; i < words; i++)
        p->words[i] = 0;
    p->top = words;
}

/* A fixed-top value (leading zero words) as GMP reads it. */
void set_fixed_top(Mpz &out, const BIGNUM *p)
{
    Bn norm(BN_dup(p));
    bn_correct_top(norm.get());
    out.set(norm.get());
}

/* The exponentiation's radix-2^52 engine, the row the tests force on. */
std::optional<Engine> ifma_engine()
{
    for (const Engine &e : kvd_test::engines_built(Id::bn_exp)) {
        if (e.name == "x86_ifma")
            return e;
    }
    return std::nullopt;
}

/* Off: the Montgomery ladder over the portable kernel. */
class Ifma_off : public Engine_scope {
public:
    Ifma_off() : Engine_scope(kvd_test::engine_portable(Id::bn_exp)) {}
};

class BnIfma : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<Engine> e = ifma_engine();
        ASSERT_TRUE(e.has_value());
        if (!kvd_test::engine_runs_here(*e))
            GTEST_SKIP() << "the processor has no AVX-512 IFMA (or AVX-512F/VL)";
        on_.emplace(*e);
    }

    std::optional<Engine_scope> on_;

    struct Job {
        const BIGNUM *a, *p, *m;
    };

    /* a^p mod m for one job, or two in lockstep, by the engine alone; a below m. */
    std::vector<Bn> engine(std::vector<Job> jobs)
    {
        int num = bn_get_top(jobs[0].m);
        std::vector<std::vector<BN_ULONG>> words(3 * jobs.size(),
                                                 std::vector<BN_ULONG>(static_cast<size_t>(num)));
        std::vector<bn_ifma_job> ej;
        std::vector<Bn> out;
        for (size_t k = 0; k < jobs.size(); k++) {
            const Job &j = jobs[k];
            BN_MONT_CTX *mont = BN_MONT_CTX_new();
            EXPECT_TRUE(BN_MONT_CTX_set(mont, j.m, ctx.get()));
            Bn pow2 = make(), rr = make();
            EXPECT_TRUE(BN_set_bit(pow2.get(), 104 * bn_mod_exp_ifma_limbs(num)));
            EXPECT_TRUE(BN_mod(rr.get(), pow2.get(), j.m, ctx.get()));
            std::vector<BN_ULONG> &aw = words[3 * k], &rrw = words[3 * k + 1], &rw = words[3 * k + 2];
            EXPECT_TRUE(bn_copy_words(aw.data(), j.a, num));
            EXPECT_TRUE(bn_copy_words(rrw.data(), rr.get(), num));
            ej.push_back({rw.data(), aw.data(), j.p, bn_get_words(j.m), rrw.data(), mont->n0[0]});
            BN_MONT_CTX_free(mont);
        }
        EXPECT_EQ(bn_mod_exp_ifma(ej.data(), int(ej.size()), num), 1);
        for (size_t k = 0; k < jobs.size(); k++) {
            out.push_back(make());
            EXPECT_TRUE(bn_set_words(out.back().get(), words[3 * k + 2].data(), num));
        }
        return out;
    }

    Bn engine(const BIGNUM *a, const BIGNUM *p, const BIGNUM *m) { return std::move(engine({{a, p, m}})[0]); }

    std::mt19937_64 rng{0x69666d6165787000ULL};
    Ctx ctx{BN_CTX_new()};
};

Bn odd_modulus(std::mt19937_64 &rng, int words, Shape shape)
{
    Bn m = random_bn(rng, words, shape);
    bn_get_words(m.get())[0] |= 1;
    return m;
}

/* Every register count (7 to 64 words), moduli of every shape, exponents across the window widths. */
TEST_F(BnIfma, EngineMatchesGmp)
{
    for (int num : {7, 8, 15, 16, 17, 24, 31, 32, 40, 47, 48, 56, 63, 64}) {
        for (Shape shape : {Shape::random, Shape::all_ones, Shape::top_one}) {
            Bn m = odd_modulus(rng, num, shape);
            Mpz mm(m.get());
            /* 1, 2, 5 and num words of exponent: windows of 3, 4, 5 and (from 15 words) 6 bits. */
            for (int pw : {1, 2, 5, num}) {
                Bn a = random_bn(rng, num + 1), p = random_bn(rng, pw);
                ASSERT_TRUE(BN_nnmod(a.get(), a.get(), m.get(), ctx.get()));
                Mpz ma(a.get()), mp(p.get()), want;
                mpz_powm(want.v, ma.v, mp.v, mm.v);
                SCOPED_TRACE(testing::Message()
                             << num << " words, shape " << int(shape) << ", exponent " << pw);
                Bn r = engine(a.get(), p.get(), m.get());
                EXPECT_TRUE(same(r.get(), want));
            }
        }
    }
}

/* Base 0, 1 and m - 1; exponents 1, zero words only, and with leading zero words. */
TEST_F(BnIfma, EngineEdges)
{
    for (int num : {16, 32, 64}) {
        for (Shape shape : {Shape::random, Shape::all_ones, Shape::top_one}) {
            Bn m = odd_modulus(rng, num, shape);
            Mpz mm(m.get());
            Bn m1(BN_dup(m.get()));
            ASSERT_TRUE(BN_sub_word(m1.get(), 1));
            Bn bases[] = {make(), make(), std::move(m1), random_bn(rng, num - 1)};
            ASSERT_TRUE(BN_one(bases[1].get()));
            Bn one = make(), zeros = make(), lead = random_bn(rng, 3);
            ASSERT_TRUE(BN_one(one.get()));
            pad_to(zeros.get(), 2);
            pad_to(lead.get(), num);
            for (const Bn &a : bases) {
                for (const BIGNUM *p : {one.get(), zeros.get(), lead.get()}) {
                    Mpz ma(a.get()), mp, want;
                    set_fixed_top(mp, p);
                    mpz_powm(want.v, ma.v, mp.v, mm.v);
                    SCOPED_TRACE(testing::Message()
                                 << num << " words, shape " << int(shape) << ", base "
                                 << to_hex(a.get()).substr(0, 8) << ", exponent words " << bn_get_top(p));
                    Bn r = engine(a.get(), p, m.get());
                    EXPECT_TRUE(same(r.get(), want));
                }
            }
        }
    }
}

/*
 * The public entry with the engine forced off and on gives GMP's answer,
 * whatever the base (zero, m, above m, negative), the exponent (zero, one,
 * fixed-top) or the modulus (1, below and at the sizes the engine is chosen
 * for), also with the result over an input and through the pairwise form.
 */
TEST_F(BnIfma, SelectorOffAndOnAgree)
{
    for (int num : {1, 8, 16, 24, 32, 48, 64}) {
        Bn m = num == 1 ? make() : odd_modulus(rng, num, Shape::random);
        if (num == 1) {
            ASSERT_TRUE(BN_one(m.get()));
        }
        Mpz mm(m.get());
        BN_MONT_CTX *mont = BN_MONT_CTX_new();
        ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx.get()));
        std::vector<Bn> bases;
        bases.push_back(make());
        bases.push_back(Bn(BN_dup(m.get())));
        bases.push_back(random_bn(rng, num + 2));
        bases.push_back(random_bn(rng, num, Shape::random, true));
        bases.push_back(random_bn(rng, num));
        Bn p0 = make(), p1 = make(), pfull = random_bn(rng, num), plead = random_bn(rng, 1);
        ASSERT_TRUE(BN_one(p1.get()));
        pad_to(plead.get(), num + 1);
        for (const Bn &a : bases) {
            for (const BIGNUM *p : {p0.get(), p1.get(), pfull.get(), plead.get()}) {
                Mpz ma(a.get()), mp, want;
                set_fixed_top(mp, p);
                mpz_mod(ma.v, ma.v, mm.v);
                mpz_powm(want.v, ma.v, mp.v, mm.v);
                SCOPED_TRACE(testing::Message() << num << " words, base " << to_hex(a.get()).substr(0, 9)
                                                << ", exponent words " << bn_get_top(p));
                Bn on = make(), off = make(), alias(BN_dup(a.get()));
                ASSERT_TRUE(BN_mod_exp_mont_consttime(on.get(), a.get(), p, m.get(), ctx.get(), mont));
                ASSERT_TRUE(
                    BN_mod_exp_mont_consttime(alias.get(), alias.get(), p, m.get(), ctx.get(), nullptr));
                {
                    Ifma_off scope;
                    ASSERT_TRUE(BN_mod_exp_mont_consttime(off.get(), a.get(), p, m.get(), ctx.get(), mont));
                }
                EXPECT_TRUE(same(on.get(), want));
                EXPECT_TRUE(same(alias.get(), want));
                EXPECT_EQ(BN_cmp(on.get(), off.get()), 0);
            }
        }
        Bn r1 = make(), r2 = make();
        ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), bases[4].get(), pfull.get(), m.get(), mont,
                                                 r2.get(), bases[2].get(), plead.get(), m.get(), nullptr,
                                                 ctx.get()));
        Mpz w1, w2, b1(bases[4].get()), b2(bases[2].get()), e1(pfull.get()), e2;
        set_fixed_top(e2, plead.get());
        mpz_powm(w1.v, b1.v, e1.v, mm.v);
        mpz_powm(w2.v, b2.v, e2.v, mm.v);
        EXPECT_TRUE(same(r1.get(), w1));
        EXPECT_TRUE(same(r2.get(), w2));
        BN_MONT_CTX_free(mont);
    }
}

/*
 * Two jobs in lockstep: different moduli of one size, exponents of one word
 * count (one with leading zero words), each against GMP; then the pairwise
 * public form, which takes the lockstep path, with the engine off and on,
 * and with its first result over the second base (which the second must then
 * read, as when the two run one after the other).
 */
TEST_F(BnIfma, PairMatchesGmp)
{
    for (int num : {8, 16, 17, 24, 32, 48, 64}) {
        Bn m1 = odd_modulus(rng, num, Shape::random), m2 = odd_modulus(rng, num, Shape::top_one);
        Bn a1 = random_bn(rng, num + 1), a2 = random_bn(rng, num + 1);
        ASSERT_TRUE(BN_nnmod(a1.get(), a1.get(), m1.get(), ctx.get()));
        ASSERT_TRUE(BN_nnmod(a2.get(), a2.get(), m2.get(), ctx.get()));
        Bn p1 = random_bn(rng, num), p2 = random_bn(rng, num - 2);
        pad_to(p2.get(), num);
        Mpz mm1(m1.get()), mm2(m2.get()), ma1(a1.get()), ma2(a2.get()), mp1(p1.get()), mp2, w1, w2;
        set_fixed_top(mp2, p2.get());
        mpz_powm(w1.v, ma1.v, mp1.v, mm1.v);
        mpz_powm(w2.v, ma2.v, mp2.v, mm2.v);
        SCOPED_TRACE(testing::Message() << num << " words");

        std::vector<Bn> r = engine({{a1.get(), p1.get(), m1.get()}, {a2.get(), p2.get(), m2.get()}});
        EXPECT_TRUE(same(r[0].get(), w1));
        EXPECT_TRUE(same(r[1].get(), w2));

        Bn on1 = make(), on2 = make(), off1 = make(), off2 = make();
        ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(on1.get(), a1.get(), p1.get(), m1.get(), nullptr, on2.get(),
                                                 a2.get(), p2.get(), m2.get(), nullptr, ctx.get()));
        {
            Ifma_off scope;
            ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(off1.get(), a1.get(), p1.get(), m1.get(), nullptr,
                                                     off2.get(), a2.get(), p2.get(), m2.get(), nullptr,
                                                     ctx.get()));
        }
        EXPECT_TRUE(same(on1.get(), w1));
        EXPECT_TRUE(same(on2.get(), w2));
        EXPECT_EQ(BN_cmp(on1.get(), off1.get()), 0);
        EXPECT_EQ(BN_cmp(on2.get(), off2.get()), 0);

        Bn chained(BN_dup(a2.get())), r2 = make();
        ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(chained.get(), a1.get(), p1.get(), m1.get(), nullptr,
                                                 r2.get(), chained.get(), p2.get(), m2.get(), nullptr,
                                                 ctx.get()));
        Mpz w3;
        mpz_powm(w3.v, w1.v, mp2.v, mm2.v);
        EXPECT_TRUE(same(chained.get(), w1));
        EXPECT_TRUE(same(r2.get(), w3));
    }
}

/*
 * The table read never leaves an entry out: with any one page of the table
 * unreadable, reading an entry that lies on another page still faults. One
 * entry per 512 bytes (the largest register count takes 640) keeps eight
 * entries to a page.
 */
TEST_F(BnIfma, TableReadTouchesEveryEntry)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (int regs : {3, 10}) {
        const int entries = 64;
        const size_t entry_bytes = 64 * size_t(regs), bytes = entries * entry_bytes;
        const size_t pages = (bytes + page - 1) / page;
        void *mem = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        auto *table = static_cast<uint64_t *>(mem);
        for (size_t i = 0; i < bytes / 8; i++)
            table[i] = i;
        alignas(64) uint64_t out[80];
        /* Readable, the wanted entry comes back. */
        bn_mod_exp_ifma_gather(out, table, entries, 37, regs);
        EXPECT_EQ(std::memcmp(out, table + 37 * entry_bytes / 8, entry_bytes), 0);
        for (size_t pg = 0; pg < pages; pg++) {
            unsigned char *locked = static_cast<unsigned char *>(mem) + pg * page;
            /* An entry wholly on another page: the first one, or the last when the first is on this page. */
            int idx = pg == 0 ? entries - 1 : 0;
            ASSERT_EQ(mprotect(locked, page, PROT_NONE), 0);
            EXPECT_DEATH(bn_mod_exp_ifma_gather(out, table, entries, idx, regs), "")
                << regs << " regs, page " << pg;
            ASSERT_EQ(mprotect(locked, page, PROT_READ | PROT_WRITE), 0);
        }
        munmap(mem, pages * page);
    }
}

} // namespace

#endif
