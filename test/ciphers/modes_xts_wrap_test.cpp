// SPDX-License-Identifier: Apache-2.0
/*
 * XTS (NIST and Wycheproof data units, stealing, in place) and key wrap
 * (RFC 3394 and RFC 5649 against the NIST KW/KWP files, the inverse-cipher
 * files, Wycheproof, length limits, tampering with the output wiped), each
 * also against libgcrypt on random inputs.
 */
#include <gtest/gtest.h>

#include <korvid/modes.h>

#include "ciphers/modes_support.h"
#include "support/cavp.h"

using namespace modes_test;
using kvd_test::CavpRecord;
using kvd_test::to_hex;

namespace {

/* One data unit; key holds both halves. */
Bytes xts(const Bytes &key, const Bytes &tweak, const Bytes &in, bool enc, int *rc = nullptr)
{
    // The key is the two XTS keys joined, split evenly: a 32-byte key gives two 16-byte AES-128
    // keys and a 64-byte key gives two AES-256 keys. The first half keys the data cipher and the
    // second keys the tweak cipher.
    const size_t half = key.size() / 2;
    const AES_KEY k1 = aes_key(Bytes(key.begin(), key.begin() + half)),
                  k2 = aes_key(Bytes(key.begin() + half, key.end()));
    // The data key gets the encrypt or decrypt block function to match the direction, but the
    // tweak key always gets the encrypt function. The const_casts only satisfy the context's
    // pointer types; both key schedules live on this stack frame for the single call.
    const XTS128_CONTEXT ctx{const_cast<AES_KEY *>(&k1), const_cast<AES_KEY *>(&k2),
                             enc ? aes_enc() : aes_dec(), aes_enc()};
    // The output starts as a copy of the input and is passed as both source and destination, so
    // every XTS test here runs the mode in place.
    Bytes out = in; /* in place */
    // The return code is handed back only when the caller asks for it. The output is returned
    // either way, so a refused call shows up as untouched input.
    const int r = CRYPTO_xts128_encrypt(&ctx, tweak.data(), out.data(), out.data(), out.size(), enc);
    if (rc != nullptr)
        *rc = r;
    return out;
}

// NIST XTS records with whole-byte data units, in both directions, through the in-place wrapper.
TEST(Xts, Cavp)
{
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/cavp-xts/XTSGenAES128.rsp"))) {
        // Records without a Key hold no test data. Data units whose bit length is not a multiple
        // of 8 are skipped because the wrapper works in bytes; for example, a DataUnitLen of 130
        // leaves 2 bits over.
        if (!r.has("Key") || r.number("DataUnitLen") % 8 != 0)
            continue;
        // A record decrypts only when its section header contains DECRYPT; every other record
        // encrypts.
        const bool enc = r.header.count("DECRYPT") == 0;
        const Bytes pt = r.bytes("PT"), ct = r.bytes("CT");
        // The input is PT when encrypting and CT when decrypting, and the expected output is the
        // other one.
        EXPECT_EQ(to_hex(xts(r.bytes("Key"), r.bytes("i"), enc ? pt : ct, enc)), to_hex(enc ? ct : pt))
            << r.where;
        n++;
    }
    // Requiring more than 100 checked records keeps a wrong path or an over-eager filter from
    // passing with nothing tested.
    EXPECT_GT(n, 100u);
}

TEST(Xts, WycheproofAndShortUnits)
{
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/wycheproof/aes_xts_test.txt"))) {
        const Bytes key = r.bytes("key"), msg = r.bytes("msg"), ct = r.bytes("ct");
        /* A shorter IV is the data unit number's low bytes, zero-extended to the tweak. */
        Bytes iv = r.bytes("iv");
        // IVs longer than the 16-byte tweak are skipped, and so are keys that are not two AES-128
        // or two AES-256 keys.
        if (iv.size() > 16 || (key.size() != 32 && key.size() != 64))
            continue;
        // resize appends zeros after the given bytes, so an 8-byte IV becomes those 8 bytes
        // followed by 8 zero bytes.
        iv.resize(16, 0);
        int rc = 0;
        const Bytes got = xts(key, iv, msg, true, &rc);
        // A valid record must succeed, match the expected ciphertext, and decrypt back to the
        // message.
        if (r.get("result") == "valid") {
            EXPECT_EQ(rc, 0) << r.where;
            EXPECT_EQ(to_hex(got), to_hex(ct)) << r.where;
            EXPECT_EQ(to_hex(xts(key, iv, ct, false)), to_hex(msg)) << r.where;
        } else if (r.get("result") == "invalid") {
            // An invalid record passes if it is either refused or gives a different ciphertext.
            // Records marked acceptable are counted but not checked.
            EXPECT_TRUE(rc != 0 || got != ct) << r.where;
        }
        n++;
    }
    EXPECT_GT(n, 50u);
    int rc = 0;
    // A 15-byte unit is shorter than one AES block, so there is nothing to steal from, and the
    // call must report -1.
    xts(Bytes(32, 1), Bytes(16, 0), Bytes(15, 0), true, &rc);
    EXPECT_EQ(rc, -1);
}

