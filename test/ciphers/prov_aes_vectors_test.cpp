// SPDX-License-Identifier: Apache-2.0
/*
 * Published AES vectors (NIST CAVP, RFC 3686, RFC 7253) through the provider's dispatch
 * tables, each file under every AES engine this processor runs (the detected choice, then
 * each alone, the portable one last).
 */
#include <gtest/gtest.h>

#include <cstring>

#include <korvid/core_names.h>

#include "ciphers/prov_harness.h"
#include "support/cavp.h"

using kvd_test::CavpRecord;
using kvd_test::read_cavp;
using kvd_test::vector_path;
using prov_test::Bytes;
using prov_test::Cipher;
using prov_test::Ctx;

namespace {

// Builds a cipher name from the key size in bytes. For example, 24 and "CBC" give "AES-192-CBC".
std::string aes_name(size_t keybytes, const char *mode)
{
    return "AES-" + std::to_string(keybytes * 8) + "-" + mode;
}

// A record counts as encryption only when its section header carries ENCRYPT.
bool encrypting(const CavpRecord &r)
{
    return r.header.count("ENCRYPT") != 0;
}

/* ECB, CBC, OFB, CFB-128, CFB-8 and CTR files: KEY, IV, PLAINTEXT, CIPHERTEXT. */
struct Block_file {
    const char *file;
    const char *mode;
};

const Block_file block_files[] = {
    {"cavp-ecb/ECBMMT128.rsp", "ECB"},      {"cavp-ecb/ECBMMT192.rsp", "ECB"},
    {"cavp-ecb/ECBMMT256.rsp", "ECB"},      {"cavp-cbc/CBCMMT128.rsp", "CBC"},
    {"cavp-cbc/CBCMMT192.rsp", "CBC"},      {"cavp-cbc/CBCMMT256.rsp", "CBC"},
    {"cavp-ofb/OFBMMT128.rsp", "OFB"},      {"cavp-ofb/OFBMMT192.rsp", "OFB"},
    {"cavp-ofb/OFBMMT256.rsp", "OFB"},      {"cavp-cfb/CFB128MMT128.rsp", "CFB"},
    {"cavp-cfb/CFB128MMT192.rsp", "CFB"},   {"cavp-cfb/CFB128MMT256.rsp", "CFB"},
    {"cavp-cfb/CFB8MMT128.rsp", "CFB8"},    {"cavp-cfb/CFB8MMT192.rsp", "CFB8"},
    {"cavp-cfb/CFB8MMT256.rsp", "CFB8"},    {"rfc3686-ctr/aes-128-ctr.txt", "CTR"},
    {"rfc3686-ctr/aes-192-ctr.txt", "CTR"}, {"rfc3686-ctr/aes-256-ctr.txt", "CTR"},
};

class ProvAesVectors : public ::testing::TestWithParam<kvd_test::Engine> {};

// Each record is processed as a single update and again in 7-byte pieces. Both must produce
// exactly the listed output, with padding turned off.
TEST_P(ProvAesVectors, BlockAndStreamModes)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const Block_file &f : block_files) {
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/") + f.file))) {
            if (!r.has("KEY"))
                continue;
            const Bytes key = r.bytes("KEY"), iv = r.bytes("IV"), pt = r.bytes("PLAINTEXT"),
                        ct = r.bytes("CIPHERTEXT");
            const Cipher *c = Cipher::find(aes_name(key.size(), f.mode));
            ASSERT_NE(c, nullptr) << f.mode;
            // Files with neither an ENCRYPT nor a DECRYPT header, such as the CTR text files, are
            // treated as encryption.
            const bool enc = encrypting(r) || !r.header.count("DECRYPT");
            const Bytes &in = enc ? pt : ct;
            const Bytes &want = enc ? ct : pt;
            // A piece size of 0 means one update of the whole input. A size of 7 cuts the input
            // into 7-byte updates, the last one shorter.
            for (size_t piece : {size_t(0), size_t(7)}) {
                Ctx ctx(c);
                ASSERT_TRUE(ctx.init(enc, &key, iv.empty() ? nullptr : &iv)) << r.where;
                // Padding is switched off so that ECB and CBC output match the vectors byte for
                // byte, and final adds nothing.
                ASSERT_TRUE(ctx.set_uint(KVD_CIPHER_PARAM_PADDING, 0));
                Bytes out;
                for (size_t at = 0; at < in.size(); at += piece ? piece : in.size()) {
                    size_t n = piece ? std::min(piece, in.size() - at) : in.size();
                    ASSERT_TRUE(ctx.update(Bytes(in.begin() + long(at), in.begin() + long(at + n)), &out));
                }
                ASSERT_TRUE(ctx.final(&out)) << r.where;
                EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(want)) << r.where << " pieces " << piece;
            }
        }
    }
}

