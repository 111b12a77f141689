// SPDX-License-Identifier: Apache-2.0
/*
 * DES and triple DES: the NIST known-answer tables (variable key and text,
 * permutation and S-box tests, multi-block triple DES in ECB and CBC), the
 * classic published examples, libgcrypt on random keys and blocks in every
 * form, and the key checks (parity, weak keys, the checked schedule).
 */
#include <gtest/gtest.h>

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <korvid/des.h>

#include "digests/digest_algos.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

/* The block type of the interface is an unqualified array, whatever the function does with it. */
const_DES_cblock *block_at(const uint8_t *p)
{
    return reinterpret_cast<const_DES_cblock *>(const_cast<uint8_t *>(p));
}

DES_key_schedule schedule_of(const uint8_t *key)
{
    DES_key_schedule ks;
    DES_set_key_unchecked(block_at(key), &ks);
    return ks;
}

Bytes ecb(const Bytes &key, const Bytes &in, bool encrypt)
{
    Bytes out(in.size());
    DES_key_schedule ks = schedule_of(key.data());
    for (size_t off = 0; off < in.size(); off += 8) {
        DES_ecb_encrypt(block_at(&in[off]), reinterpret_cast<DES_cblock *>(&out[off]), &ks,
                        encrypt ? DES_ENCRYPT : DES_DECRYPT);
    }
    return out;
}

/* Triple DES with the three keys of key24 in order. */
Bytes ecb3(const Bytes &key24, const Bytes &in, bool encrypt)
{
    Bytes out(in.size());
    DES_key_schedule ks[3];
    for (int i = 0; i < 3; i++)
        ks[i] = schedule_of(&key24[8 * i]);
    for (size_t off = 0; off < in.size(); off += 8) {
        DES_ecb3_encrypt(block_at(&in[off]), reinterpret_cast<DES_cblock *>(&out[off]), &ks[0], &ks[1],
                         &ks[2], encrypt ? DES_ENCRYPT : DES_DECRYPT);
    }
    return out;
}

/* CBC with one key (8 bytes) or three (24); the chaining value comes back in iv. */
Bytes cbc(const Bytes &key, Bytes &iv, const Bytes &in, bool encrypt, size_t outlen = 0)
{
    Bytes out(outlen != 0 ? outlen : in.size());
    DES_key_schedule ks[3];
    for (size_t i = 0; i < key.size() / 8; i++)
        ks[i] = schedule_of(&key[8 * i]);
    auto *ivec = reinterpret_cast<DES_cblock *>(iv.data());
    const int enc = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    const long len = static_cast<long>(in.size());
    if (key.size() == 8)
        DES_ncbc_encrypt(in.data(), out.data(), len, &ks[0], ivec, enc);
    else
        DES_ede3_cbc_encrypt(in.data(), out.data(), len, &ks[0], &ks[1], &ks[2], ivec, enc);
    return out;
}

Bytes concat(const Bytes &a, const Bytes &b, const Bytes &c)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    r.insert(r.end(), c.begin(), c.end());
    return r;
}

/*
 * The triple-DES files of NIST's suite. The single-key tables (KEYs, the
 * three keys equal) are the DES known-answer tests of SP 800-17; they run
 * as single DES and as triple DES with that key thrice.
 */
const char *const kat_files[] = {
    "cipher/des/TECBvarkey.rsp", "cipher/des/TECBvartext.rsp", "cipher/des/TECBinvperm.rsp",
    "cipher/des/TECBpermop.rsp", "cipher/des/TECBsubtab.rsp",  "cipher/des/TECBMMT2.rsp",
    "cipher/des/TECBMMT3.rsp",   "cipher/des/TCBCMMT3.rsp",
};

class DesKnownAnswers : public ::testing::TestWithParam<const char *> {};

