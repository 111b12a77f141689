// SPDX-License-Identifier: Apache-2.0
/*
 * Big-number benchmarks: constant-time modular exponentiation at RSA sizes
 * (and the pair of half-size exponentiations an RSA-2048 private operation
 * with CRT costs), modular inverses, and prime generation.
 */
#include <benchmark/benchmark.h>

#include <korvid/bn.h>

#include "crypto/internal/cpucap.h"

namespace {

/*
 * Engine argument: 0 with the radix-2^52 IFMA exponentiation masked out (the
 * word-serial Montgomery kernel, MULX/ADX where present), 1 as detected.
 */
class Engine_choice {
public:
    explicit Engine_choice(int64_t engine) : saved_(kvd_x86cap)
    {
        if (engine == 0)
            kvd_x86cap &= ~KVD_X86CAP_AVX512IFMA;
    }
    ~Engine_choice() { kvd_x86cap = saved_; }
    Engine_choice(const Engine_choice &) = delete;
    Engine_choice &operator=(const Engine_choice &) = delete;

private:
    uint32_t saved_;
};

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
    Engine_choice engine(state.range(1));
    for (auto _ : state) {
        if (!BN_mod_exp_mont_consttime(s.r, s.a, s.p, s.m, s.ctx, s.mont))
            state.SkipWithError("exponentiation failed");
        benchmark::DoNotOptimize(s.r);
    }
    state.SetItemsProcessed(state.iterations());
}
/* Arguments: modulus bits, engine (see Engine_choice). */
BENCHMARK(BM_mod_exp_mont_consttime)
    ->ArgsProduct({{1024, 1536, 2048, 3072, 4096}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

/*
 * Two constant-time exponentiations of half the key size: the arithmetic of
 * one RSA signature with CRT. Arguments: key bits, engine.
 */
void BM_rsa_crt_pair(benchmark::State &state)
{
    Exp_setup s1(int(state.range(0)) / 2), s2(int(state.range(0)) / 2);
    Engine_choice engine(state.range(1));
    for (auto _ : state) {
        if (!BN_mod_exp_mont_consttime_x2(s1.r, s1.a, s1.p, s1.m, s1.mont, s2.r, s2.a, s2.p, s2.m, s2.mont,
                                          s1.ctx))
            state.SkipWithError("exponentiation failed");
        benchmark::DoNotOptimize(s1.r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sign/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_rsa_crt_pair)->ArgsProduct({{2048, 3072, 4096}, {0, 1}})->Unit(benchmark::kMicrosecond);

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
