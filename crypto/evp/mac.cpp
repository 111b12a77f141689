// SPDX-License-Identifier: Apache-2.0
/*
 * MAC methods and contexts: every MAC comes from a provider, so this is the
 * method frame, thin forwarding to the implementation, and the one-shot.
 */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "crypto/internal/core.h"
#include "crypto/internal/evp.h"
#include "crypto/internal/err.h"
#include "crypto/internal/method.h"
#include "crypto/internal/provider.h"
#include "crypto/internal/scope.h"

// Method record filled from a provider's dispatch table by mac_from_algorithm. The wrappers below
// call newctx, freectx, init, update and final without checking for null. Every other entry may be
// null and is checked before use.
struct evp_mac_st : kvd::MethodBase {
    KVD_FUNC_mac_newctx_fn *newctx;
    KVD_FUNC_mac_dupctx_fn *dupctx;
    KVD_FUNC_mac_freectx_fn *freectx;
    KVD_FUNC_mac_init_fn *init;
    KVD_FUNC_mac_update_fn *update;
    KVD_FUNC_mac_final_fn *final;
    KVD_FUNC_mac_gettable_params_fn *gettable_params;
    KVD_FUNC_mac_gettable_ctx_params_fn *gettable_ctx_params;
    KVD_FUNC_mac_settable_ctx_params_fn *settable_ctx_params;
    KVD_FUNC_mac_get_params_fn *get_params;
    KVD_FUNC_mac_get_ctx_params_fn *get_ctx_params;
    KVD_FUNC_mac_set_ctx_params_fn *set_ctx_params;
};

// meth holds one counted reference, taken in EVP_MAC_CTX_new or EVP_MAC_CTX_dup and dropped in
// EVP_MAC_CTX_free. algctx is the provider's state, made by newctx or dupctx and destroyed only
// through meth->freectx.
struct evp_mac_ctx_st {
    EVP_MAC *meth;
    void *algctx;
};

