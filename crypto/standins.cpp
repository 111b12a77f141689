// SPDX-License-Identifier: Apache-2.0
/*
 * Stand-ins for capabilities that are not built yet (see docs/stand-ins.md).
 * Each is the least that lets initialisation and teardown run in their
 * order; the capability that replaces one deletes it here.
 */
#include "crypto/internal/standins.h"

namespace kvd::standin {

int load_config(const KORVID_INIT_SETTINGS *)
{
    return 1;
}

void rand_cleanup() {}
void conf_modules_cleanup() {}
void store_cleanup() {}
void evp_names_cleanup() {}

} // namespace kvd::standin
