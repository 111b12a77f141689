// SPDX-License-Identifier: Apache-2.0
/*
 * The generic cipher framework on its own: block buffering, PKCS#7 padding and the TLS record
 * mode, driven over a toy block cipher (XOR with a constant) so that every byte of the output
 * is predictable; and the NULL cipher through the provider.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "ciphers/prov_harness.h"
#include "providers/common/proverr.h"
#include "providers/implementations/ciphers/ciphercommon.h"

using prov_test::Bytes;
using prov_test::last_reason;

namespace {

// Both directions of the toy cipher and the toy() reference XOR with this one constant, so
// applying it twice gives back the input and encryption and decryption are the same byte map.
constexpr unsigned char toy_key = 0xA5;

// Ignores the key entirely and always succeeds, so the all-zero key and IV the fixture passes have
// no effect on any output.
int toy_init(PROV_CIPHER_CTX *, const unsigned char *, size_t)
{
    return 1;
}

// Each byte is mapped on its own, with no chaining through the IV, so the CBC numbering changes
// nothing. The ciphertext of any padded input is therefore just toy() of it, which the tests
// compare against.
int toy_cipher(PROV_CIPHER_CTX *, unsigned char *out, const unsigned char *in, size_t len)
{
    for (size_t i = 0; i < len; i++)
        out[i] = in[i] ^ toy_key;
    return 1;
}

// A flat byte copy of the whole context; the toy keeps no state of its own that would need deeper
// copying.
void toy_copy(PROV_CIPHER_CTX *dst, const PROV_CIPHER_CTX *src)
{
    std::memcpy(dst, src, sizeof(*dst));
}

// Initialiser order follows the hardware table: init hook, block function, copy hook.
const PROV_CIPHER_HW toy_hw = {toy_init, toy_cipher, toy_copy};

// Reference model of the toy cipher, used to predict ciphertext and to strip it again for
// inspection.
Bytes toy(const Bytes &in)
{
    Bytes out(in);
    for (auto &b : out)
        b ^= toy_key;
    return out;
}

/* A generic context over the toy cipher; blocksize 16, CBC numbering, no provider. */
class Toy {
public:
    // The context is zeroed by calloc before initkey fills in 128-bit key, block and IV sizes. The
    // TLS version and MAC size are always passed at init; the default version of zero keeps the
    // ordinary padded block mode that the padding tests expect.
    explicit Toy(bool enc, unsigned int tlsversion = 0, size_t macsize = 0)
    {
        ctx_ = static_cast<PROV_CIPHER_CTX *>(std::calloc(1, sizeof(PROV_CIPHER_CTX)));
        kvd_cipher_generic_initkey(ctx_, 128, 128, 128, KVD_CIPH_CBC_MODE, 0, &toy_hw, nullptr);
        const unsigned char key[16] = {};
        const unsigned char iv[16] = {};
        auto init = enc ? kvd_cipher_generic_einit : kvd_cipher_generic_dinit;
        KVD_PARAM params[] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_TLS_VERSION, &tlsversion),
                              KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_TLS_MAC_SIZE, &macsize),
                              KVD_PARAM_construct_end()};
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void, and a constructor is not one.
        EXPECT_EQ(init(ctx_, key, sizeof(key), iv, sizeof(iv), params), 1);
    }
    ~Toy()
    {
        // The context came from calloc rather than a provider's newctx, so it is reset through the
        // framework and then released with the matching free.
        kvd_cipher_generic_reset_ctx(ctx_);
        std::free(ctx_);
    }
    // Copying would leave two owners of ctx_ and free it twice.
    Toy(const Toy &) = delete;
    Toy &operator=(const Toy &) = delete;

    PROV_CIPHER_CTX *ctx() { return ctx_; }
    void set_padding(unsigned int pad)
    {
        KVD_PARAM p[] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_PADDING, &pad), KVD_PARAM_construct_end()};
        ASSERT_EQ(kvd_cipher_generic_set_ctx_params(ctx_, p), 1);
    }
    // Output room is the input plus one spare block, capped by room so a test can offer too
    // little. For example, 32 input bytes with room 16 ask the framework to write two whole blocks
    // into 16 bytes.
    bool update(const Bytes &in, Bytes *out, size_t room = ~size_t(0))
    {
        Bytes buf(in.size() + 16);
        size_t outl = 0;
        if (!kvd_cipher_generic_block_update(ctx_, buf.data(), &outl, std::min(room, buf.size()), in.data(),
                                             in.size()))
            return false;
        // Only the outl bytes the framework reports are appended; the rest of buf is scratch.
        out->insert(out->end(), buf.begin(), buf.begin() + long(outl));
        return true;
    }
    // One block of room is all final ever needs, since it writes at most the last padded block.
    bool final(Bytes *out)
    {
        Bytes buf(16);
        size_t outl = 0;
        if (!kvd_cipher_generic_block_final(ctx_, buf.data(), &outl, buf.size()))
            return false;
        out->insert(out->end(), buf.begin(), buf.begin() + long(outl));
        return true;
    }

