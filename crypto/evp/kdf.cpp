// SPDX-License-Identifier: Apache-2.0
/* KDF methods and contexts: the method frame and thin forwarding to the implementation. */
#include <cstdint>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "crypto/internal/core.h"
#include "crypto/internal/err.h"
#include "crypto/internal/method.h"
#include "crypto/internal/provider.h"

// A KDF method: the common method fields (provider, name id, names, description) plus the
// provider's functions, which decode_dispatch fills through kdf_slots. Any function a provider
// leaves out stays null, and callers below check for that before calling it.
struct evp_kdf_st : kvd::MethodBase {
    KVD_FUNC_kdf_newctx_fn *newctx;
    KVD_FUNC_kdf_dupctx_fn *dupctx;
    KVD_FUNC_kdf_freectx_fn *freectx;
    KVD_FUNC_kdf_reset_fn *reset;
    KVD_FUNC_kdf_derive_fn *derive;
    KVD_FUNC_kdf_gettable_params_fn *gettable_params;
    KVD_FUNC_kdf_gettable_ctx_params_fn *gettable_ctx_params;
    KVD_FUNC_kdf_settable_ctx_params_fn *settable_ctx_params;
    KVD_FUNC_kdf_get_params_fn *get_params;
    KVD_FUNC_kdf_get_ctx_params_fn *get_ctx_params;
    KVD_FUNC_kdf_set_ctx_params_fn *set_ctx_params;
};

// Binds a method to the provider's per-operation state; the context owns one reference on meth,
// taken in EVP_KDF_CTX_new or EVP_KDF_CTX_dup and dropped in EVP_KDF_CTX_free.
struct evp_kdf_ctx_st {
    EVP_KDF *meth;
    void *algctx;
};

namespace {

// Maps each dispatch function id to its field; a true second argument marks a slot as required,
// which only newctx, freectx and derive have.
constexpr kvd::MethodSlot<EVP_KDF> kdf_slots[] = {
    kvd::slot<EVP_KDF, &EVP_KDF::newctx>(KVD_FUNC_KDF_NEWCTX, true),
    kvd::slot<EVP_KDF, &EVP_KDF::dupctx>(KVD_FUNC_KDF_DUPCTX),
    kvd::slot<EVP_KDF, &EVP_KDF::freectx>(KVD_FUNC_KDF_FREECTX, true),
    kvd::slot<EVP_KDF, &EVP_KDF::reset>(KVD_FUNC_KDF_RESET),
    kvd::slot<EVP_KDF, &EVP_KDF::derive>(KVD_FUNC_KDF_DERIVE, true),
    kvd::slot<EVP_KDF, &EVP_KDF::gettable_params>(KVD_FUNC_KDF_GETTABLE_PARAMS),
    kvd::slot<EVP_KDF, &EVP_KDF::gettable_ctx_params>(KVD_FUNC_KDF_GETTABLE_CTX_PARAMS),
    kvd::slot<EVP_KDF, &EVP_KDF::settable_ctx_params>(KVD_FUNC_KDF_SETTABLE_CTX_PARAMS),
    kvd::slot<EVP_KDF, &EVP_KDF::get_params>(KVD_FUNC_KDF_GET_PARAMS),
    kvd::slot<EVP_KDF, &EVP_KDF::get_ctx_params>(KVD_FUNC_KDF_GET_CTX_PARAMS),
    kvd::slot<EVP_KDF, &EVP_KDF::set_ctx_params>(KVD_FUNC_KDF_SET_CTX_PARAMS),
};

/* newctx, freectx and derive. */
bool kdf_table_complete(const EVP_KDF &, int required_given)
{
    // The table is accepted only when all three required functions were supplied; the optional
    // ones may be missing.
    return required_given == 3;
}

// Bundles the slots, the completeness check, and the error library and reason used when a
// provider's table is rejected.
constexpr kvd::MethodFamily<EVP_KDF> kdf_family = {kdf_slots, kdf_table_complete, ERR_LIB_EVP,
                                                   EVP_R_INVALID_PROVIDER_FUNCTIONS};

// Builds a method for the generic fetch; on any failure the half-built method goes back through
// EVP_KDF_free, so nothing partly initialised is returned.
void *kdf_from_algorithm(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov)
{
    auto *kdf = kvd::method_new<EVP_KDF>();
    if (kdf == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (!kvd::method_set_origin(*kdf, name_id, algodef, prov)
        || !kvd::decode_dispatch(*kdf, algodef->implementation, kdf_family)) {
        EVP_KDF_free(kdf);
        return nullptr;
    }
    return kdf;
}

// Adapts the typed reference functions to the void-pointer callbacks the generic fetch takes.
int kdf_up_ref(void *kdf)
{
    return EVP_KDF_up_ref(static_cast<EVP_KDF *>(kdf));
}

void kdf_free(void *kdf)
{
    EVP_KDF_free(static_cast<EVP_KDF *>(kdf));
}

} // namespace

extern "C" {

EVP_KDF *EVP_KDF_fetch(KVD_LIB_CTX *libctx, const char *algorithm, const char *properties)
{
    return static_cast<EVP_KDF *>(evp_generic_fetch(libctx, KVD_OP_KDF, algorithm, properties,
                                                    kdf_from_algorithm, kdf_up_ref, kdf_free));
}

int EVP_KDF_up_ref(EVP_KDF *kdf)
{
    return kvd::method_up_ref(*kdf);
}

void EVP_KDF_free(EVP_KDF *kdf)
{
    if (kdf != nullptr && kvd::method_release(*kdf))
        KORVID_free(kdf);
}

// Walk carries the caller's typed callback and argument, so the capture-free lambda can turn into
// a plain function pointer and cast each void pointer back to EVP_KDF; walk lives on the stack
// only for this call.
void EVP_KDF_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_KDF *kdf, void *arg), void *arg)
{
    struct Walk {
        void (*fn)(EVP_KDF *kdf, void *arg);
        void *arg;
    } walk{fn, arg};
    auto call = [](void *kdf, void *w) {
        auto *walk = static_cast<Walk *>(w);
        walk->fn(static_cast<EVP_KDF *>(kdf), walk->arg);
    };
    evp_generic_do_all(libctx, KVD_OP_KDF, call, &walk, kdf_from_algorithm, kdf_up_ref, kdf_free);
}

