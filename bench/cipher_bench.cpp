// SPDX-License-Identifier: Apache-2.0
/*
 * AES through EVP_EncryptUpdate / EVP_DecryptUpdate on a prepared context, at 16 B, 1 KiB and
 * 16 KiB. Each iteration is one message as an application sends it: a new IV (counter) on the
 * keyed context, the data, and for the AEADs the final and the tag. The label names the
 * cipher and the AES engine that ran.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/evp.h>

#include "crypto/internal/engine.h"

namespace {

struct Row {
    const char *name;
    bool enc;
    size_t ivlen;
    bool aead;
};

const Row rows[] = {
    {"AES-128-GCM", true, 12, true},  {"AES-256-GCM", true, 12, true},   {"AES-128-CTR", true, 16, false},
    {"AES-128-CBC", true, 16, false}, {"AES-128-CBC", false, 16, false}, {"AES-256-XTS", true, 16, false},
    {"AES-128-CCM", true, 12, true},  {"AES-128-OCB", true, 12, true},
};
const int64_t sizes[] = {16, 1024, 16384};

void args(benchmark::internal::Benchmark *b)
{
    for (int n = 0; n < static_cast<int>(sizeof(rows) / sizeof(rows[0])); n++)
        for (int64_t s : sizes)
            b->Args({n, s});
}

void BM_EVP_Cipher(benchmark::State &state)
{
    const Row &row = rows[state.range(0)];
    const size_t len = static_cast<size_t>(state.range(1));
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, row.name, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || ctx == nullptr) {
        state.SkipWithError("fetch failed");
        EVP_CIPHER_free(cipher);
        EVP_CIPHER_CTX_free(ctx);
        return;
    }
    std::vector<unsigned char> key(size_t(EVP_CIPHER_get_key_length(cipher)));
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<unsigned char>(i * 13 + 1);
    std::vector<unsigned char> in(len, 0xA5), out(len + 32);
    unsigned char iv[16] = {}, tag[16] = {};
    const bool ccm = std::strstr(row.name, "CCM") != nullptr;
    bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), nullptr, row.enc ? 1 : 0, nullptr) == 1;
    if (ok && !row.aead)
        ok = EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    /* CCM's defaults are a 7-byte nonce and a 12-byte tag: ask for what the others use. */
    if (ok && ccm)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1
             && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, nullptr) == 1;
    int outl = 0;
    for (auto _ : state) {
        if (!ok)
            break;
        ++*reinterpret_cast<uint64_t *>(iv);
        ok = EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, -1, nullptr) == 1;
        /* CCM must know the length before the data. */
        if (ok && ccm)
            ok = EVP_EncryptUpdate(ctx, nullptr, &outl, nullptr, static_cast<int>(len)) == 1;
        if (ok && row.enc)
            ok = EVP_EncryptUpdate(ctx, out.data(), &outl, in.data(), static_cast<int>(len)) == 1;
        else if (ok)
            ok = EVP_DecryptUpdate(ctx, out.data(), &outl, in.data(), static_cast<int>(len)) == 1;
        if (ok && row.aead) {
            int fl = 0;
            ok = EVP_EncryptFinal_ex(ctx, out.data() + outl, &fl) == 1
                 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (!ok)
        state.SkipWithError("cipher failed");
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    state.SetLabel(std::string(row.name) + (row.enc ? "-enc " : "-dec ") + kvd_engine_name("aes"));
}
BENCHMARK(BM_EVP_Cipher)->Apply(args);

} // namespace
