// SPDX-License-Identifier: Apache-2.0
/* The providers built into the library, in the order they are looked up. */
#include "crypto/provider_local.h"
#include "providers/common/entry_points.h"

extern "C" {

const Builtin_provider_entry kvd_predefined_providers[] = {
    {"default", nullptr, kvd_default_provider_init, nullptr, 1},
    {"legacy", nullptr, kvd_legacy_provider_init, nullptr, 0},
    {"base", nullptr, kvd_base_provider_init, nullptr, 0},
    {"null", nullptr, kvd_null_provider_init, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

} // extern "C"
