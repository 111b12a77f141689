// SPDX-License-Identifier: Apache-2.0
/*
 * The MAC interface over every built-in MAC: streaming in any split and a
 * copy taken mid-stream give the one-shot result; restarting without a key
 * reuses it; the size query, the XOF final and the one-shot helper; each
 * MAC's parameter limits; the legacy HMAC context; the TLS record MAC.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/hmac.h>
#include <korvid/sha.h>

#include "crypto/internal/hmac.h"
#include "crypto/internal/poly1305.h"
#include "macs/mac_kdf_util.h"
#include "providers/common/proverr.h"
#include "support/cavp.h"
#include "support/engines.h"

namespace kvd_test {
namespace {

// Checks the MAC interface with a parameterized fixture. For each listed MAC, SetUp fetches the
// algorithm, builds a key from the deterministic pattern and adds the HMAC digest name. Each test
// then compares streamed, copied and size-queried results against the one-shot mac helper.
// Standalone tests cover restarting without a key, the XOF final, refused null arguments,
// EVP_Q_mac, out-of-range parameters with their reason codes, the legacy HMAC_CTX, the TLS record
// MAC both called directly and through provider parameters, and each Poly1305 engine against the
// portable one. Tests that expect a failure clear the error queue afterwards, so later
// ERR_peek_last_error checks see only their own errors.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // Each byte mixes the seed, the index and the index's 32-byte block, truncated to 8 bits. For
    // example, seed 5 gives b[0]=35 and b[1]=48, while byte 32 gets an extra 1 and wraps to 196.
    // Different seeds give different buffers of the same length.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed * 7 + i * 13 + (i >> 5));
    return b;
}

struct Mac_case {
    const char *name;
    const char *sub; /* the digest, or nullptr */
    // Length of the key that SetUp builds with pattern. It need not equal the digest size: SHA512
    // uses 100 bytes and SHA3-256 uses 20.
    size_t keylen;
};

const Mac_case mac_cases[] = {
    {"HMAC", "SHA256", 32},   {"HMAC", "SHA512", 100},     {"HMAC", "SHA3-256", 20},
    {"KMAC128", nullptr, 32}, {"KMAC256", nullptr, 16},    {"POLY1305", nullptr, 32},
    {"SIPHASH", nullptr, 16}, {"BLAKE2BMAC", nullptr, 64}, {"BLAKE2SMAC", nullptr, 32},
};

class MacConformance : public ::testing::TestWithParam<Mac_case> {
protected:
    void SetUp() override
    {
        mac_ = EVP_MAC_fetch(nullptr, GetParam().name, nullptr);
        ASSERT_NE(mac_, nullptr);
        key_ = pattern(GetParam().keylen, 5);
        // Only the HMAC cases carry a digest name; every other MAC is initialised with an empty
        // parameter set.
        if (GetParam().sub != nullptr)
            params_.str(KVD_MAC_PARAM_DIGEST, GetParam().sub);
    }
    void TearDown() override { EVP_MAC_free(mac_); }

    // Returns a new context keyed with key_ and params_, which the caller must free. It uses
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
    // void.
    EVP_MAC_CTX *keyed()
    {
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac_);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(EVP_MAC_init(ctx, key_.data(), key_.size(), params_.get()), 1);
        return ctx;
    }

    static Bytes finish(EVP_MAC_CTX *ctx)
    {
        // 128 bytes leaves room above each case's default output size. The length written back by
        // the final call trims the buffer to the real tag.
        Bytes out(128);
        size_t outl = 0;
        EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &outl, out.size()), 1);
        out.resize(outl);
        return out;
    }

    // Uses the same key_ and params_ as keyed(), so the streamed and one-shot results are computed
    // under identical settings.
    Bytes oneshot(const Bytes &msg) { return mac(GetParam().name, params_, key_, msg); }

    EVP_MAC *mac_ = nullptr;
    Bytes key_;
    Params params_;
};

