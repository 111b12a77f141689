// SPDX-License-Identifier: Apache-2.0
/*
 * What each KDF requires, its defaults and its limits, with the reasons
 * its failures carry; the output size each reports; copying and resetting a
 * configured context.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <korvid/err.h>

#include "macs/mac_kdf_util.h"
#include "providers/common/proverr.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

// One setting that must make a KDF derivation fail: the KDF's fetch name, the parameters passed
// with the derive call, the output length asked for, and the reason code the error must carry.
struct Refused {
    const char *what;
    const char *kdf;
    Params params;
    size_t outlen;
    int reason; /* 0: any */
};

// The smallest configuration HKDF accepts: SHA-256 and a 32-byte key of 0x01 bytes, with no salt,
// info or mode. Cases add to it or change only the output length. SHA-256's 32-byte blocks make
// its expand limit 255 * 32 = 8160 bytes.
Params hkdf_base()
{
    return Params().str(KVD_KDF_PARAM_DIGEST, "SHA256").oct(KVD_KDF_PARAM_KEY, Bytes(32, 1));
}

// A complete PBKDF2 configuration with the iteration count left to the caller. The 16-byte salt
// passes the checked mode's salt test: a 15-byte salt fails it below. So the checked cases built
// on this fail only on count or key length.
Params pbkdf2_base(uint64_t iter)
{
    return Params()
        .str(KVD_KDF_PARAM_DIGEST, "SHA256")
        .oct(KVD_KDF_PARAM_PASSWORD, bytes_of("pass"))
        .oct(KVD_KDF_PARAM_SALT, Bytes(16, 2))
        .num(KVD_KDF_PARAM_ITER, iter);
}

// Every input SSHKDF needs, each 32 bytes with its own fill byte, so only the type letter varies
// between cases.
Params ssh_base(const char *type)
{
    return Params()
        .str(KVD_KDF_PARAM_DIGEST, "SHA256")
        .oct(KVD_KDF_PARAM_KEY, Bytes(32, 1))
        .oct(KVD_KDF_PARAM_SSHKDF_XCGHASH, Bytes(32, 2))
        .oct(KVD_KDF_PARAM_SSHKDF_SESSION_ID, Bytes(32, 3))
        .str(KVD_KDF_PARAM_SSHKDF_TYPE, type);
}

