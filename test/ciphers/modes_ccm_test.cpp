// SPDX-License-Identifier: Apache-2.0
/*
 * CCM: the NIST CCM files (variable AAD, nonce, payload and tag lengths,
 * and the decryption-verification cases), Wycheproof, the 64-bit-counter
 * bulk forms, the length checks, and libgcrypt on random inputs.
 */
#include <gtest/gtest.h>

#include <map>

#include <korvid/modes.h>

#include "ciphers/modes_support.h"
#include "crypto/internal/modes.h"
#include "support/cavp.h"

using namespace modes_test;
using kvd_test::CavpRecord;
using kvd_test::to_hex;

namespace {

/* A 64-bit-counter bulk function over the block function: encrypts and folds the plaintext into the MAC. */
template <bool Enc>
void ccm64(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
           const unsigned char ivec[16], unsigned char cmac[16])
{
    // The counter is a local copy, so ivec is never changed. Each block encrypts the counter into
    // keystream, then increments bytes 8 to 15 as a big-endian 64-bit number with carry. Next, it
    // XORs the keystream into the output and folds the plaintext into cmac followed by one
    // encryption, which is a CBC-MAC step.
    unsigned char ctr[16], ks[16];
    std::memcpy(ctr, ivec, 16);
    for (size_t b = 0; b < blocks; b++, in += 16, out += 16) {
        aes_enc()(ctr, ks, key);
        for (int i = 15; i >= 8; i--)
            if (++ctr[i] != 0)
                break;
        for (int i = 0; i < 16; i++) {
            // p is always the plaintext byte: the input when encrypting, and the input XOR
            // keystream when decrypting.
            const unsigned char p = Enc ? in[i] : static_cast<unsigned char>(in[i] ^ ks[i]);
            out[i] = in[i] ^ ks[i];
            cmac[i] ^= p;
        }
        aes_enc()(cmac, cmac, key);
    }
}

struct Sealed {
    Bytes ct, tag;
    bool ok = false;
};

Sealed ccm_seal(const AES_KEY &ks, const Bytes &nonce, const Bytes &aad, const Bytes &pt, size_t M, bool bulk)
{
    CCM128_CONTEXT ctx;
    // L is 15 minus the nonce length, so a 13-byte nonce gives L = 2 length bytes.
    CRYPTO_ccm128_init(&ctx, static_cast<unsigned int>(M), static_cast<unsigned int>(15 - nonce.size()),
                       const_cast<AES_KEY *>(&ks), aes_enc());
    Sealed s{Bytes(pt.size()), Bytes(M)};
    // setiv refuses a length that does not fit in L bytes or a nonce whose size is not 15 - L.
    // Such cases return with ok still false.
    if (CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), pt.size()) != 0)
        return s;
    CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
    const int r = bulk ? CRYPTO_ccm128_encrypt_ccm64(&ctx, pt.data(), s.ct.data(), pt.size(), ccm64<true>)
                       : CRYPTO_ccm128_encrypt(&ctx, pt.data(), s.ct.data(), pt.size());
    // Success requires the encryption to succeed and the tag call to report all M bytes.
    s.ok = r == 0 && CRYPTO_ccm128_tag(&ctx, s.tag.data(), M) == M;
    return s;
}

/* Decrypts and compares tags as the cipher layer does; the plaintext is returned either way. */
bool ccm_open(const AES_KEY &ks, const Bytes &nonce, const Bytes &aad, const Bytes &ct, const Bytes &tag,
              bool bulk, Bytes &pt)
{
    CCM128_CONTEXT ctx;
    CRYPTO_ccm128_init(&ctx, static_cast<unsigned int>(tag.size()),
                       static_cast<unsigned int>(15 - nonce.size()), const_cast<AES_KEY *>(&ks), aes_enc());
    // pt is sized to the ciphertext before anything can fail, so callers always get ct.size()
    // bytes back.
    pt.assign(ct.size(), 0);
    if (CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), ct.size()) != 0)
        return false;
    CRYPTO_ccm128_aad(&ctx, aad.data(), aad.size());
    const int r = bulk ? CRYPTO_ccm128_decrypt_ccm64(&ctx, ct.data(), pt.data(), ct.size(), ccm64<false>)
                       : CRYPTO_ccm128_decrypt(&ctx, ct.data(), pt.data(), ct.size());
    Bytes got(tag.size());
    // Success requires the decryption to succeed, the full tag length to be returned, and the
    // computed tag to equal the given one byte for byte.
    return r == 0 && CRYPTO_ccm128_tag(&ctx, got.data(), got.size()) == tag.size() && got == tag;
}

