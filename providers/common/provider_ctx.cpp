// SPDX-License-Identifier: Apache-2.0
/* The provider context record and the parameters every built-in provider answers. */
#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/params.h>

#include "providers/common/provider_ctx.h"

extern "C" {

KVD_PROV_CTX *kvd_prov_ctx_new(void)
{
    // Zeroed, so libctx, handle and corebiometh stay NULL until the setters run.
    return static_cast<KVD_PROV_CTX *>(KORVID_zalloc(sizeof(KVD_PROV_CTX)));
}

void kvd_prov_ctx_free(KVD_PROV_CTX *ctx)
{
    // Frees only the record; the bio method, library context and handle it points to are not
    // released here, so teardown frees the bio method first.
    KORVID_free(ctx);
}

void kvd_prov_ctx_set0_libctx(KVD_PROV_CTX *ctx, KVD_LIB_CTX *libctx)
{
    // The setters store the pointer as given and ignore a NULL ctx; the getters below answer NULL
    // for one.
    if (ctx != nullptr)
        ctx->libctx = libctx;
}

void kvd_prov_ctx_set0_handle(KVD_PROV_CTX *ctx, const KVD_CORE_HANDLE *handle)
{
    if (ctx != nullptr)
        ctx->handle = handle;
}

void kvd_prov_ctx_set0_core_bio_method(KVD_PROV_CTX *ctx, BIO_METH_TABLE *corebiometh)
{
    if (ctx != nullptr)
        ctx->corebiometh = corebiometh;
}

KVD_LIB_CTX *kvd_prov_ctx_get0_libctx(KVD_PROV_CTX *ctx)
{
    return ctx != nullptr ? ctx->libctx : nullptr;
}

const KVD_CORE_HANDLE *kvd_prov_ctx_get0_handle(KVD_PROV_CTX *ctx)
{
    return ctx != nullptr ? ctx->handle : nullptr;
}

BIO_METH_TABLE *kvd_prov_ctx_get0_core_bio_method(KVD_PROV_CTX *ctx)
{
    return ctx != nullptr ? ctx->corebiometh : nullptr;
}

int kvd_prov_is_running(void)
{
    return 1;
}

const KVD_PARAM *kvd_prov_gettable_params(void)
{
    // Static so the returned pointer outlives the call; the all-zero entry ends the list.
    static const KVD_PARAM param_types[] = {
        {KVD_PROV_PARAM_NAME, KVD_PARAM_UTF8_PTR, nullptr, 0, KVD_PARAM_UNMODIFIED},
        {KVD_PROV_PARAM_VERSION, KVD_PARAM_UTF8_PTR, nullptr, 0, KVD_PARAM_UNMODIFIED},
        {KVD_PROV_PARAM_BUILDINFO, KVD_PARAM_UTF8_PTR, nullptr, 0, KVD_PARAM_UNMODIFIED},
        {KVD_PROV_PARAM_STATUS, KVD_PARAM_INTEGER, nullptr, sizeof(int), KVD_PARAM_UNMODIFIED},
        {nullptr, 0, nullptr, 0, 0},
    };
    return param_types;
}

int kvd_prov_get_params(const char *name, KVD_PARAM params[])
{
    KVD_PARAM *p;
    // Entries the caller did not ask for are skipped; the first that cannot be set returns 0 with
    // no error raised, leaving later entries unset. "version" and "buildinfo" get the same fixed
    // string.
    if ((p = KVD_PARAM_locate(params, KVD_PROV_PARAM_NAME)) != nullptr && !KVD_PARAM_set_utf8_ptr(p, name))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_PROV_PARAM_VERSION)) != nullptr
        && !KVD_PARAM_set_utf8_ptr(p, "3.0.0"))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_PROV_PARAM_BUILDINFO)) != nullptr
        && !KVD_PARAM_set_utf8_ptr(p, "3.0.0"))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_PROV_PARAM_STATUS)) != nullptr
        && !KVD_PARAM_set_int(p, kvd_prov_is_running()))
        return 0;
    return 1;
}

} // extern "C"