// Each case must fail. Its reason is compared only when one is given; reason 0 accepts any
// failure.
TEST(KdfParams, MissingAndOutOfRangeSettingsAreRefusedWithTheirReasons)
{
    std::vector<Refused> cases;
    cases.push_back({"HKDF without digest", "HKDF", Params().oct(KVD_KDF_PARAM_KEY, Bytes(4)), 32,
                     PROV_R_MISSING_MESSAGE_DIGEST});
    cases.push_back(
        {"HKDF without key", "HKDF", Params().str(KVD_KDF_PARAM_DIGEST, "SHA256"), 32, PROV_R_MISSING_KEY});
    // A zero-length output is refused before any derivation, with the key-length reason.
    cases.push_back({"HKDF zero output", "HKDF", hkdf_base(), 0, PROV_R_INVALID_KEY_LENGTH});
    // In extract-only mode the output is the PRK, so its length must equal the digest size: 31
    // against SHA-256's 32 is refused.
    cases.push_back({"HKDF extract-only other size", "HKDF",
                     hkdf_base().str(KVD_KDF_PARAM_MODE, "EXTRACT_ONLY"), 31,
                     PROV_R_WRONG_OUTPUT_BUFFER_SIZE});
    // 8161 bytes, one past 255 SHA-256 blocks.
    cases.push_back(
        {"HKDF more than 255 blocks", "HKDF", hkdf_base(), 255 * 32 + 1, PROV_R_INVALID_KEY_LENGTH});
    // "EXPAND" is not a mode name: "EXPAND_ONLY" is accepted in the ReportedSizes test.
    cases.push_back({"HKDF unknown mode", "HKDF", hkdf_base().str(KVD_KDF_PARAM_MODE, "EXPAND"), 32,
                     PROV_R_INVALID_MODE});
    // Repeated info parameters are joined, so 1024 + 1025 = 2049 bytes passes the 2048 limit even
    // though neither part does alone.
    cases.push_back({"HKDF info over 2048 bytes", "HKDF",
                     hkdf_base().oct(KVD_KDF_PARAM_INFO, Bytes(1024)).oct(KVD_KDF_PARAM_INFO, Bytes(1025)),
                     32, 0});
    // hkdf_base sets no mode, and TLS13-KDF refuses the extract-and-expand default, taking only
    // the two single-step modes.
    cases.push_back({"TLS13-KDF extract and expand", "TLS13-KDF", hkdf_base(), 32, PROV_R_INVALID_MODE});
    cases.push_back({"PBKDF2 without pass", "PBKDF2", Params().oct(KVD_KDF_PARAM_SALT, Bytes(16)), 32,
                     PROV_R_MISSING_PASS});
    cases.push_back({"PBKDF2 without salt", "PBKDF2", Params().oct(KVD_KDF_PARAM_PASSWORD, Bytes(4)), 32,
                     PROV_R_MISSING_SALT});
    // Setting PKCS5 to 0 turns on the checked mode. The checks then run in this order: a count of
    // 999 is refused, while 1000 passes and reaches the key-length test in the next case.
    cases.push_back({"PBKDF2 checked 999 iterations", "PBKDF2",
                     pbkdf2_base(999).integer(KVD_KDF_PARAM_PKCS5, 0), 32, PROV_R_INVALID_ITERATION_COUNT});
    cases.push_back({"PBKDF2 checked short key", "PBKDF2", pbkdf2_base(1000).integer(KVD_KDF_PARAM_PKCS5, 0),
                     13, PROV_R_KEY_SIZE_TOO_SMALL});
    // Written out in full so that only the salt length is wrong: 15 bytes, with 1000 iterations
    // and 32 output bytes.
    cases.push_back({"PBKDF2 checked short salt", "PBKDF2",
                     Params()
                         .str(KVD_KDF_PARAM_DIGEST, "SHA256")
                         .oct(KVD_KDF_PARAM_PASSWORD, bytes_of("pass"))
                         .oct(KVD_KDF_PARAM_SALT, Bytes(15))
                         .num(KVD_KDF_PARAM_ITER, 1000)
                         .integer(KVD_KDF_PARAM_PKCS5, 0),
                     32, PROV_R_INVALID_SALT_LENGTH});
    // Zero iterations fail even with no PKCS5 setting, which otherwise checks nothing but a
    // positive count.
    cases.push_back({"PBKDF2 zero iterations", "PBKDF2", pbkdf2_base(0), 32, PROV_R_INVALID_ITERATION_COUNT});
    // The type must be a single letter from A to F: "G" is outside the range and "AB" is too long.
    cases.push_back({"SSHKDF type G", "SSHKDF", ssh_base("G"), 32, PROV_R_VALUE_ERROR});
    cases.push_back({"SSHKDF type AB", "SSHKDF", ssh_base("AB"), 32, PROV_R_VALUE_ERROR});
    cases.push_back({"SSHKDF without type", "SSHKDF",
                     Params()
                         .str(KVD_KDF_PARAM_DIGEST, "SHA256")
                         .oct(KVD_KDF_PARAM_KEY, Bytes(4))
                         .oct(KVD_KDF_PARAM_SSHKDF_XCGHASH, Bytes(4))
                         .oct(KVD_KDF_PARAM_SSHKDF_SESSION_ID, Bytes(4)),
                     32, PROV_R_MISSING_TYPE});
    // A digest alone; the seed may be absent, but the secret may not.
    cases.push_back({"TLS1-PRF without secret", "TLS1-PRF", Params().str(KVD_KDF_PARAM_DIGEST, "SHA256"), 32,
                     PROV_R_MISSING_SECRET});
    // 1025 bytes, one more than the 1024-byte limit on the seed.
    cases.push_back({"TLS1-PRF seed over 1024 bytes", "TLS1-PRF",
                     Params()
                         .str(KVD_KDF_PARAM_DIGEST, "SHA256")
                         .oct(KVD_KDF_PARAM_SECRET, Bytes(4))
                         .oct(KVD_KDF_PARAM_SEED, Bytes(1025)),
                     32, 0});
    cases.push_back(
        {"KBKDF without mac", "KBKDF", Params().oct(KVD_KDF_PARAM_KEY, Bytes(4)), 32, PROV_R_MISSING_MAC});
    // KMAC128 is refused as the KBKDF MAC with its own reason, apart from a missing MAC.
    cases.push_back(
        {"KBKDF other mac", "KBKDF", Params().str(KVD_KDF_PARAM_MAC, "KMAC128"), 32, PROV_R_INVALID_MAC});
    // Feedback mode is picked by any prefix of "feedback", but "feedbackx" runs past it and so
    // matches no mode.
    cases.push_back({"KBKDF unknown mode", "KBKDF",
                     Params().str(KVD_KDF_PARAM_MAC, "HMAC").str(KVD_KDF_PARAM_MODE, "feedbackx"), 32,
                     PROV_R_INVALID_MODE});
    cases.push_back({"KBKDF without key", "KBKDF",
                     Params().str(KVD_KDF_PARAM_MAC, "HMAC").str(KVD_KDF_PARAM_DIGEST, "SHA256"), 32,
                     PROV_R_MISSING_KEY});
    // A 31-byte feedback seed with SHA-256 is refused; the 32-byte seed in AcceptedEdges is taken.
    cases.push_back({"KBKDF feedback seed of the wrong length", "KBKDF",
                     Params()
                         .str(KVD_KDF_PARAM_MAC, "HMAC")
                         .str(KVD_KDF_PARAM_DIGEST, "SHA256")
                         .oct(KVD_KDF_PARAM_KEY, Bytes(32))
                         .str(KVD_KDF_PARAM_MODE, "FEEDBACK")
                         .oct(KVD_KDF_PARAM_SEED, Bytes(31)),
                     32, PROV_R_INVALID_SEED_LENGTH});
    cases.push_back({"SCRYPT n = 3", "SCRYPT",
                     Params()
                         .oct(KVD_KDF_PARAM_PASSWORD, Bytes(4))
                         .oct(KVD_KDF_PARAM_SALT, Bytes(4))
                         .num(KVD_KDF_PARAM_SCRYPT_N, 3),
                     32, 0});
    cases.push_back({"SCRYPT r = 0", "SCRYPT",
                     Params()
                         .oct(KVD_KDF_PARAM_PASSWORD, Bytes(4))
                         .oct(KVD_KDF_PARAM_SALT, Bytes(4))
                         .num(KVD_KDF_PARAM_SCRYPT_R, 0),
                     32, 0});
    // Using the default r = 8, the scrypt block array needs 128 * 8 * 2^14 = 16 MiB, far over the
    // 1 MiB allowed here.
    cases.push_back({"SCRYPT over the memory limit", "SCRYPT",
                     Params()
                         .oct(KVD_KDF_PARAM_PASSWORD, Bytes(4))
                         .oct(KVD_KDF_PARAM_SALT, Bytes(4))
                         .num(KVD_KDF_PARAM_SCRYPT_N, 1u << 14)
                         .num(KVD_KDF_PARAM_SCRYPT_MAXMEM, 1u << 20),
                     32, EVP_R_MEMORY_LIMIT_EXCEEDED});
    cases.push_back({"SSKDF without secret", "SSKDF", Params().str(KVD_KDF_PARAM_DIGEST, "SHA256"), 32,
                     PROV_R_MISSING_SECRET});
    // POLY1305 is refused as the SSKDF MAC.
    cases.push_back({"SSKDF with another MAC", "SSKDF",
                     Params().str(KVD_KDF_PARAM_MAC, "POLY1305").oct(KVD_KDF_PARAM_SECRET, Bytes(4)), 32,
                     PROV_R_UNSUPPORTED_MAC_TYPE});
    // A KMAC output size of 33 together with a request for 40 bytes is refused for the output
    // length.
    cases.push_back({"SSKDF KMAC length", "SSKDF",
                     Params()
                         .str(KVD_KDF_PARAM_MAC, "KMAC128")
                         .oct(KVD_KDF_PARAM_SECRET, Bytes(4))
                         .num(KVD_KDF_PARAM_MAC_SIZE, 33),
                     40, PROV_R_INVALID_OUTPUT_LENGTH});
    cases.push_back({"X942 without CEK algorithm", "X942KDF-ASN1",
                     Params().str(KVD_KDF_PARAM_DIGEST, "SHA256").oct(KVD_KDF_PARAM_SECRET, Bytes(4)), 32,
                     PROV_R_MISSING_CEK_ALG});
    // A cipher name that is not among the CEK algorithms is refused; "DES3-WRAP" in the vector
    // test is accepted.
    cases.push_back({"X942 unknown CEK algorithm", "X942KDF-ASN1",
                     Params().str(KVD_KDF_PARAM_CEK_ALG, "AES-128-CBC"), 32, PROV_R_UNSUPPORTED_CEK_ALG});
    for (auto &c : cases) {
        // Starts at -1, which no reason code equals, so a failure that never reports a reason
        // cannot match an expected one.
        int reason = -1;
        EXPECT_TRUE(kdf_fails(c.kdf, c.params, c.outlen, &reason)) << c.what;
        if (c.reason != 0) {
            EXPECT_EQ(reason, c.reason) << c.what;
        }
    }
}

