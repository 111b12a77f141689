// SPDX-License-Identifier: Apache-2.0
/*
 * The AES entries as an interface: every mode through the same conformance table (lengths
 * around the block, every split equal to one call, in place equal to out of place, a copy made
 * mid-stream), then the edge cases each mode has of its own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <korvid/core_names.h>

#include "ciphers/prov_harness.h"
#include "providers/common/proverr.h"

using prov_test::Bytes;
using prov_test::Cipher;
using prov_test::crypt;
using prov_test::Ctx;
using prov_test::last_reason;
using prov_test::random_bytes;

namespace {

struct Mode {
    const char *name;
    size_t keylen, ivlen;
    bool padded; /* output rounds up to the block */
};

const Mode plain_modes[] = {
    {"AES-128-ECB", 16, 0, true},    {"AES-192-CBC", 24, 16, true},  {"AES-256-CBC", 32, 16, true},
    {"AES-128-OFB", 16, 16, false},  {"AES-192-CFB", 24, 16, false}, {"AES-256-CFB8", 32, 16, false},
    {"AES-128-CFB1", 16, 16, false}, {"AES-128-CTR", 16, 16, false}, {"AES-256-CTR", 32, 16, false},
};

class ProvAesModes : public ::testing::TestWithParam<kvd_test::Engine> {};

// Every mode in plain_modes is run under the engine given by the test parameter. Messages of 0, 1,
// 15, 16, 17, 33 and 1000 bytes cover the lengths just below, at and past one and two blocks.
TEST_P(ProvAesModes, RoundTripAndEverySplitAgree)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const Mode &m : plain_modes) {
        const Cipher *c = Cipher::find(m.name);
        ASSERT_NE(c, nullptr) << m.name;
        const Bytes key = random_bytes(m.keylen), iv = random_bytes(m.ivlen);
        // The key and IV are drawn once per mode, so every length and split uses the same ones and
        // the results can be compared.
        for (size_t len : {0, 1, 15, 16, 17, 33, 1000}) {
            const Bytes pt = random_bytes(len);
            auto ct = crypt(c, true, key, m.ivlen ? &iv : nullptr, pt);
            ASSERT_TRUE(ct.has_value()) << m.name << " " << len;
            // Padded modes always add at least one byte and round up to 16. For example, len 0
            // gives 16, len 16 gives 32, and len 17 gives 32. Stream modes keep the length.
            EXPECT_EQ(ct->size(), m.padded ? (len / 16 + 1) * 16 : len) << m.name;
            // Lengths under a block are not compared: at len 0 both are empty, so a mismatch check
            // would wrongly fail.
            if (len >= 16) {
                EXPECT_NE(*ct, pt);
            }
            for (std::vector<size_t> pieces : {std::vector<size_t>{1}, {3, 13}, {16, 1}, {7, 7, 7}}) {
                /* Repeat the pattern to the end of the message. */
                std::vector<size_t> all;
                // The piece pattern repeats until its running total reaches len, so the last piece
                // can run past the end. For example, len 17 with {3, 13} gives 3, 13, 3. At len 0
                // the list stays empty.
                for (size_t at = 0, i = 0; at < len; at += pieces[i % pieces.size()], i++)
                    all.push_back(pieces[i % pieces.size()]);
                auto split = crypt(c, true, key, m.ivlen ? &iv : nullptr, pt, all);
                ASSERT_TRUE(split.has_value());
                EXPECT_EQ(*split, *ct) << m.name << " " << len << " in pieces of " << pieces[0];
                // Decryption is split the same way, so padded modes must also hold back the last
                // block across piece boundaries.
                auto back = crypt(c, false, key, m.ivlen ? &iv : nullptr, *ct, all);
                ASSERT_TRUE(back.has_value()) << m.name << " " << len;
                EXPECT_EQ(*back, pt) << m.name << " " << len;
            }
        }
    }
}

