// SPDX-License-Identifier: Apache-2.0
/*
 * GCM: the NIST and Wycheproof vectors under every GHASH engine, streaming
 * in every split against one call, the AAD order and length limits, the
 * stitched AES-GCM loops against the generic path, and libgcrypt on random
 * keys, IVs and lengths.
 */
#include <gtest/gtest.h>

#include <korvid/modes.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/modes.h"
#include "ciphers/modes_support.h"
#include "support/cavp.h"
#include "support/engines.h"

using namespace modes_test;
using kvd_test::CavpRecord;
using kvd_test::Engine;
using kvd_test::to_hex;

namespace {

// The ciphertext and the full 16-byte tag. Vectors with shorter tags are compared against a prefix
// of tag.
struct Sealed {
    Bytes ct, tag;
};

/* One call each for AAD and data; stream selects the 32-bit-counter bulk path. */
Sealed seal(const AES_KEY &ks, const Bytes &iv, const Bytes &aad, const Bytes &pt, bool stream = false)
{
    // A fresh context for each call, so each message starts with no AAD or data counted. The init
    // call takes a non-const key pointer, hence the const_cast.
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY *>(&ks), aes_enc());
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    // AAD has to go in before any data: once data has been processed, CRYPTO_gcm128_aad returns
    // -2, as AadAfterDataAndLengthLimits shows.
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
    Sealed s{Bytes(pt.size()), Bytes(16)};
    // With stream set, the data goes through the 32-bit-counter entry with aes_ctr32. That helper
    // encrypts whole blocks and carries the counter only through bytes 12 to 15.
    const int r = stream ? CRYPTO_gcm128_encrypt_ctr32(&ctx, pt.data(), s.ct.data(), pt.size(), aes_ctr32)
                         : CRYPTO_gcm128_encrypt(&ctx, pt.data(), s.ct.data(), pt.size());
    EXPECT_EQ(r, 0);
    // The tag is always taken at its full 16 bytes, whatever length the vector uses.
    CRYPTO_gcm128_tag(&ctx, s.tag.data(), 16);
    return s;
}

/* The plaintext, or nothing when the tag (of its own length) does not verify. */
bool open(const AES_KEY &ks, const Bytes &iv, const Bytes &aad, const Bytes &ct, const Bytes &tag, Bytes &pt)
{
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY *>(&ks), aes_enc());
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
    // Decryption writes the plaintext whether or not the tag later verifies. A caller must look at
    // the return value before trusting pt.
    pt.assign(ct.size(), 0);
    EXPECT_EQ(CRYPTO_gcm128_decrypt(&ctx, ct.data(), pt.data(), ct.size()), 0);
    // The tag is checked at its own length, so an 8-byte vector tag is compared on 8 bytes. finish
    // returns 0 only on a match, and a 17-byte tag is refused (see
    // FinishRejectsWrongAndOverlongTags).
    return CRYPTO_gcm128_finish(&ctx, tag.data(), tag.size()) == 0;
}

// Each parameter is one engine row from engines_all_on_and_alone for GHASH. Every test in this
// suite runs once per row.
class GcmEngines : public ::testing::TestWithParam<Engine> {};

TEST_P(GcmEngines, CavpEncrypt)
{
    // All GCM calls in the body run under the engine row given by the parameter.
    KVD_ENGINE_SCOPE(scope, GetParam());
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/cavp-gcm/gcmEncryptExtIV128.rsp"))) {
        const AES_KEY ks = aes_key(r.bytes("Key"));
        const Bytes tag = r.bytes("Tag");
        // Sealed with the full tag. The next check compares only the first tag.size() bytes, so a
        // record with an 8-byte tag checks s.tag[0..8).
        const Sealed s = seal(ks, r.bytes("IV"), r.bytes("AAD"), r.bytes("PT"));
        EXPECT_EQ(to_hex(s.ct), to_hex(r.bytes("CT"))) << r.where;
        EXPECT_EQ(to_hex(Bytes(s.tag.begin(), s.tag.begin() + tag.size())), to_hex(tag)) << r.where;
        n++;
    }
    // This stops an unreadable or truncated vector file from passing with zero records checked.
    EXPECT_GT(n, 500u);
}

