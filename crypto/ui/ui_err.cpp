// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the prompt library (40).
 */
#include <korvid/err.h>
#include <korvid/ui.h>

#include "crypto/internal/err.h"

namespace {

// Packs a reason of the prompt library with function code 0, the form every entry of the table
// uses.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_UI, 0, reason);
}

// Reason codes paired with their texts. The {0, nullptr} entry marks the end of the list.
constexpr ERR_STRING_ENTRY ui_reasons[] = {
    {code(UI_R_COMMON_OK_AND_CANCEL_CHARACTERS), "common ok and cancel characters"},
    {code(UI_R_INDEX_TOO_LARGE), "index too large"},
    {code(UI_R_INDEX_TOO_SMALL), "index too small"},
    {code(UI_R_NO_RESULT_BUFFER), "no result buffer"},
    {code(UI_R_PROCESSING_ERROR), "processing error"},
    {code(UI_R_RESULT_TOO_LARGE), "result too large"},
    {code(UI_R_RESULT_TOO_SMALL), "result too small"},
    {code(UI_R_UNKNOWN_CONTROL_COMMAND), "unknown control command"},
    {code(UI_R_UNKNOWN_TTYGET_ERRNO_VALUE), "unknown ttyget errno value"},
    {code(UI_R_USER_DATA_DUPLICATION_UNSUPPORTED), "user data duplication unsupported"},
    {0, nullptr},
};

} // namespace

// Registers the table through kvd::err_load_strings_if_new and passes its result on unchanged.
extern "C" int kvd_err_load_UI_strings(void)
{
    return kvd::err_load_strings_if_new(ui_reasons);
}
