// SPDX-License-Identifier: Apache-2.0
/*
 * Differential runs against libgcrypt: random keys, IVs and lengths through every AES mode
 * both libraries have, under each AES engine present. The two must agree byte for byte,
 * tags included.
 */
#include <gtest/gtest.h>

#include <korvid/core_names.h>

#include "ciphers/prov_harness.h"
#include "support/cavp.h"

#if defined(KORVID_TEST_HAVE_GCRYPT)
#include <gcrypt.h>
#endif

using prov_test::Bytes;
using prov_test::Cipher;
using prov_test::Ctx;
using prov_test::random_bytes;

namespace {

#if defined(KORVID_TEST_HAVE_GCRYPT)

// One mode present in both libraries. ivlen 0 means no IV; granule keeps lengths whole blocks
// where no padding is used; min_len is a floor on the length; aead marks modes with AAD and a tag.
struct Pair {
    const char *mode; /* the name's mode part */
    int gmode;
    size_t ivlen;
    size_t granule; /* lengths are multiples of this */
    size_t min_len;
    bool aead;
};

const Pair pairs[] = {
    {"ECB", GCRY_CIPHER_MODE_ECB, 0, 16, 0, false}, {"CBC", GCRY_CIPHER_MODE_CBC, 16, 16, 0, false},
    {"CFB", GCRY_CIPHER_MODE_CFB, 16, 1, 0, false}, {"CFB8", GCRY_CIPHER_MODE_CFB8, 16, 1, 0, false},
    {"OFB", GCRY_CIPHER_MODE_OFB, 16, 1, 0, false}, {"CTR", GCRY_CIPHER_MODE_CTR, 16, 1, 0, false},
    {"GCM", GCRY_CIPHER_MODE_GCM, 12, 1, 0, true},  {"OCB", GCRY_CIPHER_MODE_OCB, 12, 1, 0, true},
    {"CCM", GCRY_CIPHER_MODE_CCM, 12, 1, 0, true},  {"XTS", GCRY_CIPHER_MODE_XTS, 16, 16, 16, false},
};

int gcry_algo(size_t keybits)
{
    // Any size other than 128 or 192 selects AES-256.
    return keybits == 128 ? GCRY_CIPHER_AES128 : keybits == 192 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
}

struct Result {
    Bytes ct, tag;
};

Result with_gcrypt(const Pair &p, size_t keybits, const Bytes &key, const Bytes &iv, const Bytes &aad,
                   const Bytes &pt)
{
    gcry_cipher_hd_t h;
    Result r;
    // EXPECT rather than ASSERT is used because ASSERT can only return from functions returning
    // void.
    EXPECT_EQ(gcry_cipher_open(&h, gcry_algo(keybits), p.gmode, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    // CTR takes its IV as the initial counter through setctr.
    if (p.gmode == GCRY_CIPHER_MODE_CTR) {
        EXPECT_EQ(gcry_cipher_setctr(h, iv.data(), iv.size()), 0u);
    } else if (!iv.empty()) {
        EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
    }
    // CCM needs the plaintext, AAD and tag lengths before any AAD is passed.
    if (p.gmode == GCRY_CIPHER_MODE_CCM) {
        uint64_t lens[3] = {pt.size(), aad.size(), 16};
        EXPECT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_CCM_LENGTHS, lens, sizeof(lens)), 0u);
    }
    if (p.aead) {
        EXPECT_EQ(gcry_cipher_authenticate(h, aad.data(), aad.size()), 0u);
    }
    r.ct.resize(pt.size());
    // OCB must be told that the next encrypt call carries the last of the data.
    if (p.gmode == GCRY_CIPHER_MODE_OCB)
        gcry_cipher_final(h);
    EXPECT_EQ(gcry_cipher_encrypt(h, r.ct.data(), r.ct.size(), pt.data(), pt.size()), 0u);
    if (p.aead) {
        r.tag.resize(16);
        EXPECT_EQ(gcry_cipher_gettag(h, r.tag.data(), r.tag.size()), 0u);
    }
    gcry_cipher_close(h);
    return r;
}

Result with_korvid(const Pair &p, size_t keybits, const Bytes &key, const Bytes &iv, const Bytes &aad,
                   const Bytes &pt)
{
    // The name is built from the key size and the mode, for example "AES-192-CFB8".
    std::string name = std::string("AES-") + std::to_string(keybits) + "-" + p.mode;
    Result r;
    Ctx ctx(Cipher::find(name));
    EXPECT_TRUE(ctx.init(true, &key, nullptr)) << name;
    if (p.aead) {
        EXPECT_TRUE(ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, iv.size()));
        if (p.gmode == GCRY_CIPHER_MODE_CCM) {
            EXPECT_TRUE(ctx.set_octets_len(KVD_CIPHER_PARAM_AEAD_TAG, 16));
        }
    } else {
        // Padding is switched off so ECB and CBC output is exactly as long as the input, matching
        // libgcrypt.
        EXPECT_TRUE(ctx.set_uint(KVD_CIPHER_PARAM_PADDING, 0));
    }
    EXPECT_TRUE(ctx.init(true, nullptr, iv.empty() ? nullptr : &iv)) << name;
    // CCM first declares the total length, mirroring libgcrypt's length setting.
    if (p.gmode == GCRY_CIPHER_MODE_CCM) {
        size_t outl = 0;
        EXPECT_TRUE(ctx.update_raw(nullptr, &outl, pt.size(), nullptr, pt.size()));
    }
    if (p.aead && !aad.empty()) {
        EXPECT_TRUE(ctx.update(aad, nullptr));
    }
    EXPECT_TRUE(ctx.update(pt, &r.ct)) << name;
    EXPECT_TRUE(ctx.final(&r.ct)) << name;
    if (p.aead) {
        auto tag = ctx.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, 16);
        EXPECT_TRUE(tag.has_value()) << name;
        if (tag)
            r.tag = *tag;
    }
    return r;
}

