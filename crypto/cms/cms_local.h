// SPDX-License-Identifier: Apache-2.0
/*
 * The layout of the CMS types built so far.
 */
#ifndef KVD_CMS_LOCAL_H
#define KVD_CMS_LOCAL_H

#include <korvid/asn1.h>
#include <korvid/cms.h>
#include <korvid/types.h>

struct CMS_ContentInfo_st {
    ASN1_OBJECT *contentType;
    ASN1_TYPE *content;
};

/* ReceiptsFrom: a CHOICE. */
#define CMS_RECEIPTS_FROM_ALL_OR_FIRST_TIER 0
#define CMS_RECEIPTS_FROM_LIST 1
struct CMS_ReceiptsFrom {
    int type;
    union {
        ASN1_INTEGER *allOrFirstTier;
        KORVID_SK *receiptList; /* of GENERAL_NAMES */
    } d;
};

struct CMS_ReceiptRequest_st {
    ASN1_OCTET_STRING *signedContentIdentifier;
    CMS_ReceiptsFrom *receiptsFrom;
    KORVID_SK *receiptsTo; /* of GENERAL_NAMES */
};

#endif
