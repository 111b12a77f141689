// SPDX-License-Identifier: Apache-2.0
/*
 * The Keccak sponge around the permutation: which capacities init takes,
 * where the pad bytes land, an empty output, a reset that keeps the output
 * length, and what absorb leaves over.
 */
#include <gtest/gtest.h>

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <cstring>

#include "crypto/internal/sha3.h"
#include "digests/digest_algos.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

TEST(Keccak, InitTakesWholeLaneRatesUpToTheBuffer)
{
    struct Case {
        size_t bits, rate;
    };
    for (const Case &c : {Case{128, 168}, Case{224, 144}, Case{256, 136}, Case{384, 104}, Case{512, 72},
                          Case{160, 160}, Case{768, 8}}) {
        KECCAK1600_CTX k;
        ASSERT_EQ(kvd_sha3_init(&k, 0x06, c.bits), 1) << c.bits;
        EXPECT_EQ(k.block_size, c.rate);
        EXPECT_EQ(k.md_size, c.bits / 8);
        EXPECT_EQ(k.pad, 0x06);
        EXPECT_EQ(k.bufsz, 0u);
        ASSERT_EQ(kvd_keccak_kmac_init(&k, 0x04, c.bits), 1) << c.bits;
        EXPECT_EQ(k.block_size, c.rate);
        EXPECT_EQ(k.md_size, 2 * c.bits / 8);
    }
    /* Too large a rate, an empty one, a rate that ends inside a lane. */
    for (size_t bits : {size_t(0), size_t(64), size_t(124), size_t(130), size_t(225), size_t(800),
                        size_t(801), ~size_t(0)}) {
        KECCAK1600_CTX k;
        EXPECT_EQ(kvd_sha3_init(&k, 0x06, bits), 0) << bits;
        EXPECT_EQ(kvd_keccak_kmac_init(&k, 0x04, bits), 0) << bits;
    }
}

/* The last block as final must build it: message tail, pad byte, zeros, 0x80 in the last byte. */
Bytes padded_by_hand(const KECCAK1600_CTX &fresh, const Bytes &tail)
{
    Bytes block(tail);
    block.resize(fresh.block_size, 0);
    block[tail.size()] = fresh.pad;
    block.back() |= 0x80;
    KECCAK1600_CTX k = fresh;
    EXPECT_EQ(SHA3_absorb(k.A, block.data(), block.size(), k.block_size), 0u);
    Bytes out(k.md_size);
    SHA3_squeeze(k.A, out.data(), out.size(), k.block_size);
    return out;
}

TEST(Keccak, PadByteAndClosingBitLandWhereTheyShould)
{
    KECCAK1600_CTX fresh;
    ASSERT_EQ(kvd_sha3_init(&fresh, 0x06, 256), 1);
    for (size_t len : {size_t(0), size_t(1), fresh.block_size - 2, fresh.block_size - 1}) {
        const Bytes msg = pattern(len, 9);
        KECCAK1600_CTX k = fresh;
        ASSERT_EQ(kvd_sha3_update(&k, msg.data(), msg.size()), 1);
        Bytes out(k.md_size);
        ASSERT_EQ(kvd_sha3_final(out.data(), &k), 1);
        EXPECT_EQ(to_hex(out), to_hex(padded_by_hand(fresh, msg))) << len;
    }
#if KORVID_TEST_HAVE_GCRYPT
    /* With one byte of room the two share it: 0x06 | 0x80. */
    const Bytes msg = pattern(fresh.block_size - 1, 9);
    Bytes block(msg);
    block.push_back(0x86);
    KECCAK1600_CTX k = fresh;
    SHA3_absorb(k.A, block.data(), block.size(), k.block_size);
    Bytes out(32);
    SHA3_squeeze(k.A, out.data(), out.size(), k.block_size);
    EXPECT_EQ(to_hex(out), to_hex(gcrypt_digest(GCRY_MD_SHA3_256, {}, msg, 32)));
#endif
}