/* CFB-1 files give bits as '0'/'1' strings; the cipher counts bits when "use-bits" is set. */
Bytes pack_bits(const std::string &bits)
{
    // Bits are packed most significant first, with the tail zero-filled. For example, "101"
    // becomes the single byte 0xA0.
    Bytes out((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

TEST_P(ProvAesVectors, Cfb1CountsBits)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const char *file : {"CFB1MMT128.rsp", "CFB1MMT192.rsp", "CFB1MMT256.rsp"}) {
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/cavp-cfb/") + file))) {
            if (!r.has("KEY"))
                continue;
            const Bytes key = r.bytes("KEY"), iv = r.bytes("IV");
            const bool enc = encrypting(r);
            const std::string in_bits = r.get(enc ? "PLAINTEXT" : "CIPHERTEXT");
            const std::string want_bits = r.get(enc ? "CIPHERTEXT" : "PLAINTEXT");
            Ctx ctx(Cipher::find(aes_name(key.size(), "CFB1")));
            ASSERT_TRUE(ctx.init(enc, &key, &iv));
            ASSERT_TRUE(ctx.set_uint(KVD_CIPHER_PARAM_USE_BITS, 1));
            Bytes in = pack_bits(in_bits), out(in.size() + 16);
            size_t outl = 0;
            // With use-bits set, the length passed is a count of bits, not bytes. For example, 10
            // bits pass 10 while the buffer holds 2 bytes.
            ASSERT_TRUE(ctx.update_raw(out.data(), &outl, out.size(), in.data(), in_bits.size())) << r.where;
            // Only as many bytes as the packed input are kept, and the rest of the room is
            // discarded.
            out.resize(in.size());
            /* Only the processed bits are defined. */
            Bytes want = pack_bits(want_bits);
            if (in_bits.size() % 8 != 0)
                out.back() &= uint8_t(0xff << (8 - in_bits.size() % 8));
            EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(want)) << r.where;
        }
    }
}

TEST_P(ProvAesVectors, GcmCavp)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const char *file : {"gcmEncryptExtIV128.rsp", "gcmDecrypt128.rsp"}) {
        const bool enc = std::string(file).find("Encrypt") != std::string::npos;
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/cavp-gcm/") + file))) {
            if (!r.has("Key"))
                continue;
            const Bytes key = r.bytes("Key"), iv = r.bytes("IV"), aad = r.bytes("AAD"), pt = r.bytes("PT"),
                        ct = r.bytes("CT"), tag = r.bytes("Tag");
            Ctx ctx(Cipher::find(aes_name(key.size(), "GCM")));
            // The key is set first and the IV later, because the IV length has to be set between
            // the two calls. Vectors use IVs other than 12 bytes.
            ASSERT_TRUE(ctx.init(enc, &key, nullptr));
            ASSERT_TRUE(ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, iv.size()));
            ASSERT_TRUE(ctx.init(enc, nullptr, &iv)) << r.where;
            if (!enc) {
                // When decrypting, the expected tag must be set before final, which is where it
                // gets checked.
                ASSERT_TRUE(ctx.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, tag));
            }
            if (!aad.empty()) {
                // AAD goes through update with a null output. It is done before the message data.
                ASSERT_TRUE(ctx.update(aad, nullptr));
            }
            Bytes out;
            ASSERT_TRUE(ctx.update(enc ? pt : ct, &out));
            // On decryption, final returns false when the tag does not match. Records marked FAIL
            // expect exactly that.
            const bool ok = ctx.final(&out);
            if (enc) {
                ASSERT_TRUE(ok);
                EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(ct)) << r.where;
                // The tag is read after final and truncated to the listed length, which varies
                // between records.
                auto got = ctx.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, tag.size());
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(kvd_test::to_hex(*got), kvd_test::to_hex(tag)) << r.where;
            } else if (r.has("FAIL")) {
                EXPECT_FALSE(ok) << r.where;
            } else {
                EXPECT_TRUE(ok) << r.where;
                EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(pt)) << r.where;
            }
        }
    }
}