namespace {

// Maps each dispatch function number to the field it fills. The second argument, true, marks the
// five entries that mac_table_complete counts.
constexpr kvd::MethodSlot<EVP_MAC> mac_slots[] = {
    kvd::slot<EVP_MAC, &EVP_MAC::newctx>(KVD_FUNC_MAC_NEWCTX, true),
    kvd::slot<EVP_MAC, &EVP_MAC::dupctx>(KVD_FUNC_MAC_DUPCTX),
    kvd::slot<EVP_MAC, &EVP_MAC::freectx>(KVD_FUNC_MAC_FREECTX, true),
    kvd::slot<EVP_MAC, &EVP_MAC::init>(KVD_FUNC_MAC_INIT, true),
    kvd::slot<EVP_MAC, &EVP_MAC::update>(KVD_FUNC_MAC_UPDATE, true),
    kvd::slot<EVP_MAC, &EVP_MAC::final>(KVD_FUNC_MAC_FINAL, true),
    kvd::slot<EVP_MAC, &EVP_MAC::get_params>(KVD_FUNC_MAC_GET_PARAMS),
    kvd::slot<EVP_MAC, &EVP_MAC::get_ctx_params>(KVD_FUNC_MAC_GET_CTX_PARAMS),
    kvd::slot<EVP_MAC, &EVP_MAC::set_ctx_params>(KVD_FUNC_MAC_SET_CTX_PARAMS),
    kvd::slot<EVP_MAC, &EVP_MAC::gettable_params>(KVD_FUNC_MAC_GETTABLE_PARAMS),
    kvd::slot<EVP_MAC, &EVP_MAC::gettable_ctx_params>(KVD_FUNC_MAC_GETTABLE_CTX_PARAMS),
    kvd::slot<EVP_MAC, &EVP_MAC::settable_ctx_params>(KVD_FUNC_MAC_SETTABLE_CTX_PARAMS),
};

/* newctx, freectx, init, update and final: all five. */
bool mac_table_complete(const EVP_MAC &, int required_given)
{
    return required_given == 5;
}

// Bundles the slot map, the completeness rule, and the error library and reason that are given to
// decode_dispatch.
constexpr kvd::MethodFamily<EVP_MAC> mac_family = {mac_slots, mac_table_complete, ERR_LIB_EVP,
                                                   EVP_R_INVALID_PROVIDER_FUNCTIONS};

// Constructor callback for evp_generic_fetch and evp_generic_do_all. It allocates an empty method,
// records its origin from name_id, algodef and prov, then fills the function fields. On any
// failure the partial method goes back through EVP_MAC_free.
void *mac_from_algorithm(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov)
{
    auto *mac = kvd::method_new<EVP_MAC>();
    if (mac == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (!kvd::method_set_origin(*mac, name_id, algodef, prov)
        || !kvd::decode_dispatch(*mac, algodef->implementation, mac_family)) {
        EVP_MAC_free(mac);
        return nullptr;
    }
    return mac;
}

// Reference-count adapters with the void * signatures that the generic fetch code expects.
int mac_up_ref(void *mac)
{
    return EVP_MAC_up_ref(static_cast<EVP_MAC *>(mac));
}

void mac_free(void *mac)
{
    EVP_MAC_free(static_cast<EVP_MAC *>(mac));
}

/* A size_t answer from the context's parameters, or the method's when it has none for contexts. */
size_t mac_size_param(EVP_MAC_CTX *ctx, const char *key)
{
    // 0 stands for a missing context as well as an unknown size, and callers cannot tell either
    // apart from a real size of 0.
    if (ctx == nullptr || ctx->algctx == nullptr)
        return 0;
    size_t sz = 0;
    KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(key, &sz), KVD_PARAM_construct_end()};
    // The context getter is preferred. The method-wide getter is asked only when the method has no
    // context getter at all, not when the context getter fails.
    if (ctx->meth->get_ctx_params != nullptr) {
        if (ctx->meth->get_ctx_params(ctx->algctx, params) > 0)
            return sz;
    } else if (ctx->meth->get_params != nullptr) {
        if (ctx->meth->get_params(params) > 0)
            return sz;
    }
    return 0;
}

// Shared by EVP_MAC_final and EVP_MAC_finalXOF; xof asks the implementation for extendable output
// before finishing.
int mac_final(EVP_MAC_CTX *ctx, unsigned char *out, size_t *outl, size_t outsize, bool xof)
{
    if (ctx == nullptr || ctx->meth == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_NULL_ALGORITHM);
        return 0;
    }
    if (ctx->meth->final == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
        return 0;
    }
    // A null out is a size query. It reports the MAC size through outl and never calls final, so
    // the context can still be finished afterwards.
    if (out == nullptr) {
        if (outl == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
            return 0;
        }
        *outl = EVP_MAC_CTX_get_mac_size(ctx);
        return 1;
    }
    // The XOF switch is set to 1 only when the method has a setter; without one, final runs as for
    // an ordinary MAC. A setter that refuses stops the call before final.
    if (xof && ctx->meth->set_ctx_params != nullptr) {
        int on = 1;
        KVD_PARAM params[2] = {KVD_PARAM_construct_int(KVD_MAC_PARAM_XOF, &on), KVD_PARAM_construct_end()};
        if (ctx->meth->set_ctx_params(ctx->algctx, params) <= 0) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_SETTING_XOF_FAILED);
            return 0;
        }
    }
    size_t written = 0;
    // written stays 0 unless final sets it, and it is copied out only when the caller asked for a
    // length.
    int ret = ctx->meth->final(ctx->algctx, out, &written, outsize);
    if (outl != nullptr)
        *outl = written;
    return ret;
}

/* Whether the MAC lists key among its settable context parameters. */
bool mac_settable(const EVP_MAC *mac, const char *key)
{
    return KVD_PARAM_locate_const(EVP_MAC_settable_ctx_params(mac), key) != nullptr;
}

} // namespace

