// SPDX-License-Identifier: Apache-2.0
/*
 * General names: every alternative round trips and prints, comparison, the
 * PKITS alternative names, and malformed encodings.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/x509v3.h>

#include "asn1/asn1_test_util.h"
#include "x509/x509_test_util.h"

using asn1_test::hex;
using asn1_test::to_hex;

namespace {

// Decodes the whole hex string as one GENERAL_NAME. It returns nullptr if decoding fails or leaves
// bytes unread, and the caller frees the result.
GENERAL_NAME *gn(const std::string &h)
{
    return static_cast<GENERAL_NAME *>(x509_test::decode_all(hex(h), GENERAL_NAME_it()));
}

std::string compact(std::string h)
{
    std::erase(h, ' ');
    return h;
}

// Returns the text written to the BIO. ret starts at -5, so the check fails both when the print
// callback never runs and when GENERAL_NAME_print returns something other than 1.
std::string print(const GENERAL_NAME *g)
{
    int ret = -5;
    std::string s = x509_test::printed([&](BIO *b) { ret = GENERAL_NAME_print(b, g); });
    EXPECT_EQ(ret, 1);
    return s;
}

/* C=US, CN=<cn> as an explicitly tagged directoryName. */
std::string dirname(const char *cn_tag_and_value)
{
    // The fixed lengths 0x1B, 0x19, 0x0A and 0x08 only hold if the caller's part is exactly three
    // bytes: a string tag, length 01 and one value byte. A longer value makes every outer length
    // wrong.
    return "A41B 3019 310B 3009 0603550406 13025553 310A 3008 0603550403 " + std::string(cn_tag_and_value);
}

} // namespace

TEST(GeneralName, EveryAlternativeRoundTripsAndPrints)
{
    // One alternative per row: the type the decoder must pick, its DER, and the exact
    // GENERAL_NAME_print output.
    struct Case {
        int type;
        std::string der;
        const char *text;
    };
    // An other name prints as unsupported if its value is not the string type that its OID
    // requires, or if the OID is not known. Sixteen-byte addresses print as eight groups without
    // leading zeros, so 0DB8 becomes DB8. Any length other than 4 or 16 is reported instead of
    // formatted. X400 and EDI party names decode and re-encode but never print a value.
    const Case cases[] = {
        {GEN_OTHERNAME, "A013 060A2B060104018237140203 A005 0C03754078", "othername:UPN:u@x"},
        {GEN_OTHERNAME, "A010 06082B06010505070807 A004 16025F78", "othername:SRVName:_x"},
        {GEN_OTHERNAME, "A010 06082B06010505070809 A004 0C026162", "othername:SmtpUTF8Mailbox:ab"},
        /* the value type a kind requires, or a kind not known */
        {GEN_OTHERNAME, "A013 060A2B060104018237140203 A005 16037540 78", "othername:<unsupported>"},
        {GEN_OTHERNAME, "A00C 06032A0304 A005 0C03616263", "othername:<unsupported>"},
        {GEN_EMAIL, "8103 614062", "email:a@b"},
        {GEN_DNS, "8205 782E636F6D", "DNS:x.com"},
        {GEN_DNS, "8203 610162", "DNS:a.b"},
        {GEN_X400, "A303 020105", "X400Name:<unsupported>"},
        {GEN_DIRNAME, dirname("0C0178"), "DirName:C = US, CN = x"},
        {GEN_EDIPARTY, "A505 A103 130161", "EdiPartyName:<unsupported>"},
        {GEN_EDIPARTY, "A50A A003 130161 A103 130162", "EdiPartyName:<unsupported>"},
        {GEN_URI, "860C 687474703A2F2F782E6F7267", "URI:http://x.org"},
        {GEN_IPADD, "8704 0A000001", "IP Address:10.0.0.1"},
        {GEN_IPADD, "8710 00000000000000000000000000000001", "IP Address:0:0:0:0:0:0:0:1"},
        {GEN_IPADD, "8710 20010DB80000000000000000ABCD00FF", "IP Address:2001:DB8:0:0:0:0:ABCD:FF"},
        {GEN_IPADD, "8705 0102030405", "IP Address:<invalid length=5>"},
        {GEN_RID, "8803 2A0304", "Registered ID:1.2.3.4"},
    };
    // Each name must decode to the listed type, re-encode to the same bytes and print the listed
    // text. A duplicate must compare equal to the original.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.der);
        GENERAL_NAME *g = gn(c.der);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->type, c.type);
        EXPECT_EQ(x509_test::encode_hex(g, GENERAL_NAME_it()), compact(c.der));
        EXPECT_EQ(print(g), c.text);
        GENERAL_NAME *d = GENERAL_NAME_dup(g);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(GENERAL_NAME_cmp(d, g), 0);
        GENERAL_NAME_free(d);
        GENERAL_NAME_free(g);
    }
    /* a list of them */
    auto der = hex("3027 8103614062 88032A0304 " + dirname("0C0178"));
    // A SEQUENCE OF three names in input order. Entry 2 is the directory name, and re-encoding the
    // list must reproduce the input bytes.
    auto *names = static_cast<GENERAL_NAMES *>(x509_test::decode_all(der, GENERAL_NAMES_it()));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(KORVID_sk_num(names), 3);
    EXPECT_EQ(static_cast<GENERAL_NAME *>(KORVID_sk_value(names, 2))->type, GEN_DIRNAME);
    EXPECT_EQ(x509_test::encode_hex(names, GENERAL_NAMES_it()), to_hex(der.data(), der.size()));
    GENERAL_NAMES_free(names);
}

