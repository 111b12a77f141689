// SPDX-License-Identifier: Apache-2.0
/*
 * Freeing a library context tears its providers down, including what a
 * provider made for itself (the legacy provider's child context, which
 * mirrors the parent's providers and so refers back to them).
 * LeakSanitizer reports anything left behind at exit.
 */
#include <gtest/gtest.h>

#include <korvid/evp.h>
#include <korvid/provider.h>

TEST(ProviderTeardown, FreeingContextWithLegacyActiveReleasesEverything)
{
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    ASSERT_NE(ctx, nullptr);
    KVD_PROVIDER *deflt = KVD_PROVIDER_load(ctx, "default");
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(ctx, "legacy");
    ASSERT_NE(deflt, nullptr);
    ASSERT_NE(legacy, nullptr);
    EVP_MD *md4 = EVP_MD_fetch(ctx, "MD4", nullptr);
    ASSERT_NE(md4, nullptr);
    unsigned char out[16];
    unsigned int outl = 0;
    EXPECT_TRUE(EVP_Digest("abc", 3, out, &outl, md4, nullptr));
    EVP_MD_free(md4);
    /* The caller's references go first; the store's own go with the context. */
    EXPECT_TRUE(KVD_PROVIDER_unload(legacy));
    EXPECT_TRUE(KVD_PROVIDER_unload(deflt));
    KVD_LIB_CTX_free(ctx);
}