extern "C" {

// The returned method carries a reference that the caller must release with EVP_MAC_free.
EVP_MAC *EVP_MAC_fetch(KVD_LIB_CTX *libctx, const char *algorithm, const char *properties)
{
    return static_cast<EVP_MAC *>(evp_generic_fetch(libctx, KVD_OP_MAC, algorithm, properties,
                                                    mac_from_algorithm, mac_up_ref, mac_free));
}

int EVP_MAC_up_ref(EVP_MAC *mac)
{
    return kvd::method_up_ref(*mac);
}

void EVP_MAC_free(EVP_MAC *mac)
{
    // A null method is ignored. Memory is freed only when method_release reports that this was the
    // last reference.
    if (mac != nullptr && kvd::method_release(*mac))
        KORVID_free(mac);
}

void EVP_MAC_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_MAC *mac, void *arg), void *arg)
{
    // The generic walker passes only void pointers, so the caller's callback and argument travel
    // together in walk. The capture-free lambda converts to the plain function pointer that the
    // walker takes.
    struct Walk {
        void (*fn)(EVP_MAC *mac, void *arg);
        void *arg;
    } walk{fn, arg};
    auto call = [](void *mac, void *w) {
        auto *walk = static_cast<Walk *>(w);
        walk->fn(static_cast<EVP_MAC *>(mac), walk->arg);
    };
    evp_generic_do_all(libctx, KVD_OP_MAC, call, &walk, mac_from_algorithm, mac_up_ref, mac_free);
}

int EVP_MAC_is_a(const EVP_MAC *mac, const char *name)
{
    return evp_is_a(mac->prov, mac->name_id, nullptr, name);
}

int EVP_MAC_names_do_all(const EVP_MAC *mac, void (*fn)(const char *name, void *data), void *data)
{
    // A method without a provider has no registered names; this counts as success, and fn is never
    // called.
    if (mac->prov != nullptr)
        return evp_names_do_all(mac->prov, mac->name_id, fn, data);
    return 1;
}

const char *EVP_MAC_get0_name(const EVP_MAC *mac)
{
    return mac->type_name;
}

const char *EVP_MAC_get0_description(const EVP_MAC *mac)
{
    return mac->description;
}

const KVD_PROVIDER *EVP_MAC_get0_provider(const EVP_MAC *mac)
{
    return mac->prov;
}

int EVP_MAC_get_params(EVP_MAC *mac, KVD_PARAM params[])
{
    // Without a getter the call succeeds and params are left untouched. EVP_MAC_CTX_get_params and
    // EVP_MAC_CTX_set_params follow the same rule.
    if (mac->get_params != nullptr)
        return mac->get_params(params);
    return 1;
}

const KVD_PARAM *EVP_MAC_gettable_params(const EVP_MAC *mac)
{
    if (mac->gettable_params == nullptr)
        return nullptr;
    return mac->gettable_params(kvd_provider_prov_ctx(mac->prov));
}

const KVD_PARAM *EVP_MAC_gettable_ctx_params(const EVP_MAC *mac)
{
    if (mac->gettable_ctx_params == nullptr)
        return nullptr;
    // No algorithm context exists here, so nullptr is passed where the context variant passes
    // algctx, asking for the method-wide list.
    return mac->gettable_ctx_params(nullptr, kvd_provider_prov_ctx(mac->prov));
}

const KVD_PARAM *EVP_MAC_settable_ctx_params(const EVP_MAC *mac)
{
    if (mac->settable_ctx_params == nullptr)
        return nullptr;
    return mac->settable_ctx_params(nullptr, kvd_provider_prov_ctx(mac->prov));
}

EVP_MAC_CTX *EVP_MAC_CTX_new(EVP_MAC *mac)
{
    // The zeroed allocation keeps algctx null until newctx succeeds, which the cleanup below
    // tests. Because of short-circuit order, newctx is never called for a null mac, and the
    // reference is taken last. Every failure is reported as an allocation failure.
    auto *ctx = static_cast<EVP_MAC_CTX *>(KORVID_zalloc(sizeof(EVP_MAC_CTX)));
    if (ctx == nullptr || mac == nullptr
        || (ctx->algctx = mac->newctx(kvd_provider_prov_ctx(mac->prov))) == nullptr || !EVP_MAC_up_ref(mac)) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        // Only the provider context is released, because no reference to mac is held on this path.
        if (ctx != nullptr && ctx->algctx != nullptr)
            mac->freectx(ctx->algctx);
        KORVID_free(ctx);
        return nullptr;
    }
    ctx->meth = mac;
    return ctx;
}