// A context is copied after 37 of 100 bytes, a position inside a block for the block modes. Both
// the copy and the original must then finish to the one-shot ciphertext. A separate context
// encrypts with input and output in the same buffer.
TEST_P(ProvAesModes, InPlaceAndCopyMidStream)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const Mode &m : plain_modes) {
        const Cipher *c = Cipher::find(m.name);
        const Bytes key = random_bytes(m.keylen), iv = random_bytes(m.ivlen), pt = random_bytes(100);
        auto want = crypt(c, true, key, m.ivlen ? &iv : nullptr, pt);
        ASSERT_TRUE(want.has_value());

        Ctx ctx(c);
        ASSERT_TRUE(ctx.init(true, &key, m.ivlen ? &iv : nullptr));
        Bytes out;
        ASSERT_TRUE(ctx.update(Bytes(pt.begin(), pt.begin() + 37), &out));
        /* Finish on a copy: it must carry the chaining state and the buffered bytes. */
        Ctx copy = ctx.dup();
        ASSERT_NE(copy.raw(), nullptr);
        // The copy's output starts from what the original already wrote, so its remaining output
        // is appended after the first 37 bytes' worth.
        Bytes out_copy = out;
        ASSERT_TRUE(copy.update(Bytes(pt.begin() + 37, pt.end()), &out_copy));
        ASSERT_TRUE(copy.final(&out_copy));
        EXPECT_EQ(out_copy, *want) << m.name << " copy";
        // The original is finished after the copy, which shows the copy shares no state that would
        // disturb it.
        ASSERT_TRUE(ctx.update(Bytes(pt.begin() + 37, pt.end()), &out));
        ASSERT_TRUE(ctx.final(&out));
        EXPECT_EQ(out, *want) << m.name << " original after the copy";

        Ctx inplace(c);
        ASSERT_TRUE(inplace.init(true, &key, m.ivlen ? &iv : nullptr));
        Bytes buf = pt;
        // The extra 32 bytes give padded modes room to write more than they read. outl then
        // reports how much of buf is real output.
        buf.resize(pt.size() + 32);
        size_t outl = 0;
        ASSERT_TRUE(inplace.update_raw(buf.data(), &outl, buf.size(), buf.data(), pt.size()));
        buf.resize(outl);
        ASSERT_TRUE(inplace.final(&buf));
        EXPECT_EQ(buf, *want) << m.name << " in place";
    }
}

// The key length is checked before the IV length. A 15-byte key fails on the key, and a good key
// with an 8-byte IV fails on the IV. Each refusal must leave its own reason code.
TEST(ProvAes, WrongKeyAndIvLengthsAreRefused)
{
    const Cipher *c = Cipher::find("AES-128-CBC");
    Ctx ctx(c);
    const Bytes key15 = random_bytes(15), key = random_bytes(16), iv8 = random_bytes(8);
    EXPECT_FALSE(ctx.init(true, &key15, nullptr));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
    EXPECT_FALSE(ctx.init(true, &key, &iv8));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    // The AEAD, XTS and wrap modes must refuse the short key with the same reason.
    for (const char *name : {"AES-128-GCM", "AES-256-CCM", "AES-192-OCB", "AES-128-XTS", "AES-256-WRAP"}) {
        Ctx a(Cipher::find(name));
        EXPECT_FALSE(a.init(true, &key15, nullptr)) << name;
        EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH) << name;
    }
}

// The last four IV bytes are set to 0xFF, so the first counter increment must carry out of them
// into byte 11. The expected keystream is built by hand and enciphered with ECB. Since the
// plaintext is all zeros, the CTR output equals the keystream.
TEST(ProvAes, CtrCarriesIntoTheUpper96Bits)
{
    const Bytes key = random_bytes(16);
    Bytes iv = random_bytes(16);
    std::memset(iv.data() + 12, 0xFF, 4);
    const Bytes zeros(48, 0);
    auto stream = crypt(Cipher::find("AES-128-CTR"), true, key, &iv, zeros);
    ASSERT_TRUE(stream.has_value());

    /* The counter blocks by hand, enciphered with ECB. */
    Bytes counters;
    Bytes ctr = iv;
    for (int b = 0; b < 3; b++) {
        counters.insert(counters.end(), ctr.begin(), ctr.end());
        // Big-endian increment of all 16 bytes, with the carry stopping at the first byte that
        // does not wrap to zero.
        for (int i = 15; i >= 0 && ++ctr[size_t(i)] == 0; i--) {}
    }
    // The second counter block's first 12 bytes must equal the IV's first 12 bytes plus one. This
    // proves the hand-built counter carried past the 32-bit tail.
    ASSERT_EQ(Bytes(counters.begin() + 16, counters.begin() + 28), [&] {
        Bytes p(iv.begin(), iv.begin() + 12);
        for (int i = 11; i >= 0 && ++p[size_t(i)] == 0; i--) {}
        return p;
    }());
    Ctx ecb(Cipher::find("AES-128-ECB"));
    ASSERT_TRUE(ecb.init(true, &key, nullptr));
    // Padding is off so that 48 bytes of counters encrypt to exactly 48 bytes within update, with
    // nothing left for final.
    ASSERT_TRUE(ecb.set_uint(KVD_CIPHER_PARAM_PADDING, 0));
    Bytes want;
    ASSERT_TRUE(ecb.update(counters, &want));
    EXPECT_EQ(*stream, want);
}

