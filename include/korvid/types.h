// SPDX-License-Identifier: Apache-2.0
/* Opaque and shared types used across the public headers. */
#ifndef KORVID_TYPES_H
#define KORVID_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

typedef struct kvd_lib_ctx_st KVD_LIB_CTX;
typedef struct bio_st BIO;
typedef struct korvid_init_settings_st KORVID_INIT_SETTINGS;
typedef struct korvid_stack_st KORVID_SK;
typedef struct korvid_lhash_st KORVID_LH;
typedef struct buf_mem_st BUF_MEM;
typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct engine_st ENGINE;

/* Per-object extra data, embedded in every object that carries it. */
typedef struct ex_data_record_st {
    KVD_LIB_CTX *ctx;
    KORVID_SK *sk;
} EX_DATA_RECORD;

/* Thread primitives of a build without threads. */
typedef void CRYPTO_RWLOCK;
typedef unsigned int CRYPTO_ONCE;
typedef unsigned int CRYPTO_THREAD_LOCAL;
typedef uint32_t CRYPTO_THREAD_ID;
#define CRYPTO_ONCE_STATIC_INIT 0

KORVID_END_DECLS

#endif
