// SPDX-License-Identifier: Apache-2.0
/*
 * Identifier and length octets, INTEGER/ENUMERATED and BIT STRING values.
 */
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/bn.h>
#include <korvid/crypto.h>

#include "asn1/asn1_test_util.h"
#include "crypto/internal/asn1.h"

using asn1_test::hex;
using asn1_test::last_error;
using asn1_test::to_hex;

namespace {

// One ASN1_get_object case: hex input plus the expected return bits, outputs and queued error
// reason.
struct HeaderCase {
    const char *der;
    int ret;     /* result bits */
    // A value of -1 marks a failed parse, where the outputs are not checked and the input pointer
    // must stay put instead.
    long length; /* content length when the header parsed */
    int tag;
    int xclass;
    int reason; /* raised reason, 0 for none */
};

// Worked example: "02 81 05 ..." uses the long length form, where 0x81 means one length byte
// follows, giving 5. "30 80" returns 0x21, the constructed bit 0x20 plus 0x01 for indefinite
// length. "04 05 01 02" parses a header claiming 5 content bytes when only 2 remain, so it returns
// 0x80 with TOO_LONG but still fills the outputs.
const HeaderCase header_cases[] = {
    {"02 01 05", 0, 1, 2, 0, 0},
    {"02 81 05 01 02 03 04 05", 0, 5, 2, 0, 0}, /* non-minimal long form is accepted */
    {"30 80 00 00", 0x21, 0, 16, 0, 0},
    {"BF 81 00 00", 0x20, 0, 128, 0x80, 0},
    {"DF 20 00", 0, 0, 32, 0xc0, 0},
    {"5F 1F 00", 0, 0, 31, 0x40, 0},
    {"04 82 00 01 AA", 0, 1, 4, 0, 0}, /* leading zero length bytes are skipped */
    {"04 81 00", 0, 0, 4, 0, 0},       /* a long-form empty value may end the input */
    {"30 82 00 00", 0x20, 0, 16, 0, 0},
    {"04 81 01", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG},
    {"02 81", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG},
    {"02 80 00 00", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG}, /* indefinite primitive */
    {"02", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG},
    {"1F 81", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG},
    {"1F 88 80 80 80 00 00", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG}, /* tag above 2^31 */
    {"04 89 01 00 00 00 00 00 00 00 00 00", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG},
    {"04 88 80 00 00 00 00 00 00 00 00", 0x80, -1, 0, 0, ASN1_R_HEADER_TOO_LONG},
    {"04 05 01 02", 0x80, 5, 4, 0, ASN1_R_TOO_LONG}, /* outputs still set */
};

} // namespace

TEST(Asn1Header, GetObjectTable)
{
    for (const auto &c : header_cases) {
        SCOPED_TRACE(c.der);
        auto in = hex(c.der);
        const unsigned char *p = in.data();
        // Start values that the call must overwrite, so a success case cannot pass on leftovers.
        long len = -1;
        int tag = -1, xclass = -1;
        int ret = ASN1_get_object(&p, &len, &tag, &xclass, static_cast<long>(in.size()));
        EXPECT_EQ(ret, c.ret);
        if (c.length >= 0) {
            EXPECT_EQ(len, c.length);
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(xclass, c.xclass);
        } else {
            // On a failed header the input pointer must not move, so callers can report or retry
            // from the same position.
            EXPECT_EQ(p, in.data());
        }
        // Success cases also require an empty error queue, so the call may not leave stray errors
        // behind.
        if (c.reason != 0)
            EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, c.reason));
        else
            EXPECT_EQ(ERR_peek_error(), 0UL);
    }
    // A single byte with a maximum length of 0 fails with TOO_SMALL rather than HEADER_TOO_LONG.
    const unsigned char one = 2;
    const unsigned char *p = &one;
    long len;
    int tag, xclass;
    EXPECT_EQ(ASN1_get_object(&p, &len, &tag, &xclass, 0), 0x80);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, ASN1_R_TOO_SMALL));
}