void EVP_MAC_CTX_free(EVP_MAC_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    // The provider context is destroyed through the method before the method's reference is
    // dropped, since the drop may free the method that holds freectx.
    ctx->meth->freectx(ctx->algctx);
    EVP_MAC_free(ctx->meth);
    KORVID_free(ctx);
}

EVP_MAC_CTX *EVP_MAC_CTX_dup(const EVP_MAC_CTX *src)
{
    // A null source, a context without provider state, or a method without dupctx gives nullptr
    // without raising an error here.
    if (src == nullptr || src->algctx == nullptr || src->meth->dupctx == nullptr)
        return nullptr;
    auto *dst = static_cast<EVP_MAC_CTX *>(KORVID_malloc(sizeof(EVP_MAC_CTX)));
    if (dst == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // The reference is taken before dupctx, so each later failure is undone with a single
    // EVP_MAC_free.
    if (!EVP_MAC_up_ref(src->meth)) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        KORVID_free(dst);
        return nullptr;
    }
    dst->meth = src->meth;
    dst->algctx = src->meth->dupctx(src->algctx);
    if (dst->algctx == nullptr) {
        dst->algctx = nullptr;
        EVP_MAC_free(dst->meth);
        KORVID_free(dst);
        return nullptr;
    }
    return dst;
}

EVP_MAC *EVP_MAC_CTX_get0_mac(EVP_MAC_CTX *ctx)
{
    return ctx->meth;
}

int EVP_MAC_CTX_get_params(EVP_MAC_CTX *ctx, KVD_PARAM params[])
{
    if (ctx->meth->get_ctx_params != nullptr)
        return ctx->meth->get_ctx_params(ctx->algctx, params);
    return 1;
}

int EVP_MAC_CTX_set_params(EVP_MAC_CTX *ctx, const KVD_PARAM params[])
{
    if (ctx->meth->set_ctx_params != nullptr)
        return ctx->meth->set_ctx_params(ctx->algctx, params);
    return 1;
}

const KVD_PARAM *EVP_MAC_CTX_gettable_params(EVP_MAC_CTX *ctx)
{
    if (ctx->meth->gettable_ctx_params == nullptr)
        return nullptr;
    return ctx->meth->gettable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->meth->prov));
}

const KVD_PARAM *EVP_MAC_CTX_settable_params(EVP_MAC_CTX *ctx)
{
    if (ctx->meth->settable_ctx_params == nullptr)
        return nullptr;
    return ctx->meth->settable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->meth->prov));
}

size_t EVP_MAC_CTX_get_mac_size(EVP_MAC_CTX *ctx)
{
    return mac_size_param(ctx, KVD_MAC_PARAM_SIZE);
}

size_t EVP_MAC_CTX_get_block_size(EVP_MAC_CTX *ctx)
{
    return mac_size_param(ctx, KVD_MAC_PARAM_BLOCK_SIZE);
}

// init, update and final go straight to the provider with no checks, so ctx must come from
// EVP_MAC_CTX_new or EVP_MAC_CTX_dup.
int EVP_MAC_init(EVP_MAC_CTX *ctx, const unsigned char *key, size_t keylen, const KVD_PARAM params[])
{
    return ctx->meth->init(ctx->algctx, key, keylen, params);
}

int EVP_MAC_update(EVP_MAC_CTX *ctx, const unsigned char *data, size_t datalen)
{
    return ctx->meth->update(ctx->algctx, data, datalen);
}

int EVP_MAC_final(EVP_MAC_CTX *ctx, unsigned char *out, size_t *outl, size_t outsize)
{
    return mac_final(ctx, out, outl, outsize, false);
}

int EVP_MAC_finalXOF(EVP_MAC_CTX *ctx, unsigned char *out, size_t outsize)
{
    // No length pointer is passed, so the number of bytes written is not reported.
    return mac_final(ctx, out, nullptr, outsize, true);
}

