// SPDX-License-Identifier: Apache-2.0
/*
 * CMS (RFC 5652) messages. For now the two types the ASN.1 item list names:
 * ContentInfo and the receipt request of RFC 2634.
 */
#ifndef KORVID_CMS_H
#define KORVID_CMS_H

#include <korvid/asn1.h>
#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/*
 * ContentInfo: contentType OBJECT IDENTIFIER, content [0] EXPLICIT ANY
 * DEFINED BY contentType. May be written with indefinite lengths
 * (ASN1_item_ndef_i2d).
 */
typedef struct CMS_ContentInfo_st CMS_ContentInfo;
/*
 * ReceiptRequest: signedContentIdentifier OCTET STRING, receiptsFrom CHOICE
 * { allOrFirstTier [0] INTEGER, receiptList [1] SEQUENCE OF GeneralNames },
 * receiptsTo SEQUENCE OF GeneralNames.
 */
typedef struct CMS_ReceiptRequest_st CMS_ReceiptRequest;

KORVID_API const ASN1_ITEM *CMS_ContentInfo_it(void);
KORVID_API CMS_ContentInfo *d2i_CMS_ContentInfo(CMS_ContentInfo **a, const unsigned char **in, long len);
KORVID_API int i2d_CMS_ContentInfo(const CMS_ContentInfo *a, unsigned char **out);
KORVID_API CMS_ContentInfo *CMS_ContentInfo_new(void);
KORVID_API void CMS_ContentInfo_free(CMS_ContentInfo *a);

KORVID_API const ASN1_ITEM *CMS_ReceiptRequest_it(void);
KORVID_API CMS_ReceiptRequest *d2i_CMS_ReceiptRequest(CMS_ReceiptRequest **a, const unsigned char **in,
                                                      long len);
KORVID_API int i2d_CMS_ReceiptRequest(const CMS_ReceiptRequest *a, unsigned char **out);
KORVID_API CMS_ReceiptRequest *CMS_ReceiptRequest_new(void);
KORVID_API void CMS_ReceiptRequest_free(CMS_ReceiptRequest *a);

KORVID_END_DECLS

#endif
