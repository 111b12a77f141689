// SPDX-License-Identifier: Apache-2.0
/*
 * Digests of encodings: the same bytes as digesting the DER by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <korvid/asn1.h>
#include <korvid/evp.h>
#include <korvid/sha.h>

namespace {

// Adapts the typed INTEGER encoder to the untyped encoder signature that ASN1_digest takes, so the
// same value can also go through the old-style path.
int i2d_integer(const void *a, unsigned char **out)
{
    return i2d_ASN1_INTEGER(static_cast<const ASN1_INTEGER *>(a), out);
}

TEST(Asn1Digest, ItemAndOldStyleEncoderDigestTheDer)
{
    ASN1_INTEGER *v = ASN1_INTEGER_new();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(ASN1_INTEGER_set(v, 0x12345), 1);
    /* 02 03 01 23 45 */
    const unsigned char der[] = {0x02, 0x03, 0x01, 0x23, 0x45};
    // The expected digest is SHA-256 over the hand-written DER, so both paths match only if each
    // encodes 0x12345 as exactly those five bytes before hashing.
    unsigned char want[SHA256_DIGEST_LENGTH];
    ASSERT_NE(SHA256(der, sizeof(der), want), nullptr);

    unsigned char got[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(ASN1_item_digest(ASN1_INTEGER_it(), EVP_sha256(), v, got, &len), 1);
    ASSERT_EQ(len, sizeof(want));
    EXPECT_EQ(0, std::memcmp(got, want, len));

    // Reset so the second check sees a length that ASN1_digest wrote, not the one left by
    // ASN1_item_digest.
    len = 0;
    ASSERT_EQ(ASN1_digest(i2d_integer, EVP_sha256(), reinterpret_cast<char *>(v), got, &len), 1);
    ASSERT_EQ(len, sizeof(want));
    EXPECT_EQ(0, std::memcmp(got, want, len));
    ASN1_INTEGER_free(v);
}

} // namespace
