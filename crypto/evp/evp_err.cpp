// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the EVP library (6).
 */
#include <korvid/err.h>
#include <korvid/evp.h>

#include "crypto/internal/err.h"

namespace {

// Packs an EVP reason into an error code with the function part left at 0, so each table entry
// matches on library and reason alone.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_EVP, 0, reason);
}

// One entry per EVP reason code and its text; the final {0, nullptr} entry marks the end of the
// table, so new reasons go above it.
constexpr ERR_STRING_ENTRY evp_reasons[] = {
    {code(EVP_R_BAD_DECRYPT), "bad decrypt"},
    {code(EVP_R_CACHE_CONSTANTS_FAILED), "cache constants failed"},
    {code(EVP_R_CANNOT_GET_PARAMETERS), "cannot get parameters"},
    {code(EVP_R_CANNOT_SET_PARAMETERS), "cannot set parameters"},
    {code(EVP_R_CIPHER_PARAMETER_ERROR), "cipher parameter error"},
    {code(EVP_R_CTRL_NOT_IMPLEMENTED), "ctrl not implemented"},
    {code(EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED), "ctrl operation not implemented"},
    {code(EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH), "data not multiple of block length"},
    {code(EVP_R_DECODE_ERROR), "decode error"},
    {code(EVP_R_DEFAULT_QUERY_PARSE_ERROR), "default query parse error"},
    {code(EVP_R_FINAL_ERROR), "final error"},
    {code(EVP_R_INITIALIZATION_ERROR), "initialization error"},
    {code(EVP_R_INPUT_NOT_INITIALIZED), "input not initialized"},
    {code(EVP_R_INVALID_KEY_LENGTH), "invalid key length"},
    {code(EVP_R_INVALID_NULL_ALGORITHM), "invalid null algorithm"},
    {code(EVP_R_INVALID_OPERATION), "invalid operation"},
    {code(EVP_R_INVALID_PROVIDER_FUNCTIONS), "invalid provider functions"},
    {code(EVP_R_MEMORY_LIMIT_EXCEEDED), "memory limit exceeded"},
    {code(EVP_R_MESSAGE_DIGEST_IS_NULL), "message digest is null"},
    {code(EVP_R_NOT_ABLE_TO_COPY_CTX), "not able to copy ctx"},
    {code(EVP_R_NOT_XOF_OR_INVALID_LENGTH), "not XOF or invalid length"},
    {code(EVP_R_NO_CIPHER_SET), "no cipher set"},
    {code(EVP_R_NO_DIGEST_SET), "no digest set"},
    {code(EVP_R_OUTPUT_WOULD_OVERFLOW), "output would overflow"},
    {code(EVP_R_PARTIALLY_OVERLAPPING), "partially overlapping buffers"},
    {code(EVP_R_PBKDF2_ERROR), "pbkdf2 error"},
    {code(EVP_R_SETTING_XOF_FAILED), "setting xof failed"},
    {code(EVP_R_UPDATE_ERROR), "update error"},
    {code(EVP_R_WRAP_MODE_NOT_ALLOWED), "wrap mode not allowed"},
    {code(EVP_R_WRONG_FINAL_BLOCK_LENGTH), "wrong final block length"},
    {0, nullptr},
};

} // namespace

// Hands the EVP reason table to the shared loader and returns that loader's result unchanged.
extern "C" int kvd_err_load_EVP_strings(void)
{
    return kvd::err_load_strings_if_new(evp_reasons);
}
