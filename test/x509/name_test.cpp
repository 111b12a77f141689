// SPDX-License-Identifier: Apache-2.0
/*
 * Distinguished names: PKITS names re-encode byte for byte (from the cache and
 * regenerated), canonical comparison and hashing, entry editing with set
 * numbers, the one-line text and the flag-driven printer.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/md5.h>
#include <korvid/objects.h>
#include <korvid/sha.h>
#include <korvid/x509.h>

#include "asn1/asn1_test_util.h"
#include "x509/x509_test_util.h"

using asn1_test::hex;
using asn1_test::last_error;
using asn1_test::to_hex;
using x509_test::Bytes;

namespace {

// The item encoder's output as hex, taken from the name's current encoding.
std::string name_der(const X509_NAME *n)
{
    return x509_test::encode_hex(n, X509_NAME_it());
}

X509_NAME *name_from_hex(const std::string &h)
{
    return static_cast<X509_NAME *>(x509_test::decode_all(hex(h), X509_NAME_it()));
}

struct Attr {
    const char *field; /* short name or dotted OID */
    int type;
    std::string value;
    // build maps true to set -1 and false to set 0. The add/delete test shows that -1 joins the
    // RDN of the entry before, while 0 starts a new RDN.
    bool joins_previous = false; /* same RDN as the attribute before */
};

// Appends each attribute with loc -1. A failed add is a non-fatal expectation reported with the
// field name, so the name is still returned, possibly short an entry.
X509_NAME *build(const std::vector<Attr> &attrs)
{
    X509_NAME *n = X509_NAME_new();
    for (const auto &a : attrs) {
        EXPECT_EQ(X509_NAME_add_entry_by_txt(n, a.field, a.type,
                                             reinterpret_cast<const unsigned char *>(a.value.data()),
                                             static_cast<int>(a.value.size()), -1, a.joins_previous ? -1 : 0),
                  1)
            << a.field;
    }
    return n;
}

// Wraps X509_NAME_oneline with an allocated result. A null result is mapped to the text "NULL" so
// it cannot be confused with the empty string of an empty name.
std::string oneline(const X509_NAME *n)
{
    char *s = X509_NAME_oneline(n, nullptr, 0);
    if (s == nullptr)
        return "NULL";
    std::string out = s;
    KORVID_free(s);
    return out;
}

// Lists each entry's RDN set number in entry order. For example, {0, 1, 1} means the last two
// entries share one RDN.
std::vector<int> sets(const X509_NAME *n)
{
    std::vector<int> out;
    for (int i = 0; i < X509_NAME_entry_count(n); i++)
        out.push_back(X509_NAME_ENTRY_set(X509_NAME_get_entry(n, i)));
    return out;
}

/* Adds and removes one entry: the name forgets its cached encodings. */
void touch(X509_NAME *n)
{
    ASSERT_EQ(X509_NAME_add_entry_by_NID(n, NID_commonName, MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char *>("x"), 1, -1, 0),
              1);
    // The entry appended with loc -1 is always last, so deleting at count - 1 removes exactly it
    // and leaves the entries as they were.
    X509_NAME_ENTRY_free(X509_NAME_delete_entry(n, X509_NAME_entry_count(n) - 1));
}

// Reads the first four digest bytes little-endian. For example, bytes 01 02 03 04 give 0x04030201,
// the form in which the name hashes are compared below.
unsigned long le32(const unsigned char *md)
{
    return static_cast<unsigned long>(md[0]) | (static_cast<unsigned long>(md[1]) << 8)
           | (static_cast<unsigned long>(md[2]) << 16) | (static_cast<unsigned long>(md[3]) << 24);
}

} // namespace