TEST_P(MacConformance, EverySplitAndACopyMidStreamGiveTheOneShotResult)
{
    // The lengths straddle the 16- and 64-byte boundaries where block buffering changes, and
    // include the empty message.
    for (size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 200}) {
        const Bytes msg = pattern(len, 1);
        const Bytes expected = oneshot(msg);
        ASSERT_FALSE(expected.empty());
        // The split runs from 0 through len inclusive, so both an empty first part and an empty
        // second part are covered.
        for (size_t split = 0; split <= len; split++) {
            EVP_MAC_CTX *ctx = keyed();
            ASSERT_EQ(EVP_MAC_update(ctx, msg.data(), split), 1);
            // The copy is taken after the first part and is finished with the same remainder as
            // the original. It can only match if the partial block and running state were
            // duplicated.
            EVP_MAC_CTX *copy = EVP_MAC_CTX_dup(ctx);
            ASSERT_NE(copy, nullptr);
            // A zero-length update between the two parts must leave the state unchanged.
            ASSERT_EQ(EVP_MAC_update(ctx, msg.data() + split, 0), 1);
            ASSERT_EQ(EVP_MAC_update(ctx, msg.data() + split, len - split), 1);
            ASSERT_EQ(EVP_MAC_update(copy, msg.data() + split, len - split), 1);
            EXPECT_EQ(to_hex(finish(ctx)), to_hex(expected)) << "length " << len << " split " << split;
            // The original is freed before the copy is finished, so the copy must not rely on any
            // memory owned by ctx.
            EVP_MAC_CTX_free(ctx);
            EXPECT_EQ(to_hex(finish(copy)), to_hex(expected)) << "copy, length " << len << " split " << split;
            EVP_MAC_CTX_free(copy);
        }
    }
}

TEST_P(MacConformance, SizeQueryBeforeFinalMatchesTheOutput)
{
    EVP_MAC_CTX *ctx = keyed();
    size_t reported = 0;
    // A null output with zero space only reports the size. The later finish on the same context
    // shows that this query does not finalize it.
    ASSERT_EQ(EVP_MAC_final(ctx, nullptr, &reported, 0), 1);
    EXPECT_EQ(reported, EVP_MAC_CTX_get_mac_size(ctx));
    EXPECT_EQ(finish(ctx).size(), reported);
    EVP_MAC_CTX_free(ctx);
}

TEST_P(MacConformance, ASmallOutputBufferIsRefused)
{
    EVP_MAC_CTX *ctx = keyed();
    unsigned char out[128];
    size_t outl = 0;
    // The buffer offered is one byte short of the reported MAC size, so the final must refuse.
    EXPECT_EQ(EVP_MAC_final(ctx, out, &outl, EVP_MAC_CTX_get_mac_size(ctx) - 1), 0);
    EVP_MAC_CTX_free(ctx);
    // Clears the refusal's error so that no stale reason leaks into a later check.
    ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Macs, MacConformance, ::testing::ValuesIn(mac_cases),
                         [](const ::testing::TestParamInfo<Mac_case> &info) {
                             std::string n =
                                 std::string(info.param.name) + (info.param.sub ? info.param.sub : "");
                             // gtest parameter names allow only letters, digits and underscores,
                             // so "HMAC"+"SHA3-256" becomes "HMACSHA3_256".
                             for (auto &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(MacRestart, InitWithoutAKeyStartsTheNextMessageUnderTheSameKey)
{
    for (const char *name : {"HMAC", "SIPHASH", "KMAC128", "BLAKE2SMAC"}) {
        EVP_MAC *m = EVP_MAC_fetch(nullptr, name, nullptr);
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
        Params p;
        if (std::strcmp(name, "HMAC") == 0)
            p.str(KVD_MAC_PARAM_DIGEST, "SHA256");
        const Bytes key = pattern(16, 2), a = pattern(10, 3), b = pattern(70, 4);
        unsigned char out[64];
        size_t outl = 0;
        ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), p.get()), 1) << name;
        ASSERT_EQ(EVP_MAC_update(ctx, a.data(), a.size()), 1);
        ASSERT_EQ(EVP_MAC_final(ctx, out, &outl, sizeof(out)), 1);
        // A null key with null parameters restarts the context under the key and digest already
        // set. Because the result must equal the one-shot MAC of b alone, nothing from message a
        // may remain.
        ASSERT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 1) << name;
        ASSERT_EQ(EVP_MAC_update(ctx, b.data(), b.size()), 1);
        ASSERT_EQ(EVP_MAC_final(ctx, out, &outl, sizeof(out)), 1);
        EXPECT_EQ(to_hex(out, outl), to_hex(mac(name, p, key, b))) << name;
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(m);
    }
}

