// SPDX-License-Identifier: Apache-2.0
/*
 * Library contexts and providers: creating and choosing contexts, loading,
 * activating and querying providers.
 */
#ifndef KORVID_PROVIDER_H
#define KORVID_PROVIDER_H

#include <korvid/core.h>
#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct kvd_provider_st KVD_PROVIDER;

/* ---- Library contexts ---- */

/* A new empty context; NULL on allocation failure. */
KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_new(void);
/* A context for a provider: records the core stream functions found in in. */
KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_new_from_dispatch(const KVD_CORE_HANDLE *handle,
                                                      const KVD_DISPATCH_ENTRY *in);
/* A context whose providers mirror those activated in the parent of handle. */
KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_new_child(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in);
/* 1 when the configuration loader accepted file. */
KORVID_API int KVD_LIB_CTX_load_config(KVD_LIB_CTX *ctx, const char *config_file);
/* Does nothing for NULL or the current default context. */
KORVID_API void KVD_LIB_CTX_free(KVD_LIB_CTX *ctx);
/* The process-wide default; NULL when it could not be set up. */
KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_get0_global_default(void);
/* Makes ctx this thread's default (NULL changes nothing); returns the previous default. */
KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_set0_default(KVD_LIB_CTX *ctx);

/* ---- Providers ---- */

/*
 * Loads and activates name (disabling the fallback); the caller holds a
 * reference, given back with KVD_PROVIDER_unload. Loading a name already
 * loaded returns the same provider with one more reference. NULL on failure.
 */
KORVID_API KVD_PROVIDER *KVD_PROVIDER_load(KVD_LIB_CTX *ctx, const char *name);
/* As KVD_PROVIDER_load; with retain_fallbacks set "default" is still activated implicitly. */
KORVID_API KVD_PROVIDER *KVD_PROVIDER_try_load(KVD_LIB_CTX *ctx, const char *name, int retain_fallbacks);
/* Deactivates prov and drops the caller's reference; 0 when deactivation failed. */
KORVID_API int KVD_PROVIDER_unload(KVD_PROVIDER *prov);
/* 1 when a provider of that name is activated in ctx. */
KORVID_API int KVD_PROVIDER_available(KVD_LIB_CTX *ctx, const char *name);
/* Calls cb for every activated provider until it returns 0; 1 when none did. */
KORVID_API int KVD_PROVIDER_do_all(KVD_LIB_CTX *ctx, int (*cb)(KVD_PROVIDER *provider, void *cbdata),
                                   void *cbdata);
/*
 * Calls into the provider's own functions; prov must not be NULL. Without the
 * function: gettable_params NULL, get_params 0, self_test and get_capabilities
 * 1. A failed self test empties the method caches of prov's context. Returned
 * parameter lists and algorithm tables belong to the provider.
 */
KORVID_API const KVD_PARAM *KVD_PROVIDER_gettable_params(const KVD_PROVIDER *prov);
KORVID_API int KVD_PROVIDER_get_params(const KVD_PROVIDER *prov, KVD_PARAM params[]);
KORVID_API int KVD_PROVIDER_self_test(const KVD_PROVIDER *prov);
KORVID_API int KVD_PROVIDER_get_capabilities(const KVD_PROVIDER *prov, const char *capability,
                                             KVD_CALLBACK *cb, void *arg);
/* The provider's table for operation_id (NULL when none); hand it back with unquery_operation. */
KORVID_API const KVD_ALGORITHM_DESC *KVD_PROVIDER_query_operation(const KVD_PROVIDER *prov, int operation_id,
                                                                  int *no_cache);
KORVID_API void KVD_PROVIDER_unquery_operation(const KVD_PROVIDER *prov, int operation_id,
                                               const KVD_ALGORITHM_DESC *algs);
/* Borrowed from the provider: valid while it is loaded. */
KORVID_API void *KVD_PROVIDER_get0_provider_ctx(const KVD_PROVIDER *prov);
KORVID_API const KVD_DISPATCH_ENTRY *KVD_PROVIDER_get0_dispatch(const KVD_PROVIDER *prov);
/* Makes name loadable in ctx with init_fn as its entry; 0 ("passed a null parameter") without either. */
KORVID_API int KVD_PROVIDER_add_builtin(KVD_LIB_CTX *ctx, const char *name, KVD_provider_init_fn *init_fn);
/* Borrowed: valid while prov is loaded. */
KORVID_API const char *KVD_PROVIDER_get0_name(const KVD_PROVIDER *prov);
/* Where modules are looked for (NULL: the environment or the build's directory); copied. 1 or 0. */
KORVID_API int KVD_PROVIDER_set_default_search_path(KVD_LIB_CTX *ctx, const char *path);

/* ---- Default properties of a context's fetches ---- */

/* Replaces the default query merged into every fetch in ctx; 0 when query does not parse. */
KORVID_API int EVP_set_default_properties(KVD_LIB_CTX *libctx, const char *propq);
/* Reads or sets "fips=yes" in the default query; 1 or 0. */
KORVID_API int EVP_default_properties_is_fips_enabled(KVD_LIB_CTX *libctx);
KORVID_API int EVP_default_properties_enable_fips(KVD_LIB_CTX *libctx, int enable);

KORVID_END_DECLS

#endif