TEST(KdfParams, AcceptedEdges)
{
    /* Mode names in any letter case, and as their numbers. */
    const Bytes ref = kdf("HKDF", hkdf_base(), 42);
    // The reference output uses the default mode; the variants below must equal it byte for byte.
    ASSERT_EQ(ref.size(), 42u);
    // Mixed letter case still names extract-and-expand, which is the default, so the output equals
    // the reference.
    EXPECT_EQ(to_hex(kdf("HKDF", hkdf_base().str(KVD_KDF_PARAM_MODE, "Extract_And_Expand"), 42)),
              to_hex(ref));
    // Mode 0 as a number is the same extract-and-expand mode.
    EXPECT_EQ(to_hex(kdf("HKDF", hkdf_base().integer(KVD_KDF_PARAM_MODE, 0), 42)), to_hex(ref));
    /* 255 blocks exactly. */
    EXPECT_EQ(kdf("HKDF", hkdf_base(), 255 * 32).size(), 255u * 32);
    /* Repeated info is concatenated. */
    EXPECT_EQ(
        to_hex(kdf(
            "HKDF",
            hkdf_base().oct(KVD_KDF_PARAM_INFO, bytes_of("ab")).oct(KVD_KDF_PARAM_INFO, bytes_of("cd")), 20)),
        to_hex(kdf("HKDF", hkdf_base().oct(KVD_KDF_PARAM_INFO, bytes_of("abcd")), 20)));
    /* PBKDF2 by default checks nothing but a positive count. */
    EXPECT_EQ(kdf("PBKDF2", pbkdf2_base(1).oct(KVD_KDF_PARAM_SALT, Bytes(1)), 1).size(), 1u);
    /* SSHKDF's six letters. */
    for (const char *t : {"A", "B", "C", "D", "E", "F"})
        EXPECT_EQ(kdf("SSHKDF", ssh_base(t), 16).size(), 16u) << t;
    /* A prefix of "feedback" in any case selects feedback mode. */
    Params kb;
    // HMAC-SHA256 with a 32-byte key, shared by both mode variants below.
    kb.str(KVD_KDF_PARAM_MAC, "HMAC")
        .str(KVD_KDF_PARAM_DIGEST, "SHA256")
        .oct(KVD_KDF_PARAM_KEY, Bytes(32, 9));
    // The seed is set before any mode, so the plain configuration carries it too. The final
    // comparison therefore shows that the seed by itself does not select feedback mode.
    kb.oct(KVD_KDF_PARAM_SEED, Bytes(32, 8));
    // Copies are made so that each mode spelling starts from the same settings while kb keeps no
    // mode.
    Params feed = kb, fEeD = kb;
    feed.str(KVD_KDF_PARAM_MODE, "feedback");
    fEeD.str(KVD_KDF_PARAM_MODE, "fEeD");
    const Bytes fb = kdf("KBKDF", feed, 48);
    EXPECT_EQ(to_hex(kdf("KBKDF", fEeD, 48)), to_hex(fb));
    // Without a mode KBKDF runs its default, which must differ from feedback mode on the same key
    // and seed.
    EXPECT_NE(to_hex(kdf("KBKDF", kb, 48)), to_hex(fb));
    /* TLS1-PRF's split-secret construction for "md5-sha1" differs from MD5 alone. */
    Params prf;
    // The 47-byte secret has odd length, so the TLS 1.0 split gives two 24-byte halves that share
    // the middle byte.
    prf.oct(KVD_KDF_PARAM_SECRET, Bytes(47, 5)).oct(KVD_KDF_PARAM_SEED, bytes_of("seed"));
    Params split = prf, md5 = prf;
    split.str(KVD_KDF_PARAM_DIGEST, "md5-sha1");
    md5.str(KVD_KDF_PARAM_DIGEST, "MD5");
    EXPECT_NE(to_hex(kdf("TLS1-PRF", split, 40)), to_hex(kdf("TLS1-PRF", md5, 40)));
}

