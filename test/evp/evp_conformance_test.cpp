// SPDX-License-Identifier: Apache-2.0
/*
 * The same battery for every provider digest through the EVP layer: every
 * split of the input equals the one-shot, a copy taken mid-stream finishes
 * like the original, a context re-initialised after final starts afresh,
 * and extendable output of any length is a prefix of a longer one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <korvid/evp.h>

#include "evp/evp_test_util.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

// Each name is fetched from the test library context in SetUp; one that does not resolve fails its
// tests there.
const char *const all_digests[] = {
    "SHA1",
    "SHA2-224",
    "SHA2-256",
    "SHA2-384",
    "SHA2-512",
    "SHA2-512/224",
    "SHA2-512/256",
    "SHA3-224",
    "SHA3-256",
    "SHA3-384",
    "SHA3-512",
    "KECCAK-KMAC-128",
    "KECCAK-KMAC-256",
    "SHAKE-128",
    "SHAKE-256",
    "BLAKE2S-256",
    "BLAKE2B-512",
    "SM3",
    "MD5",
    "MD5-SHA1",
    "MD4",
    "WHIRLPOOL",
    "RIPEMD-160",
};

// Test parameter names may hold only letters, digits and underscores, so "SHA2-512/224" becomes
// "SHA2_512_224".
std::string safe_name(const char *n)
{
    std::string s = n;
    for (auto &ch : s) {
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return s;
}

class EvpConformance : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        md_ = EVP_MD_fetch(evp_test_libctx(), GetParam(), nullptr);
        ASSERT_NE(md_, nullptr);
        // size_ is the default output length and block_ sets the message lengths tried around
        // block edges.
        size_ = static_cast<size_t>(EVP_MD_get_size(md_));
        block_ = static_cast<size_t>(EVP_MD_get_block_size(md_));
    }
    void TearDown() override { EVP_MD_free(md_); }

    /* Feeds msg in the given pieces and finishes with the digest's own size. */
    Bytes pieces(EVP_MD_CTX *ctx, const Bytes &msg, const std::vector<size_t> &cuts)
    {
        // cuts must ascend and stay within msg; a cut equal to the previous one gives an empty
        // update, which must still return 1.
        EXPECT_EQ(EVP_DigestInit_ex(ctx, md_, nullptr), 1);
        size_t at = 0;
        for (size_t cut : cuts) {
            EXPECT_EQ(EVP_DigestUpdate(ctx, msg.data() + at, cut - at), 1);
            at = cut;
        }
        EXPECT_EQ(EVP_DigestUpdate(ctx, msg.data() + at, msg.size() - at), 1);
        return finish(ctx);
    }

    Bytes finish(EVP_MD_CTX *ctx)
    {
        Bytes out(size_);
        unsigned int len = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
        EXPECT_EQ(len, size_);
        return out;
    }

    EVP_MD *md_ = nullptr;
    size_t size_ = 0, block_ = 0;
};

TEST_P(EvpConformance, EverySplitEqualsOneShot)
{
    MdCtx c;
    // With a 64-byte block, as for SHA2-256, the lengths are 0, 1, 63, 64, 65 and 199.
    for (size_t len : {size_t(0), size_t(1), block_ - 1, block_, block_ + 1, 3 * block_ + 7}) {
        const Bytes msg = pattern_bytes(len, static_cast<uint32_t>(len));
        Bytes want(size_);
        unsigned int wlen = 0;
        ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), want.data(), &wlen, md_, nullptr), 1);
        ASSERT_EQ(wlen, size_);
        // A cut at 0 or at len makes the first or the last update empty.
        for (size_t cut = 0; cut <= len; cut++)
            EXPECT_EQ(to_hex(pieces(c.ctx, msg, {cut})), to_hex(want)) << "len " << len << " cut " << cut;
        std::vector<size_t> bytewise;
        // For len 0 and 1 bytewise stays empty and the message goes in one update.
        for (size_t i = 1; i < len; i++)
            bytewise.push_back(i);
        EXPECT_EQ(to_hex(pieces(c.ctx, msg, bytewise)), to_hex(want)) << "len " << len << " byte by byte";
    }
}

