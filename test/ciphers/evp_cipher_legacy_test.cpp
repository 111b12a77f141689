// SPDX-License-Identifier: Apache-2.0
/*
 * The interface's own buffering and padding, run by a method-built cipher:
 * an 8-byte block cipher that XORs each block with a fixed pattern, so every
 * expected output is the padded input XOR that pattern.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <korvid/err.h>
#include <korvid/evp.h>

#include "ciphers/evp_cipher_test_util.h"

namespace {

using Bytes = kvd_test::CipherBytes;
using Ctx = kvd_test::CipherCtx;
// Reads the reason code of the latest error from a cipher call.
constexpr auto last_reason = kvd_test::last_cipher_reason;

// Every byte of every block is XORed with this value, in both directions.
constexpr unsigned char pattern = 0x5A;
// Shared by every test in the file. `blocks_seen` counts blocks processed, `cleanups` counts
// clean-up calls, and `cleanup_fails` makes the clean-up report failure.
int blocks_seen = 0;
int cleanups = 0;
bool cleanup_fails = false;

// Accepts any key and IV and keeps no state.
int xor_init(EVP_CIPHER_CTX *, const unsigned char *, const unsigned char *, int)
{
    return 1;
}

// A length that is not a multiple of 8 fails the call, so any partial block passed down shows up
// as a failed update or final.
int xor_blocks(EVP_CIPHER_CTX *, unsigned char *out, const unsigned char *in, size_t len)
{
    /* The interface must only ever hand whole blocks. */
    if (len % 8 != 0)
        return 0;
    for (size_t i = 0; i < len; i++)
        out[i] = in[i] ^ pattern;
    blocks_seen += static_cast<int>(len / 8);
    return 1;
}

int counting_cleanup(EVP_CIPHER_CTX *)
{
    cleanups++;
    // Returns 0 while `cleanup_fails` is set.
    return cleanup_fails ? 0 : 1;
}

// An ECB method with an 8-byte block and an 8-byte key. A non-zero `state_size` gives each context
// that much per-context data. The method is freed in the destructor; the type cannot be copied.
struct XorCipher {
    EVP_CIPHER *c = EVP_CIPHER_meth_new(NID_undef, 8, 8);
    XorCipher(int state_size = 0)
    {
        EVP_CIPHER_meth_set_flags(c, EVP_CIPH_ECB_MODE);
        EVP_CIPHER_meth_set_init(c, xor_init);
        EVP_CIPHER_meth_set_do_cipher(c, xor_blocks);
        EVP_CIPHER_meth_set_cleanup(c, counting_cleanup);
        if (state_size != 0)
            EVP_CIPHER_meth_set_impl_ctx_size(c, state_size);
    }
    ~XorCipher() { EVP_CIPHER_meth_free(c); }
    XorCipher(const XorCipher &) = delete;
    XorCipher &operator=(const XorCipher &) = delete;
};

const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};

Bytes padded_xor(const Bytes &msg)
{
    Bytes p = msg;
    // `n` is always 1..8. For example, 3 bytes get five bytes of value 5, and 8 bytes get a whole
    // extra block of 8s.
    size_t n = 8 - msg.size() % 8;
    p.insert(p.end(), n, static_cast<unsigned char>(n));
    for (auto &b : p)
        b ^= pattern;
    return p;
}

/* Runs update over the pieces of msg (cut at cuts), then final. */
bool run(EVP_CIPHER_CTX *ctx, const Bytes &msg, const std::vector<size_t> &cuts, Bytes &out)
{
    // Sixteen spare bytes cover the padding block encryption adds.
    out.assign(msg.size() + 16, 0);
    size_t pos = 0, written = 0;
    // The pieces run from one cut to the next, then to the end. Cuts must not decrease and must
    // not pass `msg.size()`.
    std::vector<size_t> ends = cuts;
    ends.push_back(msg.size());
    for (size_t end : ends) {
        int outl = -1;
        if (!EVP_CipherUpdate(ctx, out.data() + written, &outl, msg.data() + pos,
                              static_cast<int>(end - pos)))
            return false;
        written += static_cast<size_t>(outl);
        pos = end;
    }
    int outl = -1;
    if (!EVP_CipherFinal_ex(ctx, out.data() + written, &outl))
        return false;
    // `out` is trimmed to what update and final reported.
    out.resize(written + static_cast<size_t>(outl));
    return true;
}