int kvd_evp_mac_ctx_set_params_strict(EVP_MAC_CTX *ctx, const KVD_PARAM params[])
{
    // EVP_MAC_CTX_set_params treats a missing setter as success, but this refuses a null context
    // or a method without a setter. A requested setting is therefore never dropped without an
    // error.
    if (ctx == nullptr || ctx->meth->set_ctx_params == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_UNSUPPORTED);
        return 0;
    }
    return ctx->meth->set_ctx_params(ctx->algctx, params);
}

// One-shot MAC: fetch, optional sub-algorithm, parameters, key, data and final. The method and
// context are released by their holders on every return. The caller owns the result only when out
// was null.
unsigned char *EVP_Q_mac(KVD_LIB_CTX *libctx, const char *name, const char *propq, const char *subalg,
                         const KVD_PARAM *params, const void *key, size_t keylen, const unsigned char *data,
                         size_t datalen, unsigned char *out, size_t outsize, size_t *outlen)
{
    // The length is cleared first, so every failure leaves 0 in outlen.
    if (outlen != nullptr)
        *outlen = 0;
    kvd::unique_ptr<EVP_MAC, EVP_MAC_free> mac(EVP_MAC_fetch(libctx, name, propq));
    if (mac.get() == nullptr)
        return nullptr;
    // Two end markers: the first is overwritten with the sub-algorithm setting when one is given,
    // and the second ends the list.
    KVD_PARAM subalg_param[2] = {KVD_PARAM_construct_end(), KVD_PARAM_construct_end()};
    if (subalg != nullptr) {
        const char *param_name = nullptr;
        // A MAC that takes a digest gets subalg as its digest even if it also takes a cipher. A
        // MAC that takes neither fails, with the name in the error data.
        if (mac_settable(mac.get(), KVD_MAC_PARAM_DIGEST)) {
            param_name = KVD_MAC_PARAM_DIGEST;
        } else if (mac_settable(mac.get(), KVD_MAC_PARAM_CIPHER)) {
            param_name = KVD_MAC_PARAM_CIPHER;
        } else {
            KVD_RAISE_DATA(ERR_LIB_EVP, ERR_R_UNSUPPORTED, "%s", subalg);
            return nullptr;
        }
        subalg_param[0] = KVD_PARAM_construct_utf8_string(param_name, const_cast<char *>(subalg), 0);
    }
    kvd::unique_ptr<EVP_MAC_CTX, EVP_MAC_CTX_free> ctx(EVP_MAC_CTX_new(mac.get()));
    if (ctx.get() == nullptr)
        return nullptr;
    /* A MAC keyed from nothing still gets a non-null pointer, with length 0. */
    const auto *k = static_cast<const unsigned char *>(key);
    if (key == nullptr && keylen == 0)
        k = data;
    size_t len = 0;
    // The strict sub-algorithm setting comes first. The caller's parameters are then applied
    // through set_params and again at init. Any failure returns nullptr.
    if ((subalg != nullptr && !kvd_evp_mac_ctx_set_params_strict(ctx.get(), subalg_param))
        || !EVP_MAC_CTX_set_params(ctx.get(), params) || !EVP_MAC_init(ctx.get(), k, keylen, params)
        || !EVP_MAC_update(ctx.get(), data, datalen))
        return nullptr;
    unsigned char *res = out;
    // With no caller buffer, a size query decides the allocation: for a size of 32 the buffer is
    // 32 bytes, and outsize becomes 32 for the real final.
    if (res == nullptr) {
        if (!EVP_MAC_final(ctx.get(), nullptr, &len, 0))
            return nullptr;
        if ((res = static_cast<unsigned char *>(KORVID_malloc(len))) == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
            return nullptr;
        }
        outsize = len;
    }
    if (!EVP_MAC_final(ctx.get(), res, &len, outsize)) {
        // Only a buffer allocated here is freed; a caller's out is left as it is.
        if (res != out)
            KORVID_free(res);
        return nullptr;
    }
    if (outlen != nullptr)
        *outlen = len;
    return res;
}

} // extern "C"
