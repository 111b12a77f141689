// SPDX-License-Identifier: Apache-2.0
/*
 * Parameter entries other than the numeric conversions: lookup and the
 * modified marker, big numbers, strings and pointers with their size
 * queries, and values made from text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Tests for single KVD_PARAM entries that point into caller-owned buffers: lookup by key, the
// return_size marker, and the setters and getters for big numbers, UTF-8 and octet strings and
// their pointer forms. Setters record the size they needed in return_size even when they fail. An
// entry with null data therefore works as a size query. Getters either copy into a caller buffer
// or allocate a block when the capacity given is 0. The fixture turns text into allocated entries
// with KVD_PARAM_allocate_from_text against a table of definitions, then reads them back through
// the same getters.
TEST(Params, LocateAndModified)
{
    int a = 0;
    char text[8] = "abc";
    KVD_PARAM ps[] = {KVD_PARAM_construct_int("alpha", &a), KVD_PARAM_construct_utf8_string("text", text, 0),
                      KVD_PARAM_construct_int("alpha", &a), KVD_PARAM_construct_end()};
    // Two entries share the key "alpha", and locate returns the first of them.
    EXPECT_EQ(KVD_PARAM_locate(ps, "alpha"), &ps[0]);
    EXPECT_EQ(KVD_PARAM_locate_const(ps, "text"), &ps[1]);
    // Lookup is case-sensitive, and a null key or a null array gives null.
    EXPECT_EQ(KVD_PARAM_locate(ps, "Alpha"), nullptr);
    EXPECT_EQ(KVD_PARAM_locate(ps, nullptr), nullptr);
    EXPECT_EQ(KVD_PARAM_locate(nullptr, "alpha"), nullptr);
    /* A constructed string of size 0 takes the text's length. */
    EXPECT_EQ(ps[1].data_size, 3U);
    EXPECT_EQ(ps[1].data_type, unsigned(KVD_PARAM_UTF8_STRING));

    EXPECT_FALSE(KVD_PARAM_modified(&ps[0]));
    EXPECT_FALSE(KVD_PARAM_modified(nullptr));
    ASSERT_TRUE(KVD_PARAM_set_int(&ps[0], 5));
    EXPECT_TRUE(KVD_PARAM_modified(&ps[0]));
    /* A failed setter still marks the entry: it records the size it needed. */
    EXPECT_FALSE(KVD_PARAM_set_int(&ps[1], 5));
    EXPECT_TRUE(KVD_PARAM_modified(&ps[1]));
    // Resets return_size on every entry up to the terminator.
    KVD_PARAM_set_all_unmodified(ps);
    EXPECT_FALSE(KVD_PARAM_modified(&ps[0]));
    EXPECT_FALSE(KVD_PARAM_modified(&ps[1]));
    KVD_PARAM end = KVD_PARAM_construct_end();
    EXPECT_EQ(end.key, nullptr);
    // The end entry's return_size is 0, not KVD_PARAM_UNMODIFIED.
    EXPECT_EQ(end.return_size, 0U);
}

