// SPDX-License-Identifier: Apache-2.0
/* Shared between the provider core files. */
#ifndef KVD_PROVIDER_LOCAL_H
#define KVD_PROVIDER_LOCAL_H

#include <korvid/core_dispatch.h>
#include <korvid/err.h>
#include <korvid/provider.h>

/* One entry of the built-in table, or one added at run time. */
struct Builtin_provider_entry {
    const char *name;
    const char *path;
    KVD_provider_init_fn *init;
    KORVID_SK *parameters; /* of Infopair */
    unsigned int is_fallback : 1;
};

struct Infopair {
    char *name;
    char *value;
};

extern "C" {
/* The predefined built-in table, ended by a NULL name. */
extern const Builtin_provider_entry kvd_predefined_providers[];
/* The core side of a child context: called when a provider activates or goes in the parent. */
int kvd_provider_register_child_cb(const KVD_CORE_HANDLE *handle,
                                   int (*create_cb)(const KVD_CORE_HANDLE *provider, void *cbdata),
                                   int (*remove_cb)(const KVD_CORE_HANDLE *provider, void *cbdata),
                                   int (*global_props_cb)(const char *props, void *cbdata), void *cbdata);
void kvd_provider_deregister_child_cb(const KVD_CORE_HANDLE *handle);
}

#endif