/* The NIST files spread lengths over file-level lines, section headers and key/nonce blocks. */
std::map<std::string, std::string> params_of(const CavpRecord &r)
{
    std::map<std::string, std::string> p;
    for (const auto &[name, value] : r.header) {
        // A trailing comma is added so that every item, including the last, ends at a comma. For
        // example, name "Plen" with value "24, Nlen = 13" becomes "Plen = 24, Nlen = 13,", which
        // yields Plen 24 and Nlen 13.
        std::string all = name + " = " + value + ",";
        for (size_t pos = 0, comma; (comma = all.find(',', pos)) != std::string::npos; pos = comma + 1) {
            const std::string item = all.substr(pos, comma - pos);
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                continue;
            auto trim = [](std::string s) {
                s.erase(0, s.find_first_not_of(' '));
                // On an all-space string, find_last_not_of returns npos, and npos + 1 wraps to 0,
                // which clears the string.
                s.erase(s.find_last_not_of(' ') + 1);
                return s;
            };
            p[trim(item.substr(0, eq))] = trim(item.substr(eq + 1));
        }
    }
    return p;
}

class CcmCavp : public ::testing::TestWithParam<const char *> {};

TEST_P(CcmCavp, File)
{
    std::map<std::string, std::string> carried; /* Plen/Nlen/Tlen/Alen lines, Key and Nonce blocks */
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path(std::string("cipher/aes/cavp-ccm/") + GetParam()))) {
        // Only records without Count contribute their fields, and later ones overwrite earlier
        // ones. This lets Key and Nonce blocks apply to the test records that follow them.
        for (const auto &[k, v] : r.fields)
            if (k != "Count" && !r.has("Count"))
                carried[k] = v;
        if (!r.has("Count"))
            continue;
        auto p = params_of(r);
        auto num = [&](const std::string &k) {
            // Header values take precedence over carried ones. A length found in neither place
            // makes stoul throw.
            return static_cast<size_t>(std::stoul(p.count(k) ? p[k] : carried[k]));
        };
        auto hex = [&](const std::string &k) { return kvd_test::from_hex(r.has(k) ? r.get(k) : carried[k]); };
        const size_t alen = num("Alen"), plen = num("Plen"), tlen = num("Tlen");
        const AES_KEY ks = aes_key(hex("Key"));
        Bytes aad = hex("Adata"), payload = hex("Payload");
        // The AAD and payload are cut or zero-padded to the declared lengths. A zero Alen or Plen
        // therefore gives an empty buffer, whatever the field holds.
        aad.resize(alen);
        payload.resize(plen);
        const Bytes both = hex("CT"), nonce = hex("Nonce");
        // The CT field holds the ciphertext followed by the tag, so it is split at plen.
        const Bytes ct(both.begin(), both.begin() + plen), tag(both.begin() + plen, both.end());
        ASSERT_EQ(tag.size(), tlen) << r.where;
        for (bool bulk : {false, true}) {
            Bytes pt;
            const bool ok = ccm_open(ks, nonce, aad, ct, tag, bulk, pt);
            // Records with a Result field check the verdict. Failing ones stop there, since there
            // is no plaintext to reseal.
            if (r.has("Result")) {
                EXPECT_EQ(ok, r.get("Result") == "Pass") << r.where;
                if (r.get("Result") != "Pass")
                    continue;
            } else {
                EXPECT_TRUE(ok) << r.where;
            }
            EXPECT_EQ(to_hex(pt), to_hex(payload)) << r.where;
            // Sealing the expected payload must reproduce the CT field, ciphertext and tag
            // together.
            const Sealed s = ccm_seal(ks, nonce, aad, payload, tlen, bulk);
            EXPECT_TRUE(s.ok) << r.where;
            EXPECT_EQ(to_hex(s.ct) + to_hex(s.tag), to_hex(both)) << r.where;
        }
        n++;
    }
    EXPECT_GT(n, 50u);
}