TEST(Params, BigNumbers)
{
    BIGNUM *n = nullptr;
    ASSERT_GT(BN_hex2bn(&n, "0102030405"), 0);
    unsigned char buf[8];
    std::memset(buf, 0xEE, sizeof(buf));
    KVD_PARAM p = KVD_PARAM_construct_BN("n", buf, sizeof(buf));
    // 0x0102030405 is written least significant byte first, and the rest of the entry is
    // zero-filled. return_size reports the whole 8-byte entry, not the number's 5 bytes.
    ASSERT_TRUE(KVD_PARAM_set_BN(&p, n));
    EXPECT_EQ(p.return_size, 8U);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{5, 4, 3, 2, 1, 0, 0, 0}));

    BIGNUM *back = nullptr;
    ASSERT_TRUE(KVD_PARAM_get_BN(&p, &back));
    EXPECT_EQ(BN_cmp(back, n), 0);
    /* A given number is reused. */
    BIGNUM *given = back;
    // Changing the lowest byte in the buffer changes the number read back, to 0x0102030406. It is
    // read into the same BIGNUM object that was passed in.
    buf[0] = 6;
    ASSERT_TRUE(KVD_PARAM_get_BN(&p, &back));
    EXPECT_EQ(back, given);
    EXPECT_EQ(BN_get_word(back), 0x0102030406U);

    /* Too small: fails and asks for the number's length. */
    KVD_PARAM small = KVD_PARAM_construct_BN("n", buf, 4);
    // A 4-byte entry cannot hold the 5-byte number, so the set fails. return_size reports the 5
    // bytes needed, and the null-data query reports the same length and succeeds.
    EXPECT_FALSE(KVD_PARAM_set_BN(&small, n));
    EXPECT_EQ(small.return_size, 5U);
    KVD_PARAM query = KVD_PARAM_construct_BN("n", nullptr, 0);
    EXPECT_TRUE(KVD_PARAM_set_BN(&query, n));
    EXPECT_EQ(query.return_size, 5U);

    /* Zero needs no bytes and fills the whole entry with zeros. */
    BN_zero(n);
    std::memset(buf, 0xEE, sizeof(buf));
    ASSERT_TRUE(KVD_PARAM_set_BN(&small, n));
    EXPECT_EQ(small.return_size, 4U);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
    EXPECT_TRUE(KVD_PARAM_set_BN(&query, n));
    EXPECT_EQ(query.return_size, 0U);

    /* Only unsigned entries carry numbers, and only non-negative ones. */
    ASSERT_TRUE(BN_set_word(n, 3));
    // A negative number fails and leaves return_size at 0. An INTEGER entry is refused for both
    // set and get, and a null number also fails.
    BN_set_negative(n, 1);
    EXPECT_FALSE(KVD_PARAM_set_BN(&p, n));
    EXPECT_EQ(p.return_size, 0U);
    BN_set_negative(n, 0);
    KVD_PARAM signed_entry = {"n", KVD_PARAM_INTEGER, buf, 8, KVD_PARAM_UNMODIFIED};
    EXPECT_FALSE(KVD_PARAM_set_BN(&signed_entry, n));
    EXPECT_FALSE(KVD_PARAM_get_BN(&signed_entry, &back));
    EXPECT_FALSE(KVD_PARAM_set_BN(&p, nullptr));
    EXPECT_EQ(p.return_size, 0U);
    BN_free(n);
    BN_free(back);
}

