// SPDX-License-Identifier: Apache-2.0
/*
 * The unauthenticated modes: CBC, CFB-128/8/1 and OFB against the NIST
 * multi-block vectors, CTR against RFC 3686 and across the 32-bit counter
 * wrap, CBC ciphertext stealing against the ACVP CS1/CS2/CS3 cases, and
 * streaming in every split equal to one call, in place equal to out of place.
 */
#include <gtest/gtest.h>

#include <functional>

#include <korvid/modes.h>

#include "ciphers/modes_support.h"
#include "support/cavp.h"

using namespace modes_test;
using kvd_test::CavpRecord;
using kvd_test::to_hex;

namespace {

/* A mode as one call over a whole message: in, out, len, key, iv, enc. */
using Mode_fn = std::function<void(const uint8_t *, uint8_t *, size_t, const AES_KEY &, uint8_t *, bool)>;

// The direction picks the forward block function for encryption and the inverse one for
// decryption. iv is updated in place, which lets consecutive calls chain.
void cbc(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY &ks, uint8_t *iv, bool enc)
{
    if (enc)
        CRYPTO_cbc128_encrypt(in, out, len, &ks, iv, aes_enc());
    else
        CRYPTO_cbc128_decrypt(in, out, len, &ks, iv, aes_dec());
}

// Every entry shares one signature. num holds the position inside the current keystream block
// between calls, with 0 meaning a block boundary. OFB and CTR ignore enc because the same XOR both
// encrypts and decrypts.
struct Stream_mode {
    const char *name;
    void (*run)(const uint8_t *, uint8_t *, size_t, const AES_KEY &, uint8_t *, int *, bool);
};

const Stream_mode stream_modes[] = {
    {"cfb128", [](const uint8_t *in, uint8_t *out, size_t len, const AES_KEY &ks, uint8_t *iv, int *num,
                  bool enc) { CRYPTO_cfb128_encrypt(in, out, len, &ks, iv, num, enc, aes_enc()); }},
    {"cfb8", [](const uint8_t *in, uint8_t *out, size_t len, const AES_KEY &ks, uint8_t *iv, int *num,
                bool enc) { CRYPTO_cfb128_8_encrypt(in, out, len, &ks, iv, num, enc, aes_enc()); }},
    {"ofb", [](const uint8_t *in, uint8_t *out, size_t len, const AES_KEY &ks, uint8_t *iv, int *num,
               bool) { CRYPTO_ofb128_encrypt(in, out, len, &ks, iv, num, aes_enc()); }},
    {"ctr",
     [](const uint8_t *in, uint8_t *out, size_t len, const AES_KEY &ks, uint8_t *iv, int *num, bool) {
         // The encrypted counter block must outlive a call that ends mid-block, because num points
         // into it. Keeping it in a thread_local static gives each thread, and each lambda, its
         // own buffer that persists across the pieces of one message.
         static thread_local uint8_t ecount[16];
         // The library takes num as unsigned. It is converted on the way in and back on the way
         // out so that the table keeps a single int* signature.
         unsigned int n = static_cast<unsigned int>(*num);
         CRYPTO_ctr128_encrypt(in, out, len, &ks, iv, ecount, &n, aes_enc());
         *num = static_cast<int>(n);
     }},
    {"ctr32",
     [](const uint8_t *in, uint8_t *out, size_t len, const AES_KEY &ks, uint8_t *iv, int *num, bool) {
         static thread_local uint8_t ecount[16];
         unsigned int n = static_cast<unsigned int>(*num);
         // This variant uses the 32-bit-counter bulk function aes_ctr32, so the carry above the
         // low word is left to the library routine.
         CRYPTO_ctr128_encrypt_ctr32(in, out, len, &ks, iv, ecount, &n, aes_ctr32);
         *num = static_cast<int>(n);
     }},
};

struct Kat_file {
    const char *path;
    const char *mode; /* "cbc", "cfb1", or a stream mode's name */
};

// The RFC 3686 files for 128- and 256-bit keys run through both CTR routines. The 192-bit file
// runs only through plain ctr.
const Kat_file kat_files[] = {
    {"cavp-cbc/CBCMMT128.rsp", "cbc"},        {"cavp-cbc/CBCMMT192.rsp", "cbc"},
    {"cavp-cbc/CBCMMT256.rsp", "cbc"},        {"cavp-cfb/CFB128MMT128.rsp", "cfb128"},
    {"cavp-cfb/CFB128MMT256.rsp", "cfb128"},  {"cavp-cfb/CFB8MMT128.rsp", "cfb8"},
    {"cavp-cfb/CFB8MMT256.rsp", "cfb8"},      {"cavp-cfb/CFB1MMT128.rsp", "cfb1"},
    {"cavp-cfb/CFB1MMT256.rsp", "cfb1"},      {"cavp-ofb/OFBMMT128.rsp", "ofb"},
    {"cavp-ofb/OFBMMT256.rsp", "ofb"},        {"rfc3686-ctr/aes-128-ctr.txt", "ctr"},
    {"rfc3686-ctr/aes-192-ctr.txt", "ctr"},   {"rfc3686-ctr/aes-256-ctr.txt", "ctr"},
    {"rfc3686-ctr/aes-128-ctr.txt", "ctr32"}, {"rfc3686-ctr/aes-256-ctr.txt", "ctr32"},
};

/* CFB-1 files give the message as a string of bits. */
Bytes bits_to_bytes(const std::string &bits)
{
    // The size rounds up to whole bytes. Bit i lands in byte i/8, filled from the most significant
    // bit down; for example, "101" gives the single byte 0xA0.
    Bytes b((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return b;
}

// iv is taken by value so that the caller's IV is never advanced. cfb1 is passed bits, the message
// length in bits, while the other modes use in.size() bytes. num starts at 0 for a fresh message,
// and an unknown mode returns all zeros.
Bytes run_mode(const std::string &mode, const Bytes &in, const AES_KEY &ks, Bytes iv, bool enc, size_t bits)
{
    Bytes out(in.size());
    if (mode == "cbc") {
        cbc(in.data(), out.data(), in.size(), ks, iv.data(), enc);
    } else if (mode == "cfb1") {
        int num = 0;
        CRYPTO_cfb128_1_encrypt(in.data(), out.data(), bits, &ks, iv.data(), &num, enc, aes_enc());
    } else {
        for (const Stream_mode &m : stream_modes)
            if (mode == m.name) {
                int num = 0;
                m.run(in.data(), out.data(), in.size(), ks, iv.data(), &num, enc);
            }
    }
    return out;
}

class BlockModeKat : public ::testing::TestWithParam<Kat_file> {};

TEST_P(BlockModeKat, File)
{
    const Kat_file &f = GetParam();
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path(std::string("cipher/aes/") + f.path))) {
        // Records without KEY, such as header-only entries, are skipped.
        if (!r.has("KEY"))
            continue;
        // A record under a DECRYPT section header is a decryption case; anything else is treated
        // as encryption.
        const bool enc = r.header.count("DECRYPT") == 0;
        const AES_KEY ks = aes_key(r.bytes("KEY"));
        const bool bitwise = std::string(f.mode) == "cfb1";
        const std::string pt_s = r.get("PLAINTEXT"), ct_s = r.get("CIPHERTEXT");
        const Bytes pt = bitwise ? bits_to_bytes(pt_s) : r.bytes("PLAINTEXT");
        const Bytes ct = bitwise ? bits_to_bytes(ct_s) : r.bytes("CIPHERTEXT");
        // For cfb1, pt_s.size() is the bit count, because the plaintext string holds one character
        // per bit.
        const Bytes got = run_mode(f.mode, enc ? pt : ct, ks, r.bytes("IV"), enc, pt_s.size());
        EXPECT_EQ(to_hex(got), to_hex(enc ? ct : pt)) << r.where;
        n++;
    }
    EXPECT_GT(n, 0u);
}

// Characters that are not letters or digits become underscores. For example, cbc with
// "cavp-cbc/CBCMMT128.rsp" gives "cbc_cavp_cbc_CBCMMT128_rsp".
INSTANTIATE_TEST_SUITE_P(Aes, BlockModeKat, ::testing::ValuesIn(kat_files), [](const auto &info) {
    std::string s = std::string(info.param.mode) + "_" + info.param.path;
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
});

/* Streaming modes keep their place in a block across calls: every split equals one call, in place too. */
TEST(BlockModes, StreamingSplitsAndInPlaceEqualOneCall)
{
    // A fixed seed makes the random inputs repeatable from run to run.
    std::mt19937_64 rng(5);
    const AES_KEY ks = aes_key(random_bytes(rng, 32));
    for (const Stream_mode &m : stream_modes) {
        for (size_t len : {size_t(1), size_t(16), size_t(47), size_t(200)}) {
            const Bytes iv0 = random_bytes(rng, 16), pt = random_bytes(rng, len);
            for (bool enc : {true, false}) {
                Bytes iv = iv0, want(len);
                int num = 0;
                // The reference is the whole message in one call, starting from iv0 and num 0.
                m.run(pt.data(), want.data(), len, ks, iv.data(), &num, enc);
                for (const auto &split : splits(len)) {
                    Bytes buf = pt;
                    // The reference call advanced iv and num, so both are reset before each split.
                    // The split's pieces are then processed in place, in order, with iv and num
                    // carried from piece to piece.
                    iv = iv0;
                    num = 0;
                    size_t done = 0;
                    for (size_t k : split) {
                        m.run(buf.data() + done, buf.data() + done, k, ks, iv.data(), &num, enc);
                        done += k;
                    }
                    EXPECT_EQ(to_hex(buf), to_hex(want)) << m.name << " " << len << " split " << split.size();
                }
            }
        }
    }
}

TEST(BlockModes, CbcInPlaceAndChainedCalls)
{
    std::mt19937_64 rng(6);
    const AES_KEY ks = aes_key(random_bytes(rng, 16));
    const Bytes iv0 = random_bytes(rng, 16), pt = random_bytes(rng, 160);
    Bytes iv = iv0, ct(pt.size());
    cbc(pt.data(), ct.data(), pt.size(), ks, iv.data(), true);
    // This is the IV after one call over all 160 bytes, and two chained calls must end on the same
    // value.
    const Bytes iv_after = iv;
    for (bool enc : {true, false}) {
        Bytes buf = enc ? pt : ct;
        iv = iv0;
        /* Two calls chain through ivec exactly as one. */
        cbc(buf.data(), buf.data(), 48, ks, iv.data(), enc);
        cbc(buf.data() + 48, buf.data() + 48, buf.size() - 48, ks, iv.data(), enc);
        EXPECT_EQ(to_hex(buf), to_hex(enc ? ct : pt));
        EXPECT_EQ(to_hex(iv), to_hex(iv_after));
    }
}

/* The 32-bit-counter bulk function only steps the low word: the routine must carry into the upper 96 bits. */
TEST(BlockModes, CtrCarriesPastTheLowWord)
{
    const AES_KEY ks = aes_key(Bytes(16, 0x42));
    // The low 32 bits are all 0xFF and byte 11 is 7. The second block's counter therefore wraps
    // the low word to zero and must carry into byte 11, making it 8.
    Bytes iv0(16, 0);
    iv0[11] = 0x07;
    for (int i = 12; i < 16; i++)
        iv0[i] = 0xFF;
    // The lengths are one block (no wrap), two blocks (one wrap), and four blocks plus 5 bytes,
    // which ends mid-block with num at 5.
    for (size_t len : {size_t(16), size_t(32), size_t(64 + 5)}) {
        const Bytes pt(len, 0);
        Bytes iv_a = iv0, iv_b = iv0, ks_a(16), ks_b(16), a(len), b(len);
        unsigned int na = 0, nb = 0;
        CRYPTO_ctr128_encrypt(pt.data(), a.data(), len, &ks, iv_a.data(), ks_a.data(), &na, aes_enc());
        CRYPTO_ctr128_encrypt_ctr32(pt.data(), b.data(), len, &ks, iv_b.data(), ks_b.data(), &nb, aes_ctr32);
        EXPECT_EQ(to_hex(b), to_hex(a)) << len;
        EXPECT_EQ(to_hex(iv_b), to_hex(iv_a)) << len;
        EXPECT_EQ(nb, na);
        /* The second keystream block is E(prefix + 1 || 0). */
        if (len >= 32) {
            Bytes next(16, 0), e(16);
            next[11] = 0x08;
            aes_enc()(next.data(), e.data(), &ks);
            EXPECT_EQ(to_hex(b.data() + 16, 16), to_hex(e));
        }
    }
}

/* Ciphertext stealing: ACVP cases for CS1 (the nistcts forms), CS3 (the cts forms), CS2 built from both. */
struct Cts_file {
    const char *path;
    int variant;
};

// The function returns the number of bytes processed, and 0 for a refused input. For variant 2,
// the rule comes from the length: 32 bytes uses CS1 and 33 bytes uses CS3. bulk selects the
// cbc128_f form; otherwise the per-block form is used.
size_t cts_run(int variant, bool enc, bool bulk, const uint8_t *in, uint8_t *out, size_t len,
               const AES_KEY &ks, uint8_t *iv)
{
    /* CS2 is CS1 for whole blocks and CS3 otherwise. */
    if (variant == 2)
        variant = len % 16 == 0 ? 1 : 3;
    // A lambda with no captures converts to the plain function pointer cbc128_f.
    const cbc128_f cbc_fn = [](const unsigned char *i, unsigned char *o, size_t n, const void *k,
                               unsigned char v[16], int e) {
        if (e)
            CRYPTO_cbc128_encrypt(i, o, n, k, v, aes_enc());
        else
            CRYPTO_cbc128_decrypt(i, o, n, k, v, aes_dec());
    };
    if (variant == 1) {
        if (enc)
            return bulk ? CRYPTO_nistcts128_encrypt(in, out, len, &ks, iv, cbc_fn)
                        : CRYPTO_nistcts128_encrypt_block(in, out, len, &ks, iv, aes_enc());
        return bulk ? CRYPTO_nistcts128_decrypt(in, out, len, &ks, iv, cbc_fn)
                    : CRYPTO_nistcts128_decrypt_block(in, out, len, &ks, iv, aes_dec());
    }
    if (enc)
        return bulk ? CRYPTO_cts128_encrypt(in, out, len, &ks, iv, cbc_fn)
                    : CRYPTO_cts128_encrypt_block(in, out, len, &ks, iv, aes_enc());
    return bulk ? CRYPTO_cts128_decrypt(in, out, len, &ks, iv, cbc_fn)
                : CRYPTO_cts128_decrypt_block(in, out, len, &ks, iv, aes_dec());
}

class Cts : public ::testing::TestWithParam<Cts_file> {};

TEST_P(Cts, AcvpBlockAndBulkInPlace)
{
    size_t n = 0;
    for (const CavpRecord &r : kvd_test::read_cavp(kvd_test::vector_path(GetParam().path))) {
        // Len is given in bits.
        if (r.number("Len") % 8 != 0)
            continue; /* bit-granular messages are outside a byte interface */
        const bool enc = r.header.count("ENCRYPT") != 0;
        const size_t len = static_cast<size_t>(r.number("Len")) / 8;
        const AES_KEY ks = aes_key(r.bytes("KEY"));
        Bytes in = r.bytes(enc ? "PLAINTEXT" : "CIPHERTEXT"),
              want = r.bytes(enc ? "CIPHERTEXT" : "PLAINTEXT");
        // Both buffers are cut to Len/8 bytes, so only the message's own bytes are processed and
        // compared.
        in.resize(len);
        want.resize(len);
        for (bool bulk : {false, true}) {
            // The IV is copied again for each pass because every call advances it. Each call runs
            // in place, with in equal to out.
            Bytes buf = in, iv = r.bytes("IV");
            EXPECT_EQ(cts_run(GetParam().variant, enc, bulk, buf.data(), buf.data(), len, ks, iv.data()), len)
                << r.where;
            EXPECT_EQ(to_hex(buf), to_hex(want)) << r.where << (bulk ? " bulk" : " block");
        }
        n++;
    }
    EXPECT_GT(n, 5u);
}

INSTANTIATE_TEST_SUITE_P(Aes, Cts,
                         ::testing::Values(Cts_file{"cipher/aes/acvp-cbc-cts/cbc-cs1.txt", 1},
                                           Cts_file{"cipher/aes/acvp-cbc-cts/cbc-cs2.txt", 2},
                                           Cts_file{"cipher/aes/acvp-cbc-cts/cbc-cs3.txt", 3}),
                         [](const auto &info) { return "cs" + std::to_string(info.param.variant); });

/* Messages too short to steal from are refused; the round trip holds at every length around a block. */
TEST(Cts, ShortInputsAndRoundTrips)
{
    std::mt19937_64 rng(8);
    const AES_KEY ks = aes_key(random_bytes(rng, 16));
    Bytes iv(16, 0), buf(16, 0);
    // The cts forms refuse a single whole block, and the nistcts forms refuse anything shorter
    // than one block. Both signal a refusal by returning 0.
    EXPECT_EQ(CRYPTO_cts128_encrypt_block(buf.data(), buf.data(), 16, &ks, iv.data(), aes_enc()), 0u);
    EXPECT_EQ(CRYPTO_nistcts128_encrypt_block(buf.data(), buf.data(), 15, &ks, iv.data(), aes_enc()), 0u);
    EXPECT_EQ(CRYPTO_cts128_decrypt_block(buf.data(), buf.data(), 16, &ks, iv.data(), aes_dec()), 0u);
    EXPECT_EQ(CRYPTO_nistcts128_decrypt_block(buf.data(), buf.data(), 15, &ks, iv.data(), aes_dec()), 0u);
    for (int variant : {1, 2, 3}) {
        // The lengths sit around the block boundaries. Encryption uses the block form and
        // decryption uses the bulk form, so the round trip also cross-checks the two.
        for (size_t len : {17, 31, 32, 33, 47, 48, 49, 100}) {
            const Bytes iv0 = random_bytes(rng, 16), pt = random_bytes(rng, len);
            Bytes ct(len), back(len), iv1 = iv0, iv2 = iv0;
            ASSERT_EQ(cts_run(variant, true, false, pt.data(), ct.data(), len, ks, iv1.data()), len);
            ASSERT_EQ(cts_run(variant, false, true, ct.data(), back.data(), len, ks, iv2.data()), len);
            EXPECT_EQ(to_hex(back), to_hex(pt)) << variant << "/" << len;
        }
    }
}

} // namespace
