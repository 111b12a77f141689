// SPDX-License-Identifier: Apache-2.0
/*
 * The AES engines through the function sets of the "aes" table, each engine
 * present run on its own and with everything on: FIPS 197 and the CAVP ECB
 * files through the block and ECB functions, every bulk function against
 * the block function (odd lengths, unaligned and in-place buffers), the
 * 32-bit counter wrapping without carry, XTS against the CAVP files and
 * libgcrypt, and ECB against libgcrypt over random keys and lengths.
 */
#include <gtest/gtest.h>

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/aes.h>

#include "crypto/internal/aes.h"
#include "support/cavp.h"
#include "support/engines.h"

namespace kvd_test {
namespace {

using Bytes = std::vector<uint8_t>;
using kvd::engine::Id;

/* A reproducible byte stream (xorshift), so a failure can be replayed. */
struct Stream {
    // Xorshift state; it must never be zero, since every shift-and-xor step turns zero into zero
    // again.
    uint64_t s;
    // Seed 0 gives state 1 rather than 0, and because the multiplier is odd, distinct seeds such
    // as row + 7 and row + 8 give distinct states.
    explicit Stream(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Three shift-xor steps advance the state and return it, so the same seed always replays the
    // same sequence.
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    Bytes bytes(size_t n)
    {
        Bytes b(n);
        for (auto &x : b)
            x = static_cast<uint8_t>(next() >> 32);
        return b;
    }
};

// The encryption and the decryption schedule of one key, built by the same engine's set functions.
struct Keys {
    AES_KEY enc, dec;
};

// The bit length is 8 times the byte count, so 16, 24 and 32 bytes ask for 128, 192 and 256 bits;
// a failing setup is recorded, yet the zero-filled schedules are still returned.
Keys keys_of(const kvd::aes::Fns &f, const Bytes &key)
{
    Keys k{};
    EXPECT_EQ(f.set_encrypt_key(key.data(), static_cast<int>(8 * key.size()), &k.enc), 0);
    EXPECT_EQ(f.set_decrypt_key(key.data(), static_cast<int>(8 * key.size()), &k.dec), 0);
    return k;
}

/* ECB by the block function: the reference every bulk path is held to. */
Bytes ecb_by_block(const kvd::aes::Fns &f, const AES_KEY &ks, const Bytes &in, bool encrypt)
{
    Bytes out(in.size());
    // Only whole blocks are processed; for a 20-byte input one block is written and bytes 16 to 19
    // of the output stay zero.
    for (size_t off = 0; off + 16 <= in.size(); off += 16)
        (encrypt ? f.encrypt : f.decrypt)(&in[off], &out[off], &ks);
    return out;
}

/* Counter blocks from iv with only the last 32 bits counting (and wrapping). */
Bytes ctr32_keystream(const kvd::aes::Fns &f, const AES_KEY &ks, const uint8_t iv[16], size_t blocks)
{
    Bytes ctr(16 * blocks);
    // The counter starts as the big-endian value of iv bytes 12 to 15; bytes 0 to 11 are copied
    // unchanged into every block.
    uint32_t c = uint32_t(iv[12]) << 24 | uint32_t(iv[13]) << 16 | uint32_t(iv[14]) << 8 | iv[15];
    // c is 32 bits, so c++ after 0xFFFFFFFF gives 0 with nothing carried into the prefix: an iv
    // ending FF FF FF FE yields counters ...FFFFFFFE, ...FFFFFFFF, ...00000000.
    for (size_t i = 0; i < blocks; i++, c++) {
        std::memcpy(&ctr[16 * i], iv, 12);
        for (int j = 0; j < 4; j++)
            ctr[16 * i + 12 + j] = static_cast<uint8_t>(c >> (24 - 8 * j));
    }
    // Encrypting the counter blocks in ECB with the encryption schedule gives the keystream that
    // CTR XORs onto the data.
    return ecb_by_block(f, ks, ctr, true);
}

Bytes xor_of(const Bytes &a, const Bytes &b)
{
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); i++)
        r[i] = a[i] ^ b[i];
    return r;
}

// Each parameter is one engine row; every test opens KVD_ENGINE_SCOPE on that row before fetching
// the function set.
class AesEngines : public ::testing::TestWithParam<Engine> {};

TEST_P(AesEngines, Fips197Examples)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
    const struct {
        const char *key, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    // Each FIPS 197 key encrypts the same plaintext; the ciphertext must decrypt back, and
    // encrypting with one buffer as input and output must give the same ciphertext.
    for (const auto &c : cases) {
        const Keys k = keys_of(f, from_hex(c.key));
        EXPECT_EQ(to_hex(ecb_by_block(f, k.enc, plain, true)), c.cipher) << c.key;
        EXPECT_EQ(to_hex(ecb_by_block(f, k.dec, from_hex(c.cipher), false)), to_hex(plain)) << c.key;
        /* In place. */
        Bytes buf = plain;
        f.encrypt(buf.data(), buf.data(), &k.enc);
        EXPECT_EQ(to_hex(buf), c.cipher) << c.key;
    }
}

TEST_P(AesEngines, CavpEcb)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    size_t seen = 0;
    // Five kinds of CAVP ECB file at three key sizes, fifteen files, each read record by record.
    for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
        for (int bits : {128, 192, 256}) {
            const std::string file =
                std::string("cipher/aes/cavp-ecb/ECB") + kind + std::to_string(bits) + ".rsp";
            for (const CavpRecord &r : read_cavp(vector_path(file))) {
                // Records under a DECRYPT section header run ciphertext to plaintext with the
                // decryption schedule; all others encrypt.
                const bool decrypt = r.header.count("DECRYPT") != 0;
                const Keys k = keys_of(f, r.bytes("KEY"));
                const Bytes plain = r.bytes("PLAINTEXT"), cipher = r.bytes("CIPHERTEXT");
                const Bytes &in = decrypt ? cipher : plain;
                const Bytes &want = decrypt ? plain : cipher;
                const AES_KEY &ks = decrypt ? k.dec : k.enc;
                EXPECT_EQ(to_hex(ecb_by_block(f, ks, in, !decrypt)), to_hex(want)) << r.where;
                Bytes out(in.size());
                // The same record goes through the bulk ECB function, which takes a byte length
                // and a direction flag.
                f.ecb(in.data(), out.data(), in.size(), &ks, decrypt ? AES_DECRYPT : AES_ENCRYPT);
                EXPECT_EQ(to_hex(out), to_hex(want)) << r.where;
                seen++;
            }
        }
    }
    // A floor on the record count makes missing or unparsed vector files fail rather than pass
    // with nothing checked.
    EXPECT_GT(seen, 1000u);
}