private:
    PROV_CIPHER_CTX *ctx_;
};

// Always adds between 1 and 16 bytes, each equal to the count. 20 bytes gain 12 bytes of value 12
// (32 in all); 0 or 16 bytes gain a full block of value 16.
Bytes pkcs7(const Bytes &in)
{
    Bytes out(in);
    size_t n = 16 - in.size() % 16;
    out.insert(out.end(), n, uint8_t(n));
    return out;
}

TEST(ProvFramework, PaddingRoundTripsAtEveryBlockBoundary)
{
    // Lengths sit on both sides of the one- and two-block boundaries, plus the empty message and a
    // longer one.
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
        const Bytes pt = prov_test::random_bytes(len);
        Toy enc(true);
        Bytes ct;
        ASSERT_TRUE(enc.update(pt, &ct));
        ASSERT_TRUE(enc.final(&ct));
        EXPECT_EQ(ct, toy(pkcs7(pt))) << len;

        /* Decrypting byte by byte gives what one call gives. */
        Toy dec(false);
        Bytes back;
        // Feeding one byte per call makes the framework buffer partial blocks across every update.
        for (uint8_t b : ct)
            ASSERT_TRUE(dec.update(Bytes{b}, &back));
        ASSERT_TRUE(dec.final(&back));
        EXPECT_EQ(back, pt) << len;
    }
}

TEST(ProvFramework, DecryptHoldsBackTheLastBlockForFinal)
{
    const Bytes pt = prov_test::random_bytes(20);
    const Bytes ct = toy(pkcs7(pt));
    ASSERT_EQ(ct.size(), 32u);
    Toy dec(false);
    Bytes out;
    ASSERT_TRUE(dec.update(ct, &out));
    // 20 bytes pad to 32; update releases only the first block and keeps the last one, which may
    // hold the padding, so that final can check and strip it.
    EXPECT_EQ(out.size(), 16u);
    ASSERT_TRUE(dec.final(&out));
    EXPECT_EQ(out, pt);
}

TEST(ProvFramework, UnpaddedFinalNeedsWholeBlocks)
{
    Toy enc(true);
    enc.set_padding(0);
    Bytes out;
    ASSERT_TRUE(enc.update(Bytes(5, 1), &out));
    // With padding off, five leftover bytes cannot form a block, so final refuses them.
    EXPECT_FALSE(enc.final(&out));
    EXPECT_EQ(last_reason(), PROV_R_WRONG_FINAL_BLOCK_LENGTH);

    Toy whole(true);
    whole.set_padding(0);
    Bytes out2;
    ASSERT_TRUE(whole.update(Bytes(32, 1), &out2));
    ASSERT_TRUE(whole.final(&out2));
    // With padding off, 32 bytes finish cleanly and no extra padding block appears.
    EXPECT_EQ(out2, toy(Bytes(32, 1)));
}

TEST(ProvFramework, BadPaddingIsBadDecrypt)
{
    struct Case {
        const char *what;
        uint8_t last;
        size_t corrupt; /* index of a padding byte to change; 16 = none */
    };
    // A length byte of 0 or 17 is out of range. A length of 4 makes bytes 12 to 15 padding, so
    // flipping byte 13 breaks it. A length of 16 makes the whole block padding, so flipping byte 0
    // breaks it.
    const Case cases[] = {{"zero length byte", 0, 16},
                          {"length above the block", 17, 16},
                          {"a padding byte differs", 4, 13},
                          {"first of sixteen differs", 16, 0}};
    for (const Case &c : cases) {
        // A block of 16 identical bytes is valid padding only when that byte is from 1 to 16 and
        // none is flipped.
        Bytes block(16, c.last);
        if (c.corrupt < 16)
            block[c.corrupt] ^= 1;
        Toy dec(false);
        Bytes out;
        ASSERT_TRUE(dec.update(toy(block), &out));
        EXPECT_FALSE(dec.final(&out)) << c.what;
        EXPECT_EQ(last_reason(), PROV_R_BAD_DECRYPT) << c.what;
    }
}

