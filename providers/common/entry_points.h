// SPDX-License-Identifier: Apache-2.0
/* The entry functions of the built-in providers, named by the core's built-in table. */
#ifndef KVD_PROVIDERS_ENTRY_POINTS_H
#define KVD_PROVIDERS_ENTRY_POINTS_H

#include <korvid/core.h>

extern "C" {
KVD_provider_init_fn kvd_default_provider_init;
KVD_provider_init_fn kvd_base_provider_init;
KVD_provider_init_fn kvd_null_provider_init;
KVD_provider_init_fn kvd_legacy_provider_init;
}

#endif
