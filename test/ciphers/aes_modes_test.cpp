// SPDX-License-Identifier: Apache-2.0
/*
 * The convenience modes of the low-level AES interface: CBC, CFB-1/8/128
 * and OFB against the CAVP MMT files (one call, and the same message in
 * uneven pieces where the mode keeps its position), CBC with a short tail
 * and in place, RFC 3394 key wrap, IGE against the published vectors of
 * its description, and bi-IGE, for which no published vectors exist, by
 * what makes it bidirectional.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/aes.h>
#include <korvid/modes.h>

#include "support/cavp.h"

namespace kvd_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Only an encryption schedule is built; the tests here decrypt with it as well, through the public
// functions.
AES_KEY schedule(const Bytes &key)
{
    AES_KEY ks;
    EXPECT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(8 * key.size()), &ks), 0);
    return ks;
}

/* A CFB-1 field: one character per bit, most significant bit of each byte first. */
Bytes bits_of(const std::string &s)
{
    // Bits fill each byte from the top and the byte count rounds up: "101" gives one byte, 0xA0.
    Bytes b((s.size() + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == '1')
            b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return b;
}

enum class Mode { cbc, cfb128, cfb8, cfb1, ofb };

/* Runs the message through the mode in pieces of the given sizes (bytes; bits for CFB-1). */
Bytes run(Mode mode, const AES_KEY &ks, const Bytes &iv, const Bytes &in, size_t units, bool encrypt,
          const std::vector<size_t> &pieces)
{
    // ivec and num persist across pieces, carrying the chaining value and the position inside the
    // current block from one call to the next, which is what a split must not disturb.
    Bytes out(in.size()), ivec = iv;
    int num = 0;
    const int enc = encrypt ? AES_ENCRYPT : AES_DECRYPT;
    size_t done = 0;
    // With zero units no call is made at all.
    for (size_t i = 0; done < units; i++) {
        // Piece i has the listed size, or the whole rest once the list runs out, capped by what
        // remains: {16, 48} on 80 bytes makes calls of 16, 48 and 16.
        const size_t n = std::min(i < pieces.size() ? pieces[i] : units, units - done);
        // For CFB-1, n counts bits, so the pointers do not advance by done; its cases give no
        // pieces, so it makes one call over the whole bit string.
        const uint8_t *src = in.data() + (mode == Mode::cfb1 ? 0 : done);
        uint8_t *dst = out.data() + (mode == Mode::cfb1 ? 0 : done);
        switch (mode) {
        case Mode::cbc:
            AES_cbc_encrypt(src, dst, n, &ks, ivec.data(), enc);
            break;
        case Mode::cfb128:
            AES_cfb128_encrypt(src, dst, n, &ks, ivec.data(), &num, enc);
            break;
        case Mode::cfb8:
            AES_cfb8_encrypt(src, dst, n, &ks, ivec.data(), &num, enc);
            break;
        case Mode::cfb1:
            AES_cfb1_encrypt(src, dst, n, &ks, ivec.data(), &num, enc);
            break;
        case Mode::ofb:
            // OFB takes no direction, since encryption and decryption are the same keystream XOR.
            AES_ofb128_encrypt(src, dst, n, &ks, ivec.data(), &num);
            break;
        }
        done += n;
    }
    return out;
}

TEST(AesModes, CavpMmt)
{
    const struct {
        Mode mode;
        const char *file;
        std::vector<size_t> pieces; /* a split the mode must not notice */
    } cases[] = {
        {Mode::cbc, "cavp-cbc/CBCMMT128.rsp", {16, 48}},
        {Mode::cbc, "cavp-cbc/CBCMMT256.rsp", {32}},
        {Mode::cfb128, "cavp-cfb/CFB128MMT128.rsp", {1, 15, 17, 3}},
        {Mode::cfb128, "cavp-cfb/CFB128MMT256.rsp", {7, 30}},
        {Mode::cfb8, "cavp-cfb/CFB8MMT128.rsp", {1, 2, 5}},
        {Mode::cfb8, "cavp-cfb/CFB8MMT256.rsp", {3}},
        {Mode::cfb1, "cavp-cfb/CFB1MMT128.rsp", {}},
        {Mode::cfb1, "cavp-cfb/CFB1MMT256.rsp", {}},
        {Mode::ofb, "cavp-ofb/OFBMMT128.rsp", {5, 11, 20}},
        {Mode::ofb, "cavp-ofb/OFBMMT256.rsp", {16, 1}},
    };
    for (const auto &c : cases) {
        size_t seen = 0;
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/") + c.file))) {
            const bool decrypt = r.header.count("DECRYPT") != 0;
            const AES_KEY ks = schedule(r.bytes("KEY"));
            const Bytes iv = r.bytes("IV");
            Bytes plain, cipher;
            size_t units;
            // CFB-1 records spell their data as bit strings, so units is the character count,
            // which is the bit count.
            if (c.mode == Mode::cfb1) {
                plain = bits_of(r.get("PLAINTEXT"));
                cipher = bits_of(r.get("CIPHERTEXT"));
                units = r.get("PLAINTEXT").size();
            } else {
                plain = r.bytes("PLAINTEXT");
                cipher = r.bytes("CIPHERTEXT");
                units = plain.size();
            }
            const Bytes &in = decrypt ? cipher : plain;
            const Bytes &want = decrypt ? plain : cipher;
            // Each record is checked first in one call covering the whole message.
            EXPECT_EQ(to_hex(run(c.mode, ks, iv, in, units, !decrypt, {})), to_hex(want)) << r.where;
            // CFB-1 cases have no split, so they are checked in one call only.
            if (!c.pieces.empty()) {
                EXPECT_EQ(to_hex(run(c.mode, ks, iv, in, units, !decrypt, c.pieces)), to_hex(want))
                    << r.where;
            }
            seen++;
        }
        // At least ten records per file, so an unread file fails.
        EXPECT_GE(seen, 10u) << c.file;
    }
}