/*
 * Each bulk function against the block function, at block counts around
 * every batch size (4 portable, 8 AES-NI and ARMv8, 8 and 16 VAES),
 * from a buffer one byte off alignment, out of place and in place.
 */
TEST_P(AesEngines, BulkMatchesBlockFunction)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    // The seed depends on the row, so each engine sees different data, yet any failure replays
    // with the same row.
    Stream rng(GetParam().row + 7);
    for (int bits : {128, 192, 256}) {
        const Keys k = keys_of(f, rng.bytes(bits / 8));
        // Counts just below, at and above each batch size, plus 0 for an empty call that must
        // leave the IV as it was.
        for (size_t blocks : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 47, 64, 67}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << blocks << " blocks");
            const size_t n = 16 * blocks;
            const Bytes data = rng.bytes(n), iv = rng.bytes(16);
            Bytes want_ecb_enc = ecb_by_block(f, k.enc, data, true);
            Bytes want_ecb_dec = ecb_by_block(f, k.dec, data, false);
            /* CBC by hand. */
            Bytes want_cbc_enc(n), want_cbc_dec(n), chain = iv;
            // Reference CBC encryption: XOR each plaintext block into the chain, encrypt it, and
            // chain on the ciphertext just produced.
            for (size_t off = 0; off < n; off += 16) {
                Bytes x(16);
                for (int j = 0; j < 16; j++)
                    x[j] = data[off + j] ^ chain[j];
                f.encrypt(x.data(), &want_cbc_enc[off], &k.enc);
                chain.assign(&want_cbc_enc[off], &want_cbc_enc[off] + 16);
            }
            // The bulk CBC call must leave the last ciphertext block in ivec, or the IV itself
            // when there are no blocks.
            const Bytes want_cbc_enc_iv = blocks ? chain : iv;
            chain = iv;
            // Reference CBC decryption treats data as ciphertext; the chain moves to each input
            // block, which is what ivec must hold afterwards.
            for (size_t off = 0; off < n; off += 16) {
                f.decrypt(&data[off], &want_cbc_dec[off], &k.dec);
                for (int j = 0; j < 16; j++)
                    want_cbc_dec[off + j] ^= chain[j];
                chain.assign(&data[off], &data[off] + 16);
            }
            const Bytes want_cbc_dec_iv = blocks ? chain : iv;
            // Expected CTR output is data XOR the keystream for counters iv, iv+1, ... with only
            // the low 32 bits counting.
            const Bytes want_ctr = xor_of(data, ctr32_keystream(f, k.enc, iv.data(), blocks));

            // In place passes the same pointer as input and output, so an engine that reads a
            // block after overwriting it would disagree with the reference.
            for (bool in_place : {false, true}) {
                SCOPED_TRACE(in_place ? "in place" : "out of place");
                /* One byte past an aligned start, for both buffers. */
                std::vector<uint8_t> inbuf(n + 1), outbuf(n + 1);
                uint8_t *in = inbuf.data() + 1;
                uint8_t *out = in_place ? in : outbuf.data() + 1;
                // run refills the input from data before every call, since an in-place call
                // overwrote it, then returns the n bytes at out.
                auto run = [&](auto fn) {
                    std::copy(data.begin(), data.end(), in);
                    fn();
                    return Bytes(out, out + n);
                };
                EXPECT_EQ(to_hex(run([&] { f.ecb(in, out, n, &k.enc, AES_ENCRYPT); })), to_hex(want_ecb_enc));
                EXPECT_EQ(to_hex(run([&] { f.ecb(in, out, n, &k.dec, AES_DECRYPT); })), to_hex(want_ecb_dec));
                // ivec is reset before each CBC and CTR call because the CBC calls update it.
                Bytes ivec = iv;
                EXPECT_EQ(to_hex(run([&] { f.cbc(in, out, n, &k.enc, ivec.data(), AES_ENCRYPT); })),
                          to_hex(want_cbc_enc));
                EXPECT_EQ(to_hex(ivec), to_hex(want_cbc_enc_iv));
                ivec = iv;
                EXPECT_EQ(to_hex(run([&] { f.cbc(in, out, n, &k.dec, ivec.data(), AES_DECRYPT); })),
                          to_hex(want_cbc_dec));
                EXPECT_EQ(to_hex(ivec), to_hex(want_cbc_dec_iv));
                ivec = iv;
                // ctr32 takes a count of 16-byte blocks, not bytes.
                EXPECT_EQ(to_hex(run([&] { f.ctr32(in, out, blocks, &k.enc, ivec.data()); })),
                          to_hex(want_ctr));
                EXPECT_EQ(to_hex(ivec), to_hex(iv)) << "ctr32 must leave ivec alone";
            }
        }
    }
}

