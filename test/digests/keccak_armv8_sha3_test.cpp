// SPDX-License-Identifier: Apache-2.0
/*
 * The Keccak routines for the ARMv8.2 SHA-3 instructions. The sponge never
 * selects them (no capability bit names them), so they are driven here
 * directly: a sponge built on them alone, its padding laid by hand, must
 * give the published SHA-3 and SHAKE outputs, over single and many blocks
 * and outputs longer than one rate.
 */
#if defined(__aarch64__)

#include <gtest/gtest.h>

#include <sys/auxv.h>

#include <cstring>

#include "crypto/sha/sha_local.h"
#include "digests/digest_algos.h"
#include "support/cavp.h"
#include "support/hash_vectors.h"

namespace kvd_test {
namespace {

Bytes sponge(const Bytes &msg, size_t rate, unsigned char pad, size_t outlen)
{
    Bytes block(msg);
    block.push_back(pad);
    block.resize((block.size() + rate - 1) / rate * rate, 0);
    block.back() |= 0x80;
    uint64_t s[25] = {};
    EXPECT_EQ(kvd::sha::keccak_absorb_armv8_sha3(s, block.data(), block.size(), rate), 0u);
    Bytes out;
    for (;;) {
        for (size_t i = 0; i < rate / 8 && out.size() < outlen; i++) {
            for (int b = 0; b < 8 && out.size() < outlen; b++)
                out.push_back(static_cast<uint8_t>(s[i] >> (8 * b)));
        }
        if (out.size() == outlen)
            return out;
        kvd::sha::keccak_f1600_armv8_sha3(s);
    }
}

struct File {
    const char *path;
    size_t rate;
    unsigned char pad;
};

class KeccakArmv8Sha3 : public ::testing::TestWithParam<File> {};

TEST_P(KeccakArmv8Sha3, SpongeGivesThePublishedOutputs)
{
    if ((getauxval(AT_HWCAP) & HWCAP_SHA3) == 0)
        GTEST_SKIP() << "this processor lacks the SHA-3 instructions";
    const File &f = GetParam();
    size_t checked = 0;
    for (const auto &r : read_cavp(vector_path(f.path))) {
        if (!r.has("Msg"))
            continue;
        const Bytes want = r.has("MD") ? r.bytes("MD") : r.bytes("Output");
        ASSERT_FALSE(want.empty()) << r.where;
        EXPECT_EQ(to_hex(sponge(hash_message(r), f.rate, f.pad, want.size())), to_hex(want)) << r.where;
        checked++;
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Digests, KeccakArmv8Sha3,
                         ::testing::Values(File{"hash/cavp-sha3/SHA3_256ShortMsg.rsp", 136, 0x06},
                                           File{"hash/cavp-sha3/SHA3_512LongMsg.rsp", 72, 0x06},
                                           File{"hash/cavp-shake/SHAKE128ShortMsg.rsp", 168, 0x1f},
                                           File{"hash/cavp-shake/SHAKE256VariableOut.rsp", 136, 0x1f}),
                         [](const auto &info) {
                             std::string n = info.param.path;
                             n = n.substr(n.rfind('/') + 1);
                             return n.substr(0, n.find('.'));
                         });

} // namespace
} // namespace kvd_test

#endif