#if defined(KORVID_TEST_HAVE_GCRYPT)
// Random keys, tweaks and lengths must give the same ciphertext as libgcrypt's XTS, and decrypting
// that ciphertext must give back the plaintext.
TEST(Xts, MatchesLibgcrypt)
{
    gcrypt_ready();
    // The fixed seed makes any failing case reproducible.
    std::mt19937_64 rng(31);
    for (int i = 0; i < 60; i++) {
        // Combined keys alternate between 32 and 64 bytes. libgcrypt is opened with half that
        // length, the size of one AES key.
        const size_t key_len = i % 2 ? 64 : 32;
        const Bytes key = random_bytes(rng, key_len), tweak = random_bytes(rng, 16),
                    pt = random_bytes(rng, 16 + rng() % 500);
        gcry_cipher_hd_t h;
        ASSERT_EQ(gcry_cipher_open(&h, gcrypt_aes(key_len / 2), GCRY_CIPHER_MODE_XTS, 0), 0u);
        ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
        ASSERT_EQ(gcry_cipher_setiv(h, tweak.data(), tweak.size()), 0u);
        Bytes ct(pt.size());
        ASSERT_EQ(gcry_cipher_encrypt(h, ct.data(), ct.size(), pt.data(), pt.size()), 0u);
        gcry_cipher_close(h);
        EXPECT_EQ(to_hex(xts(key, tweak, pt, true)), to_hex(ct)) << i << " " << pt.size();
        EXPECT_EQ(to_hex(xts(key, tweak, ct, false)), to_hex(pt)) << i;
    }
}
#endif

// n is what the wrap or unwrap call returned, which is 0 when refused. out is the buffer the call
// wrote into.
struct Wrapped {
    size_t n;
    Bytes out;
};

/* inv: the inverse cipher wraps (the _inv files); pad: RFC 5649. */
Wrapped wrap(const Bytes &key, const Bytes &in, bool pad, bool inv = false, const unsigned char *iv = nullptr)
{
    // With the inverse flag, wrapping uses AES decryption as its block function, and unwrap below
    // swaps the same way.
    const AES_KEY ks = aes_key(key);
    // The output is at most the input rounded up to 8 bytes plus one 8-byte semiblock, so 16 extra
    // bytes always suffice. For example, 9 bytes padded become 24, and the buffer holds 25.
    Wrapped w{0, Bytes(in.size() + 16, 0)};
    const block128_f f = inv ? aes_dec() : aes_enc();
    // A null iv leaves the choice of IV to the library call.
    w.n = pad ? CRYPTO_128_wrap_pad(const_cast<AES_KEY *>(&ks), iv, w.out.data(), in.data(), in.size(), f)
              : CRYPTO_128_wrap(const_cast<AES_KEY *>(&ks), iv, w.out.data(), in.data(), in.size(), f);
    // Trimming to n leaves out empty when the wrap is refused.
    w.out.resize(w.n);
    return w;
}

/* The output buffer is returned whole, so a wiped failure shows as zeros. */
Wrapped unwrap(const Bytes &key, const Bytes &in, bool pad, bool inv = false,
               const unsigned char *iv = nullptr)
{
    const AES_KEY ks = aes_key(key);
    // The 0x55 fill makes every byte the call writes visible, including zeros from wiping. The
    // buffer is deliberately not trimmed to n.
    Wrapped w{0, Bytes(in.size(), 0x55)};
    const block128_f f = inv ? aes_enc() : aes_dec();
    w.n = pad ? CRYPTO_128_unwrap_pad(const_cast<AES_KEY *>(&ks), iv, w.out.data(), in.data(), in.size(), f)
              : CRYPTO_128_unwrap(const_cast<AES_KEY *>(&ks), iv, w.out.data(), in.data(), in.size(), f);
    return w;
}

