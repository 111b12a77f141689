// SPDX-License-Identifier: Apache-2.0
/*
 * Published MAC vectors through the fetched MACs: HMAC (RFC 2202, RFC 4231,
 * Wycheproof), KMAC (Wycheproof), Poly1305 (RFC 8439) and SipHash
 * (Wycheproof); BLAKE2 MACs and further HMAC and Poly1305 runs against
 * libgcrypt.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <korvid/hmac.h>

#include "macs/mac_kdf_util.h"
#include "support/cavp.h"

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
#endif

namespace kvd_test {
namespace {

// Pairs an RFC vector file under mac/hmac/ with one digest name, which goes both to
// EVP_get_digestbyname and to the MAC's digest parameter, so it must be a spelling that both
// accept.
struct Hmac_file {
    const char *file;
    const char *digest;
};

class HmacRfc : public ::testing::TestWithParam<Hmac_file> {};

// Each record runs twice, once through the fetched HMAC and once through the one-shot HMAC(), and
// both outputs must equal the record's MD in full.
TEST_P(HmacRfc, EveryRecordThroughTheMacAndTheLegacyInterface)
{
    const auto records = read_cavp(vector_path(std::string("mac/hmac/") + GetParam().file));
    ASSERT_FALSE(records.empty());
    const EVP_MD *md = EVP_get_digestbyname(GetParam().digest);
    ASSERT_NE(md, nullptr);
    for (const auto &r : records) {
        const Bytes key = r.bytes("Key"), msg = r.bytes("Msg"), expected = r.bytes("MD");
        EXPECT_EQ(to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, GetParam().digest), key, msg)),
                  to_hex(expected))
            << r.where;
        // EVP_MAX_MD_SIZE holds the largest digest, and HMAC() writes the real tag length into
        // outl, so only outl bytes are compared.
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int outl = 0;
        ASSERT_NE(HMAC(md, key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out, &outl),
                  nullptr);
        EXPECT_EQ(to_hex(out, outl), to_hex(expected)) << r.where;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HmacRfc,
                         ::testing::Values(Hmac_file{"rfc-2202-md5.txt", "MD5"},
                                           Hmac_file{"rfc-2202-sha1.txt", "SHA1"},
                                           Hmac_file{"rfc-4231-sha224.txt", "SHA224"},
                                           Hmac_file{"rfc-4231-sha256.txt", "SHA256"},
                                           Hmac_file{"rfc-4231-sha384.txt", "SHA384"},
                                           Hmac_file{"rfc-4231-sha512.txt", "SHA512"}));

/* Wycheproof records: a valid one matches (its tag may be a truncation), an invalid one does not. */
void check_wycheproof(const char *file, const char *mac_name,
                      const std::function<Params(const CavpRecord &)> &params)
{
    const auto records = read_cavp(vector_path(file));
    ASSERT_FALSE(records.empty()) << file;
    for (const auto &r : records) {
        // A failed MAC comes back empty, so the size assertion below also catches failures; being
        // fatal inside a helper, it ends only this file's pass, and the caller's loop goes on to
        // the next file.
        const Bytes tag = r.bytes("Tag");
        Bytes got = mac(mac_name, params(r), r.bytes("Key"), r.bytes("Msg"));
        ASSERT_GE(got.size(), tag.size()) << r.where;
        // Cutting the output to the tag's length lets a truncated valid tag match: a 16-byte tag
        // against a 32-byte HMAC-SHA256 output compares only the first 16 bytes.
        got.resize(tag.size());
        if (r.get("Result") == "valid") {
            EXPECT_EQ(to_hex(got), to_hex(tag)) << r.where;
        } else {
            EXPECT_NE(to_hex(got), to_hex(tag)) << r.where;
        }
    }
}

TEST(MacWycheproof, Hmac)
{
    for (const char *f : {"mac/hmac/wycheproof-hmac-sha1.txt", "mac/hmac/wycheproof-hmac-sha256.txt",
                          "mac/hmac/wycheproof-hmac-sha512.txt", "mac/hmac/wycheproof-hmac-sha3_256.txt"})
        check_wycheproof(f, "HMAC", [](const CavpRecord &r) {
            // The digest comes from each record's Digest field, so one callback serves all four
            // files.
            return Params().str(KVD_MAC_PARAM_DIGEST, r.get("Digest"));
        });
}

