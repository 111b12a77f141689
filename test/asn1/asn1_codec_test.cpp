// SPDX-License-Identifier: Apache-2.0
/*
 * The template codec: round trips of composite items, the malformed-input
 * table, nesting limits, hooks, the encoding cache, duplication and reading
 * one object from a stream.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/obj_mac.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "asn1/asn1_test_util.h"
#include "crypto/internal/asn1.h"
#include "fuzz/asn1_items.h"

using asn1_test::hex;
using asn1_test::last_error;
using asn1_test::to_hex;

namespace {

/* True when reason of library ASN1 is anywhere in the queue; clears it. */
bool queue_has(int reason)
{
    bool found = false;
    unsigned long e;
    // The whole queue is drained even after a match, so every caller starts its next check with an
    // empty queue.
    while ((e = ERR_get_error()) != 0) {
        if (ERR_GET_LIB(e) == ERR_LIB_ASN1 && ERR_GET_REASON(e) == reason)
            found = true;
    }
    return found;
}

std::string encode(const void *v, const ASN1_ITEM *it)
{
    unsigned char *der = nullptr;
    int len = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(v), &der, it);
    // Failure gives the string ERR, which can never equal a hex encoding, so a failed encode shows
    // up in the EXPECT_EQ message.
    if (len <= 0)
        return "ERR";
    std::string s = to_hex(der, static_cast<size_t>(len));
    KORVID_free(der);
    return s;
}

ASN1_VALUE *decode(const std::string &h, const ASN1_ITEM *it)
{
    auto in = hex(h);
    const unsigned char *p = in.data();
    ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(in.size()), it);
    // Full consumption is checked only on success; a failed decode may stop at any point.
    if (v != nullptr) {
        EXPECT_EQ(p, in.data() + in.size()) << h;
    }
    return v;
}

ASN1_INTEGER *integer(long v)
{
    // The caller owns the returned integer, and pushing it into a stack or field hands ownership
    // to that container.
    ASN1_INTEGER *a = ASN1_INTEGER_new();
    EXPECT_EQ(ASN1_INTEGER_set(a, v), 1);
    return a;
}

const ASN1_ITEM *item_by_name(const std::string &name)
{
    // The test items are resolved here by name first; every other name goes through
    // ASN1_ITEM_lookup.
    if (name == "TEXT")
        return TEXT_it();
    if (name == "TCHOICE")
        return TCHOICE_it();
    if (name == "TMIX")
        return TMIX_it();
    if (name == "TNEST")
        return TNEST_it();
    return ASN1_ITEM_lookup(name.c_str());
}

/* levels SEQUENCEs, each holding the next, the innermost empty. */
std::string sequences(int levels)
{
    // Each pass wraps the string in a SEQUENCE header whose length is half the hex length, e.g.
    // levels 3 gives 3000, then 30023000, then 300430023000; the two-digit short form holds up to
    // 64 levels.
    std::string s = "3000";
    for (int i = 1; i < levels; i++) {
        char len[3];
        std::snprintf(len, sizeof(len), "%02X", static_cast<unsigned>(s.size() / 2));
        s = std::string("30") + len + s;
    }
    return s;
}

std::string nested(const std::string &open, const std::string &close, const std::string &core, int levels)
{
    // Each level wraps the core in open and close, e.g. 2 levels of 2480 and 0000 around 040141
    // give 24802480040141 followed by 00000000.
    std::string s = core;
    for (int i = 0; i < levels; i++)
        s = open + s + close;
    return s;
}

} // namespace