TEST(MacFinal, XofAsksForTheExtendableOutputAndHmacIgnoresIt)
{
    const Bytes key = pattern(32, 1), msg = pattern(50, 2);
    EVP_MAC *kmac = EVP_MAC_fetch(nullptr, "KMAC128", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(kmac);
    Params p;
    // Asks for 40 bytes, which is used both by the XOF final and by the fixed-length KMAC it is
    // compared against.
    p.num(KVD_MAC_PARAM_SIZE, 40);
    ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), p.get()), 1);
    ASSERT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    unsigned char xof[40];
    ASSERT_EQ(EVP_MAC_finalXOF(ctx, xof, sizeof(xof)), 1);
    /* KMACXOF128 encodes a zero output length, so its bytes differ from KMAC128 of the same length. */
    EXPECT_NE(to_hex(xof, sizeof(xof)), to_hex(mac("KMAC128", p, key, msg)));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(kmac);

    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx = EVP_MAC_CTX_new(hmac);
    Params h;
    h.str(KVD_MAC_PARAM_DIGEST, "SHA256");
    ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), h.get()), 1);
    ASSERT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    unsigned char out[32];
    // HMAC accepts the XOF final call and returns its ordinary 32-byte SHA-256 tag.
    ASSERT_EQ(EVP_MAC_finalXOF(ctx, out, sizeof(out)), 1);
    EXPECT_EQ(to_hex(out, sizeof(out)), to_hex(mac("HMAC", h, key, msg)));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(hmac);
}

TEST(MacFinal, NullContextAndNullLengthAreRefused)
{
    size_t outl = 0;
    // A null context is reported with the null-algorithm reason, before any output argument is
    // looked at.
    EXPECT_EQ(EVP_MAC_final(nullptr, nullptr, &outl, 0), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_NULL_ALGORITHM);
    EVP_MAC *m = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
    // The context exists here, so the missing length pointer is what gets refused.
    EXPECT_EQ(EVP_MAC_final(ctx, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    ERR_clear_error();
}

TEST(MacOneShot, AllocatesWhenNoOutputIsGivenAndRefusesAnUnusedSubAlgorithm)
{
    const Bytes key = bytes_of("key"), msg = bytes_of("The quick brown fox jumps over the lazy dog");
    size_t outl = 0;
    // A null output buffer with zero space makes EVP_Q_mac allocate the result, which must be
    // released with KORVID_free.
    unsigned char *out = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                                   msg.data(), msg.size(), nullptr, 0, &outl);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(to_hex(out, outl), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    KORVID_free(out);

    const Bytes sipkey(16, 1);
    // SipHash takes no digest, so naming one is refused as unsupported.
    EXPECT_EQ(EVP_Q_mac(nullptr, "SIPHASH", nullptr, "SHA256", nullptr, sipkey.data(), sipkey.size(),
                        msg.data(), msg.size(), nullptr, 0, &outl),
              nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_UNSUPPORTED));
    // outl still held 32 from the HMAC call, so this check shows that the failing call writes 0
    // back.
    EXPECT_EQ(outl, 0u);
    ERR_clear_error();
}

/* A MAC whose context refuses params: fails, with the reason given when there is one. */
struct Refusal {
    const char *mac;
    size_t keylen;
    Params params;
    int reason; /* 0: any */
};

TEST(MacLimits, OutOfRangeSettingsAreRefusedWithTheirReasons)
{
    const Bytes custom257(257, 'c');
    std::vector<Refusal> cases;
    // Each case sits just past a length accepted elsewhere. For example, POLY1305 succeeds in
    // mac_cases with a 32-byte key but fails here with 31, and SIPHASH succeeds with 16 but fails
    // with 15.
    cases.push_back({"KMAC128", 3, Params(), PROV_R_INVALID_KEY_LENGTH});
    cases.push_back({"KMAC256", 257, Params(), PROV_R_INVALID_KEY_LENGTH});
    cases.push_back(
        {"KMAC128", 16, Params().oct(KVD_MAC_PARAM_CUSTOM, custom257), PROV_R_INVALID_CUSTOM_LENGTH});
    // 1u<<21 is 2097152 bytes of requested output, which KMAC refuses.
    cases.push_back(
        {"KMAC128", 16, Params().num(KVD_MAC_PARAM_SIZE, 1u << 21), PROV_R_INVALID_OUTPUT_LENGTH});
    // SipHash refuses an output size of 12; reason 0 leaves the reason code unchecked.
    cases.push_back({"SIPHASH", 16, Params().num(KVD_MAC_PARAM_SIZE, 12), 0});
    cases.push_back({"SIPHASH", 15, Params(), PROV_R_INVALID_KEY_LENGTH});
    cases.push_back({"POLY1305", 31, Params(), PROV_R_INVALID_KEY_LENGTH});
    cases.push_back({"BLAKE2SMAC", 33, Params(), PROV_R_INVALID_KEY_LENGTH});
    cases.push_back(
        {"BLAKE2BMAC", 16, Params().num(KVD_MAC_PARAM_SIZE, 65), PROV_R_NOT_XOF_OR_INVALID_LENGTH});
    cases.push_back(
        {"BLAKE2SMAC", 16, Params().oct(KVD_MAC_PARAM_SALT, Bytes(9)), PROV_R_INVALID_SALT_LENGTH});
    cases.push_back(
        {"BLAKE2SMAC", 16, Params().oct(KVD_MAC_PARAM_CUSTOM, Bytes(9)), PROV_R_INVALID_CUSTOM_LENGTH});
    for (auto &c : cases) {
        // Clearing before each case ensures ERR_peek_last_error reports this init's error and not
        // the previous case's.
        ERR_clear_error();
        EVP_MAC *m = EVP_MAC_fetch(nullptr, c.mac, nullptr);
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
        const Bytes key(c.keylen, 'k');
        EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), c.params.get()), 0) << c.mac << " " << c.keylen;
        if (c.reason != 0) {
            EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason) << c.mac;
        }
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(m);
    }
    ERR_clear_error();
}