TEST_P(GcmEngines, CavpDecrypt)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    size_t pass = 0, fail = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/cavp-gcm/gcmDecrypt128.rsp"))) {
        Bytes pt;
        const bool ok =
            open(aes_key(r.bytes("Key")), r.bytes("IV"), r.bytes("AAD"), r.bytes("CT"), r.bytes("Tag"), pt);
        // Records that carry FAIL have a bad tag or data, and open must refuse them.
        const bool want_fail = r.has("FAIL");
        EXPECT_EQ(ok, !want_fail) << r.where;
        // Only passing records have a PT field to compare.
        if (!want_fail) {
            EXPECT_EQ(to_hex(pt), to_hex(r.bytes("PT"))) << r.where;
        }
        (want_fail ? fail : pass)++;
    }
    // Both kinds must occur in number, so that neither the accept branch nor the reject branch
    // goes unexercised.
    EXPECT_GT(pass, 100u);
    EXPECT_GT(fail, 100u);
}

TEST_P(GcmEngines, Wycheproof)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/wycheproof/aes_gcm_test.txt"))) {
        const Bytes iv = r.bytes("iv"), aad = r.bytes("aad"), msg = r.bytes("msg"), ct = r.bytes("ct"),
                    tag = r.bytes("tag");
        // Records with an empty IV are skipped at this layer.
        if (iv.empty())
            continue; /* refused above this layer */
        const AES_KEY ks = aes_key(r.bytes("key"));
        Bytes pt;
        // Every record goes through open, whatever its result. Only valid and invalid records are
        // checked after it, and all others are just counted.
        const bool ok = open(ks, iv, aad, ct, tag, pt);
        // Valid records also go through seal. This checks encryption against the vector's
        // ciphertext and tag prefix, besides decryption.
        if (r.get("result") == "valid") {
            const Sealed s = seal(ks, iv, aad, msg);
            EXPECT_EQ(to_hex(s.ct), to_hex(ct)) << r.where;
            EXPECT_EQ(to_hex(Bytes(s.tag.begin(), s.tag.begin() + tag.size())), to_hex(tag)) << r.where;
            EXPECT_TRUE(ok) << r.where;
            EXPECT_EQ(to_hex(pt), to_hex(msg)) << r.where;
        } else if (r.get("result") == "invalid") {
            EXPECT_FALSE(ok) << r.where;
        }
        n++;
    }
    EXPECT_GT(n, 200u);
}

/* Every split of AAD and data, and in place, gives the one-call result, with and without the bulk path. */
TEST_P(GcmEngines, SplitsAndInPlaceEqualOneCall)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    // A fixed seed keeps every run, and so every failure, the same.
    std::mt19937_64 rng(7);
    // The lengths sit around one 16-byte block, then reach into many blocks: 3 * 1024 + 33 = 3105,
    // so a long run ends in a 1-byte partial block.
    for (size_t len : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(100),
                       size_t(3 * 1024 + 33), size_t(5000)}) {
        const AES_KEY ks = aes_key(random_bytes(rng, 16));
        // Odd lengths get a 12-byte IV and even ones a 20-byte IV, which GCM runs through GHASH.
        // The AAD length (len * 7) % 41 gives 0 for len 0 and 37 for len 17.
        const Bytes iv = random_bytes(rng, len % 2 ? 12 : 20), aad = random_bytes(rng, (len * 7) % 41);
        const Bytes pt = random_bytes(rng, len);
        // The generic and bulk one-call results must agree first. After that, each split is
        // compared against one alone.
        const Sealed one = seal(ks, iv, aad, pt);
        const Sealed bulk = seal(ks, iv, aad, pt, true);
        EXPECT_EQ(to_hex(bulk.ct), to_hex(one.ct)) << len;
        EXPECT_EQ(to_hex(bulk.tag), to_hex(one.tag)) << len;
        // splits(len) gives the one-shot call, then chunks of 1, 7, 15, 16, 17 and 33 bytes, with
        // a short last chunk.
        for (const auto &split : splits(len)) {
            for (bool stream : {false, true}) {
                for (bool enc : {true, false}) {
                    GCM128_CONTEXT ctx;
                    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY *>(&ks), aes_enc());
                    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
                    // AAD goes in pieces of 1 + done % 5 bytes: 1, 2, 4, 3, 1, … at offsets 0, 1,
                    // 3, 7, 10. Calls therefore stop inside GHASH blocks.
                    for (size_t done = 0, k = 0; done < aad.size(); done += k) {
                        k = std::min<size_t>(aad.size() - done, 1 + done % 5);
                        ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data() + done, k), 0);
                    }
                    /* In place: the buffer starts as the input and ends as the output. */
                    Bytes buf = enc ? pt : one.ct;
                    size_t done = 0;
                    for (size_t k : split) {
                        // Input and output are the same pointer, so every call runs in place.
                        unsigned char *p = buf.data() + done;
                        const int r = stream ? (enc ? CRYPTO_gcm128_encrypt_ctr32(&ctx, p, p, k, aes_ctr32)
                                                    : CRYPTO_gcm128_decrypt_ctr32(&ctx, p, p, k, aes_ctr32))
                                             : (enc ? CRYPTO_gcm128_encrypt(&ctx, p, p, k)
                                                    : CRYPTO_gcm128_decrypt(&ctx, p, p, k));
                        ASSERT_EQ(r, 0);
                        done += k;
                    }
                    EXPECT_EQ(to_hex(buf), to_hex(enc ? one.ct : pt)) << len << " split " << split.size();
                    // For decryption the tag is computed over the ciphertext just fed in. The tag
                    // of the one-call seal must therefore verify in both directions.
                    EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, one.tag.data(), 16), 0)
                        << len << " split " << split.size();
                }
            }
        }
    }
}

