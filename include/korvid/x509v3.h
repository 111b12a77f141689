// SPDX-License-Identifier: Apache-2.0
/*
 * X.509 v3 extensions. For now this holds the general-name types of RFC 5280
 * (OtherName, EDIPartyName, GeneralName, GeneralNames), their comparison and
 * printing.
 */
#ifndef KORVID_X509V3_H
#define KORVID_X509V3_H

#include <korvid/asn1.h>
#include <korvid/export.h>
#include <korvid/types.h>
#include <korvid/x509.h>

KORVID_BEGIN_DECLS

/* ---- General names ---- */

/* OtherName: type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY DEFINED BY type-id. */
typedef struct otherName_st {
    ASN1_OBJECT *type_id;
    ASN1_TYPE *value;
} OTHERNAME;

/* EDIPartyName: nameAssigner [0] DirectoryString OPTIONAL, partyName [1] DirectoryString. */
typedef struct EDIPartyName_st {
    ASN1_STRING *nameAssigner;
    ASN1_STRING *partyName;
} EDIPARTYNAME;

/* GeneralName alternatives: the type field of GENERAL_NAME and the context tag. */
#define GEN_OTHERNAME 0
#define GEN_EMAIL 1
#define GEN_DNS 2
#define GEN_X400 3
#define GEN_DIRNAME 4
#define GEN_EDIPARTY 5
#define GEN_URI 6
#define GEN_IPADD 7
#define GEN_RID 8

/*
 * A GeneralName: the alternative in type and its value in d. An x400Address
 * keeps its whole encoding; an iPAddress holds 4 or 16 address bytes (8 or
 * 32, address then mask, in name constraints).
 */
typedef struct GENERAL_NAME_st {
    int type;
    union {
        char *ptr;
        OTHERNAME *otherName;
        ASN1_IA5STRING *rfc822Name;
        ASN1_IA5STRING *dNSName;
        ASN1_STRING *x400Address;
        X509_NAME *directoryName;
        EDIPARTYNAME *ediPartyName;
        ASN1_IA5STRING *uniformResourceIdentifier;
        ASN1_OCTET_STRING *iPAddress;
        ASN1_OBJECT *registeredID;
        /* Shorter names of the same members. */
        ASN1_OCTET_STRING *ip;
        X509_NAME *dirn;
        ASN1_IA5STRING *ia5;
        ASN1_OBJECT *rid;
    } d;
} GENERAL_NAME;

/* GeneralNames: a stack of GENERAL_NAME. */
typedef KORVID_SK GENERAL_NAMES;

/*
 * The d2i/i2d/new/free quartets below follow the codec's rules (asn1.h):
 * d2i NULL on failure, i2d the length or <= 0, new NULL on failure, free
 * ignores NULL. GENERAL_NAMES_free frees the names it holds too.
 */
KORVID_API const ASN1_ITEM *OTHERNAME_it(void);
KORVID_API OTHERNAME *d2i_OTHERNAME(OTHERNAME **a, const unsigned char **in, long len);
KORVID_API int i2d_OTHERNAME(const OTHERNAME *a, unsigned char **out);
KORVID_API OTHERNAME *OTHERNAME_new(void);
KORVID_API void OTHERNAME_free(OTHERNAME *a);

KORVID_API const ASN1_ITEM *EDIPARTYNAME_it(void);
KORVID_API EDIPARTYNAME *d2i_EDIPARTYNAME(EDIPARTYNAME **a, const unsigned char **in, long len);
KORVID_API int i2d_EDIPARTYNAME(const EDIPARTYNAME *a, unsigned char **out);
KORVID_API EDIPARTYNAME *EDIPARTYNAME_new(void);
KORVID_API void EDIPARTYNAME_free(EDIPARTYNAME *a);

KORVID_API const ASN1_ITEM *GENERAL_NAME_it(void);
KORVID_API GENERAL_NAME *d2i_GENERAL_NAME(GENERAL_NAME **a, const unsigned char **in, long len);
KORVID_API int i2d_GENERAL_NAME(const GENERAL_NAME *a, unsigned char **out);
KORVID_API GENERAL_NAME *GENERAL_NAME_new(void);
KORVID_API void GENERAL_NAME_free(GENERAL_NAME *a);
/* A deep copy the caller frees; NULL on failure. */
KORVID_API GENERAL_NAME *GENERAL_NAME_dup(const GENERAL_NAME *a);

KORVID_API const ASN1_ITEM *GENERAL_NAMES_it(void);
KORVID_API GENERAL_NAMES *d2i_GENERAL_NAMES(GENERAL_NAMES **a, const unsigned char **in, long len);
KORVID_API int i2d_GENERAL_NAMES(const GENERAL_NAMES *a, unsigned char **out);
KORVID_API GENERAL_NAMES *GENERAL_NAMES_new(void);
KORVID_API void GENERAL_NAMES_free(GENERAL_NAMES *a);

/*
 * 0 when equal. Different types, or a NULL name or part, give -1; otherwise
 * the comparison of the values (directory names as X509_NAME_cmp).
 */
