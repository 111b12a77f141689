// SPDX-License-Identifier: Apache-2.0
/*
 * The legacy functions of the static DES, triple-DES and AES objects against
 * NIST CAVP and RFC 3686 records, through method-built copies (an init with
 * the static object itself would fetch the provider cipher instead).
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
    // Bits are packed most significant first and the byte count rounds up. For example, "101"
    // gives one byte: i=0 sets 0x80 and i=2 sets 0x20, so the byte is 0xA0. Nine bits give two
    // bytes, and the unused low bits of the last byte stay zero.
    CipherBytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return out;
}

/* How a file names its fields. */
enum class Layout {
    plain, /* KEY (or KEY1..KEY3 / KEYs), IV, PLAINTEXT, CIPHERTEXT under [ENCRYPT] / [DECRYPT] */
    bits,  /* the same, the data as strings of bits (CFB-1) */
    xts,   /* Key, i, PT, CT, DataUnitLen in bits */
    wrap,  /* K, P, C; the file is all wrapping or all unwrapping, FAIL marks refused input */
};

// One record file together with the getter whose method copy runs it. wrap_enc is -1 outside wrap
// files, and to_case reads it only for Layout::wrap.
struct File {
    const char *path;
    const EVP_CIPHER *(*cipher)(void);
    Layout layout;
    int wrap_enc; /* wrap files: 1 wrap, 0 unwrap */
};

const File files[] = {
    {"cipher/des/TECBMMT3.rsp", EVP_des_ede3, Layout::plain, -1},
    {"cipher/des/TECBMMT2.rsp", EVP_des_ede3, Layout::plain, -1},
    {"cipher/des/TCBCMMT3.rsp", EVP_des_ede3_cbc, Layout::plain, -1},
    {"cipher/tdes/TCFB64MMT2.rsp", EVP_des_ede3_cfb64, Layout::plain, -1},
    {"cipher/tdes/TCFB8MMT2.rsp", EVP_des_ede3_cfb8, Layout::plain, -1},
    {"cipher/tdes/TCFB1MMT2.rsp", EVP_des_ede3_cfb1, Layout::bits, -1},
    {"cipher/tdes/TOFBMMT2.rsp", EVP_des_ede3_ofb, Layout::plain, -1},
    {"cipher/aes/cavp-ecb/ECBMMT192.rsp", EVP_aes_192_ecb, Layout::plain, -1},
    {"cipher/aes/cavp-cbc/CBCMMT128.rsp", EVP_aes_128_cbc, Layout::plain, -1},
    {"cipher/aes/cavp-cbc/CBCMMT256.rsp", EVP_aes_256_cbc, Layout::plain, -1},
    {"cipher/aes/cavp-cfb/CFB128MMT128.rsp", EVP_aes_128_cfb128, Layout::plain, -1},
    {"cipher/aes/cavp-cfb/CFB8MMT256.rsp", EVP_aes_256_cfb8, Layout::plain, -1},
    {"cipher/aes/cavp-cfb/CFB1MMT128.rsp", EVP_aes_128_cfb1, Layout::bits, -1},
    {"cipher/aes/cavp-ofb/OFBMMT256.rsp", EVP_aes_256_ofb, Layout::plain, -1},
    {"cipher/aes/rfc3686-ctr/aes-128-ctr.txt", EVP_aes_128_ctr, Layout::plain, -1},
    {"cipher/aes/rfc3686-ctr/aes-256-ctr.txt", EVP_aes_256_ctr, Layout::plain, -1},
    {"cipher/aes/cavp-xts/XTSGenAES128.rsp", EVP_aes_128_xts, Layout::xts, -1},
    {"cipher/aes/cavp-kw/KW_AE_128.txt", EVP_aes_128_wrap, Layout::wrap, 1},
    {"cipher/aes/cavp-kw/KW_AD_256.txt", EVP_aes_256_wrap, Layout::wrap, 0},
    {"cipher/aes/cavp-kw/KWP_AE_128.txt", EVP_aes_128_wrap_pad, Layout::wrap, 1},
    {"cipher/aes/cavp-kw/KWP_AD_256.txt", EVP_aes_256_wrap_pad, Layout::wrap, 0},
};

// The single-key names are tried first. Next, "KEYs" is read three times, so one 8-byte key
// becomes 24 bytes with the same key in each stage. Otherwise KEY1, KEY2 and KEY3 are joined in
// that order.
CipherBytes record_key(const kvd_test::CavpRecord &r)
{
    for (const char *k : {"KEY", "Key", "K"})
        if (r.has(k))
            return r.bytes(k);
    CipherBytes key;
    if (r.has("KEYs")) {
        for (int i = 0; i < 3; i++) {
            auto k = r.bytes("KEYs");
            key.insert(key.end(), k.begin(), k.end());
        }
        return key;
    }
    for (const char *k : {"KEY1", "KEY2", "KEY3"}) {
        auto part = r.bytes(k);
        key.insert(key.end(), part.begin(), part.end());
    }
    return key;
}

