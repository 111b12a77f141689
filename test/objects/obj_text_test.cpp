// SPDX-License-Identifier: Apache-2.0
/*
 * Dotted text and content octets both ways (arcs of any size, the first-arc
 * rules, malformed input), DER encoding and decoding of OBJECT IDENTIFIER,
 * and the text writers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/objects.h>

#include "crypto/internal/objects.h"
#include "obj_test_util.h"

namespace {

using obj_test::hex;
using obj_test::last_error;
using obj_test::unhex;

// One dotted-text vector: content is the expected content octets in hex, without tag or length,
// and reason is the ASN1 reason expected as the newest error when the text is refused.
struct TextCase {
    const char *text;
    const char *content; /* hex, or nullptr when the text is refused */
    int reason;          /* ASN1 reason when refused */
};

// In each content value the first two arcs merge into 40*first+second, and every arc is then
// written base 128 with the high bit set on all but its last byte. For example, "2.999" gives
// 80+999=1079=8*128+55, so 0x88 0x37, and "2.48" gives 128, so 0x81 0x00. "1 2 840" shows a space
// is taken as a separator.
const TextCase text_cases[] = {
    {"1.2.840.113549", "2A864886F70D", 0},
    {"2.999", "8837", 0},
    {"2.5.4.3", "550403", 0},
    {"1 2 840", "2A8648", 0},
    {"0.0", "00", 0},
    {"0.39", "27", 0},
    {"1.0", "28", 0},
    {"1.39", "4F", 0},
    {"2.0", "50", 0},
    {"2.40", "78", 0},
    {"2.48", "8100", 0},
    /* Arcs around and beyond the 64-bit word. */
    {"1.2.144115188075855871", "2A81FFFFFFFFFFFFFF7F", 0},
    {"1.2.18446744073709551615", "2A81FFFFFFFFFFFFFFFF7F", 0},
    {"1.2.18446744073709551616", "2A82808080808080808000", 0},
    {"2.18446744073709551536", "82808080808080808000", 0},
    {"1.2.12345678901234567890", "2A81ABAAAAB1CED8FC9552", 0},
    {"1.2.123456789012345678901234567890", "2AB1EEC8BFEDC3B9F89DE4F1FC9552", 0},
    {"2.123456789012345678901234567890123456789", "81B9E0F4E9AC81AFFB8BAAEFE8E58AF1E68265", 0},
    /* Refusals. */
    {"1.40", nullptr, ASN1_R_SECOND_NUMBER_TOO_LARGE},
    {"0.40", nullptr, ASN1_R_SECOND_NUMBER_TOO_LARGE},
    {"1.123456789012345678901234567890", nullptr, ASN1_R_SECOND_NUMBER_TOO_LARGE},
    {"3.1", nullptr, ASN1_R_FIRST_NUM_TOO_LARGE},
    {"x.1", nullptr, ASN1_R_FIRST_NUM_TOO_LARGE},
    {"1", nullptr, ASN1_R_MISSING_SECOND_NUMBER},
    {"1-2", nullptr, ASN1_R_INVALID_SEPARATOR},
    {"1.2a", nullptr, ASN1_R_INVALID_DIGIT},
    {"1.2.-3", nullptr, ASN1_R_INVALID_DIGIT},
};

// For each accepted case, the encoder's output, its length-only pass and the printer applied to
// the expected content must all agree.
TEST(ObjText, DottedTextToContentAndBack)
{
    for (const TextCase &c : text_cases) {
        SCOPED_TRACE(c.text);
        // Larger than any content in the table; the longest is 19 bytes.
        unsigned char out[64];
        // With -1 the whole NUL-terminated text is read.
        int n = a2d_ASN1_OBJECT(out, sizeof(out), c.text, -1);
        if (c.content == nullptr) {
            EXPECT_EQ(n, 0);
            // last_error also empties the queue, so each refused case starts the next one clean.
            EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, c.reason));
            // The object constructor must refuse the same text. Its error is dropped by the clear
            // that follows, so the final empty-queue check only catches errors left by accepted
            // cases.
            EXPECT_EQ(OBJ_txt2obj(c.text, 1), nullptr);
            ERR_clear_error();
            continue;
        }
        ASSERT_GT(n, 0);
        EXPECT_EQ(hex(out, n), c.content);
        // A null output with size 0 only measures, and it must give the same byte count.
        EXPECT_EQ(a2d_ASN1_OBJECT(nullptr, 0, c.text, -1), n) << "length-only pass agrees";

        /* Printing the content gives the canonical dotted form. */
        std::vector<unsigned char> content = unhex(c.content);
        char buf[128];
        int len = kvd::obj_content_to_dotted(buf, sizeof(buf), content.data(), content.size());
        std::string canonical = c.text;
        // The printer only emits dots, so spaces in the input are mapped to dots before comparing.
        for (char &ch : canonical)
            ch = ch == ' ' ? '.' : ch;
        EXPECT_EQ(len, static_cast<int>(canonical.size()));
        EXPECT_EQ(buf, canonical);
    }
    // Accepted cases must leave nothing on the error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(ObjText, ContentLengthLimitsAndBufferSize)
{
    unsigned char out[16];
    // A length of 0 means no characters; it yields 0 without queuing an error.
    EXPECT_EQ(a2d_ASN1_OBJECT(out, sizeof(out), "1.2.840", 0), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    /* Only the given number of characters is read. */
    int n = a2d_ASN1_OBJECT(out, sizeof(out), "1.2.840.113549", 5);
    // The first five characters are "1.2.8": 40+2=42=0x2A and 8=0x08.
    EXPECT_EQ(hex(out, n), "2A08");
    /* Three bytes are needed; two do not do. */
    EXPECT_EQ(a2d_ASN1_OBJECT(out, 3, "1.2.840", -1), 3);
    EXPECT_EQ(a2d_ASN1_OBJECT(out, 2, "1.2.840", -1), 0);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, ASN1_R_BUFFER_TOO_SMALL));
    // The arc 2^64 alone needs ten bytes, so the same reason is queued, not a parse error.
    EXPECT_EQ(a2d_ASN1_OBJECT(out, 3, "1.2.18446744073709551616", -1), 0);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, ASN1_R_BUFFER_TOO_SMALL));
}