TEST(Params, Utf8Strings)
{
    char buf[8];
    std::memset(buf, 'x', sizeof(buf));
    KVD_PARAM p = KVD_PARAM_construct_utf8_string("s", buf, sizeof(buf));
    // There is room for the terminator here, so one is written after "abc", while return_size
    // counts only the 3 characters.
    ASSERT_TRUE(KVD_PARAM_set_utf8_string(&p, "abc"));
    EXPECT_EQ(p.return_size, 3U);
    EXPECT_STREQ(buf, "abc");

    /* Exactly the entry's size: no room for a terminator, none written. */
    KVD_PARAM exact = KVD_PARAM_construct_utf8_string("s", buf, 3);
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_TRUE(KVD_PARAM_set_utf8_string(&exact, "xyz"));
    EXPECT_EQ(std::string(buf, 4), "xyzx");
    // "long" needs 4 bytes in a 3-byte entry, so the set fails and records 4. A null text fails
    // too.
    EXPECT_FALSE(KVD_PARAM_set_utf8_string(&exact, "long"));
    EXPECT_EQ(exact.return_size, 4U);
    EXPECT_FALSE(KVD_PARAM_set_utf8_string(&exact, nullptr));

    /* A size query succeeds before the type is looked at. */
    KVD_PARAM query = {"s", KVD_PARAM_OCTET_STRING, nullptr, 0, KVD_PARAM_UNMODIFIED};
    EXPECT_TRUE(KVD_PARAM_set_utf8_string(&query, "hello"));
    EXPECT_EQ(query.return_size, 5U);
    unsigned char raw[8];
    // With a real buffer, the type is checked, so an octet entry refuses UTF-8 text.
    KVD_PARAM wrong = KVD_PARAM_construct_octet_string("s", raw, sizeof(raw));
    EXPECT_FALSE(KVD_PARAM_set_utf8_string(&wrong, "hello"));

    /* Reading: allocated, into a buffer, and the terminator rule at a full buffer. */
    char text[] = "hello";
    KVD_PARAM src = KVD_PARAM_construct_utf8_string("s", text, 5);
    char *out = nullptr;
    // A capacity of 0 asks for an allocated, terminated copy, which the caller must release with
    // KORVID_free.
    ASSERT_TRUE(KVD_PARAM_get_utf8_string(&src, &out, 0));
    EXPECT_STREQ(out, "hello");
    KORVID_free(out);
    char six[6], five[5];
    char *p6 = six, *p5 = five;
    EXPECT_TRUE(KVD_PARAM_get_utf8_string(&src, &p6, sizeof(six)));
    EXPECT_STREQ(six, "hello");
    // Five characters need six bytes, with the terminator. A 5-byte or 4-byte buffer fails,
    // because the data has no terminator inside its 5 bytes.
    EXPECT_FALSE(KVD_PARAM_get_utf8_string(&src, &p5, sizeof(five)));
    EXPECT_FALSE(KVD_PARAM_get_utf8_string(&src, &p5, 4));
    /* A text that ends inside the data fits a buffer of the data's size. */
    char padded[] = {'h', 'i', 0, 0, 0};
    KVD_PARAM pad = KVD_PARAM_construct_utf8_string("s", padded, sizeof(padded));
    EXPECT_TRUE(KVD_PARAM_get_utf8_string(&pad, &p5, sizeof(five)));
    EXPECT_STREQ(five, "hi");
    EXPECT_FALSE(KVD_PARAM_get_utf8_string(&wrong, &p5, sizeof(five)));
}

TEST(Params, OctetStrings)
{
    const unsigned char data[] = {1, 2, 3, 4};
    unsigned char buf[6] = {};
    KVD_PARAM p = KVD_PARAM_construct_octet_string("o", buf, sizeof(buf));
    // return_size is the 4 bytes written, not the 6-byte capacity.
    ASSERT_TRUE(KVD_PARAM_set_octet_string(&p, data, 4));
    EXPECT_EQ(p.return_size, 4U);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(data, data + 4));
    KVD_PARAM small = KVD_PARAM_construct_octet_string("o", buf, 3);
    // The data does not fit, so the set fails, but the needed length of 4 is recorded. Null source
    // data fails outright.
    EXPECT_FALSE(KVD_PARAM_set_octet_string(&small, data, 4));
    EXPECT_EQ(small.return_size, 4U);
    EXPECT_FALSE(KVD_PARAM_set_octet_string(&p, nullptr, 4));

    KVD_PARAM src = KVD_PARAM_construct_octet_string("o", const_cast<unsigned char *>(data), 4);
    size_t used = 0;
    /* A size query through used alone. */
    EXPECT_TRUE(KVD_PARAM_get_octet_string(&src, nullptr, 0, &used));
    EXPECT_EQ(used, 4U);
    /* Asked to allocate, the capacity is what was allocated: the call succeeds (no leak either). */
    void *out = nullptr;
    used = 0;
    ASSERT_TRUE(KVD_PARAM_get_octet_string(&src, &out, 0, &used));
    EXPECT_EQ(used, 4U);
    EXPECT_EQ(std::memcmp(out, data, 4), 0);
    KORVID_free(out);
    /* An empty value still gets a block of its own. */
    KVD_PARAM empty = KVD_PARAM_construct_octet_string("o", buf, 0);
    out = nullptr;
    ASSERT_TRUE(KVD_PARAM_get_octet_string(&empty, &out, 0, &used));
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(used, 0U);
    KORVID_free(out);

    unsigned char three[3];
    void *p3 = three;
    // A 3-byte buffer cannot take 4 bytes. With neither a destination nor a length pointer there
    // is nothing to do, and the call fails.
    EXPECT_FALSE(KVD_PARAM_get_octet_string(&src, &p3, sizeof(three), &used));
    EXPECT_FALSE(KVD_PARAM_get_octet_string(&src, nullptr, 0, nullptr));
    KVD_PARAM no_data = KVD_PARAM_construct_octet_string("o", nullptr, 7);
    used = 0;
    // An entry with null data and a size of 7 fails the copy, but still reports 7 through used.
    EXPECT_FALSE(KVD_PARAM_get_octet_string(&no_data, &p3, sizeof(three), &used));
    EXPECT_EQ(used, 7U);
}