TEST(Asn1Header, PutObjectRoundTrips)
{
    // Each row is the header ASN1_put_object should write; constructed 2 selects the indefinite
    // form "80".
    struct {
        int constructed, length, tag, xclass;
        const char *hdr;
    } cases[] = {
        {0, 5, 2, 0, "0205"},       {1, 127, 16, 0, "307F"},
        {1, 128, 16, 0, "308180"},  {0, 0x10000, 4, 0, "0483010000"},
        {2, 0, 16, 0, "3080"},      {1, 3, 0, 0x80, "A003"},
        {0, 1, 31, 0x40, "5F1F01"}, {0, 1, 200, 0xc0, "DF814801"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hdr);
        unsigned char buf[16];
        unsigned char *p = buf;
        ASN1_put_object(&p, c.constructed, c.length, c.tag, c.xclass);
        EXPECT_EQ(to_hex(buf, static_cast<size_t>(p - buf)), c.hdr);
        // ASN1_object_size counts header plus content, plus 2 bytes of end-of-contents for the
        // indefinite form; for "3080" with length 0 that is 2 + 0 + 2 = 4.
        int total = ASN1_object_size(c.constructed, c.length, c.tag);
        EXPECT_EQ(total, (p - buf) + c.length + (c.constructed == 2 ? 2 : 0));
    }
    // A negative length, and a length so close to INT_MAX that adding the header would overflow,
    // both return -1.
    EXPECT_EQ(ASN1_object_size(0, -1, 4), -1);
    EXPECT_EQ(ASN1_object_size(0, INT_MAX - 5, 4), -1);
    // Nonzero start bytes show that ASN1_put_eoc really writes the two zero octets.
    unsigned char eoc[2] = {1, 1};
    unsigned char *p = eoc;
    EXPECT_EQ(ASN1_put_eoc(&p), 2);
    EXPECT_EQ(eoc[0] | eoc[1], 0);
}

TEST(Asn1Header, CheckInfiniteEnd)
{
    const unsigned char data[] = {0, 0, 5};
    const unsigned char *p = data;
    // The first call sees 00 00 and steps past it. The second is positioned at 05 and returns 0
    // without a match. The third, with no bytes left, counts an empty input as the end.
    EXPECT_EQ(ASN1_const_check_infinite_end(&p, 3), 1);
    EXPECT_EQ(p, data + 2);
    EXPECT_EQ(ASN1_const_check_infinite_end(&p, 1), 0);
    EXPECT_EQ(ASN1_const_check_infinite_end(&p, 0), 1);
}

TEST(Asn1Header, TagBitsAndNames)
{
    EXPECT_EQ(ASN1_tag2bit(V_ASN1_UTF8STRING), 0x2000UL);
    EXPECT_EQ(ASN1_tag2bit(V_ASN1_SEQUENCE), 0x10000UL);
    // Only tags that have a string-type bit map to one; 17 and 31 give 0 here.
    EXPECT_EQ(ASN1_tag2bit(29), 0x1000UL);
    EXPECT_EQ(ASN1_tag2bit(17), 0UL);
    EXPECT_EQ(ASN1_tag2bit(31), 0UL);
    // Negative INTEGER names print as plain INTEGER, and a tag past the name table prints
    // "(unknown)".
    EXPECT_STREQ(ASN1_tag2str(V_ASN1_NEG_INTEGER), "INTEGER");
    EXPECT_STREQ(ASN1_tag2str(30), "BMPSTRING");
    EXPECT_STREQ(ASN1_tag2str(40), "(unknown)");
}

TEST(Asn1String, SetCopyCompare)
{
    ASN1_STRING *a = ASN1_STRING_new();
    ASSERT_NE(a, nullptr);
    // A fresh ASN1_STRING defaults to OCTET STRING.
    EXPECT_EQ(ASN1_STRING_type(a), V_ASN1_OCTET_STRING);
    ASSERT_EQ(ASN1_STRING_set(a, "hello", -1), 1);
    EXPECT_EQ(ASN1_STRING_length(a), 5);
    // The stored data carries a terminating zero past the five content bytes.
    EXPECT_EQ(ASN1_STRING_get0_data(a)[5], 0);
    // Setting from a null pointer with length -1 fails, since -1 asks for strlen.
    EXPECT_EQ(ASN1_STRING_set(a, nullptr, -1), 0);
    ASN1_STRING *b = ASN1_STRING_dup(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ASN1_STRING_cmp(a, b), 0);
    // Comparison includes the type, so the same bytes compare unequal once the types differ.
    b->type = V_ASN1_IA5STRING;
    EXPECT_NE(ASN1_STRING_cmp(a, b), 0);
    ASSERT_EQ(ASN1_STRING_set(b, "hell", 4), 1);
    EXPECT_GT(ASN1_STRING_cmp(a, b), 0); /* length first */
    /* copy keeps the destination's embedded bit */
    ASN1_STRING embedded = {0, 0, nullptr, ASN1_STRING_FLAG_EMBED};
    // The stack-held string has no data of its own, so copy must allocate the five bytes into it.
    ASSERT_EQ(ASN1_STRING_copy(&embedded, a), 1);
    EXPECT_EQ(embedded.flags, ASN1_STRING_FLAG_EMBED);
    // With the embedded flag set, free releases the data and clears the pointer but leaves the
    // struct, which lives on the stack here.
    ASN1_STRING_free(&embedded); /* frees data only */
    EXPECT_EQ(embedded.data, nullptr);
    ASN1_STRING_free(a);
    ASN1_STRING_clear_free(b);
}