// A record holding a Key but no Nonce sets the key for the records after it in the same file. Each
// later record then runs a single CCM decryption, whose success must match the record's Result.
TEST_P(ProvAesVectors, CcmDecryptionVerification)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const char *file : {"DVPT128.rsp", "DVPT192.rsp", "DVPT256.rsp"}) {
        Bytes key;
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/cavp-ccm/") + file))) {
            if (r.has("Key") && !r.has("Nonce")) {
                key = r.bytes("Key");
                continue;
            }
            if (!r.has("Nonce"))
                continue;
            /* One header line carries all four: "[Alen = 0, Plen = 0, Nlen = 7, Tlen = 4]". */
            const std::string h = "Alen = " + r.get("Alen");
            auto field = [&](const char *name) {
                size_t at = h.find(std::string(name) + " = ");
                // stoul reads the digits after "name = " and stops at the first non-digit. For
                // example, "Tlen = 4]" gives 4.
                return size_t(std::stoul(h.substr(at + std::strlen(name) + 3)));
            };
            const size_t alen = field("Alen"), plen = field("Plen"), tlen = field("Tlen");
            const Bytes nonce = r.bytes("Nonce"), all = r.bytes("CT");
            Bytes aad = r.bytes("Adata");
            // The AAD is cut to Alen bytes, so when Alen is 0 it is empty whatever the Adata field
            // holds.
            aad.resize(alen);
            // The CT field holds the Plen ciphertext bytes followed by the tag.
            const Bytes ct(all.begin(), all.begin() + long(plen)), tag(all.begin() + long(plen), all.end());
            ASSERT_EQ(tag.size(), tlen) << r.where;

            Ctx ctx(Cipher::find(aes_name(key.size(), "CCM")));
            ASSERT_TRUE(ctx.init(false, &key, nullptr));
            // CCM needs the nonce length and expected tag before the nonce is given, hence this
            // order.
            ASSERT_TRUE(ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, nonce.size()));
            ASSERT_TRUE(ctx.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, tag));
            ASSERT_TRUE(ctx.init(false, nullptr, &nonce)) << r.where;
            size_t outl = 0;
            // CCM must be told the message length before any AAD. This is done with null input and
            // output and the length plen.
            ASSERT_TRUE(ctx.update_raw(nullptr, &outl, plen, nullptr, plen));
            if (alen > 0) {
                ASSERT_TRUE(ctx.update(aad, nullptr));
            }
            Bytes out(plen + 16);
            /* An empty message is still a data call: null input would be the final, which checks nothing. */
            static const unsigned char none = 0;
            const bool ok =
                ctx.update_raw(out.data(), &outl, out.size(), ct.empty() ? &none : ct.data(), ct.size());
            EXPECT_EQ(ok, r.get("Result") == "Pass") << r.where;
            // The payload is only compared for passing records with a non-empty message.
            if (ok && plen > 0) {
                out.resize(outl);
                EXPECT_EQ(kvd_test::to_hex(out), r.get("Payload")) << r.where;
            }
        }
    }
}

// Each file is read in one direction only: AE files wrap and AD files unwrap. The WRAP-INV suffix
// selects the cipher name that the inverse-direction files are run against.
TEST_P(ProvAesVectors, KeyWrap)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    struct File {
        const char *file, *suffix;
        bool enc;
    };
    const File files[] = {
        {"KW_AE_128.txt", "WRAP", true},         {"KW_AD_128.txt", "WRAP", false},
        {"KW_AE_256.txt", "WRAP", true},         {"KW_AD_256.txt", "WRAP", false},
        {"KWP_AE_128.txt", "WRAP-PAD", true},    {"KWP_AD_128.txt", "WRAP-PAD", false},
        {"KWP_AE_256.txt", "WRAP-PAD", true},    {"KWP_AD_256.txt", "WRAP-PAD", false},
        {"KW_AE_128_inv.txt", "WRAP-INV", true}, {"KW_AD_128_inv.txt", "WRAP-INV", false},
    };
    for (const File &f : files) {
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/cavp-kw/") + f.file))) {
            if (!r.has("K"))
                continue;
            const Bytes key = r.bytes("K"), p = r.bytes("P"), c = r.bytes("C");
            auto out = prov_test::crypt(Cipher::find(aes_name(key.size(), f.suffix)), f.enc, key, nullptr,
                                        f.enc ? p : c);
            // FAIL records must produce no output at all.
            if (r.has("FAIL")) {
                EXPECT_FALSE(out.has_value()) << r.where;
                continue;
            }
            ASSERT_TRUE(out.has_value()) << r.where;
            EXPECT_EQ(kvd_test::to_hex(*out), kvd_test::to_hex(f.enc ? c : p)) << r.where;
        }
    }
}