// Scrypt's default N = 2^20 and r = 8 need 128 * 8 * 2^20 = 1 GiB for the block array alone, plus
// a little more. The default memory limit must allow that, while a limit of exactly 1 GiB must
// not.
TEST(KdfParams, ScryptDefaultLimitFitsTheDefaultCost)
{
    /* N = 2^20, r = 8, p = 1 needs a little over 1 GiB: a null output checks the parameters only. */
    EVP_KDF *k = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(k);
    Params p;
    p.oct(KVD_KDF_PARAM_PASSWORD, Bytes(4)).oct(KVD_KDF_PARAM_SALT, Bytes(4));
    // No N, r or p is given, so the defaults are checked against the default limit.
    EXPECT_EQ(EVP_KDF_derive(ctx, nullptr, 64, p.get()), 1);
    Params tighter;
    tighter.num(KVD_KDF_PARAM_SCRYPT_MAXMEM, 1024u * 1024 * 1024);
    // The 1 GiB limit is below what the default cost needs, so the same check now returns 0.
    EXPECT_EQ(EVP_KDF_derive(ctx, nullptr, 64, tighter.get()), 0);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(k);
    // The refused derivation leaves an error on the queue; clearing it keeps it out of later
    // tests.
    ERR_clear_error();
}

// Reports the output size a KDF gives for the settings, fetched from the default library context.
// A failure to set the parameters is marked as a test failure but still returns the size.
size_t size_of(const char *name, Params params)
{
    EVP_KDF *k = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(k);
    EXPECT_EQ(EVP_KDF_CTX_set_params(ctx, params.get()), 1) << name;
    const size_t s = EVP_KDF_CTX_get_kdf_size(ctx);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(k);
    return s;
}

