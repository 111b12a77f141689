// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the X.509 library (11).
 */
#include <korvid/err.h>
#include <korvid/x509.h>

#include "crypto/internal/err.h"

namespace {

// Builds the table that maps X.509 reason codes to their text and registers it with the error
// library. code packs a reason with the X.509 library number and function 0, so each row's key is
// the same packed code the library raises for that reason.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_X509, 0, reason);
}

// Each row pairs a packed code with its text; the zero row ends the table for the loader.
constexpr ERR_STRING_ENTRY x509_reasons[] = {
    {code(X509_R_BAD_X509_FILETYPE), "bad x509 filetype"},
    {code(X509_R_LOADING_CERT_DIR), "loading cert dir"},
    {code(X509_R_LOADING_DEFAULTS), "loading defaults"},
    {code(X509_R_NO_CERT_SET_FOR_US_TO_VERIFY), "no cert set for us to verify"},
    {code(X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY), "unable to get certs public key"},
    {code(X509_R_UNKNOWN_NID), "unknown nid"},
    {code(X509_R_UNSUPPORTED_ALGORITHM), "unsupported algorithm"},
    {code(X509_R_WRONG_LOOKUP_TYPE), "wrong lookup type"},
    {code(X509_R_INVALID_DIRECTORY), "invalid directory"},
    {code(X509_R_KEY_TYPE_MISMATCH), "key type mismatch"},
    {code(X509_R_KEY_VALUES_MISMATCH), "key values mismatch"},
    {code(X509_R_UNKNOWN_KEY_TYPE), "unknown key type"},
    {code(X509_R_BASE64_DECODE_ERROR), "base64 decode error"},
    {code(X509_R_INVALID_FIELD_NAME), "invalid field name"},
    {code(X509_R_UNKNOWN_TRUST_ID), "unknown trust id"},
    {code(X509_R_UNKNOWN_PURPOSE_ID), "unknown purpose id"},
    {code(X509_R_WRONG_TYPE), "wrong type"},
    {code(X509_R_INVALID_TRUST), "invalid trust"},
    {code(X509_R_METHOD_NOT_SUPPORTED), "method not supported"},
    {code(X509_R_PUBLIC_KEY_ENCODE_ERROR), "public key encode error"},
    {code(X509_R_NAME_TOO_LONG), "name too long"},
    {code(X509_R_NO_CERTIFICATE_OR_CRL_FOUND), "no certificate or crl found"},
    {code(X509_R_INVALID_ATTRIBUTES), "invalid attributes"},
    {code(X509_R_ERROR_GETTING_MD_BY_NID), "error getting md by nid"},
    {code(X509_R_ERROR_USING_SIGINF_SET), "error using siginf set"},
    {code(X509_R_INVALID_DISTPOINT), "invalid distpoint"},
    {code(X509_R_UNKNOWN_SIGID_ALGS), "unknown sigid algs"},
    {0, nullptr},
};

} // namespace

// Registers the reason table through the shared loader and returns the loader's result.
extern "C" int kvd_err_load_X509_strings(void)
{
    return kvd::err_load_strings_if_new(x509_reasons);
}