TEST(X509Name, PkitsNamesReencodeByteForByte)
{
    auto files = x509_test::pkits_certs();
    // The suite must hold exactly 295 certificate files, so a missing or extra file fails here
    // before any name is checked.
    ASSERT_EQ(files.size(), 295u);
    for (const auto &f : files) {
        SCOPED_TRACE(f);
        auto der = x509_test::read_file(f);
        /* the issuer and subject bytes, found by walking the DER */
        auto cert = x509_test::children(der);
        // A certificate SEQUENCE has three children: the TBS part, the signature algorithm and the
        // signature value.
        ASSERT_EQ(cert.size(), 3u);
        auto tbs = x509_test::children(cert[0]);
        // A first TBS child with tag A0 is the optional explicit version. When it is present,
        // every later field moves one place. The issuer sits two after the serial and the subject
        // two after the issuer, past the validity.
        size_t at = tbs[0][0] == 0xA0 ? 1 : 0;
        ASSERT_GT(tbs.size(), at + 4);
        const Bytes &issuer = tbs[at + 2];
        const Bytes &subject = tbs[at + 4];

        auto *c = static_cast<x509_test::TCert *>(x509_test::decode_all(der, x509_test::TCert_it()));
        ASSERT_NE(c, nullptr);
        // The whole certificate re-encodes byte for byte, so the names embedded in it are checked
        // while still part of a decoded certificate.
        EXPECT_EQ(x509_test::encode_hex(c, x509_test::TCert_it()), to_hex(der.data(), der.size()));
        const std::pair<X509_NAME *, const Bytes *> names[] = {{c->tbs->issuer, &issuer},
                                                               {c->tbs->subject, &subject}};
        // For each name, four checks must agree with the raw bytes walked from the DER: the cached
        // encoding, get0_der, a standalone decode, and an encoding regenerated after touch.
        for (auto [name, bytes] : names) {
            const std::string want = to_hex(bytes->data(), bytes->size());
            EXPECT_EQ(name_der(name), want);
            const unsigned char *p = nullptr;
            size_t len = 0;
            ASSERT_EQ(X509_NAME_get0_der(name, &p, &len), 1);
            EXPECT_EQ(to_hex(p, len), want);
            /* decoded alone, the same name */
            auto *alone = static_cast<X509_NAME *>(x509_test::decode_all(*bytes, X509_NAME_it()));
            ASSERT_NE(alone, nullptr);
            EXPECT_EQ(X509_NAME_cmp(alone, name), 0);
            // Equal comparison must come with equal hashes. The hashes are computed by
            // X509_NAME_hash, not taken from the cached bytes.
            EXPECT_EQ(X509_NAME_hash(alone), X509_NAME_hash(name));
            /* regenerated from the entries, the same bytes */
            touch(alone);
            EXPECT_EQ(name_der(alone), want);
            EXPECT_EQ(X509_NAME_cmp(alone, name), 0);
            X509_NAME_free(alone);
        }
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(c), x509_test::TCert_it());
    }
}

