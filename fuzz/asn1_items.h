// SPDX-License-Identifier: Apache-2.0
/*
 * Items the decoder fuzz target and the codec tests share: a generic mix of
 * the template features and a certificate-shaped type (with its CRL sibling)
 * written from the RFC 5280 ASN.1.
 */
#ifndef KORVID_FUZZ_ASN1_ITEMS_H
#define KORVID_FUZZ_ASN1_ITEMS_H

#include <cstdint>

#include <korvid/asn1t.h>
#include <korvid/crypto.h>

/* AlgorithmIdentifier */
struct TALG {
    ASN1_OBJECT *algorithm;
    ASN1_TYPE *parameter;
};

/* AttributeTypeAndValue */
struct TATV {
    ASN1_OBJECT *type;
    ASN1_TYPE *value;
};

struct TVAL {
    ASN1_TIME *not_before;
    ASN1_TIME *not_after;
};

struct TSPKI {
    TALG *algor;
    ASN1_BIT_STRING *public_key;
};

struct TEXT {
    ASN1_OBJECT *id;
    ASN1_BOOLEAN critical;
    ASN1_OCTET_STRING *value;
};

struct TTBS {
    ASN1_INTEGER *version;
    ASN1_INTEGER *serial;
    TALG *signature;
    KORVID_SK *issuer;
    TVAL *validity;
    KORVID_SK *subject;
    TSPKI *key;
    ASN1_BIT_STRING *issuer_uid;
    ASN1_BIT_STRING *subject_uid;
    KORVID_SK *extensions;
    ASN1_SAVED_ENCODING enc;
};

/* Reference counted, with its algorithm embedded. */
struct TCERT {
    TTBS *tbs;
    TALG sig_alg;
    ASN1_BIT_STRING *signature;
    int references;
    CRYPTO_RWLOCK *lock;
    ASN1_SAVED_ENCODING enc;
};

struct TREVOKED {
    ASN1_INTEGER *serial;
    ASN1_TIME *date;
    KORVID_SK *extensions;
};

struct TCRLINFO {
    ASN1_INTEGER *version;
    TALG *signature;
    KORVID_SK *issuer;
    ASN1_TIME *this_update;
    ASN1_TIME *next_update;
    KORVID_SK *revoked;
    KORVID_SK *extensions;
    ASN1_SAVED_ENCODING enc;
};

struct TCRL {
    TCRLINFO *info;
    TALG *sig_alg;
    ASN1_BIT_STRING *signature;
    ASN1_SAVED_ENCODING enc;
};

/* CHOICE { num [5] IMPLICIT INTEGER, text [1] EXPLICIT UTF8String, oid OBJECT IDENTIFIER } */
struct TCHOICE {
    int type;
    union {
        ASN1_INTEGER *num;
        ASN1_UTF8STRING *text;
        ASN1_OBJECT *oid;
    } d;
};

/* SEQUENCE { type OBJECT IDENTIFIER, value ANY DEFINED BY type OPTIONAL } */
struct TADB {
    ASN1_OBJECT *type;
    ASN1_VALUE *value;
};

/*
 * SEQUENCE {
 *   version [0] EXPLICIT INTEGER OPTIONAL, flag BOOLEAN DEFAULT TRUE,
 *   choice TCHOICE, set SET OF INTEGER (stack reordered),
 *   count INTEGER (embedded string), small INTEGER (embedded int64),
 *   adb [2] IMPLICIT TADB OPTIONAL, tail [3] IMPLICIT OCTET STRING OPTIONAL }
 */
struct TMIX {
    ASN1_INTEGER *version;
    ASN1_BOOLEAN flag;
    TCHOICE *choice;
    KORVID_SK *set;
    ASN1_INTEGER count;
    int64_t small;
    TADB *adb;
    ASN1_OCTET_STRING *tail;
};

extern "C" {
const ASN1_ITEM *TALG_it(void);
const ASN1_ITEM *TEXT_it(void);
const ASN1_ITEM *TCERT_it(void);
const ASN1_ITEM *TTBS_it(void);
const ASN1_ITEM *TCRL_it(void);
const ASN1_ITEM *TCHOICE_it(void);
const ASN1_ITEM *TADB_it(void);
const ASN1_ITEM *TMIX_it(void);
const ASN1_ITEM *TNEST_it(void);
const ASN1_ITEM *TBROKEN_it(void);
/* Hook calls seen by TCERT: one counter per operation. */
extern int tcert_hook_calls[18];
}

#endif