// One NIST key-wrap file: pad selects RFC 5649, decrypt marks an unwrap (AD) file, and inv marks
// the inverse-cipher variant.
struct Kw_file {
    const char *path;
    bool pad, decrypt, inv;
};

class KeyWrapCavp : public ::testing::TestWithParam<Kw_file> {};

TEST_P(KeyWrapCavp, File)
{
    const Kw_file &f = GetParam();
    size_t pass = 0, fail = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path(std::string("cipher/aes/cavp-kw/") + f.path))) {
        // Only records with a key K carry a test case.
        if (!r.has("K"))
            continue;
        const Bytes key = r.bytes("K"), c = r.bytes("C");
        // Encrypt (AE) files only check that wrapping P reproduces C.
        if (!f.decrypt) {
            EXPECT_EQ(to_hex(wrap(key, r.bytes("P"), f.pad, f.inv).out), to_hex(c)) << r.where;
            pass++;
            continue;
        }
        // Records marked FAIL must be refused with length 0. All others must unwrap to exactly P.
        const Wrapped w = unwrap(key, c, f.pad, f.inv);
        if (r.has("FAIL")) {
            EXPECT_EQ(w.n, 0u) << r.where;
            fail++;
        } else {
            // The length is asserted before the comparison because to_hex reads n bytes from the
            // buffer.
            ASSERT_EQ(w.n, r.bytes("P").size()) << r.where;
            EXPECT_EQ(to_hex(w.out.data(), w.n), to_hex(r.bytes("P"))) << r.where;
            pass++;
        }
    }
    EXPECT_GT(pass, 10u);
    // Decrypt files must also have exercised enough FAIL records, so the rejection path is really
    // covered.
    if (f.decrypt) {
        EXPECT_GT(fail, 5u);
    }
}

// The inverse-cipher files are listed only for 128-bit plain KW.
INSTANTIATE_TEST_SUITE_P(Aes, KeyWrapCavp,
                         ::testing::Values(Kw_file{"KW_AE_128.txt", false, false, false},
                                           Kw_file{"KW_AD_128.txt", false, true, false},
                                           Kw_file{"KW_AE_256.txt", false, false, false},
                                           Kw_file{"KW_AD_256.txt", false, true, false},
                                           Kw_file{"KW_AE_128_inv.txt", false, false, true},
                                           Kw_file{"KW_AD_128_inv.txt", false, true, true},
                                           Kw_file{"KWP_AE_128.txt", true, false, false},
                                           Kw_file{"KWP_AD_128.txt", true, true, false},
                                           Kw_file{"KWP_AE_256.txt", true, false, false},
                                           Kw_file{"KWP_AD_256.txt", true, true, false}),
                         [](const auto &info) {
                             // Test names are the file name up to its first dot; for example,
                             // "KWP_AD_256.txt" becomes "KWP_AD_256".
                             std::string s = info.param.path;
                             return s.substr(0, s.find('.'));
                         });

// Both Wycheproof files, plain and padded. Every record is unwrapped; valid ones must also wrap
// back to the listed ciphertext. Acceptable records are counted only.
TEST(KeyWrap, Wycheproof)
{
    for (bool pad : {false, true}) {
        size_t n = 0;
        const char *file =
            pad ? "cipher/aes/wycheproof/aes_kwp_test.txt" : "cipher/aes/wycheproof/aes_wrap_test.txt";
        for (const CavpRecord &r : kvd_test::read_cavp(kvd_test::vector_path(file))) {
            const Bytes key = r.bytes("key"), msg = r.bytes("msg"), ct = r.bytes("ct");
            const Wrapped w = unwrap(key, ct, pad);
            if (r.get("result") == "valid") {
                EXPECT_EQ(to_hex(wrap(key, msg, pad).out), to_hex(ct)) << r.where;
                ASSERT_EQ(w.n, msg.size()) << r.where;
                EXPECT_EQ(to_hex(w.out.data(), w.n), to_hex(msg)) << r.where;
            } else if (r.get("result") == "invalid") {
                // Invalid records must be refused with length 0.
                EXPECT_EQ(w.n, 0u) << r.where;
            }
            n++;
        }
        EXPECT_GT(n, 20u) << pad;
    }
}