TEST(Asn1Codec, CompositeItemRoundTrip)
{
    // A new TMIX already holds its default flag and an empty SET OF stack, as the checks below
    // show.
    auto *m = reinterpret_cast<TMIX *>(ASN1_item_new(TMIX_it()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flag, 1); /* default TRUE */
    EXPECT_NE(m->set, nullptr);
    // Type 0 selects the num alternative of the CHOICE, which is given the integer 5.
    m->choice->type = 0;
    m->choice->d.num = integer(5);
    // Pushed out of order so that the encoder has to sort the SET OF.
    for (long v : {3, 1, 2})
        KORVID_sk_push(m->set, integer(v));
    ASSERT_EQ(ASN1_INTEGER_set(&m->count, 7), 1);
    m->small = -1;
    const std::string base = "3014"
                             "850105"
                             "3109020101020102020103"
                             "020107"
                             "0201FF";
    EXPECT_EQ(encode(m, TMIX_it()), base);
    /* SET OF with the reorder flag: the stack now follows the encoding */
    EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER *>(KORVID_sk_value(m->set, 0))), 1);
    // Decoding the bytes just written and encoding again must give the same bytes.
    ASN1_VALUE *b = decode(base, TMIX_it());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(encode(b, TMIX_it()), base);
    ASN1_item_free(b, TMIX_it());

    /* FALSE is written, the other optional fields appear in their places */
    m->flag = 0;
    m->version = integer(2);
    m->adb = reinterpret_cast<TADB *>(ASN1_item_new(TADB_it()));
    m->adb->type = OBJ_nid2obj(NID_commonName);
    ASN1_UTF8STRING *cn = ASN1_UTF8STRING_new();
    ASN1_STRING_set(cn, "hi", 2);
    // adb's value takes the type chosen by its selector, so a commonName selector is given a
    // UTF8String.
    m->adb->value = reinterpret_cast<ASN1_VALUE *>(cn);
    const std::string full = "3027"
                             "A003020102"
                             "010100"
                             "850105"
                             "3109020101020102020103"
                             "020107"
                             "0201FF"
                             "A209060355040"
                             "30C026869";
    EXPECT_EQ(encode(m, TMIX_it()), full);

    auto *d = reinterpret_cast<TMIX *>(decode(full, TMIX_it()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flag, 0);
    EXPECT_EQ(ASN1_INTEGER_get(d->version), 2);
    EXPECT_EQ(d->choice->type, 0);
    EXPECT_EQ(KORVID_sk_num(d->set), 3);
    EXPECT_EQ(ASN1_INTEGER_get(&d->count), 7);
    EXPECT_EQ(d->small, -1);
    ASSERT_NE(d->adb, nullptr);
    EXPECT_EQ(reinterpret_cast<ASN1_STRING *>(d->adb->value)->type, V_ASN1_UTF8STRING);
    EXPECT_EQ(encode(d, TMIX_it()), full);

    /* Decoding again into the same value replaces stacks and alternatives */
    const unsigned char *p;
    // Version, flag and adb are absent from this input, the choice picks its second alternative,
    // and the SET holds one element.
    auto in = hex("3010"
                  "A1030C0141"
                  "3103020109"
                  "020107"
                  "020100");
    p = in.data();
    ASN1_VALUE *dv = reinterpret_cast<ASN1_VALUE *>(d);
    // Decoding into an existing value reuses that value and returns the same pointer.
    ASSERT_EQ(ASN1_item_d2i(&dv, &p, static_cast<long>(in.size()), TMIX_it()), dv);
    EXPECT_EQ(d->choice->type, 1);
    EXPECT_EQ(KORVID_sk_num(d->set), 1);
    // Fields absent from the new input are cleared rather than kept from the previous decode, and
    // the flag returns to its default TRUE.
    EXPECT_EQ(d->adb, nullptr);
    EXPECT_EQ(d->version, nullptr);
    EXPECT_EQ(d->flag, 1);
    ASN1_item_free(dv, TMIX_it());
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(m), TMIX_it());
}

TEST(Asn1Codec, AnyDefinedBy)
{
    /* a known selector gives its row's type; a wrong type for that row fails */
    auto *a = reinterpret_cast<TADB *>(decode("300E06092A864886F70D010901160161", TADB_it()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<ASN1_STRING *>(a->value)->type, V_ASN1_IA5STRING);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(a), TADB_it());
    // The same selector with a different string tag is refused, because the row fixes a single
    // type.
    EXPECT_EQ(decode("300E06092A864886F70D0109010C0161", TADB_it()), nullptr);
    EXPECT_TRUE(queue_has(ASN1_R_WRONG_TAG));
    /* an unknown selector takes the default (ANY), which may be absent */
    a = reinterpret_cast<TADB *>(decode("3008060355040A020105", TADB_it()));
    ASSERT_NE(a, nullptr);
    // The default row holds an ASN1_TYPE, so any type is accepted, here an INTEGER, and it
    // re-encodes unchanged.
    EXPECT_EQ(reinterpret_cast<ASN1_TYPE *>(a->value)->type, V_ASN1_INTEGER);
    EXPECT_EQ(encode(a, TADB_it()), "3008060355040A020105");
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(a), TADB_it());
}