TEST(MacWycheproof, SipHash64And128)
{
    // SIZE 8 and 16 select the two output widths; the result is then cut to the tag length like
    // any other record.
    check_wycheproof("mac/siphash/wycheproof-siphash-2-4.txt", "SIPHASH",
                     [](const CavpRecord &) { return Params().num(KVD_MAC_PARAM_SIZE, 8); });
    check_wycheproof("mac/siphash/wycheproof-siphashx-2-4.txt", "SIPHASH",
                     [](const CavpRecord &) { return Params().num(KVD_MAC_PARAM_SIZE, 16); });
}

TEST(MacWycheproof, Kmac)
{
    for (auto [file, name] : {std::pair{"hash/kmac/wycheproof-kmac128.txt", "KMAC128"},
                              std::pair{"hash/kmac/wycheproof-kmac256.txt", "KMAC256"}}) {
        const auto records = read_cavp(vector_path(file));
        ASSERT_FALSE(records.empty()) << file;
        for (const auto &r : records) {
            const Bytes tag = r.bytes("Tag");
            Params p;
            // The KMAC output length is set to the tag's length, so the whole output is compared.
            // A fresh Params per record matters because num() appends, and a reused list would
            // carry every earlier size.
            p.num(KVD_MAC_PARAM_SIZE, tag.size());
            EXPECT_EQ(to_hex(mac(name, p, r.bytes("Key"), r.bytes("Msg"))), to_hex(tag)) << r.where;
        }
    }
}

TEST(MacRfc8439, Poly1305)
{
    const auto records = read_cavp(vector_path("mac/poly1305/rfc7539.txt"));
    ASSERT_FALSE(records.empty());
    // Poly1305 takes no parameters; the 32-byte key comes straight from the KEY field.
    for (const auto &r : records)
        EXPECT_EQ(to_hex(mac("POLY1305", Params(), r.bytes("KEY"), r.bytes("MSG"))), to_hex(r.bytes("TAG")))
            << r.where;
}

#if KORVID_TEST_HAVE_GCRYPT

// Deterministic filler where byte i is seed + 131*i + i/128, cut to 8 bits. For example, seed 7
// gives 7 and 138 for the first two bytes, and at i = 128 it gives (7 + 16768 + 1) mod 256 = 136.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 7));
    return b;
}

Bytes gcry_mac_of(int algo, const Bytes &key, const Bytes &msg, size_t outlen)
{
    gcry_mac_hd_t h;
    // Failures are recorded with EXPECT, so the function still returns, and the caller's
    // comparison shows the mismatch. gcry_mac_read takes the buffer size in len and leaves the
    // written length there, which then sizes out.
    EXPECT_EQ(gcry_mac_open(&h, algo, 0, nullptr), 0);
    EXPECT_EQ(gcry_mac_setkey(h, key.data(), key.size()), 0);
    EXPECT_EQ(gcry_mac_write(h, msg.data(), msg.size()), 0);
    Bytes out(outlen);
    size_t len = outlen;
    EXPECT_EQ(gcry_mac_read(h, out.data(), &len), 0);
    gcry_mac_close(h);
    out.resize(len);
    return out;
}

TEST(MacLibgcrypt, HmacOverKeyAndMessageLengths)
{
    const struct {
        const char *digest;
        int algo;
        size_t size;
    } digests[] = {{"SHA1", GCRY_MAC_HMAC_SHA1, 20},         {"SHA256", GCRY_MAC_HMAC_SHA256, 32},
                   {"SHA384", GCRY_MAC_HMAC_SHA384, 48},     {"SHA512", GCRY_MAC_HMAC_SHA512, 64},
                   {"SHA3-256", GCRY_MAC_HMAC_SHA3_256, 32}, {"SM3", GCRY_MAC_HMAC_SM3, 32}};
    for (const auto &d : digests) {
        // Key lengths sit on both sides of the 64- and 128-byte block sizes, and 200 is above
        // both, so keys that are padded and keys that HMAC first hashes are both covered; 0 is an
        // empty key.
        for (size_t keylen : {0, 1, 63, 64, 65, 128, 129, 200}) {
            // Lengths 55 and 56 straddle the point where the final 64-byte block can no longer
            // hold the padding byte and 8-byte length (55 + 1 + 8 = 64).
            for (size_t msglen : {0, 1, 55, 56, 64, 1000}) {
                const Bytes key = pattern(keylen, 7), msg = pattern(msglen, 3);
                EXPECT_EQ(to_hex(mac("HMAC", Params().str(KVD_MAC_PARAM_DIGEST, d.digest), key, msg)),
                          to_hex(gcry_mac_of(d.algo, key, msg, d.size)))
                    << d.digest << " key " << keylen << " msg " << msglen;
            }
        }
    }
}

