// SPDX-License-Identifier: Apache-2.0
/*
 * The interface's edge cases with the default provider's AES: static
 * objects turn into fetches, and the controls and key lengths reach a real
 * implementation. Known answer: CAVP CBCMMT128.rsp [ENCRYPT] COUNT = 1.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <korvid/evp.h>

#include "ciphers/evp_cipher_test_util.h"
#include "support/cavp.h"

namespace {

using kvd_test::CipherBytes;
using kvd_test::CipherCtx;
using kvd_test::last_cipher_reason;

TEST(EvpCipherAes, StaticObjectsFetchTheirProviderCipher)
{
    // The key and IV are 16 bytes each. The plaintext is 32 bytes, exactly two AES blocks, so the
    // CBC run below needs no padding.
    const auto key = kvd_test::from_hex("0700d603a1c514e46b6191ba430a3a0c");
    const auto iv = kvd_test::from_hex("aad1583cd91365e3bb2f0c3430d065bb");
    const auto pt = kvd_test::from_hex("068b25c7bfb1f8bdd4cfc908f69dffc5ddc726a197f0e5f720f730393279be91");
    CipherCtx ctx;
    // The static AES-128-CBC object is handed to init. The checks that follow show what the
    // context ends up holding.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
    const EVP_CIPHER *in_use = EVP_CIPHER_CTX_get0_cipher(ctx.c);
    // The context holds a different object from the static one: init swapped in a cipher fetched
    // from a provider.
    ASSERT_NE(in_use, EVP_aes_128_cbc());
    EXPECT_NE(EVP_CIPHER_get0_provider(in_use), nullptr);
    EXPECT_TRUE(EVP_CIPHER_is_a(in_use, "AES-128-CBC"));
    // The fetched cipher still reports the static object's NID, so code that checks NIDs sees no
    // difference.
    EXPECT_EQ(EVP_CIPHER_CTX_get_nid(ctx.c), NID_aes_128_cbc);
    // With padding off, the 32 input bytes give exactly 32 output bytes. `out` has room for 48
    // bytes, which is the 32 plus the full block that padding would add.
    EVP_CIPHER_CTX_set_padding(ctx.c, 0);
    unsigned char out[48];
    int l1 = 0, l2 = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.c, out, &l1, pt.data(), static_cast<int>(pt.size())), 1);
    // Final writes after the `l1` bytes that update produced. Together, `l1 + l2` must equal the
    // 32-byte known answer.
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx.c, out + l1, &l2), 1);
    EXPECT_EQ(kvd_test::to_hex(out, static_cast<size_t>(l1 + l2)),
              "c4dc61d9725967a3020104a9738f23868527ce839aab1752fd8bdb95a82c4d00");

    /* The null cipher is fetched as "NULL" and passes the data through. */
    CipherCtx null;
    // The null cipher needs no key or IV, so both are passed as null.
    ASSERT_EQ(EVP_EncryptInit_ex(null.c, EVP_enc_null(), nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(EVP_CIPHER_is_a(EVP_CIPHER_CTX_get0_cipher(null.c), "NULL"));
    // Five bytes is not a multiple of any block size, so the pass-through works on arbitrary
    // lengths. `out` and `l1` are reused from the AES run.
    ASSERT_EQ(EVP_EncryptUpdate(null.c, out, &l1, pt.data(), 5), 1);
    EXPECT_EQ(CipherBytes(out, out + l1), CipherBytes(pt.begin(), pt.begin() + 5));
}

TEST(EvpCipherAes, ControlsAndKeyLengthsOnRealCiphers)
{
    // AES-128 takes a 16-byte key; every byte here is 7.
    const CipherBytes key(16, 7);
    CipherCtx ccm;
    // Init with no key or IV, so the CCM controls can be set before keying.
    ASSERT_EQ(EVP_EncryptInit_ex(ccm.c, EVP_aes_128_ccm(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ccm.c, EVP_CTRL_CCM_SET_L, 9, nullptr), 0);
    // L must lie in 2..8, so 9 is refused and 8 is taken. The IV length then becomes 15 - 8 = 7.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ccm.c, EVP_CTRL_CCM_SET_L, 8, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(ccm.c), 7);
    // 0x7f is not a command the interface maps, so the ctrl fails with "not implemented".
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ccm.c, 0x7f, 0, nullptr), 0);
    EXPECT_EQ(last_cipher_reason(), EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);

    /* The TLS AAD command answers with the record's padding: GCM's tag length. */
    CipherCtx gcm;
    // GCM is keyed without an IV; the fixed IV part set next supplies its start.
    ASSERT_EQ(EVP_EncryptInit_ex(gcm.c, EVP_aes_128_gcm(), nullptr, key.data(), nullptr), 1);
    unsigned char fixed[4] = {1, 2, 3, 4};
    // Sets the 4-byte fixed part of the IV; the call must succeed before the TLS AAD command.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(gcm.c, EVP_CTRL_GCM_SET_IV_FIXED, 4, fixed), 1);
    // A 13-byte TLS AAD laid out as an 8-byte sequence number, one type byte, two version bytes
    // and a two-byte length.
    unsigned char aad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 32};
    // The return is not 1 but the number of bytes the record needs beyond its payload.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(gcm.c, EVP_CTRL_AEAD_TLS1_AAD, 13, aad), 16);

    /* A fixed-length cipher takes its own length again, and no other. */
    CipherCtx cbc;
    ASSERT_EQ(EVP_EncryptInit_ex(cbc.c, EVP_aes_128_cbc(), nullptr, nullptr, nullptr), 1);
    // 16 is AES-128's own length, so it is accepted. 24 is refused below and leaves an
    // invalid-key-length reason.
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(cbc.c, 16), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(cbc.c, 24), 0);
    EXPECT_EQ(last_cipher_reason(), EVP_R_INVALID_KEY_LENGTH);
    unsigned char k1[16], k2[16];
    // With no key-generation support in the cipher, `rand_key` fills `k1` and `k2` from the random
    // generator. Two 16-byte draws are expected to differ.
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(cbc.c, k1), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(cbc.c, k2), 1);
    EXPECT_NE(CipherBytes(k1, k1 + 16), CipherBytes(k2, k2 + 16));
}