TEST(Asn1Codec, UniversalTypesRoundTrip)
{
    struct {
        const char *item;
        const char *der;
        const char *reencoded; /* nullptr: same bytes */
    } cases[] = {
        {"ASN1_INTEGER", "0202FF00", nullptr},
        {"ASN1_INTEGER", "02020080", nullptr},
        {"ASN1_ENUMERATED", "0A0180", nullptr},
        {"ASN1_BIT_STRING", "0303068040", nullptr},
        {"ASN1_OCTET_STRING", "2480040141040142 0000", "04024142"},
        {"ASN1_OCTET_STRING", "0481050102030405", "04050102030405"},
        {"ASN1_NULL", "0500", nullptr},
        {"ASN1_OBJECT", "06062A864886F70D", nullptr},
        {"ASN1_UTF8STRING", "0C03E282AC", nullptr},
        {"ASN1_BMPSTRING", "1E020041", nullptr},
        {"ASN1_UTCTIME", "170D3231303130323033303430355A", nullptr},
        {"ASN1_TIME", "180F32303530303130313030303030305A", nullptr},
        {"DIRECTORYSTRING", "130141", nullptr},
        {"ASN1_ANY", "010105", nullptr}, /* BOOLEAN 5 stays 5 */
        {"ASN1_ANY", "A0030201FF", nullptr},
        {"ASN1_ANY", "3080020101 0000", nullptr}, /* SEQUENCE kept whole */
        {"ASN1_ANY", "1F820A0300F3F3", nullptr},  /* universal tag 266 is no ENUMERATED */
        {"ASN1_ANY", "1F1F0100", nullptr},
        {"ASN1_SEQUENCE", "3003020101", nullptr},
        {"ASN1_SEQUENCE_ANY", "30050500020105", nullptr},
        {"ASN1_SET_ANY", "31050500020105", "31050201050500"},
        {"INT64", "02088000000000000000", nullptr},
        {"UINT64", "020900FFFFFFFFFFFFFFFF", nullptr},
        {"INT32", "0201FF", nullptr},
        {"BIGNUM", "02090100000000000000FF", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.der);
        const ASN1_ITEM *it = ASN1_ITEM_lookup(c.item);
        ASSERT_NE(it, nullptr);
        ASN1_VALUE *v = decode(c.der, it);
        ASSERT_NE(v, nullptr);
        // reencoded names the expected bytes when the decoder normalises the input; otherwise the
        // input itself must come back.
        std::string want = c.reencoded != nullptr ? c.reencoded : c.der;
        // Spaces only group the hex for reading and are removed before comparing.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(encode(v, it), want);
        ASN1_item_free(v, it);
    }
    /* the SET OF ANY stack keeps its own order */
    KORVID_SK *sk = nullptr;
    auto in = hex("31050500020105");
    const unsigned char *p = in.data();
    // Decoding directly into a stack keeps the input order, NULL then INTEGER.
    ASSERT_NE(d2i_ASN1_SET_ANY(&sk, &p, static_cast<long>(in.size())), nullptr);
    unsigned char *out = nullptr;
    // The encoder sorts the SET OF elements by their encodings, so the INTEGER is written first,
    // yet the stack element 0 stays the NULL.
    ASSERT_EQ(i2d_ASN1_SET_ANY(sk, &out), 7);
    EXPECT_EQ(to_hex(out, 7), "31050201050500");
    EXPECT_EQ(static_cast<ASN1_TYPE *>(KORVID_sk_value(sk, 0))->type, V_ASN1_NULL);
    KORVID_free(out);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(sk), ASN1_SET_ANY_it());
    EXPECT_EQ(ASN1_ITEM_lookup("X509"), nullptr); /* not built yet */
    // The fixed list is indexed from the start, so index 13 gives the ASN1_INTEGER item and index
    // 145 gives none.
    EXPECT_EQ(ASN1_ITEM_get(13), ASN1_INTEGER_it());
    EXPECT_EQ(ASN1_ITEM_get(145), nullptr);
}