// Lengths at the edges of what wrap and unwrap accept. Every input is filled with 0x33, so any
// unwrap that got past its length checks would still fail its integrity check.
TEST(KeyWrap, LengthLimits)
{
    const Bytes key(16, 7);
    struct Case {
        size_t len;
        bool pad, unwrap;
        size_t want; /* output length; 0 refused */
    };
    // Plain wrap takes only multiples of 8 of at least 16 bytes: 16 becomes 24, while 8, 15 and 17
    // are refused. Padded wrap refuses 0 and rounds up before adding 8: 1 and 8 become 16, and 9
    // becomes 24. Every unwrap listed here must return 0.
    const Case cases[] = {
        {8, false, false, 0}, {15, false, false, 0}, {16, false, false, 24}, {17, false, false, 0},
        {0, true, false, 0},  {1, true, false, 16},  {8, true, false, 16},   {9, true, false, 24},
        {16, false, true, 0}, {23, false, true, 0},  {8, true, true, 0},     {20, true, true, 0},
    };
    for (const Case &c : cases) {
        const Bytes in(c.len, 0x33);
        const size_t n = c.unwrap ? unwrap(key, in, c.pad).n : wrap(key, in, c.pad).n;
        EXPECT_EQ(n, c.want) << c.len << (c.pad ? " pad" : "") << (c.unwrap ? " unwrap" : " wrap");
    }
    /* The wrapped length bounds are enforced without touching that much memory. */
    const AES_KEY ks = aes_key(key);
    unsigned char buf[32] = {};
    // The stated lengths, such as 2^31 + 8 bytes, are far larger than the 32-byte buffer. A 0
    // return without a crash shows the size is rejected before any data is read.
    EXPECT_EQ(
        CRYPTO_128_wrap(const_cast<AES_KEY *>(&ks), nullptr, buf, buf, (size_t(1) << 31) + 8, aes_enc()), 0u);
    EXPECT_EQ(CRYPTO_128_wrap_pad(const_cast<AES_KEY *>(&ks), nullptr, buf, buf, size_t(1) << 31, aes_enc()),
              0u);
    EXPECT_EQ(
        CRYPTO_128_unwrap(const_cast<AES_KEY *>(&ks), nullptr, buf, buf, (size_t(1) << 31) + 16, aes_dec()),
        0u);
}

/* Every single-byte change is caught and the partly unwrapped output is wiped. */
TEST(KeyWrap, TamperedInputsFailAndWipe)
{
    // A 32-byte key from a fixed seed, so the tampering cases are reproducible.
    std::mt19937_64 rng(12);
    const Bytes key = random_bytes(rng, 32);
    for (bool pad : {false, true}) {
        for (size_t len : {size_t(5), size_t(8), size_t(16), size_t(20), size_t(40)}) {
            // Plain KW needs a multiple of 8 and at least 16 bytes, so 5, 8 and 20 run only
            // padded.
            if (!pad && len % 8 != 0)
                continue;
            if (!pad && len < 16)
                continue;
            const Bytes msg = random_bytes(rng, len);
            const Wrapped w = wrap(key, msg, pad);
            ASSERT_GT(w.n, 0u);
            for (size_t i = 0; i < w.out.size(); i++) {
                Bytes bad = w.out;
                // Each byte of the wrapped output gets its lowest bit flipped in turn.
                bad[i] ^= 0x01;
                const Wrapped u = unwrap(key, bad, pad);
                EXPECT_EQ(u.n, 0u) << len << " byte " << i;
                // An unwrap writes at most the wrapped length minus one 8-byte semiblock. For a
                // 40-byte plain message, 48 wrapped bytes leave 40 to check; for a 5-byte padded
                // message, 16 leave 8. Those bytes must be zero, not the 0x55 fill.
                const size_t written = w.out.size() - 8;
                EXPECT_EQ(to_hex(u.out.data(), written), to_hex(Bytes(written, 0))) << len << " byte " << i;
            }
            /* A different expected IV fails the same way. */
            const unsigned char other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            // The untampered output must still be refused when a different IV is expected.
            EXPECT_EQ(unwrap(key, w.out, pad, false, other).n, 0u);
        }
    }
    /* A caller's IV round-trips. */
    const unsigned char iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    const Bytes msg = random_bytes(rng, 24);
    // Wrapping and unwrapping with the same caller-supplied IV must restore all 24 bytes.
    const Wrapped w = wrap(key, msg, false, false, iv);
    const Wrapped u = unwrap(key, w.out, false, false, iv);
    ASSERT_EQ(u.n, 24u);
    EXPECT_EQ(to_hex(u.out.data(), 24), to_hex(msg));
}