INSTANTIATE_TEST_SUITE_P(Aes, CcmCavp,
                         ::testing::Values("VADT128.rsp", "VNT128.rsp", "VPT128.rsp", "VTT128.rsp",
                                           "DVPT128.rsp", "DVPT256.rsp"),
                         [](const auto &info) {
                             std::string s = info.param;
                             return s.substr(0, s.find('.'));
                         });

TEST(Ccm, Wycheproof)
{
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/wycheproof/aes_ccm_test.txt"))) {
        const Bytes iv = r.bytes("iv"), tag = r.bytes("tag");
        /* Nonce and tag sizes CCM does not define are refused above this layer. */
        if (iv.size() < 7 || iv.size() > 13 || tag.size() < 4 || tag.size() > 16 || tag.size() % 2 != 0)
            continue;
        Bytes pt;
        const bool ok = ccm_open(aes_key(r.bytes("key")), iv, r.bytes("aad"), r.bytes("ct"), tag, false, pt);
        if (r.get("result") == "valid") {
            EXPECT_TRUE(ok) << r.where;
            EXPECT_EQ(to_hex(pt), to_hex(r.bytes("msg"))) << r.where;
        } else if (r.get("result") == "invalid") {
            EXPECT_FALSE(ok) << r.where;
        }
        n++;
    }
    EXPECT_GT(n, 100u);
}

TEST(Ccm, LengthChecks)
{
    const AES_KEY ks = aes_key(Bytes(16, 1));
    CCM128_CONTEXT ctx;
    const Bytes nonce(13, 2);
    /* L = 2 counts at most 65535 bytes. */
    CRYPTO_ccm128_init(&ctx, 16, 2, const_cast<AES_KEY *>(&ks), aes_enc());
    EXPECT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), 65536), -1);
    // A 12-byte nonce does not match 15 - L, so setiv refuses it.
    EXPECT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), 12, 10), -1);
    ASSERT_EQ(CRYPTO_ccm128_setiv(&ctx, nonce.data(), nonce.size(), 10), 0);
    /* The message must be the length setiv was given. */
    Bytes buf(11, 0);
    // setiv declared 10 bytes, so 11 are refused. The tag call afterwards returns 0 length.
    EXPECT_EQ(CRYPTO_ccm128_encrypt(&ctx, buf.data(), buf.data(), 11), -1);
    unsigned char tag[16];
    EXPECT_EQ(CRYPTO_ccm128_tag(&ctx, tag, 8), 0u);
}

#if defined(KORVID_TEST_HAVE_GCRYPT)
TEST(Ccm, MatchesLibgcrypt)
{
    std::mt19937_64 rng(99);
    for (int i = 0; i < 60; i++) {
        // Key lengths cycle through 16, 24 and 32. M is even, from 4 to 16, and the nonce is 7 to
        // 13 bytes; even-numbered iterations use the bulk form.
        const size_t key_len = 16 + 8 * (i % 3), M = 4 + 2 * (rng() % 7), nlen = 7 + rng() % 7;
        const Bytes key = random_bytes(rng, key_len), nonce = random_bytes(rng, nlen),
                    aad = random_bytes(rng, rng() % 60), pt = random_bytes(rng, rng() % 300);
        const Sealed s = ccm_seal(aes_key(key), nonce, aad, pt, M, i % 2 == 0);
        ASSERT_TRUE(s.ok);
        const auto [ct, tag] =
            gcrypt_seal(GCRY_CIPHER_MODE_CCM, key, nonce, aad, pt, M, {}, [&](gcry_cipher_hd_t h) {
                // libgcrypt needs the payload, AAD and tag lengths before any data is processed.
                uint64_t lens[3] = {pt.size(), aad.size(), M};
                EXPECT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_CCM_LENGTHS, lens, sizeof(lens)), 0u);
            });
        EXPECT_EQ(to_hex(s.ct), to_hex(ct)) << i;
        EXPECT_EQ(to_hex(s.tag), to_hex(tag)) << i;
    }
}
#endif

} // namespace
