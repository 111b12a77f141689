// SPDX-License-Identifier: Apache-2.0
/* The static cipher objects: their constants, the legacy name table and the parameter-type folding. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <korvid/evp.h>
#include <korvid/obj_mac.h>

namespace {

// Expected constants for one static cipher. name is the getter's own spelling, used only in
// failure messages.
struct Row {
    const char *name;
    const EVP_CIPHER *(*get)(void);
    int nid, block, key, iv;
    unsigned long flags;
};

// A common set of flag bits shared by the AEAD rows, of which the wrap and XTS rows use part.
// Flags are compared exactly, so one extra or missing bit fails.
constexpr unsigned long gcm_like = 0x10 | 0x20 | 0x40 | 0x400 | 0x800 | 0x100000 | 0x200000;

// #fn turns the getter into its name string, while fn stays the function pointer called by the
// test.
#define ROW(fn, nid, b, k, i, f)                                                                             \
    {                                                                                                        \
#fn, fn, nid, b, k, i, f                                                                             \
    }

// Block size 1 marks the CFB, OFB, CTR, GCM, CCM, XTS and stream rows. The XTS key length is twice
// the AES size: 32 for 128 and 64 for 256. The rc2 and rc4 40-bit variants have 5-byte keys.
const Row rows[] = {
    ROW(EVP_enc_null, NID_undef, 1, 0, 0, 0),
    ROW(EVP_aes_128_ecb, NID_aes_128_ecb, 16, 16, 0, 0x1),
    ROW(EVP_aes_192_cbc, NID_aes_192_cbc, 16, 24, 16, 0x2),
    ROW(EVP_aes_256_cfb1, NID_aes_256_cfb1, 1, 32, 16, 0x3),
    ROW(EVP_aes_128_cfb8, NID_aes_128_cfb8, 1, 16, 16, 0x3),
    ROW(EVP_aes_192_cfb128, NID_aes_192_cfb, 1, 24, 16, 0x3),
    ROW(EVP_aes_256_ofb, NID_aes_256_ofb, 1, 32, 16, 0x4),
    ROW(EVP_aes_128_ctr, NID_aes_128_ctr, 1, 16, 16, 0x5),
    ROW(EVP_aes_256_gcm, NID_aes_256_gcm, 1, 32, 12, 0x6 | gcm_like),
    ROW(EVP_aes_192_ccm, NID_aes_192_ccm, 1, 24, 12, 0x7 | gcm_like),
    ROW(EVP_aes_128_ocb, NID_aes_128_ocb, 16, 16, 12, 0x10003 | gcm_like),
    ROW(EVP_aes_256_wrap, NID_aes_256_wrap, 8, 32, 8, 0x10002 | 0x10 | 0x20 | 0x100000),
    ROW(EVP_aes_128_wrap_pad, NID_aes_128_wrap_pad, 8, 16, 4, 0x10002 | 0x10 | 0x20 | 0x100000),
    ROW(EVP_aes_128_xts, NID_aes_128_xts, 1, 32, 16, 0x10001 | 0x10 | 0x20 | 0x40 | 0x400),
    ROW(EVP_aes_256_xts, NID_aes_256_xts, 1, 64, 16, 0x10001 | 0x10 | 0x20 | 0x40 | 0x400),
    ROW(EVP_aria_128_gcm, NID_aria_128_gcm, 1, 16, 12, 0x6 | gcm_like),
    ROW(EVP_aria_256_ccm, NID_aria_256_ccm, 1, 32, 12, 0x7 | gcm_like),
    ROW(EVP_aria_192_ecb, NID_aria_192_ecb, 16, 24, 0, 0x1),
    ROW(EVP_camellia_256_cbc, NID_camellia_256_cbc, 16, 32, 16, 0x2),
    ROW(EVP_camellia_128_ctr, NID_camellia_128_ctr, 1, 16, 16, 0x5),
    ROW(EVP_sm4_cfb128, NID_sm4_cfb, 1, 16, 16, 0x3),
    ROW(EVP_seed_ecb, NID_seed_ecb, 16, 16, 0, 0x1),
    ROW(EVP_des_ecb, NID_des_ecb, 8, 8, 0, 0x1 | 0x200),
    ROW(EVP_des_cfb1, NID_des_cfb1, 1, 8, 8, 0x3 | 0x200),
    ROW(EVP_des_ede, NID_des_ede, 8, 16, 0, 0x1 | 0x200),
    ROW(EVP_des_ede_ofb, NID_des_ede_ofb, 1, 16, 8, 0x4 | 0x200),
    ROW(EVP_des_ede3_cbc, NID_des_ede3_cbc, 8, 24, 8, 0x2 | 0x200),
    ROW(EVP_des_ede3_cfb8, NID_des_ede3_cfb8, 1, 24, 8, 0x3 | 0x200),
    ROW(EVP_des_ede3_wrap, NID_id_smime_alg_CMS3DESwrap, 8, 24, 0, 0x10002 | 0x10 | 0x100000),
    ROW(EVP_desx_cbc, NID_desx_cbc, 8, 24, 8, 0x2),
    ROW(EVP_bf_cbc, NID_bf_cbc, 8, 16, 8, 0x2 | 0x8),
    ROW(EVP_cast5_ofb, NID_cast5_ofb, 1, 16, 8, 0x4 | 0x8),
    ROW(EVP_idea_ecb, NID_idea_ecb, 8, 16, 0, 0x1),
    ROW(EVP_idea_cfb64, NID_idea_cfb, 1, 16, 8, 0x3),
    ROW(EVP_rc2_cbc, NID_rc2_cbc, 8, 16, 8, 0x2 | 0x8 | 0x40),
    ROW(EVP_rc2_40_cbc, NID_rc2_40_cbc, 8, 5, 8, 0x2 | 0x8 | 0x40),
    ROW(EVP_rc2_64_cbc, NID_rc2_64_cbc, 8, 8, 8, 0x2 | 0x8 | 0x40),
    ROW(EVP_rc4, NID_rc4, 1, 16, 0, 0x8),
    ROW(EVP_rc4_40, NID_rc4_40, 1, 5, 0, 0x8),
    ROW(EVP_rc4_hmac_md5, NID_rc4_hmac_md5, 1, 16, 0, 0x8 | 0x200000),
    ROW(EVP_chacha20, NID_chacha20, 1, 32, 16, 0x10 | 0x20),
    ROW(EVP_chacha20_poly1305, NID_chacha20_poly1305, 1, 32, 12, gcm_like),
};

// Every row must return a non-null object whose nid, sizes and flags match exactly. None may name
// a provider, since these are the built-in static objects.
TEST(EvpCipherStatic, ConstantsOfEachFamily)
{
    for (const Row &r : rows) {
        const EVP_CIPHER *c = r.get();
        ASSERT_NE(c, nullptr) << r.name;
        EXPECT_EQ(EVP_CIPHER_get_nid(c), r.nid) << r.name;
        EXPECT_EQ(EVP_CIPHER_get_block_size(c), r.block) << r.name;
        EXPECT_EQ(EVP_CIPHER_get_key_length(c), r.key) << r.name;
        EXPECT_EQ(EVP_CIPHER_get_iv_length(c), r.iv) << r.name;
        EXPECT_EQ(EVP_CIPHER_get_flags(c), r.flags) << r.name;
        EXPECT_EQ(EVP_CIPHER_get0_provider(c), nullptr) << r.name;
    }
    /* The names without a feedback width are the widest CFB; the stitched ciphers are absent. */
    EXPECT_EQ(EVP_aes_128_cfb(), EVP_aes_128_cfb128());
    EXPECT_EQ(EVP_des_ede3_cfb(), EVP_des_ede3_cfb64());
    // The four stitched CBC/HMAC getters all return null.
    EXPECT_EQ(EVP_aes_128_cbc_hmac_sha1(), nullptr);
    EXPECT_EQ(EVP_aes_256_cbc_hmac_sha1(), nullptr);
    EXPECT_EQ(EVP_aes_128_cbc_hmac_sha256(), nullptr);
    EXPECT_EQ(EVP_aes_256_cbc_hmac_sha256(), nullptr);
    // The display name is in upper case even though the getter is in lower case.
    EXPECT_STREQ(EVP_CIPHER_get0_name(EVP_aes_128_cbc()), "AES-128-CBC");
}