struct Case {
    CipherBytes key, iv, in, expect;
    int enc;
    int len;    /* input length for update: bytes, or bits for CFB-1 */
    bool fails; /* the record expects a refusal */
};

// Returns false only for XTS records whose data unit is not a whole number of bytes; the caller
// skips them without counting them as run. The key and the FAIL mark are read for every layout.
bool to_case(const File &f, const kvd_test::CavpRecord &r, Case &c)
{
    c.key = record_key(r);
    c.fails = r.has("FAIL");
    if (f.layout == Layout::wrap) {
        c.enc = f.wrap_enc;
        c.in = r.bytes(c.enc ? "P" : "C");
        // A refused record has no output to compare, so the expected bytes are left empty.
        c.expect = c.fails ? CipherBytes() : r.bytes(c.enc ? "C" : "P");
        c.len = static_cast<int>(c.in.size());
        return true;
    }
    // A record counts as encryption only if its header holds ENCRYPT; any other record, such as
    // one under [DECRYPT], is decrypted.
    c.enc = r.header.count("ENCRYPT") != 0 ? 1 : 0;
    if (f.layout == Layout::xts) {
        // DataUnitLen is in bits: 256 passes, while 250 leaves 2 bits that a byte length cannot
        // express.
        if (r.number("DataUnitLen") % 8 != 0)
            return false; /* partial bytes cannot be given through the interface */
        c.iv = r.bytes("i");
        c.in = r.bytes(c.enc ? "PT" : "CT");
        c.expect = r.bytes(c.enc ? "CT" : "PT");
        c.len = static_cast<int>(c.in.size());
        return true;
    }
    const std::string in_name = c.enc ? "PLAINTEXT" : "CIPHERTEXT";
    const std::string out_name = c.enc ? "CIPHERTEXT" : "PLAINTEXT";
    const bool bits = f.layout == Layout::bits;
    c.iv = r.bytes("IV");
    c.in = bits ? pack_bits(r.get(in_name)) : r.bytes(in_name);
    c.expect = bits ? pack_bits(r.get(out_name)) : r.bytes(out_name);
    // In bit mode len counts bits, not bytes. For example, "1011" gives in = {0xB0} but len = 4.
    c.len = bits ? static_cast<int>(r.get(in_name).size()) : static_cast<int>(c.in.size());
    return true;
}

/* Byte-wise stream modes are also run in two pieces: the position in the keystream must carry over. */
bool splits(const File &f, const EVP_CIPHER *c)
{
    if (f.layout != Layout::plain)
        return false;
    const int mode = EVP_CIPHER_get_mode(c);
    return mode == EVP_CIPH_CFB_MODE || mode == EVP_CIPH_OFB_MODE || mode == EVP_CIPH_CTR_MODE
           || mode == EVP_CIPH_CBC_MODE || mode == EVP_CIPH_ECB_MODE;
}

// Every convertible record runs once whole, with cut 0 giving an empty first update. Files of the
// split modes also run a second time with the input cut in two.
TEST(EvpCipherLegacyVectors, MatchNistAndRfcRecords)
{
    for (const File &f : files) {
        EVP_CIPHER *c = EVP_CIPHER_meth_dup(f.cipher());
        ASSERT_NE(c, nullptr);
        auto records = kvd_test::read_cavp(kvd_test::vector_path(f.path));
        ASSERT_FALSE(records.empty()) << f.path;
        // run counts converted records, so a file whose records were all skipped fails at the end.
        int run = 0;
        for (const auto &r : records) {
            Case k;
            if (!to_case(f, r, k))
                continue;
            run++;
            // The second cut is len/2+1. For len 32 that is 17 bytes then 15. For len 0 the cut of
            // 1 exceeds len and is skipped; for len 1 the whole input goes to the first update.
            for (int cut : {0, k.len / 2 + 1}) {
                if (cut != 0 && (!splits(f, c) || cut > k.len))
                    continue;
                CipherCtx ctx;
                // Wrap ciphers refuse to initialise unless this flag is already on the context.
                if (f.layout == Layout::wrap)
                    EVP_CIPHER_CTX_set_flags(ctx.c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
                // Files with no IV field, such as ECB and the key-wrap files, pass a null IV.
                ASSERT_EQ(EVP_CipherInit_ex(ctx.c, c, nullptr, k.key.data(),
                                            k.iv.empty() ? nullptr : k.iv.data(), k.enc),
                          1)
                    << r.where;
                // The record data are exact lengths, so Final must neither add nor strip padding.
                EVP_CIPHER_CTX_set_padding(ctx.c, 0);
                // Set after init, so the lengths passed to update count bits, matching Case::len.
                if (f.layout == Layout::bits)
                    EVP_CIPHER_CTX_set_flags(ctx.c, EVP_CIPH_FLAG_LENGTH_BITS);
                // The extra 32 bytes leave room for output longer than the input, as when wrapping
                // adds a block.
                CipherBytes out(k.in.size() + 32, 0);
                int l1 = 0, l2 = 0, l3 = 0;
                // Each call writes after the previous output. && stops at the first failure,
                // leaving ok false.
                const bool ok =
                    EVP_CipherUpdate(ctx.c, out.data(), &l1, k.in.data(), cut)
                    && EVP_CipherUpdate(ctx.c, out.data() + l1, &l2, k.in.data() + cut, k.len - cut)
                    && EVP_CipherFinal_ex(ctx.c, out.data() + l1 + l2, &l3);
                if (k.fails) {
                    EXPECT_FALSE(ok) << r.where;
                    // The expected refusal leaves errors queued. Clearing them keeps them from
                    // showing up in later records' checks.
                    ERR_clear_error();
                    continue;
                }
                ASSERT_TRUE(ok) << r.where;
                if (f.layout == Layout::bits) {
                    // In bit mode the returned lengths are not used; the output takes the size of
                    // the packed expected bits.
                    out.resize(k.expect.size());
                    if (k.len % 8 != 0) /* bits past the end are not part of the result */
                        out.back() &= static_cast<unsigned char>(0xFF00 >> (k.len % 8));
                } else {
                    out.resize(static_cast<size_t>(l1 + l2 + l3));
                }
                EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(k.expect)) << r.where << " cut " << cut;
            }
        }
        EXPECT_GT(run, 0) << f.path;
        EVP_CIPHER_meth_free(c);
    }
}