TEST_P(ProvAesVectors, Xts)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const CavpRecord &r : read_cavp(vector_path("cipher/aes/cavp-xts/XTSGenAES128.rsp"))) {
        // Data units whose bit length is not a multiple of 8 are skipped, since the interface
        // works in whole bytes.
        if (!r.has("Key") || r.number("DataUnitLen") % 8 != 0)
            continue;
        const Bytes key = r.bytes("Key"), tweak = r.bytes("i"), pt = r.bytes("PT"), ct = r.bytes("CT");
        const bool enc = encrypting(r);
        auto out = prov_test::crypt(Cipher::find("AES-128-XTS"), enc, key, &tweak, enc ? pt : ct);
        ASSERT_TRUE(out.has_value()) << r.where;
        EXPECT_EQ(kvd_test::to_hex(*out), kvd_test::to_hex(enc ? ct : pt)) << r.where;
    }
}

TEST_P(ProvAesVectors, OcbRfc7253)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const CavpRecord &r : read_cavp(vector_path("cipher/aes/rfc7253-ocb/rfc7253.txt"))) {
        if (!r.has("Key"))
            continue;
        const Bytes key = r.bytes("Key"), nonce = r.bytes("Nonce"), aad = r.bytes("AAD"),
                    pt = r.bytes("Plaintext"), all = r.bytes("Ciphertext");
        // The listed ciphertext ends with the 16-byte tag, which is split off here.
        const Bytes ct(all.begin(), all.end() - 16), tag(all.end() - 16, all.end());
        const Cipher *c = Cipher::find(aes_name(key.size(), "OCB"));
        {
            // This scope holds the encryption context, so the name ctx is free for the decryption
            // below.
            Ctx ctx(c);
            ASSERT_TRUE(ctx.init(true, &key, &nonce)) << r.where;
            if (!aad.empty()) {
                ASSERT_TRUE(ctx.update(aad, nullptr));
            }
            Bytes out;
            ASSERT_TRUE(ctx.update(pt, &out));
            ASSERT_TRUE(ctx.final(&out));
            EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(ct)) << r.where;
            auto got = ctx.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, 16);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(kvd_test::to_hex(*got), kvd_test::to_hex(tag)) << r.where;
        }
        Ctx ctx(c);
        ASSERT_TRUE(ctx.init(false, &key, &nonce));
        // For decryption, the tag is set before any data, and final checks it.
        ASSERT_TRUE(ctx.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, tag));
        if (!aad.empty()) {
            ASSERT_TRUE(ctx.update(aad, nullptr));
        }
        Bytes out;
        ASSERT_TRUE(ctx.update(ct, &out));
        ASSERT_TRUE(ctx.final(&out)) << r.where;
        EXPECT_EQ(kvd_test::to_hex(out), kvd_test::to_hex(pt)) << r.where;
    }
}

