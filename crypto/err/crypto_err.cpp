// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of library 15 (CRYPTO): the runtime, parameters and
 * provider core.
 */
#include <korvid/err.h>

#include "crypto/err/err_local.h"

namespace {

// Every reason in the table below is packed with library ERR_LIB_CRYPTO and a zero function field,
// the same form ERR_vset_error builds with ERR_PACK(lib, 0, reason).
constexpr unsigned long crypto_code(int reason)
{
    return ERR_PACK(ERR_LIB_CRYPTO, 0, reason);
}

// The table is compile-time constant and ends with a {0, nullptr} entry, which must stay last as
// the terminator.
constexpr ERR_STRING_ENTRY crypto_reasons[] = {
    {crypto_code(CRYPTO_R_ILLEGAL_HEX_DIGIT), "illegal hex digit"},
    {crypto_code(CRYPTO_R_ODD_NUMBER_OF_DIGITS), "odd number of digits"},
    {crypto_code(CRYPTO_R_PROVIDER_ALREADY_EXISTS), "provider already exists"},
    {crypto_code(CRYPTO_R_PROVIDER_SECTION_ERROR), "provider section error"},
    {crypto_code(CRYPTO_R_INSUFFICIENT_DATA_SPACE), "insufficient data space"},
    {crypto_code(CRYPTO_R_INSUFFICIENT_PARAM_SIZE), "insufficient param size"},
    {crypto_code(CRYPTO_R_INSUFFICIENT_SECURE_DATA_SPACE), "insufficient secure data space"},
    {crypto_code(CRYPTO_R_INVALID_NULL_ARGUMENT), "invalid null argument"},
    {crypto_code(CRYPTO_R_INVALID_KVD_PARAM_TYPE), "invalid kvd param type"},
    {crypto_code(CRYPTO_R_SECURE_MALLOC_FAILURE), "secure malloc failure"},
    {crypto_code(CRYPTO_R_STRING_TOO_LONG), "string too long"},
    {crypto_code(CRYPTO_R_TOO_MANY_BYTES), "too many bytes"},
    {crypto_code(CRYPTO_R_TOO_MANY_RECORDS), "too many records"},
    {crypto_code(CRYPTO_R_ZERO_LENGTH_NUMBER), "zero length number"},
    {crypto_code(CRYPTO_R_TOO_SMALL_BUFFER), "too small buffer"},
    {crypto_code(CRYPTO_R_BAD_ALGORITHM_NAME), "bad algorithm name"},
    {crypto_code(CRYPTO_R_CONFLICTING_NAMES), "conflicting names"},
    {crypto_code(CRYPTO_R_RANDOM_SECTION_ERROR), "random section error"},
    {crypto_code(CRYPTO_R_UNKNOWN_NAME_IN_RANDOM_SECTION), "unknown name in random section"},
    {crypto_code(CRYPTO_R_HEX_STRING_TOO_SHORT), "hex string too short"},
    {0, nullptr},
};

} // namespace

// Passes the whole table to kvd::err_load_strings_if_new and returns its result unchanged; this
// file keeps no state of its own.
extern "C" int kvd_err_load_CRYPTO_strings(void)
{
    return kvd::err_load_strings_if_new(crypto_reasons);
}