TEST(MacLimits, SipHashSizeZeroMeansSixteen)
{
    const Bytes key(16, 3), msg = pattern(20, 1);
    // Size 0 yields a 16-byte tag, and the next check shows it is identical to asking for 16
    // explicitly.
    EXPECT_EQ(mac("SIPHASH", Params().num(KVD_MAC_PARAM_SIZE, 0), key, msg).size(), 16u);
    EXPECT_EQ(to_hex(mac("SIPHASH", Params().num(KVD_MAC_PARAM_SIZE, 0), key, msg)),
              to_hex(mac("SIPHASH", Params().num(KVD_MAC_PARAM_SIZE, 16), key, msg)));
}

TEST(MacLimits, Blake2InitWithoutAnyKeyFails)
{
    EVP_MAC *m = EVP_MAC_fetch(nullptr, "BLAKE2BMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
    // Unlike the restart test, no key was ever set on this fresh context, so an init without a key
    // has nothing to reuse.
    EXPECT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_NO_KEY_SET);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    ERR_clear_error();
}

/* The legacy HMAC context and the mends to its key handling. */
TEST(LegacyHmac, LongKeysAreHashedAndBadArgumentsRefused)
{
    HMAC_CTX *ctx = HMAC_CTX_new();
    ASSERT_NE(ctx, nullptr);
    const Bytes key(200, 0x61), msg = bytes_of("message");
    unsigned char out[64], hashed[32];
    unsigned int outl = 0;
    /* A 200-byte key is replaced by its SHA-256 digest. */
    ASSERT_EQ(HMAC_Init_ex(ctx, key.data(), 200, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(HMAC_Update(ctx, msg.data(), msg.size()), 1);
    ASSERT_EQ(HMAC_Final(ctx, out, &outl), 1);
    ASSERT_EQ(outl, 32u);
    // The expected value is the provider HMAC keyed with SHA-256 of the 200-byte key. Equality
    // shows that Init_ex replaced the key with its digest.
    ASSERT_NE(SHA256(key.data(), key.size(), hashed), nullptr);
    EXPECT_EQ(to_hex(out, outl), to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, "SHA256"),
                                            Bytes(hashed, hashed + 32), msg)));
    /* Longer than the 144-byte padding limit, still hashed rather than refused. */
    const Bytes huge(1000, 0x62);
    EXPECT_EQ(HMAC_Init_ex(ctx, huge.data(), 1000, EVP_sha256(), nullptr), 1);
    /* A negative length fails first, whatever else is given. */
    EXPECT_EQ(HMAC_Init_ex(ctx, key.data(), -1, EVP_sha256(), nullptr), 0);
    EXPECT_EQ(HMAC_Init_ex(ctx, key.data(), -1, nullptr, nullptr), 0);
    /* Another digest without a key, and extendable-output digests, are refused. */
    EXPECT_EQ(HMAC_Init_ex(ctx, nullptr, 0, EVP_sha512(), nullptr), 0);
    EXPECT_EQ(HMAC_Init_ex(ctx, key.data(), 16, EVP_shake128(), nullptr), 0);
    /* A restart keeps the key. */
    ASSERT_EQ(HMAC_Init_ex(ctx, huge.data(), 32, EVP_sha256(), nullptr), 1);
    // A null key and null digest keep both the key and SHA-256 from the previous init.
    ASSERT_EQ(HMAC_Init_ex(ctx, nullptr, 0, nullptr, nullptr), 1);
    ASSERT_EQ(HMAC_Update(ctx, msg.data(), msg.size()), 1);
    ASSERT_EQ(HMAC_Final(ctx, out, &outl), 1);
    EXPECT_EQ(to_hex(out, outl), to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, "SHA256"),
                                            Bytes(huge.begin(), huge.begin() + 32), msg)));
    EXPECT_EQ(HMAC_size(ctx), 32u);
    HMAC_CTX *copy = HMAC_CTX_new();
    // The copy must report the same digest object as the source context.
    ASSERT_EQ(HMAC_CTX_copy(copy, ctx), 1);
    EXPECT_EQ(HMAC_CTX_get_md(copy), EVP_sha256());
    HMAC_CTX_free(copy);
    HMAC_CTX_free(ctx);
    ERR_clear_error();
}

