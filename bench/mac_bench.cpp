// SPDX-License-Identifier: Apache-2.0
/*
 * MACs and KDFs with the per-message work of the peer comparison: a MAC
 * keyed once and restarted per message (init without a key), except
 * Poly1305, whose key is one-time and set per message; PBKDF2-HMAC-SHA256
 * with 10000 iterations, scrypt N=16384 r=8 p=1 and HKDF-SHA256 extract and
 * expand, each deriving 32 bytes. Poly1305 runs once per engine present.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <korvid/core_names.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "crypto/internal/engine.h"
#include "support/engines.h"

namespace {

// Message lengths in bytes; mac_args pairs each of them with every row of mac_cases.
const int64_t sizes[] = {16, 1024, 16384};

// One MAC to measure: digest is null for MACs that take no digest parameter, and keylen is the key
// size, filled with 0x3C bytes.
struct Mac_case {
    const char *label;
    const char *mac;
    const char *digest;
    size_t keylen;
    bool rekey; /* a one-time key: set for every message */
};

const Mac_case mac_cases[] = {
    {"HMAC-SHA256", "HMAC", "SHA256", 32, false},     {"SipHash-2-4", "SIPHASH", nullptr, 16, false},
    {"Poly1305", "POLY1305", nullptr, 32, true},      {"KMAC128", "KMAC128", nullptr, 32, false},
    {"BLAKE2BMAC", "BLAKE2BMAC", nullptr, 32, false},
};

void mac_args(benchmark::internal::Benchmark *b)
{
    // Registers {row index, size} pairs: 5 rows × 3 sizes gives 15 runs, and BM_Mac reads them
    // back as range(0) and range(1).
    for (int n = 0; n < static_cast<int>(std::size(mac_cases)); n++)
        for (int64_t s : sizes)
            b->Args({n, s});
}

