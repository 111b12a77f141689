// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of library 3 (BN), including those the modular arithmetic
 * and prime code raise.
 */
#include <korvid/bn.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"

namespace {

// Packs a BN reason into an error code with library ERR_LIB_BN and the function field left at 0,
// so each code differs only in its reason number.
constexpr unsigned long bn_code(int reason)
{
    return ERR_PACK(ERR_LIB_BN, 0, reason);
}

// Each entry pairs a packed code with its reason text; the final {0, nullptr} entry ends the
// table, so new reasons must go above it.
constexpr ERR_STRING_ENTRY bn_reasons[] = {
    {bn_code(BN_R_ARG2_LT_ARG3), "arg2 lt arg3"},
    {bn_code(BN_R_BAD_RECIPROCAL), "bad reciprocal"},
    {bn_code(BN_R_BIGNUM_TOO_LONG), "bignum too long"},
    {bn_code(BN_R_BITS_TOO_SMALL), "bits too small"},
    {bn_code(BN_R_CALLED_WITH_EVEN_MODULUS), "called with even modulus"},
    {bn_code(BN_R_DIV_BY_ZERO), "div by zero"},
    {bn_code(BN_R_ENCODING_ERROR), "encoding error"},
    {bn_code(BN_R_EXPAND_ON_STATIC_BIGNUM_DATA), "expand on static bignum data"},
    {bn_code(BN_R_INPUT_NOT_REDUCED), "input not reduced"},
    {bn_code(BN_R_INVALID_LENGTH), "invalid length"},
    {bn_code(BN_R_INVALID_RANGE), "invalid range"},
    {bn_code(BN_R_INVALID_SHIFT), "invalid shift"},
    {bn_code(BN_R_NOT_A_SQUARE), "not a square"},
    {bn_code(BN_R_NOT_INITIALIZED), "not initialized"},
    {bn_code(BN_R_NO_INVERSE), "no inverse"},
    {bn_code(BN_R_NO_SOLUTION), "no solution"},
    {bn_code(BN_R_NO_SUITABLE_DIGEST), "no suitable digest"},
    {bn_code(BN_R_PRIVATE_KEY_TOO_LARGE), "private key too large"},
    {bn_code(BN_R_P_IS_NOT_PRIME), "p is not prime"},
    {bn_code(BN_R_TOO_MANY_ITERATIONS), "too many iterations"},
    {bn_code(BN_R_TOO_MANY_TEMPORARY_VARIABLES), "too many temporary variables"},
    {0, nullptr},
};

} // namespace

// Declared extern "C" so C callers can link against this loader by its unmangled name.
extern "C" int kvd_err_load_BN_strings(void)
{
    // Hands the whole table to the shared loader and returns that loader's result unchanged.
    return kvd::err_load_strings_if_new(bn_reasons);
}