// Init with no key or IV only binds the cipher, which rand_key needs. The two draws must differ,
// and every byte of the first must have an odd number of set bits.
TEST(EvpCipherLegacyVectors, DesRandomKeysHaveOddParity)
{
    EVP_CIPHER *c = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    ASSERT_NE(c, nullptr);
    CipherCtx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, c, nullptr, nullptr, nullptr), 1);
    unsigned char a[24], b[24];
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(ctx.c, a), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(ctx.c, b), 1);
    EXPECT_NE(CipherBytes(a, a + 24), CipherBytes(b, b + 24));
    // For example, 0x01 has one set bit and passes; 0x03 has two and fails.
    for (unsigned char byte : a)
        EXPECT_EQ(__builtin_popcount(byte) % 2, 1);
    // The CipherCtx destructor runs only after meth_free at scope end. Resetting here leaves the
    // context holding nothing of c when c is freed.
    EVP_CIPHER_CTX_reset(ctx.c);
    EVP_CIPHER_meth_free(c);
}

// Context a encodes its IV as an octet string. Decoding that into b, keyed with no IV, must
// reproduce a's IV, shown by identical ciphertext.
TEST(EvpCipherLegacyVectors, IvTravelsThroughTheAlgorithmIdentifier)
{
    EVP_CIPHER *c = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    ASSERT_NE(c, nullptr);
    const CipherBytes key(24, 0x3c), iv = {1, 2, 3, 4, 5, 6, 7, 8}, msg(16, 0x55);
    CipherCtx a, b;
    ASSERT_EQ(EVP_EncryptInit_ex(a.c, c, nullptr, key.data(), iv.data()), 1);
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(EVP_CIPHER_param_to_asn1(a.c, t), 1);
    ASSERT_EQ(ASN1_TYPE_get(t), V_ASN1_OCTET_STRING);
    EXPECT_EQ(
        CipherBytes(ASN1_STRING_get0_data(t->value.octet_string),
                    ASN1_STRING_get0_data(t->value.octet_string) + ASN1_STRING_length(t->value.octet_string)),
        iv);
    /* Read back into a context that has the key only: it encrypts as the first. */
    ASSERT_EQ(EVP_EncryptInit_ex(b.c, c, nullptr, key.data(), nullptr), 1);
    // The return value is the IV length taken over, 8 for this cipher.
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(b.c, t), 8);
    unsigned char oa[32], ob[32];
    int la = 0, lb = 0;
    ASSERT_EQ(EVP_EncryptUpdate(a.c, oa, &la, msg.data(), 16), 1);
    ASSERT_EQ(EVP_EncryptUpdate(b.c, ob, &lb, msg.data(), 16), 1);
    EXPECT_EQ(CipherBytes(oa, oa + la), CipherBytes(ob, ob + lb));

    /* An IV of the wrong length is refused. */
    ASN1_OCTET_STRING *shortiv = ASN1_OCTET_STRING_new();
    ASSERT_EQ(ASN1_OCTET_STRING_set(shortiv, iv.data(), 4), 1);
    // t now holds the 4-byte string in place of the 8-byte one. shortiv is not freed on its own,
    // only t is.
    ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, shortiv);
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(b.c, t), -1);
    // last_cipher_reason also clears the queue, so no error is left behind.
    EXPECT_EQ(kvd_test::last_cipher_reason(), EVP_R_CIPHER_PARAMETER_ERROR);
    ASN1_TYPE_free(t);
    // As in the parity test, both contexts drop the method before it is freed.
    EVP_CIPHER_CTX_reset(a.c);
    EVP_CIPHER_CTX_reset(b.c);
    EVP_CIPHER_meth_free(c);
}

} // namespace