/* The low 32 bits wrap to zero and the 96 above them never change. */
TEST_P(AesEngines, Ctr32WrapsWithoutCarry)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    const Keys k = keys_of(f, from_hex("2b7e151628aed2a6abf7158809cf4f3c"));
    // Counter bytes 12 to 14 are FF, so the counter starts at FFFFFF00 plus low and wraps after
    // 256 - low blocks: low 0xFA uses FA to FF for blocks 0 to 5 and 00000000 for block 6.
    for (uint8_t low : {0xFF, 0xFE, 0xFA, 0xF3}) {
        // The 96-bit prefix is nonzero and ends in FF, so any carry out of the counter would
        // visibly change it.
        uint8_t iv[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                          0xF8, 0xF9, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        iv[15] = low;
        // 37 blocks run past the wrap for every low value tried; the latest wrap, for 0xF3, comes
        // at block 13.
        const size_t blocks = 37;
        const Bytes zeros(16 * blocks, 0);
        Bytes out(zeros.size());
        f.ctr32(zeros.data(), out.data(), blocks, &k.enc, iv);
        const Bytes want = ctr32_keystream(f, k.enc, iv, blocks);
        EXPECT_EQ(to_hex(out), to_hex(want)) << int(low);
        /* The block after the wrap is the counter ...FFFFFFFF 00000000 with the prefix as it was. */
        uint8_t wrapped[16];
        std::memcpy(wrapped, iv, 12);
        std::memset(wrapped + 12, 0, 4);
        uint8_t ks[16];
        f.encrypt(wrapped, ks, &k.enc);
        // Block 256 - low is the first one after the wrap, checked directly against the encryption
        // of the wrapped counter block.
        EXPECT_EQ(to_hex(Bytes(out.begin() + 16 * (256 - low), out.begin() + 16 * (257 - low))),
                  to_hex(ks, 16));
    }
}