TEST_P(EvpConformance, CopyMidStreamFinishesLikeTheOriginal)
{
    const Bytes msg = pattern_bytes(2 * block_ + 5, 7);
    // The copy is taken after one whole block plus 3 buffered bytes.
    const size_t half = block_ + 3;
    MdCtx a, b, plain;
    const Bytes want = pieces(plain.ctx, msg, {});
    ASSERT_EQ(EVP_DigestInit_ex(a.ctx, md_, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(a.ctx, msg.data(), half), 1);
    ASSERT_EQ(EVP_MD_CTX_copy(b.ctx, a.ctx), 1);
    for (EVP_MD_CTX *ctx : {a.ctx, b.ctx}) {
        ASSERT_EQ(EVP_DigestUpdate(ctx, msg.data() + half, msg.size() - half), 1);
        EXPECT_EQ(to_hex(finish(ctx)), to_hex(want));
    }
    /* The copy holds its own fetched reference: it outlives the original. */
    EXPECT_EQ(EVP_MD_CTX_copy_ex(b.ctx, plain.ctx), 1);
    EVP_MD_CTX_free(plain.ctx);
    plain.ctx = nullptr;
    // A null digest reuses the one b took from the copy.
    EXPECT_EQ(EVP_DigestInit_ex(b.ctx, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(b.ctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(to_hex(finish(b.ctx)), to_hex(want));
}

TEST_P(EvpConformance, ReinitAfterFinalAndAfterResetStartsAfresh)
{
    const Bytes msg = pattern_bytes(block_ + 1, 3);
    MdCtx c;
    const Bytes want = pieces(c.ctx, msg, {});
    /* Leftover input of an abandoned message must not leak into the next. */
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, md_, nullptr), 1);
    // The 4 bytes of junk are left unfinished; pieces re-initialises, and the digest must still
    // equal want.
    ASSERT_EQ(EVP_DigestUpdate(c.ctx, "junk", 4), 1);
    EXPECT_EQ(to_hex(pieces(c.ctx, msg, {5})), to_hex(want));
    // Reset drops the digest, so the following pieces call must supply it again through its init.
    ASSERT_EQ(EVP_MD_CTX_reset(c.ctx), 1);
    EXPECT_EQ(EVP_MD_CTX_get0_md(c.ctx), nullptr);
    EXPECT_EQ(to_hex(pieces(c.ctx, msg, {1})), to_hex(want));
}

class EvpXofConformance : public EvpConformance {};

TEST_P(EvpXofConformance, OutputIsAPrefixOfLongerOutput)
{
    const Bytes msg = pattern_bytes(33, 9);
    MdCtx c;
    // For a 168-byte block, as SHAKE-128's, this is 505 bytes.
    const Bytes longest = evp_digest(md_, msg, 3 * block_ + 1);
    ASSERT_EQ(longest.size(), 3 * block_ + 1);
    // The lengths straddle both the default size and the block boundaries, where squeezing moves
    // on to a new block.
    for (size_t n : {size_t(1), size_ - 1, size_, block_ - 1, block_, block_ + 1, 2 * block_}) {
        Bytes want(longest.begin(), longest.begin() + static_cast<long>(n));
        EXPECT_EQ(to_hex(evp_digest(md_, msg, n)), to_hex(want)) << n;
    }
    /* Without "xoflen" the default output is the digest's size. */
    EXPECT_EQ(to_hex(pieces(c.ctx, msg, {})), to_hex(Bytes(longest.begin(), longest.begin() + size_)));
}

INSTANTIATE_TEST_SUITE_P(Digests, EvpConformance, ::testing::ValuesIn(all_digests),
                         [](const auto &info) { return safe_name(info.param); });
// Only these four extendable digests get the prefix test; they also run the general battery
// through all_digests.
INSTANTIATE_TEST_SUITE_P(Digests, EvpXofConformance,
                         ::testing::Values("SHAKE-128", "SHAKE-256", "KECCAK-KMAC-128", "KECCAK-KMAC-256"),
                         [](const auto &info) { return safe_name(info.param); });

} // namespace
} // namespace kvd_test
