// SPDX-License-Identifier: Apache-2.0
/* The NULL cipher: the identity, with the MAC of a TLS record split off when decrypting. */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphercommon.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

// enc starts at 0 (decrypt) from the zeroed allocation. tlsmacsize comes from params. tlsmac
// points into the caller's last input buffer and is not owned, so nothing frees it.
struct Null_ctx {
    int enc;
    size_t tlsmacsize;
    const unsigned char *tlsmac;
};

const KVD_PARAM null_known_gettable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_octet_ptr(KVD_CIPHER_PARAM_TLS_MAC, nullptr, 0),
    KVD_PARAM_END,
};

const KVD_PARAM null_known_settable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_TLS_MAC_SIZE, nullptr),
    KVD_PARAM_END,
};

void *null_newctx(void *)
{
    if (!kvd_prov_is_running())
        return nullptr;
    // Zeroed: decrypt direction with no MAC size.
    return KORVID_zalloc(sizeof(Null_ctx));
}

void null_freectx(void *vctx)
{
    // Nothing inside is owned, so a plain free is enough.
    KORVID_free(vctx);
}

void *null_dupctx(void *vctx)
{
    if (!kvd_prov_is_running())
        return nullptr;
    void *ret = KORVID_malloc(sizeof(Null_ctx));
    if (ret != nullptr)
        std::memcpy(ret, vctx, sizeof(Null_ctx));
    return ret;
}

int null_set_ctx_params(void *vctx, const KVD_PARAM params[]);

// Key and IV are ignored; only the direction and params matter.
int null_einit(void *vctx, const unsigned char *, size_t, const unsigned char *, size_t,
               const KVD_PARAM params[])
{
    if (!kvd_prov_is_running())
        return 0;
    static_cast<Null_ctx *>(vctx)->enc = 1;
    return null_set_ctx_params(vctx, params);
}

int null_dinit(void *vctx, const unsigned char *, size_t, const unsigned char *, size_t,
               const KVD_PARAM params[])
{
    if (!kvd_prov_is_running())
        return 0;
    // Key and IV are ignored and enc is not written here.
    return null_set_ctx_params(vctx, params);
}

int null_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
                size_t inl)
{
    auto *ctx = static_cast<Null_ctx *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    // When decrypting with a MAC size set, the last tlsmacsize bytes are the MAC. For example inl
    // 100 and tlsmacsize 20 give outl 80 with tlsmac at in + 80. Input shorter than the MAC fails
    // without raising.
    if (!ctx->enc && ctx->tlsmacsize > 0) {
        if (inl < ctx->tlsmacsize)
            return 0;
        ctx->tlsmac = in + inl - ctx->tlsmacsize;
        inl -= ctx->tlsmacsize;
    }
    if (outsize < inl)
        return 0;
    // memmove allows overlapping buffers, and identical buffers are not copied at all.
    if (inl > 0 && in != out)
        std::memmove(out, in, inl);
    *outl = inl;
    return 1;
}

int null_final(void *, unsigned char *, size_t *outl, size_t)
{
    // Nothing is ever buffered, so final always yields 0 bytes.
    if (!kvd_prov_is_running())
        return 0;
    *outl = 0;
    return 1;
}

int null_get_params(KVD_PARAM params[])
{
    // Mode 0 with no flags, a 0-byte key, a 1-byte block and a 0-byte IV.
    return kvd_cipher_generic_get_params(params, 0, 0, 0, 8, 0);
}

const KVD_PARAM *null_gettable_ctx_params(void *, void *)
{
    return null_known_gettable_ctx_params;
}

int null_get_ctx_params(void *vctx, KVD_PARAM params[])
{
    using namespace kvd::prov;
    auto *ctx = static_cast<Null_ctx *>(vctx);
    // IV and key lengths are always reported as 0; the MAC parameter exposes the pointer recorded
    // by the last decrypting null_cipher call.
    if (!put_size(params, KVD_CIPHER_PARAM_IVLEN, 0) || !put_size(params, KVD_CIPHER_PARAM_KEYLEN, 0)
        || !put_octet_ptr(params, KVD_CIPHER_PARAM_TLS_MAC, ctx->tlsmac, ctx->tlsmacsize)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    return 1;
}

const KVD_PARAM *null_settable_ctx_params(void *, void *)
{
    return null_known_settable_ctx_params;
}

int null_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    auto *ctx = static_cast<Null_ctx *>(vctx);
    // Only TLS_MAC_SIZE is read here.
    if (!kvd::prov::take_size(params, KVD_CIPHER_PARAM_TLS_MAC_SIZE, &ctx->tlsmacsize)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        return 0;
    }
    return 1;
}

} // namespace

// Update and one-shot cipher share null_cipher, since the identity needs no state across calls.
const KVD_DISPATCH_ENTRY kvd_null_functions[] = {
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_NEWCTX, null_newctx),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FREECTX, null_freectx),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DUPCTX, null_dupctx),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, null_einit),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, null_dinit),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, null_cipher),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, null_final),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, null_cipher),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_PARAMS, null_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_PARAMS, kvd_cipher_generic_gettable_params),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, null_get_ctx_params),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, null_gettable_ctx_params),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, null_set_ctx_params),
    KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, null_settable_ctx_params),
    KVD_DISPATCH_END,
};
