// SPDX-License-Identifier: Apache-2.0
/* CMAC against the SP 800-38B examples, and the context's life: restart, copy, resume. */
#include <gtest/gtest.h>

#include <string>

#include <korvid/cmac.h>
#include <korvid/evp.h>

#include "support/cavp.h"

namespace {

// Owns one CMAC context for the length of a scope. Copying is deleted so that the destructor frees
// each context exactly once.
struct Cmac {
    CMAC_CTX *c = CMAC_CTX_new();
    ~Cmac() { CMAC_CTX_free(c); }
    Cmac() = default;
    Cmac(const Cmac &) = delete;
    Cmac &operator=(const Cmac &) = delete;
};

using Bytes = std::vector<uint8_t>;

/* The MAC of msg fed in two pieces cut at cut. */
Bytes mac(CMAC_CTX *c, const Bytes &msg, size_t cut)
{
    // An Init with no key and no cipher restarts the context under the key it already holds, so
    // each call MACs a fresh message. The message goes in as msg[0, cut) and then msg[cut, end);
    // either part may be empty, when cut is 0 or cut equals msg.size(). If any step fails, the
    // function returns an empty result.
    if (!CMAC_Init(c, nullptr, 0, nullptr, nullptr) || !CMAC_Update(c, msg.data(), cut)
        || !CMAC_Update(c, msg.data() + cut, msg.size() - cut))
        return {};
    // The MAC length is only known after Final, so the buffer is sized for the largest block and
    // then shrunk to len. For triple DES, len is 8.
    Bytes out(EVP_MAX_BLOCK_LENGTH);
    size_t len = 0;
    if (!CMAC_Final(c, out.data(), &len))
        return {};
    out.resize(len);
    return out;
}

/* Every record of a file, its message cut at every place. */
void check_file(const char *path, const EVP_CIPHER *cipher)
{
    auto records = kvd_test::read_cavp(kvd_test::vector_path(path));
    ASSERT_FALSE(records.empty()) << path;
    for (const auto &r : records) {
        Bytes key;
        // A record carries either a single KEY or three parts. The parts are joined in the order
        // KEY1, KEY2, KEY3 to form one key.
        if (r.has("KEY")) {
            key = r.bytes("KEY");
        } else {
            for (const char *k : {"KEY1", "KEY2", "KEY3"}) {
                auto part = r.bytes(k);
                key.insert(key.end(), part.begin(), part.end());
            }
        }
        Bytes msg = r.bytes("MESSAGE");
        Bytes expect = r.bytes("OUTPUT");
        Cmac c;
        // The context is keyed once per record. mac() then restarts it for every cut, which also
        // checks that a restart keeps both the key and the cipher.
        ASSERT_EQ(CMAC_Init(c.c, key.data(), key.size(), cipher, nullptr), 1) << r.where;
        for (size_t cut = 0; cut <= msg.size(); cut++) {
            Bytes got = mac(c.c, msg, cut);
            // Only the leading expect.size() bytes are compared, so records with a truncated
            // OUTPUT still match. A result shorter than expected, such as the empty one left by a
            // failure, is kept as it is and fails the comparison.
            got.resize(expect.size() <= got.size() ? expect.size() : got.size());
            EXPECT_EQ(kvd_test::to_hex(got), kvd_test::to_hex(expect)) << r.where << " cut " << cut;
        }
    }
}

TEST(EvpCmac, TripleDesExamples)
{
    /* A method-built copy runs the library's own triple DES. */
    EVP_CIPHER *tdes = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    ASSERT_NE(tdes, nullptr);
    check_file("mac/cmac/nist-sp800-38b/nist-800-38b-3des.txt", tdes);
    EVP_CIPHER_meth_free(tdes);
}

TEST(EvpCmac, AesExamples)
{
    // AES is probed through fetch on the default context. If no provider supplies it, the test is
    // skipped rather than failed.
    EVP_CIPHER *probe = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    if (probe == nullptr)
        GTEST_SKIP() << "no provider AES in this build";
    EVP_CIPHER_free(probe);
    check_file("mac/cmac/nist-sp800-38b/nist-800-38b-aes128.txt", EVP_aes_128_cbc());
    check_file("mac/cmac/nist-sp800-38b/nist-800-38b-aes192.txt", EVP_aes_192_cbc());
    check_file("mac/cmac/nist-sp800-38b/nist-800-38b-aes256.txt", EVP_aes_256_cbc());
}

class EvpCmacLife : public ::testing::Test {
protected:
    EVP_CIPHER *tdes = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    const unsigned char key[24] = {0x8a, 0xa8, 0x3b, 0xf8, 0xcb, 0xda, 0x10, 0x62, 0x0b, 0xc1, 0xbf, 0x19,
                                   0xfb, 0xb6, 0xcd, 0x58, 0xbc, 0x31, 0x3d, 0x4a, 0x37, 0x1c, 0xa8, 0xb5};
    ~EvpCmacLife() override { EVP_CIPHER_meth_free(tdes); }
};

TEST_F(EvpCmacLife, NothingWithoutAKey)
{
    // A fresh context with no key refuses Final, Update, a keyless restart and resume. It also
    // refuses to act as the source of a copy.
    Cmac c;
    unsigned char out[16];
    size_t len = 0;
    EXPECT_EQ(CMAC_Final(c.c, out, &len), 0);
    EXPECT_EQ(CMAC_Update(c.c, out, 1), 0);
    EXPECT_EQ(CMAC_Init(c.c, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(CMAC_resume(c.c), 0);
    Cmac other;
    EXPECT_EQ(CMAC_CTX_copy(other.c, c.c), 0);
    /* A cipher alone leaves the context keyless. */
    ASSERT_EQ(CMAC_Init(c.c, nullptr, 0, tdes, nullptr), 1);
    EXPECT_EQ(CMAC_Final(c.c, out, &len), 0);
    /* Cleanup forgets the key again. */
    ASSERT_EQ(CMAC_Init(c.c, key, sizeof(key), nullptr, nullptr), 1);
    // With a null output buffer, Final still succeeds and only reports the MAC length. That length
    // is 8, the triple DES block size.
    EXPECT_EQ(CMAC_Final(c.c, nullptr, &len), 1);
    EXPECT_EQ(len, 8u);
    CMAC_CTX_cleanup(c.c);
    EXPECT_EQ(CMAC_Final(c.c, out, &len), 0);
}

TEST_F(EvpCmacLife, CopyAndResumeContinueTheSameMessage)
{
    const Bytes msg = kvd_test::from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a57");
    Cmac whole;
    ASSERT_EQ(CMAC_Init(whole.c, key, sizeof(key), tdes, nullptr), 1);
    const Bytes expect = mac(whole.c, msg, 0);
    ASSERT_EQ(kvd_test::to_hex(expect), "743ddbe0ce2dc2ed");

    // Every cut from 0 to 20 bytes is tried. b is copied from a after the first part and finishes
    // the message, so the copy must carry the partial state.
    for (size_t cut = 0; cut <= msg.size(); cut++) {
        Cmac a, b;
        ASSERT_EQ(CMAC_Init(a.c, key, sizeof(key), tdes, nullptr), 1);
        ASSERT_EQ(CMAC_Update(a.c, msg.data(), cut), 1);
        ASSERT_EQ(CMAC_CTX_copy(b.c, a.c), 1);
        ASSERT_EQ(CMAC_Update(b.c, msg.data() + cut, msg.size() - cut), 1);
        unsigned char out[8];
        size_t len = 0;
        ASSERT_EQ(CMAC_Final(b.c, out, &len), 1);
        EXPECT_EQ(Bytes(out, out + len), expect) << cut;

        /* The MAC of the first part, then the rest after a resume: the MAC of the whole. */
        ASSERT_EQ(CMAC_Final(a.c, out, &len), 1);
        ASSERT_EQ(CMAC_resume(a.c), 1);
        ASSERT_EQ(CMAC_Update(a.c, msg.data() + cut, msg.size() - cut), 1);
        ASSERT_EQ(CMAC_Final(a.c, out, &len), 1);
        EXPECT_EQ(Bytes(out, out + len), expect) << cut;
    }
    // A keyed context exposes its underlying cipher context.
    EXPECT_NE(CMAC_CTX_get0_cipher_ctx(whole.c), nullptr);
}

} // namespace