namespace {

// Content octets of an INTEGER without tag or length, with the decimal value they must decode to.
struct IntCase {
    const char *content;
    const char *value; /* decimal value, nullptr when rejected */
    int reason;
};

// Worked examples: "80" alone is -128 in two's complement, so +128 needs the pad "0080". "FF7F" is
// -129 because dropping FF would leave 7F, which is +127. "007F" is refused because 7F already
// reads as 127 without the pad, and "FF80" is refused because 80 alone already means -128. Empty
// content is refused with its own reason.
const IntCase int_cases[] = {
    {"00", "0", 0},
    {"7F", "127", 0},
    {"0080", "128", 0},
    {"80", "-128", 0},
    {"FF", "-1", 0},
    {"FF00", "-256", 0},
    {"FF7F", "-129", 0},
    {"FF0000", "-65536", 0},
    {"0100", "256", 0},
    {"", nullptr, ASN1_R_ILLEGAL_ZERO_CONTENT},
    {"007F", nullptr, ASN1_R_ILLEGAL_PADDING},
    {"FF80", nullptr, ASN1_R_ILLEGAL_PADDING},
    {"0000", nullptr, ASN1_R_ILLEGAL_PADDING},
};

} // namespace

TEST(Asn1Integer, ContentRoundTrips)
{
    for (const auto &c : int_cases) {
        SCOPED_TRACE(c.content);
        auto in = hex(c.content);
        const unsigned char *p = in.data();
        // A null first argument makes the decoder allocate the result; on success the input
        // pointer must move to the end of the content.
        ASN1_INTEGER *a = kvd_c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(in.size()));
        if (c.value == nullptr) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, c.reason));
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(p, in.data() + in.size());
        int64_t v;
        ASSERT_EQ(ASN1_INTEGER_get_int64(&v, a), 1);
        EXPECT_EQ(std::to_string(v), c.value);
        // A null output asks only for the length; the second call writes that many bytes and must
        // return the same count.
        int n = kvd_i2c_ASN1_INTEGER(a, nullptr);
        std::vector<unsigned char> out(static_cast<size_t>(n));
        unsigned char *q = out.data();
        EXPECT_EQ(kvd_i2c_ASN1_INTEGER(a, &q), n);
        EXPECT_EQ(to_hex(out.data(), out.size()), c.content);
        /* the machine-integer path gives the same content */
        int neg = 0;
        uint64_t r;
        const unsigned char *p2 = in.data();
        // This path returns the magnitude and a separate sign flag instead of an ASN1_INTEGER;
        // re-encoding them must give the original content, padding included.
        ASSERT_EQ(kvd_c2i_uint64_int(&r, &neg, &p2, static_cast<long>(in.size())), 1);
        unsigned char buf[10];
        int m = kvd_i2c_uint64_int(buf, r, neg);
        EXPECT_EQ(to_hex(buf, static_cast<size_t>(m)), c.content);
        ASN1_STRING_free(a);
    }
}