// Each content ends on a byte with the high bit set, so its last arc never terminates.
TEST(ObjText, MalformedContentIsRefused)
{
    struct {
        const char *content;
    } cases[] = {{"81"}, {"2A86"}, {"2A8648868080"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.content);
        std::vector<unsigned char> v = unhex(c.content);
        char buf[32];
        EXPECT_EQ(kvd::obj_content_to_dotted(buf, sizeof(buf), v.data(), v.size()), -1);
        // A bare object with only data and length set, borrowing the vector's bytes, so it has no
        // NID and no names and is not freed.
        ASN1_OBJECT o{};
        o.data = v.data();
        o.length = static_cast<int>(v.size());
        EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), &o, 1), -1);
        // Without a NID the name form falls back to numbers and fails the same way.
        EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), &o, 0), -1) << "unknown, so printed as numbers";
    }
}

TEST(ObjText, TextIsTruncatedButFullyCounted)
{
    ASN1_OBJECT *cn = OBJ_nid2obj(NID_commonName);
    char buf[16];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(OBJ_obj2txt(buf, 4, cn, 1), 7);
    EXPECT_STREQ(buf, "2.5");
    // A one-byte buffer holds only the terminator.
    EXPECT_EQ(OBJ_obj2txt(buf, 1, cn, 1), 7);
    EXPECT_STREQ(buf, "");
    buf[0] = 'x';
    EXPECT_EQ(OBJ_obj2txt(buf, 0, cn, 1), 7);
    EXPECT_EQ(buf[0], 'x') << "a zero-size buffer is not touched";
    EXPECT_EQ(OBJ_obj2txt(nullptr, 0, cn, 1), 7);

    // The name form returns the name's length, 10, and truncation at size 5 keeps "comm".
    EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), cn, 0), 10);
    EXPECT_STREQ(buf, "commonName");
    EXPECT_EQ(OBJ_obj2txt(buf, 5, cn, 0), 10);
    EXPECT_STREQ(buf, "comm");
    // i2t_ASN1_OBJECT gives the same name form.
    EXPECT_EQ(i2t_ASN1_OBJECT(buf, sizeof(buf), cn), 10);

    /* No object, or no content (even with a name): nothing. */
    EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), nullptr, 0), 0);
    // The table object for NID_hmac yields an empty string and 0.
    EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), OBJ_nid2obj(NID_hmac), 0), 0);
    EXPECT_STREQ(buf, "");

    /* A big arc is cut at the buffer like any other text. */
    ASN1_OBJECT *big = OBJ_txt2obj("1.2.123456789012345678901234567890", 1);
    ASSERT_NE(big, nullptr);
    // The object has no NID, so the name form prints numbers: "1.2." plus 30 digits is 34, of
    // which 9 fit in 10 bytes.
    EXPECT_EQ(OBJ_obj2txt(buf, 10, big, 0), 34);
    EXPECT_STREQ(buf, "1.2.12345");
    ASN1_OBJECT_free(big);
}

