// SPDX-License-Identifier: Apache-2.0
/* Per-object extra data: the registry of a library context and its life cycle. */
#ifndef KVD_INTERNAL_EX_DATA_H
#define KVD_INTERNAL_EX_DATA_H

#include <korvid/crypto.h>

extern "C" {
/* Ex-data with an explicit library context. */
int kvd_crypto_get_ex_new_index_ex(KVD_LIB_CTX *ctx, int class_index, long argl, void *argp,
                                   CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                                   CRYPTO_EX_free *free_func, int priority);
int kvd_crypto_free_ex_index_ex(KVD_LIB_CTX *ctx, int class_index, int idx);
int kvd_crypto_new_ex_data_ex(KVD_LIB_CTX *ctx, int class_index, void *obj, EX_DATA_RECORD *ad);
int kvd_crypto_alloc_ex_data_intern(int class_index, void *obj, EX_DATA_RECORD *ad, int idx);
KVD_LIB_CTX *kvd_crypto_ex_data_get_kvd_lib_ctx(const EX_DATA_RECORD *ad);
}

namespace kvd {
/* Per-context ex-data registry life cycle. */
struct ExDataGlobal;
ExDataGlobal *ex_data_global_new();
void ex_data_global_free(ExDataGlobal *g);
/* The registry of a context (NULL: the default context). */
ExDataGlobal *ex_data_global_of(KVD_LIB_CTX *ctx);
/* Releases the process-wide registry (teardown of the default context). */
void ex_data_cleanup_default();
}

#endif