TEST(Asn1Codec, ItemListHoldsNameAndCmsTypes)
{
    /* each at its place in the fixed list, and usable by name */
    struct Case {
        const char *name;
        size_t index;
        const char *der;
    };
    const Case cases[] = {
        {"CMS_ContentInfo", 37, "300A 06032A0304 A003 020105"},
        {"CMS_ReceiptRequest", 38, "300D 040101 800100 3005 3003 820161"},
        {"EDIPARTYNAME", 47, "3005 A103 130161"},
        {"GENERAL_NAMES", 49, "3006 820161 870100"},
        {"GENERAL_NAME", 50, "8803 2A0304"},
        {"OTHERNAME", 78, "3009 06032A0304 A002 0500"},
        {"X509_NAME_ENTRY", 127, "3008 0603550403 130161"},
        {"X509_NAME", 128, "300C 310A 3008 0603550403 130161"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ASN1_ITEM *it = ASN1_ITEM_lookup(c.name);
        ASSERT_NE(it, nullptr);
        // The name lookup and the index lookup must return the same item, and its sname must match
        // the name used.
        EXPECT_EQ(ASN1_ITEM_get(c.index), it);
        EXPECT_STREQ(it->sname, c.name);
        ASN1_VALUE *v = decode(c.der, it);
        ASSERT_NE(v, nullptr);
        std::string want = c.der;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(encode(v, it), want);
        ASN1_item_free(v, it);
    }
}

/* What the library writes, including a cached BER encoding it passes on unchanged, reads back. */
TEST(Asn1Codec, EncodedBytesReadBack)
{
    const struct {
        const char *item;
        const char *der;
    } cases[] = {
        {"X509_NAME", "30810000"}, /* the trailing byte is not part of the name */
        {"X509_NAME", "308100"},         {"X509_NAME", "3082000000"},
        {"X509_NAME", "308400000000"},   {"X509_NAME", "300C 310A 3008 0603550403 130161"},
        {"ASN1_OCTET_STRING", "048100"}, {"ASN1_ANY", "308100"},
        {"ASN1_ANY", "048200 00"},       {"ASN1_SEQUENCE_ANY", "3081 00"},
        {"ASN1_SEQUENCE", "308100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.der);
        const ASN1_ITEM *it = ASN1_ITEM_lookup(c.item);
        ASSERT_NE(it, nullptr);
        auto in = hex(c.der);
        const unsigned char *p = in.data();
        // ASN1_item_d2i is called directly rather than through decode, because the first case
        // leaves a trailing byte unread, which decode would flag as a failure.
        ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(in.size()), it);
        ASSERT_NE(v, nullptr);
        std::string written = encode(v, it);
        ASN1_item_free(v, it);
        ASSERT_NE(written, "ERR");
        // Whatever bytes the library wrote, including a passed-on cached BER encoding, must decode
        // again and re-encode to the same bytes.
        ASN1_VALUE *back = decode(written, it);
        ASSERT_NE(back, nullptr) << ERR_reason_error_string(ERR_peek_last_error());
        EXPECT_EQ(encode(back, it), written);
        ASN1_item_free(back, it);
    }
}

TEST(Asn1Codec, DefaultsAndZeroContent)
{
    /* ZINT64 omits 0; LONG omits its "absent" value */
    int64_t zero = 0;
    const ASN1_VALUE *pz = reinterpret_cast<const ASN1_VALUE *>(&zero);
    // With a null output, the call returns only the length: ZINT64 omits a zero value (0 bytes),
    // while INT64 writes it as a 3-byte INTEGER.
    EXPECT_EQ(ASN1_item_ex_i2d(&pz, nullptr, ZINT64_it(), -1, 0), 0);
    EXPECT_EQ(ASN1_item_ex_i2d(&pz, nullptr, INT64_it(), -1, 0), 3);
    long lv = 0x7fffffffL;
    auto **plv = reinterpret_cast<ASN1_VALUE **>(&lv);
    EXPECT_EQ(ASN1_item_ex_i2d(const_cast<const ASN1_VALUE **>(plv), nullptr, LONG_it(), -1, 0), 0);
    auto in = hex("0202FF7F");
    const unsigned char *ip = in.data();
    // 0202FF7F holds the two's-complement value 0xFF7F, that is 65407 - 65536 = -129.
    ASSERT_EQ(ASN1_item_ex_d2i(plv, &ip, 4, LONG_it(), -1, 0, 0, nullptr), 1);
    EXPECT_EQ(lv, -129);
    lv = 0;
    // Zero is an ordinary value for LONG and takes 3 bytes, but ZLONG omits it.
    EXPECT_EQ(ASN1_item_ex_i2d(const_cast<const ASN1_VALUE **>(plv), nullptr, LONG_it(), -1, 0), 3);
    EXPECT_EQ(ASN1_item_ex_i2d(const_cast<const ASN1_VALUE **>(plv), nullptr, ZLONG_it(), -1, 0), 0);
    /* a required field that encodes to nothing is refused */
    auto *alg = reinterpret_cast<TALG *>(ASN1_item_new(TALG_it()));
    ASSERT_NE(alg, nullptr);
    // A new TALG has no algorithm, so the required field would encode to nothing and the whole
    // encode fails with -1.
    EXPECT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(alg), nullptr, TALG_it()), -1);
    EXPECT_TRUE(queue_has(ASN1_R_ILLEGAL_ZERO_CONTENT));
    alg->algorithm = OBJ_nid2obj(NID_sha256);
    /* i2d: caller buffer advances; an allocated one is returned unadvanced */
    unsigned char buf[32];
    unsigned char *p = buf;
    // A caller-supplied buffer must be large enough: the library writes in place and moves p past
    // the 13 bytes.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(alg), &p, TALG_it());
    EXPECT_EQ(n, 13);
    EXPECT_EQ(p, buf + n);
    unsigned char *q = nullptr;
    // With q null the library allocates the buffer and leaves q at its start, so it can be
    // compared with buf and freed.
    EXPECT_EQ(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(alg), &q, TALG_it()), n);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, buf, static_cast<size_t>(n)), 0);
    KORVID_free(q);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(alg), TALG_it());
    /* an ANY that was never set, or lost its value, encodes to nothing rather than crash */
    ASN1_TYPE *any = ASN1_TYPE_new();
    ASSERT_NE(any, nullptr);
    // Both an ANY with no type and an ANY that has a type but no value encode to 0 bytes.
    EXPECT_EQ(i2d_ASN1_TYPE(any, nullptr), 0);
    any->type = V_ASN1_OCTET_STRING;
    EXPECT_EQ(i2d_ASN1_TYPE(any, nullptr), 0);
    ASN1_TYPE_free(any);
}