int EVP_KDF_is_a(const EVP_KDF *kdf, const char *name)
{
    return evp_is_a(kdf->prov, kdf->name_id, nullptr, name);
}

// A method without a provider has no name table to walk; it reports success without calling fn.
int EVP_KDF_names_do_all(const EVP_KDF *kdf, void (*fn)(const char *name, void *data), void *data)
{
    if (kdf->prov != nullptr)
        return evp_names_do_all(kdf->prov, kdf->name_id, fn, data);
    return 1;
}

const char *EVP_KDF_get0_name(const EVP_KDF *kdf)
{
    return kdf->type_name;
}

const char *EVP_KDF_get0_description(const EVP_KDF *kdf)
{
    return kdf->description;
}

const KVD_PROVIDER *EVP_KDF_get0_provider(const EVP_KDF *kdf)
{
    return kdf->prov;
}

// A missing get_params counts as success and leaves params untouched; the setters and getters
// below follow the same rule.
int EVP_KDF_get_params(EVP_KDF *kdf, KVD_PARAM params[])
{
    if (kdf->get_params != nullptr)
        return kdf->get_params(params);
    return 1;
}

const KVD_PARAM *EVP_KDF_gettable_params(const EVP_KDF *kdf)
{
    if (kdf->gettable_params == nullptr)
        return nullptr;
    return kdf->gettable_params(kvd_provider_prov_ctx(kdf->prov));
}

const KVD_PARAM *EVP_KDF_gettable_ctx_params(const EVP_KDF *kdf)
{
    if (kdf->gettable_ctx_params == nullptr)
        return nullptr;
    // No context exists here, so the provider is asked with a null algctx.
    return kdf->gettable_ctx_params(nullptr, kvd_provider_prov_ctx(kdf->prov));
}

const KVD_PARAM *EVP_KDF_settable_ctx_params(const EVP_KDF *kdf)
{
    if (kdf->settable_ctx_params == nullptr)
        return nullptr;
    return kdf->settable_ctx_params(nullptr, kvd_provider_prov_ctx(kdf->prov));
}