// AES-256-XTS takes a 64-byte key made of two 32-byte halves. Identical halves are refused when
// encrypting but accepted when decrypting.
TEST(ProvAesXts, DuplicateHalvesAndDataUnitBounds)
{
    const Cipher *c = Cipher::find("AES-256-XTS");
    ASSERT_NE(c, nullptr);
    const Bytes half = random_bytes(32), tweak = random_bytes(16);
    Bytes same = half;
    same.insert(same.end(), half.begin(), half.end());
    Ctx enc(c);
    EXPECT_FALSE(enc.init(true, &same, &tweak));
    EXPECT_EQ(last_reason(), PROV_R_XTS_DUPLICATED_KEYS);
    Ctx dec(c);
    EXPECT_TRUE(dec.init(false, &same, &tweak));

    const Bytes key = random_bytes(64);
    // Fifteen bytes is less than one block, which XTS cannot process, so the whole crypt fails.
    EXPECT_FALSE(crypt(c, true, key, &tweak, random_bytes(15)).has_value());
    Ctx big(c);
    ASSERT_TRUE(big.init(true, &key, &tweak));
    // One byte over 2^24 is refused with its own reason, and exactly 2^24 bytes on the same
    // context is accepted.
    Bytes unit((size_t(1) << 24) + 1), out;
    EXPECT_FALSE(big.update(unit, &out));
    EXPECT_EQ(last_reason(), PROV_R_XTS_DATA_UNIT_IS_TOO_LARGE);
    unit.resize(size_t(1) << 24);
    EXPECT_TRUE(big.update(unit, &out));

    /* Each update is a whole data unit with the same tweak; a partial last block is stolen. */
    for (size_t len : {16, 17, 31, 32, 100}) {
        const Bytes pt = random_bytes(len);
        auto ct = crypt(c, true, key, &tweak, pt);
        ASSERT_TRUE(ct.has_value()) << len;
        auto back = crypt(c, false, key, &tweak, *ct);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, pt) << len;
    }
}

// Plain AES wrap refuses 8 bytes and 20 bytes. The padded variant takes a single byte and wraps it
// to 16. An update also reports the needed size and fails cleanly on a tampered wrapping.
TEST(ProvAesWrap, LengthsAndOutputRoom)
{
    const Bytes key = random_bytes(16);
    const Cipher *wrap = Cipher::find("AES-128-WRAP"), *pad = Cipher::find("id-aes128-wrap-pad");
    ASSERT_NE(wrap, nullptr);
    ASSERT_NE(pad, nullptr);
    // Eight bytes is below the accepted minimum, and 20 is not a multiple of 8. Both must fail
    // with PROV_R_INVALID_INPUT_LENGTH.
    EXPECT_FALSE(crypt(wrap, true, key, nullptr, random_bytes(8)).has_value());
    EXPECT_EQ(last_reason(), PROV_R_INVALID_INPUT_LENGTH);
    EXPECT_FALSE(crypt(wrap, true, key, nullptr, random_bytes(20)).has_value());
    EXPECT_EQ(last_reason(), PROV_R_INVALID_INPUT_LENGTH);

    auto one = crypt(pad, true, key, nullptr, Bytes{0x42});
    ASSERT_TRUE(one.has_value());
    // The padded variant pads the single byte up to 8, then adds 8 bytes of integrity value,
    // giving 16.
    EXPECT_EQ(one->size(), 16u);
    auto back = crypt(pad, false, key, nullptr, *one);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, Bytes{0x42});

    /* Wrapping writes 8 bytes more than it reads: room for the input alone is too little. */
    Ctx ctx(wrap);
    ASSERT_TRUE(ctx.init(true, &key, nullptr));
    const Bytes in = random_bytes(16);
    Bytes out(in.size());
    size_t outl = 0;
    EXPECT_FALSE(ctx.update_raw(out.data(), &outl, out.size(), in.data(), in.size()));
    EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    /* A null output asks for the size. */
    EXPECT_TRUE(ctx.update_raw(nullptr, &outl, 0, in.data(), in.size()));
    // A 16-byte key wraps to 16 + 8 = 24 bytes.
    EXPECT_EQ(outl, 24u);

    /* A tampered wrapping fails and leaves nothing of the key in the output. */
    auto wrapped = crypt(wrap, true, key, nullptr, in);
    ASSERT_TRUE(wrapped.has_value());
    (*wrapped)[5] ^= 1;
    Ctx dec(wrap);
    ASSERT_TRUE(dec.init(false, &key, nullptr));
    // The buffer is prefilled with 0xEE so that zeros afterwards can only come from the cipher
    // clearing its output on failure.
    Bytes plain(wrapped->size(), 0xEE);
    EXPECT_FALSE(dec.update_raw(plain.data(), &outl, plain.size(), wrapped->data(), wrapped->size()));
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), Bytes(16, 0));
}

