// SPDX-License-Identifier: Apache-2.0
/*
 * The legacy functions of the static triple-DES objects against NIST CAVP
 * records, through method-built copies (an init with the static object
 * itself would fetch the provider cipher instead).
 */
#include <gtest/gtest.h>

#include <string>

#include <korvid/asn1.h>
#include <korvid/err.h>
#include <korvid/evp.h>

#include "ciphers/evp_cipher_test_util.h"
#include "support/cavp.h"

namespace {

using kvd_test::CipherBytes;
using kvd_test::CipherCtx;

/* CFB-1 records give their data as a string of bits. */
CipherBytes pack_bits(const std::string &bits)
{
    // One byte per started group of eight bits; for example, 10 bits give (10 + 7) / 8 = 2 bytes,
    // zero-filled.
    CipherBytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return out;
}

// One CAVP response file, the static cipher getter it is checked against, and whether its data is
// written as bit strings.
struct File {
    const char *path;
    const EVP_CIPHER *(*cipher)(void);
    bool bits;
};

// ECB, CBC, CFB64, CFB8, CFB1 and OFB files. Of these, only the CFB1 record has `bits` set.
const File files[] = {
    {"cipher/des/TECBMMT3.rsp", EVP_des_ede3, false},
    {"cipher/des/TECBMMT2.rsp", EVP_des_ede3, false},
    {"cipher/des/TCBCMMT3.rsp", EVP_des_ede3_cbc, false},
    {"cipher/tdes/TCFB64MMT2.rsp", EVP_des_ede3_cfb64, false},
    {"cipher/tdes/TCFB8MMT2.rsp", EVP_des_ede3_cfb8, false},
    {"cipher/tdes/TCFB1MMT2.rsp", EVP_des_ede3_cfb1, true},
    {"cipher/tdes/TOFBMMT2.rsp", EVP_des_ede3_ofb, false},
};

TEST(EvpCipherDes, LegacyFunctionsMatchCavp)
{
    for (const File &f : files) {
        // A method-built copy of the static object. It is freed after all of that file's records
        // have run.
        EVP_CIPHER *c = EVP_CIPHER_meth_dup(f.cipher());
        ASSERT_NE(c, nullptr);
        auto records = kvd_test::read_cavp(kvd_test::vector_path(f.path));
        // An empty record list means the vector file was not read. This fails before any record
        // runs.
        ASSERT_FALSE(records.empty()) << f.path;
        for (const auto &r : records) {
            CipherBytes key;
            // A `KEYs` record gives one 8-byte key used three times, which gives the 24-byte
            // triple-DES key.
            if (r.has("KEYs")) {
                for (int i = 0; i < 3; i++) {
                    auto k = r.bytes("KEYs");
                    key.insert(key.end(), k.begin(), k.end());
                }
            } else {
                // Otherwise the three keys are appended in order: KEY1, KEY2, KEY3.
                for (const char *k : {"KEY1", "KEY2", "KEY3"}) {
                    auto part = r.bytes(k);
                    key.insert(key.end(), part.begin(), part.end());
                }
            }
            // The record's section header decides the direction. Plaintext and ciphertext then
            // swap roles as input and expected output.
            const bool enc = r.header.count("ENCRYPT") != 0;
            const std::string in_name = enc ? "PLAINTEXT" : "CIPHERTEXT";
            const std::string out_name = enc ? "CIPHERTEXT" : "PLAINTEXT";
            CipherBytes in = f.bits ? pack_bits(r.get(in_name)) : r.bytes(in_name);
            CipherBytes expect = f.bits ? pack_bits(r.get(out_name)) : r.bytes(out_name);
            // In bit mode the length is the count of bit characters, not the packed byte count. It
            // is the unit the length-bits flag makes update expect.
            const int len = f.bits ? static_cast<int>(r.get(in_name).size()) : static_cast<int>(in.size());
            // ECB records carry no IV. An empty IV is passed to init as null.
            auto iv = r.bytes("IV");
            /* In one piece, and for byte-wise modes also cut in two: the stream position must carry over. */
            for (int cut : {0, len / 2 + 1}) {
                // Bit-mode records run only in one piece.
                if (f.bits && cut != 0)
                    continue;
                // Only an empty input reaches this: len 0 gives cut 0 / 2 + 1 = 1, which is past
                // the end.
                if (cut > len)
                    continue;
                CipherCtx ctx;
                ASSERT_EQ(EVP_CipherInit_ex(ctx.c, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                            enc ? 1 : 0),
                          1)
                    << r.where;
                // CAVP data is whole blocks and the expected output has no padding, so padding is
                // turned off.
                EVP_CIPHER_CTX_set_padding(ctx.c, 0);
                // Makes the lengths given to update count bits rather than bytes for CFB-1.
                if (f.bits)
                    EVP_CIPHER_CTX_set_flags(ctx.c, EVP_CIPH_FLAG_LENGTH_BITS);
                // Sixteen spare bytes over the input size leave room for anything final writes.
                CipherBytes out(in.size() + 16, 0);
                int l1 = 0, l2 = 0, l3 = 0;
                // With cut 0 the first update is an empty call, and the whole input goes through
                // the second.
                ASSERT_EQ(EVP_CipherUpdate(ctx.c, out.data(), &l1, in.data(), cut), 1) << r.where;
                ASSERT_EQ(EVP_CipherUpdate(ctx.c, out.data() + l1, &l2, in.data() + cut, len - cut), 1)
                    << r.where;
                ASSERT_EQ(EVP_CipherFinal_ex(ctx.c, out.data() + l1 + l2, &l3), 1) << r.where;
                // Byte modes trim to what the three calls reported. Bit mode trims to the packed
                // size of the expected answer instead.
                if (!f.bits)
                    out.resize(static_cast<size_t>(l1 + l2 + l3));
                else
                    out.resize(expect.size());
                // Masks off the unused low bits of the last byte. For len 10: 10 % 8 = 2, so
                // 0xFF00 >> 2 = 0x3FC0, which truncates to 0xC0 and keeps the top two bits.
                if (f.bits && len % 8 != 0) /* bits past the end are not part of the result */
                    out.back() &= static_cast<unsigned char>(0xFF00 >> (len % 8));
                EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(expect)) << r.where << " cut " << cut;
            }
        }
        EVP_CIPHER_meth_free(c);
    }
}

