// SPDX-License-Identifier: Apache-2.0
/*
 * The CMS ContentInfo and ReceiptRequest types: round trips (with BER and
 * indefinite-length output for ContentInfo) and malformed encodings.
 */
#include <string>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/cms.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "asn1/asn1_test_util.h"
#include "crypto/cms/cms_local.h"
#include "x509/x509_test_util.h"

using asn1_test::hex;
using asn1_test::to_hex;

namespace {

// Removes the spaces that group the hex in the tables below, so an expected string can be compared
// with the unspaced hex that the encoders produce.
std::string compact(std::string h)
{
    std::erase(h, ' ');
    return h;
}

// The DER of the OID that the first test expects to map to NID_id_data. The ContentInfo cases
// share it, so each one differs only in what follows.
const std::string data_oid = "06092A864886F70D010701";

} // namespace

TEST(Cms, ContentInfoRoundTrips)
{
    // Length 0x14 is 20 content bytes: the 11-byte OID plus the 9-byte [0] wrapper around a 7-byte
    // OCTET STRING. The BER form gives both constructed values indefinite lengths, so it needs two
    // end-of-contents pairs.
    const std::string der = "3014 " + data_oid + " A007 040568656C6C6F";
    const std::string ber = "3080 " + data_oid + " A080 040568656C6C6F 0000 0000";
    // Both inputs must decode to the same value. Each re-encoding is compared with compact(der),
    // so the decoded value keeps no trace of an indefinite-length input.
    for (const std::string &in : {der, ber}) {
        SCOPED_TRACE(in);
        auto *ci = static_cast<CMS_ContentInfo *>(x509_test::decode_all(hex(in), CMS_ContentInfo_it()));
        ASSERT_NE(ci, nullptr);
        EXPECT_EQ(OBJ_obj2nid(ci->contentType), NID_id_data);
        ASSERT_NE(ci->content, nullptr);
        EXPECT_EQ(ci->content->type, V_ASN1_OCTET_STRING);
        EXPECT_EQ(x509_test::encode_hex(ci, CMS_ContentInfo_it()), compact(der));
        unsigned char *out = nullptr;
        // From either input this must write exactly the BER string, using indefinite lengths for
        // the constructed parts. The caller owns the buffer and releases it with KORVID_free.
        int len = ASN1_item_ndef_i2d(reinterpret_cast<ASN1_VALUE *>(ci), &out, CMS_ContentInfo_it());
        ASSERT_GT(len, 0);
        EXPECT_EQ(to_hex(out, static_cast<size_t>(len)), compact(ber));
        KORVID_free(out);
        CMS_ContentInfo_free(ci);
    }
    /* the typed functions */
    auto in = hex(der);
    const unsigned char *p = in.data();
    // d2i advances p past what it read. i2d with a null output pointer only reports the length,
    // which must equal the 22 input bytes.
    CMS_ContentInfo *ci = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(in.size()));
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(i2d_CMS_ContentInfo(ci, nullptr), static_cast<int>(in.size()));
    CMS_ContentInfo_free(ci);
    // An empty ContentInfo must be creatable and freeable with no fields set.
    ci = CMS_ContentInfo_new();
    ASSERT_NE(ci, nullptr);
    CMS_ContentInfo_free(ci);
}

