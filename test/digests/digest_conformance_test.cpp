// SPDX-License-Identifier: Apache-2.0
/*
 * The same battery for every digest, under every engine of its family on its
 * own and with everything on: libgcrypt agrees at every length around the
 * block size and on long inputs; any split of the input, a copy taken
 * mid-stream, a re-init and empty updates all give the one-shot result; an
 * extendable output of any length is a prefix of a longer one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "digests/digest_algos.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

using Param = std::tuple<EngineConfig, std::string>;

/* Every digest that passes the filter, under each of its engines. */
template <class Filter>
std::vector<Param> params(Filter keep)
{
    std::vector<Param> out;
    for (const auto &a : digest_algos()) {
        if (!keep(a))
            continue;
        for (const auto &config : engine_configs(a))
            out.emplace_back(config, a.name);
    }
    return out;
}

/* Algorithm, then engine: SHA512_224_x86_avx2. */
std::string param_name(const ::testing::TestParamInfo<Param> &info)
{
    std::string n = std::get<1>(info.param) + "_" + std::get<0>(info.param).name;
    for (auto &ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return n;
}

class Conformance : public ::testing::TestWithParam<Param> {
protected:
    const DigestAlgo &algo() const { return digest_algo(std::get<1>(GetParam())); }

    /* The independent answer where there is one, else the one-shot (whose own vectors pass elsewhere). */
    Bytes expected(const Bytes &msg, size_t outlen) const
    {
        const DigestAlgo &a = algo();
        if (a.gcry != 0)
            return reference_digest(a, msg.data(), msg.size(), outlen);
        return digest(a, msg, outlen);
    }

    /* Feeds msg in the given chunk sizes (cycled), then finishes. */
    Bytes chunked(const Bytes &msg, const std::vector<size_t> &sizes) const
    {
        const DigestAlgo &a = algo();
        DigestCtx c;
        EXPECT_EQ(a.init(c.bytes), 1);
        size_t off = 0;
        for (size_t i = 0; off < msg.size(); i++) {
            const size_t n = std::min(sizes[i % sizes.size()], msg.size() - off);
            EXPECT_EQ(a.update(c.bytes, msg.data() + off, n), 1);
            off += n;
        }
        Bytes out(a.out);
        EXPECT_EQ(a.final(out.data(), c.bytes, a.out), 1);
        return out;
    }
};

class Reference : public Conformance {};
class ExtendableOutput : public Conformance {};

TEST_P(Reference, AgreesAtEveryLengthAroundTheBlock)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    for (size_t len = 0; len <= 3 * a.block + 1; len++) {
        const Bytes msg = pattern(len, static_cast<uint32_t>(len));
        ASSERT_EQ(to_hex(digest(a, msg, a.out)), to_hex(expected(msg, a.out))) << "length " << len;
    }
}

/* Routines that take blocks two or more at a time have a path for each remainder and for the first run. */
TEST_P(Reference, AgreesForEveryBlockCountInOneCall)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    for (size_t blocks = 1; blocks <= 9; blocks++) {
        const Bytes msg = pattern(blocks * a.block + 5, static_cast<uint32_t>(blocks));
        ASSERT_EQ(to_hex(digest(a, msg, a.out)), to_hex(expected(msg, a.out))) << blocks << " blocks";
    }
}

TEST_P(Reference, AgreesOnLongInputs)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    for (size_t len : {size_t(1000), size_t(65536 + 13), size_t(1) << 20}) {
        const Bytes msg = pattern(len, 7);
        EXPECT_EQ(to_hex(digest(a, msg, a.out)), to_hex(expected(msg, a.out))) << "length " << len;
    }
}

TEST_P(Conformance, EverySplitEqualsOneShot)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    for (size_t len : {size_t(0), size_t(1), a.block - 1, a.block, a.block + 1, 2 * a.block + 3}) {
        const Bytes msg = pattern(len, 99);
        const std::string want = to_hex(expected(msg, a.out));
        for (size_t cut = 0; cut <= len; cut++) {
            DigestCtx c;
            ASSERT_EQ(a.init(c.bytes), 1);
            ASSERT_EQ(a.update(c.bytes, msg.data(), cut), 1);
            ASSERT_EQ(a.update(c.bytes, msg.data() + cut, len - cut), 1);
            Bytes out(a.out);
            ASSERT_EQ(a.final(out.data(), c.bytes, a.out), 1);
            ASSERT_EQ(to_hex(out), want) << "length " << len << " cut at " << cut;
        }
    }
    /* Ragged chunks that straddle block edges in every phase, and single bytes. */
    const Bytes msg = pattern(7 * a.block + 11, 5);
    const std::string want = to_hex(expected(msg, a.out));
    EXPECT_EQ(to_hex(chunked(msg, {1})), want);
    EXPECT_EQ(to_hex(chunked(msg, {a.block - 1, 2, a.block + 5, 3 * a.block, 7})), want);
    EXPECT_EQ(to_hex(chunked(msg, {a.block, a.block / 2, 13})), want);
}