void BM_Mac(benchmark::State &state)
{
    const Mac_case &c = mac_cases[state.range(0)];
    const size_t len = static_cast<size_t>(state.range(1));
    // out is 64 bytes and is passed as the output capacity to EVP_MAC_final for every MAC.
    std::vector<unsigned char> msg(len, 0xA5), key(c.keylen, 0x3C), out(64);
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, c.mac, nullptr);
    EVP_MAC_CTX *ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    // Both slots start as end markers, so params[1] always ends the list and at most one of the
    // settings below fills params[0].
    KVD_PARAM params[2] = {KVD_PARAM_construct_end(), KVD_PARAM_construct_end()};
    if (c.digest != nullptr)
        params[0] = KVD_PARAM_construct_utf8_string(KVD_MAC_PARAM_DIGEST, const_cast<char *>(c.digest), 0);
    // Compares string contents, not pointers. The SipHash row has no digest, so this write to
    // params[0] replaces nothing.
    if (c.mac == std::string("SIPHASH")) {
        static size_t eight = 8;
        params[0] = KVD_PARAM_construct_size_t(KVD_MAC_PARAM_SIZE, &eight);
    }
    // Only this first init carries the parameters; the loop's inits pass null, keeping this setup
    // on the context.
    if (ctx == nullptr || !EVP_MAC_init(ctx, key.data(), key.size(), params)) {
        state.SkipWithError("MAC set-up failed");
        return;
    }
    for (auto _ : state) {
        size_t outl = 0;
        // Poly1305, the only rekey row, is given its key on every message; the others pass a null
        // key of length 0 to restart with the key already set. The || chain stops at the first
        // failing call.
        if (!EVP_MAC_init(ctx, c.rekey ? key.data() : nullptr, c.rekey ? key.size() : 0, nullptr)
            || !EVP_MAC_update(ctx, msg.data(), len) || !EVP_MAC_final(ctx, out.data(), &outl, out.size())) {
            state.SkipWithError("MAC failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // For example, 1000 iterations at 1024 bytes give 1,024,000 bytes, so the rate reads as bytes
    // per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    std::string label = c.label;
    // Only Poly1305 adds its engine's name to the label.
    if (c.mac == std::string("POLY1305"))
        label += std::string(" ") + kvd_engine_name("poly1305");
    state.SetLabel(label);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}
BENCHMARK(BM_Mac)->Apply(mac_args);

/* Poly1305 under each engine the processor has, alone. */
void BM_Poly1305_engine(benchmark::State &state)
{
    const auto engines = kvd_test::engines_present(kvd::engine::Id::poly1305);
    // range(0) runs 0 to 2 and wraps onto the engines present: with two engines, index 2 runs
    // engine 0 again.
    const auto &e = engines[static_cast<size_t>(state.range(0)) % engines.size()];
    // Declared before the fetch and alive until the function returns, so the scope object covers
    // every MAC call below.
    kvd_test::Engine_scope scope(e);
    const size_t len = static_cast<size_t>(state.range(1));
    std::vector<unsigned char> msg(len, 0xA5), key(32, 0x3C), out(16);
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    for (auto _ : state) {
        size_t outl = 0;
        EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
        EVP_MAC_update(ctx, msg.data(), len);
        EVP_MAC_final(ctx, out.data(), &outl, out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    state.SetLabel(e.name);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}
// 3 engine indices × 3 sizes give 9 runs.
BENCHMARK(BM_Poly1305_engine)->ArgsProduct({{0, 1, 2}, {16, 1024, 16384}});

// Parameters are set once on the context, and each iteration then derives 32 bytes into out. No
// bytes processed are reported, so each run shows only the time per derivation.
void derive(benchmark::State &state, const char *name, KVD_PARAM *params)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX *ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    if (ctx == nullptr || !EVP_KDF_CTX_set_params(ctx, params)) {
        state.SkipWithError("KDF set-up failed");
        return;
    }
    unsigned char out[32];
    for (auto _ : state) {
        if (EVP_KDF_derive(ctx, out, sizeof(out), nullptr) != 1) {
            state.SkipWithError("KDF failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
}

void BM_Pbkdf2_Sha256_10000(benchmark::State &state)
{
    char md[] = "SHA256";
    // The password length is passed as 8, which leaves out the terminating NUL; the salt is 16
    // bytes, 1 to 4 followed by zeros.
    unsigned char pass[] = "password", salt[16] = {1, 2, 3, 4};
    uint64_t iter = 10000;
    KVD_PARAM params[] = {KVD_PARAM_construct_utf8_string(KVD_KDF_PARAM_DIGEST, md, 0),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_PASSWORD, pass, 8),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, sizeof(salt)),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_ITER, &iter), KVD_PARAM_construct_end()};
    derive(state, "PBKDF2", params);
}
// Shown in milliseconds because one derivation runs 10000 iterations.
BENCHMARK(BM_Pbkdf2_Sha256_10000)->Unit(benchmark::kMillisecond);

void BM_Scrypt_N16384_r8_p1(benchmark::State &state)
{
    unsigned char pass[] = "password", salt[16] = {1, 2, 3, 4};
    // With these values scrypt needs 128 × r × N = 128 × 8 × 16384 = 16,777,216 bytes of working
    // memory for each derivation.
    uint64_t n = 16384, r = 8, p = 1;
    KVD_PARAM params[] = {KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_PASSWORD, pass, 8),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, sizeof(salt)),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_N, &n),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_R, &r),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_P, &p),
                          KVD_PARAM_construct_end()};
    derive(state, "SCRYPT", params);
}
BENCHMARK(BM_Scrypt_N16384_r8_p1)->Unit(benchmark::kMillisecond);

void BM_Hkdf_Sha256(benchmark::State &state)
{
    char md[] = "SHA256";
    // Only the first byte of each array is set, and the remaining bytes are zero.
    unsigned char ikm[32] = {1}, salt[32] = {2}, info[16] = {3};
    KVD_PARAM params[] = {KVD_PARAM_construct_utf8_string(KVD_KDF_PARAM_DIGEST, md, 0),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_KEY, ikm, sizeof(ikm)),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, sizeof(salt)),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_INFO, info, sizeof(info)),
                          KVD_PARAM_construct_end()};
    derive(state, "HKDF", params);
}
BENCHMARK(BM_Hkdf_Sha256);

} // namespace