TEST(Keccak, EmptyOutputSucceedsAndWritesNothing)
{
    KECCAK1600_CTX k;
    ASSERT_EQ(kvd_sha3_init(&k, 0x1f, 128), 1);
    ASSERT_EQ(kvd_sha3_update(&k, "abc", 3), 1);
    k.md_size = 0;
    unsigned char canary[8];
    std::memset(canary, 0xa5, sizeof(canary));
    EXPECT_EQ(kvd_sha3_final(canary, &k), 1);
    for (unsigned char c : canary)
        EXPECT_EQ(c, 0xa5);
}

TEST(Keccak, ResetKeepsRateOutputLengthAndPad)
{
    KECCAK1600_CTX k;
    ASSERT_EQ(kvd_sha3_init(&k, 0x1f, 128), 1);
    EXPECT_EQ(k.md_size, 16u); /* SHAKE-128's default output */
    k.md_size = 100;
    ASSERT_EQ(kvd_sha3_update(&k, "garbage", 7), 1);
    kvd_sha3_reset(&k);
    EXPECT_EQ(k.bufsz, 0u);
    EXPECT_EQ(k.block_size, 168u);
    EXPECT_EQ(k.pad, 0x1f);

    const Bytes msg = pattern(300, 10);
    ASSERT_EQ(kvd_sha3_update(&k, msg.data(), msg.size()), 1);
    Bytes out(100);
    ASSERT_EQ(kvd_sha3_final(out.data(), &k), 1);
#if KORVID_TEST_HAVE_GCRYPT
    gcry_md_hd_t h;
    ASSERT_EQ(gcry_md_open(&h, GCRY_MD_SHAKE128, 0), 0u);
    gcry_md_write(h, msg.data(), msg.size());
    Bytes want(100);
    ASSERT_EQ(gcry_md_extract(h, GCRY_MD_SHAKE128, want.data(), want.size()), 0u);
    gcry_md_close(h);
    EXPECT_EQ(to_hex(out), to_hex(want));
#endif
}

TEST(Keccak, AbsorbTakesWholeBlocksAndReportsTheRest)
{
    uint64_t a[5][5] = {}, b[5][5] = {};
    const Bytes msg = pattern(3 * 136 + 20, 11);
    EXPECT_EQ(SHA3_absorb(a, msg.data(), 135, 136), 135u);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(SHA3_absorb(a, msg.data(), msg.size(), 136), 20u);
    /* Block by block gives the same state. */
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(SHA3_absorb(b, msg.data() + 136 * i, 136, 136), 0u);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
}

/*
 * The vectors reach only the standard rates; the sponge takes any whole-lane
 * rate, and the accelerated routines take the block's lane count as a
 * number. Each engine must agree with the portable one (itself held to the
 * vectors) at every rate, over several blocks in one call and a squeeze long
 * enough to permute again.
 */
class KeccakEngines : public ::testing::TestWithParam<Engine> {};

struct SpongeRun {
    uint64_t state[5][5];
    size_t left;
    Bytes out;
};

SpongeRun sponge(size_t rate, const Bytes &msg)
{
    SpongeRun run{};
    std::memset(run.state, 0x5c, sizeof(run.state)); /* a state that is not all zero */
    run.left = SHA3_absorb(run.state, msg.data(), msg.size(), rate);
    run.out.resize(2 * rate + 3);
    SHA3_squeeze(run.state, run.out.data(), run.out.size(), rate);
    return run;
}

TEST_P(KeccakEngines, EveryRateAgreesWithThePortableSponge)
{
    const Engine portable = engine_portable(kvd::engine::Id::keccak);
    for (size_t rate = 8; rate <= 200; rate += 8) {
        const Bytes msg = pattern(3 * rate + 5, static_cast<uint32_t>(rate));
        SpongeRun want, got;
        {
            Engine_scope scope(portable);
            want = sponge(rate, msg);
        }
        {
            KVD_ENGINE_SCOPE(engine, GetParam());
            got = sponge(rate, msg);
        }
        EXPECT_EQ(got.left, 5u) << "rate " << rate;
        EXPECT_EQ(std::memcmp(got.state, want.state, sizeof(got.state)), 0) << "rate " << rate;
        EXPECT_EQ(to_hex(got.out), to_hex(want.out)) << "rate " << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Digests, KeccakEngines,
                         ::testing::ValuesIn(engines_all_on_and_alone(kvd::engine::Id::keccak)),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace kvd_test