TEST_P(Conformance, CopyTakenMidStreamFinishesIndependently)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    const Bytes msg = pattern(3 * a.block + 5, 11), other = pattern(2 * a.block + 1, 12);
    for (size_t cut : {size_t(0), size_t(1), a.block, a.block + 3}) {
        DigestCtx c, copy;
        ASSERT_EQ(a.init(c.bytes), 1);
        ASSERT_EQ(a.update(c.bytes, msg.data(), cut), 1);
        std::memcpy(copy.bytes, c.bytes, a.ctx_size);
        /* The copy takes another tail first: the original must not see it. */
        ASSERT_EQ(a.update(copy.bytes, other.data(), other.size()), 1);
        ASSERT_EQ(a.update(c.bytes, msg.data() + cut, msg.size() - cut), 1);
        Bytes out(a.out), copy_out(a.out);
        ASSERT_EQ(a.final(out.data(), c.bytes, a.out), 1);
        ASSERT_EQ(a.final(copy_out.data(), copy.bytes, a.out), 1);

        Bytes copy_msg(msg.begin(), msg.begin() + static_cast<long>(cut));
        copy_msg.insert(copy_msg.end(), other.begin(), other.end());
        EXPECT_EQ(to_hex(out), to_hex(expected(msg, a.out))) << "cut at " << cut;
        EXPECT_EQ(to_hex(copy_out), to_hex(expected(copy_msg, a.out))) << "cut at " << cut;
    }
}

TEST_P(Conformance, InitRestartsAndEmptyUpdatesChangeNothing)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    const Bytes msg = pattern(a.block + 9, 21), junk = pattern(2 * a.block + 3, 22);
    const std::string want = to_hex(expected(msg, a.out));

    DigestCtx c;
    Bytes out(a.out);
    ASSERT_EQ(a.init(c.bytes), 1);
    ASSERT_EQ(a.update(c.bytes, junk.data(), junk.size()), 1);
    ASSERT_EQ(a.init(c.bytes), 1); /* over a partly fed context */
    ASSERT_EQ(a.update(c.bytes, nullptr, 0), 1);
    ASSERT_EQ(a.update(c.bytes, msg.data(), 5), 1);
    ASSERT_EQ(a.update(c.bytes, msg.data() + 5, 0), 1);
    ASSERT_EQ(a.update(c.bytes, msg.data() + 5, msg.size() - 5), 1);
    ASSERT_EQ(a.final(out.data(), c.bytes, a.out), 1);
    EXPECT_EQ(to_hex(out), want);

    ASSERT_EQ(a.init(c.bytes), 1); /* over a finished context */
    ASSERT_EQ(a.update(c.bytes, msg.data(), msg.size()), 1);
    ASSERT_EQ(a.final(out.data(), c.bytes, a.out), 1);
    EXPECT_EQ(to_hex(out), want);
}

TEST_P(ExtendableOutput, AnyLengthIsAPrefixOfALongerOne)
{
    KVD_ENGINE_SCOPE(engine, std::get<0>(GetParam()));
    const DigestAlgo &a = algo();
    const Bytes msg = pattern(a.block + 1, 31);
    const size_t longest = 4 * a.block + 3;
    const Bytes all = digest(a, msg, longest);
    if (a.gcry != 0) {
        EXPECT_EQ(to_hex(all), to_hex(reference_digest(a, msg.data(), msg.size(), longest)));
    }
    for (size_t n = 0; n <= 2 * a.block + 2; n++) {
        const Bytes part = digest(a, msg, n);
        ASSERT_EQ(to_hex(part), to_hex(all).substr(0, 2 * n)) << "output length " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Digests, Conformance,
                         ::testing::ValuesIn(params([](const DigestAlgo &) { return true; })), param_name);
INSTANTIATE_TEST_SUITE_P(Digests, Reference,
                         ::testing::ValuesIn(params([](const DigestAlgo &a) { return a.gcry != 0; })),
                         param_name);
/* Without libgcrypt for the target no digest has a reference to run against. */
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Reference);
INSTANTIATE_TEST_SUITE_P(Digests, ExtendableOutput,
                         ::testing::ValuesIn(params([](const DigestAlgo &a) { return a.xof; })), param_name);

} // namespace
} // namespace kvd_test
