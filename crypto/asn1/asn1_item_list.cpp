// SPDX-License-Identifier: Apache-2.0
/*
 * The fixed list of named items, looked up by name or index. Types whose
 * area is not built yet keep their place with no item until they land.
 */
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/cms.h>
#include <korvid/x509.h>
#include <korvid/x509v3.h>

namespace {

// Pairs a public name with the function that yields its item. A null item marks an entry that
// holds its index but resolves to nothing.
struct NamedItem {
    const char *name;
    ASN1_ITEM_EXP *item;
};

// Lookup by name is a linear scan, so order matters only for the indexes used by ASN1_ITEM_get.
// Inserting, removing or reordering an entry shifts every later index. Null entries exist so the
// indexes of later entries stay fixed.
constexpr NamedItem item_list[] = {
    {"ACCESS_DESCRIPTION", nullptr},
    {"ASIdOrRange", nullptr},
    {"ASIdentifierChoice", nullptr},
    {"ASIdentifiers", nullptr},
    {"ASN1_ANY", ASN1_ANY_it},
    {"ASN1_BIT_STRING", ASN1_BIT_STRING_it},
    {"ASN1_BMPSTRING", ASN1_BMPSTRING_it},
    {"ASN1_BOOLEAN", ASN1_BOOLEAN_it},
    {"ASN1_ENUMERATED", ASN1_ENUMERATED_it},
    {"ASN1_FBOOLEAN", ASN1_FBOOLEAN_it},
    {"ASN1_GENERALIZEDTIME", ASN1_GENERALIZEDTIME_it},
    {"ASN1_GENERALSTRING", ASN1_GENERALSTRING_it},
    {"ASN1_IA5STRING", ASN1_IA5STRING_it},
    {"ASN1_INTEGER", ASN1_INTEGER_it},
    {"ASN1_NULL", ASN1_NULL_it},
    {"ASN1_OBJECT", ASN1_OBJECT_it},
    {"ASN1_OCTET_STRING_NDEF", ASN1_OCTET_STRING_NDEF_it},
    {"ASN1_OCTET_STRING", ASN1_OCTET_STRING_it},
    {"ASN1_PRINTABLESTRING", ASN1_PRINTABLESTRING_it},
    {"ASN1_PRINTABLE", ASN1_PRINTABLE_it},
    {"ASN1_SEQUENCE_ANY", ASN1_SEQUENCE_ANY_it},
    {"ASN1_SEQUENCE", ASN1_SEQUENCE_it},
    {"ASN1_SET_ANY", ASN1_SET_ANY_it},
    {"ASN1_T61STRING", ASN1_T61STRING_it},
    {"ASN1_TBOOLEAN", ASN1_TBOOLEAN_it},
    {"ASN1_TIME", ASN1_TIME_it},
    {"ASN1_UNIVERSALSTRING", ASN1_UNIVERSALSTRING_it},
    {"ASN1_UTCTIME", ASN1_UTCTIME_it},
    {"ASN1_UTF8STRING", ASN1_UTF8STRING_it},
    {"ASN1_VISIBLESTRING", ASN1_VISIBLESTRING_it},
    {"ASRange", nullptr},
    {"AUTHORITY_INFO_ACCESS", nullptr},
    {"AUTHORITY_KEYID", nullptr},
    {"BASIC_CONSTRAINTS", nullptr},
    {"BIGNUM", BIGNUM_it},
    {"CBIGNUM", CBIGNUM_it},
    {"CERTIFICATEPOLICIES", nullptr},
    {"CMS_ContentInfo", CMS_ContentInfo_it},
    {"CMS_ReceiptRequest", CMS_ReceiptRequest_it},
    {"CRL_DIST_POINTS", nullptr},
    {"DHparams", nullptr},
    {"DIRECTORYSTRING", DIRECTORYSTRING_it},
    {"DISPLAYTEXT", DISPLAYTEXT_it},
    {"DIST_POINT_NAME", nullptr},
    {"DIST_POINT", nullptr},
    {"ECPARAMETERS", nullptr},
    {"ECPKPARAMETERS", nullptr},
    {"EDIPARTYNAME", EDIPARTYNAME_it},
    {"EXTENDED_KEY_USAGE", nullptr},
    {"GENERAL_NAMES", GENERAL_NAMES_it},
    {"GENERAL_NAME", GENERAL_NAME_it},
    {"GENERAL_SUBTREE", nullptr},
    {"IPAddressChoice", nullptr},
    {"IPAddressFamily", nullptr},
    {"IPAddressOrRange", nullptr},
    {"IPAddressRange", nullptr},
    {"ISSUING_DIST_POINT", nullptr},
    {"LONG", LONG_it},
    {"NAME_CONSTRAINTS", nullptr},
    {"NETSCAPE_CERT_SEQUENCE", nullptr},
    {"NETSCAPE_SPKAC", nullptr},
    {"NETSCAPE_SPKI", nullptr},
    {"NOTICEREF", nullptr},
    {"OCSP_BASICRESP", nullptr},
    {"OCSP_CERTID", nullptr},
    {"OCSP_CERTSTATUS", nullptr},
    {"OCSP_CRLID", nullptr},
    {"OCSP_ONEREQ", nullptr},
    {"OCSP_REQINFO", nullptr},
    {"OCSP_REQUEST", nullptr},
    {"OCSP_RESPBYTES", nullptr},
    {"OCSP_RESPDATA", nullptr},
    {"OCSP_RESPID", nullptr},
    {"OCSP_RESPONSE", nullptr},
    {"OCSP_REVOKEDINFO", nullptr},
    {"OCSP_SERVICELOC", nullptr},
    {"OCSP_SIGNATURE", nullptr},
    {"OCSP_SINGLERESP", nullptr},
    {"OTHERNAME", OTHERNAME_it},
    {"PBE2PARAM", nullptr},
    {"PBEPARAM", nullptr},
    {"PBKDF2PARAM", nullptr},
    {"PKCS12_AUTHSAFES", nullptr},
    {"PKCS12_BAGS", nullptr},
    {"PKCS12_MAC_DATA", nullptr},
    {"PKCS12_SAFEBAGS", nullptr},
    {"PKCS12_SAFEBAG", nullptr},
    {"PKCS12", nullptr},
    {"PKCS7_ATTR_SIGN", nullptr},
    {"PKCS7_ATTR_VERIFY", nullptr},
    {"PKCS7_DIGEST", nullptr},
    {"PKCS7_ENCRYPT", nullptr},
    {"PKCS7_ENC_CONTENT", nullptr},
    {"PKCS7_ENVELOPE", nullptr},
    {"PKCS7_ISSUER_AND_SERIAL", nullptr},
    {"PKCS7_RECIP_INFO", nullptr},
    {"PKCS7_SIGNED", nullptr},
    {"PKCS7_SIGNER_INFO", nullptr},
    {"PKCS7_SIGN_ENVELOPE", nullptr},
    {"PKCS7", nullptr},
    {"PKCS8_PRIV_KEY_INFO", nullptr},
    {"PKEY_USAGE_PERIOD", nullptr},
    {"POLICYINFO", nullptr},
    {"POLICYQUALINFO", nullptr},
    {"POLICY_CONSTRAINTS", nullptr},
    {"POLICY_MAPPINGS", nullptr},
    {"POLICY_MAPPING", nullptr},
    {"PROXY_CERT_INFO_EXTENSION", nullptr},
    {"PROXY_POLICY", nullptr},
    {"RSAPrivateKey", nullptr},
    {"RSAPublicKey", nullptr},
    {"RSA_OAEP_PARAMS", nullptr},
    {"RSA_PSS_PARAMS", nullptr},
    {"SCRYPT_PARAMS", nullptr},
    {"SXNETID", nullptr},
    {"SXNET", nullptr},
    {"ISSUER_SIGN_TOOL", nullptr},
    {"USERNOTICE", nullptr},
    {"X509_ALGORS", nullptr},
    {"X509_ALGOR", nullptr},
    {"X509_ATTRIBUTE", nullptr},
    {"X509_CERT_AUX", nullptr},
    {"X509_CINF", nullptr},
    {"X509_CRL_INFO", nullptr},
    {"X509_CRL", nullptr},
    {"X509_EXTENSIONS", nullptr},
    {"X509_EXTENSION", nullptr},
    {"X509_NAME_ENTRY", X509_NAME_ENTRY_it},
    {"X509_NAME", X509_NAME_it},
    {"X509_PUBKEY", nullptr},
    {"X509_REQ_INFO", nullptr},
    {"X509_REQ", nullptr},
    {"X509_REVOKED", nullptr},
    {"X509_SIG", nullptr},
    {"X509_VAL", nullptr},
    {"X509", nullptr},
    {"ZLONG", ZLONG_it},
    {"INT32", INT32_it},
    {"UINT32", UINT32_it},
    {"ZINT32", ZINT32_it},
    {"ZUINT32", ZUINT32_it},
    {"INT64", INT64_it},
    {"UINT64", UINT64_it},
    {"ZINT64", ZINT64_it},
    {"ZUINT64", ZUINT64_it},
};

// Pins the table at 145 entries, so any change to the count fails to compile until the count here
// is updated deliberately.
static_assert(sizeof(item_list) / sizeof(item_list[0]) == 145);

} // namespace

// Returns the item whose name matches exactly, case included, or null when no entry matches. name
// must not be null because it goes straight to strcmp.
KORVID_API const ASN1_ITEM *ASN1_ITEM_lookup(const char *name)
{
    for (const auto &e : item_list) {
        // The null item is tested before the name, so a placeholder entry never matches even when
        // its name is asked for.
        if (e.item != nullptr && std::strcmp(e.name, name) == 0)
            return e.item();
    }
    return nullptr;
}

// Index access for enumeration. It returns null both past the end and at a placeholder, so a
// caller walking 0 to 144 must skip null results rather than stop at the first one.
KORVID_API const ASN1_ITEM *ASN1_ITEM_get(size_t i)
{
    // size_t is unsigned, so this one comparison also covers what would be negative indexes.
    if (i >= sizeof(item_list) / sizeof(item_list[0]) || item_list[i].item == nullptr)
        return nullptr;
    return item_list[i].item();
}
