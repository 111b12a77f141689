// SPDX-License-Identifier: Apache-2.0
/*
 * Contention: one and two threads fetching and hashing at once, each with its
 * own contexts. Throughput is summed over the threads (real time), so two
 * threads that never wait on each other show about twice the items per second
 * of one.
 */
#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include <korvid/evp.h>

namespace {

/* Fetch by name and query (a cached fetch), hash, free: the whole road of a caller that keeps nothing. */
void BM_Threads_FetchAndHash(benchmark::State &state)
{
    std::array<uint8_t, 1024> data{};
    const size_t len = static_cast<size_t>(state.range(0));
    unsigned char md[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", "provider=default");
        unsigned int n = 0;
        if (sha == nullptr || !EVP_Digest(data.data(), len, md, &n, sha, nullptr)) {
            state.SkipWithError("SHA-256 cannot be fetched or run");
            EVP_MD_free(sha);
            break;
        }
        benchmark::DoNotOptimize(md);
        EVP_MD_free(sha);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}

/* One-shots through the static object: its implicit fetch, a provider context, the digest. */
void BM_Threads_OneShot(benchmark::State &state)
{
    std::array<uint8_t, 1024> data{};
    const size_t len = static_cast<size_t>(state.range(0));
    unsigned char md[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int n = 0;
        if (!EVP_Digest(data.data(), len, md, &n, EVP_sha256(), nullptr)) {
            state.SkipWithError("SHA-256 cannot be run");
            break;
        }
        benchmark::DoNotOptimize(md);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}

} // namespace

BENCHMARK(BM_Threads_FetchAndHash)->Arg(16)->Arg(1024)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_Threads_OneShot)->Arg(16)->Arg(1024)->Threads(1)->Threads(2)->UseRealTime();