// The rows cover GHASH engines both all enabled and one at a time, as engines_all_on_and_alone
// builds them.
INSTANTIATE_TEST_SUITE_P(Ghash, GcmEngines,
                         ::testing::ValuesIn(kvd_test::engines_all_on_and_alone(kvd::engine::Id::ghash)));

TEST(Gcm, AadAfterDataAndLengthLimits)
{
    const AES_KEY ks = aes_key(Bytes(16, 1));
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY *>(&ks), aes_enc());
    const Bytes iv(12, 2);
    unsigned char buf[64] = {};
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    // Five bytes of data start the message, so the context is past its AAD phase.
    ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, buf, buf, 5), 0);
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), -2);
    /* A new IV starts over: AAD is accepted again. */
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), 0);

    /* The totals so far sit in the context; start them just below each limit. */
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    // len.u[0] holds the AAD byte total. From 2^61 - 4, four more bytes reach exactly 2^61 and are
    // accepted, and one more byte gives -1.
    ctx.len.u[0] = (uint64_t(1) << 61) - 4;
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 4), 0);
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), -1);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    // len.u[1] holds the data byte total. After 16 more bytes it reaches 2^36 - 32, the GCM
    // plaintext limit (2^39 - 256 bits), and the next byte is refused.
    ctx.len.u[1] = (uint64_t(1) << 36) - 32 - 16;
    EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, buf, buf, 16), 0);
    EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, buf, buf, 1), -1);
    // The 32-bit-counter decrypt entry enforces the same data limit.
    EXPECT_EQ(CRYPTO_gcm128_decrypt_ctr32(&ctx, buf, buf, 1, aes_ctr32), -1);
}

TEST(Gcm, FinishRejectsWrongAndOverlongTags)
{
    const AES_KEY ks = aes_key(Bytes(16, 3));
    const Bytes iv(12, 4), aad(3, 5), pt(40, 6);
    // Forty bytes make two whole blocks and a partial one.
    const Sealed s = seal(ks, iv, aad, pt);
    Bytes out;
    EXPECT_TRUE(open(ks, iv, aad, s.ct, s.tag, out));
    // The top bit of each tag byte is flipped in turn, and every single flip must be caught.
    for (size_t i = 0; i < 16; i++) {
        Bytes bad = s.tag;
        bad[i] ^= 0x80;
        EXPECT_FALSE(open(ks, iv, aad, s.ct, bad, out)) << i;
    }
    // A changed last ciphertext byte, which falls in the partial block, must also fail the tag.
    Bytes bad_ct = s.ct;
    bad_ct.back() ^= 1;
    EXPECT_FALSE(open(ks, iv, aad, bad_ct, s.tag, out));
    // The first 16 bytes are the right tag, so this fails only because the tag is longer than 16
    // bytes.
    Bytes long_tag = s.tag;
    long_tag.push_back(0);
    EXPECT_FALSE(open(ks, iv, aad, s.ct, long_tag, out));
}