TEST_P(DesKnownAnswers, File)
{
    size_t checked = 0;
    for (const auto &r : read_cavp(vector_path(GetParam()))) {
        if (!r.has("PLAINTEXT"))
            continue;
        const bool encrypt = r.header.count("ENCRYPT") != 0;
        const Bytes in = r.bytes(encrypt ? "PLAINTEXT" : "CIPHERTEXT");
        const Bytes want = r.bytes(encrypt ? "CIPHERTEXT" : "PLAINTEXT");
        const Bytes key24 = r.has("KEYs") ? concat(r.bytes("KEYs"), r.bytes("KEYs"), r.bytes("KEYs"))
                                          : concat(r.bytes("KEY1"), r.bytes("KEY2"), r.bytes("KEY3"));
        ASSERT_EQ(key24.size(), 24u) << r.where;
        if (r.has("IV")) {
            Bytes iv = r.bytes("IV");
            EXPECT_EQ(to_hex(cbc(key24, iv, in, encrypt)), to_hex(want)) << r.where;
            /* The chaining value left behind is the last ciphertext block. */
            const Bytes &ct = encrypt ? want : in;
            EXPECT_EQ(to_hex(iv), to_hex(Bytes(ct.end() - 8, ct.end()))) << r.where;
        } else {
            EXPECT_EQ(to_hex(ecb3(key24, in, encrypt)), to_hex(want)) << r.where;
        }
        if (r.has("KEYs")) {
            EXPECT_EQ(to_hex(ecb(r.bytes("KEYs"), in, encrypt)), to_hex(want)) << r.where;
        }
        checked++;
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Des, DesKnownAnswers, ::testing::ValuesIn(kat_files), [](const auto &info) {
    std::string n = info.param;
    return n.substr(n.rfind('/') + 1, n.find('.') - n.rfind('/') - 1);
});

TEST(Des, PublishedExamples)
{
    /* The worked example of the algorithm's usual step-by-step description. */
    EXPECT_EQ(to_hex(ecb(from_hex("133457799bbcdff1"), from_hex("0123456789abcdef"), true)),
              "85e813540f0ab405");
    /* FIPS 81 (DES modes of operation), appendix examples: "Now is the time for all ". */
    const Bytes key = from_hex("0123456789abcdef");
    const Bytes text = from_hex("4e6f77206973207468652074696d6520666f7220616c6c20");
    EXPECT_EQ(to_hex(ecb(key, text, true)), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
    Bytes iv = from_hex("1234567890abcdef");
    const Bytes ct = cbc(key, iv, text, true);
    EXPECT_EQ(to_hex(ct), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    iv = from_hex("1234567890abcdef");
    EXPECT_EQ(to_hex(cbc(key, iv, ct, false)), to_hex(text));
}

#if KORVID_TEST_HAVE_GCRYPT
/* Random keys (weak ones among them) and blocks against libgcrypt, each direction, single and triple. */
TEST(Des, AgreesWithLibgcrypt)
{
    std::mt19937_64 rng(20240601);
    auto random_bytes = [&rng](size_t n) {
        Bytes b(n);
        for (auto &v : b)
            v = static_cast<uint8_t>(rng());
        return b;
    };
    for (int i = 0; i < 2000; i++) {
        Bytes key = random_bytes(8);
        if (i % 50 == 0) {
            /* A weak key with its parity bits at random. */
            const uint64_t weak[] = {0x0101010101010101ull, 0x1F1F1F1F0E0E0E0Eull, 0x01FE01FE01FE01FEull};
            for (int b = 0; b < 8; b++)
                key[b] = static_cast<uint8_t>((weak[i / 50 % 3] >> (56 - 8 * b)) ^ (rng() & 1));
        }
        const Bytes block = random_bytes(8);
        for (bool encrypt : {true, false}) {
            Bytes want = block;
            gcrypt_des_ecb(key.data(), 8, want.data(), encrypt);
            ASSERT_EQ(to_hex(ecb(key, block, encrypt)), to_hex(want)) << "key " << to_hex(key);
        }
        const Bytes key24 = random_bytes(24);
        for (bool encrypt : {true, false}) {
            Bytes want = block;
            gcrypt_des_ecb(key24.data(), 24, want.data(), encrypt);
            ASSERT_EQ(to_hex(ecb3(key24, block, encrypt)), to_hex(want)) << "key " << to_hex(key24);
        }
    }
}

/* CBC is chained ECB: checked against libgcrypt's block function, in pieces, in place, with a partial end. */
TEST(Des, CbcChainsAndContinues)
{
    for (size_t keylen : {size_t(8), size_t(24)}) {
        const Bytes key = pattern(keylen, 3), iv0 = pattern(8, 4), text = pattern(40, 5);
        Bytes want(text.size()), chain = iv0;
        for (size_t off = 0; off < text.size(); off += 8) {
            for (size_t i = 0; i < 8; i++)
                want[off + i] = text[off + i] ^ chain[i];
            gcrypt_des_ecb(key.data(), keylen, &want[off], true);
            chain.assign(want.begin() + static_cast<long>(off), want.begin() + static_cast<long>(off + 8));
        }
        Bytes iv = iv0;
        EXPECT_EQ(to_hex(cbc(key, iv, text, true)), to_hex(want));
        EXPECT_EQ(to_hex(iv), to_hex(chain));

        /* Two calls carrying the chaining value give the same as one. */
        iv = iv0;
        Bytes joined = cbc(key, iv, Bytes(text.begin(), text.begin() + 16), true);
        const Bytes rest = cbc(key, iv, Bytes(text.begin() + 16, text.end()), true);
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(to_hex(joined), to_hex(want));

        /* In place, both ways. */
        DES_key_schedule ks[3];
        for (size_t i = 0; i < keylen / 8; i++)
            ks[i] = schedule_of(&key[8 * i]);
        auto raw = [&](const uint8_t *in, uint8_t *out, size_t len, int enc) {
            auto *ivec = reinterpret_cast<DES_cblock *>(iv.data());
            if (keylen == 8)
                DES_ncbc_encrypt(in, out, static_cast<long>(len), &ks[0], ivec, enc);
            else
                DES_ede3_cbc_encrypt(in, out, static_cast<long>(len), &ks[0], &ks[1], &ks[2], ivec, enc);
        };
        Bytes buf = text;
        iv = iv0;
        raw(buf.data(), buf.data(), buf.size(), DES_ENCRYPT);
        EXPECT_EQ(to_hex(buf), to_hex(want));
        iv = iv0;
        raw(buf.data(), buf.data(), buf.size(), DES_DECRYPT);
        EXPECT_EQ(to_hex(buf), to_hex(text));

        /* A partial last block: encryption zero-pads it and writes it whole; decryption writes only its bytes. */
        const Bytes part(text.begin(), text.begin() + 13);
        Bytes padded = part;
        padded.resize(16, 0);
        iv = iv0;
        const Bytes ct = cbc(key, iv, part, true, 16);
        Bytes iv_padded = iv0;
        EXPECT_EQ(to_hex(ct), to_hex(cbc(key, iv_padded, padded, true)));
        EXPECT_EQ(to_hex(iv), to_hex(iv_padded));
        iv = iv0;
        Bytes out(16, 0xEE);
        raw(ct.data(), out.data(), 13, DES_DECRYPT);
        EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 13)), to_hex(part));
        EXPECT_EQ(to_hex(Bytes(out.begin() + 13, out.end())), "eeeeee");
    }
}
#endif