// SIZE_MAX means the KDF has no fixed output length and takes any. A fixed value is the digest
// size wherever the output is one block.
TEST(KdfParams, ReportedSizes)
{
    // Extract-only gives the PRK, which is exactly one SHA-256 block.
    EXPECT_EQ(size_of("HKDF", hkdf_base().str(KVD_KDF_PARAM_MODE, "EXTRACT_ONLY")), 32u);
    EXPECT_EQ(size_of("HKDF", hkdf_base()), SIZE_MAX);
    EXPECT_EQ(size_of("HKDF", hkdf_base().str(KVD_KDF_PARAM_MODE, "EXPAND_ONLY")), SIZE_MAX);
    EXPECT_EQ(size_of("SSKDF", Params().str(KVD_KDF_PARAM_DIGEST, "SHA384")), 48u);
    // With HMAC instead of a digest, SSKDF reports no fixed size.
    EXPECT_EQ(size_of("SSKDF", Params().str(KVD_KDF_PARAM_MAC, "HMAC")), SIZE_MAX);
    EXPECT_EQ(size_of("X942KDF-ASN1", Params().str(KVD_KDF_PARAM_DIGEST, "SHA1")), 20u);
    // Without settings, none of these KDFs ties its output to one length.
    for (const char *name : {"PBKDF2", "PKCS12KDF", "SSHKDF", "TLS1-PRF", "KBKDF", "SCRYPT"})
        EXPECT_EQ(size_of(name, Params()), SIZE_MAX) << name;
    // A null context reports 0 rather than SIZE_MAX.
    EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(nullptr), 0u);
}

