// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH per engine, and AES-128-GCM encryption and decryption (IV set, the
 * data, the tag) through the stitched loop of each engine present and
 * through the generic path with the AES engine's 32-bit-counter function, at 16 B,
 * 1 KiB and 16 KiB. Besides MB/s each run reports cycles per byte ("cpb"):
 * the thread's CPU time in time-stamp-counter cycles, so time the thread
 * spends descheduled on a busy machine does not count.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <korvid/modes.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/modes.h"
#include "support/engines.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

const int64_t sizes[] = {16, 1024, 16384};

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

/* The time-stamp counter's rate, measured once against the monotonic clock; 0 where there is none. */
double tsc_hz()
{
#if defined(__x86_64__)
    static const double hz = [] {
        timespec a{}, b{};
        clock_gettime(CLOCK_MONOTONIC, &a);
        const uint64_t t0 = __rdtsc();
        do
            clock_gettime(CLOCK_MONOTONIC, &b);
        while ((b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec) < 50000000L);
        const uint64_t t1 = __rdtsc();
        return static_cast<double>(t1 - t0)
               / (static_cast<double>(b.tv_sec - a.tv_sec)
                  + 1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec));
    }();
    return hz;
#else
    return 0;
#endif
}

void report(benchmark::State &state, size_t len, double cpu0, const std::string &label)
{
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(len);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (bytes > 0 && tsc_hz() > 0)
        state.counters["cpb"] = (cpu_seconds() - cpu0) * tsc_hz() / bytes;
    state.SetLabel(label);
}

/* Engines present for a family, each run alone. */
void engine_args(benchmark::internal::Benchmark *b, kvd::engine::Id family)
{
    const auto engines = kvd_test::engines_present(family);
    for (int e = 0; e < static_cast<int>(engines.size()); e++)
        for (int64_t s : sizes)
            b->Args({e, s});
}

void BM_Ghash(benchmark::State &state)
{
    const auto engine =
        kvd_test::engines_present(kvd::engine::Id::ghash)[static_cast<size_t>(state.range(0))];
    kvd_test::Engine_scope scope(engine);
    const size_t len = static_cast<size_t>(state.range(1));
    const kvd::ghash::Fns &g = kvd::ghash::engine();
    alignas(64) unsigned char table[kvd::ghash::table_bytes];
    unsigned char H[16] = {0x66, 0xe9, 0x4b, 0xd4, 0xef, 0x8a, 0x2c, 0x3b, 1, 2, 3, 4, 5, 6, 7, 8},
                  Xi[16] = {};
    g.init(table, H);
    std::vector<unsigned char> msg(len, 0xA5);
    tsc_hz();
    const double cpu0 = cpu_seconds();
    for (auto _ : state) {
        g.ghash(Xi, table, msg.data(), len);
        benchmark::DoNotOptimize(Xi);
    }
    report(state, len, cpu0, "ghash " + engine.name);
}
BENCHMARK(BM_Ghash)->Apply([](benchmark::internal::Benchmark *b) { engine_args(b, kvd::engine::Id::ghash); });

#if defined(__x86_64__)
/*
 * range(0): a stitched row of the aes_gcm table present here, or -1 for the
 * generic path (every capability on, the loop not called); range(1): size;
 * range(2): 1 to decrypt.
 */
void BM_Aes128Gcm(benchmark::State &state)
{
    const auto engines = kvd_test::engines_present(kvd::engine::Id::aes_gcm);
    const bool generic = state.range(0) < 0;
    const auto engine = generic ? kvd_test::engine_all_on(kvd::engine::Id::aes_gcm)
                                : engines[static_cast<size_t>(state.range(0))];
    const size_t len = static_cast<size_t>(state.range(1));
    const bool dec = state.range(2) != 0;
    kvd_test::Engine_scope scope(engine);
    if (!kvd_cap(CPUCAP_AES)) {
        state.SkipWithError("no AES-NI for the key schedule");
        return;
    }
    const kvd::gcm::Stitched st =
        generic ? kvd::gcm::Stitched{nullptr, nullptr, kvd::ghash::Layout::portable} : kvd::gcm::stitched();
    const kvd::aes::Fns &aes = kvd::aes::engine();
    if (aes.ctr32 == nullptr) {
        state.SkipWithError("no 32-bit-counter AES function");
        return;
    }
    const unsigned char key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                   0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    AES_KEY ks;
    aes.set_encrypt_key(key, 128, &ks);
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, &ks, aes.encrypt);
    const unsigned char iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<unsigned char> in(len, 0x5A), out(len);
    unsigned char tag[16];
    tsc_hz();
    const double cpu0 = cpu_seconds();
    for (auto _ : state) {
        CRYPTO_gcm128_setiv(&ctx, iv, sizeof(iv));
        size_t done = 0;
        if (st.encrypt != nullptr)
            done = (dec ? st.decrypt : st.encrypt)(in.data(), out.data(), len, &ks, &ctx);
        if (dec)
            CRYPTO_gcm128_decrypt_ctr32(&ctx, in.data() + done, out.data() + done, len - done, aes.ctr32);
        else
            CRYPTO_gcm128_encrypt_ctr32(&ctx, in.data() + done, out.data() + done, len - done, aes.ctr32);
        CRYPTO_gcm128_tag(&ctx, tag, sizeof(tag));
        benchmark::DoNotOptimize(tag);
    }
    const std::string path = st.encrypt != nullptr ? "stitched " + engine.name
                                                   : std::string("generic ghash ") + kvd_engine_name("ghash");
    report(state, len, cpu0, std::string(dec ? "decrypt " : "encrypt ") + path);
}
BENCHMARK(BM_Aes128Gcm)->Apply([](benchmark::internal::Benchmark *b) {
    const auto engines = kvd_test::engines_present(kvd::engine::Id::aes_gcm);
    for (int e = -1; e + 1 < static_cast<int>(engines.size()); e++)
        for (int dec = 0; dec < 2; dec++)
            for (int64_t s : sizes)
                b->Args({e, s, dec});
});
#endif

} // namespace
