// SPDX-License-Identifier: Apache-2.0
/*
 * One provider MAC from one traits type. The traits give:
 *
 *   Ctx                               the algorithm context (zeroed by newctx, after which it
 *                                     holds the provider context in `provctx`)
 *   setup(Ctx *)                      optional, once after allocation
 *   copy(Ctx *dst, const Ctx *src)    deep copy into a zeroed dst
 *   clear(Ctx *)                      release what the context holds (it is wiped after)
 *   init(Ctx *, key, keylen)          key (or restart when key is NULL), after the parameters
 *   update, final(Ctx *, out, outl, outsize)
 *   set_params(Ctx *, params), get_params(Ctx *, params), settable, gettable
 *
 * and optionally a method-level get(params) with its gettable descriptors.
 */
#ifndef KVD_PROVIDERS_MAC_IMPL_H
#define KVD_PROVIDERS_MAC_IMPL_H

#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/provider_ctx.h"

namespace kvd::prov {

template <class T>
concept HasMacSetup = requires(typename T::Ctx *c)
{
    T::setup(c);
};

template <class T>
struct Mac {
    using Ctx = typename T::Ctx;

    static void freectx(void *vctx)
    {
        auto *ctx = static_cast<Ctx *>(vctx);
        if (ctx == nullptr)
            return;
        T::clear(ctx);
        KORVID_clear_free(ctx, sizeof(Ctx));
    }

    static void *newctx(void *provctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ctx = static_cast<Ctx *>(KORVID_zalloc(sizeof(Ctx)));
        if (ctx == nullptr)
            return nullptr;
        ctx->provctx = provctx;
        if constexpr (HasMacSetup<T>) {
            if (!T::setup(ctx)) {
                freectx(ctx);
                return nullptr;
            }
        }
        return ctx;
    }

    static void *dupctx(void *vsrc)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *dst = static_cast<Ctx *>(KORVID_zalloc(sizeof(Ctx)));
        if (dst == nullptr)
            return nullptr;
        if (!T::copy(dst, static_cast<const Ctx *>(vsrc))) {
            freectx(dst);
            return nullptr;
        }
        return dst;
    }

    static int set_ctx_params(void *vctx, const KVD_PARAM params[])
    {
        if (params == nullptr)
            return 1;
        return T::set_params(static_cast<Ctx *>(vctx), params);
    }

    static int get_ctx_params(void *vctx, KVD_PARAM params[])
    {
        return T::get_params(static_cast<Ctx *>(vctx), params);
    }

    static int init(void *vctx, const unsigned char *key, size_t keylen, const KVD_PARAM params[])
    {
        if (!kvd_prov_is_running() || !set_ctx_params(vctx, params))
            return 0;
        return T::init(static_cast<Ctx *>(vctx), key, keylen);
    }

    static int update(void *vctx, const unsigned char *in, size_t inl)
    {
        return T::update(static_cast<Ctx *>(vctx), in, inl);
    }

    static int final(void *vctx, unsigned char *out, size_t *outl, size_t outsize)
    {
        if (!kvd_prov_is_running())
            return 0;
        return T::final(static_cast<Ctx *>(vctx), out, outl, outsize);
    }

    static const KVD_PARAM *settable(void *, void *) { return T::settable; }
    static const KVD_PARAM *gettable(void *, void *) { return T::gettable; }
};

} // namespace kvd::prov

/* The entries every MAC has; close the table with KVD_DISPATCH_END. */
#define KVD_MAC_FUNCTIONS(T)                                                                                 \
    KVD_DISPATCH_FN(KVD_FUNC_MAC_NEWCTX, &kvd::prov::Mac<T>::newctx),                                        \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_DUPCTX, &kvd::prov::Mac<T>::dupctx),                                    \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_FREECTX, &kvd::prov::Mac<T>::freectx),                                  \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_INIT, &kvd::prov::Mac<T>::init),                                        \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_UPDATE, &kvd::prov::Mac<T>::update),                                    \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_FINAL, &kvd::prov::Mac<T>::final),                                      \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_GET_CTX_PARAMS, &kvd::prov::Mac<T>::get_ctx_params),                    \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_GETTABLE_CTX_PARAMS, &kvd::prov::Mac<T>::gettable),                     \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_SET_CTX_PARAMS, &kvd::prov::Mac<T>::set_ctx_params),                    \
        KVD_DISPATCH_FN(KVD_FUNC_MAC_SETTABLE_CTX_PARAMS, &kvd::prov::Mac<T>::settable)

#endif