TEST(X509Name, CanonicalComparison)
{
    const int ps = V_ASN1_PRINTABLESTRING;
    const int utf8 = V_ASN1_UTF8STRING;
    struct Case {
        const char *what;
        std::vector<Attr> a;
        std::vector<Attr> b;
        bool equal;
    };
    // Case folding and white-space collapsing apply to the string types these rows convert to
    // UTF-8. Only ASCII letters are lowered, so the T61 0xC9 equals UTF-8 C3 89 but not C3 A9.
    // NumericString keeps its spaces. RDN order matters, while order within one RDN does not. One
    // multi-valued RDN differs from two single ones.
    const Case cases[] = {
        {"case and inner space", {{"CN", ps, "Test  Name"}}, {{"CN", utf8, "test name"}}, true},
        {"outer and mixed white space", {{"CN", utf8, " \t a\r\n\v\fb  "}}, {{"CN", utf8, "A B"}}, true},
        {"BMPString", {{"CN", V_ASN1_BMPSTRING, std::string("\0A\0b", 4)}}, {{"CN", utf8, "ab"}}, true},
        {"UniversalString",
         {{"CN", V_ASN1_UNIVERSALSTRING, std::string("\0\0\0X", 4)}},
         {{"CN", V_ASN1_IA5STRING, "x"}},
         true},
        {"T61String as Latin-1", {{"CN", V_ASN1_T61STRING, "\xC9"}}, {{"CN", utf8, "\xC3\x89"}}, true},
        {"non-ASCII letters keep their case",
         {{"CN", V_ASN1_T61STRING, "\xC9"}},
         {{"CN", utf8, "\xC3\xA9"}},
         false},
        {"other types are not folded",
         {{"CN", V_ASN1_NUMERICSTRING, "1  2"}},
         {{"CN", V_ASN1_NUMERICSTRING, "1 2"}},
         false},
        {"extra attribute", {{"CN", utf8, "a"}, {"O", utf8, "b"}}, {{"CN", utf8, "a"}}, false},
        {"RDN order", {{"CN", utf8, "a"}, {"O", utf8, "b"}}, {{"O", utf8, "b"}, {"CN", utf8, "a"}}, false},
        {"order inside an RDN",
         {{"CN", utf8, "a"}, {"O", utf8, "b", true}},
         {{"O", utf8, "b"}, {"CN", utf8, "a", true}},
         true},
        {"one RDN or two",
         {{"CN", utf8, "a"}, {"O", utf8, "b", true}},
         {{"CN", utf8, "a"}, {"O", utf8, "b"}},
         false},
        {"empty names", {}, {}, true},
        {"empty and not", {}, {{"CN", utf8, "a"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        X509_NAME *a = build(c.a);
        X509_NAME *b = build(c.b);
        int ab = X509_NAME_cmp(a, b);
        int ba = X509_NAME_cmp(b, a);
        // Equal names must also hash equally. Unequal names must compare as exactly 1 or -1,
        // antisymmetric. For these inputs, their hashes must also differ.
        if (c.equal) {
            EXPECT_EQ(ab, 0);
            EXPECT_EQ(ba, 0);
            EXPECT_EQ(X509_NAME_hash(a), X509_NAME_hash(b));
        } else {
            EXPECT_TRUE(ab == 1 || ab == -1) << ab;
            EXPECT_EQ(ba, -ab);
            EXPECT_NE(X509_NAME_hash(a), X509_NAME_hash(b));
        }
        X509_NAME_free(a);
        X509_NAME_free(b);
    }
    X509_NAME *a = build({{"CN", utf8, "a"}});
    // Null names order before any non-null one: two nulls give 0, and a null first argument gives
    // -1.
    EXPECT_EQ(X509_NAME_cmp(nullptr, nullptr), 0);
    EXPECT_EQ(X509_NAME_cmp(a, nullptr), 1);
    EXPECT_EQ(X509_NAME_cmp(nullptr, a), -1);
    X509_NAME_free(a);
}

TEST(X509Name, HashesFollowTheirDefinition)
{
    X509_NAME *n = build({{"CN", V_ASN1_PRINTABLESTRING, "Test  Name"}});
    /* DER, and the canonical form: the SETs alone, values as lower-case UTF-8 */
    const std::string der = "3015 3113 3011 0603550403 130A 54657374 20 204E616D65";
    // The canonical bytes drop the outer SEQUENCE header and turn the PrintableString into UTF-8
    // tag 0C. They lower-case the value and collapse the double space, so length 0x0A (10) becomes
    // 0x09 (9).
    const std::string canon = "3112 3010 0603550403 0C09 74657374 206E616D65";
    // Round-tripping through hex and to_hex gives the unspaced upper-case form that name_der
    // returns.
    ASSERT_EQ(name_der(n), to_hex(hex(der).data(), hex(der).size()));
    unsigned char md[SHA_DIGEST_LENGTH];
    Bytes c = hex(canon);
    SHA1(c.data(), c.size(), md);
    int ok = 0;
    // With no library context or property string, hash_ex reports success through ok and equals
    // le32 of SHA-1 over the canonical bytes. The legacy hash_old instead uses MD5 over the full
    // DER.
    EXPECT_EQ(X509_NAME_hash_ex(n, nullptr, nullptr, &ok), le32(md));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(X509_NAME_hash(n), le32(md));
    unsigned char md5[MD5_DIGEST_LENGTH];
    Bytes d = hex(der);
    MD5(d.data(), d.size(), md5);
    EXPECT_EQ(X509_NAME_hash_old(n), le32(md5));
    /* no digest to fetch */
    EXPECT_EQ(X509_NAME_hash_ex(n, nullptr, "provider=nowhere", &ok), 0u);
    EXPECT_EQ(ok, 0);
    ERR_clear_error();
    X509_NAME_free(n);

    /* an empty name hashes the empty string: SHA-1 da39a3ee... */
    X509_NAME *empty = X509_NAME_new();
    // The SHA-1 bytes da 39 a3 ee read little-endian give 0xeea339da. An empty name's DER is an
    // empty SEQUENCE, so the canonical form has no bytes at all.
    EXPECT_EQ(X509_NAME_hash(empty), 0xeea339daUL);
    EXPECT_EQ(name_der(empty), "3000");
    X509_NAME_free(empty);
}

TEST(X509Name, PrintExFlagsTable)
{
    const int utf8 = V_ASN1_UTF8STRING;
    // Five entries in four RDNs: OU and CN share one. The last field has no short name, so the
    // rows show how each flag treats an unknown field.
    X509_NAME *n = build({{"C", V_ASN1_PRINTABLESTRING, "US"},
                          {"O", utf8, "Ex, Inc."},
                          {"OU", utf8, "a"},
                          {"CN", utf8, "b", true},
                          {"1.2.3.4", utf8, "v"}});
    const unsigned long esc = ASN1_STRFLGS_ESC_2253;
    struct Case {
        unsigned long flags;
        int indent;
        const char *text;
    };
    // Only ESC_2253 escapes the comma in "Ex, Inc.". ESC_QUOTE quotes it instead. DN_REV reverses
    // the RDNs but not the entries inside one. FN_ALIGN pads known field names, and an unknown OID
    // is never padded. DUMP_UNKNOWN_FIELDS writes only the unknown value as hex, and with DUMP_DER
    // that hex covers its whole DER.
    const Case cases[] = {
        {XNFL_SEP_COMMA_PLUS | esc, 0, "C=US,O=Ex\\, Inc.,OU=a+CN=b,1.2.3.4=v"},
        {XNFL_SEP_CPLUS_SPC | XNFL_SPC_EQ | esc | ASN1_STRFLGS_ESC_QUOTE, 0,
         "C = US, O = \"Ex, Inc.\", OU = a + CN = b, 1.2.3.4 = v"},
        {XNFL_SEP_SPLUS_SPC | XNFL_DN_REV, 0, "1.2.3.4=v; CN=b + OU=a; O=Ex, Inc.; C=US"},
        {XNFL_SEP_MULTILINE | XNFL_FN_LN | XNFL_FN_ALIGN, 2,
         "  countryName              =US\n"
         "  organizationName         =Ex, Inc.\n"
         "  organizationalUnitName   =a + commonName               =b\n"
         "  1.2.3.4=v"},
        {XNFL_SEP_MULTILINE, 1, " C=US\n O=Ex, Inc.\n OU=a + CN=b\n 1.2.3.4=v"},
        {XNFL_SEP_COMMA_PLUS | XNFL_FN_SN | XNFL_FN_ALIGN, 0,
         "C         =US,O         =Ex, Inc.,OU        =a+CN        =b,1.2.3.4=v"},
        {XNFL_SEP_COMMA_PLUS | XNFL_FN_OID, 0, "2.5.4.6=US,2.5.4.10=Ex, Inc.,2.5.4.11=a+2.5.4.3=b,1.2.3.4=v"},
        {XNFL_SEP_CPLUS_SPC | XNFL_FN_NONE, 3, "   US, Ex, Inc., a + b, v"},
        {XNFL_SEP_COMMA_PLUS | XNFL_DUMP_UNKNOWN_FIELDS, 0, "C=US,O=Ex, Inc.,OU=a+CN=b,1.2.3.4=#76"},
        {XNFL_SEP_COMMA_PLUS | XNFL_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_DUMP_DER, 0,
         "C=US,O=Ex, Inc.,OU=a+CN=b,1.2.3.4=#0C0176"},
        {XNFL_SEP_COMMA_PLUS | ASN1_STRFLGS_SHOW_TYPE, 0,
         "C=PRINTABLESTRING:US,O=UTF8STRING:Ex, Inc.,OU=UTF8STRING:a+CN=UTF8STRING:b,"
         "1.2.3.4=UTF8STRING:v"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int ret = -5;
        std::string out =
            x509_test::printed([&](BIO *b) { ret = X509_NAME_print_ex(b, n, c.indent, c.flags); });
        EXPECT_EQ(out, c.text);
        // The return value is the byte count written. A null BIO must give the same count without
        // writing, so the two paths may not diverge.
        EXPECT_EQ(ret, static_cast<int>(out.size()));
        EXPECT_EQ(X509_NAME_print_ex(nullptr, n, c.indent, c.flags), ret); /* counting only */
    }
    /* a separator mode outside 1-4 */
    for (unsigned long bad : {static_cast<unsigned long>(XNFL_SPC_EQ), 5UL << 16})
        EXPECT_EQ(X509_NAME_print_ex(nullptr, n, 0, bad), -1);
    /* flags 0: the one-line text with ", " before each RDN that starts with a capital field name */
    int ret = -5;
    // With flags 0 the one-line form is used. The indent of 4 is ignored, and the return value is
    // 1 instead of a length.
    EXPECT_EQ(x509_test::printed([&](BIO *b) { ret = X509_NAME_print_ex(b, n, 4, 0); }),
              "C=US, O=Ex, Inc., OU=a+CN=b/1.2.3.4=v");
    EXPECT_EQ(ret, 1);

    /* the item's printer uses the name flags of the print context */
    ASN1_PCTX *pctx = ASN1_PCTX_new();
    ASSERT_NE(pctx, nullptr);
    // ASN1_item_print prefixes the item name and ends with a newline. The name text itself comes
    // from these flags, not from the print call.
    ASN1_PCTX_set_nm_flags(pctx, XNFL_SEP_CPLUS_SPC);
    EXPECT_EQ(x509_test::printed([&](BIO *b) {
                  EXPECT_EQ(ASN1_item_print(b, reinterpret_cast<ASN1_VALUE *>(n), 0, X509_NAME_it(), pctx),
                            1);
              }),
              "X509_NAME: C=US, O=Ex, Inc., OU=a + CN=b, 1.2.3.4=v\n");
    ASN1_PCTX_free(pctx);

    /* to a FILE */
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    const std::string want = "C=US, O=Ex, Inc., OU=a + CN=b, 1.2.3.4=v";
    // The FILE variant must return the same count as the BIO one. The read leaves room for a
    // terminator, so the 40-byte text fits the zeroed 64-byte buffer.
    EXPECT_EQ(X509_NAME_print_ex_fp(fp, n, 0, XNFL_SEP_CPLUS_SPC), static_cast<int>(want.size()));
    std::rewind(fp);
    char buf[64] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof(buf) - 1, fp), want.size());
    EXPECT_EQ(std::string(buf), want);
    std::fclose(fp);
    X509_NAME_free(n);
}

TEST(X509Name, OneLineText)
{
    X509_NAME *n = build({{"C", V_ASN1_PRINTABLESTRING, "US"},
                          {"OU", V_ASN1_UTF8STRING, "a/b"},
                          {"CN", V_ASN1_UTF8STRING, "c+d\n\x7f", true},
                          {"1.2.3.4", V_ASN1_UTF8STRING, "v"}});
    // Inside values, '/' and '+' are escaped with a backslash and control bytes are written as
    // \xHH. The separators between entries stay bare.
    EXPECT_EQ(oneline(n), "/C=US/OU=a\\/b+CN=c\\+d\\x0a\\x7f/1.2.3.4=v");
    X509_NAME_free(n);

    /* a caller's buffer keeps the entries that fit with the terminating zero */
    n = build({{"CN", V_ASN1_UTF8STRING, "abcdefgh"}, {"O", V_ASN1_UTF8STRING, "x"}});
    struct Fit {
        int size;
        const char *text;
    };
    // "/CN=abcdefgh" is 12 characters and needs 13 bytes with the terminator, so sizes 10 and 12
    // give an empty string. Adding "/O=x" needs 17. Whole entries are kept or dropped, never cut.
    for (const Fit &f : {Fit{10, ""}, Fit{12, ""}, Fit{13, "/CN=abcdefgh"}, Fit{16, "/CN=abcdefgh"},
                         Fit{17, "/CN=abcdefgh/O=x"}}) {
        char buf[32];
        // Filling the buffer with 'Z' makes any byte left unterminated show up in EXPECT_STREQ.
        std::memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(X509_NAME_oneline(n, buf, f.size), buf);
        EXPECT_STREQ(buf, f.text) << f.size;
    }
    char buf[8];
    // A caller buffer of size 0 cannot even hold the terminator, so nullptr is returned. A null
    // name gives "NO X509_NAME", cut to four characters when the buffer is 5.
    EXPECT_EQ(X509_NAME_oneline(n, buf, 0), nullptr);
    EXPECT_STREQ(X509_NAME_oneline(nullptr, buf, 5), "NO X");
    EXPECT_EQ(oneline(nullptr), "NO X509_NAME");
    X509_NAME_free(n);

    X509_NAME *empty = X509_NAME_new();
    EXPECT_EQ(oneline(empty), "");
    X509_NAME_free(empty);

    /* a GeneralString holding UCS-4 of one-byte characters prints those bytes */
    n = build({{"CN", V_ASN1_UTF8STRING, "-"}, {"O", V_ASN1_UTF8STRING, "-"}, {"L", V_ASN1_UTF8STRING, "-"}});
    const std::string general[] = {std::string("\0\0\0A\0\0\0B", 8), std::string("\x01\0\0A", 4),
                                   std::string("\0\0A", 3)};
    for (int i = 0; i < 3; i++) {
        /* not a type a decoded name can hold: set on the entry in place */
        ASSERT_EQ(X509_NAME_ENTRY_set_data(X509_NAME_get_entry(n, i), V_ASN1_GENERALSTRING,
                                           reinterpret_cast<const unsigned char *>(general[i].data()),
                                           static_cast<int>(general[i].size())),
                  1);
    }
    // The first value, 8 bytes with every upper byte zero, prints as its low bytes "AB". The value
    // with a nonzero upper byte and the 3-byte value print byte by byte with escapes.
    EXPECT_EQ(oneline(n), "/CN=AB/O=\\x01\\x00\\x00A/L=\\x00\\x00A");
    X509_NAME_free(n);

    /* past 1 MiB of text */
    std::string big(1024 * 1024 + 1, 'a');
    n = build({{"CN", V_ASN1_UTF8STRING, big}});
    EXPECT_EQ(X509_NAME_oneline(n, nullptr, 0), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_X509, X509_R_NAME_TOO_LONG));
    X509_NAME_free(n);
    std::string half(600 * 1024, 'a');
    n = build({{"CN", V_ASN1_UTF8STRING, half}, {"O", V_ASN1_UTF8STRING, half}});
    // Each 600 KiB value is under 1 MiB, yet together they exceed it. The limit therefore applies
    // to the whole text rather than to each entry.
    EXPECT_EQ(X509_NAME_oneline(n, nullptr, 0), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_X509, X509_R_NAME_TOO_LONG));
    X509_NAME_free(n);
}