TEST(ObjDer, EncodesWithHeader)
{
    // A null *der asks i2d_ASN1_OBJECT to allocate; the caller frees the result with KORVID_free.
    unsigned char *der = nullptr;
    ASN1_OBJECT *cn = OBJ_nid2obj(NID_commonName);
    // A null output pointer only measures: tag, one length byte and three content bytes.
    EXPECT_EQ(i2d_ASN1_OBJECT(cn, nullptr), 5);
    ASSERT_EQ(i2d_ASN1_OBJECT(cn, &der), 5);
    // 06 is the OBJECT IDENTIFIER tag, 03 the length, then the content of 2.5.4.3.
    EXPECT_EQ(hex(der, 5), "0603550403");

    unsigned char buf[8];
    unsigned char *p = buf;
    EXPECT_EQ(i2d_ASN1_OBJECT(cn, &p), 5);
    // Given a caller buffer, the cursor is advanced past what was written.
    EXPECT_EQ(p, buf + 5);
    KORVID_free(der);

    // An object with no content, or no object, encodes to nothing.
    EXPECT_EQ(i2d_ASN1_OBJECT(OBJ_nid2obj(NID_hmac), &p), 0);
    EXPECT_EQ(i2d_ASN1_OBJECT(nullptr, &p), 0);

    /* Content over 127 bytes takes the long length form. */
    std::string text = "1.2";
    for (int i = 0; i < 130; i++)
        text += ".1";
    ASN1_OBJECT *longobj = OBJ_txt2obj(text.c_str(), 1);
    ASSERT_NE(longobj, nullptr);
    der = nullptr;
    ASSERT_EQ(i2d_ASN1_OBJECT(longobj, &der), 134);
    EXPECT_EQ(hex(der, 4), "0681832A");
    const unsigned char *cp = der;
    ASN1_OBJECT *back = d2i_ASN1_OBJECT(nullptr, &cp, 134);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(OBJ_cmp(back, longobj), 0);
    ASN1_OBJECT_free(back);
    ASN1_OBJECT_free(longobj);
    KORVID_free(der);
}

// A malformed DER vector and the library and reason expected as the newest queued error.
struct DerCase {
    const char *der;
    int lib;
    int reason; /* last error queued */
};

// Content faults give INVALID_OBJECT_ENCODING: an unterminated arc, a leading 0x80 padding byte
// inside an arc, or empty content. The wrong tag gives EXPECTING_AN_OBJECT. The rest are header
// faults: a length beyond the input, a tag with no length, the indefinite length 0x80, and a
// long-form length with no content.
const DerCase bad_der[] = {
    {"060180", ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING},
    {"06022A86", ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING},
    {"0603800102", ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING},
    {"06032A8001", ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING},
    {"0600", ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING},
    {"040100", ERR_LIB_ASN1, ASN1_R_EXPECTING_AN_OBJECT},
    {"06055504", ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER},
    {"06", ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER},
    {"0680", ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER},
    {"068103", ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER},
};

TEST(ObjDer, MalformedInputFailsCleanly)
{
    for (const DerCase &c : bad_der) {
        SCOPED_TRACE(c.der);
        std::vector<unsigned char> v = unhex(c.der);
        const unsigned char *p = v.data();
        // Failure returns null and must leave the caller's cursor where it was.
        EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(v.size())), nullptr);
        EXPECT_EQ(p, v.data()) << "the cursor stays on failure";
        EXPECT_EQ(last_error(), std::make_pair(c.lib, c.reason));
    }
    const unsigned char one = 0x06;
    const unsigned char *p = &one;
    // A length of 0 is a header fault even though a tag byte is present in memory.
    EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, 0), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER));
}

TEST(ObjDer, DecodesSharedAndDynamicObjects)
{
    /* The long length form is accepted; a known encoding gives the table object. */
    std::vector<unsigned char> v = unhex("068103550403FF");
    const unsigned char *p = v.data();
    // A known encoding returns the shared table object itself, compared by pointer.
    EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(v.size())), OBJ_nid2obj(NID_commonName));
    EXPECT_EQ(p, v.data() + 6);

    /* An unknown encoding makes a dynamic object, reused by the next decode. */
    v = unhex("06032A0304");
    p = v.data();
    ASN1_OBJECT *obj = nullptr;
    // With *obj null a new object is made, stored in obj and returned.
    ASN1_OBJECT *got = d2i_ASN1_OBJECT(&obj, &p, static_cast<long>(v.size()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, obj);
    EXPECT_EQ(OBJ_obj2nid(obj), NID_undef);
    char buf[32];
    // No NID, so the name form falls back to the dotted text.
    EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), obj, 0), 7);
    EXPECT_STREQ(buf, "1.2.3.4");

    v = unhex("06022A05");
    p = v.data();
    // A dynamic object in *obj is reused: same pointer, with its content replaced by 1.2.5.
    EXPECT_EQ(d2i_ASN1_OBJECT(&obj, &p, static_cast<long>(v.size())), got) << "reused";
    EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), obj, 1), 5);
    EXPECT_STREQ(buf, "1.2.5");

    /* A known encoding replaces (and frees) the dynamic object passed in. */
    v = unhex("0603550406");
    p = v.data();
    EXPECT_EQ(d2i_ASN1_OBJECT(&obj, &p, static_cast<long>(v.size())), OBJ_nid2obj(NID_countryName));
    EXPECT_EQ(obj, OBJ_nid2obj(NID_countryName));

    /* A table object passed in is never written to. */
    v = unhex("06032A0304");
    p = v.data();
    // obj now holds the shared countryName object, so an unknown encoding must come back as a
    // separate object. The table entry's short name must still read "C".
    ASN1_OBJECT *fresh = d2i_ASN1_OBJECT(&obj, &p, static_cast<long>(v.size()));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, OBJ_nid2obj(NID_countryName));
    EXPECT_STREQ(OBJ_nid2sn(NID_countryName), "C");
    ASN1_OBJECT_free(fresh);
}