TEST(Asn1Integer, Int64Limits)
{
    ASN1_INTEGER *a = ASN1_STRING_type_new(V_ASN1_INTEGER);
    ASSERT_NE(a, nullptr);
    int64_t v;
    uint64_t u;
    // INT64_MIN is stored with the NEG_INTEGER type, and reading it as uint64 is refused as
    // negative.
    ASSERT_EQ(ASN1_INTEGER_set_int64(a, INT64_MIN), 1);
    EXPECT_EQ(a->type, V_ASN1_NEG_INTEGER);
    ASSERT_EQ(ASN1_INTEGER_get_int64(&v, a), 1);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(ASN1_INTEGER_get_uint64(&u, a), 0);
    EXPECT_EQ(last_error().second, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
    // UINT64_MAX does not fit int64, so get_int64 fails with TOO_LARGE and the legacy
    // ASN1_INTEGER_get returns -1.
    ASSERT_EQ(ASN1_INTEGER_set_uint64(a, UINT64_MAX), 1);
    EXPECT_EQ(ASN1_INTEGER_get_int64(&v, a), 0);
    EXPECT_EQ(last_error().second, ASN1_R_TOO_LARGE);
    EXPECT_EQ(ASN1_INTEGER_get(a), -1);
    // Empties the queue so the later last_error calls read only errors raised after this point.
    ERR_clear_error();
    ASSERT_EQ(ASN1_INTEGER_get_uint64(&u, a), 1);
    EXPECT_EQ(u, UINT64_MAX);
    /* -(2^63 + 1) */
    a->type = V_ASN1_NEG_INTEGER;
    // The 8-byte buffer left by UINT64_MAX is reused: data holds the big-endian magnitude
    // 0x8000000000000001, which with the negative type is -(2^63 + 1), one below INT64_MIN, hence
    // TOO_SMALL.
    a->data[0] = 0x80;
    a->data[7] = 1;
    a->length = 8;
    EXPECT_EQ(ASN1_INTEGER_get_int64(&v, a), 0);
    EXPECT_EQ(last_error().second, ASN1_R_TOO_SMALL);
    // Zero is stored as the single byte 00, not as empty content.
    ASSERT_EQ(ASN1_INTEGER_set(a, 0), 1);
    EXPECT_EQ(to_hex(a->data, static_cast<size_t>(a->length)), "00");
    // The ENUMERATED getters refuse a value typed INTEGER; the long-returning form reports that as
    // -1.
    EXPECT_EQ(ASN1_ENUMERATED_get_int64(&v, a), 0);
    EXPECT_EQ(last_error().second, ASN1_R_WRONG_INTEGER_TYPE);
    EXPECT_EQ(ASN1_ENUMERATED_get(a), -1);
    // A null integer reads as 0 in the legacy getter.
    EXPECT_EQ(ASN1_INTEGER_get(nullptr), 0);
    ASN1_ENUMERATED *e = ASN1_STRING_type_new(V_ASN1_ENUMERATED);
    // A negative ENUMERATED gets NEG_ENUMERATED, the enumerated counterpart of NEG_INTEGER.
    ASSERT_EQ(ASN1_ENUMERATED_set(e, -5), 1);
    EXPECT_EQ(e->type, V_ASN1_NEG_ENUMERATED);
    EXPECT_EQ(ASN1_ENUMERATED_get(e), -5);
    ASN1_STRING_free(e);
    ASN1_STRING_free(a);
}

TEST(Asn1Integer, BigNumbersAndCompare)
{
    BIGNUM *bn = nullptr;
    // 17 bytes, too large for any machine integer, so only the BIGNUM path can carry it.
    auto big = hex("0123456789ABCDEF0123456789ABCDEF01");
    BIGNUM *src = BN_bin2bn(big.data(), static_cast<int>(big.size()), nullptr);
    ASSERT_NE(src, nullptr);
    BN_set_negative(src, 1);
    ASN1_INTEGER *a = BN_to_ASN1_INTEGER(src, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, V_ASN1_NEG_INTEGER);
    // The data holds the magnitude in big-endian order with no two's complement; the sign lives
    // only in the type.
    EXPECT_EQ(to_hex(a->data, static_cast<size_t>(a->length)), "0123456789ABCDEF0123456789ABCDEF01");
    bn = ASN1_INTEGER_to_BN(a, nullptr);
    ASSERT_NE(bn, nullptr);
    EXPECT_EQ(BN_cmp(bn, src), 0);
    // The ENUMERATED conversion refuses an INTEGER-typed value, just as the machine-integer
    // getters do.
    EXPECT_EQ(ASN1_ENUMERATED_to_BN(a, nullptr), nullptr);
    EXPECT_EQ(last_error().second, ASN1_R_WRONG_INTEGER_TYPE);
    // Zero converts to the positive type with the single byte 00.
    BN_zero(src);
    ASN1_INTEGER *z = BN_to_ASN1_INTEGER(src, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->type, V_ASN1_INTEGER);
    EXPECT_EQ(to_hex(z->data, static_cast<size_t>(z->length)), "00");
    ASN1_INTEGER *one = ASN1_STRING_type_new(V_ASN1_INTEGER);
    ASN1_INTEGER *mone = ASN1_STRING_type_new(V_ASN1_INTEGER);
    ASN1_INTEGER_set(one, 1);
    ASN1_INTEGER_set(mone, -2);
    // Signed comparison: 0 > -2, -2 < 1 and 1 > 0. For two negatives the larger magnitude is the
    // smaller value, so -1 > -2.
    EXPECT_EQ(ASN1_INTEGER_cmp(z, mone), 1);
    EXPECT_EQ(ASN1_INTEGER_cmp(mone, one), -1);
    EXPECT_GT(ASN1_INTEGER_cmp(one, z), 0);
    ASN1_INTEGER_set(one, -1);
    EXPECT_GT(ASN1_INTEGER_cmp(one, mone), 0); /* -1 > -2 */
    for (auto *s : {a, z, one, mone})
        ASN1_STRING_free(s);
    BN_free(bn);
    BN_free(src);
}

TEST(Asn1Integer, UnsignedDecode)
{
    struct {
        const char *der;
        const char *magnitude;
        int reason;
    } cases[] = {
        {"020180", "80", 0},
        {"02020080", "80", 0},
        {"020100", "00", 0},
        {"0403010203", nullptr, ASN1_R_EXPECTING_AN_INTEGER},
        {"0281", nullptr, ASN1_R_BAD_OBJECT_HEADER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.der);
        auto in = hex(c.der);
        const unsigned char *p = in.data();
        // A wrong tag (OCTET STRING here) and a truncated header fail with different reasons.
        ASN1_INTEGER *a = d2i_ASN1_UINTEGER(nullptr, &p, static_cast<long>(in.size()));
        if (c.magnitude == nullptr) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(last_error().second, c.reason);
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, V_ASN1_INTEGER);
        EXPECT_EQ(to_hex(a->data, static_cast<size_t>(a->length)), c.magnitude);
        ASN1_STRING_free(a);
    }
}