TEST(Params, PointersAndBorrowing)
{
    const char *text_ptr = nullptr;
    const void *bytes_ptr = nullptr;
    KVD_PARAM tp = KVD_PARAM_construct_utf8_ptr("t", const_cast<char **>(&text_ptr), 0);
    KVD_PARAM op = KVD_PARAM_construct_octet_ptr("o", const_cast<void **>(&bytes_ptr), 0);
    static const char hello[] = "hello";
    static const unsigned char bytes[] = {9, 8, 7};

    ASSERT_TRUE(KVD_PARAM_set_utf8_ptr(&tp, hello));
    // The text pointer is stored in the caller's variable, and return_size records its length, 5.
    EXPECT_EQ(tp.return_size, 5U);
    EXPECT_EQ(text_ptr, hello);
    ASSERT_TRUE(KVD_PARAM_set_octet_ptr(&op, bytes, 3));
    EXPECT_EQ(op.return_size, 3U);
    EXPECT_EQ(bytes_ptr, bytes);
    /* The wrong kind fails, after recording the length. */
    EXPECT_FALSE(KVD_PARAM_set_utf8_ptr(&op, hello));
    EXPECT_EQ(op.return_size, 5U);
    EXPECT_FALSE(KVD_PARAM_set_octet_ptr(&tp, bytes, 3));
    // A null text pointer is accepted and records a length of 0.
    ASSERT_TRUE(KVD_PARAM_set_utf8_ptr(&tp, nullptr));
    EXPECT_EQ(tp.return_size, 0U);
    ASSERT_TRUE(KVD_PARAM_set_utf8_ptr(&tp, hello));

    const char *t = nullptr;
    const void *o = nullptr;
    size_t used = 0;
    // The octet pointer getter reports data_size as the length, so the entry made with size 0 is
    // given 3 first.
    op.data_size = 3;
    ASSERT_TRUE(KVD_PARAM_get_utf8_ptr(&tp, &t));
    EXPECT_EQ(t, hello);
    ASSERT_TRUE(KVD_PARAM_get_octet_ptr(&op, &o, &used));
    EXPECT_EQ(o, bytes);
    EXPECT_EQ(used, 3U);
    EXPECT_FALSE(KVD_PARAM_get_utf8_ptr(&op, &t));
    EXPECT_FALSE(KVD_PARAM_get_octet_ptr(&tp, &o, &used));

    /* Borrowing accepts both the string and the pointer forms. */
    char text[] = "abc";
    unsigned char raw[] = {1, 2};
    KVD_PARAM ts = KVD_PARAM_construct_utf8_string("t", text, 0);
    KVD_PARAM os = KVD_PARAM_construct_octet_string("o", raw, 2);
    // The string forms give back the entry's own buffer. The pointer forms give back the stored
    // pointer. A kind mismatch fails either way.
    ASSERT_TRUE(KVD_PARAM_get_utf8_string_ptr(&ts, &t));
    EXPECT_EQ(t, text);
    ASSERT_TRUE(KVD_PARAM_get_utf8_string_ptr(&tp, &t));
    EXPECT_EQ(t, hello);
    ASSERT_TRUE(KVD_PARAM_get_octet_string_ptr(&os, &o, &used));
    EXPECT_EQ(o, raw);
    EXPECT_EQ(used, 2U);
    ASSERT_TRUE(KVD_PARAM_get_octet_string_ptr(&op, &o, &used));
    EXPECT_EQ(o, bytes);
    EXPECT_FALSE(KVD_PARAM_get_utf8_string_ptr(&os, &t));
    EXPECT_FALSE(KVD_PARAM_get_octet_string_ptr(&ts, &o, &used));
}