TEST(GeneralName, Comparison)
{
    struct Case {
        const char *what;
        std::string a;
        std::string b;
        bool equal;
    };
    // In the first row the directory names differ in string tag and value byte, yet must compare
    // equal. That holds only if directory names are compared canonically rather than byte for
    // byte. Every other alternative differing in one part, including an EDI assigner present on
    // one side only, must compare unequal.
    const Case cases[] = {
        {"directory names compare canonically", dirname("0C0178"), dirname("130158"), true},
        {"directory names differ", dirname("0C0178"), dirname("0C0179"), false},
        {"same string, other type", "8103 614062", "8203 614062", false},
        {"e-mail", "8103 614062", "8103 614063", false},
        {"addresses", "8704 0A000001", "8704 0A000002", false},
        {"registered IDs", "8803 2A0304", "8803 2A0305", false},
        {"x400 addresses", "A303 020105", "A303 020106", false},
        {"other names: values", "A00C 06032A0304 A005 0C03616263", "A00C 06032A0304 A005 0C03616264", false},
        {"other names: types", "A00C 06032A0304 A005 0C03616263", "A00C 06032A0305 A005 0C03616263", false},
        {"EDI parties without assigners", "A505 A103 130161", "A505 A103 130161", true},
        {"EDI parties, one assigner", "A50A A003 130162 A103 130161", "A505 A103 130161", false},
        {"EDI parties, assigners", "A50A A003 130162 A103 130161", "A50A A003 130163 A103 130161", false},
        {"EDI parties, party names", "A505 A103 130161", "A505 A103 130162", false},
    };
    // Both argument orders are checked because several rows have an optional part on only one
    // side. A comparison that looked at one side's fields alone would pass one order and fail the
    // other.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GENERAL_NAME *a = gn(c.a);
        GENERAL_NAME *b = gn(c.b);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        if (c.equal) {
            EXPECT_EQ(GENERAL_NAME_cmp(a, b), 0);
            EXPECT_EQ(GENERAL_NAME_cmp(b, a), 0);
        } else {
            EXPECT_NE(GENERAL_NAME_cmp(a, b), 0);
            EXPECT_NE(GENERAL_NAME_cmp(b, a), 0);
        }
        GENERAL_NAME_free(a);
        GENERAL_NAME_free(b);
    }
    /* absent parts compare unequal instead of being read */
    GENERAL_NAME *a = gn("A505 A103 130161");
    // A fresh GENERAL_NAME has no value behind it. Comparing it with a decoded name must give -1
    // rather than read a missing field.
    GENERAL_NAME *empty = GENERAL_NAME_new();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GENERAL_NAME_cmp(a, empty), -1);
    // For each listed type, a name of that type with no value compares as -1 even against itself,
    // so equality is never reported for absent data.
    for (int type : {GEN_EDIPARTY, GEN_OTHERNAME, GEN_DIRNAME, GEN_DNS, GEN_RID, GEN_X400}) {
        empty->type = type;
        EXPECT_EQ(GENERAL_NAME_cmp(empty, empty), -1) << type;
    }
    // The loop left the type set to GEN_X400 with no value present, so it is reset before
    // GENERAL_NAME_free.
    empty->type = -1;
    // A null on either side gives -1 in both orders, so here -1 signals failure rather than
    // ordering.
    EXPECT_EQ(GENERAL_NAME_cmp(a, nullptr), -1);
    EXPECT_EQ(GENERAL_NAME_cmp(nullptr, a), -1);
    GENERAL_NAME_free(empty);
    GENERAL_NAME_free(a);
}