TEST(X509Name, AddAndDeleteEntriesKeepSetNumbers)
{
    X509_NAME *n = X509_NAME_new();
    // Each add passes the caller's loc and set straight through, so the table below shows where
    // every (loc, set) pair puts an entry.
    auto add = [&](const char *field, const char *value, int loc, int set) {
        EXPECT_EQ(X509_NAME_add_entry_by_txt(n, field, V_ASN1_UTF8STRING,
                                             reinterpret_cast<const unsigned char *>(value), -1, loc, set),
                  1);
    };
    struct Step {
        std::function<void()> change;
        const char *text;
        std::vector<int> sets;
    };
    // Adding C at loc 0 with set -1 finds no earlier entry, so C starts RDN 0 and the others move
    // up. ST at loc 1 with set 1 shares CN's RDN. loc 99 is past the end and appends, becoming RDN
    // 4 despite set 7. Deleting an entry that shares its RDN leaves the numbers as they are.
    const Step steps[] = {
        {[&] { add("CN", "a", -1, -1); }, "/CN=a", {0}},
        {[&] { add("O", "b", -1, 0); }, "/CN=a/O=b", {0, 1}},
        {[&] { add("OU", "c", -1, -1); }, "/CN=a/O=b+OU=c", {0, 1, 1}},
        {[&] { add("C", "d", 0, -1); }, "/C=d/CN=a/O=b+OU=c", {0, 1, 2, 2}},
        {[&] { add("L", "e", 2, 0); }, "/C=d/CN=a/L=e/O=b+OU=c", {0, 1, 2, 3, 3}},
        {[&] { add("ST", "f", 1, 1); }, "/C=d/ST=f+CN=a/L=e/O=b+OU=c", {0, 1, 1, 2, 3, 3}},
        {[&] { add("emailAddress", "g", 99, 7); },
         "/C=d/ST=f+CN=a/L=e/O=b+OU=c/emailAddress=g",
         {0, 1, 1, 2, 3, 3, 4}},
        /* L was alone in its RDN: the later RDNs move down */
        {[&] { X509_NAME_ENTRY_free(X509_NAME_delete_entry(n, 3)); },
         "/C=d/ST=f+CN=a/O=b+OU=c/emailAddress=g",
         {0, 1, 1, 2, 2, 3}},
        {[&] { X509_NAME_ENTRY_free(X509_NAME_delete_entry(n, 1)); },
         "/C=d/CN=a/O=b+OU=c/emailAddress=g",
         {0, 1, 2, 2, 3}},
        {[&] { X509_NAME_ENTRY_free(X509_NAME_delete_entry(n, 0)); },
         "/CN=a/O=b+OU=c/emailAddress=g",
         {0, 1, 1, 2}},
        /* OU before O in the entries; the SET is sorted when encoded */
        {[&] {
             X509_NAME_ENTRY_free(X509_NAME_delete_entry(n, 1));
             add("O", "b", 2, -1);
         },
         "/CN=a/OU=c+O=b/emailAddress=g",
         {0, 1, 1, 2}},
    };
    // After each change, both the one-line text and the set numbers must match, so entry order and
    // RDN grouping are checked separately.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.text);
        s.change();
        EXPECT_EQ(oneline(n), s.text);
        EXPECT_EQ(sets(n), s.sets);
    }
    // Four entries remain, so index 4 is out of range. Out-of-range, negative and null inputs all
    // give nullptr rather than an entry.
    EXPECT_EQ(X509_NAME_delete_entry(n, 4), nullptr);
    EXPECT_EQ(X509_NAME_delete_entry(n, -1), nullptr);
    EXPECT_EQ(X509_NAME_delete_entry(nullptr, 0), nullptr);
    // In the encoding, the middle SET holds O before OU even though the entries hold OU first. The
    // test expects it ordered by the encoded attributes.
    const std::string der = "3034 310A 3008 0603550403 0C0161"
                            "3114 3008 060355040A 0C0162 3008 060355040B 0C0163"
                            "3110 300E 06092A864886F70D010901 0C0167";
    EXPECT_EQ(name_der(n), to_hex(hex(der).data(), hex(der).size()));
    /* decoding gives the SET in its encoded order */
    X509_NAME *back = name_from_hex(der);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(oneline(back), "/CN=a/O=b+OU=c/emailAddress=g");
    // Comparison is canonical, so the decoded name equals the built one although their entry
    // orders differ.
    EXPECT_EQ(X509_NAME_cmp(back, n), 0);
    /* a change after decoding is seen by the encoding and the comparison */
    ASSERT_EQ(X509_NAME_add_entry_by_txt(back, "DC", V_ASN1_IA5STRING,
                                         reinterpret_cast<const unsigned char *>("h"), 1, -1, 0),
              1);
    EXPECT_NE(X509_NAME_cmp(back, n), 0);
    EXPECT_NE(name_der(back), to_hex(hex(der).data(), hex(der).size()));
    const unsigned char *p = nullptr;
    size_t len = 0;
    ASSERT_EQ(X509_NAME_get0_der(back, &p, &len), 1);
    // get0_der must return the re-encoded bytes after the change, not the bytes the name was
    // decoded from.
    EXPECT_EQ(to_hex(p, len), name_der(back));
    X509_NAME *dup = X509_NAME_dup(back);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(X509_NAME_cmp(dup, back), 0);
    // A duplicate keeps the set numbers, so it keeps the RDN grouping as well as the entries.
    EXPECT_EQ(sets(dup), sets(back));
    X509_NAME_free(dup);
    X509_NAME_free(back);
    X509_NAME_free(n);
}

