// SPDX-License-Identifier: Apache-2.0
/*
 * Calls into capabilities that are not built yet. Each function here is a
 * stand-in kept in crypto/standins.cpp and listed in docs/stand-ins.md; the
 * capability that replaces it removes it from both places.
 */
#ifndef KVD_INTERNAL_STANDINS_H
#define KVD_INTERNAL_STANDINS_H

#include <korvid/types.h>

namespace kvd::standin {
/* Initialisation stages. */
int load_config(const KORVID_INIT_SETTINGS *settings);
/* Teardown steps, in teardown order. */
void rand_cleanup();
void conf_modules_cleanup();
void store_cleanup();
void evp_names_cleanup();
}

#endif