TEST(EvpCipherLegacy, BufferingAndPaddingInEverySplit)
{
    XorCipher x;
    // Lengths on, just under and just over the 8-byte block boundaries, including empty.
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
        Bytes msg(len);
        for (size_t i = 0; i < len; i++)
            msg[i] = static_cast<unsigned char>(i * 7 + 1);
        const Bytes expect = padded_xor(msg);
        for (size_t cut = 0; cut <= len; cut++) {
            // For a length of 9 with cut 2, `cut2` takes 2, 5 and 8. Some pieces are empty, and
            // those calls must work too.
            for (size_t cut2 = cut; cut2 <= len; cut2 += 3) {
                Ctx enc;
                ASSERT_EQ(EVP_EncryptInit_ex(enc.c, x.c, nullptr, key, nullptr), 1);
                Bytes ct;
                ASSERT_TRUE(run(enc.c, msg, {cut, cut2}, ct)) << len << " " << cut << " " << cut2;
                EXPECT_EQ(ct, expect) << len << " " << cut << " " << cut2;

                Ctx dec;
                ASSERT_EQ(EVP_DecryptInit_ex(dec.c, x.c, nullptr, key, nullptr), 1);
                Bytes pt;
                // The same cut positions split the longer ciphertext; they stay at or below its
                // length.
                ASSERT_TRUE(run(dec.c, ct, {cut, cut2}, pt)) << len << " " << cut << " " << cut2;
                EXPECT_EQ(pt, msg) << len << " " << cut << " " << cut2;
            }
        }
    }
}

TEST(EvpCipherLegacy, DecryptionHoldsBackTheLastBlock)
{
    XorCipher x;
    Ctx dec;
    ASSERT_EQ(EVP_DecryptInit_ex(dec.c, x.c, nullptr, key, nullptr), 1);
    Bytes pt = {1, 2, 3};
    // Eight 9s padded give 16 bytes, a data block plus a full padding block. The 3-byte tail adds
    // one more block, 24 bytes in all.
    Bytes ct = padded_xor(Bytes(8, 9));
    Bytes tail = padded_xor(pt);
    ct.insert(ct.end(), tail.begin(), tail.end());
    unsigned char out[32];
    int outl = -1;
    ASSERT_EQ(EVP_DecryptUpdate(dec.c, out, &outl, ct.data(), 16), 1);
    // Of the 16 bytes given, only 8 are released.
    EXPECT_EQ(outl, 8); /* the second block may be padding */
    ASSERT_EQ(EVP_DecryptUpdate(dec.c, out + 8, &outl, ct.data() + 16, 8), 1);
    EXPECT_EQ(outl, 8); /* the held block goes out, the new last one waits */
    ASSERT_EQ(EVP_DecryptFinal_ex(dec.c, out + 16, &outl), 1);
    // Final strips the five padding bytes of the last block, leaving the 3 plaintext bytes.
    EXPECT_EQ(outl, 3);
    EXPECT_EQ(Bytes(out + 16, out + 19), pt);
}

