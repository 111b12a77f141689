// SPDX-License-Identifier: Apache-2.0
/*
 * Library contexts as the rest of the library sees them: the fixed indices of
 * per-context data, lazy creation through kvd_lib_ctx_get_data, run-once
 * slots, free hooks and the default-context helpers.
 */
#ifndef KVD_INTERNAL_LIB_CTX_H
#define KVD_INTERNAL_LIB_CTX_H

#include <korvid/types.h>

#define KVD_LIB_CTX_EVP_METHOD_STORE_INDEX 0
#define KVD_LIB_CTX_PROVIDER_STORE_INDEX 1
#define KVD_LIB_CTX_PROPERTY_DEFN_INDEX 2
#define KVD_LIB_CTX_PROPERTY_STRING_INDEX 3
#define KVD_LIB_CTX_NAMEMAP_INDEX 4
#define KVD_LIB_CTX_DRBG_INDEX 5
#define KVD_LIB_CTX_DRBG_NONCE_INDEX 6
#define KVD_LIB_CTX_RAND_CRNGT_INDEX 7
#define KVD_LIB_CTX_ENCODER_STORE_INDEX 10
#define KVD_LIB_CTX_DECODER_STORE_INDEX 11
#define KVD_LIB_CTX_SELF_TEST_CB_INDEX 12
#define KVD_LIB_CTX_GLOBAL_PROPERTIES 14
#define KVD_LIB_CTX_STORE_LOADER_STORE_INDEX 15
#define KVD_LIB_CTX_PROVIDER_CONF_INDEX 16
#define KVD_LIB_CTX_BIO_CORE_INDEX 17
#define KVD_LIB_CTX_CHILD_PROVIDER_INDEX 18
#define KVD_LIB_CTX_MAX_INDEXES 19

#define KVD_LIB_CTX_METHOD_LOW_PRIORITY -1
#define KVD_LIB_CTX_METHOD_DEFAULT_PRIORITY 0
#define KVD_LIB_CTX_METHOD_PRIORITY_1 1
#define KVD_LIB_CTX_METHOD_PRIORITY_2 2

#define KVD_LIB_CTX_FIPS_PROV_INDEX 0
#define KVD_LIB_CTX_MAX_RUN_ONCE 3

/* How the data of one index is made and released, and when (higher priority first). */
typedef struct kvd_lib_ctx_method {
    int priority;
    void *(*new_func)(KVD_LIB_CTX *ctx);
    void (*free_func)(void *data);
} KVD_LIB_CTX_METHOD;

typedef int kvd_lib_ctx_run_once_fn(KVD_LIB_CTX *ctx);
typedef void kvd_lib_ctx_onfree_fn(KVD_LIB_CTX *ctx);

extern "C" {
/* NULL becomes the current default (the thread's choice, else the global one). */
KVD_LIB_CTX *kvd_lib_ctx_get_concrete(KVD_LIB_CTX *ctx);
int kvd_lib_ctx_is_default(KVD_LIB_CTX *ctx);
int kvd_lib_ctx_is_global_default(KVD_LIB_CTX *ctx);
int kvd_lib_ctx_is_child(KVD_LIB_CTX *ctx);
/* The data of index, created on first use with meth; NULL on failure. */
void *kvd_lib_ctx_get_data(KVD_LIB_CTX *ctx, int index, const KVD_LIB_CTX_METHOD *meth);
int kvd_lib_ctx_run_once(KVD_LIB_CTX *ctx, unsigned int idx, kvd_lib_ctx_run_once_fn run_once_fn);
int kvd_lib_ctx_onfree(KVD_LIB_CTX *ctx, kvd_lib_ctx_onfree_fn onfreefn);
int kvd_lib_ctx_read_lock(KVD_LIB_CTX *ctx);
int kvd_lib_ctx_write_lock(KVD_LIB_CTX *ctx);
int kvd_lib_ctx_unlock(KVD_LIB_CTX *ctx);
const char *kvd_lib_ctx_get_descriptor(KVD_LIB_CTX *ctx);
/* Teardown of the global default context (process clean-up). */
void kvd_lib_ctx_default_deinit(void);
}

#endif
