// SPDX-License-Identifier: Apache-2.0
/*
 * DES and MDC-2 through their low-level functions: the key schedule alone,
 * single DES in ECB over 1 KiB, and MDC-2 (two key schedules and two
 * encryptions per 8 bytes) at 16 B, 1 KiB and 16 KiB.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <korvid/des.h>
#include <korvid/mdc2.h>

namespace {

void BM_DES_KeySchedule(benchmark::State &state)
{
    DES_cblock key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    DES_key_schedule ks;
    for (auto _ : state) {
        DES_set_key_unchecked(&key, &ks);
        benchmark::DoNotOptimize(ks);
        key[0] = static_cast<unsigned char>(key[0] + 2);
    }
}
BENCHMARK(BM_DES_KeySchedule);

void BM_DES_ECB(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    DES_cblock key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    DES_key_schedule ks;
    DES_set_key_unchecked(&key, &ks);
    std::vector<unsigned char> buf(len, 0xA5);
    for (auto _ : state) {
        for (size_t off = 0; off < len; off += 8) {
            auto *block = reinterpret_cast<DES_cblock *>(&buf[off]);
            DES_ecb_encrypt(block, block, &ks, DES_ENCRYPT);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_DES_ECB)->Arg(1024);

void BM_MDC2(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> msg(len, 0xA5);
    unsigned char out[MDC2_DIGEST_LENGTH];
    for (auto _ : state) {
        MDC2(msg.data(), len, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_MDC2)->Arg(16)->Arg(1024)->Arg(16384);

} // namespace
