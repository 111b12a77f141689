// SPDX-License-Identifier: Apache-2.0
/*
 * GCM, CCM and OCB as AEADs: AAD in pieces, every split of the data, tags that must match,
 * tampering that must fail without releasing plaintext, and each framework's own rules (IV
 * states, TLS records, the lengths CCM needs first).
 */
#include <gtest/gtest.h>

#include <korvid/core_names.h>

#include "ciphers/prov_harness.h"
#include "providers/common/proverr.h"

using prov_test::Bytes;
using prov_test::Cipher;
using prov_test::Ctx;
using prov_test::last_reason;
using prov_test::random_bytes;

namespace {

struct Sealed {
    // The ciphertext and the 16-byte tag from one seal.
    Bytes ct, tag;
};

/* GCM and OCB stream: AAD and data in pieces of the given size (0: one call). */
std::optional<Sealed> seal(const char *name, const Bytes &key, const Bytes &iv, const Bytes &aad,
                           const Bytes &pt, size_t piece)
{
    // The IV length is set between the key and the IV, so the IV given next is taken at that
    // length.
    Ctx ctx(Cipher::find(name));
    if (!ctx.init(true, &key, nullptr) || !ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, iv.size())
        || !ctx.init(true, nullptr, &iv))
        return std::nullopt;
    auto feed = [&](const Bytes &in, Bytes *out) {
        // Piece 0 sends everything in one call. An empty input makes no update call at all, so
        // empty AAD or data is never fed.
        size_t step = piece ? piece : std::max<size_t>(in.size(), 1);
        // For example, 17 bytes in pieces of 5 go in as 5, 5, 5 and 2.
        for (size_t at = 0; at < in.size(); at += step)
            if (!ctx.update(Bytes(in.begin() + long(at), in.begin() + long(std::min(in.size(), at + step))),
                            out))
                return false;
        return true;
    };
    Sealed s;
    // AAD goes first with no output buffer, then the data, then final. The tag can only be read
    // after final.
    if (!feed(aad, nullptr) || !feed(pt, &s.ct) || !ctx.final(&s.ct))
        return std::nullopt;
    auto tag = ctx.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, 16);
    if (!tag)
        return std::nullopt;
    s.tag = *tag;
    return s;
}

/* The plaintext, or nullopt when the tag does not match; out shows what was written. */
std::optional<Bytes> open(const char *name, const Bytes &key, const Bytes &iv, const Bytes &aad,
                          const Sealed &s)
{
    Ctx ctx(Cipher::find(name));
    // The expected tag is set before any data, so final can compare against it.
    if (!ctx.init(false, &key, nullptr) || !ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, iv.size())
        || !ctx.init(false, nullptr, &iv) || !ctx.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, s.tag))
        return std::nullopt;
    Bytes out;
    // Empty AAD is skipped. A failed final means the tag did not match, and whatever was written
    // into out is dropped with it.
    if ((!aad.empty() && !ctx.update(aad, nullptr)) || !ctx.update(s.ct, &out) || !ctx.final(&out))
        return std::nullopt;
    return out;
}

class ProvAead : public ::testing::TestWithParam<kvd_test::Engine> {};