TEST(Des, OddParity)
{
    for (int v = 0; v < 256; v++) {
        for (int pos : {0, 7}) {
            DES_cblock key = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
            key[pos] = static_cast<unsigned char>(v);
            EXPECT_EQ(DES_check_key_parity(&key), __builtin_popcount(v) % 2 == 1 ? 1 : 0) << v;
            DES_set_odd_parity(&key);
            EXPECT_EQ(__builtin_popcount(key[pos]) % 2, 1) << v;
            EXPECT_EQ(key[pos] & 0xFE, v & 0xFE) << v;
            EXPECT_EQ(DES_check_key_parity(&key), 1) << v;
        }
    }
}

/* The four weak and twelve semi-weak keys, the semi-weak ones in their pairs. */
const char *const weak_keys[] = {
    "0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
    "011f011f010e010e", "1f011f010e010e01", "01e001e001f101f1", "e001e001f101f101",
    "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
    "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
};

TEST(Des, WeakKeys)
{
    const Bytes block = from_hex("0123456789abcdef");
    for (size_t i = 0; i < 16; i++) {
        Bytes key = from_hex(weak_keys[i]);
        auto *k = block_at(key.data());
        EXPECT_EQ(DES_is_weak_key(k), 1) << weak_keys[i];
        /* What makes them weak: one key (weak) or the pair's other key (semi-weak) undoes an encryption. */
        const Bytes partner = from_hex(weak_keys[i < 4 ? i : i ^ 1]);
        EXPECT_EQ(to_hex(ecb(partner, ecb(key, block, true), true)), to_hex(block)) << weak_keys[i];
#if KORVID_TEST_HAVE_GCRYPT
        /* libgcrypt, with its own list, refuses the same keys. */
        gcry_cipher_hd_t h = nullptr;
        ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0), 0u);
        EXPECT_EQ(gcry_err_code(gcry_cipher_setkey(h, key.data(), 8)), GPG_ERR_WEAK_KEY) << weak_keys[i];
        gcry_cipher_close(h);