TEST(GeneralName, PkitsAlternativeNamesRoundTrip)
{
    // types gathers every alternative seen across the whole suite, and lists counts the alt-name
    // extensions found.
    std::set<int> types;
    int lists = 0;
    for (const auto &f : x509_test::pkits_certs()) {
        SCOPED_TRACE(f);
        auto *c = static_cast<x509_test::TCert *>(
            x509_test::decode_all(x509_test::read_file(f), x509_test::TCert_it()));
        ASSERT_NE(c, nullptr);
        for (int nid : {NID_subjectAltName, NID_issuerAltName}) {
            // Returns the extension's content bytes for this NID. An empty result means the
            // certificate lacks that extension.
            auto value = x509_test::extension_value(c, nid);
            if (value.empty())
                continue;
            lists++;
            auto *names = static_cast<GENERAL_NAMES *>(x509_test::decode_all(value, GENERAL_NAMES_it()));
            ASSERT_NE(names, nullptr);
            // Real certificate names must re-encode byte for byte, not just decode.
            EXPECT_EQ(x509_test::encode_hex(names, GENERAL_NAMES_it()), to_hex(value.data(), value.size()));
            for (int i = 0; i < KORVID_sk_num(names); i++) {
                const auto *g = static_cast<const GENERAL_NAME *>(KORVID_sk_value(names, i));
                types.insert(g->type);
                EXPECT_FALSE(print(g).empty());
            }
            GENERAL_NAMES_free(names);
        }
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(c), x509_test::TCert_it());
    }
    EXPECT_GT(lists, 0);
    // These checks keep the loop from passing vacuously. At least one list must exist, and DNS,
    // e-mail, URI and directory names must each appear somewhere in the suite.
    EXPECT_TRUE(types.count(GEN_DNS) && types.count(GEN_EMAIL) && types.count(GEN_URI)
                && types.count(GEN_DIRNAME));
}

TEST(GeneralName, MalformedInputs)
{
    struct Case {
        const char *what;
        const char *der;
        int reason;
    };
    // The cases are: tag [9], which no alternative uses; a [4] whose content is a SET rather than
    // the Name SEQUENCE; a primitive [4]; an other name with only its OID; an EDI name with only
    // an assigner; an OID content byte with its top bit set and nothing after it, leaving the arc
    // unfinished; and a DNS name claiming 5 bytes with 3 present.
    const Case cases[] = {
        {"no such alternative", "8901 00", ASN1_R_NO_MATCHING_CHOICE_TYPE},
        {"directory name tagged implicitly", "A40D 310B 3009 0603550406 13025553", ASN1_R_WRONG_TAG},
        {"directory name primitive", "8400", ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED},
        {"other name without value", "A005 06032A0304", ASN1_R_FIELD_MISSING},
        {"EDI party without party name", "A505 A003 130161", ASN1_R_FIELD_MISSING},
        {"bad registered ID", "8801 80", ASN1_R_INVALID_OBJECT_ENCODING},
        {"truncated", "8205 782E63", ASN1_R_TOO_LONG},
    };
    // Each input must fail to decode and leave its listed reason in the ASN1 error queue.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gn(c.der), nullptr);
        EXPECT_TRUE(x509_test::queue_has(ERR_LIB_ASN1, c.reason));
    }
}
