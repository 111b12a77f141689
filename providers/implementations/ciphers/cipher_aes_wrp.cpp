// SPDX-License-Identifier: Apache-2.0
/*
 * AES key wrap (RFC 3394) and key wrap with padding (RFC 5649), and their inverse-cipher forms.
 * They run on the portable engine: keys are short, and the wrap loops call the block function
 * one block at a time anyway.
 */
#include <climits>
#include <cstring>

#include <korvid/aes.h>
#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphercommon.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

// The IV length alone tells the two schemes apart: 8 bytes for RFC 3394 and 4 bytes for the padded
// RFC 5649 form, matching the 64-bit and 32-bit tables.
constexpr size_t wrap_ivlen = 8;
constexpr size_t wrap_pad_ivlen = 4;

using wrap_fn = size_t (*)(void *key, const unsigned char *iv, unsigned char *out, const unsigned char *in,
                           size_t inlen, block128_f block);

// wrapfn is picked at each init from the IV length and the direction. ks is the only schedule,
// built for whichever block direction the entry needs.
struct PROV_AES_WRAP_CTX {
    PROV_CIPHER_CTX base;
    AES_KEY ks;
    wrap_fn wrapfn;
};

// These adapters have the block128_f signature that the wrap routines call, and they cast the
// opaque key back to the schedule.
void portable_encrypt(const unsigned char in[16], unsigned char out[16], const void *key)
{
    AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
}

void portable_decrypt(const unsigned char in[16], unsigned char out[16], const void *key)
{
    AES_decrypt(in, out, static_cast<const AES_KEY *>(key));
}

bool is_pad(const PROV_AES_WRAP_CTX *ctx)
{
    return ctx->base.ivlen == wrap_pad_ivlen;
}

int wrap_init(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[], int enc)
{
    auto *ctx = static_cast<PROV_AES_WRAP_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    ctx->base.enc = enc ? 1 : 0;
    // wrapfn is set on every init, even one without a key, so it always follows the latest
    // direction.
    if (is_pad(ctx))
        ctx->wrapfn = enc ? CRYPTO_128_wrap_pad : CRYPTO_128_unwrap_pad;
    else
        ctx->wrapfn = enc ? CRYPTO_128_wrap : CRYPTO_128_unwrap;
    // Without an IV here, the context's earlier IV state is left as it was.
    if (iv != nullptr && !kvd_cipher_generic_initiv(&ctx->base, iv, ivlen))
        return 0;
    if (key != nullptr) {
        if (!kvd_cipher_keylen_ok(&ctx->base, keylen))
            return 0;
        /* The inverse entries wrap with the decryption direction of the block cipher. */
        bool forward = ctx->base.inverse_cipher ? !enc : enc;
        int ret;
        if (forward) {
            ret = AES_set_encrypt_key(key, int(keylen * 8), &ctx->ks);
            ctx->base.block = portable_encrypt;
        } else {
            ret = AES_set_decrypt_key(key, int(keylen * 8), &ctx->ks);
            ctx->base.block = portable_decrypt;
        }
        if (ret < 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
            return 0;
        }
        // base.ks is set only after the schedule succeeded, and wrap_cipher refuses to run while
        // it is null.
        ctx->base.ks = &ctx->ks;
    }
    return kvd_cipher_fixed_keylen_set_ctx_params(&ctx->base, params);
}

int wrap_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
               const KVD_PARAM params[])
{
    return wrap_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int wrap_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
               const KVD_PARAM params[])
{
    return wrap_init(vctx, key, keylen, iv, ivlen, params, 0);
}

/* What a call with inlen bytes writes: exact when wrapping, an upper bound when unwrapping with padding. */
size_t wrap_output_len(const PROV_AES_WRAP_CTX *ctx, size_t inlen)
{
    // Unwrapping removes the 8-byte integrity block. wrap_cipher calls this only after checking
    // for at least 16 bytes, so the subtraction cannot wrap.
    if (!ctx->base.enc)
        return inlen - 8;
    // Padded wrapping rounds up to a multiple of 8 before adding the block: 5 bytes give 8 and
    // then 16, and 20 give 24 and then 32. Plain wrapping of 24 bytes gives 32.
    if (is_pad(ctx))
        inlen = (inlen + 7) / 8 * 8;
    return inlen + 8;
}