TEST(EvpCipherLegacy, BadPaddingAndWrongFinalBlocks)
{
    XorCipher x;
    struct Case {
        const char *what;
        Bytes last_block; /* plaintext of the last block */
        int reason;
    } cases[] = {
        {"last byte 0", {1, 2, 3, 4, 5, 6, 7, 0}, EVP_R_BAD_DECRYPT},
        {"last byte above the block", {1, 2, 3, 4, 5, 6, 7, 9}, EVP_R_BAD_DECRYPT},
        {"padding bytes differ", {1, 2, 3, 4, 5, 6, 2, 3}, EVP_R_BAD_DECRYPT},
        {"a whole block of 8 but one differs", {8, 8, 8, 7, 8, 8, 8, 8}, EVP_R_BAD_DECRYPT},
    };
    for (const Case &c : cases) {
        Ctx dec;
        ASSERT_EQ(EVP_DecryptInit_ex(dec.c, x.c, nullptr, key, nullptr), 1);
        // XORing the intended plaintext gives the ciphertext that decrypts to it.
        Bytes ct = c.last_block;
        for (auto &b : ct)
            b ^= pattern;
        unsigned char out[16];
        int outl = -1;
        ASSERT_EQ(EVP_DecryptUpdate(dec.c, out, &outl, ct.data(), 8), 1);
        // Bad padding fails final, writes nothing, and leaves the bad-decrypt reason.
        EXPECT_EQ(EVP_DecryptFinal_ex(dec.c, out, &outl), 0) << c.what;
        EXPECT_EQ(outl, 0) << c.what;
        EXPECT_EQ(last_reason(), c.reason) << c.what;
    }
    /* A full padding block is good. */
    Ctx dec;
    ASSERT_EQ(EVP_DecryptInit_ex(dec.c, x.c, nullptr, key, nullptr), 1);
    // Eight bytes of value 8 decrypt to a block that is all padding, so final returns no data.
    Bytes full(8, 8 ^ pattern);
    unsigned char out[16];
    int outl = -1;
    ASSERT_EQ(EVP_DecryptUpdate(dec.c, out, &outl, full.data(), 8), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(dec.c, out, &outl), 1);
    EXPECT_EQ(outl, 0);

    /* A partial last block, or no block at all, is the wrong length. */
    for (int n : {0, 5}) {
        Ctx d;
        ASSERT_EQ(EVP_DecryptInit_ex(d.c, x.c, nullptr, key, nullptr), 1);
        ASSERT_EQ(EVP_DecryptUpdate(d.c, out, &outl, full.data(), n), 1);
        EXPECT_EQ(EVP_DecryptFinal_ex(d.c, out, &outl), 0) << n;
        EXPECT_EQ(last_reason(), EVP_R_WRONG_FINAL_BLOCK_LENGTH) << n;
    }
    /* Without padding a partial block cannot be finished in either direction. */
    for (int enc : {1, 0}) {
        Ctx d;
        ASSERT_EQ(EVP_CipherInit_ex(d.c, x.c, nullptr, key, nullptr, enc), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_set_padding(d.c, 0), 1);
        ASSERT_EQ(EVP_CipherUpdate(d.c, out, &outl, full.data(), 5), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(d.c, out, &outl), 0) << enc;
        EXPECT_EQ(last_reason(), EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH) << enc;
    }
}

TEST(EvpCipherLegacy, NoPaddingPassesWholeBlocksThrough)
{
    XorCipher x;
    // Sixteen bytes cut at 3 go in as pieces of 3 and 13, and come out as two plain XORed blocks.
    Bytes msg(16, 0x11);
    for (int enc : {1, 0}) {
        Ctx c;
        ASSERT_EQ(EVP_CipherInit_ex(c.c, x.c, nullptr, key, nullptr, enc), 1);
        EVP_CIPHER_CTX_set_padding(c.c, 0);
        Bytes out;
        ASSERT_TRUE(run(c.c, msg, {3}, out));
        EXPECT_EQ(out, Bytes(16, 0x11 ^ pattern)) << enc;
    }
}

TEST(EvpCipherLegacy, OverlappingBuffers)
{
    XorCipher x;
    Bytes buf(48);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = static_cast<unsigned char>(i);
    /* In place is fine; an output running one byte into the input is not. */
    Ctx enc;
    ASSERT_EQ(EVP_EncryptInit_ex(enc.c, x.c, nullptr, key, nullptr), 1);
    int outl = -1;
    // Output equal to input is accepted, and the first byte becomes 0 ^ 0x5A.
    ASSERT_EQ(EVP_EncryptUpdate(enc.c, buf.data(), &outl, buf.data(), 16), 1);
    EXPECT_EQ(outl, 16);
    EXPECT_EQ(buf[0], 0 ^ pattern);
    // Output starting one byte past the input is refused as partially overlapping.
    EXPECT_EQ(EVP_EncryptUpdate(enc.c, buf.data() + 17, &outl, buf.data() + 16, 16), 0);
    EXPECT_EQ(last_reason(), EVP_R_PARTIALLY_OVERLAPPING);

    /* With a block held back, decryption needs an output apart from the input. */
    Ctx dec;
    ASSERT_EQ(EVP_DecryptInit_ex(dec.c, x.c, nullptr, key, nullptr), 1);
    // The first decrypt update releases one block and holds back the second.
    ASSERT_EQ(EVP_DecryptUpdate(dec.c, buf.data(), &outl, buf.data(), 16), 1);
    EXPECT_EQ(EVP_DecryptUpdate(dec.c, buf.data() + 16, &outl, buf.data() + 16, 8), 0);
    EXPECT_EQ(last_reason(), EVP_R_PARTIALLY_OVERLAPPING);
}