class ProvGcryptDiff : public ::testing::TestWithParam<kvd_test::Engine> {};

TEST_P(ProvGcryptDiff, RandomMessagesAgree)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    for (const Pair &p : pairs) {
        for (size_t keybits : {128, 192, 256}) {
            if (p.gmode == GCRY_CIPHER_MODE_XTS && keybits == 192)
                continue;
            // XTS keys hold two AES keys, so 128 bits become 32 bytes. 192-bit XTS is skipped.
            const size_t keylen = p.gmode == GCRY_CIPHER_MODE_XTS ? keybits / 4 : keybits / 8;
            for (int round = 0; round < 12; round++) {
                const Bytes key = random_bytes(keylen), iv = random_bytes(p.ivlen);
                // The length is a random byte times 5 plus the round, rounded down to whole
                // granules with the minimum applied. A byte of 7 in round 3 gives 38, which ECB
                // cuts to 32; an XTS length of 0 is raised to 16.
                size_t len = random_bytes(2)[0] * 5 + round;
                len = len / p.granule * p.granule;
                len = std::max(len, p.min_len);
                const Bytes pt = random_bytes(len), aad = p.aead ? random_bytes(round * 3) : Bytes{};
                Result g = with_gcrypt(p, keybits, key, iv, aad, pt);
                Result k = with_korvid(p, keybits, key, iv, aad, pt);
                EXPECT_EQ(kvd_test::to_hex(k.ct), kvd_test::to_hex(g.ct))
                    << p.mode << " " << keybits << " " << len;
                // Tags are compared too. For modes without a tag, both sides leave theirs empty.
                EXPECT_EQ(kvd_test::to_hex(k.tag), kvd_test::to_hex(g.tag)) << p.mode << " " << keybits;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ProvGcryptDiff, ::testing::ValuesIn(prov_test::aes_engines()));

#else

TEST(ProvGcryptDiff, RandomMessagesAgree)
{
    // Without libgcrypt there is nothing to compare against, so the test is reported as skipped.
    GTEST_SKIP() << "built without libgcrypt";
}

#endif

} // namespace
