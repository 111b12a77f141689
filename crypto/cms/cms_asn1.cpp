// SPDX-License-Identifier: Apache-2.0
/*
 * The CMS types as ASN.1 items: ContentInfo (RFC 5652) and ReceiptRequest
 * (RFC 2634, whose module tags implicitly).
 */
#include <korvid/asn1t.h>
#include <korvid/cms.h>
#include <korvid/x509v3.h>

#include "crypto/cms/cms_local.h"

extern "C" {

/* Streamable: written with indefinite lengths on request, as CMS producers do. */
static const ASN1_TPL CMS_ContentInfo_seq_tt[] = {
    ASN1_SIMPLE(CMS_ContentInfo, contentType, ASN1_OBJECT),
    ASN1_EXP_EX(CMS_ContentInfo, content, ASN1_ANY, 0, TPL_NDEF),
};
ASN1_NDEF_SEQUENCE_ITEM(CMS_ContentInfo, CMS_ContentInfo, CMS_ContentInfo_seq_tt, nullptr)
IMPLEMENT_ASN1_FUNCTIONS(CMS_ContentInfo)

} // extern "C"

namespace {

const ASN1_TPL receipts_from_ch_tt[] = {
    ASN1_IMP(CMS_ReceiptsFrom, d.allOrFirstTier, ASN1_INTEGER, 0),
    ASN1_IMP_EX(CMS_ReceiptsFrom, d.receiptList, GENERAL_NAMES, 1, TPL_SEQUENCE_OF),
};
ASN1_CHOICE_ITEM(CMS_ReceiptsFrom, CMS_ReceiptsFrom, type, receipts_from_ch_tt, nullptr)

} // namespace

extern "C" {

static const ASN1_TPL CMS_ReceiptRequest_seq_tt[] = {
    ASN1_SIMPLE(CMS_ReceiptRequest, signedContentIdentifier, ASN1_OCTET_STRING),
    ASN1_SIMPLE(CMS_ReceiptRequest, receiptsFrom, CMS_ReceiptsFrom),
    ASN1_SEQUENCE_OF(CMS_ReceiptRequest, receiptsTo, GENERAL_NAMES),
};
ASN1_SEQUENCE_ITEM(CMS_ReceiptRequest, CMS_ReceiptRequest, CMS_ReceiptRequest_seq_tt)
IMPLEMENT_ASN1_FUNCTIONS(CMS_ReceiptRequest)

} // extern "C"