TEST_P(AesEngines, XtsCavp)
{
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    if (f.xts_encrypt == nullptr)
        GTEST_SKIP() << "no bulk XTS in this engine";
    size_t seen = 0;
    for (const char *file : {"XTSGenAES128.rsp", "XTSGenAES256.rsp"}) {
        for (const CavpRecord &r : read_cavp(vector_path(std::string("cipher/aes/cavp-xts/") + file))) {
            // The API takes whole bytes, so records whose data unit length in bits is not a
            // multiple of 8 are skipped.
            if (r.number("DataUnitLen") % 8 != 0)
                continue;
            const Bytes key = r.bytes("Key"), tweak = r.bytes("i"), pt = r.bytes("PT"), ct = r.bytes("CT");
            // The record's key is two equal halves: the first keys the data, the second the tweak.
            const size_t half = key.size() / 2;
            const Bytes k1(key.begin(), key.begin() + half), k2(key.begin() + half, key.end());
            const bool decrypt = r.header.count("DECRYPT") != 0;
            AES_KEY data_key, tweak_key;
            // The tweak key is always an encryption schedule, because XTS encrypts the tweak in
            // both directions; only the data key follows the record's direction.
            ASSERT_EQ(f.set_encrypt_key(k2.data(), int(8 * half), &tweak_key), 0);
            if (decrypt)
                ASSERT_EQ(f.set_decrypt_key(k1.data(), int(8 * half), &data_key), 0);
            else
                ASSERT_EQ(f.set_encrypt_key(k1.data(), int(8 * half), &data_key), 0);
            Bytes buf = decrypt ? ct : pt;
            (decrypt ? f.xts_decrypt : f.xts_encrypt)(buf.data(), buf.data(), buf.size(), &data_key,
                                                      &tweak_key, tweak.data());
            EXPECT_EQ(to_hex(buf), to_hex(decrypt ? pt : ct)) << r.where;
            seen++;
        }
    }
    // As for ECB, a floor on the record count stops an empty or unread file from passing.
    EXPECT_GT(seen, 1000u);
}

// Every row that engines_all_on_and_alone returns for AES becomes one instance, named after the
// row.
INSTANTIATE_TEST_SUITE_P(Aes, AesEngines, ::testing::ValuesIn(engines_all_on_and_alone(Id::aes)),
                         [](const auto &info) { return info.param.name; });

TEST(AesKeySetup, ErrorReturns)
{
    const unsigned char key[32] = {1, 2, 3};
    AES_KEY ks;
    // Unlike the parameterized suites, this loops over engines_present itself, scoping each engine
    // in turn.
    std::vector<Engine> rows = engines_present(Id::aes);
    for (const Engine &e : rows) {
        Engine_scope scope(e);
        const auto &f = kvd::aes::engine();
        for (auto set : {f.set_encrypt_key, f.set_decrypt_key}) {
            // A null key or a null schedule must give -1, for both the encryption and the
            // decryption setup.
            EXPECT_EQ(set(nullptr, 128, &ks), -1) << e.name;
            EXPECT_EQ(set(key, 128, nullptr), -1) << e.name;
            // Any bit count other than 128, 192 or 256, including 0 and a negative one, must give
            // -2.
            for (int bits : {0, 64, 100, 127, 129, 160, 255, 257, 512, -128})
                EXPECT_EQ(set(key, bits, &ks), -2) << e.name << " " << bits;
            for (int bits : {128, 192, 256}) {
                EXPECT_EQ(set(key, bits, &ks), 0) << e.name << " " << bits;
                // Rounds follow bits / 32 + 6: 10 for 128 bits, 12 for 192, 14 for 256.
                EXPECT_EQ(ks.rounds, bits / 32 + 6) << e.name;
            }
        }
    }
    /* The public functions are the portable engine, whose two schedules are one. */
    EXPECT_EQ(AES_set_encrypt_key(nullptr, 128, &ks), -1);
    EXPECT_EQ(AES_set_decrypt_key(key, 100, &ks), -2);
    AES_KEY enc, dec;
    ASSERT_EQ(AES_set_encrypt_key(key, 256, &enc), 0);
    ASSERT_EQ(AES_set_decrypt_key(key, 256, &dec), 0);
    EXPECT_EQ(std::memcmp(&enc, &dec, sizeof(enc)), 0);
    EXPECT_STREQ(AES_options(), "aes(partial)");
}

#if KORVID_TEST_HAVE_GCRYPT