TEST(ProvFramework, UpdateRefusesTooSmallRoom)
{
    Toy enc(true);
    Bytes out;
    EXPECT_FALSE(enc.update(Bytes(32, 0), &out, 16));
    EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
}

/* TLS records: encrypt pads in place, decrypt strips padding and MAC in constant time. */
class TlsRecord : public ::testing::TestWithParam<unsigned int> {};

// Encrypts in place: rec starts as the plaintext, with room after it for the padding the record
// mode appends. outl is the padded length, and the spare tail is trimmed to it.
Bytes tls_encrypt(unsigned int version, const Bytes &plain, size_t macsize)
{
    Toy enc(true, version, macsize);
    Bytes rec(plain);
    rec.resize(plain.size() + 16 + 256);
    size_t outl = 0;
    EXPECT_EQ(
        kvd_cipher_generic_block_update(enc.ctx(), rec.data(), &outl, rec.size(), rec.data(), plain.size()),
        1);
    rec.resize(outl);
    return rec;
}

// Outcome of opening a record: whether update succeeded, the payload length it reported, and a
// copy of the MAC.
struct Opened {
    bool ok;
    size_t len;
    Bytes mac;
};

// rec is taken by value because decryption overwrites it. The MAC pointer from get_ctx_params is
// read before dec and rec are destroyed on return, so its bytes must be copied here.
Opened tls_decrypt(unsigned int version, Bytes rec, size_t macsize)
{
    Toy dec(false, version, macsize);
    size_t outl = 0;
    Opened o{};
    o.ok = kvd_cipher_generic_block_update(dec.ctx(), rec.data(), &outl, rec.size(), rec.data(), rec.size())
           == 1;
    o.len = outl;
    const void *mac = nullptr;
    KVD_PARAM p[] = {KVD_PARAM_construct_octet_ptr(KVD_CIPHER_PARAM_TLS_MAC, const_cast<void **>(&mac), 0),
                     KVD_PARAM_construct_end()};
    if (o.ok && kvd_cipher_generic_get_ctx_params(dec.ctx(), p) && mac != nullptr)
        o.mac.assign(static_cast<const uint8_t *>(mac), static_cast<const uint8_t *>(mac) + macsize);
    return o;
}

TEST_P(TlsRecord, GoodPaddingYieldsPayloadAndMac)
{
    const unsigned int version = GetParam();
    // Versions comparing at or above TLS 1.1 carry a block-sized explicit IV at the front of the
    // record.
    const size_t explicit_iv = version >= KVD_TLS1_1_VERSION ? 16 : 0;
    const size_t macsize = 20;
    // Without the IV, payload 12 plus a 20-byte MAC is 32 bytes, already whole blocks, so a full
    // block of 16 bytes of value 15 is added and the record becomes 48.
    for (size_t payload : {0, 1, 11, 12, 27, 100}) {
        const Bytes iv = prov_test::random_bytes(explicit_iv), data = prov_test::random_bytes(payload),
                    mac = prov_test::random_bytes(macsize);
        Bytes plain(iv);
        plain.insert(plain.end(), data.begin(), data.end());
        plain.insert(plain.end(), mac.begin(), mac.end());
        Bytes rec = tls_encrypt(version, plain, macsize);
        ASSERT_EQ(rec.size() % 16, 0u);
        /* The padding the record layer expects: n + 1 bytes of value n (SSL 3.0: only the last). */
        Bytes clear = toy(rec);
        const size_t n = clear.back();
        ASSERT_EQ(clear.size(), plain.size() + n + 1);
        if (version != KVD_SSL3_VERSION) {
            for (size_t i = plain.size(); i < clear.size(); i++)
                ASSERT_EQ(clear[i], n);
        }

        // Round trip: the reported length excludes the explicit IV, the padding and the MAC, and
        // the MAC comes back separately.
        Opened o = tls_decrypt(version, rec, macsize);
        ASSERT_TRUE(o.ok) << payload;
        EXPECT_EQ(o.len, payload);
        EXPECT_EQ(o.mac, mac) << payload;
    }
}