TEST(Asn1BitString, ContentConversions)
{
    struct {
        const char *content;
        const char *reencoded; /* nullptr when rejected */
        int reason;
    } cases[] = {
        {"00", "00", 0},
        {"06 80 40", "068040", 0},
        {"06 80 7F", "068040", 0}, /* unused bits are cleared */
        {"07 FF", "0780", 0},
        {"", nullptr, ASN1_R_STRING_TOO_SHORT},
        {"08 00", nullptr, ASN1_R_INVALID_BIT_STRING_BITS_LEFT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        auto in = hex(c.content);
        const unsigned char *p = in.data();
        // Empty content has no count byte, and a count of 8 is refused because a whole byte cannot
        // be unused.
        ASN1_BIT_STRING *a = kvd_c2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(in.size()));
        if (c.reencoded == nullptr) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(last_error().second, c.reason);
            continue;
        }
        ASSERT_NE(a, nullptr);
        unsigned char out[8];
        unsigned char *q = out;
        int n = kvd_i2c_ASN1_BIT_STRING(a, &q);
        EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), c.reencoded);
        ASN1_STRING_free(a);
    }
}

TEST(Asn1BitString, SetGetCheck)
{
    ASN1_BIT_STRING *a = ASN1_STRING_type_new(V_ASN1_BIT_STRING);
    ASSERT_NE(a, nullptr);
    // Bits count from the top of the first byte: bit 0 is 0x80 of byte 0 and bit 9 is 0x40 of byte
    // 1. Byte 1 uses only its top two bits, so six bits are unused, which gives "06 80 40".
    ASSERT_EQ(ASN1_BIT_STRING_set_bit(a, 0, 1), 1);
    ASSERT_EQ(ASN1_BIT_STRING_set_bit(a, 9, 1), 1);
    unsigned char out[8];
    unsigned char *q = out;
    int n = kvd_i2c_ASN1_BIT_STRING(a, &q);
    EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), "068040");
    EXPECT_EQ(ASN1_BIT_STRING_get_bit(a, 9), 1);
    EXPECT_EQ(ASN1_BIT_STRING_get_bit(a, 8), 0);
    // Reading a bit past the stored bytes returns 0 instead of failing.
    EXPECT_EQ(ASN1_BIT_STRING_get_bit(a, 100), 0);
    const unsigned char allow_both[] = {0x80, 0x40};
    const unsigned char allow_first[] = {0x80};
    // check passes only when every set bit is also set in the allowed pattern; allow_first has no
    // second byte, so bit 9 falls outside it.
    EXPECT_EQ(ASN1_BIT_STRING_check(a, allow_both, 2), 1);
    EXPECT_EQ(ASN1_BIT_STRING_check(a, allow_first, 1), 0);
    /* clearing past the end does nothing; clearing the last bit drops the byte */
    ASSERT_EQ(ASN1_BIT_STRING_set_bit(a, 40, 0), 1);
    // Clearing bit 40 leaves the two stored bytes unchanged.
    EXPECT_EQ(a->length, 2);
    // With bit 9 cleared, byte 1 is zero and is dropped. Only bit 0 remains, so seven bits are
    // unused and the encoding is "07 80".
    ASSERT_EQ(ASN1_BIT_STRING_set_bit(a, 9, 0), 1);
    EXPECT_EQ(a->length, 1);
    q = out;
    n = kvd_i2c_ASN1_BIT_STRING(a, &q);
    EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), "0780");
    ASN1_STRING_free(a);
}
