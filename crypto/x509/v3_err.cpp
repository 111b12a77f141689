// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the X.509 v3 extensions library (34).
 */
#include <korvid/err.h>
#include <korvid/x509v3.h>

#include "crypto/internal/err.h"

namespace {

// Packs the X509V3 library number and a reason with function 0, matching the codes the library
// raises.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_X509V3, 0, reason);
}

// Pairs each reason code with its text. The zero entry at the end marks where the table stops.
constexpr ERR_STRING_ENTRY x509v3_reasons[] = {
    {code(X509V3_R_BN_DEC2BN_ERROR), "bn dec2bn error"},
    {code(X509V3_R_BN_TO_ASN1_INTEGER_ERROR), "bn to asn1 integer error"},
    {code(X509V3_R_EXTENSION_NOT_FOUND), "extension not found"},
    {code(X509V3_R_EXTENSION_SETTING_NOT_SUPPORTED), "extension setting not supported"},
    {code(X509V3_R_INVALID_BOOLEAN_STRING), "invalid boolean string"},
    {code(X509V3_R_INVALID_EXTENSION_STRING), "invalid extension string"},
    {code(X509V3_R_INVALID_NAME), "invalid name"},
    {code(X509V3_R_INVALID_NULL_ARGUMENT), "invalid null argument"},
    {code(X509V3_R_INVALID_EMPTY_NAME), "invalid empty name"},
    {code(X509V3_R_INVALID_NULL_VALUE), "invalid null value"},
    {code(X509V3_R_INVALID_OBJECT_IDENTIFIER), "invalid object identifier"},
    {code(X509V3_R_UNKNOWN_BIT_STRING_ARGUMENT), "unknown bit string argument"},
    {code(X509V3_R_NO_PUBLIC_KEY), "no public key"},
    {code(X509V3_R_EXTENSION_NAME_ERROR), "extension name error"},
    {code(X509V3_R_EXTENSION_VALUE_ERROR), "extension value error"},
    {code(X509V3_R_UNSUPPORTED_OPTION), "unsupported option"},
    {code(X509V3_R_BAD_IP_ADDRESS), "bad ip address"},
    {code(X509V3_R_BAD_OBJECT), "bad object"},
    {code(X509V3_R_UNKNOWN_OPTION), "unknown option"},
    {code(X509V3_R_NO_ISSUER_CERTIFICATE), "no issuer certificate"},
    {code(X509V3_R_UNABLE_TO_GET_ISSUER_DETAILS), "unable to get issuer details"},
    {code(X509V3_R_UNABLE_TO_GET_ISSUER_KEYID), "unable to get issuer keyid"},
    {code(X509V3_R_MISSING_VALUE), "missing value"},
    {code(X509V3_R_NO_SUBJECT_DETAILS), "no subject details"},
    {code(X509V3_R_ISSUER_DECODE_ERROR), "issuer decode error"},
    {code(X509V3_R_NO_ISSUER_DETAILS), "no issuer details"},
    {code(X509V3_R_ERROR_IN_EXTENSION), "error in extension"},
    {code(X509V3_R_UNKNOWN_EXTENSION), "unknown extension"},
    {code(X509V3_R_UNKNOWN_EXTENSION_NAME), "unknown extension name"},
    {code(X509V3_R_ERROR_CONVERTING_ZONE), "error converting zone"},
    {code(X509V3_R_USER_TOO_LONG), "user too long"},
    {code(X509V3_R_DUPLICATE_ZONE_ID), "duplicate zone id"},
    {code(X509V3_R_INVALID_POLICY_IDENTIFIER), "invalid policy identifier"},
    {code(X509V3_R_INVALID_SECTION), "invalid section"},
    {code(X509V3_R_NO_CONFIG_DATABASE), "no config database"},
    {code(X509V3_R_EXPECTED_A_SECTION_NAME), "expected a section name"},
    {code(X509V3_R_INVALID_OPTION), "invalid option"},
    {code(X509V3_R_NO_POLICY_IDENTIFIER), "no policy identifier"},
    {code(X509V3_R_INVALID_NUMBER), "invalid number"},
    {code(X509V3_R_INVALID_NUMBERS), "invalid numbers"},
    {code(X509V3_R_NEED_ORGANIZATION_AND_NUMBERS), "need organization and numbers"},
    {code(X509V3_R_INVALID_SYNTAX), "invalid syntax"},
    {code(X509V3_R_ERROR_CREATING_EXTENSION), "error creating extension"},
    {code(X509V3_R_EXTENSION_EXISTS), "extension exists"},
    {code(X509V3_R_INVALID_PURPOSE), "invalid purpose"},
    {code(X509V3_R_OTHERNAME_ERROR), "othername error"},
    {code(X509V3_R_OPERATION_NOT_DEFINED), "operation not defined"},
    {code(X509V3_R_DIRNAME_ERROR), "dirname error"},
    {code(X509V3_R_SECTION_NOT_FOUND), "section not found"},
    {code(X509V3_R_ILLEGAL_EMPTY_EXTENSION), "illegal empty extension"},
    {code(X509V3_R_INCORRECT_POLICY_SYNTAX_TAG), "incorrect policy syntax tag"},
    {code(X509V3_R_INVALID_PROXY_POLICY_SETTING), "invalid proxy policy setting"},
    {code(X509V3_R_NO_PROXY_CERT_POLICY_LANGUAGE_DEFINED), "no proxy cert policy language defined"},
    {code(X509V3_R_POLICY_LANGUAGE_ALREADY_DEFINED), "policy language already defined"},
    {code(X509V3_R_POLICY_PATH_LENGTH), "policy path length"},
    {code(X509V3_R_POLICY_PATH_LENGTH_ALREADY_DEFINED), "policy path length already defined"},
    {code(X509V3_R_INVALID_CERTIFICATE), "invalid certificate"},
    {code(X509V3_R_POLICY_WHEN_PROXY_LANGUAGE_REQUIRES_NO_POLICY),
     "policy when proxy language requires no policy"},
    {code(X509V3_R_DISTPOINT_ALREADY_SET), "distpoint already set"},
    {code(X509V3_R_INVALID_MULTIPLE_RDNS), "invalid multiple rdns"},
    {code(X509V3_R_INVALID_ASNUMBER), "invalid asnumber"},
    {code(X509V3_R_INVALID_ASRANGE), "invalid asrange"},
    {code(X509V3_R_INVALID_SAFI), "invalid safi"},
    {code(X509V3_R_INVALID_INHERITANCE), "invalid inheritance"},
    {code(X509V3_R_INVALID_IPADDRESS), "invalid ipaddress"},
    {code(X509V3_R_UNSUPPORTED_TYPE), "unsupported type"},
    {code(X509V3_R_NEGATIVE_PATHLEN), "negative pathlen"},
    {code(X509V3_R_EMPTY_KEY_USAGE), "empty key usage"},
    {0, nullptr},
};

} // namespace

// Hands the table to the shared loader; the name of the loader says a table already loaded is not
// added again.
extern "C" int kvd_err_load_X509V3_strings(void)
{
    return kvd::err_load_strings_if_new(x509v3_reasons);
}