TEST_P(TlsRecord, BadPaddingGivesARandomMacNotAFailure)
{
    const unsigned int version = GetParam();
    const size_t macsize = 20;
    const Bytes mac = prov_test::random_bytes(macsize);
    // 46 plaintext bytes plus a 20-byte MAC make 66; padding to 80 adds 14 bytes of value 13, so
    // the second-to-last byte is a padding byte.
    Bytes plain = prov_test::random_bytes(16 + 30);
    plain.insert(plain.end(), mac.begin(), mac.end());
    Bytes clear = toy(tls_encrypt(version, plain, macsize));
    /* SSL 3.0 checks only that the length fits a block; the others check every padding byte. */
    if (version == KVD_SSL3_VERSION)
        clear.back() = 0xC8;
    else
        clear[clear.size() - 2] ^= 0x01;
    // The record still opens: bad padding is reported only through a MAC that differs from the one
    // sent, not through a failed update.
    Opened o = tls_decrypt(version, toy(clear), macsize);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.mac.size(), macsize);
    EXPECT_NE(o.mac, mac);
}

TEST_P(TlsRecord, FinalIsRefused)
{
    // In the record mode a whole record goes through one update, so final is refused.
    Toy enc(true, GetParam(), 20);
    Bytes out;
    EXPECT_FALSE(enc.final(&out));
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
}

// Each parameterised record test runs once per listed protocol version.
INSTANTIATE_TEST_SUITE_P(Versions, TlsRecord,
                         ::testing::Values(KVD_SSL3_VERSION, KVD_TLS1_VERSION, KVD_TLS1_1_VERSION,
                                           KVD_TLS1_2_VERSION, KVD_DTLS1_2_VERSION));

// Distinct input and output buffers are refused in the record mode; tls_encrypt and tls_decrypt
// always pass the same buffer.
TEST(ProvFramework, TlsRecordMustBeInPlace)
{
    Toy enc(true, KVD_TLS1_2_VERSION, 20);
    Bytes in(64), out(128);
    size_t outl = 0;
    EXPECT_EQ(kvd_cipher_generic_block_update(enc.ctx(), out.data(), &outl, out.size(), in.data(), in.size()),
              0);
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
}

TEST(ProvNull, CopiesAndSplitsOffTheTlsMac)
{
    const prov_test::Cipher *c = prov_test::Cipher::find("NULL");
    ASSERT_NE(c, nullptr);
    const Bytes in = prov_test::random_bytes(20);
    // The NULL cipher takes an empty key and no IV, and output equals input.
    auto out = prov_test::crypt(c, true, Bytes{}, nullptr, in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, in);

    prov_test::Ctx ctx(c);
    ASSERT_TRUE(ctx.init(false, nullptr, nullptr));
    // With a 16-byte MAC size, a 20-byte decrypt yields 4 payload bytes and 16 MAC bytes.
    ASSERT_TRUE(ctx.set_size(KVD_CIPHER_PARAM_TLS_MAC_SIZE, 16));
    Bytes plain;
    ASSERT_TRUE(ctx.update(in, &plain));
    EXPECT_EQ(plain, Bytes(in.begin(), in.begin() + 4));
    const void *mac = nullptr;
    KVD_PARAM p[] = {KVD_PARAM_construct_octet_ptr(KVD_CIPHER_PARAM_TLS_MAC, const_cast<void **>(&mac), 0),
                     KVD_PARAM_construct_end()};
    ASSERT_EQ(c->get_ctx_params(ctx.raw(), p), 1);
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(Bytes(static_cast<const uint8_t *>(mac), static_cast<const uint8_t *>(mac) + 16),
              Bytes(in.begin() + 4, in.end()));

    // Ten bytes cannot hold a 16-byte MAC, so update fails.
    EXPECT_FALSE(ctx.update(Bytes(10, 0), &plain)) << "shorter than the MAC";
    EXPECT_EQ(c->size_param(KVD_CIPHER_PARAM_KEYLEN), 0u);
    EXPECT_EQ(c->size_param(KVD_CIPHER_PARAM_IVLEN), 0u);
}

} // namespace
