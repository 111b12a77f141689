// SPDX-License-Identifier: Apache-2.0
/*
 * One generic provider cipher from one line: the context type (which starts with a
 * PROV_CIPHER_CTX called base), its hardware table and its constants give newctx, freectx,
 * dupctx and get_params; the table macros add the framework's update/final and parameters.
 */
#ifndef KVD_PROVIDERS_CIPHER_GENERIC_IMPL_H
#define KVD_PROVIDERS_CIPHER_GENERIC_IMPL_H

#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphercommon.h"

namespace kvd::prov {

// Kbits, Blkbits and Ivbits are in bits and are divided by 8 when stored; for example 128/128/128
// gives a 16-byte key, block and IV. Ctx must have a PROV_CIPHER_CTX member named base, and Hw
// must supply init, cipher and copyctx.
template <class Ctx, const PROV_CIPHER_HW *Hw, unsigned Mode, uint64_t Flags, size_t Kbits, size_t Blkbits,
          size_t Ivbits>
struct Generic_cipher {
    static void *newctx(void *provctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        // Zeroed memory leaves tlsmac null, alloced 0, iv_set 0 and cts_mode 0 before initkey
        // fills in the constants.
        auto *ctx = static_cast<Ctx *>(KORVID_zalloc(sizeof(Ctx)));
        if (ctx != nullptr)
            kvd_cipher_generic_initkey(&ctx->base, Kbits, Blkbits, Ivbits, Mode, Flags, Hw, provctx);
        return ctx;
    }

    // A null context is ignored. Any TLS MAC the context owns is released before the whole struct
    // is cleared and freed.
    static void freectx(void *vctx)
    {
        auto *ctx = static_cast<Ctx *>(vctx);
        if (ctx == nullptr)
            return;
        kvd_cipher_generic_reset_ctx(&ctx->base);
        KORVID_clear_free(ctx, sizeof(Ctx));
    }

    static void *dupctx(void *vctx)
    {
        auto *src = static_cast<Ctx *>(vctx);
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ret = static_cast<Ctx *>(KORVID_malloc(sizeof(Ctx)));
        if (ret == nullptr)
            return nullptr;
        // Copying goes through the hardware hook, so a type whose fields point into itself can
        // re-point them.
        src->base.hw->copyctx(&ret->base, &src->base);
        if (src->base.alloced) {
            /* The copy must own its MAC: either context may replace or free its own. */
            ret->base.tlsmac =
                static_cast<unsigned char *>(KORVID_memdup(src->base.tlsmac, src->base.tlsmacsize));
            if (ret->base.tlsmac == nullptr) {
                // alloced is cleared before freectx so that the failed copy does not free the MAC
                // pointer it shares with src.
                ret->base.alloced = 0;
                freectx(ret);
                return nullptr;
            }
        }
        return ret;
    }

    static int get_params(KVD_PARAM params[])
    {
        // Reports the same template constants that newctx stores.
        return kvd_cipher_generic_get_params(params, Mode, Flags, Kbits, Blkbits, Ivbits);
    }
};

/* The copy of a context whose key schedule lives inside it at member ks. */
template <class Ctx>
void copy_with_schedule(PROV_CIPHER_CTX *dst, const PROV_CIPHER_CTX *src)
{
    auto *d = reinterpret_cast<Ctx *>(dst);
    auto *s = reinterpret_cast<const Ctx *>(src);
    std::memcpy(d, s, sizeof(Ctx));
    // memcpy leaves base.ks pointing at the source's schedule; re-pointing keeps the copy valid
    // after src is freed.
    d->base.ks = &d->ks;
}

} // namespace kvd::prov

// Lifecycle and static parameter entries shared by the generic and CTS tables; G is a
// Generic_cipher instantiation.
#define KVD_GENERIC_CIPHER_COMMON_FNS(G)                                                                     \
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_NEWCTX, &G::newctx),                                                     \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FREECTX, &G::freectx),                                               \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DUPCTX, &G::dupctx),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_PARAMS, &G::get_params),                                         \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_PARAMS, kvd_cipher_generic_gettable_params)

// The generic context-parameter entries, for tables that add nothing of their own.
#define KVD_GENERIC_CIPHER_PARAM_FNS                                                                         \
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, kvd_cipher_generic_get_ctx_params),                      \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, kvd_cipher_generic_set_ctx_params),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, kvd_cipher_generic_gettable_ctx_params),        \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, kvd_cipher_generic_settable_ctx_params)

/* A block (padded) or stream generic cipher: kind is block or stream. */
#define KVD_GENERIC_CIPHER_TABLE(name, G, kind)                                                              \
    const KVD_DISPATCH_ENTRY name[] = {                                                                      \
        KVD_GENERIC_CIPHER_COMMON_FNS(G),                                                                    \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, kvd_cipher_generic_einit),                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, kvd_cipher_generic_dinit),                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, kvd_cipher_generic_##kind##_update),                         \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, kvd_cipher_generic_##kind##_final),                           \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, kvd_cipher_generic_cipher),                                  \
        KVD_GENERIC_CIPHER_PARAM_FNS,                                                                        \
        KVD_DISPATCH_END,                                                                                    \
    }

#endif
