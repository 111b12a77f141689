// SPDX-License-Identifier: Apache-2.0
/*
 * The AES engines' bulk functions, each engine present forced in turn:
 * ctr32, ECB encryption, CBC encryption and decryption, and XTS encryption
 * of one data unit, at 16 B, 1 KiB and 16 KiB with a 128-bit key (XTS:
 * two). The label names the engine; rates are bytes per second.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <korvid/aes.h>

#include "crypto/internal/aes.h"
#include "support/engines.h"

namespace {

using kvd::engine::Id;

// The function-local static builds the list once, on first use during registration in args, so the
// indices registered there still pick the same engines inside BM_AES.
const std::vector<kvd_test::Engine> &aes_engines()
{
    static const std::vector<kvd_test::Engine> list = kvd_test::engines_present(Id::aes);
    return list;
}

// Registers one run for each pair of engine index and length, so two engines give six runs per
// operation.
void args(benchmark::internal::Benchmark *b)
{
    for (size_t e = 0; e < aes_engines().size(); e++)
        for (int64_t len : {16, 1024, 16384})
            b->Args({int64_t(e), len});
}

enum class Op { ctr32, ecb, cbc_encrypt, cbc_decrypt, xts };

template <Op op>
void BM_AES(benchmark::State &state)
{
    // range(0) is an index into aes_engines and range(1) is the message length in bytes.
    const kvd_test::Engine &e = aes_engines()[size_t(state.range(0))];
    const size_t len = static_cast<size_t>(state.range(1));
    // The scope forces the engine for the rest of the function; f is taken after it, so it holds
    // that engine's functions.
    kvd_test::Engine_scope scope(e);
    const kvd::aes::Fns &f = kvd::aes::engine();
    state.SetLabel(e.name);
    const unsigned char key[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                                   0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca};
    // enc and dec use the first 16 key bytes, and tweak uses bytes 16 to 31 as the second XTS key.
    AES_KEY enc, dec, tweak;
    f.set_encrypt_key(key, 128, &enc);
    f.set_decrypt_key(key, 128, &dec);
    f.set_encrypt_key(key + 16, 128, &tweak);
    std::vector<unsigned char> in(len, 0xA5), out(len);
    unsigned char iv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                            0xf8, 0xf9, 0xfa, 0xfb, 0,    0,    0,    1};
    // An engine without bulk XTS reports an error for this run instead of timing it.
    if (op == Op::xts && f.xts_encrypt == nullptr) {
        state.SkipWithError("no bulk XTS in this engine");
        return;
    }
    for (auto _ : state) {
        switch (op) {
        case Op::ctr32:
            // ctr32 takes a count of 16-byte blocks, and every registered length is a multiple of
            // 16.
            f.ctr32(in.data(), out.data(), len / 16, &enc, iv);
            break;
        case Op::ecb:
            f.ecb(in.data(), out.data(), len, &enc, AES_ENCRYPT);
            break;
        case Op::cbc_encrypt:
            f.cbc(in.data(), out.data(), len, &enc, iv, AES_ENCRYPT);
            break;
        case Op::cbc_decrypt:
            f.cbc(in.data(), out.data(), len, &dec, iv, AES_DECRYPT);
            break;
        case Op::xts:
            f.xts_encrypt(in.data(), out.data(), len, &enc, &tweak, iv);
            break;
        }
        // Keeps the output live so the compiler cannot drop the call as dead code.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts every byte processed, so the reported rate is bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

// Name gives each template instance a readable benchmark name.
BENCHMARK(BM_AES<Op::ctr32>)->Name("BM_AES_ctr32")->Apply(args);
BENCHMARK(BM_AES<Op::ecb>)->Name("BM_AES_ecb_encrypt")->Apply(args);
BENCHMARK(BM_AES<Op::cbc_encrypt>)->Name("BM_AES_cbc_encrypt")->Apply(args);
BENCHMARK(BM_AES<Op::cbc_decrypt>)->Name("BM_AES_cbc_decrypt")->Apply(args);
BENCHMARK(BM_AES<Op::xts>)->Name("BM_AES_xts_encrypt")->Apply(args);

} // namespace