TEST(Gcm, NewAndRelease)
{
    const AES_KEY ks = aes_key(Bytes(16, 9));
    // A heap context from CRYPTO_gcm128_new must give the same result as seal's stack context.
    GCM128_CONTEXT *ctx = CRYPTO_gcm128_new(const_cast<AES_KEY *>(&ks), aes_enc());
    ASSERT_NE(ctx, nullptr);
    const Bytes iv(12, 1), pt(33, 2);
    CRYPTO_gcm128_setiv(ctx, iv.data(), iv.size());
    Bytes ct(pt.size());
    ASSERT_EQ(CRYPTO_gcm128_encrypt(ctx, pt.data(), ct.data(), pt.size()), 0);
    unsigned char tag[16];
    CRYPTO_gcm128_tag(ctx, tag, sizeof(tag));
    CRYPTO_gcm128_release(ctx);
    // Release is called with null too, and the test only needs that call to return.
    CRYPTO_gcm128_release(nullptr);
    // The reference is sealed with empty AAD, since the heap context never saw any.
    const Sealed s = seal(ks, iv, {}, pt);
    EXPECT_EQ(to_hex(ct), to_hex(s.ct));
    EXPECT_EQ(to_hex(tag, 16), to_hex(s.tag));
}

/*
 * The stitched loops, as the cipher layer drives them: the loop first on what
 * it takes, the 32-bit-counter path for the rest, from any state a stream
 * of calls leaves (partial AAD block, partial data block).
 */
class GcmStitched : public ::testing::TestWithParam<Engine> {};

TEST_P(GcmStitched, EqualsGenericInEveryState)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    // The stitched loops that the current engine row offers. A row without an encrypt loop has
    // nothing to compare.
    const kvd::gcm::Stitched &st = kvd::gcm::stitched();
    if (st.encrypt == nullptr)
        GTEST_SKIP() << "no stitched loop in this engine row";
    /* The loops read the schedule of the x86 AES engines, which the engine scope has chosen. */
    const kvd::aes::Fns &aes = kvd::aes::engine();
    std::mt19937_64 rng(11);
    for (size_t key_len : {16, 24, 32}) {
        // The lengths sit around 16, 128 and 256 bytes, and the last is 4149 bytes, so the loop
        // ends with a tail of varying length.
        for (size_t len : {0, 15, 16, 17, 127, 128, 129, 255, 256, 257, 300, 511, 1024, 4096 + 48 + 5}) {
            // first bytes go through the generic path before the loop. 0 leaves a fresh state, 5
            // leaves a partial block and 16 leaves one whole block already done.
            for (size_t first : {size_t(0), size_t(5), size_t(16)}) {
                const Bytes key = random_bytes(rng, key_len);
                AES_KEY hw;
                ASSERT_EQ(aes.set_encrypt_key(key.data(), static_cast<int>(8 * key_len), &hw), 0);
                const Bytes iv = random_bytes(rng, 12), aad = random_bytes(rng, 1 + len % 23);
                const Bytes pt = random_bytes(rng, len + first);
                // The reference comes from the portable AES and whatever GHASH engine is active,
                // without the stitched loop.
                const Sealed want = seal(aes_key(key), iv, aad, pt);
                for (bool enc : {true, false}) {
                    GCM128_CONTEXT ctx;
                    CRYPTO_gcm128_init(&ctx, &hw, aes.encrypt);
                    // The GHASH table must be in the layout the loop reads. If not, the loop does
                    // nothing (see RefusesForeignTableLayout).
                    ASSERT_EQ(ctx.layout, st.layout);
                    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
                    ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 0);
                    Bytes buf = enc ? pt : want.ct;
                    /* A first call through the generic path leaves a partial block when first is 5. */
                    ASSERT_EQ(enc ? CRYPTO_gcm128_encrypt(&ctx, buf.data(), buf.data(), first)
                                  : CRYPTO_gcm128_decrypt(&ctx, buf.data(), buf.data(), first),
                              0);
                    unsigned char *p = buf.data() + first;
                    // The loop returns how many bytes it took. Anything it leaves goes through the
                    // regular entries below.
                    const size_t done = (enc ? st.encrypt : st.decrypt)(p, p, len, &hw, &ctx);
                    // At most a partial block, under 16 bytes, may be left over.
                    EXPECT_LE(len - done, 15u) << len;
                    unsigned char *q = p + done;
                    const size_t rest = len - done;
                    // The rest goes through the engine's counter function where it has one, and
                    // through the generic path otherwise.
                    const int r = aes.ctr32 != nullptr
                                      ? (enc ? CRYPTO_gcm128_encrypt_ctr32(&ctx, q, q, rest, aes.ctr32)
                                             : CRYPTO_gcm128_decrypt_ctr32(&ctx, q, q, rest, aes.ctr32))
                                      : (enc ? CRYPTO_gcm128_encrypt(&ctx, q, q, rest)
                                             : CRYPTO_gcm128_decrypt(&ctx, q, q, rest));
                    ASSERT_EQ(r, 0);
                    EXPECT_EQ(to_hex(buf), to_hex(enc ? want.ct : pt))
                        << key_len << "/" << len << "/" << first;
                    // The tag must match, so GHASH state passed correctly between the generic
                    // call, the loop and the tail.
                    EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, want.tag.data(), 16), 0)
                        << key_len << "/" << len << "/" << first;
                }
            }
        }
    }
}