TEST_P(ProvAead, GcmAndOcbSplitsAgreeAndTamperingFails)
{
    // Every check in this test runs under the AES engine given as the parameter.
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const char *name : {"AES-128-GCM", "AES-256-GCM", "AES-192-GCM", "AES-128-OCB", "AES-256-OCB"}) {
        const size_t keylen = Cipher::find(name)->size_param(KVD_CIPHER_PARAM_KEYLEN);
        const Bytes key = random_bytes(keylen), iv = random_bytes(12);
        // Lengths sit around the 16-byte block boundaries. AAD is the length modulo 40 long, so 65
        // gets 25 bytes and 600 gets none.
        for (size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 600}) {
            const Bytes pt = random_bytes(len), aad = random_bytes(len % 40);
            auto whole = seal(name, key, iv, aad, pt, 0);
            ASSERT_TRUE(whole.has_value()) << name << " " << len;
            // GCM and OCB add no padding, so the ciphertext is exactly as long as the plaintext.
            ASSERT_EQ(whole->ct.size(), len);
            // Feeding 1, 5, 16 or 17 bytes at a time must give the same ciphertext and tag as a
            // single call.
            for (size_t piece : {1, 5, 16, 17}) {
                auto split = seal(name, key, iv, aad, pt, piece);
                ASSERT_TRUE(split.has_value());
                EXPECT_EQ(split->ct, whole->ct) << name << " " << len << "/" << piece;
                EXPECT_EQ(split->tag, whole->tag) << name << " " << len << "/" << piece;
            }
            auto back = open(name, key, iv, aad, *whole);
            ASSERT_TRUE(back.has_value()) << name << " " << len;
            EXPECT_EQ(*back, pt);

            // Separate single-bit changes to the tag, the middle of the ciphertext and the last
            // AAD byte must each make opening fail.
            Sealed bad = *whole;
            bad.tag[0] ^= 1;
            EXPECT_FALSE(open(name, key, iv, aad, bad).has_value()) << name << " tag";
            if (len > 0) {
                bad = *whole;
                bad.ct[len / 2] ^= 0x80;
                EXPECT_FALSE(open(name, key, iv, aad, bad).has_value()) << name << " data";
            }
            if (!aad.empty()) {
                Bytes aad2 = aad;
                aad2.back() ^= 1;
                EXPECT_FALSE(open(name, key, iv, aad2, *whole).has_value()) << name << " aad";
            }
        }
    }
}

TEST(ProvGcm, IvStatesAndTagRules)
{
    const Cipher *c = Cipher::find("AES-128-GCM");
    const Bytes key = random_bytes(16), iv = random_bytes(12);
    {
        /* AAD after data. */
        Ctx ctx(c);
        // Once data has been processed, further AAD is refused.
        ASSERT_TRUE(ctx.init(true, &key, &iv));
        Bytes out;
        ASSERT_TRUE(ctx.update(random_bytes(20), &out));
        EXPECT_FALSE(ctx.update(random_bytes(5), nullptr));
    }
    {
        /* Decryption needs a tag for its final, and never reports one. */
        Ctx ctx(c);
        ASSERT_TRUE(ctx.init(false, &key, &iv));
        Bytes out;
        ASSERT_TRUE(ctx.update(random_bytes(20), &out));
        // With no tag set, a decrypting final fails, and reading a tag is refused as well. The
        // last reason recorded is an invalid tag.
        EXPECT_FALSE(ctx.final(&out));
        EXPECT_FALSE(ctx.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, 16).has_value());
        EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG);
    }
    {
        /* Without an IV, encryption draws one (different each time); decryption refuses. */
        Ctx a(c), b(c);
        // With no IV given, both contexts draw their own, so the same key and all-zero input still
        // encrypt differently. The drawn IV can be read back at 12 bytes.
        ASSERT_TRUE(a.init(true, &key, nullptr));
        ASSERT_TRUE(b.init(true, &key, nullptr));
        Bytes ca, cb;
        ASSERT_TRUE(a.update(Bytes(32, 0), &ca));
        ASSERT_TRUE(b.update(Bytes(32, 0), &cb));
        EXPECT_NE(ca, cb);
        auto drawn = a.get_octets(KVD_CIPHER_PARAM_IV, 12);
        ASSERT_TRUE(drawn.has_value());
        EXPECT_EQ(drawn->size(), 12u);
        Ctx d(c);
        ASSERT_TRUE(d.init(false, &key, nullptr));
        Bytes out;
        // A decrypting context with no IV refuses data.
        EXPECT_FALSE(d.update(Bytes(32, 0), &out));
    }
    {
        /* After a final, data waits for a new IV. */
        Ctx ctx(c);
        ASSERT_TRUE(ctx.init(true, &key, &iv));
        Bytes out;
        ASSERT_TRUE(ctx.update(random_bytes(16), &out));
        ASSERT_TRUE(ctx.final(&out));
        // After final, data is refused until the IV is given again. The key is kept, which is why
        // it is passed as null on re-init.
        EXPECT_FALSE(ctx.update(random_bytes(16), &out));
        ASSERT_TRUE(ctx.init(true, nullptr, &iv));
        EXPECT_TRUE(ctx.update(random_bytes(16), &out));
    }
    Ctx ctx(c);
    ASSERT_TRUE(ctx.init(false, &key, &iv));
    // A 17-byte tag, longer than 16, is refused, and so is an IV length of 0.
    EXPECT_FALSE(ctx.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, random_bytes(17)));
    EXPECT_FALSE(ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, 0));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
}