TEST(X509Name, EntryLookupAndData)
{
    X509_NAME *n = build({{"CN", V_ASN1_UTF8STRING, "hello"},
                          {"O", V_ASN1_UTF8STRING, "b"},
                          {"CN", V_ASN1_UTF8STRING, "ccc"}});
    // The last argument is the position after which to search. -1, like the -7 below, searches
    // from the start, and -1 is returned when no later match exists.
    EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_commonName, -1), 0);
    EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_commonName, 0), 2);
    EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_commonName, 2), -1);
    EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_organizationName, -7), 1);
    EXPECT_EQ(X509_NAME_get_index_by_NID(n, NID_countryName, -1), -1);
    // An unknown NID returns -2 instead of -1 and leaves an error, which is cleared here.
    EXPECT_EQ(X509_NAME_get_index_by_NID(n, 100000, -1), -2);
    ERR_clear_error();
    EXPECT_EQ(X509_NAME_get_index_by_OBJ(n, OBJ_nid2obj(NID_organizationName), -1), 1);

    char buf[8];
    // A null buffer reports the full length, 5. A buffer of 3 holds two characters plus the
    // terminator and returns 2. Size 0 returns 0, and a field that is absent returns -1.
    EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, nullptr, 0), 5);
    EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, buf, 3), 2);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, buf, sizeof(buf)), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_commonName, buf, 0), 0);
    EXPECT_EQ(X509_NAME_get_text_by_NID(n, NID_countryName, buf, sizeof(buf)), -1);
    EXPECT_EQ(X509_NAME_get_entry(n, -1), nullptr);
    EXPECT_EQ(X509_NAME_get_entry(n, 3), nullptr);
    EXPECT_EQ(X509_NAME_entry_count(nullptr), 0);
    X509_NAME_ENTRY *e = X509_NAME_get_entry(n, 1);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)), NID_organizationName);
    EXPECT_EQ(ASN1_STRING_length(X509_NAME_ENTRY_get_data(e)), 1);
    X509_NAME_free(n);

    /* creating entries */
    EXPECT_EQ(X509_NAME_ENTRY_create_by_txt(nullptr, "noSuchField", MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char *>("x"), 1),
              nullptr);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_X509, X509_R_INVALID_FIELD_NAME));
    EXPECT_EQ(X509_NAME_ENTRY_create_by_NID(nullptr, 100000, MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char *>("x"), 1),
              nullptr);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_X509, X509_R_UNKNOWN_NID));
    X509_NAME_ENTRY *made = nullptr;
    // Given a pointer to a null entry, create stores the new entry there and returns the same
    // pointer.
    X509_NAME_ENTRY *got = X509_NAME_ENTRY_create_by_NID(&made, NID_countryName, MBSTRING_ASC,
                                                         reinterpret_cast<const unsigned char *>("US"), -1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, made);
    /* the string table gives countryName a PrintableString of two characters */
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(made)), V_ASN1_PRINTABLESTRING);
    // countryName accepts only two characters, so "USA" is rejected with STRING_TOO_LONG and
    // set_data returns 0.
    EXPECT_EQ(
        X509_NAME_ENTRY_set_data(made, MBSTRING_ASC, reinterpret_cast<const unsigned char *>("USA"), -1), 0);
    EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, ASN1_R_STRING_TOO_LONG));
    /* reused when given */
    EXPECT_EQ(X509_NAME_ENTRY_create_by_txt(&made, "O", V_ASN1_APP_CHOOSE,
                                            reinterpret_cast<const unsigned char *>("a*b"), -1),
              made);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(made)), NID_organizationName);
    struct Data {
        int type;
        const char *bytes;
        int want_type;
    };
    // With APP_CHOOSE the type follows the bytes: '*' forces IA5String, plain letters give
    // PrintableString, and the byte 0xE9 gives T61String. UNDEF also gives T61String.
    for (const Data &d :
         {Data{V_ASN1_APP_CHOOSE, "a*b", V_ASN1_IA5STRING},
          Data{V_ASN1_APP_CHOOSE, "ab", V_ASN1_PRINTABLESTRING},
          Data{V_ASN1_APP_CHOOSE, "\xE9", V_ASN1_T61STRING}, Data{V_ASN1_UNDEF, "xy", V_ASN1_T61STRING},
          Data{V_ASN1_BMPSTRING, "\0a", V_ASN1_BMPSTRING}}) {
        SCOPED_TRACE(d.bytes);
        // The BMP bytes begin with a zero byte, so their length is passed explicitly as 2. The
        // other rows pass -1.
        int len = d.type == V_ASN1_BMPSTRING ? 2 : -1;
        EXPECT_EQ(
            X509_NAME_ENTRY_set_data(made, d.type, reinterpret_cast<const unsigned char *>(d.bytes), len), 1);
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(made)), d.want_type);
    }
    // Null data with a nonzero length and a null object are both refused with 0. Their errors are
    // cleared afterwards.
    EXPECT_EQ(X509_NAME_ENTRY_set_data(made, V_ASN1_UTF8STRING, nullptr, 1), 0);
    EXPECT_EQ(X509_NAME_ENTRY_set_object(made, nullptr), 0);
    ERR_clear_error();
    X509_NAME_ENTRY_free(made);
}

