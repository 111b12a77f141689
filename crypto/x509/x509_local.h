// SPDX-License-Identifier: Apache-2.0
/*
 * The layout of names and their entries, and helpers shared by the files of
 * this area.
 */
#ifndef KVD_X509_LOCAL_H
#define KVD_X509_LOCAL_H

#include <korvid/asn1.h>
#include <korvid/types.h>
#include <korvid/x509.h>

struct X509_name_entry_st {
    ASN1_OBJECT *object;
    ASN1_STRING *value;
    int set; /* index of the RDN; not encoded */
};

struct X509_name_st {
    KORVID_SK *entries; /* X509_NAME_ENTRY, flattened in order */
    int modified;       /* bytes and canonical encoding are stale */
    BUF_MEM *bytes;     /* the DER, always present */
    unsigned char *canon_enc;
    int canon_enclen;
};

/* Decoded names are cut to this many bytes of input. */
namespace kvd {
constexpr long x509_name_max = 1024 * 1024;
}

extern "C" {
/*
 * An address as text: 4 bytes as dotted decimal, 16 bytes as eight
 * uncompressed upper-case hex groups, anything else "<invalid length=n>".
 * The caller frees it; NULL on allocation failure.
 */
char *kvd_ipaddr_to_asc(const unsigned char *p, int len);
}

#endif