// A 13-byte TLS AAD whose last two bytes hold the record length big-endian; for example, 108 gives
// 0x00 and 0x6C.
Bytes tls_aad(size_t record_len)
{
    Bytes aad = random_bytes(13);
    aad[11] = uint8_t(record_len >> 8);
    aad[12] = uint8_t(record_len);
    return aad;
}

TEST(ProvGcm, TlsRecords)
{
    const Cipher *c = Cipher::find("AES-256-GCM");
    const Bytes key = random_bytes(32), fixed = random_bytes(4), payload = random_bytes(100);
    /* The record header states the payload with its nonce; decrypting, with its tag as well. */
    const Bytes aad = tls_aad(8 + payload.size()), daad_in = [&] {
        Bytes a = aad;
        a[12] = uint8_t(8 + payload.size() + 16);
        return a;
    }();

    Ctx enc(c);
    ASSERT_TRUE(enc.init(true, &key, nullptr));
    ASSERT_TRUE(enc.set_octets(KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, fixed));
    ASSERT_TRUE(enc.set_octets(KVD_CIPHER_PARAM_AEAD_TLS1_AAD, aad));
    // The context reports the 16 bytes the record grows by, which is the tag.
    EXPECT_EQ(enc.get_size(KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD), std::optional<size_t>(16));
    // The record is 8 bytes for the explicit nonce, then the 100-byte payload, then 16 bytes of
    // room for the tag. All 124 bytes are encrypted in place.
    Bytes rec(8);
    rec.insert(rec.end(), payload.begin(), payload.end());
    rec.resize(rec.size() + 16);
    size_t outl = 0;
    ASSERT_TRUE(enc.update_raw(rec.data(), &outl, rec.size(), rec.data(), rec.size()));
    EXPECT_EQ(outl, rec.size());

    // Each attempt uses a fresh decrypting context fed the same fixed IV part and the decrypting
    // AAD.
    auto open_record = [&](Bytes r) -> std::optional<Bytes> {
        Ctx dec(c);
        Bytes daad = daad_in;
        if (!dec.init(false, &key, nullptr) || !dec.set_octets(KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, fixed)
            || !dec.set_octets(KVD_CIPHER_PARAM_AEAD_TLS1_AAD, daad))
            return std::nullopt;
        size_t n = 0;
        bool ok = dec.update_raw(r.data(), &n, r.size(), r.data(), r.size());
        // The plaintext sits after the 8-byte nonce. On failure that span must be all zeros.
        Bytes plain(r.begin() + 8, r.begin() + 8 + long(payload.size()));
        if (!ok) {
            EXPECT_EQ(plain, Bytes(payload.size(), 0)) << "a forged record leaves no plaintext";
            return std::nullopt;
        }
        EXPECT_EQ(n, payload.size());
        return plain;
    };
    auto plain = open_record(rec);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, payload);
    Bytes forged = rec;
    // Byte 20 falls inside the payload, which spans bytes 8 to 107.
    forged[20] ^= 4;
    EXPECT_FALSE(open_record(forged).has_value());

    /* A decrypting context needs room for the nonce and the tag in the stated length. */
    Ctx dec(c);
    ASSERT_TRUE(dec.init(false, &key, nullptr));
    // A stated length of 20 is less than the 24 bytes the nonce and tag need, so the AAD is
    // refused as invalid.
    EXPECT_FALSE(dec.set_octets(KVD_CIPHER_PARAM_AEAD_TLS1_AAD, tls_aad(20)));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_AAD);
}

