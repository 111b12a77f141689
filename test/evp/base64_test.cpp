// SPDX-License-Identifier: Apache-2.0
/*
 * Base64: the RFC 4648 vectors through the block and streaming forms, line
 * breaking, every split of the input through the streaming encoder and
 * decoder, the second alphabet, and the decoder's refusals.
 *
 * Output buffers are allocated at exactly the size the header promises, so
 * the sanitizers catch a write past it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <korvid/evp.h>

#include "crypto/internal/evp.h"

namespace {

using Buf = std::vector<unsigned char>;

const unsigned char *u(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

struct EncodeCtx {
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    EncodeCtx() = default;
    EncodeCtx(const EncodeCtx &) = delete;
    EncodeCtx &operator=(const EncodeCtx &) = delete;
    ~EncodeCtx() { EVP_ENCODE_CTX_free(ctx); }
};

/* One EVP_EncodeUpdate; the text written is appended to out. */
int encode_update(EVP_ENCODE_CTX *ctx, const std::string &in, std::string *out)
{
    size_t lines = (static_cast<size_t>(EVP_ENCODE_CTX_num(ctx)) + in.size()) / 48;
    Buf buf(lines == 0 ? 0 : lines * 65 + 1);
    int outl = -1;
    int rv = EVP_EncodeUpdate(ctx, buf.data(), &outl, u(in), static_cast<int>(in.size()));
    EXPECT_GE(outl, 0);
    if (outl > 0) {
        EXPECT_EQ(buf[static_cast<size_t>(outl)], '\0');
        out->append(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(outl));
    }
    return rv;
}

void encode_final(EVP_ENCODE_CTX *ctx, std::string *out)
{
    Buf buf(66);
    int outl = -1;
    EVP_EncodeFinal(ctx, buf.data(), &outl);
    EXPECT_EQ(EVP_ENCODE_CTX_num(ctx), 0);
    if (outl > 0) {
        EXPECT_EQ(buf[static_cast<size_t>(outl)], '\0');
    }
    out->append(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(outl));
}

/* The streaming encoding of data fed in pieces ending at the given offsets. */
std::string encode_pieces(const std::string &data, const std::vector<size_t> &cuts, int flags = 0)
{
    EncodeCtx c;
    EVP_EncodeInit(c.ctx);
    evp_encode_ctx_set_flags(c.ctx, static_cast<unsigned>(flags));
    std::string out;
    size_t at = 0;
    for (size_t cut : cuts) {
        std::string piece = data.substr(at, cut - at);
        EXPECT_EQ(encode_update(c.ctx, piece, &out), piece.empty() ? 0 : 1);
        at = cut;
    }
    std::string rest = data.substr(at);
    EXPECT_EQ(encode_update(c.ctx, rest, &out), rest.empty() ? 0 : 1);
    encode_final(c.ctx, &out);
    return out;
}

std::string encode_block(const std::string &data)
{
    Buf buf((data.size() + 2) / 3 * 4 + 1);
    int n = EVP_EncodeBlock(buf.data(), u(data), static_cast<int>(data.size()));
    EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
    return std::string(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(n));
}

struct Decoded {
    std::string out;
    int rv;
};

/* One EVP_DecodeUpdate with an output buffer of the promised size. */
Decoded decode_update(EVP_ENCODE_CTX *ctx, const std::string &in)
{
    Buf buf((static_cast<size_t>(EVP_ENCODE_CTX_num(ctx)) + in.size()) / 4 * 3);
    int outl = -1;
    int rv = EVP_DecodeUpdate(ctx, buf.data(), &outl, u(in), static_cast<int>(in.size()));
    EXPECT_GE(outl, 0);
    return {std::string(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(outl)), rv};
}

/* Decodes text in one call after a fresh init. */
Decoded decode_once(const std::string &text, int flags = 0)
{
    EncodeCtx c;
    EVP_DecodeInit(c.ctx);
    evp_encode_ctx_set_flags(c.ctx, static_cast<unsigned>(flags));
    return decode_update(c.ctx, text);
}

/* Feeds the pieces of text until the decoder reports the end; then finishes. */
std::string decode_pieces(const std::string &text, const std::vector<size_t> &cuts)
{
    EncodeCtx c;
    EVP_DecodeInit(c.ctx);
    std::string out;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    size_t at = 0;
    int rv = 1;
    for (size_t end : ends) {
        Decoded d = decode_update(c.ctx, text.substr(at, end - at));
        out += d.out;
        rv = d.rv;
        EXPECT_GE(rv, 0) << "piece ending at " << end;
        at = end;
        if (rv <= 0 && at > 0)
            break;
    }
    EXPECT_EQ(rv, 0) << "the end of the data was not reported";
    unsigned char fin[4];
    int outl = -1;
    EXPECT_EQ(EVP_DecodeFinal(c.ctx, fin, &outl), 1);
    EXPECT_EQ(outl, 0);
    return out;
}

