// SPDX-License-Identifier: Apache-2.0
/*
 * One provider digest from one traits description. A traits type gives:
 *
 *   Ctx                      the low-level context (a plain, byte-copyable record)
 *   block, size, flags       the constants get_params reports
 *   init(Ctx *)              start a message (newctx leaves the context zeroed)
 *   update(Ctx *, p, n)      the low-level update
 *   final(unsigned char *, Ctx *)   for fixed-size digests
 *
 * and optionally:
 *
 *   setup(Ctx *)             once, in newctx (the sponges fix rate, pad and length there)
 *   final_xof(Ctx *, out, outl, outsz)   a final that decides its own length
 *   set_ctx_params(Ctx *, params), settable   extra settable parameters
 *   engine_family            the engine table it runs on ("sha256"), answered as "engine"
 *
 * Every entry point first asks whether the provider still runs.
 */
#ifndef KVD_PROVIDERS_DIGEST_IMPL_H
#define KVD_PROVIDERS_DIGEST_IMPL_H

#include <cstring>

#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/digestcommon.h"
#include "providers/common/provider_ctx.h"

namespace kvd::prov {

template <class T>
concept HasSetup = requires(typename T::Ctx *c)
{
    T::setup(c);
};
template <class T>
concept HasXofFinal = requires(typename T::Ctx *c, unsigned char *o, size_t *l)
{
    T::final_xof(c, o, l, 0);
};
template <class T>
concept HasCtxParams = requires(typename T::Ctx *c, const KVD_PARAM *p)
{
    T::set_ctx_params(c, p);
};

template <class T>
concept HasEngineFamily = requires
{
    T::engine_family;
};

template <class T>
struct Digest {
    using Ctx = typename T::Ctx;

    static void *newctx(void *)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ctx = static_cast<Ctx *>(kvd_digest_ctx_zalloc(sizeof(Ctx)));
        if constexpr (HasSetup<T>) {
            if (ctx != nullptr && !T::setup(ctx)) {
                kvd_digest_ctx_clear_free(ctx, sizeof(Ctx));
                return nullptr;
            }
        }
        return ctx;
    }

    static int set_ctx_params(void *vctx, const KVD_PARAM params[])
    {
        if constexpr (HasCtxParams<T>) {
            if (params == nullptr)
                return 1;
            return T::set_ctx_params(static_cast<Ctx *>(vctx), params);
        }
        return 1;
    }

    static const KVD_PARAM *settable_ctx_params(void *, void *) { return T::settable; }

    static int init(void *vctx, const KVD_PARAM params[])
    {
        if (!kvd_prov_is_running() || !T::init(static_cast<Ctx *>(vctx)))
            return 0;
        return set_ctx_params(vctx, params);
    }

    static int update(void *vctx, const unsigned char *in, size_t inl)
    {
        if (!kvd_prov_is_running())
            return 0;
        return T::update(static_cast<Ctx *>(vctx), in, inl);
    }

    static int final(void *vctx, unsigned char *out, size_t *outl, size_t outsz)
    {
        if (!kvd_prov_is_running())
            return 0;
        auto *ctx = static_cast<Ctx *>(vctx);
        if constexpr (HasXofFinal<T>) {
            return T::final_xof(ctx, out, outl, outsz);
        } else {
            if (outsz < T::size || !T::final(out, ctx))
                return 0;
            *outl = T::size;
            return 1;
        }
    }

    static void freectx(void *vctx) { kvd_digest_ctx_clear_free(vctx, sizeof(Ctx)); }

    static void *dupctx(void *vctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        void *ret = KORVID_malloc(sizeof(Ctx));
        if (ret != nullptr)
            std::memcpy(ret, vctx, sizeof(Ctx));
        return ret;
    }

    static int get_params(KVD_PARAM params[])
    {
        if constexpr (HasEngineFamily<T>) {
            if (!kvd_prov_engine_get_params(params, T::engine_family))
                return 0;
        }
        return kvd_digest_default_get_params(params, T::block, T::size, T::flags);
    }
};

} // namespace kvd::prov

/* The entries every digest has; close the table with KVD_DISPATCH_END. */
#define KVD_DIGEST_FUNCTIONS(T)                                                                              \
    KVD_DISPATCH_FN(KVD_FUNC_DIGEST_NEWCTX, &kvd::prov::Digest<T>::newctx),                                  \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_INIT, &kvd::prov::Digest<T>::init),                                  \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_UPDATE, &kvd::prov::Digest<T>::update),                              \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_FINAL, &kvd::prov::Digest<T>::final),                                \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_FREECTX, &kvd::prov::Digest<T>::freectx),                            \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_DUPCTX, &kvd::prov::Digest<T>::dupctx),                              \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_GET_PARAMS, &kvd::prov::Digest<T>::get_params),                      \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_GETTABLE_PARAMS, &kvd_digest_default_gettable_params)

/* The extra entries of a digest with settable context parameters. */
#define KVD_DIGEST_SETTABLE_FUNCTIONS(T)                                                                     \
    KVD_DISPATCH_FN(KVD_FUNC_DIGEST_SET_CTX_PARAMS, &kvd::prov::Digest<T>::set_ctx_params),                  \
        KVD_DISPATCH_FN(KVD_FUNC_DIGEST_SETTABLE_CTX_PARAMS, &kvd::prov::Digest<T>::settable_ctx_params)

#endif