TEST(ProvCcm, LengthsFirstAndTagRules)
{
    const Cipher *c = Cipher::find("AES-128-CCM");
    const Bytes key = random_bytes(16), nonce = random_bytes(12), aad = random_bytes(20),
                pt = random_bytes(50);
    Ctx bad(c);
    ASSERT_TRUE(bad.init(true, &key, nullptr));
    // A 14-byte nonce is refused for CCM, as is a 5-byte tag length. An encrypting context refuses
    // a tag value because it produces its own.
    EXPECT_FALSE(bad.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, 14));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
    EXPECT_FALSE(bad.set_octets_len(KVD_CIPHER_PARAM_AEAD_TAG, 5));
    EXPECT_EQ(last_reason(), PROV_R_INVALID_TAG_LENGTH);
    EXPECT_FALSE(bad.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, random_bytes(16)));
    EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_NEEDED);

    Ctx enc(c);
    ASSERT_TRUE(enc.init(true, &key, nullptr));
    ASSERT_TRUE(enc.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, nonce.size()));
    // Only the tag length is set here. Asking for the tag before any data fails because none has
    // been computed.
    ASSERT_TRUE(enc.set_octets_len(KVD_CIPHER_PARAM_AEAD_TAG, 16));
    ASSERT_TRUE(enc.init(true, nullptr, &nonce));
    EXPECT_FALSE(enc.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, 16).has_value());
    EXPECT_EQ(last_reason(), PROV_R_TAG_NOT_SET);
    size_t outl = 0;
    // Null input and output with a length give CCM the total message length before the AAD, which
    // this context requires.
    ASSERT_TRUE(enc.update_raw(nullptr, &outl, pt.size(), nullptr, pt.size()));
    ASSERT_TRUE(enc.update(aad, nullptr));
    Bytes ct;
    ASSERT_TRUE(enc.update(pt, &ct));
    ASSERT_TRUE(enc.final(&ct));
    auto tag = enc.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, 16);
    ASSERT_TRUE(tag.has_value());

    // -1 leaves everything intact, 0 flips a tag bit, and 1 flips a ciphertext bit.
    for (int flip : {-1, 0, 1}) {
        Bytes t = *tag, body = ct;
        if (flip == 0)
            t[3] ^= 1;
        if (flip == 1)
            body[7] ^= 1;
        Ctx dec(c);
        ASSERT_TRUE(dec.init(false, &key, nullptr));
        ASSERT_TRUE(dec.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, nonce.size()));
        ASSERT_TRUE(dec.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, t));
        ASSERT_TRUE(dec.init(false, nullptr, &nonce));
        ASSERT_TRUE(dec.update_raw(nullptr, &outl, body.size(), nullptr, body.size()));
        ASSERT_TRUE(dec.update(aad, nullptr));
        // The 0xEE fill shows whether a refused decryption zeroed the ciphertext-sized span.
        Bytes out(body.size() + 16, 0xEE);
        bool ok = dec.update_raw(out.data(), &outl, out.size(), body.data(), body.size());
        EXPECT_EQ(ok, flip < 0);
        if (ok) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + long(outl)), pt);
        } else {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + long(body.size())), Bytes(body.size(), 0));
        }
        /* The nonce and tag are spent either way. */
        EXPECT_FALSE(dec.update_raw(out.data(), &outl, out.size(), body.data(), body.size()));
    }
}

// The parameterized AEAD test runs once for each AES engine available.
INSTANTIATE_TEST_SUITE_P(Engines, ProvAead, ::testing::ValuesIn(prov_test::aes_engines()));

} // namespace