/* Values from text, read back through the ordinary getters. */
class ParamsFromText : public testing::Test {
protected:
    // A size of 0 means the value's own length sets the size. A fixed size is a limit the text
    // must fit within.
    KVD_PARAM defs[9] = {
        {"i1", KVD_PARAM_INTEGER, nullptr, 1, 0},
        {"i0", KVD_PARAM_INTEGER, nullptr, 0, 0},
        {"u0", KVD_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
        {"u2", KVD_PARAM_UNSIGNED_INTEGER, nullptr, 2, 0},
        {"s", KVD_PARAM_UTF8_STRING, nullptr, 0, 0},
        {"o", KVD_PARAM_OCTET_STRING, nullptr, 0, 0},
        {"r", KVD_PARAM_REAL, nullptr, 8, 0},
        {"i8", KVD_PARAM_INTEGER, nullptr, 8, 0},
        KVD_PARAM_END,
    };
    KVD_PARAM out = {};

    bool make(const char *key, const char *value, size_t n = 0)
    {
        // Releases the previous result first, so a test can call make several times in a row.
        KORVID_free(out.data);
        out = {};
        int found = -1;
        bool ok = KVD_PARAM_allocate_from_text(&out, defs, key, value, n, &found) == 1;
        // Every key this fixture uses must be found in the definitions, whether or not the
        // conversion then succeeds.
        EXPECT_EQ(found, 1) << key;
        // After a failure, out is cleared, so the next make or TearDown frees only null.
        if (!ok)
            out = {};
        return ok;
    }
    Bytes data() const
    {
        auto *p = static_cast<const unsigned char *>(out.data);
        // Copies exactly data_size bytes. Multi-byte numbers therefore come out least significant
        // byte first.
        return Bytes(p, p + out.data_size);
    }
    void TearDown() override { KORVID_free(out.data); }
};

TEST_F(ParamsFromText, SignedNumbers)
{
    struct {
        const char *key, *value;
        int64_t expect;
        size_t size;
    } const cases[] = {
        {"i1", "-128", -128, 1},
        {"i1", "127", 127, 1},
        {"i1", "0", 0, 1},
        /* Sized by the value, a signed entry keeps room for its sign bit. */
        {"i0", "128", 128, 2},
        {"i0", "-128", -128, 1},
        {"i0", "127", 127, 1},
        {"i0", "-129", -129, 2},
        {"i0", "-1", -1, 1},
        {"i0", "0", 0, 1},
        {"i0", "255", 255, 2},
        {"i0", "-0x8000", -32768, 2},
        {"i8", "-9223372036854775808", INT64_MIN, 8},
        {"hexi0", "-ff", -255, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "=" << c.value);
        ASSERT_TRUE(make(c.key, c.value));
        EXPECT_EQ(out.data_size, c.size);
        // A value made from text starts out unmodified.
        EXPECT_EQ(out.return_size, KVD_PARAM_UNMODIFIED);
        int64_t v = 0;
        ASSERT_TRUE(KVD_PARAM_get_int64(&out, &v));
        EXPECT_EQ(v, c.expect);
    }
}

TEST_F(ParamsFromText, UnsignedNumbers)
{
    // 65536 is 0x010000, stored low byte first as 00 00 01. An unsigned 255 needs no sign bit, so
    // it fits in one byte.
    ASSERT_TRUE(make("u0", "65536"));
    EXPECT_EQ(data(), (Bytes{0, 0, 1}));
    ASSERT_TRUE(make("u0", "255"));
    EXPECT_EQ(data(), (Bytes{0xFF}));
    ASSERT_TRUE(make("u2", "65535"));
    EXPECT_EQ(data(), (Bytes{0xFF, 0xFF}));
    ASSERT_TRUE(make("hexu0", "0102030405060708090A"));
    EXPECT_EQ(data(), (Bytes{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_TRUE(make("u0", "0x10"));
    EXPECT_EQ(data(), (Bytes{0x10}));
}

TEST_F(ParamsFromText, FixedSizesKeepTheirLimits)
{
    struct {
        const char *key, *value;
    } const too_big[] = {{"i1", "128"}, {"i1", "-129"}, {"u2", "65536"}, {"i8", "9223372036854775808"}};
    for (const auto &c : too_big) {
        SCOPED_TRACE(c.value);
        ERR_clear_error();
        // Each value overflows its fixed size, and the last error must name prepare_from_text with
        // TOO_SMALL_BUFFER.
        EXPECT_FALSE(make(c.key, c.value));
        const char *func = nullptr;
        unsigned long e = ERR_peek_last_error_func(&func);
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
        EXPECT_EQ(ERR_GET_REASON(e), CRYPTO_R_TOO_SMALL_BUFFER);
        EXPECT_STREQ(func, "prepare_from_text");
    }
    ERR_clear_error();
    // Text that is not a number fails, in both decimal and hex forms.
    EXPECT_FALSE(make("i1", "abc"));
    EXPECT_FALSE(make("hexi1", "zz"));
}

TEST_F(ParamsFromText, StringsAndOctets)
{
    ASSERT_TRUE(make("s", "hello"));
    // data_size counts 5 characters, and the data is also terminated, so it reads as a C string.
    EXPECT_EQ(out.data_size, 5U);
    EXPECT_STREQ(static_cast<const char *>(out.data), "hello");

    ERR_clear_error();
    // Hex input is refused for UTF-8 entries, with ERR_R_PASSED_INVALID_ARGUMENT.
    EXPECT_FALSE(make("hexs", "41"));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT);
    ERR_clear_error();

    // Hex octets allow colon separators and either case. A non-hex digit or an odd number of
    // digits fails.
    ASSERT_TRUE(make("hexo", "01:02"));
    EXPECT_EQ(data(), (Bytes{1, 2}));
    ASSERT_TRUE(make("hexo", "0a0B0c"));
    EXPECT_EQ(data(), (Bytes{10, 11, 12}));
    // An explicit length keeps the embedded zero byte, so all five bytes are stored.
    ASSERT_TRUE(make("o", "ab\0cd", 5));
    EXPECT_EQ(data(), (Bytes{'a', 'b', 0, 'c', 'd'}));
    EXPECT_FALSE(make("hexo", "0g"));
    EXPECT_FALSE(make("hexo", "012"));
    ERR_clear_error();

    /* Types without a text form get an empty value. */
    ASSERT_TRUE(make("r", "1.5"));
    EXPECT_EQ(out.data_size, 0U);
}

TEST_F(ParamsFromText, UnknownKeysAndNulls)
{
    int found = -1;
    // An unknown key fails and sets found to 0. A null output or a null definition table fails
    // too, and found may be null.
    EXPECT_FALSE(KVD_PARAM_allocate_from_text(&out, defs, "nope", "1", 0, &found));
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(KVD_PARAM_allocate_from_text(&out, defs, "hexnope", "1", 0, nullptr));
    EXPECT_FALSE(KVD_PARAM_allocate_from_text(nullptr, defs, "i1", "1", 0, &found));
    EXPECT_FALSE(KVD_PARAM_allocate_from_text(&out, nullptr, "i1", "1", 0, &found));
    /* Keys compare case-sensitively. */
    EXPECT_FALSE(KVD_PARAM_allocate_from_text(&out, defs, "I1", "1", 0, &found));
    EXPECT_EQ(found, 0);
}

} // namespace