TEST(EvpCipherDes, RandomKeysHaveOddParity)
{
    // A method-built copy, for the same reason as in the CAVP test; no key or IV is given at init.
    EVP_CIPHER *c = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    ASSERT_NE(c, nullptr);
    CipherCtx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, c, nullptr, nullptr, nullptr), 1);
    unsigned char a[24], b[24];
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(ctx.c, a), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(ctx.c, b), 1);
    EXPECT_NE(CipherBytes(a, a + 24), CipherBytes(b, b + 24));
    // Every one of the 24 bytes must carry DES odd parity: an odd number of set bits.
    for (unsigned char byte : a)
        EXPECT_EQ(__builtin_popcount(byte) % 2, 1);
    // The context is reset while `c` still exists; only then is the method freed.
    EVP_CIPHER_CTX_reset(ctx.c);
    EVP_CIPHER_meth_free(c);
}

TEST(EvpCipherDes, IvTravelsThroughTheAlgorithmIdentifier)
{
    EVP_CIPHER *c = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    ASSERT_NE(c, nullptr);
    // A 24-byte key, an 8-byte IV (one DES block) and a 16-byte message of two blocks.
    const CipherBytes key(24, 0x3c), iv = {1, 2, 3, 4, 5, 6, 7, 8}, msg(16, 0x55);
    CipherCtx a, b;
    ASSERT_EQ(EVP_EncryptInit_ex(a.c, c, nullptr, key.data(), iv.data()), 1);
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASSERT_NE(t, nullptr);
    // Writes the context's IV into `t` as an ASN.1 OCTET STRING, whose bytes are checked next.
    ASSERT_EQ(EVP_CIPHER_param_to_asn1(a.c, t), 1);
    ASSERT_EQ(ASN1_TYPE_get(t), V_ASN1_OCTET_STRING);
    EXPECT_EQ(
        CipherBytes(ASN1_STRING_get0_data(t->value.octet_string),
                    ASN1_STRING_get0_data(t->value.octet_string) + ASN1_STRING_length(t->value.octet_string)),
        iv);
    /* Read back into a context that has the key only: it encrypts as the first. */
    ASSERT_EQ(EVP_EncryptInit_ex(b.c, c, nullptr, key.data(), nullptr), 1);
    // `b` was keyed with no IV. Reading `t` sets its IV and returns the 8 bytes read.
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(b.c, t), 8);
    unsigned char oa[32], ob[32];
    int la = 0, lb = 0;
    ASSERT_EQ(EVP_EncryptUpdate(a.c, oa, &la, msg.data(), 16), 1);
    ASSERT_EQ(EVP_EncryptUpdate(b.c, ob, &lb, msg.data(), 16), 1);
    // Same key, same message, equal ciphertext: `b` picked up the IV that `a` was given.
    EXPECT_EQ(CipherBytes(oa, oa + la), CipherBytes(ob, ob + lb));

    /* An IV of the wrong length is refused. */
    ASN1_OCTET_STRING *shortiv = ASN1_OCTET_STRING_new();
    // Only the first 4 of the 8 IV bytes are stored.
    ASSERT_EQ(ASN1_OCTET_STRING_set(shortiv, iv.data(), 4), 1);
    ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, shortiv);
    // A 4-byte IV for an 8-byte block is refused with -1 and a cipher-parameter reason.
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(b.c, t), -1);
    EXPECT_EQ(kvd_test::last_cipher_reason(), EVP_R_CIPHER_PARAMETER_ERROR);
    ASN1_TYPE_free(t);
    // Both contexts are reset before the method they use is freed.
    EVP_CIPHER_CTX_reset(a.c);
    EVP_CIPHER_CTX_reset(b.c);
    EVP_CIPHER_meth_free(c);
}

} // namespace