int wrap_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
                size_t inl)
{
    auto *ctx = static_cast<PROV_AES_WRAP_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    if (inl == 0) {
        *outl = 0;
        return 1;
    }
    /* RFC 3394 wraps at least two 64-bit blocks; RFC 5649 pads one byte up to that. */
    const bool whole_blocks = !ctx->base.enc || !is_pad(ctx);
    // Both unwraps and plain wrapping need at least 16 bytes in multiples of 8, so 20 bytes are
    // refused. Only padded wrapping takes any non-zero length.
    if (whole_blocks && (inl < 16 || (inl & 7) != 0)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH);
        return 0;
    }
    const size_t need = wrap_output_len(ctx, inl);
    // A null out is a size query. need is reported without touching the key, and refused when it
    // would not fit an int.
    if (out == nullptr) {
        if (need > INT_MAX) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
        *outl = need;
        return 1;
    }
    /* The room must take what is written, which is more than the input when wrapping. */
    if (outsize < inl || outsize < need) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    if (ctx->base.ks == nullptr) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    // An IV is passed only when one was set at init; otherwise the argument is null.
    const unsigned char *iv = ctx->base.iv_set ? ctx->base.iv : nullptr;
    // rv is the number of bytes written, and 0 means the wrap or unwrap failed.
    size_t rv = ctx->wrapfn(&ctx->ks, iv, out, in, inl, ctx->base.block);
    if (rv == 0) {
        /* A failed integrity check leaves nothing of the unwrapped key behind. */
        if (!ctx->base.enc)
            KORVID_cleanse(out, need);
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    // A result too large for an int is wiped and reported as a size error rather than returned.
    if (rv > INT_MAX) {
        KORVID_cleanse(out, rv);
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    *outl = rv;
    return 1;
}

template <size_t Kbits, size_t Ivbits, uint64_t Flags>
struct Aes_wrap {
    static void *newctx(void *provctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        // Sets the key bits, a 64-bit block, the IV length of the table and its flags. The zeroed
        // allocation leaves wrapfn null until an init.
        auto *ctx = static_cast<PROV_AES_WRAP_CTX *>(KORVID_zalloc(sizeof(PROV_AES_WRAP_CTX)));
        if (ctx != nullptr)
            kvd_cipher_generic_initkey(&ctx->base, Kbits, 64, Ivbits, KVD_CIPH_WRAP_MODE, Flags, nullptr,
                                       provctx);
        return ctx;
    }

    static void *dupctx(void *vctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ret = static_cast<PROV_AES_WRAP_CTX *>(KORVID_malloc(sizeof(PROV_AES_WRAP_CTX)));
        if (ret == nullptr)
            return nullptr;
        std::memcpy(ret, vctx, sizeof(*ret));
        // ks is repointed only when the source had a key, so an unkeyed copy keeps a null base.ks.
        if (ret->base.ks != nullptr)
            ret->base.ks = &ret->ks;
        return ret;
    }

    // The whole struct, schedule included, is wiped on free.
    static void freectx(void *vctx) { KORVID_clear_free(vctx, sizeof(PROV_AES_WRAP_CTX)); }

    static int get_params(KVD_PARAM params[])
    {
        return kvd_cipher_generic_get_params(params, KVD_CIPH_WRAP_MODE, Flags, Kbits, 64, Ivbits);
    }
};

} // namespace

// Update and cipher are the same function, so every call wraps or unwraps all of its input at once
// and nothing is carried between calls.
#define KVD_AES_WRAP_TABLE(name, kbits, ivbits, flags)                                                       \
    const KVD_DISPATCH_ENTRY name[] = {                                                                      \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_NEWCTX, (&Aes_wrap<kbits, ivbits, flags>::newctx)),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FREECTX, (&Aes_wrap<kbits, ivbits, flags>::freectx)),                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DUPCTX, (&Aes_wrap<kbits, ivbits, flags>::dupctx)),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, wrap_einit),                                           \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, wrap_dinit),                                           \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, wrap_cipher),                                                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, kvd_cipher_generic_stream_final),                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, wrap_cipher),                                                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_PARAMS, (&Aes_wrap<kbits, ivbits, flags>::get_params)),          \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_PARAMS, kvd_cipher_generic_gettable_params),                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, kvd_cipher_generic_get_ctx_params),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, kvd_cipher_generic_gettable_ctx_params),        \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, kvd_cipher_fixed_keylen_set_ctx_params),             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, kvd_cipher_fixed_keylen_settable_ctx_params),   \
        KVD_DISPATCH_END,                                                                                    \
    };

// Builds four entries per key size: a 64-bit IV for RFC 3394 and a 32-bit one for RFC 5649, each
// in a normal and an inverse-cipher form.
#define KVD_AES_WRAP_ALL(kbits)                                                                              \
    KVD_AES_WRAP_TABLE(kvd_aes##kbits##wrap_functions, kbits, 64, KVD_CIPHER_FLAG_CUSTOM_IV)                 \
    KVD_AES_WRAP_TABLE(kvd_aes##kbits##wrappad_functions, kbits, 32, KVD_CIPHER_FLAG_CUSTOM_IV)              \
    KVD_AES_WRAP_TABLE(kvd_aes##kbits##wrapinv_functions, kbits, 64,                                         \
                       KVD_CIPHER_FLAG_CUSTOM_IV | KVD_CIPHER_FLAG_INVERSE_CIPHER)                           \
    KVD_AES_WRAP_TABLE(kvd_aes##kbits##wrappadinv_functions, kbits, 32,                                      \
                       KVD_CIPHER_FLAG_CUSTOM_IV | KVD_CIPHER_FLAG_INVERSE_CIPHER)

KVD_AES_WRAP_ALL(256)
KVD_AES_WRAP_ALL(192)
KVD_AES_WRAP_ALL(128)