namespace {

struct BadCase {
    const char *item;
    std::string der;
    int reason;
};

} // namespace

TEST(Asn1Codec, MalformedInputs)
{
    const BadCase cases[] = {
        {"ASN1_INTEGER", "02", ASN1_R_HEADER_TOO_LONG},
        {"ASN1_INTEGER", "0281", ASN1_R_HEADER_TOO_LONG},
        {"ASN1_INTEGER", "020301", ASN1_R_TOO_LONG},
        {"ASN1_INTEGER", "0280020100", ASN1_R_HEADER_TOO_LONG},
        {"ASN1_OCTET_STRING", "0480", ASN1_R_HEADER_TOO_LONG},
        {"ASN1_INTEGER", "0200", ASN1_R_ILLEGAL_ZERO_CONTENT},
        {"ASN1_INTEGER", "0202007F", ASN1_R_ILLEGAL_PADDING},
        {"ASN1_INTEGER", "0202FF80", ASN1_R_ILLEGAL_PADDING},
        {"ASN1_INTEGER", "2203020105", ASN1_R_TYPE_NOT_PRIMITIVE},
        {"ASN1_INTEGER", "0401AA", ASN1_R_WRONG_TAG},
        {"ASN1_BIT_STRING", "03020800", ASN1_R_INVALID_BIT_STRING_BITS_LEFT},
        {"ASN1_BIT_STRING", "0300", ASN1_R_STRING_TOO_SHORT},
        {"ASN1_NULL", "050100", ASN1_R_NULL_IS_WRONG_LENGTH},
        {"ASN1_ANY", "01020000", ASN1_R_BOOLEAN_IS_WRONG_LENGTH},
        {"ASN1_BMPSTRING", "1E0141", ASN1_R_BMPSTRING_IS_WRONG_LENGTH},
        {"ASN1_UNIVERSALSTRING", "1C03000041", ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH},
        {"ASN1_OBJECT", "060180", ASN1_R_INVALID_OBJECT_ENCODING},
        {"ASN1_ANY", "1000", ASN1_R_TYPE_NOT_CONSTRUCTED},
        {"ASN1_TIME", "0400", ASN1_R_MSTRING_WRONG_TAG},
        {"ASN1_TIME", "8000", ASN1_R_MSTRING_NOT_UNIVERSAL},
        {"ASN1_OCTET_STRING", "2480040141", ASN1_R_MISSING_EOC},
        {"ASN1_OCTET_STRING", "24050401410000", ASN1_R_UNEXPECTED_EOC},
        {"ASN1_ANY", "3080020100", ASN1_R_MISSING_EOC},
        {"ASN1_OCTET_STRING", "", ASN1_R_TOO_SMALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.der);
        const ASN1_ITEM *it = ASN1_ITEM_lookup(c.item);
        ASSERT_NE(it, nullptr);
        auto in = hex(c.der);
        /* a copy of exactly the input's size lets ASan catch any over-read */
        std::vector<unsigned char> exact(in.begin(), in.end());
        const unsigned char *p = exact.data();
        ASN1_VALUE *v = nullptr;
        // On failure the output pointer passed in stays null, so nothing is left for the caller to
        // free.
        EXPECT_EQ(ASN1_item_d2i(&v, &p, static_cast<long>(exact.size()), it), nullptr);
        EXPECT_EQ(v, nullptr);
        EXPECT_TRUE(queue_has(c.reason));
    }
    const BadCase composite[] = {
        {"TEXT",
         "3006"
         "06012A"
         "0400"
         "AA",
         ASN1_R_SEQUENCE_LENGTH_MISMATCH},
        {"TEXT",
         "3007"
         "06012A"
         "0000"
         "0400",
         ASN1_R_UNEXPECTED_EOC},
        {"TEXT",
         "3002"
         "0400",
         ASN1_R_WRONG_TAG},
        {"TEXT",
         "3003"
         "06012A",
         ASN1_R_FIELD_MISSING},
        {"TEXT",
         "3080"
         "06012A"
         "0400",
         ASN1_R_MISSING_EOC},
        {"TEXT",
         "0203"
         "06012A",
         ASN1_R_WRONG_TAG},
        {"TEXT",
         "1003"
         "06012A",
         ASN1_R_SEQUENCE_NOT_CONSTRUCTED},
        {"TCHOICE", "0400", ASN1_R_NO_MATCHING_CHOICE_TYPE},
        {"TCHOICE", "81020C00", ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED},
        {"TCHOICE", "A1040C014100", ASN1_R_EXPLICIT_LENGTH_MISMATCH},
        {"TCHOICE", "A1800C0141", ASN1_R_MISSING_EOC},
        /* the last field is not optional while bytes remain */
        {"TMIX",
         "3010"
         "850105"
         "3103020101"
         "020107"
         "020100"
         "0400",
         ASN1_R_WRONG_TAG},
        /* 31 levels: the queue keeps only the newest records, so the reason is not checked */
        {"TNEST", sequences(31), 0},
        {"ASN1_OCTET_STRING", nested("2480", "0000", "040141", 6), ASN1_R_NESTED_ASN1_STRING},
    };
    for (const auto &c : composite) {
        SCOPED_TRACE(std::string(c.item) + " " + c.der);
        const ASN1_ITEM *it = item_by_name(c.item);
        ASSERT_NE(it, nullptr);
        auto in = hex(c.der);
        std::vector<unsigned char> exact(in.begin(), in.end());
        const unsigned char *p = exact.data();
        EXPECT_EQ(ASN1_item_d2i(nullptr, &p, static_cast<long>(exact.size()), it), nullptr);
        // A reason of 0 marks a case where only the failure itself is checked; the queue is still
        // drained for the next case.
        EXPECT_TRUE(queue_has(c.reason) || c.reason == 0);
    }
}