TEST(EvpCipherLegacy, StateIsCopiedAndAlwaysReleased)
{
    // Each context gets 64 bytes of per-context state.
    XorCipher x(64);
    Ctx a;
    ASSERT_EQ(EVP_EncryptInit_ex(a.c, x.c, nullptr, key, nullptr), 1);
    ASSERT_NE(EVP_CIPHER_CTX_get_cipher_data(a.c), nullptr);
    // The state is filled with a known value, so the copy's state can be compared byte for byte.
    std::memset(EVP_CIPHER_CTX_get_cipher_data(a.c), 0x77, 64);
    unsigned char out[32];
    int outl = -1;
    // Five bytes stay buffered, short of a block, when the copy is taken.
    ASSERT_EQ(EVP_EncryptUpdate(a.c, out, &outl, key, 5), 1);
    Ctx b;
    ASSERT_EQ(EVP_CIPHER_CTX_copy(b.c, a.c), 1);
    // The copy has its own state buffer with the same contents.
    ASSERT_NE(EVP_CIPHER_CTX_get_cipher_data(b.c), EVP_CIPHER_CTX_get_cipher_data(a.c));
    EXPECT_EQ(std::memcmp(EVP_CIPHER_CTX_get_cipher_data(b.c), EVP_CIPHER_CTX_get_cipher_data(a.c), 64), 0);
    /* The buffered bytes came along: both finish the same message. */
    unsigned char fa[8], fb[8];
    int la = 0, lb = 0;
    ASSERT_EQ(EVP_EncryptFinal_ex(a.c, fa, &la), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(b.c, fb, &lb), 1);
    EXPECT_EQ(Bytes(fa, fa + la), Bytes(fb, fb + lb));

    /*
     * A failing clean-up makes reset refuse and leave the context as it was,
     * but free still releases the state (the leak checker would see it).
     */
    cleanups = 0;
    cleanup_fails = true;
    // A raw context, so reset and free can be called on it directly.
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(c, x.c, nullptr, key, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_reset(c), 0);
    EXPECT_EQ(EVP_CIPHER_CTX_get0_cipher(c), x.c);
    // The failed reset left the cipher and its state in place.
    EXPECT_NE(EVP_CIPHER_CTX_get_cipher_data(c), nullptr);
    EVP_CIPHER_CTX_free(c);
    // Two clean-up calls: one from the failed reset and one from free.
    EXPECT_EQ(cleanups, 2);
    // Set back so later tests' clean-ups succeed.
    cleanup_fails = false;
}

TEST(EvpCipherLegacy, KeyLengthAndControls)
{
    XorCipher x;
    Ctx c;
    ASSERT_EQ(EVP_EncryptInit_ex(c.c, x.c, nullptr, nullptr, nullptr), 1);
    // A fixed-length cipher takes only its own 8; 16 is refused with invalid-key-length.
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(c.c, 8), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(c.c, 16), 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY_LENGTH);
    /* No ctrl function. */
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.c, EVP_CTRL_INIT, 0, nullptr), 0);
    // Without a `ctrl` function, every ctrl call is refused with ctrl-not-implemented.
    EXPECT_EQ(last_reason(), EVP_R_CTRL_NOT_IMPLEMENTED);

    EVP_CIPHER *v = EVP_CIPHER_meth_dup(x.c);
    ASSERT_NE(v, nullptr);
    /* Each field is set once: the duplicate already has its flags. */
    EXPECT_EQ(EVP_CIPHER_meth_set_flags(v, EVP_CIPH_ECB_MODE | EVP_CIPH_VARIABLE_LENGTH), 0);
    // The duplicate keeps the same `do_cipher` function.
    EXPECT_EQ(EVP_CIPHER_meth_get_do_cipher(v), EVP_CIPHER_meth_get_do_cipher(x.c));
    EVP_CIPHER_meth_free(v);
    // A variable-length method with an 8-byte default length and no init or clean-up set.
    EVP_CIPHER *var = EVP_CIPHER_meth_new(NID_undef, 8, 8);
    EVP_CIPHER_meth_set_flags(var, EVP_CIPH_ECB_MODE | EVP_CIPH_VARIABLE_LENGTH);
    EVP_CIPHER_meth_set_do_cipher(var, xor_blocks);
    Ctx vc;
    ASSERT_EQ(EVP_EncryptInit_ex(vc.c, var, nullptr, nullptr, nullptr), 1);
    // 16 is accepted and read back, but 0 is refused even though the length is variable.
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(vc.c, 16), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(vc.c), 16);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(vc.c, 0), 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY_LENGTH);
    // The context is reset before the method it uses is freed.
    EVP_CIPHER_CTX_reset(vc.c);
    EVP_CIPHER_meth_free(var);
}

} // namespace
