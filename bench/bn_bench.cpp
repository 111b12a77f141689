// SPDX-License-Identifier: Apache-2.0
/*
 * Big-number benchmarks: constant-time modular exponentiation at RSA sizes
 * (and the pair of half-size exponentiations an RSA-2048 private operation
 * with CRT costs), modular inverses, and prime generation.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <korvid/bn.h>

#include "crypto/internal/cpucap.h"
#include "support/engines.h"

namespace {

using kvd::engine::Id;

/*
 * The engines the exponentiation benchmarks take by index: the radix-2^52
 * engines where present, then the ladder over each Montgomery kernel present.
 */
const std::vector<kvd_test::Engine> &exp_engines()
{
    static const std::vector<kvd_test::Engine> list = [] {
        std::vector<kvd_test::Engine> out;
        for (kvd_test::Engine &e : kvd_test::engines_present(Id::bn_exp)) {
            if (e.row + 1 < static_cast<int>(kvd::engine::family(Id::bn_exp)->size()))
                out.push_back(std::move(e));
        }
        for (kvd_test::Engine &e : kvd_test::engines_present(Id::bn_mont))
            out.push_back(std::move(e));
        return out;
    }();
    return list;
}

/* The engine of the argument, forced for the benchmark, and its name in the label. */
class Engine_choice {
public:
    Engine_choice(benchmark::State &state, int64_t index) : scope_(exp_engines()[size_t(index)])
    {
        const kvd_test::Engine &e = exp_engines()[size_t(index)];
        state.SetLabel(std::string(kvd::engine::family(e.family)->name()) + " " + e.name);
    }

private:
    kvd_test::Engine_scope scope_;
};

/* Every size with every engine. */
template <int64_t... Bits>
void sizes_by_engine(benchmark::internal::Benchmark *b)
{
    for (int64_t bits : {Bits...}) {
        for (size_t e = 0; e < exp_engines().size(); e++)
            b->Args({bits, int64_t(e)});
    }
}

struct Exp_setup {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *m = BN_new(), *a = BN_new(), *p = BN_new(), *r = BN_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();

    explicit Exp_setup(int bits)
    {
        /* An odd modulus with its top bit set, a reduced base and a full-size secret exponent. */
        BN_rand(m, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        /* Invertible, so the inverse benchmark never meets a shared factor. */
        do {
            BN_rand_range(a, m);
            BN_gcd(r, a, m, ctx);
        } while (!BN_is_one(r));
        BN_rand(p, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_set_flags(p, BN_BIT_CONSTTIME);
        BN_MONT_CTX_set(mont, m, ctx);
    }
    ~Exp_setup()
    {
        for (BIGNUM *b : {m, a, p, r})
            BN_free(b);
        BN_MONT_CTX_free(mont);
        BN_CTX_free(ctx);
    }
};

void BM_mod_exp_mont_consttime(benchmark::State &state)
{
    Exp_setup s(int(state.range(0)));
    Engine_choice engine(state, state.range(1));
    for (auto _ : state) {
        if (!BN_mod_exp_mont_consttime(s.r, s.a, s.p, s.m, s.ctx, s.mont))
            state.SkipWithError("exponentiation failed");
        benchmark::DoNotOptimize(s.r);
    }
    state.SetItemsProcessed(state.iterations());
}
/* Arguments: modulus bits, engine (an index into exp_engines; the label names it). */
BENCHMARK(BM_mod_exp_mont_consttime)
    ->Apply(sizes_by_engine<1024, 1536, 2048, 3072, 4096>)
    ->Unit(benchmark::kMicrosecond);

/*
 * Two constant-time exponentiations of half the key size: the arithmetic of
 * one RSA signature with CRT. Arguments: key bits, engine.
 */
void BM_rsa_crt_pair(benchmark::State &state)
{
    Exp_setup s1(int(state.range(0)) / 2), s2(int(state.range(0)) / 2);
    Engine_choice engine(state, state.range(1));
    for (auto _ : state) {
        if (!BN_mod_exp_mont_consttime_x2(s1.r, s1.a, s1.p, s1.m, s1.mont, s2.r, s2.a, s2.p, s2.m, s2.mont,
                                          s1.ctx))
            state.SkipWithError("exponentiation failed");
        benchmark::DoNotOptimize(s1.r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sign/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_rsa_crt_pair)->Apply(sizes_by_engine<2048, 3072, 4096>)->Unit(benchmark::kMicrosecond);

void BM_mod_inverse(benchmark::State &state)
{
    Exp_setup s(int(state.range(0)));
    if (state.range(1) != 0)
        BN_set_flags(s.a, BN_BIT_CONSTTIME);
    for (auto _ : state) {
        if (BN_mod_inverse(s.r, s.a, s.m, s.ctx) == nullptr)
            state.SkipWithError("no inverse");
        benchmark::DoNotOptimize(s.r);
    }
    state.SetItemsProcessed(state.iterations());
}
/* Second argument: 0 public operands (binary algorithm), 1 constant-time. */
BENCHMARK(BM_mod_inverse)->Args({2048, 0})->Args({2048, 1})->Unit(benchmark::kMicrosecond);

void BM_generate_prime(benchmark::State &state)
{
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *p = BN_new();
    for (auto _ : state) {
        if (!BN_generate_prime_ex2(p, int(state.range(0)), 0, nullptr, nullptr, nullptr, ctx))
            state.SkipWithError("generation failed");
    }
    state.SetItemsProcessed(state.iterations());
    BN_free(p);
    BN_CTX_free(ctx);
}
BENCHMARK(BM_generate_prime)->Arg(1024)->Arg(1536)->Unit(benchmark::kMillisecond)->MinTime(5.0);

} // namespace