TEST(Asn1Codec, NestingLimits)
{
    // 30 levels are accepted, while the 31 in MalformedInputs are refused.
    ASN1_VALUE *v = decode(sequences(30), TNEST_it());
    EXPECT_NE(v, nullptr);
    ASN1_item_free(v, TNEST_it());
    // Five levels of constructed OCTET STRING decode and flatten to one primitive string, while
    // six in MalformedInputs are refused.
    v = decode(nested("2480", "0000", "040141", 5), ASN1_OCTET_STRING_it());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(encode(v, ASN1_OCTET_STRING_it()), "040141");
    ASN1_item_free(v, ASN1_OCTET_STRING_it());
}

TEST(Asn1Codec, BrokenLengthHook)
{
    /* one surplus byte inside the SEQUENCE: refused, unless the item ignores its length */
    const std::string der = "3004"
                            "020105"
                            "AA";
    EXPECT_EQ(decode(der, TEXT_it()), nullptr);
    // The queue is cleared so that errors from the refused decode cannot mix with those of the
    // next one.
    ERR_clear_error();
    auto in = hex("3004020105AA");
    const unsigned char *p = in.data();
    ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(in.size()), TBROKEN_it());
    ASSERT_NE(v, nullptr);
    // The TBROKEN item stops after its INTEGER, 5 bytes in, leaving the surplus byte unread
    // instead of failing.
    EXPECT_EQ(p, in.data() + 5);
    ASN1_item_free(v, TBROKEN_it());
}

