// SPDX-License-Identifier: Apache-2.0
/*
 * Providers as the rest of the library reaches them: creation, activation,
 * the per-context store, calls into the provider and operation bits.
 */
#ifndef KVD_INTERNAL_PROVIDER_H
#define KVD_INTERNAL_PROVIDER_H

#include <korvid/core_dispatch.h>
#include <korvid/err.h>
#include <korvid/provider.h>

extern "C" {
/* Finds a provider in the store by name, with a reference; NULL when absent. */
KVD_PROVIDER *kvd_provider_find(KVD_LIB_CTX *libctx, const char *name, int noconfig);
/* A new provider, neither initialised, activated nor in the store. */
KVD_PROVIDER *kvd_provider_new(KVD_LIB_CTX *libctx, const char *name, KVD_provider_init_fn *init_function,
                               int noconfig);
int kvd_provider_up_ref(KVD_PROVIDER *prov);
void kvd_provider_free(KVD_PROVIDER *prov);

int kvd_provider_set_fallback(KVD_PROVIDER *prov);
int kvd_provider_set_module_path(KVD_PROVIDER *prov, const char *module_path);
int kvd_provider_add_parameter(KVD_PROVIDER *prov, const char *name, const char *value);
int kvd_provider_is_child(const KVD_PROVIDER *prov);
int kvd_provider_set_child(KVD_PROVIDER *prov, const KVD_CORE_HANDLE *handle);
const KVD_CORE_HANDLE *kvd_provider_get_parent(const KVD_PROVIDER *prov);
int kvd_provider_up_ref_parent(KVD_PROVIDER *prov, int activate);
int kvd_provider_free_parent(KVD_PROVIDER *prov, int deactivate);
int kvd_provider_default_props_update(KVD_LIB_CTX *libctx, const char *props);

/* The count after activation, or 0 on failure. */
int kvd_provider_activate(KVD_PROVIDER *prov, int upcalls, int aschild);
int kvd_provider_deactivate(KVD_PROVIDER *prov);
int kvd_provider_add_to_store(KVD_PROVIDER *prov, KVD_PROVIDER **actualprov, int retain_fallbacks);
int kvd_provider_disable_fallback_loading(KVD_LIB_CTX *libctx);

/* Calls cb for every activated provider (activating the fallback first). */
int kvd_provider_doall_activated(KVD_LIB_CTX *, int (*cb)(KVD_PROVIDER *provider, void *cbdata),
                                 void *cbdata);

const char *kvd_provider_name(const KVD_PROVIDER *prov);
const char *kvd_provider_module_name(const KVD_PROVIDER *prov);
const char *kvd_provider_module_path(const KVD_PROVIDER *prov);
void *kvd_provider_prov_ctx(const KVD_PROVIDER *prov);
const KVD_DISPATCH_ENTRY *kvd_provider_get0_dispatch(const KVD_PROVIDER *prov);
KVD_LIB_CTX *kvd_provider_libctx(const KVD_PROVIDER *prov);
void kvd_provider_teardown(const KVD_PROVIDER *prov);
const KVD_PARAM *kvd_provider_gettable_params(const KVD_PROVIDER *prov);
int kvd_provider_get_params(const KVD_PROVIDER *prov, KVD_PARAM params[]);
int kvd_provider_get_capabilities(const KVD_PROVIDER *prov, const char *capability, KVD_CALLBACK *cb,
                                  void *arg);
int kvd_provider_self_test(const KVD_PROVIDER *prov);
const KVD_ALGORITHM_DESC *kvd_provider_query_operation(const KVD_PROVIDER *prov, int operation_id,
                                                       int *no_cache);
void kvd_provider_unquery_operation(const KVD_PROVIDER *prov, int operation_id,
                                    const KVD_ALGORITHM_DESC *algs);

int kvd_provider_set_operation_bit(KVD_PROVIDER *provider, size_t bitnum);
int kvd_provider_test_operation_bit(KVD_PROVIDER *provider, size_t bitnum, int *result);
/*
 * The same, with the count of times the provider's bits were cleared: the
 * bit is set only while that count is still gen, so a provider asked while a
 * store flush cleared every bit is asked again rather than marked as done.
 */
int kvd_provider_test_operation_bit_gen(KVD_PROVIDER *provider, size_t bitnum, int *result, uint64_t *gen);
int kvd_provider_set_operation_bit_since(KVD_PROVIDER *provider, size_t bitnum, uint64_t gen);
/* How many times every provider's bits were cleared in libctx: a fetch that saw it change may retry. */
uint64_t kvd_provider_bit_clearings(KVD_LIB_CTX *libctx);
int kvd_provider_clear_all_operation_bits(KVD_LIB_CTX *libctx);

/* Counts, for tests and diagnostics. */
int kvd_provider_activation_count(const KVD_PROVIDER *prov);
int kvd_provider_reference_count(const KVD_PROVIDER *prov);

/* Child contexts. */
int kvd_provider_init_as_child(KVD_LIB_CTX *ctx, const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in);
/* Before a child context is freed: the parent stops mirroring its providers into it. */
void kvd_provider_deinit_child(KVD_LIB_CTX *ctx);
}

#endif