TEST(EvpCipherAes, CopyMidStreamGivesTheSameCiphertextAndTag)
{
    // Three buffers: a 16-byte key, a 12-byte GCM IV, and a 100-byte message of 0x42 bytes.
    const CipherBytes key(16, 3), iv(12, 9), msg(100, 0x42);
    CipherCtx a, b;
    ASSERT_EQ(EVP_EncryptInit_ex(a.c, EVP_aes_128_gcm(), nullptr, key.data(), iv.data()), 1);
    unsigned char oa[128], ob[128], ta[16], tb[16];
    int la = 0, lb = 0, f = 0;
    // 37 bytes ends partway through the third 16-byte block. The copy is therefore taken
    // mid-block, and the stream position must carry over.
    ASSERT_EQ(EVP_EncryptUpdate(a.c, oa, &la, msg.data(), 37), 1);
    // `b` becomes an independent copy of `a`'s state, including the keystream position after 37
    // bytes.
    ASSERT_EQ(EVP_CIPHER_CTX_copy(b.c, a.c), 1);
    lb = la;
    // `b`'s output starts with the 37 bytes `a` already wrote. The two full ciphertexts can then
    // be compared as wholes.
    std::copy(oa, oa + la, ob);
    int n = 0;
    // The remaining 63 bytes (37 + 63 = 100) go through each context separately; `n` is reused for
    // both.
    ASSERT_EQ(EVP_EncryptUpdate(a.c, oa + la, &n, msg.data() + 37, 63), 1);
    la += n;
    ASSERT_EQ(EVP_EncryptUpdate(b.c, ob + lb, &n, msg.data() + 37, 63), 1);
    lb += n;
    // Final must run before the tag can be read. `f` is only a scratch length here.
    ASSERT_EQ(EVP_EncryptFinal_ex(a.c, oa + la, &f), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(b.c, ob + lb, &f), 1);
    // Both tags are read after final; equal tags show the copy carried the authentication state
    // too.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(a.c, EVP_CTRL_AEAD_GET_TAG, 16, ta), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(b.c, EVP_CTRL_AEAD_GET_TAG, 16, tb), 1);
    EXPECT_EQ(CipherBytes(oa, oa + la), CipherBytes(ob, ob + lb));
    EXPECT_EQ(CipherBytes(ta, ta + 16), CipherBytes(tb, tb + 16));
}

} // namespace