/* A short last block goes through the generic mode after the batched whole blocks, in place too. */
TEST(AesModes, CbcShortTailAndInPlace)
{
    const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c"),
                iv = from_hex("009e604a6e419cd6a010ed980eea3d8a");
    const AES_KEY ks = schedule(key);
    // Adapters from the typed block functions to the block-function shape the generic CBC mode
    // takes, with the schedule passed as a const void pointer.
    auto block = [](const unsigned char *in, unsigned char *out, const void *k) {
        AES_encrypt(in, out, static_cast<const AES_KEY *>(k));
    };
    auto block_dec = [](const unsigned char *in, unsigned char *out, const void *k) {
        AES_decrypt(in, out, static_cast<const AES_KEY *>(k));
    };
    // Lengths under one block, at whole blocks and just past them.
    for (size_t len : {1, 15, 16, 17, 63, 64, 65, 100}) {
        // data is 16 bytes longer than len, so an in-place encryption that writes the short tail
        // as a whole block stays inside the buffer; len 17 writes 32 of its 33 bytes.
        Bytes data(len + 16);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(i * 13);
        /* The generic mode writes whole blocks for a short tail when encrypting. */
        const size_t out_len = (len + 15) / 16 * 16;
        // want likewise has 16 spare bytes beyond out_len.
        Bytes want(out_len + 16), want_iv = iv;
        CRYPTO_cbc128_encrypt(data.data(), want.data(), len, &ks, want_iv.data(), block);
        Bytes got = data, got_iv = iv;
        AES_cbc_encrypt(got.data(), got.data(), len, &ks, got_iv.data(), AES_ENCRYPT);
        // Output is compared over out_len bytes, covering the whole last block that the short tail
        // produced.
        EXPECT_EQ(to_hex(got.data(), out_len), to_hex(want.data(), out_len)) << len;
        // Both paths must leave the same chaining value in the IV.
        EXPECT_EQ(to_hex(got_iv), to_hex(want_iv)) << len;

        // The reference decryption runs the generic mode over len bytes of the generic ciphertext.
        Bytes want_dec(len), dec_iv = iv;
        CRYPTO_cbc128_decrypt(want.data(), want_dec.data(), len, &ks, dec_iv.data(), block_dec);
        Bytes back = want, back_iv = iv;
        // The public CBC decrypts the same ciphertext in place, over the same len.
        AES_cbc_encrypt(back.data(), back.data(), len, &ks, back_iv.data(), AES_DECRYPT);
        EXPECT_EQ(to_hex(back.data(), len), to_hex(want_dec)) << len;
        EXPECT_EQ(to_hex(back_iv), to_hex(dec_iv)) << len;
        // Only whole-block lengths are compared back to the original data.
        if (len % 16 == 0) {
            EXPECT_EQ(to_hex(back.data(), len), to_hex(data.data(), len)) << len;
        }
    }
}

