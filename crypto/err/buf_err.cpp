// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of library 7 (BUF). The buffer code raises only common
 * reasons, so its table is empty; the loader is kept so that every library
 * loads the same way.
 */
#include <korvid/err.h>

#include "crypto/err/err_local.h"

namespace {

constexpr ERR_STRING_ENTRY buf_reasons[] = {
    {0, nullptr},
};

} // namespace

extern "C" int kvd_err_load_BUF_strings(void)
{
    return kvd::err_load_strings_if_new(buf_reasons);
}