TEST(ObjDer, CreateAndDuplicate)
{
    unsigned char content[] = {0x2A, 0x03, 0x04};
    ASN1_OBJECT *o = ASN1_OBJECT_create(4242, content, sizeof(content), "shortX", "long X");
    ASSERT_NE(o, nullptr);
    // Clearing the caller's array after creation shows whether the object kept its own copy.
    content[0] = 0;
    EXPECT_EQ(OBJ_obj2nid(o), 4242);
    EXPECT_EQ(OBJ_length(o), 3u);
    EXPECT_EQ(OBJ_get0_data(o)[0], 0x2A) << "the content was copied";

    // A dynamic object duplicates into a distinct object with its own data buffer that compares
    // equal.
    ASN1_OBJECT *d = OBJ_dup(o);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, o);
    EXPECT_EQ(OBJ_cmp(d, o), 0);
    EXPECT_NE(OBJ_get0_data(d), OBJ_get0_data(o));
    ASN1_OBJECT_free(o);
    ASN1_OBJECT_free(d);

    ASN1_OBJECT *cn = OBJ_nid2obj(NID_commonName);
    // Duplicating a table object returns the same pointer; freeing it must leave the table's names
    // intact.
    EXPECT_EQ(OBJ_dup(cn), cn) << "table objects are shared";
    ASN1_OBJECT_free(cn);
    EXPECT_STREQ(OBJ_nid2sn(NID_commonName), "CN");

    // commonName's 3-byte content sorts before rsaEncryption's 9 bytes although 0x55 > 0x2A, so
    // length is compared before bytes. Same-length 550406 sorts above 550403.
    EXPECT_LT(OBJ_cmp(OBJ_nid2obj(NID_commonName), OBJ_nid2obj(NID_rsaEncryption)), 0);
    EXPECT_GT(OBJ_cmp(OBJ_nid2obj(NID_countryName), OBJ_nid2obj(NID_commonName)), 0);
    // Each accessor takes null and returns an empty result.
    EXPECT_EQ(OBJ_length(nullptr), 0u);
    EXPECT_EQ(OBJ_get0_data(nullptr), nullptr);
    EXPECT_EQ(OBJ_dup(nullptr), nullptr);
    ASN1_OBJECT_free(nullptr);
}

// Copies everything written so far to the memory BIO. The data is not NUL-terminated, so the
// returned length is used.
std::string written(BIO *b)
{
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<size_t>(n));
}

TEST(ObjText, WritesNamesNumbersAndInvalidContent)
{
    BIO *b = BIO_new(BIO_s_mem());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(i2a_ASN1_OBJECT(b, OBJ_nid2obj(NID_commonName)), 10);
    // A null object is written as the four characters "NULL", after the name written before it.
    EXPECT_EQ(i2a_ASN1_OBJECT(b, nullptr), 4);
    EXPECT_EQ(written(b), "commonNameNULL");
    // Empties the BIO so the next check sees only new output.
    BIO_reset(b);

    /* Longer than the 80-byte buffer. */
    std::string text = "1.2";
    for (int i = 0; i < 40; i++)
        text += ".99";
    ASN1_OBJECT *o = OBJ_txt2obj(text.c_str(), 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(i2a_ASN1_OBJECT(b, o), static_cast<int>(text.size()));
    EXPECT_EQ(written(b), text);
    ASN1_OBJECT_free(o);
    BIO_reset(b);

    // 0x81 as the last byte leaves an arc unterminated.
    unsigned char bad[] = {0x2A, 0x81};
    o = ASN1_OBJECT_create(NID_undef, bad, sizeof(bad), nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    int n = i2a_ASN1_OBJECT(b, o);
    std::string out = written(b);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    // Invalid content is written as "<INVALID>" followed by its bytes in lowercase hex; the return
    // counts every byte written.
    EXPECT_EQ(out.rfind("<INVALID>", 0), 0u) << out;
    EXPECT_NE(out.find("2a 81"), std::string::npos) << out;
    ASN1_OBJECT_free(o);
    BIO_free(b);
}

} // namespace