/* Padding that is not zero, or a stated length outside the last block, is refused even with a valid IV constant. */
TEST(KeyWrap, PadChecksOnCraftedBlocks)
{
    const Bytes key(16, 0x21);
    const AES_KEY ks = aes_key(key);
    // mli is the message length placed in the block's first semiblock. ok says whether unwrapping
    // the block must succeed.
    struct Case {
        uint32_t mli;
        unsigned char last; /* the final byte of the padded data */
        bool ok;
    };
    for (const Case &c : {Case{5, 0, true}, Case{5, 1, false}, Case{8, 9, true}, Case{0, 0, false},
                          Case{9, 0, false}, Case{4, 0, true}}) {
        /* One semiblock of data: A = A65959A6 || MLI, then the data, encrypted as one block. */
        unsigned char blk[16] = {0xA6, 0x59, 0x59, 0xA6};
        for (int i = 0; i < 4; i++)
            blk[4 + i] = static_cast<unsigned char>(c.mli >> (24 - 8 * i));
        for (int i = 8; i < 16; i++)
            blk[i] = 0xC0;
        // Data bytes are 0xC0 up to MLI, capped at 8, and zero after that. For MLI 5, bytes 8 to
        // 12 are 0xC0 and 13 to 15 are zero.
        for (int i = 8 + static_cast<int>(std::min<uint32_t>(c.mli, 8)); i < 16; i++)
            blk[i] = 0;
        // When MLI is below 8, the last byte lies in the padding and is set to the case's value.
        // For MLI 5 with last 1, the padding is not all zero, so the block is refused. For MLI 8
        // there is no padding and the byte stays 0xC0.
        blk[15] = c.mli >= 8 ? blk[15] : c.last;
        // The single block is encrypted in place with plain AES under the same key, so unwrap's
        // one-block path sees exactly these bytes. MLI 0 and MLI 9, which exceeds one semiblock,
        // must both be refused.
        aes_enc()(blk, blk, &ks);
        const Wrapped u = unwrap(key, Bytes(blk, blk + 16), true);
        EXPECT_EQ(u.n != 0, c.ok) << c.mli << "/" << int(c.last);
        if (c.ok) {
            // An accepted block must report exactly MLI bytes, for example 4 or 5.
            EXPECT_EQ(u.n, c.mli);
        }
    }
}

#if defined(KORVID_TEST_HAVE_GCRYPT)
TEST(KeyWrap, MatchesLibgcrypt)
{
    gcrypt_ready();
    std::mt19937_64 rng(41);
    for (int i = 0; i < 60; i++) {
        const bool pad = i % 2 != 0;
        // Odd rounds are padded. Key lengths cycle through 16, 24 and 32 bytes. Padded lengths run
        // from 1 to 100, and plain lengths are multiples of 8 from 16 to 104.
        const size_t key_len = 16 + 8 * (i % 3), len = pad ? 1 + rng() % 100 : 8 * (2 + rng() % 12);
        const Bytes key = random_bytes(rng, key_len), msg = random_bytes(rng, len);
        gcry_cipher_hd_t h;
        // For the padded rounds libgcrypt's AES wrap gets the extended flag.
        ASSERT_EQ(gcry_cipher_open(&h, gcrypt_aes(key_len), GCRY_CIPHER_MODE_AESWRAP,
                                   pad ? GCRY_CIPHER_EXTENDED : 0),
                  0u);
        ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
        // The buffer is the length rounded up to 8 plus one semiblock; for example, 13 bytes give
        // 24.
        Bytes ct(((len + 7) & ~size_t(7)) + 8);
        ASSERT_EQ(gcry_cipher_encrypt(h, ct.data(), ct.size(), msg.data(), msg.size()), 0u);
        gcry_cipher_close(h);
        EXPECT_EQ(to_hex(wrap(key, msg, pad).out), to_hex(ct)) << i << " " << len;
    }
}
#endif

} // namespace