TEST(AesModes, EcbOneBlock)
{
    const AES_KEY ks = schedule(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
    const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
    uint8_t out[16], back[16];
    // The 128-bit FIPS 197 example, in both directions through the same schedule.
    AES_ecb_encrypt(plain.data(), out, &ks, AES_ENCRYPT);
    EXPECT_EQ(to_hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    AES_ecb_encrypt(out, back, &ks, AES_DECRYPT);
    EXPECT_EQ(to_hex(back, 16), to_hex(plain));
}

/* RFC 3394 section 4.1 and 4.6, then a tampered wrap that must not unwrap. */
TEST(AesModes, KeyWrap)
{
    const struct {
        const char *kek, *data, *wrapped;
    } cases[] = {
        {"009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff",
         "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff009e604a6e419cd6a010ed980eea3d8a",
         "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
    };
    for (const auto &c : cases) {
        AES_KEY ks = schedule(from_hex(c.kek));
        const Bytes data = from_hex(c.data);
        // A wrap is 8 bytes longer than the key data it wraps.
        Bytes wrapped(data.size() + 8), back(data.size());
        // With a null iv the result must equal the RFC vectors, which use the standard's default
        // initial value, and the return value is the wrapped length.
        ASSERT_EQ(AES_wrap_key(&ks, nullptr, wrapped.data(), data.data(), unsigned(data.size())),
                  int(wrapped.size()));
        EXPECT_EQ(to_hex(wrapped), c.wrapped);
        ASSERT_EQ(AES_unwrap_key(&ks, nullptr, back.data(), wrapped.data(), unsigned(wrapped.size())),
                  int(data.size()));
        EXPECT_EQ(to_hex(back), to_hex(data));
        // One flipped bit in the middle of the wrap must make unwrapping fail, which then returns
        // 0 instead of a length.
        wrapped[wrapped.size() / 2] ^= 1;
        EXPECT_EQ(AES_unwrap_key(&ks, nullptr, back.data(), wrapped.data(), unsigned(wrapped.size())), 0);
    }
}

/* The two test vectors published with the description of IGE (B. Laurie, "OpenSSL's IGE"). */
TEST(AesIge, PublishedVectors)
{
    // IGE takes a 32-byte ivec, two blocks of chaining state.
    const struct {
        const char *key, *iv, *plain, *cipher;
    } cases[] = {
        {"009e604a6e419cd6a010ed980eea3d8a",
         "009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f",
         "0000000000000000000000000000000000000000000000000000000000000000",
         "1a8519a6557be652e9da8e43da4ef4453cf456b4ca488aa383c79c98b34797cb"},
        {"5468697320697320616e20696d706c65",
         "6d656e746174696f6e206f6620494745206d6f646520666f72204f70656e5353",
         "99706487a1cde613bc6de0b6f24b1c7aa448c8b9c3403e3467a8cad89340f53b",
         "4c2e204c6574277320686f70652042656e20676f74206974207269676874210a"},
    };
    for (const auto &c : cases) {
        const AES_KEY ks = schedule(from_hex(c.key));
        const Bytes iv = from_hex(c.iv), plain = from_hex(c.plain);
        Bytes out(plain.size()), ivec = iv;
        AES_ige_encrypt(plain.data(), out.data(), plain.size(), &ks, ivec.data(), AES_ENCRYPT);
        EXPECT_EQ(to_hex(out), c.cipher);
        // ivec is reset because encryption left the chaining state in it; decryption then runs in
        // place.
        ivec = iv;
        AES_ige_encrypt(out.data(), out.data(), out.size(), &ks, ivec.data(), AES_DECRYPT);
        EXPECT_EQ(to_hex(out), c.plain);
    }
}

/* The chaining pair left in ivec continues the message: two calls equal one. */
TEST(AesIge, IvecCarriesTheChain)
{
    const AES_KEY ks = schedule(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
    Bytes data(80), iv(32);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(3 * i + 1);
    for (size_t i = 0; i < iv.size(); i++)
        iv[i] = static_cast<uint8_t>(200 - i);
    for (int enc : {AES_ENCRYPT, AES_DECRYPT}) {
        Bytes whole(data.size()), split(data.size()), iv1 = iv, iv2 = iv;
        AES_ige_encrypt(data.data(), whole.data(), data.size(), &ks, iv1.data(), enc);
        // The second call continues from the state the first left in iv2.
        AES_ige_encrypt(data.data(), split.data(), 32, &ks, iv2.data(), enc);
        AES_ige_encrypt(data.data() + 32, split.data() + 32, 48, &ks, iv2.data(), enc);
        EXPECT_EQ(to_hex(split), to_hex(whole)) << enc;
        // Both the output and the final chaining pair must match the single call.
        EXPECT_EQ(to_hex(iv2), to_hex(iv1)) << enc;
    }
}

/* bi-IGE round-trips, and one flipped ciphertext bit anywhere garbles every plaintext block. */
TEST(AesIge, BidirectionalSpreadsEveryChange)
{
    const AES_KEY k1 = schedule(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
    const AES_KEY k2 = schedule(from_hex("0fcbe43a4a730a4ac6326f793beae681"));
    // The iv here is 64 bytes, passed whole to every bi-IGE call together with the two schedules.
    Bytes iv(64), data(16 * 6);
    for (size_t i = 0; i < iv.size(); i++)
        iv[i] = static_cast<uint8_t>(i * 5);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    Bytes cipher(data.size()), back(data.size());
    AES_bi_ige_encrypt(data.data(), cipher.data(), data.size(), &k1, &k2, iv.data(), AES_ENCRYPT);
    AES_bi_ige_encrypt(cipher.data(), back.data(), cipher.size(), &k1, &k2, iv.data(), AES_DECRYPT);
    EXPECT_EQ(to_hex(back), to_hex(data));
    /* Plain IGE would leave the blocks before a change intact; here none survive. */
    for (size_t flip : {size_t(0), cipher.size() - 1}) {
        Bytes bad = cipher;
        // Each flip starts from the intact ciphertext.
        bad[flip] ^= 0x01;
        AES_bi_ige_encrypt(bad.data(), back.data(), bad.size(), &k1, &k2, iv.data(), AES_DECRYPT);
        // Every 16-byte block is compared with the original and must differ.
        for (size_t b = 0; b < data.size(); b += 16)
            EXPECT_NE(std::memcmp(back.data() + b, data.data() + b, 16), 0)
                << "flip " << flip << " block " << b / 16;
    }
}

} // namespace
} // namespace kvd_test