TEST(LegacyHmac, DigestsWithoutALowLevelFormRunThroughTheDigestInterface)
{
    const Bytes key = pattern(70, 9), msg = pattern(300, 1);
    for (const EVP_MD *md : {EVP_sha3_256(), EVP_md5(), EVP_sha512_256()}) {
        HMAC_CTX *ctx = HMAC_CTX_new();
        unsigned char out[64];
        unsigned int outl = 0;
        ASSERT_EQ(HMAC_Init_ex(ctx, key.data(), static_cast<int>(key.size()), md, nullptr), 1);
        // Two rounds on the same context each restart from the stored key, so the second result
        // must equal the first.
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(HMAC_Init_ex(ctx, nullptr, 0, nullptr, nullptr), 1);
            ASSERT_EQ(HMAC_Update(ctx, msg.data(), msg.size()), 1);
            ASSERT_EQ(HMAC_Final(ctx, out, &outl), 1);
            EXPECT_EQ(to_hex(out, outl),
                      to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, EVP_MD_get0_name(md)), key, msg)))
                << EVP_MD_get0_name(md);
        }
        HMAC_CTX_free(ctx);
    }
}

/* The record MAC over every true length a padded record may hide equals the plain HMAC of what it covers. */
TEST(HmacTlsRecord, EveryHiddenLengthGivesThePlainHmac)
{
    for (const char *name : {"SHA1", "SHA256", "SHA384"}) {
        const EVP_MD *md = EVP_get_digestbyname(name);
        // SHA384 gets a 48-byte key and the other digests get 32.
        const Bytes key = pattern(std::strcmp(name, "SHA384") == 0 ? 48 : 32, 4);
        Bytes header = pattern(KVD_TLS_RECORD_HEADER_LEN, 8);
        const size_t max_len = 300;
        const Bytes record = pattern(max_len, 6);
        // Every true length from 0 to max_len is tried against the same 300-byte record and the
        // fixed max_len bound.
        for (size_t len = 0; len <= max_len; len++) {
            unsigned char out[64];
            size_t outl = 0;
            ASSERT_EQ(kvd_hmac_tls_record_mac(md, key.data(), key.size(), header.data(), record.data(), len,
                                              max_len, out, &outl),
                      1);
            // What the MAC covers is the 13-byte header followed by only the first len bytes of
            // the record.
            Bytes covered = header;
            covered.insert(covered.end(), record.begin(), record.begin() + static_cast<long>(len));
            ASSERT_EQ(to_hex(out, outl),
                      to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, name), key, covered)))
                << name << " length " << len;
        }
    }
}