TEST(MacLibgcrypt, Poly1305AtEveryLengthAroundTheBlock)
{
    // Lengths 0 to 100 cross each 16-byte block boundary up to 96 and leave partial blocks in
    // between. The key seed follows the length, so every length uses a different 32-byte key.
    for (size_t len = 0; len <= 100; len++) {
        const Bytes key = pattern(32, static_cast<uint8_t>(len)), msg = pattern(len, 9);
        EXPECT_EQ(to_hex(mac("POLY1305", Params(), key, msg)),
                  to_hex(gcry_mac_of(GCRY_MAC_POLY1305, key, msg, 16)))
            << len;
    }
}

/* Keyed BLAKE2 through libgcrypt's digest interface, which takes a key for the BLAKE2 family. */
Bytes gcry_keyed_blake2(int algo, const Bytes &key, const Bytes &msg)
{
    gcry_md_hd_t h;
    EXPECT_EQ(gcry_md_open(&h, algo, 0), 0);
    EXPECT_EQ(gcry_md_setkey(h, key.data(), key.size()), 0);
    gcry_md_write(h, msg.data(), msg.size());
    // gcry_md_read returns memory owned by the handle, so the digest is copied out before
    // gcry_md_close. Its length comes from the algorithm, for example 20 bytes for BLAKE2B_160.
    const unsigned char *d = gcry_md_read(h, algo);
    Bytes out(d, d + gcry_md_get_algo_dlen(algo));
    gcry_md_close(h);
    return out;
}

TEST(MacLibgcrypt, Blake2MacsOverKeyLengthsAndOutputSizes)
{
    // Each case pairs a MAC with the libgcrypt algorithm whose digest length equals size. That
    // size is passed as the MAC's output size because BLAKE2 binds the output length into its
    // parameters, so a shorter output is not a prefix of a longer one. maxkey is 64 for BLAKE2b
    // and 32 for BLAKE2s.
    const struct {
        const char *mac;
        int algo;
        size_t size, maxkey;
    } cases[] = {{"BLAKE2BMAC", GCRY_MD_BLAKE2B_512, 64, 64},
                 {"BLAKE2BMAC", GCRY_MD_BLAKE2B_256, 32, 64},
                 {"BLAKE2BMAC", GCRY_MD_BLAKE2B_160, 20, 64},
                 {"BLAKE2SMAC", GCRY_MD_BLAKE2S_256, 32, 32},
                 {"BLAKE2SMAC", GCRY_MD_BLAKE2S_128, 16, 32}};
    for (const auto &c : cases) {
        for (size_t keylen : {size_t{1}, size_t{16}, c.maxkey}) {
            // Lengths around 64 and 128 cover the single-block and multi-block cases for both
            // BLAKE2s (64-byte blocks) and BLAKE2b (128-byte blocks).
            for (size_t msglen : {0, 1, 64, 128, 129, 1000}) {
                const Bytes key = pattern(keylen, 1), msg = pattern(msglen, 2);
                EXPECT_EQ(to_hex(mac(c.mac, Params().num(KVD_MAC_PARAM_SIZE, c.size), key, msg)),
                          to_hex(gcry_keyed_blake2(c.algo, key, msg)))
                    << c.mac << " size " << c.size << " key " << keylen << " msg " << msglen;
            }
        }
    }
}

#endif

} // namespace
} // namespace kvd_test