void gcrypt_ready()
{
    // The lambda runs once per process: a null version check initialises libgcrypt, then secure
    // memory is turned off and initialisation is declared finished before any cipher is opened.
    static const bool ready = [] {
        if (gcry_check_version(nullptr) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    ASSERT_TRUE(ready);
}

// Picks the libgcrypt AES cipher by key bytes: 16 and 24 map to 128 and 192 bits, any other size
// to 256.
int gcry_aes(size_t key_bytes)
{
    return key_bytes == 16 ? GCRY_CIPHER_AES128 : key_bytes == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
}

/* key and data through libgcrypt in mode; iv may be empty. */
Bytes gcrypt_run(int mode, const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt)
{
    gcry_cipher_hd_t h;
    Bytes out(in.size());
    // An XTS key holds both the data key and the tweak key, so the cipher is chosen by half its
    // length; 64 bytes select AES-256.
    EXPECT_EQ(
        gcry_cipher_open(&h, gcry_aes(mode == GCRY_CIPHER_MODE_XTS ? key.size() / 2 : key.size()), mode, 0),
        0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    // ECB callers pass an empty iv, and then no IV is set.
    if (!iv.empty()) {
        EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
    }
    EXPECT_EQ(encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
                      : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size()),
              0u);
    gcry_cipher_close(h);
    return out;
}

class AesAgainstGcrypt : public ::testing::TestWithParam<Engine> {};

TEST_P(AesAgainstGcrypt, EcbRandomKeysAndLengths)
{
    gcrypt_ready();
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    Stream rng(1000 + GetParam().row);
    for (int i = 0; i < 60; i++) {
        const Bytes key = rng.bytes(16 + 8 * (i % 3));
        // Zero to 79 whole blocks, so the empty case can be drawn as well.
        const Bytes data = rng.bytes(16 * (rng.next() % 80));
        const Keys k = keys_of(f, key);
        Bytes out(data.size());
        f.ecb(data.data(), out.data(), data.size(), &k.enc, AES_ENCRYPT);
        EXPECT_EQ(to_hex(out), to_hex(gcrypt_run(GCRY_CIPHER_MODE_ECB, key, {}, data, true))) << i;
        f.ecb(data.data(), out.data(), data.size(), &k.dec, AES_DECRYPT);
        EXPECT_EQ(to_hex(out), to_hex(gcrypt_run(GCRY_CIPHER_MODE_ECB, key, {}, data, false))) << i;
    }
}

/* Whole data units of every length from one block to past the widest batch, partial last blocks included. */
TEST_P(AesAgainstGcrypt, XtsUnitsOfManyLengths)
{
    gcrypt_ready();
    KVD_ENGINE_SCOPE(scope, GetParam());
    const auto &f = kvd::aes::engine();
    if (f.xts_encrypt == nullptr)
        GTEST_SKIP() << "no bulk XTS in this engine";
    Stream rng(2000 + GetParam().row);
    // The step 1 + len / 24 is one byte up to length 23 and grows with len, so short lengths are
    // all tried and the loop stops once len exceeds 655.
    for (size_t len = 16; len <= 16 * 40 + 15; len += 1 + len / 24) {
        // Odd lengths use 16-byte halves (AES-128), even lengths use 32-byte halves (AES-256).
        const size_t half = len % 2 ? 16 : 32;
        const Bytes key = rng.bytes(2 * half), tweak = rng.bytes(16), data = rng.bytes(len);
        AES_KEY enc, dec, tk;
        // Data schedules come from the first half of key and the tweak schedule from the second,
        // the XTS key layout that libgcrypt receives whole.
        ASSERT_EQ(f.set_encrypt_key(key.data(), int(8 * half), &enc), 0);
        ASSERT_EQ(f.set_decrypt_key(key.data(), int(8 * half), &dec), 0);
        ASSERT_EQ(f.set_encrypt_key(key.data() + half, int(8 * half), &tk), 0);
        Bytes out(len);
        // Lengths that are not multiples of 16 end in a partial block, which XTS handles by
        // ciphertext stealing, so they exercise the tail path.
        f.xts_encrypt(data.data(), out.data(), len, &enc, &tk, tweak.data());
        EXPECT_EQ(to_hex(out), to_hex(gcrypt_run(GCRY_CIPHER_MODE_XTS, key, tweak, data, true))) << len;
        Bytes back = out;
        // Decrypts the engine's own ciphertext in place and must recover the input.
        f.xts_decrypt(back.data(), back.data(), len, &dec, &tk, tweak.data());
        EXPECT_EQ(to_hex(back), to_hex(data)) << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Aes, AesAgainstGcrypt, ::testing::ValuesIn(engines_all_on_and_alone(Id::aes)),
                         [](const auto &info) { return info.param.name; });

#endif

} // namespace
} // namespace kvd_test
