// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the property parser's library (55), which itself has no
 * library text.
 */
#include <korvid/err.h>

#include "crypto/err/err_local.h"
#include "crypto/property/property_local.h"

namespace {

// Registers the reason texts of the property parser's error codes. code() packs each reason under
// ERR_LIB_PROP with a zero function field, so each table key is a full packed code. The table is
// handed to err_load_strings_if_new when the loader runs.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_PROP, 0, reason);
}

// Keys must stay in step with the PROP_R_ values in property_local.h; the {0, nullptr} entry ends
// the table.
constexpr ERR_STRING_ENTRY prop_reasons[] = {
    {code(PROP_R_NAME_TOO_LONG), "name too long"},
    {code(PROP_R_NOT_AN_ASCII_CHARACTER), "not an ascii character"},
    {code(PROP_R_NOT_AN_HEXADECIMAL_DIGIT), "not an hexadecimal digit"},
    {code(PROP_R_NOT_AN_IDENTIFIER), "not an identifier"},
    {code(PROP_R_NOT_AN_OCTAL_DIGIT), "not an octal digit"},
    {code(PROP_R_NOT_A_DECIMAL_DIGIT), "not a decimal digit"},
    {code(PROP_R_NO_MATCHING_STRING_DELIMITER), "no matching string delimiter"},
    {code(PROP_R_NO_VALUE), "no value"},
    {code(PROP_R_PARSE_FAILED), "parse failed"},
    {code(PROP_R_STRING_TOO_LONG), "string too long"},
    {code(PROP_R_TRAILING_CHARACTERS), "trailing characters"},
    {0, nullptr},
};

} // namespace

extern "C" int kvd_err_load_PROP_strings(void)
{
    return kvd::err_load_strings_if_new(prop_reasons);
}
