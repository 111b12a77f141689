// SPDX-License-Identifier: Apache-2.0
/*
 * The base64 codec with the data poisoned: the bytes to encode, and the
 * text to decode. Under valgrind (ctest's ct.base64) a branch or an address
 * that depends on a byte's value, or on a data character's value, fails the
 * run; the kind of each character (data, padding, white space, line end)
 * is the text's layout and public. Results are unpoisoned before they are
 * compared, so a plain run checks them too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <korvid/evp.h>

#include "crypto/internal/ct_check.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

std::string text_of(const unsigned char *p, int n)
{
    return std::string(reinterpret_cast<const char *>(p), size_t(n));
}

/* The streaming encoder over poisoned input, in two updates and the final. */
std::string encode(Bytes in)
{
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    EXPECT_NE(ctx, nullptr);
    std::string out(2 * in.size() + 80, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    KVD_CT_POISON(in.data(), in.size());
    EVP_EncodeInit(ctx);
    int n1 = 0, n2 = 0, n3 = 0;
    const int half = int(in.size() / 2);
    EXPECT_EQ(EVP_EncodeUpdate(ctx, o, &n1, in.data(), half), half > 0 ? 1 : 0);
    EXPECT_EQ(EVP_EncodeUpdate(ctx, o + n1, &n2, in.data() + half, int(in.size()) - half),
              in.size() - size_t(half) > 0 ? 1 : 0);
    EVP_EncodeFinal(ctx, o + n1 + n2, &n3);
    EVP_ENCODE_CTX_free(ctx);
    out.resize(size_t(n1 + n2 + n3));
    KVD_CT_UNPOISON(out.data(), out.size());
    return out;
}

/* The streaming decoder over poisoned text: the bytes and DecodeUpdate's result. */
Bytes decode(Bytes text, int *rv)
{
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    EXPECT_NE(ctx, nullptr);
    Bytes out(text.size() + 3);
    KVD_CT_POISON(text.data(), text.size());
    EVP_DecodeInit(ctx);
    int n1 = 0, n2 = 0;
    *rv = EVP_DecodeUpdate(ctx, out.data(), &n1, text.data(), int(text.size()));
    EXPECT_EQ(EVP_DecodeFinal(ctx, out.data() + n1, &n2), 1);
    EVP_ENCODE_CTX_free(ctx);
    out.resize(size_t(n1 + n2));
    KVD_CT_UNPOISON(out.data(), out.size());
    KVD_CT_UNPOISON(rv, sizeof(*rv));
    return out;
}

/* RFC 4648's test vectors, and data that fills lines and ends on every remainder. */
TEST(CtBase64, EncodeSecretBytes)
{
    const struct {
        const char *in, *out;
    } rfc[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &c : rfc) {
        EXPECT_EQ(encode(bytes_of(c.in)), std::string(c.out) + "\n") << c.in;
        Bytes in = bytes_of(c.in);
        unsigned char block[16];
        KVD_CT_POISON(in.data(), in.size());
        const int n = EVP_EncodeBlock(block, in.data(), int(in.size()));
        KVD_CT_UNPOISON(block, sizeof(block));
        EXPECT_EQ(text_of(block, n), c.out) << c.in;
    }
    for (size_t len : {47, 48, 49, 100, 145}) {
        Bytes in(len);
        for (size_t i = 0; i < len; i++)
            in[i] = static_cast<unsigned char>(i * 37 + len);
        const std::string text = encode(in);
        int rv = -2;
        EXPECT_EQ(decode(bytes_of(text), &rv), in) << len;
        /* Text that ends in padding ends the data. */
        EXPECT_EQ(rv, len % 3 == 0 ? 1 : 0) << len;
    }
}

/* PEM-shaped text: line ends, a carriage return, blanks, one and two padding characters. */
TEST(CtBase64, DecodeSecretText)
{
    const struct {
        const char *text, *want;
        int rv;
    } cases[] = {
        {"Zm9vYmFy\n", "foobar", 1},
        {"Zm9v\r\nYmE=\n", "fooba", 0},
        {"  Zm9vYg==\n", "foob", 0},
        {"TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu\nTWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu\n",
         "Many hands make light work.Many hands make light work.", 1},
    };
    for (const auto &c : cases) {
        int rv = -2;
        EXPECT_EQ(decode(bytes_of(c.text), &rv), bytes_of(c.want)) << c.text;
        EXPECT_EQ(rv, c.rv) << c.text;
    }
    Bytes text = bytes_of("Zm9vYmE=");
    unsigned char out[8];
    KVD_CT_POISON(text.data(), text.size());
    const int n = EVP_DecodeBlock(out, text.data(), int(text.size()));
    KVD_CT_UNPOISON(out, sizeof(out));
    /* The block form keeps the zero byte the padding stands for. */
    ASSERT_EQ(n, 6);
    EXPECT_EQ(text_of(out, 5), "fooba");
    EXPECT_EQ(out[5], 0);
}

} // namespace
