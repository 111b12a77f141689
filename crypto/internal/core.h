// SPDX-License-Identifier: Apache-2.0
/*
 * Walking providers' algorithm tables, building methods from them, and the
 * generic fetch every EVP method type uses.
 */
#ifndef KVD_INTERNAL_CORE_H
#define KVD_INTERNAL_CORE_H

#include <korvid/core_dispatch.h>
#include <korvid/provider.h>

#include "crypto/internal/property.h"

/* A method id: the name number and the operation; 0 when either is out of range. */
inline int kvd_method_id(int name_id, int operation_id)
{
    // Operation ids need 8 bits and name ids 23, so the name shifted left by 8 stays inside 31
    // bits and the result is positive. For example, name 3 with operation 5 gives 773, and name
    // 0x7FFFFF gives 0x7FFFFF00 plus the operation.
    if (operation_id <= 0 || operation_id > 0xFF || name_id <= 0 || name_id > 0x7FFFFF)
        return 0;
    return static_cast<int>((static_cast<unsigned int>(name_id) << 8) & 0x7FFFFFFFu) | operation_id;
}

// Callbacks that kvd_method_construct receives through mcm; each takes a caller data pointer, and
// put files a built method with its provider, name and property definition.
struct KVD_METHOD_CONSTRUCT_METHOD {
    void *(*get_tmp_store)(void *data);
    void *(*get)(void *store, void *data);
    int (*put)(void *store, void *method, const KVD_PROVIDER *prov, const char *name, const char *propdef,
               void *data);
    void *(*construct)(const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov, void *data);
    void (*destruct)(void *method, void *data);
};

extern "C" {
int kvd_algorithm_do_all(KVD_LIB_CTX *libctx, int operation_id, KVD_PROVIDER *provider,
                         int (*pre)(KVD_PROVIDER *, int operation_id, void *data, int *result),
                         void (*fn)(KVD_PROVIDER *provider, const KVD_ALGORITHM_DESC *algo, int no_store,
                                    void *data),
                         int (*post)(KVD_PROVIDER *, int operation_id, int no_store, void *data, int *result),
                         void *data);
void *kvd_method_construct(KVD_LIB_CTX *ctx, int operation_id, int force_store,
                           KVD_METHOD_CONSTRUCT_METHOD *mcm, void *mcm_data);

/* The operation's own method maker, reference taker and releaser. */
typedef void *(evp_new_method_fn)(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov);
// Fetch by algorithm name. new_method builds a method from a provider's algorithm description and
// name number; up_ref_method and free_method take and drop references on one.
void *evp_generic_fetch(KVD_LIB_CTX *ctx, int operation_id, const char *name, const char *properties,
                        evp_new_method_fn *new_method, int (*up_ref_method)(void *),
                        void (*free_method)(void *));
// The same fetch, used when the name number is already known.
void *evp_generic_fetch_by_number(KVD_LIB_CTX *ctx, int operation_id, int name_id, const char *properties,
                                  evp_new_method_fn *new_method, int (*up_ref_method)(void *),
                                  void (*free_method)(void *));
// Calls user_fn with user_arg on the operation's methods, built with the same three callbacks as a
// fetch.
void evp_generic_do_all(KVD_LIB_CTX *libctx, int operation_id, void (*user_fn)(void *method, void *arg),
                        void *user_arg, evp_new_method_fn *new_method, int (*up_ref_method)(void *),
                        void (*free_method)(void *));
int evp_method_store_flush(KVD_LIB_CTX *libctx);
/* The context's EVP method store, made on first use. */
struct kvd_method_store_st *evp_get_method_store(KVD_LIB_CTX *libctx);
int evp_is_a(KVD_PROVIDER *prov, int number, const char *legacy_name, const char *name);
int evp_names_do_all(KVD_PROVIDER *prov, int number, void (*fn)(const char *name, void *data), void *data);

int evp_set_default_properties_int(KVD_LIB_CTX *libctx, const char *propq, int loadconfig, int mirrored);
int evp_default_properties_enable_fips_int(KVD_LIB_CTX *libctx, int enable, int loadconfig);
char *evp_get_global_properties_str(KVD_LIB_CTX *libctx, int loadconfig);
}

#endif
