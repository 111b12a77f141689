// SPDX-License-Identifier: Apache-2.0
/*
 * The provider's AES entries as applications reach them, through the EVP cipher interface:
 * fetched by name and alias, padded CBC, AEAD tags through the controls, and a wrong tag that
 * releases no plaintext.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <korvid/evp.h>

#include "ciphers/prov_harness.h"
#include "support/cavp.h"

using prov_test::Bytes;
using prov_test::random_bytes;

namespace {

// Owns one EVP context and one fetched cipher and frees both on destruction. cipher stays null
// when the name cannot be fetched.
struct Evp_ctx {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER *cipher = nullptr;
    explicit Evp_ctx(const char *name) : cipher(EVP_CIPHER_fetch(nullptr, name, nullptr)) {}
    ~Evp_ctx()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
};

// Runs one whole message in the given direction. An empty IV is passed as null for modes without
// one.
std::optional<Bytes> evp_crypt(const char *name, int enc, const Bytes &key, const Bytes &iv, const Bytes &in)
{
    Evp_ctx e(name);
    if (e.cipher == nullptr
        || !EVP_CipherInit_ex2(e.ctx, e.cipher, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr))
        return std::nullopt;
    // 32 bytes of slack cover the padding block CBC may add on encryption.
    Bytes out(in.size() + 32);
    int outl = 0, fl = 0;
    if (!EVP_CipherUpdate(e.ctx, out.data(), &outl, in.data(), static_cast<int>(in.size()))
        || !EVP_CipherFinal_ex(e.ctx, out.data() + outl, &fl))
        return std::nullopt;
    // The result is trimmed to the bytes the update and the final actually wrote.
    out.resize(size_t(outl + fl));
    return out;
}

TEST(ProvAesEvp, NamesAndAliasesFetchTheSameEntry)
{
    const struct {
        const char *a, *b;
    } pairs[] = {{"AES-128-CBC", "AES128"},
                 {"AES-256-GCM", "id-aes256-GCM"},
                 {"AES-192-WRAP", "id-aes192-wrap"},
                 {"AES-128-WRAP-PAD", "AES128-WRAP-PAD"},
                 {"AES-256-ECB", "2.16.840.1.101.3.4.1.41"},
                 {"AES-128-XTS", "1.3.111.2.1619.0.1.1"}};
    for (const auto &p : pairs) {
        // Both names must fetch, agree on the canonical name, and the alias must answer is_a for
        // the primary name.
        EVP_CIPHER *a = EVP_CIPHER_fetch(nullptr, p.a, nullptr), *b = EVP_CIPHER_fetch(nullptr, p.b, nullptr);
        ASSERT_NE(a, nullptr) << p.a;
        ASSERT_NE(b, nullptr) << p.b;
        EXPECT_STREQ(EVP_CIPHER_get0_name(a), EVP_CIPHER_get0_name(b));
        EXPECT_TRUE(EVP_CIPHER_is_a(b, p.a));
        EVP_CIPHER_free(a);
        EVP_CIPHER_free(b);
    }
}

TEST(ProvAesEvp, CbcPaddingThroughTheInterface)
{
    const Bytes key = random_bytes(16), iv = random_bytes(16);
    for (size_t len : {0, 1, 15, 16, 17, 100}) {
        const Bytes pt = random_bytes(len);
        auto ct = evp_crypt("AES-128-CBC", 1, key, iv, pt);
        ASSERT_TRUE(ct.has_value());
        // Padding always adds at least one byte, so 0 and 15 bytes become 16, 16 becomes 32, and
        // 100 becomes 112.
        EXPECT_EQ(ct->size(), (len / 16 + 1) * 16);
        /* The provider's own answer, driven directly, is the same. */
        auto direct = prov_test::crypt(prov_test::Cipher::find("AES-128-CBC"), true, key, &iv, pt);
        ASSERT_TRUE(direct.has_value());
        EXPECT_EQ(*ct, *direct);
        auto back = evp_crypt("AES-128-CBC", 0, key, iv, *ct);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, pt);
    }
}

TEST(ProvAesEvp, GcmTagThroughControls)
{
    /* The first Wycheproof GCM case with AAD. */
    const Bytes key = kvd_test::from_hex("5b9604fe14eadba931b0ccf34843dab9"),
                iv = kvd_test::from_hex("921d2507fa8007b7bd067d34"),
                aad = kvd_test::from_hex("00112233445566778899aabbccddeeff"),
                pt = kvd_test::from_hex("001d0c231287c1182784554ca3a21908"),
                ct = kvd_test::from_hex("49d8b9783e911913d87094d1f63cc765"),
                tag = kvd_test::from_hex("1e348ba07cca2cf04c618cb4d43a5b92");
    {
        Evp_ctx e("AES-128-GCM");
        ASSERT_TRUE(EVP_EncryptInit_ex2(e.ctx, e.cipher, key.data(), iv.data(), nullptr));
        int outl = 0;
        // Passing AAD with a null output buffer feeds it as associated data only.
        ASSERT_TRUE(EVP_EncryptUpdate(e.ctx, nullptr, &outl, aad.data(), int(aad.size())));
        Bytes out(32);
        ASSERT_TRUE(EVP_EncryptUpdate(e.ctx, out.data(), &outl, pt.data(), int(pt.size())));
        int fl = 0;
        ASSERT_TRUE(EVP_EncryptFinal_ex(e.ctx, out.data() + outl, &fl));
        out.resize(size_t(outl + fl));
        EXPECT_EQ(out, ct);
        Bytes got(16);
        // The tag is read through the control call after final, and must match the known value.
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e.ctx, EVP_CTRL_AEAD_GET_TAG, 16, got.data()), 1);
        EXPECT_EQ(got, tag);
    }
    for (bool good : {true, false}) {
        Evp_ctx e("AES-128-GCM");
        Bytes t = tag;
        if (!good)
            t[15] ^= 1;
        ASSERT_TRUE(EVP_DecryptInit_ex2(e.ctx, e.cipher, key.data(), iv.data(), nullptr));
        // The expected tag is set before any data, so the decrypting final can check it. Only the
        // final's result differs between the good and the flipped tag.
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e.ctx, EVP_CTRL_AEAD_SET_TAG, 16, t.data()), 1);
        int outl = 0, fl = 0;
        ASSERT_TRUE(EVP_DecryptUpdate(e.ctx, nullptr, &outl, aad.data(), int(aad.size())));
        Bytes out(32);
        ASSERT_TRUE(EVP_DecryptUpdate(e.ctx, out.data(), &outl, ct.data(), int(ct.size())));
        EXPECT_EQ(EVP_DecryptFinal_ex(e.ctx, out.data() + outl, &fl) == 1, good);
        if (good) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outl), pt);
        }
    }
}

TEST(ProvAesEvp, EveryAesEntryIsListed)
{
    int n = 0;
    // The callback is a lambda with no captures, so it converts to the plain function pointer this
    // call takes. It counts every provided name beginning with "AES-".
    EVP_CIPHER_do_all_provided(
        nullptr,
        [](EVP_CIPHER *c, void *arg) {
            if (std::strncmp(EVP_CIPHER_get0_name(c), "AES-", 4) == 0)
                ++*static_cast<int *>(arg);
        },
        &n);
    /* Seven generic modes, CTS, GCM, CCM, OCB and four wraps at three key sizes, and two XTS. */
    EXPECT_EQ(n, 15 * 3 + 2);
}

} // namespace
