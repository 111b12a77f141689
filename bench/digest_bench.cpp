// SPDX-License-Identifier: Apache-2.0
/*
 * Digests through the EVP layer at 16 B, 1 KiB and 16 KiB: one EVP_Digest
 * call with a fetched method (a context made and freed each time), a reused
 * context (init, update, final), and init with a static object, which
 * resolves to the fetched method on each init. The label names the digest
 * and, for those with an engine table, the engine that ran.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/evp.h>

#include "crypto/internal/engine.h"

namespace {

const char *const names[] = {"SHA1", "SHA2-256", "SHA2-512", "SHA3-256", "BLAKE2B-512", "MD5", "BLAKE2S-256"};
const int64_t sizes[] = {16, 1024, 16384};

void args(benchmark::internal::Benchmark *b)
{
    for (int n = 0; n < static_cast<int>(sizeof(names) / sizeof(names[0])); n++)
        for (int64_t s : sizes)
            b->Args({n, s});
}

/* The engine table behind a digest name, or null. */
const char *family_of(const char *name)
{
    const struct {
        const char *prefix, *family;
    } families[] = {{"SHA1", "sha1"}, {"SHA2-256", "sha256"}, {"SHA2-512", "sha512"}, {"SHA3-", "keccak"}};
    for (const auto &f : families) {
        if (std::strncmp(name, f.prefix, std::strlen(f.prefix)) == 0)
            return f.family;
    }
    return nullptr;
}

/* Bytes processed and the digest's name in the label, so the rate reads as MB/s per algorithm. */
void finish(benchmark::State &state, const char *name, size_t len)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    std::string label = name;
    if (const char *family = family_of(name); family != nullptr)
        label += std::string(" ") + kvd_engine_name(family);
    state.SetLabel(label);
}

void BM_EVP_Digest(benchmark::State &state)
{
    const char *name = names[state.range(0)];
    const size_t len = static_cast<size_t>(state.range(1));
    std::vector<unsigned char> msg(len, 0xA5);
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        state.SkipWithError("fetch failed");
        return;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outl = 0;
    for (auto _ : state) {
        if (!EVP_Digest(msg.data(), len, out, &outl, md, nullptr)) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_free(md);
    finish(state, name, len);
}
BENCHMARK(BM_EVP_Digest)->Apply(args);

void BM_EVP_ReusedCtx(benchmark::State &state)
{
    const char *name = names[state.range(0)];
    const size_t len = static_cast<size_t>(state.range(1));
    std::vector<unsigned char> msg(len, 0xA5);
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("set-up failed");
        return;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outl = 0;
    for (auto _ : state) {
        if (!EVP_DigestInit_ex(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, msg.data(), len)
            || !EVP_DigestFinal_ex(ctx, out, &outl)) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    finish(state, name, len);
}
BENCHMARK(BM_EVP_ReusedCtx)->Apply(args);

void BM_EVP_StaticSha256(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> msg(len, 0xA5);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outl = 0;
    for (auto _ : state) {
        if (!EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) || !EVP_DigestUpdate(ctx, msg.data(), len)
            || !EVP_DigestFinal_ex(ctx, out, &outl)) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    finish(state, "SHA2-256 via EVP_sha256()", len);
}
BENCHMARK(BM_EVP_StaticSha256)->Arg(16)->Arg(1024)->Arg(16384);

} // namespace