TEST(X509Name, MalformedAndOversizedInputs)
{
    struct Case {
        const char *what;
        const char *der;
        int reason;
    };
    // The cases are: a one-byte string with no byte present; a SET where the outer SEQUENCE
    // belongs; an RDN written as a SEQUENCE; an INTEGER value; an attribute with no value; and
    // end-of-contents bytes inside a definite-length SET.
    const Case cases[] = {
        {"truncated", "300C 310A 3008 0603550403 1301", ASN1_R_TOO_LONG},
        {"SET outside", "310C 310A 3008 0603550403 130161", ASN1_R_WRONG_TAG},
        {"RDN not a SET", "300C 300A 3008 0603550403 130161", ASN1_R_WRONG_TAG},
        {"value not a string", "300C 310A 3008 0603550403 020161", ASN1_R_MSTRING_WRONG_TAG},
        {"value missing", "3009 3107 3005 0603550403", ASN1_R_FIELD_MISSING},
        {"end-of-contents inside", "300E 310C 3008 0603550403 130161 0000", ASN1_R_UNEXPECTED_EOC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(name_from_hex(c.der), nullptr);
        EXPECT_TRUE(x509_test::queue_has(ERR_LIB_ASN1, c.reason));
    }
    /* names decode from at most 1 MiB of input */
    for (size_t value_len : {1024 * 1024 - 32, 1024 * 1024}) {
        X509_NAME *n = build({{"CN", V_ASN1_UTF8STRING, std::string(value_len, 'a')}});
        const unsigned char *p = nullptr;
        size_t len = 0;
        ASSERT_EQ(X509_NAME_get0_der(n, &p, &len), 1);
        const unsigned char *in = p;
        X509_NAME *back = d2i_X509_NAME(nullptr, &in, static_cast<long>(len));
        EXPECT_EQ(back != nullptr, len <= 1024 * 1024) << len;
        X509_NAME_free(back);
        X509_NAME_free(n);
        // The oversized decode leaves an error behind. It is cleared so the next iteration and the
        // next test start with an empty queue.
        ERR_clear_error();
    }
    /* decoding into an existing name replaces it */
    X509_NAME *n = build({{"O", V_ASN1_UTF8STRING, "old"}, {"OU", V_ASN1_UTF8STRING, "old"}});
    Bytes der = hex("300C 310A 3008 0603550403 130161");
    const unsigned char *p = der.data();
    X509_NAME *same = n;
    // Given a pointer to an existing name, d2i returns that same object, now holding only the
    // decoded CN. The old O and OU entries are gone.
    X509_NAME *got = d2i_X509_NAME(&same, &p, static_cast<long>(der.size()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, same);
    EXPECT_EQ(oneline(same), "/CN=a");
    X509_NAME_free(same);
}
