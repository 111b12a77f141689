// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers shared by the name, general-name and CMS tests: files, DER walking,
 * a certificate-shaped item whose issuer and subject are X509_NAME values,
 * and text printed into memory.
 */
#ifndef KORVID_TEST_X509_TEST_UTIL_H
#define KORVID_TEST_X509_TEST_UTIL_H

#include <functional>
#include <string>
#include <vector>

#include <korvid/asn1t.h>
#include <korvid/bio.h>
#include <korvid/x509.h>

namespace x509_test {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string &path);
/* Every file of the PKITS certificate directory. */
std::vector<std::string> pkits_certs();
/* The complete encodings of the elements inside one constructed encoding. */
std::vector<Bytes> children(const Bytes &der);
/* Hex (upper case) of an item's encoding, "ERR" when it does not encode. */
std::string encode_hex(const void *v, const ASN1_ITEM *it);
/* Decodes the whole input, NULL when it fails or leaves bytes over. */
void *decode_all(const Bytes &der, const ASN1_ITEM *it);
/* True when the error queue holds the reason of the library; empties the queue. */
bool queue_has(int lib, int reason);
/* What print wrote into a memory stream. */
std::string printed(const std::function<void(BIO *)> &print);

/* An extension: OID, critical flag, value. */
struct TExt {
    ASN1_OBJECT *id;
    ASN1_BOOLEAN critical;
    ASN1_OCTET_STRING *value;
};

/* A certificate whose fields other than the names stay undecoded. */
struct TTbs {
    ASN1_INTEGER *version;
    ASN1_INTEGER *serial;
    ASN1_STRING *signature;
    X509_NAME *issuer;
    ASN1_STRING *validity;
    X509_NAME *subject;
    ASN1_STRING *key;
    ASN1_BIT_STRING *issuer_uid;
    ASN1_BIT_STRING *subject_uid;
    KORVID_SK *extensions;
};

struct TCert {
    TTbs *tbs;
    ASN1_STRING *sig_alg;
    ASN1_BIT_STRING *signature;
};

const ASN1_ITEM *TCert_it(void);

/* The value of the certificate's extension of the nid, empty when absent. */
Bytes extension_value(const TCert *c, int nid);

} // namespace x509_test

#endif