/* A GHASH table of another layout makes the loop refuse the work rather than misread it. */
TEST_P(GcmStitched, RefusesForeignTableLayout)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    const kvd::gcm::Stitched &st = kvd::gcm::stitched();
    if (st.encrypt == nullptr)
        GTEST_SKIP() << "no stitched loop in this engine row";
    const AES_KEY ks = aes_key(Bytes(16, 1));
    GCM128_CONTEXT ctx;
    {
        // Inside this block the portable GHASH engine builds the table at init. Once the block
        // ends, the row under test is back for the loop call.
        kvd_test::Engine_scope portable(kvd_test::engine_portable(kvd::engine::Id::ghash));
        CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY *>(&ks), aes_enc());
    }
    const Bytes iv(12, 0);
    CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
    Bytes buf(64, 0);
    // Given a table of another layout, the loop reports zero bytes done.
    EXPECT_EQ(st.encrypt(buf.data(), buf.data(), buf.size(), &ks, &ctx), 0u);
    // No data is counted in the context either, so the caller can hand everything to the generic
    // path.
    EXPECT_EQ(ctx.len.u[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(AesGcm, GcmStitched,
                         ::testing::ValuesIn(kvd_test::engines_all_on_and_alone(kvd::engine::Id::aes_gcm)));

#if defined(KORVID_TEST_HAVE_GCRYPT)
TEST(Gcm, MatchesLibgcrypt)
{
    std::mt19937_64 rng(2024);
    // Sixty messages with random contents: key sizes cycle through 16, 24 and 32 bytes. Every
    // fourth IV has 1 to 40 bytes, and the rest have 12. AAD runs to 69 bytes and data to 699.
    for (int i = 0; i < 60; i++) {
        const size_t key_len = 16 + 8 * (i % 3);
        const Bytes key = random_bytes(rng, key_len),
                    iv = random_bytes(rng, i % 4 == 0 ? 1 + rng() % 40 : 12),
                    aad = random_bytes(rng, rng() % 70), pt = random_bytes(rng, rng() % 700);
        const Sealed s = seal(aes_key(key), iv, aad, pt);
        // libgcrypt's tag is requested at 16 bytes to match seal's full tag.
        const auto [ct, tag] = gcrypt_seal(GCRY_CIPHER_MODE_GCM, key, iv, aad, pt, 16);
        EXPECT_EQ(to_hex(s.ct), to_hex(ct)) << i;
        EXPECT_EQ(to_hex(s.tag), to_hex(tag)) << i;
    }
}
#endif

} // namespace