TEST(HmacTlsRecord, TheProviderModeTakesTheHeaderThenTheRecord)
{
    EVP_MAC *m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
    const Bytes key = pattern(20, 2), header = pattern(13, 1), record = pattern(64, 3);
    Params p;
    // TLS_DATA_SIZE puts HMAC into record mode with a 64-byte record buffer, which is larger than
    // the 40 bytes actually MACed below.
    p.str(KVD_MAC_PARAM_DIGEST, "SHA1").num(KVD_MAC_PARAM_TLS_DATA_SIZE, record.size());
    ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), p.get()), 1);
    unsigned char out[20];
    size_t outl = 0;
    // In record mode, a final before any header and record have been given fails.
    EXPECT_EQ(EVP_MAC_final(ctx, out, &outl, sizeof(out)), 0) << "no record yet";
    EXPECT_EQ(EVP_MAC_update(ctx, header.data(), 12), 0) << "a header is 13 bytes";
    ASSERT_EQ(EVP_MAC_update(ctx, header.data(), header.size()), 1);
    // The second update is treated as the record. Its 40 bytes are all that follow the header in
    // the expected MAC.
    ASSERT_EQ(EVP_MAC_update(ctx, record.data(), 40), 1);
    ASSERT_EQ(EVP_MAC_final(ctx, out, &outl, sizeof(out)), 1);
    Bytes covered = header;
    covered.insert(covered.end(), record.begin(), record.begin() + 40);
    EXPECT_EQ(to_hex(out, outl),
              to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, "SHA1"), key, covered)));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    ERR_clear_error();
}

/* Each Poly1305 engine alone against the portable one, at every length over a few blocks and at large sizes. */
class Poly1305Engines : public ::testing::TestWithParam<Engine> {};

Bytes poly1305_of(const Bytes &key, const Bytes &msg, size_t chunk)
{
    POLY1305 ctx;
    kvd_poly1305_init(&ctx, key.data());
    // A chunk larger than the message gives a single update; an empty message gives none at all.
    for (size_t at = 0; at < msg.size(); at += chunk)
        kvd_poly1305_update(&ctx, msg.data() + at, std::min(chunk, msg.size() - at));
    Bytes tag(16);
    kvd_poly1305_final(&ctx, tag.data());
    return tag;
}

TEST_P(Poly1305Engines, AgreesWithThePortableEngine)
{
    std::vector<std::pair<size_t, Bytes>> expected;
    const Bytes key = pattern(32, 11);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 16 * 9; n++)
        lengths.push_back(n);
    for (size_t n : {1000, 4096, 16384 + 3, 100000})
        lengths.push_back(n);
    {
        Engine_scope portable(engine_portable(kvd::engine::Id::poly1305));
        for (size_t n : lengths)
            expected.emplace_back(n, poly1305_of(key, pattern(n, static_cast<uint8_t>(n)), n + 1));
    }
    KVD_ENGINE_SCOPE(scope, GetParam());
    for (const auto &[n, tag] : expected) {
        const Bytes msg = pattern(n, static_cast<uint8_t>(n));
        EXPECT_EQ(to_hex(poly1305_of(key, msg, n + 1)), to_hex(tag)) << n;
        // 33-byte pieces are not a multiple of the 16-byte block, so the engine must carry partial
        // blocks across updates.
        EXPECT_EQ(to_hex(poly1305_of(key, msg, 33)), to_hex(tag)) << n << " in pieces";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Poly1305Engines,
                         ::testing::ValuesIn(engines_all_on_and_alone(kvd::engine::Id::poly1305)),
                         [](const ::testing::TestParamInfo<Engine> &info) { return info.param.name; });

} // namespace
} // namespace kvd_test