/* Wycheproof AEAD cases: valid ones must seal and open to the listed values, invalid ones must not open. */
void wycheproof_aead(const char *file, const char *mode, bool ccm)
{
    // Records marked acceptable are skipped. Only valid and invalid ones have a fixed expected
    // outcome.
    for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/wycheproof/") + file))) {
        if (!r.has("key") || r.get("result") == "acceptable")
            continue;
        const bool valid = r.get("result") == "valid";
        const Bytes key = r.bytes("key"), iv = r.bytes("iv"), aad = r.bytes("aad"), msg = r.bytes("msg"),
                    ct = r.bytes("ct"), tag = r.bytes("tag");
        /* The interface takes GCM IVs of up to 128 bytes; longer ones are refused by design. */
        if (!ccm && iv.size() > 128)
            continue;
        const Cipher *c = Cipher::find(aes_name(key.size(), mode));
        // When no cipher exists for the key size, the record must be one listed as invalid.
        if (c == nullptr) {
            EXPECT_FALSE(valid) << r.where << " no cipher for this key size";
            continue;
        }
        // Runs one AEAD operation in the required order: key, IV length, tag (length or value),
        // IV, CCM total length, AAD, data, final. Any refusal returns false.
        auto run = [&](bool enc, Bytes *out, Bytes *got_tag) {
            Ctx ctx(c);
            if (!ctx.init(enc, &key, nullptr) || !ctx.set_size(KVD_CIPHER_PARAM_AEAD_IVLEN, iv.size()))
                return false;
            // CCM encryption needs the tag length fixed up front, so only its length is set, with
            // no value.
            if (ccm && enc && !ctx.set_octets_len(KVD_CIPHER_PARAM_AEAD_TAG, tag.size()))
                return false;
            if (!enc && !ctx.set_octets(KVD_CIPHER_PARAM_AEAD_TAG, tag))
                return false;
            if (!ctx.init(enc, nullptr, &iv))
                return false;
            const Bytes &in = enc ? msg : ct;
            size_t outl = 0;
            if (ccm && !ctx.update_raw(nullptr, &outl, in.size(), nullptr, in.size()))
                return false;
            if (!aad.empty() && !ctx.update(aad, nullptr))
                return false;
            if (!ctx.update(in, out) || !ctx.final(out))
                return false;
            if (enc) {
                auto t = ctx.get_octets(KVD_CIPHER_PARAM_AEAD_TAG, tag.size());
                if (!t)
                    return false;
                *got_tag = *t;
            }
            return true;
        };
        Bytes plain, sealed, got_tag;
        // Decryption is tried first for every record, since an invalid record is defined by
        // failing to open.
        const bool opened = run(false, &plain, nullptr);
        EXPECT_EQ(opened, valid) << r.where;
        if (!valid)
            continue;
        EXPECT_EQ(kvd_test::to_hex(plain), kvd_test::to_hex(msg)) << r.where;
        // Only valid records are sealed again, and both ciphertext and tag must match.
        ASSERT_TRUE(run(true, &sealed, &got_tag)) << r.where;
        EXPECT_EQ(kvd_test::to_hex(sealed), kvd_test::to_hex(ct)) << r.where;
        EXPECT_EQ(kvd_test::to_hex(got_tag), kvd_test::to_hex(tag)) << r.where;
    }
}

TEST_P(ProvAesVectors, WycheproofGcmAndCcm)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    wycheproof_aead("aes_gcm_test.txt", "GCM", false);
    wycheproof_aead("aes_ccm_test.txt", "CCM", true);
}

// Valid records must unwrap to the message and wrap back to the listed ciphertext. Invalid records
// must fail in whichever direction their fields allow.
TEST_P(ProvAesVectors, WycheproofKeyWrap)
{
    PROV_AES_ENGINE_SCOPE(scope, GetParam());
    for (const auto &[file, mode] :
         {std::pair{"aes_wrap_test.txt", "WRAP"}, std::pair{"aes_kwp_test.txt", "WRAP-PAD"}}) {
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/wycheproof/") + file))) {
            if (!r.has("key") || r.get("result") == "acceptable")
                continue;
            const Bytes key = r.bytes("key"), msg = r.bytes("msg"), ct = r.bytes("ct");
            const Cipher *c = Cipher::find(aes_name(key.size(), mode));
            // Key sizes with no cipher are skipped here, unlike in the AEAD helper.
            if (c == nullptr)
                continue;
            if (r.get("result") == "invalid") {
                /* An empty input is no operation at this interface: it writes nothing and succeeds. */
                if (ct.empty() && msg.empty())
                    continue;
                /* Without a wrapping, the key itself cannot be wrapped; otherwise the wrapping cannot be opened. */
                if (ct.empty())
                    EXPECT_FALSE(prov_test::crypt(c, true, key, nullptr, msg).has_value()) << r.where;
                else
                    EXPECT_FALSE(prov_test::crypt(c, false, key, nullptr, ct).has_value()) << r.where;
                continue;
            }
            auto plain = prov_test::crypt(c, false, key, nullptr, ct);
            ASSERT_TRUE(plain.has_value()) << r.where;
            EXPECT_EQ(kvd_test::to_hex(*plain), kvd_test::to_hex(msg)) << r.where;
            auto sealed = prov_test::crypt(c, true, key, nullptr, msg);
            ASSERT_TRUE(sealed.has_value()) << r.where;
            EXPECT_EQ(kvd_test::to_hex(*sealed), kvd_test::to_hex(ct)) << r.where;
        }
    }
}

// Every vector test runs once for each engine that aes_engines returns.
INSTANTIATE_TEST_SUITE_P(Engines, ProvAesVectors, ::testing::ValuesIn(prov_test::aes_engines()));

} // namespace