// Order matters: allocate, create algctx, then take the method reference. The zeroed allocation
// keeps algctx null if newctx was never reached, so cleanup frees only what exists. Every failure
// is reported as a malloc failure.
EVP_KDF_CTX *EVP_KDF_CTX_new(EVP_KDF *kdf)
{
    if (kdf == nullptr)
        return nullptr;
    auto *ctx = static_cast<EVP_KDF_CTX *>(KORVID_zalloc(sizeof(EVP_KDF_CTX)));
    if (ctx == nullptr || (ctx->algctx = kdf->newctx(kvd_provider_prov_ctx(kdf->prov))) == nullptr
        || !EVP_KDF_up_ref(kdf)) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        if (ctx != nullptr && ctx->algctx != nullptr)
            kdf->freectx(ctx->algctx);
        KORVID_free(ctx);
        return nullptr;
    }
    ctx->meth = kdf;
    return ctx;
}

// freectx is called before the method reference is dropped, because that reference may be the last
// and freectx lives in the method.
void EVP_KDF_CTX_free(EVP_KDF_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    ctx->meth->freectx(ctx->algctx);
    EVP_KDF_free(ctx->meth);
    KORVID_free(ctx);
}

// Without dupctx the copy fails quietly, returning null with no error raised.
EVP_KDF_CTX *EVP_KDF_CTX_dup(const EVP_KDF_CTX *src)
{
    if (src == nullptr || src->algctx == nullptr || src->meth->dupctx == nullptr)
        return nullptr;
    auto *dst = static_cast<EVP_KDF_CTX *>(KORVID_malloc(sizeof(EVP_KDF_CTX)));
    if (dst == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // The reference is taken before dupctx runs and given back if dupctx fails, so the count stays
    // balanced on every path.
    if (!EVP_KDF_up_ref(src->meth)) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        KORVID_free(dst);
        return nullptr;
    }
    dst->meth = src->meth;
    dst->algctx = src->meth->dupctx(src->algctx);
    if (dst->algctx == nullptr) {
        EVP_KDF_free(dst->meth);
        KORVID_free(dst);
        return nullptr;
    }
    return dst;
}

const EVP_KDF *EVP_KDF_CTX_kdf(EVP_KDF_CTX *ctx)
{
    return ctx->meth;
}

// Reset is optional; without it the context is left as it is.
void EVP_KDF_CTX_reset(EVP_KDF_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->meth->reset != nullptr)
        ctx->meth->reset(ctx->algctx);
}

int EVP_KDF_CTX_get_params(EVP_KDF_CTX *ctx, KVD_PARAM params[])
{
    if (ctx->meth->get_ctx_params != nullptr)
        return ctx->meth->get_ctx_params(ctx->algctx, params);
    return 1;
}

int EVP_KDF_CTX_set_params(EVP_KDF_CTX *ctx, const KVD_PARAM params[])
{
    if (ctx->meth->set_ctx_params != nullptr)
        return ctx->meth->set_ctx_params(ctx->algctx, params);
    return 1;
}

const KVD_PARAM *EVP_KDF_CTX_gettable_params(EVP_KDF_CTX *ctx)
{
    if (ctx->meth->gettable_ctx_params == nullptr)
        return nullptr;
    return ctx->meth->gettable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->meth->prov));
}

const KVD_PARAM *EVP_KDF_CTX_settable_params(EVP_KDF_CTX *ctx)
{
    if (ctx->meth->settable_ctx_params == nullptr)
        return nullptr;
    return ctx->meth->settable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->meth->prov));
}

// The context's answer wins; if get_ctx_params is missing or returns 0 or less, the method-wide
// get_params is tried, and 0 means neither could tell.
size_t EVP_KDF_CTX_get_kdf_size(EVP_KDF_CTX *ctx)
{
    if (ctx == nullptr)
        return 0;
    size_t s = 0;
    KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_KDF_PARAM_SIZE, &s), KVD_PARAM_construct_end()};
    /* Whichever function answers must exist and succeed: absence is not an answer here. */
    if (ctx->meth->get_ctx_params != nullptr && ctx->meth->get_ctx_params(ctx->algctx, params) > 0)
        return s;
    if (ctx->meth->get_params != nullptr && ctx->meth->get_params(params) > 0)
        return s;
    return 0;
}

// derive is required by the table check, so it is called without a null test; params are passed
// through to the provider.
int EVP_KDF_derive(EVP_KDF_CTX *ctx, unsigned char *key, size_t keylen, const KVD_PARAM params[])
{
    if (ctx == nullptr)
        return 0;
    return ctx->meth->derive(ctx->algctx, key, keylen, params);
}

} // extern "C"