TEST(Cms, ReceiptRequestRoundTrips)
{
    /* receipts from all (or first-tier) recipients, to one list of names */
    const std::string all = "3014 040401020304 800101 3009 3007 8105614062 2E63";
    // signedContentIdentifier is the 4-byte OCTET STRING. The [0] integer selects the
    // allOrFirstTier branch of receiptsFrom, with value 1.
    auto *rr = static_cast<CMS_ReceiptRequest *>(x509_test::decode_all(hex(all), CMS_ReceiptRequest_it()));
    ASSERT_NE(rr, nullptr);
    EXPECT_EQ(ASN1_STRING_length(rr->signedContentIdentifier), 4);
    EXPECT_EQ(rr->receiptsFrom->type, CMS_RECEIPTS_FROM_ALL_OR_FIRST_TIER);
    EXPECT_EQ(ASN1_INTEGER_get(rr->receiptsFrom->d.allOrFirstTier), 1);
    EXPECT_EQ(KORVID_sk_num(rr->receiptsTo), 1);
    EXPECT_EQ(x509_test::encode_hex(rr, CMS_ReceiptRequest_it()), compact(all));
    CMS_ReceiptRequest_free(rr);

    /* receipts from two lists of names */
    const std::string list = "3020 0401AA A110 3007 8105614062 2E63 3005 8203782E79"
                             "3009 3007 8105614062 2E63";
    // Here receiptsFrom is [1], with 0x10 = 16 bytes: a 9-byte name list followed by a 7-byte one.
    // This makes the CHOICE take its list branch, holding two lists, the second with one name.
    auto in = hex(list);
    const unsigned char *p = in.data();
    rr = d2i_CMS_ReceiptRequest(nullptr, &p, static_cast<long>(in.size()));
    ASSERT_NE(rr, nullptr);
    EXPECT_EQ(rr->receiptsFrom->type, CMS_RECEIPTS_FROM_LIST);
    ASSERT_EQ(KORVID_sk_num(rr->receiptsFrom->d.receiptList), 2);
    EXPECT_EQ(KORVID_sk_num(static_cast<KORVID_SK *>(KORVID_sk_value(rr->receiptsFrom->d.receiptList, 1))),
              1);
    unsigned char *out = nullptr;
    // With a non-null output pointer, i2d allocates the buffer itself; the result must match the
    // input in both length and bytes.
    int len = i2d_CMS_ReceiptRequest(rr, &out);
    ASSERT_EQ(len, static_cast<int>(in.size()));
    EXPECT_EQ(to_hex(out, static_cast<size_t>(len)), compact(list));
    KORVID_free(out);
    CMS_ReceiptRequest_free(rr);
}

TEST(Cms, MalformedInputs)
{
    // Each case pairs a malformed encoding with the item it is decoded as and the ASN1 reason
    // expected in the error queue.
    struct Case {
        const ASN1_ITEM *it;
        std::string der;
        int reason;
    };
    // A valid receiptsTo tail: one list holding one name. The ReceiptRequest cases differ only in
    // what comes before it.
    const std::string to = "3009 3007 8105614062 2E63";
    // For ContentInfo, the cases are: content left out; content tagged [0] but primitive; a [0]
    // length of 9 covering the 7-byte string plus two extra bytes; the same two extra bytes inside
    // the SEQUENCE instead; and an indefinite SEQUENCE with no end-of-contents. For
    // ReceiptRequest, they are: tag [2], which no receiptsFrom alternative uses; receiptsTo
    // missing; [1] holding an INTEGER instead of name lists; and the first two fields swapped.
    const Case cases[] = {
        {CMS_ContentInfo_it(), "300B " + data_oid, ASN1_R_FIELD_MISSING},
        {CMS_ContentInfo_it(), "3012 " + data_oid + " 8005 68656C6C6F", ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED},
        {CMS_ContentInfo_it(), "3016 " + data_oid + " A009 040568656C6C6F 0500",
         ASN1_R_EXPLICIT_LENGTH_MISMATCH},
        {CMS_ContentInfo_it(), "3016 " + data_oid + " A007 040568656C6C6F 0500",
         ASN1_R_SEQUENCE_LENGTH_MISMATCH},
        {CMS_ContentInfo_it(), "3080 " + data_oid + " A007 040568656C6C6F", ASN1_R_MISSING_EOC},
        {CMS_ReceiptRequest_it(), "3014 040401020304 820101 " + to, ASN1_R_NO_MATCHING_CHOICE_TYPE},
        {CMS_ReceiptRequest_it(), "3009 040401020304 800101", ASN1_R_FIELD_MISSING},
        {CMS_ReceiptRequest_it(), "3016 040401020304 A103 020105 " + to, ASN1_R_WRONG_TAG},
        {CMS_ReceiptRequest_it(), "3014 800101 040401020304 " + to, ASN1_R_WRONG_TAG},
    };
    // Decoding must fail outright, and the queue must still hold the specific reason, not just any
    // ASN1 error.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.der);
        EXPECT_EQ(x509_test::decode_all(hex(c.der), c.it), nullptr);
        EXPECT_TRUE(x509_test::queue_has(ERR_LIB_ASN1, c.reason));
    }
}