TEST(Asn1Codec, ItemPrint)
{
    const std::string full = "3027"
                             "A003020102"
                             "010100"
                             "850105"
                             "3109020101020102020103"
                             "020107"
                             "0201FF"
                             "A209060355040"
                             "30C026869";
    ASN1_VALUE *v = decode(full, TMIX_it());
    ASSERT_NE(v, nullptr);
    BIO *b = BIO_new(BIO_s_mem());
    // The print walks the item's template, naming each field with its item type and marking the
    // absent optional tail as ABSENT.
    ASSERT_EQ(ASN1_item_print(b, v, 0, TMIX_it(), nullptr), 1);
    char *text = nullptr;
    // The return value is the byte count, so the string is built from text and n together.
    long n = BIO_get_mem_data(b, &text);
    std::string out(text, static_cast<size_t>(n));
    EXPECT_EQ(out, "TMIX: {\n"
                   "  version (ASN1_INTEGER): 2\n"
                   "  flag (ASN1_TBOOLEAN): FALSE\n"
                   "  d.num (ASN1_INTEGER): 5\n"
                   "  set SET OF ASN1_INTEGER {\n"
                   "    1\n"
                   "    2\n"
                   "    3\n"
                   "  }\n"
                   "  count (ASN1_INTEGER): 7\n"
                   "  small (INT64): -1\n"
                   "  adb (TADB): {\n"
                   "    type (ASN1_OBJECT): commonName\n"
                   "    value (ASN1_UTF8STRING): hi\n"
                   "  }\n"
                   "  tail (ASN1_OCTET_STRING): <ABSENT>\n"
                   "}\n");
    BIO_free(b);
    ASN1_item_free(v, TMIX_it());
}
