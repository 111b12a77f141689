// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the object identifier library (8).
 */
#include <korvid/err.h>
#include <korvid/objects.h>

#include "crypto/internal/err.h"

namespace {

// Reason codes are packed under the object library with function code 0.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_OBJ, 0, reason);
}

// The zero entry ends the table.
constexpr ERR_STRING_ENTRY obj_reasons[] = {
    {code(OBJ_R_OID_EXISTS), "oid exists"},
    {code(OBJ_R_UNKNOWN_NID), "unknown nid"},
    {code(OBJ_R_UNKNOWN_OBJECT_NAME), "unknown object name"},
    {0, nullptr},
};

} // namespace

// Registers the texts above with the error module.
extern "C" int kvd_err_load_OBJ_strings(void)
{
    return kvd::err_load_strings_if_new(obj_reasons);
}
