// SPDX-License-Identifier: Apache-2.0
/* The record every built-in provider returns as its provider context. */
#ifndef KVD_PROVIDERS_PROVIDER_CTX_H
#define KVD_PROVIDERS_PROVIDER_CTX_H

#include <korvid/bio.h>
#include <korvid/core.h>

struct KVD_PROV_CTX {
    KVD_LIB_CTX *libctx;
    const KVD_CORE_HANDLE *handle;
    BIO_METH_TABLE *corebiometh;
};

extern "C" {
KVD_PROV_CTX *kvd_prov_ctx_new(void);
void kvd_prov_ctx_free(KVD_PROV_CTX *ctx);
void kvd_prov_ctx_set0_libctx(KVD_PROV_CTX *ctx, KVD_LIB_CTX *libctx);
void kvd_prov_ctx_set0_handle(KVD_PROV_CTX *ctx, const KVD_CORE_HANDLE *handle);
void kvd_prov_ctx_set0_core_bio_method(KVD_PROV_CTX *ctx, BIO_METH_TABLE *corebiometh);
KVD_LIB_CTX *kvd_prov_ctx_get0_libctx(KVD_PROV_CTX *ctx);
const KVD_CORE_HANDLE *kvd_prov_ctx_get0_handle(KVD_PROV_CTX *ctx);
BIO_METH_TABLE *kvd_prov_ctx_get0_core_bio_method(KVD_PROV_CTX *ctx);
/* The running state of the built-in providers: always 1 in this build. */
int kvd_prov_is_running(void);
/* The "TLS-GROUP" capability; any other name gives 0. */
int kvd_prov_get_capabilities(void *provctx, const char *capability, KVD_CALLBACK *cb, void *arg);
/* Answers "name", "version", "buildinfo" and "status" for a built-in provider called name. */
const KVD_PARAM *kvd_prov_gettable_params(void);
int kvd_prov_get_params(const char *name, KVD_PARAM params[]);
}

#endif
