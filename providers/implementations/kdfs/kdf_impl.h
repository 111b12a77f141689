// SPDX-License-Identifier: Apache-2.0
/*
 * One provider KDF from one traits type. The traits give:
 *
 *   Ctx                                the algorithm context (zeroed, then `provctx` set)
 *   setup(Ctx *)                       optional: defaults, after allocation and after reset
 *   copy(Ctx *dst, const Ctx *src)     deep copy into a zeroed dst
 *   clear(Ctx *)                       release what the context holds
 *   derive(Ctx *, key, keylen)         after the parameters are applied
 *   set_params(Ctx *, params), size(Ctx *), settable
 *
 * "size" is the only context parameter read back from every KDF.
 */
#ifndef KVD_PROVIDERS_KDF_IMPL_H
#define KVD_PROVIDERS_KDF_IMPL_H

#include <korvid/core_dispatch.h>
#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/params.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/provider_ctx.h"

namespace kvd::prov {

// Adapts a traits type T into the nine provider KDF dispatch functions. newctx zero-allocates
// T::Ctx, stores provctx and runs T::setup when HasKdfSetup detects one. set_ctx_params and derive
// forward to T::set_params, and derive applies its parameters before calling T::derive. reset
// clears and zeroes the context but keeps provctx, dupctx deep-copies through T::copy, and freectx
// releases through T::clear. get_ctx_params answers only "size", from T::size.
template <class T>
concept HasKdfSetup = requires(typename T::Ctx *c)
{
    T::setup(c);
};

template <class T>
struct Kdf {
    using Ctx = typename T::Ctx;

    // Without a setup member the zeroed context is already the default.
    static bool defaults(Ctx *ctx)
    {
        if constexpr (HasKdfSetup<T>)
            return T::setup(ctx);
        return true;
    }

    // Accepts null. T::clear releases what the context holds before the struct itself goes to
    // KORVID_clear_free.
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
        if (!defaults(ctx)) {
            freectx(ctx);
            return nullptr;
        }
        return ctx;
    }

    // provctx is saved first because the cleanse zeroes the whole struct, it included. The result
    // of setup is ignored here, unlike in newctx.
    static void reset(void *vctx)
    {
        auto *ctx = static_cast<Ctx *>(vctx);
        void *provctx = ctx->provctx;
        T::clear(ctx);
        KORVID_cleanse(ctx, sizeof(Ctx));
        ctx->provctx = provctx;
        (void)defaults(ctx);
    }

    // On a failed copy, freectx runs T::clear on dst and releases whatever was already duplicated.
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

    // A null list is a successful no-op.
    static int set_ctx_params(void *vctx, const KVD_PARAM params[])
    {
        if (params == nullptr)
            return 1;
        return T::set_params(static_cast<Ctx *>(vctx), params);
    }

    // Returns -2 when the list has no "size" entry, rather than 1 or 0.
    static int get_ctx_params(void *vctx, KVD_PARAM params[])
    {
        KVD_PARAM *p = KVD_PARAM_locate(params, KVD_KDF_PARAM_SIZE);
        if (p == nullptr)
            return -2;
        return KVD_PARAM_set_size_t(p, T::size(static_cast<Ctx *>(vctx)));
    }

    // The parameters change the context itself and persist after this call; a failure in them
    // stops the derivation.
    static int derive(void *vctx, unsigned char *key, size_t keylen, const KVD_PARAM params[])
    {
        if (!kvd_prov_is_running() || !set_ctx_params(vctx, params))
            return 0;
        return T::derive(static_cast<Ctx *>(vctx), key, keylen);
    }

    static const KVD_PARAM *settable(void *, void *) { return T::settable; }
    static const KVD_PARAM *gettable(void *, void *) { return size_gettable; }

    static constexpr KVD_PARAM size_gettable[] = {
        KVD_PARAM_size_t(KVD_KDF_PARAM_SIZE, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace kvd::prov

// Pairs each provider function id with its Kdf<T> member.
#define KVD_KDF_FUNCTIONS(T)                                                                                 \
    KVD_DISPATCH_FN(KVD_FUNC_KDF_NEWCTX, &kvd::prov::Kdf<T>::newctx),                                        \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_DUPCTX, &kvd::prov::Kdf<T>::dupctx),                                    \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_FREECTX, &kvd::prov::Kdf<T>::freectx),                                  \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_RESET, &kvd::prov::Kdf<T>::reset),                                      \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_DERIVE, &kvd::prov::Kdf<T>::derive),                                    \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_SETTABLE_CTX_PARAMS, &kvd::prov::Kdf<T>::settable),                     \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_SET_CTX_PARAMS, &kvd::prov::Kdf<T>::set_ctx_params),                    \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_GETTABLE_CTX_PARAMS, &kvd::prov::Kdf<T>::gettable),                     \
        KVD_DISPATCH_FN(KVD_FUNC_KDF_GET_CTX_PARAMS, &kvd::prov::Kdf<T>::get_ctx_params)

// A complete table, terminated by KVD_DISPATCH_END.
#define KVD_KDF_TABLE(T)                                                                                     \
    {                                                                                                        \
        KVD_KDF_FUNCTIONS(T), KVD_DISPATCH_END                                                               \
    }

#endif