// The lookup accepts several spellings: "AES-128-CBC", "aes-256-gcm" and "CAST-cbc" all resolve.
// Short aliases go to a default mode: "AES256", "DES" and "des3" give CBC, and "DES-EDE3-ECB"
// gives the plain EDE3 object. An unknown name gives null.
TEST(EvpCipherStatic, LegacyNamesAndAliases)
{
    struct {
        const char *name;
        const EVP_CIPHER *expect;
    } cases[] = {
        {"AES-128-CBC", EVP_aes_128_cbc()},
        {"aes-256-gcm", EVP_aes_256_gcm()},
        {"AES256", EVP_aes_256_cbc()},
        {"aes192", EVP_aes_192_cbc()},
        {"aes128-wrap", EVP_aes_128_wrap()},
        {"id-aes256-wrap-pad", EVP_aes_256_wrap_pad()},
        {"DES", EVP_des_cbc()},
        {"des3", EVP_des_ede3_cbc()},
        {"DES-EDE3-ECB", EVP_des_ede3()},
        {"des-ede-ecb", EVP_des_ede()},
        {"DESX", EVP_desx_cbc()},
        {"des3-wrap", EVP_des_ede3_wrap()},
        {"blowfish", EVP_bf_cbc()},
        {"CAST-cbc", EVP_cast5_cbc()},
        {"rc2-40", EVP_rc2_40_cbc()},
        {"rc2-128", EVP_rc2_cbc()},
        {"SM4", EVP_sm4_cbc()},
        {"seed", EVP_seed_cbc()},
        {"idea", EVP_idea_cbc()},
        {"ARIA192", EVP_aria_192_cbc()},
        {"camellia256", EVP_camellia_256_cbc()},
        {"ChaCha20-Poly1305", EVP_chacha20_poly1305()},
        {"no-such-cipher", nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EVP_get_cipherbyname(c.name), c.expect) << c.name;
    // A lookup by nid returns the same object as the getter.
    EXPECT_EQ(EVP_get_cipherbynid(NID_des_ede3_cfb1), EVP_des_ede3_cfb1());
}

// get_type maps width and key variants onto one nid. CFB-1 and CFB-8 report the plain CFB nid of
// their key size, and the triple-DES CFB-1 reports the single-DES CFB nid. rc4_40 reports rc4 and
// rc2_64 reports rc2_cbc, while GCM keeps its own nid.
TEST(EvpCipherStatic, TypeFoldsVariantsOntoOneNid)
{
    struct {
        const EVP_CIPHER *c;
        int type;
    } cases[] = {
        {EVP_rc4_40(), NID_rc4},
        {EVP_rc2_64_cbc(), NID_rc2_cbc},
        {EVP_aes_192_cfb1(), NID_aes_192_cfb},
        {EVP_aes_256_cfb8(), NID_aes_256_cfb},
        {EVP_des_ede3_cfb1(), NID_des_cfb},
        {EVP_des_cfb8(), NID_des_cfb},
        {EVP_aes_128_gcm(), NID_aes_128_gcm},
        /* No object identifier: nothing to encode parameters under. */
        {EVP_enc_null(), NID_undef},
        {EVP_chacha20(), NID_undef},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EVP_CIPHER_get_type(c.c), c.type) << EVP_CIPHER_get0_name(c.c);
}

} // namespace