#endif

        DES_key_schedule ks;
        std::memset(&ks, 0xAA, sizeof(ks));
        EXPECT_EQ(DES_set_key_checked(k, &ks), -2);
        EXPECT_TRUE(std::all_of(reinterpret_cast<uint8_t *>(&ks), reinterpret_cast<uint8_t *>(&ks + 1),
                                [](uint8_t b) { return b == 0xAA; }));
        /* A flipped parity bit: no longer the listed key, and a parity error first. */
        key[3] ^= 1;
        EXPECT_EQ(DES_is_weak_key(k), 0) << weak_keys[i];
        EXPECT_EQ(DES_set_key_checked(k, &ks), -1);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(&ks)[0], 0xAA);
    }
}

TEST(Des, CheckedScheduleOfAGoodKey)
{
    DES_cblock key = {0x12, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    ASSERT_EQ(DES_check_key_parity(&key), 0);
    DES_set_odd_parity(&key);
    ASSERT_EQ(key[0], 0x13);
    ASSERT_EQ(DES_check_key_parity(&key), 1);
    EXPECT_EQ(DES_is_weak_key(&key), 0);
    DES_key_schedule checked, plain, sched;
    EXPECT_EQ(DES_set_key_checked(&key, &checked), 0);
    DES_set_key_unchecked(&key, &plain);
    EXPECT_EQ(DES_set_key(&key, &sched), 0);
    EXPECT_EQ(std::memcmp(&checked, &plain, sizeof(plain)), 0);
    EXPECT_EQ(std::memcmp(&sched, &plain, sizeof(plain)), 0);
    EXPECT_EQ(DES_key_sched(&key, &sched), 0);
    EXPECT_EQ(std::memcmp(&sched, &plain, sizeof(plain)), 0);
}

/* The word form: DES_encrypt1 on the bytes read least significant first, and its inverse. */
TEST(Des, BlockFunctionsOnWords)
{
    DES_key_schedule ks = schedule_of(from_hex("133457799bbcdff1").data());
    DES_LONG d[2] = {0x67452301, 0xefcdab89}; /* 01 23 45 67 89 ab cd ef */
    DES_encrypt1(d, &ks, DES_ENCRYPT);
    EXPECT_EQ(d[0], 0x5413e885u);
    EXPECT_EQ(d[1], 0x05b40a0fu);
    DES_encrypt1(d, &ks, DES_DECRYPT);
    EXPECT_EQ(d[0], 0x67452301u);
    EXPECT_EQ(d[1], 0xefcdab89u);
    /* Triple DES with one key thrice is single DES; its inverse undoes it. */
    DES_encrypt3(d, &ks, &ks, &ks);
    EXPECT_EQ(d[0], 0x5413e885u);
    DES_decrypt3(d, &ks, &ks, &ks);
    EXPECT_EQ(d[0], 0x67452301u);
    EXPECT_EQ(d[1], 0xefcdab89u);
}

} // namespace
} // namespace kvd_test