/* A message of n bytes covering every byte value. */
std::string message(size_t n)
{
    std::string m(n, '\0');
    for (size_t i = 0; i < n; i++)
        m[i] = static_cast<char>((i * 167 + 13) & 0xFF);
    return m;
}

/* Cuts that feed n bytes one at a time. */
std::vector<size_t> one_by_one(size_t n)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < n; i++)
        cuts.push_back(i);
    return cuts;
}

const char standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char alternate[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";

/* The 48 bytes whose encoding is the values 0 to 63 in order: the alphabet itself. */
std::string all_values()
{
    std::string b;
    for (unsigned v = 0; v < 64; v += 4) {
        unsigned long l = (v << 18) | ((v + 1) << 12) | ((v + 2) << 6) | (v + 3);
        b += static_cast<char>(l >> 16);
        b += static_cast<char>((l >> 8) & 0xFF);
        b += static_cast<char>(l & 0xFF);
    }
    return b;
}

struct Rfc4648 {
    const char *data;
    const char *text;
};

const Rfc4648 rfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays)
{
    for (const Rfc4648 &v : rfc4648) {
        SCOPED_TRACE(v.text);
        const std::string data = v.data, text = v.text;
        EXPECT_EQ(encode_block(data), text);
        EXPECT_EQ(encode_pieces(data, {}), text.empty() ? "" : text + "\n");

        /* The block decoder counts the padding bytes, which come out as zeros. */
        Buf out(text.size() / 4 * 3 + 1);
        int n = EVP_DecodeBlock(out.data(), u(text), static_cast<int>(text.size()));
        ASSERT_EQ(n, static_cast<int>(text.size() / 4 * 3));
        std::string padded = data;
        padded.resize(static_cast<size_t>(n), '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n)), padded);

        /* The streaming decoder does not; padding ends the data. */
        Decoded d = decode_once(text + "\n");
        EXPECT_EQ(d.out, data);
        EXPECT_EQ(d.rv, text.find('=') != std::string::npos ? 0 : 1);
    }
}

TEST(Base64, LinesOf64Characters)
{
    EncodeCtx c;
    std::string out;

    /* 48 bytes make one whole line at once; nothing is left for the final. */
    EVP_EncodeInit(c.ctx);
    ASSERT_EQ(encode_update(c.ctx, message(48), &out), 1);
    EXPECT_EQ(out.size(), 65u);
    EXPECT_EQ(out.find('\n'), 64u);
    encode_final(c.ctx, &out);
    EXPECT_EQ(out.size(), 65u);

    /* 47 bytes wait for the final, which pads the line. */
    out.clear();
    EVP_EncodeInit(c.ctx);
    ASSERT_EQ(encode_update(c.ctx, message(47), &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(EVP_ENCODE_CTX_num(c.ctx), 47);
    encode_final(c.ctx, &out);
    EXPECT_EQ(out.size(), 65u);
    EXPECT_EQ(out.substr(63), "=\n");

    /* An empty or negative update writes nothing and returns 0. */
    int outl = -1;
    unsigned char none[1] = {0x7F};
    EXPECT_EQ(EVP_EncodeUpdate(c.ctx, none, &outl, u("abc"), 0), 0);
    EXPECT_EQ(outl, 0);
    EXPECT_EQ(EVP_EncodeUpdate(c.ctx, none, &outl, u("abc"), -1), 0);
    EXPECT_EQ(none[0], 0x7F);
    EXPECT_EQ(EVP_EncodeBlock(none, u(""), 0), 0);
    EXPECT_EQ(none[0], '\0');
}

TEST(Base64, EveryLengthBreaksIntoLinesOfTheBlockEncoding)
{
    for (size_t n = 0; n <= 200; n++) {
        SCOPED_TRACE(n);
        const std::string data = message(n);
        const std::string text = encode_pieces(data, {});
        std::string joined;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            ASSERT_NE(nl, std::string::npos);
            if (nl + 1 < text.size())
                EXPECT_EQ(nl - at, 64u);
            else
                EXPECT_TRUE(nl - at >= 4 && nl - at <= 64);
            joined += text.substr(at, nl - at);
            at = nl + 1;
        }
        EXPECT_EQ(joined, encode_block(data));
        EXPECT_EQ(encode_pieces(data, {}, EVP_ENCODE_CTX_NO_NEWLINES), joined);
    }
}

TEST(Base64, EncoderEverySplitEqualsOneShot)
{
    const std::string data = message(150);
    const std::string whole = encode_pieces(data, {});
    for (size_t cut = 0; cut <= data.size(); cut++)
        EXPECT_EQ(encode_pieces(data, {cut}), whole) << "split at " << cut;
    EXPECT_EQ(encode_pieces(data, one_by_one(data.size())), whole);
}

TEST(Base64, DecoderEverySplitEqualsTheData)
{
    /* Ends by padding (149 bytes) and by the '-' of an end line (150 bytes). */
    for (size_t n : {149u, 150u}) {
        SCOPED_TRACE(n);
        const std::string data = message(n);
        const std::string text = encode_pieces(data, {}) + "-----END DATA-----\n";
        for (size_t cut = 0; cut <= text.size(); cut++)
            EXPECT_EQ(decode_pieces(text, {cut}), data) << "split at " << cut;
        EXPECT_EQ(decode_pieces(text, one_by_one(text.size())), data);

        /* In place, as a reader decoding its own buffer does. */
        std::string buf = text;
        auto *p = reinterpret_cast<unsigned char *>(buf.data());
        EncodeCtx c;
        EVP_DecodeInit(c.ctx);
        int outl = -1;
        EXPECT_EQ(EVP_DecodeUpdate(c.ctx, p, &outl, p, static_cast<int>(buf.size())), 0);
        EXPECT_EQ(buf.substr(0, static_cast<size_t>(outl)), data);
    }
}

TEST(Base64, CopyMidStreamFinishesAlike)
{
    const std::string data = message(130);
    const std::string text = encode_pieces(data, {});
    EncodeCtx enc, dec, copy;

    EVP_EncodeInit(enc.ctx);
    std::string a, b;
    encode_update(enc.ctx, data.substr(0, 70), &a);
    ASSERT_EQ(EVP_ENCODE_CTX_copy(copy.ctx, enc.ctx), 1);
    b = a;
    for (auto [ctx, out] : {std::pair{enc.ctx, &a}, std::pair{copy.ctx, &b}}) {
        encode_update(ctx, data.substr(70), out);
        encode_final(ctx, out);
        EXPECT_EQ(*out, text);
    }

    EVP_DecodeInit(dec.ctx);
    /* The first line is decoded; 37 characters wait for 64 or a whole number of groups. */
    Decoded head = decode_update(dec.ctx, text.substr(0, 102));
    ASSERT_EQ(EVP_ENCODE_CTX_num(dec.ctx), 37);
    ASSERT_EQ(EVP_ENCODE_CTX_copy(copy.ctx, dec.ctx), 1);
    for (EVP_ENCODE_CTX *ctx : {dec.ctx, copy.ctx})
        EXPECT_EQ(head.out + decode_update(ctx, text.substr(102)).out, data);
}

TEST(Base64, SecondAlphabet)
{
    const std::string bytes = all_values();
    ASSERT_EQ(encode_block(bytes), standard);
    EXPECT_EQ(encode_pieces(bytes, {}, EVP_ENCODE_CTX_ALT_ALPHABET), std::string(alternate) + "\n");
    EXPECT_EQ(encode_pieces(bytes, {}, EVP_ENCODE_CTX_ALT_ALPHABET | EVP_ENCODE_CTX_NO_NEWLINES), alternate);

    Decoded d = decode_once(alternate, EVP_ENCODE_CTX_ALT_ALPHABET);
    EXPECT_EQ(d.rv, 1);
    EXPECT_EQ(d.out, bytes);
    EXPECT_EQ(decode_once(standard).out, bytes);
    /* Each alphabet refuses the other's two last characters. */
    EXPECT_EQ(decode_once(standard, EVP_ENCODE_CTX_ALT_ALPHABET).rv, -1);
    EXPECT_EQ(decode_once(alternate).rv, -1);
    /* The block decoder always reads the standard alphabet. */
    unsigned char out[48];
    EXPECT_EQ(EVP_DecodeBlock(out, u(alternate), 64), -1);
}

TEST(Base64, StreamingDecoderCases)
{
    struct Case {
        std::string text;
        int rv;
        std::string out;
    };
    const std::string line(64, 'A');
    const std::string zeros(48, '\0');
    const Case cases[] = {
        {"Zm9v\nYmFy\n", 1, "foobar"},
        {" Zm9v\r\n\tYm Fy", 1, "foobar"}, /* blanks, CR and LF anywhere */
        {"Zm9vYg==\n", 0, "foob"},
        {"Zm9vYg=\n=", 0, "foob"},
        {"AAA=", 0, std::string(2, '\0')},
        {"", 0, ""},
        {"Zm9vY", 1, ""}, /* a partial group waits for more */
        {"Zm9v\n-----END X-----\n", 0, "foo"},
        {"-", 0, ""},
        {"Zm9vY\n-----END X-----\n", -1, ""}, /* the end inside a group */
        {"Zm9v=Z", -1, ""},                   /* data after padding */
        {"Zg===", -1, ""},                    /* three padding characters */
        {"Zm9v*Zm9v", -1, ""},
        {"Zm9v\x80", -1, ""}, /* 8-bit characters */
        {"Zm9v\xC3\xA9", -1, ""},
        {"Zm9v\x0bYmFy", -1, ""}, /* other control characters */
        {line + "*", -1, zeros},  /* what was decoded before the error stays */
        {line + line + "Zm9v", 1, zeros + zeros + "foo"},
        {line.substr(4) + "AA==", 0, zeros.substr(0, 46)}, /* padding in a full buffer */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Decoded d = decode_once(c.text);
        EXPECT_EQ(d.rv, c.rv);
        EXPECT_EQ(d.out, c.out);
    }
}

TEST(Base64, DecoderStateAcrossCalls)
{
    EncodeCtx c;
    unsigned char out[8];
    int outl = -1;

    /* Padding already buffered still forbids further data. */
    EVP_DecodeInit(c.ctx);
    EXPECT_EQ(decode_update(c.ctx, "Zg=").rv, 1);
    EXPECT_EQ(EVP_ENCODE_CTX_num(c.ctx), 3);
    EXPECT_EQ(decode_update(c.ctx, "A").rv, -1);

    EVP_DecodeInit(c.ctx);
    EXPECT_EQ(decode_update(c.ctx, "Zg=").rv, 1);
    Decoded d = decode_update(c.ctx, "=\n");
    EXPECT_EQ(d.rv, 0);
    EXPECT_EQ(d.out, "f");

    /* The final accepts only an empty buffer: a partial group is an error. */
    EVP_DecodeInit(c.ctx);
    EXPECT_EQ(decode_update(c.ctx, "Zm9vYm").out, "");
    EXPECT_EQ(EVP_DecodeFinal(c.ctx, out, &outl), -1);
    EXPECT_EQ(outl, 0);
    EVP_DecodeInit(c.ctx);
    EXPECT_EQ(decode_update(c.ctx, "Zm9v").rv, 1);
    EXPECT_EQ(EVP_DecodeFinal(c.ctx, out, &outl), 1);
    EXPECT_EQ(outl, 0);
}

TEST(Base64, BlockDecoderCases)
{
    struct Case {
        std::string text;
        int rv;
    };
    const Case cases[] = {
        {"  \tZm9v", 3},    /* leading blanks */
        {"Zm9v\r\n \n", 3}, /* trailing white space and line ends */
        {"Zm9v-", 3},       /* a trailing '-' is dropped like white space */
        {"Zm9\n", -1},      /* trimming stops at three characters */
        {"\nZm9v", -1},     /* a leading line end is not a blank */
        {"Zm9vYmFy", 6},    {"Zm9v Ymfy", -1}, {"Zm9v\nYmFy", -1}, /* no line handling */
        {"Zm9", -1},        {"Zm9v*", -1},     {"*Zm9", -1},       {"Zm9v\xC3\xA9==", -1},
        {"Zg==Zg==", 6},    {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Buf out(c.text.size() / 4 * 3 + 1);
        EXPECT_EQ(EVP_DecodeBlock(out.data(), u(c.text), static_cast<int>(c.text.size())), c.rv);
    }
    /* Only n characters count, even when whole groups follow them. */
    unsigned char out[6];
    EXPECT_EQ(EVP_DecodeBlock(out, u("Zm9vYmFy"), 6), -1);
    EXPECT_EQ(encode_block(std::string(2, '\0')), "AAA=");
}

TEST(Base64, ContextMisuse)
{
    /* A zeroed context that never saw the init writes nothing. */
    EncodeCtx c;
    unsigned char out[8] = {0x7F};
    int outl = -1;
    EXPECT_EQ(EVP_EncodeUpdate(c.ctx, out, &outl, u("abcdef"), 6), 0);
    EXPECT_EQ(outl, 0);
    EXPECT_EQ(out[0], 0x7F);

    /* A line longer than the buffer is a broken context: the process stops. */
    EVP_EncodeInit(c.ctx);
    c.ctx->length = 81;
    EXPECT_DEATH(EVP_EncodeUpdate(c.ctx, out, &outl, u("abcdef"), 6),
                 "assertion failed: ctx->length <= \\(int\\)sizeof\\(ctx->enc_data\\)");
    EVP_ENCODE_CTX_free(nullptr);
}

} // namespace