KORVID_API int GENERAL_NAME_cmp(const GENERAL_NAME *a, const GENERAL_NAME *b);
/* "DNS:example.com", "IP Address:10.0.0.1", "DirName:CN = x" ...; 1 or 0. */
KORVID_API int GENERAL_NAME_print(BIO *out, const GENERAL_NAME *gen);

/* ---- Reasons of library ERR_LIB_X509V3 ---- */

#define X509V3_R_BN_DEC2BN_ERROR 100
#define X509V3_R_BN_TO_ASN1_INTEGER_ERROR 101
#define X509V3_R_EXTENSION_NOT_FOUND 102
#define X509V3_R_EXTENSION_SETTING_NOT_SUPPORTED 103
#define X509V3_R_INVALID_BOOLEAN_STRING 104
#define X509V3_R_INVALID_EXTENSION_STRING 105
#define X509V3_R_INVALID_NAME 106
#define X509V3_R_INVALID_NULL_ARGUMENT 107
#define X509V3_R_INVALID_EMPTY_NAME 108
#define X509V3_R_INVALID_NULL_VALUE 109
#define X509V3_R_INVALID_OBJECT_IDENTIFIER 110
#define X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT 111
#define X509V3_R_NO_PUBLIC_KEY 114
#define X509V3_R_EXTENSION_NAME_ERROR 115
#define X509V3_R_EXTENSION_VALUE_ERROR 116
#define X509V3_R_UNSUPPORTED_OPTION 117
#define X509V3_R_BAD_IP_ADDRESS 118
#define X509V3_R_BAD_OBJECT 119
#define X509V3_R_UNKNOWN_OPTION 120
#define X509V3_R_NO_ISSUER_CERTIFICATE 121
#define X509V3_R_UNABLE_TO_GET_ISSUER_DETAILS 122
#define X509V3_R_UNABLE_TO_GET_ISSUER_KEYID 123
#define X509V3_R_MISSING_VALUE 124
#define X509V3_R_NO_SUBJECT_DETAILS 125
#define X509V3_R_ISSUER_DECODE_ERROR 126
#define X509V3_R_NO_ISSUER_DETAILS 127
#define X509V3_R_ERROR_IN_EXTENSION 128
#define X509V3_R_UNKNOWN_EXTENSION 129
#define X509V3_R_UNKNOWN_EXTENSION_NAME 130
#define X509V3_R_ERROR_CONVERTING_ZONE 131
#define X509V3_R_USER_TOO_LONG 132
#define X509V3_R_DUPLICATE_ZONE_ID 133
#define X509V3_R_INVALID_POLICY_IDENTIFIER 134
#define X509V3_R_INVALID_SECTION 135
#define X509V3_R_NO_CONFIG_DATABASE 136
#define X509V3_R_EXPECTED_A_SECTION_NAME 137
#define X509V3_R_INVALID_OPTION 138
#define X509V3_R_NO_POLICY_IDENTIFIER 139
#define X509V3_R_INVALID_NUMBER 140
#define X509V3_R_INVALID_NUMBERS 141
#define X509V3_R_NEED_ORGANIZATION_AND_NUMBERS 142
#define X509V3_R_INVALID_SYNTAX 143
#define X509V3_R_ERROR_CREATING_EXTENSION 144
#define X509V3_R_EXTENSION_EXISTS 145
#define X509V3_R_INVALID_PURPOSE 146
#define X509V3_R_OTHERNAME_ERROR 147
#define X509V3_R_OPERATION_NOT_DEFINED 148
#define X509V3_R_DIRNAME_ERROR 149
#define X509V3_R_SECTION_NOT_FOUND 150
#define X509V3_R_ILLEGAL_EMPTY_EXTENSION 151
#define X509V3_R_INCORRECT_POLICY_SYNTAX_TAG 152
#define X509V3_R_INVALID_PROXY_POLICY_SETTING 153
#define X509V3_R_NO_PROXY_CERT_POLICY_LANGUAGE_DEFINED 154
#define X509V3_R_POLICY_LANGUAGE_ALREADY_DEFINED 155
#define X509V3_R_POLICY_PATH_LENGTH 156
#define X509V3_R_POLICY_PATH_LENGTH_ALREADY_DEFINED 157
#define X509V3_R_INVALID_CERTIFICATE 158
#define X509V3_R_POLICY_WHEN_PROXY_LANGUAGE_REQUIRES_NO_POLICY 159
#define X509V3_R_DISTPOINT_ALREADY_SET 160
#define X509V3_R_INVALID_MULTIPLE_RDNS 161
#define X509V3_R_INVALID_ASNUMBER 162
#define X509V3_R_INVALID_ASRANGE 163
#define X509V3_R_INVALID_SAFI 164
#define X509V3_R_INVALID_INHERITANCE 165
#define X509V3_R_INVALID_IPADDRESS 166
#define X509V3_R_UNSUPPORTED_TYPE 167
#define X509V3_R_NEGATIVE_PATHLEN 168
#define X509V3_R_EMPTY_KEY_USAGE 169

KORVID_END_DECLS

#endif