TEST(KdfParams, CopiesAndResetsKeepTheirOwnConfiguration)
{
    EVP_KDF *k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(k);
    Params p = hkdf_base();
    p.oct(KVD_KDF_PARAM_INFO, bytes_of("info")).oct(KVD_KDF_PARAM_SALT, bytes_of("salt"));
    ASSERT_EQ(EVP_KDF_CTX_set_params(ctx, p.get()), 1);
    Bytes a(40), b(40), c(40);
    // Derives once, so the duplicate copies a context that has already run.
    ASSERT_EQ(EVP_KDF_derive(ctx, a.data(), a.size(), nullptr), 1);
    EVP_KDF_CTX *copy = EVP_KDF_CTX_dup(ctx);
    ASSERT_NE(copy, nullptr);
    // Reset clears the original's settings; the duplicate made before it must keep its own.
    EVP_KDF_CTX_reset(ctx);
    EXPECT_EQ(EVP_KDF_derive(ctx, c.data(), c.size(), nullptr), 0) << "reset forgets the digest and key";
    // The copy still derives, and its output must equal the original's from before the reset.
    ASSERT_EQ(EVP_KDF_derive(copy, b.data(), b.size(), nullptr), 1);
    EXPECT_EQ(to_hex(a), to_hex(b));
    EXPECT_STREQ(EVP_KDF_get0_name(EVP_KDF_CTX_kdf(copy)), "HKDF");
    EVP_KDF_CTX_free(copy);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(k);
    // The derivation refused after the reset leaves an error that is cleared here.
    ERR_clear_error();
}

// The PKCS12KDF tests check properties of the output rather than published values.
TEST(KdfParams, Pkcs12IdentifiersGiveIndependentMaterial)
{
    /* No independent vectors exist for this KDF: its purposes must at least not collide. */
    auto derive = [](int id, uint64_t iter) {
        Params p;
        // The password is in the PKCS#12 form: big-endian UTF-16 of "smeg" with a two-byte zero
        // terminator, 10 bytes in all.
        p.str(KVD_KDF_PARAM_DIGEST, "SHA1")
            .oct(KVD_KDF_PARAM_PASSWORD, Bytes{0, 's', 0, 'm', 0, 'e', 0, 'g', 0, 0});
        p.oct(KVD_KDF_PARAM_SALT, Bytes(8, 0x0a))
            .num(KVD_KDF_PARAM_ITER, iter)
            .integer(KVD_KDF_PARAM_PKCS12_ID, id);
        return kdf("PKCS12KDF", p, 24);
    };
    // Identifiers 1, 2 and 3 are the key, IV and MAC-key purposes; each must give different
    // material for the same inputs.
    const Bytes key = derive(1, 1), iv = derive(2, 1), mackey = derive(3, 1);
    EXPECT_NE(to_hex(key), to_hex(iv));
    EXPECT_NE(to_hex(key), to_hex(mackey));
    // Changing only the iteration count must change the output.
    EXPECT_NE(to_hex(key), to_hex(derive(1, 2)));
    /* The first 20 bytes of a 24-byte derivation are the whole of a 20-byte one. */
    Params p;
    p.str(KVD_KDF_PARAM_DIGEST, "SHA1")
        .oct(KVD_KDF_PARAM_PASSWORD, Bytes{0, 's', 0, 'm', 0, 'e', 0, 'g', 0, 0});
    p.oct(KVD_KDF_PARAM_SALT, Bytes(8, 0x0a)).num(KVD_KDF_PARAM_ITER, 1).integer(KVD_KDF_PARAM_PKCS12_ID, 1);
    // With SHA-1 a 24-byte output takes two 20-byte blocks, and the first block does not depend on
    // the length asked for.
    EXPECT_EQ(to_hex(kdf("PKCS12KDF", p, 20)), to_hex(Bytes(key.begin(), key.begin() + 20)));
}

} // namespace
} // namespace kvd_test