// Converts a CS1 ciphertext to CS3 order by moving the last full block ahead of the r-byte partial
// block. For example, with 17 bytes and r = 1, byte 0 is the partial block and bytes 1 to 16 are
// C(n), so the result is C(n) followed by that one byte. When r is 16, the last two full blocks
// trade places.
Bytes swap_last_two(Bytes ct, size_t r)
{
    /* CS1 ends with C(n-1)* (r bytes) then C(n); CS3 with C(n) then C(n-1)*. */
    const size_t n = ct.size();
    Bytes partial(ct.end() - long(16 + r), ct.end() - 16), last(ct.end() - 16, ct.end());
    std::copy(last.begin(), last.end(), ct.begin() + long(n - 16 - r));
    std::copy(partial.begin(), partial.end(), ct.end() - long(r));
    return ct;
}

// AES-128-CBC-CTS is tried under each of the three ciphertext-stealing variants, selected with the
// cts-mode parameter after init. Lengths range from one block to several, with and without a
// partial tail.
TEST(ProvAesCts, VariantsDifferOnlyInTheLastTwoBlocks)
{
    const Cipher *c = Cipher::find("AES-128-CBC-CTS");
    ASSERT_NE(c, nullptr);
    const Bytes key = random_bytes(16), iv = random_bytes(16);
    auto run = [&](const char *variant, bool enc, const Bytes &in) -> std::optional<Bytes> {
        Ctx ctx(c);
        if (!ctx.init(enc, &key, &iv) || !ctx.set_utf8(KVD_CIPHER_PARAM_CTS_MODE, variant))
            return std::nullopt;
        Bytes out;
        if (!ctx.update(in, &out) || !ctx.final(&out))
            return std::nullopt;
        return out;
    };
    for (size_t len : {16, 17, 31, 32, 33, 47, 64}) {
        const Bytes pt = random_bytes(len);
        // The lowercase "cs3" is passed on purpose. It must be accepted just as "CS3" is, since
        // the next assertion requires all three runs to succeed.
        auto cs1 = run("CS1", true, pt), cs2 = run("CS2", true, pt), cs3 = run("cs3", true, pt);
        ASSERT_TRUE(cs1 && cs2 && cs3) << len;
        const size_t r = len % 16;
        /* CS1 over whole blocks is plain CBC. */
        if (r == 0) {
            Ctx cbc(Cipher::find("AES-128-CBC"));
            ASSERT_TRUE(cbc.init(true, &key, &iv));
            ASSERT_TRUE(cbc.set_uint(KVD_CIPHER_PARAM_PADDING, 0));
            Bytes want;
            ASSERT_TRUE(cbc.update(pt, &want));
            EXPECT_EQ(*cs1, want);
            EXPECT_EQ(*cs2, *cs1);
        } else {
            // With a partial tail, CS2 uses the CS3 order. With whole blocks, it matches CS1, as
            // checked above.
            EXPECT_EQ(*cs2, *cs3);
        }
        if (len > 16) {
            // At exactly 16 bytes there is only one block, so there is nothing to reorder. For
            // whole multiples, the swapped "partial" block is a full 16 bytes.
            EXPECT_EQ(swap_last_two(*cs1, r ? r : 16), *cs3) << len;
        }
        for (const char *v : {"CS1", "CS2", "CS3"}) {
            auto ct = run(v, true, pt);
            auto back = run(v, false, *ct);
            ASSERT_TRUE(back.has_value()) << v << " " << len;
            EXPECT_EQ(*back, pt) << v << " " << len;
        }
    }
    // Fifteen bytes is shorter than one block, so no variant can steal from a previous block.
    EXPECT_FALSE(run("CS3", true, random_bytes(15)).has_value());
    // An unknown variant name is refused at set_utf8, before any data, and records
    // PROV_R_FAILED_TO_SET_PARAMETER.
    EXPECT_FALSE(run("CS4", true, random_bytes(32)).has_value());
    EXPECT_EQ(last_reason(), PROV_R_FAILED_TO_SET_PARAMETER);

    /* One message per init. */
    Ctx ctx(c);
    ASSERT_TRUE(ctx.init(true, &key, &iv));
    Bytes out;
    ASSERT_TRUE(ctx.update(random_bytes(20), &out));
    // After one update has handled a message, a second update on the same init must be refused.
    EXPECT_FALSE(ctx.update(random_bytes(20), &out));
}

// Both parameterised suites in this file run once for each engine that aes_engines returns.
INSTANTIATE_TEST_SUITE_P(Engines, ProvAesModes, ::testing::ValuesIn(prov_test::aes_engines()));

} // namespace
