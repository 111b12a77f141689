// SPDX-License-Identifier: Apache-2.0
/*
 * AES-OCB (RFC 7253). The OCB engine wants whole blocks until the end, so data and AAD each
 * keep a pending partial block that the final hands over.
 */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/dispatch.h"
#include "crypto/internal/err.h"
#include "crypto/internal/modes.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/cipher_aead_impl.h"
#include "providers/implementations/ciphers/ciphercommon.h"
#include "providers/implementations/ciphers/ciphercommon_gcm.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

// A new context starts with a twelve-byte IV and a 16-byte tag. Init and the IV-length parameter
// accept any IV length from 1 to ocb_max_ivlen bytes.
constexpr size_t ocb_default_taglen = 16;
constexpr size_t ocb_default_ivlen = 12;
constexpr size_t ocb_max_ivlen = 15;
constexpr size_t ocb_max_taglen = 16;

// Both schedules are kept because the OCB engine is given an encryption and a decryption block
// function. data_buf and aad_buf each hold at most one partial 16-byte block, and data_buf_len and
// aad_buf_len give how full each is. After an encrypting final, tag holds the computed tag; for
// decryption it holds the expected tag set through the parameters.
struct PROV_AES_OCB_CTX {
    PROV_CIPHER_CTX base;
    AES_KEY ksenc;
    AES_KEY ksdec;
    OCB128_CONTEXT ocb;
    // iv_state moves from buffered (set by init) to copied (loaded by ocb_ready) to finished (set
    // by final). A changed IV length puts it back to uninitialised.
    unsigned int iv_state;
    unsigned int key_set : 1;
    unsigned char tag[ocb_max_taglen];
    unsigned char data_buf[16];
    unsigned char aad_buf[16];
    size_t data_buf_len;
    size_t aad_buf_len;
    size_t taglen;
};

const KVD_PARAM ocb_known_settable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_AEAD_IVLEN, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
    KVD_PARAM_END,
};

const KVD_PARAM ocb_known_gettable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_AEAD_TAGLEN, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_UPDATED_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
    KVD_PARAM_END,
};

// Both schedules are built from the same key before the engine is initialised with them and their
// block functions.
int ocb_setkey(PROV_AES_OCB_CTX *ctx, const unsigned char *key, size_t keylen)
{
    const kvd::aes::Fns &e = kvd::aes::engine();
    const int bits = int(keylen * 8);
    if (e.set_encrypt_key(key, bits, &ctx->ksenc) < 0 || e.set_decrypt_key(key, bits, &ctx->ksdec) < 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
        return 0;
    }
    if (!CRYPTO_ocb128_init(&ctx->ocb, &ctx->ksenc, &ctx->ksdec, e.encrypt, e.decrypt, nullptr))
        return 0;
    ctx->base.ks = &ctx->ksenc;
    ctx->key_set = 1;
    return 1;
}

int ocb_set_ctx_params(void *vctx, const KVD_PARAM params[]);

int ocb_init(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
             const KVD_PARAM params[], int enc)
{
    auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    // Pending partial blocks of an earlier message are dropped here, so they never reach the
    // engine under the new IV.
    ctx->aad_buf_len = 0;
    ctx->data_buf_len = 0;
    ctx->base.enc = enc ? 1 : 0;
    if (iv != nullptr) {
        // An IV of another length changes ivlen instead of being rejected. With the default 12, an
        // 8-byte IV sets ivlen to 8, while 0 or 16 bytes fail.
        if (ivlen != ctx->base.ivlen) {
            if (ivlen == 0 || ivlen > ocb_max_ivlen) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
                return 0;
            }
            ctx->base.ivlen = ivlen;
        }
        if (!kvd_cipher_generic_initiv(&ctx->base, iv, ivlen))
            return 0;
        // The IV is only buffered here. ocb_ready loads it on first use, after the parameters
        // below may have changed taglen, which the engine receives together with the IV.
        ctx->iv_state = KVD_IV_STATE_BUFFERED;
    }
    if (key != nullptr) {
        if (!kvd_cipher_keylen_ok(&ctx->base, keylen))
            return 0;
        if (!ocb_setkey(ctx, key, keylen))
            return 0;
    }
    // Parameters are applied on every init, also when key and IV are both null.
    return ocb_set_ctx_params(ctx, params);
}

int ocb_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[])
{
    return ocb_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int ocb_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[])
{
    return ocb_init(vctx, key, keylen, iv, ivlen, params, 0);
}

/* Loads a buffered IV into the engine on the first use after an init. */
bool ocb_ready(PROV_AES_OCB_CTX *ctx)
{
    if (!ctx->key_set)
        return false;
    // Finished blocks further use after final until an init brings a new IV; an init without an IV
    // leaves the state finished.
    if (ctx->iv_state == KVD_IV_STATE_UNINITIALISED || ctx->iv_state == KVD_IV_STATE_FINISHED)
        return false;
    if (ctx->iv_state == KVD_IV_STATE_BUFFERED) {
        // taglen goes to the engine together with the IV. A tag length set after this load is not
        // passed on until the next IV load.
        if (CRYPTO_ocb128_setiv(&ctx->ocb, ctx->base.iv, ctx->base.ivlen, ctx->taglen) != 1)
            return false;
        ctx->iv_state = KVD_IV_STATE_COPIED;
    }
    return true;
}

int ocb_data(PROV_AES_OCB_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len)
{
    if (ctx->base.enc)
        return CRYPTO_ocb128_encrypt(&ctx->ocb, in, out, len) == 1;
    return CRYPTO_ocb128_decrypt(&ctx->ocb, in, out, len) == 1;
}

int ocb_aad(PROV_AES_OCB_CTX *ctx, const unsigned char *in, unsigned char *, size_t len)
{
    // out is unused; the parameter exists so this matches Ocb_fn like ocb_data.
    return CRYPTO_ocb128_aad(&ctx->ocb, in, len) == 1;
}

using Ocb_fn = int (*)(PROV_AES_OCB_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len);

/* Whole blocks now, the rest into buf; out is null for AAD. */
int ocb_buffered(PROV_AES_OCB_CTX *ctx, unsigned char *buf, size_t *buflen, unsigned char *out, size_t *outl,
                 size_t outsize, const unsigned char *in, size_t inl, Ocb_fn fn)
{
    // A worked case with an empty buffer: inl 40 gives nextblocks 32. Those 32 bytes go to fn at
    // once, and the 8 bytes left over are passed to kvd_cipher_trailingdata with buf.
    size_t written = 0;
    size_t nextblocks;
    if (*buflen != 0)
        nextblocks = kvd_cipher_fillblock(buf, buflen, AES_BLOCK_SIZE, &in, &inl);
    else
        nextblocks = inl & ~size_t(AES_BLOCK_SIZE - 1);

    // A full buffer is flushed before the whole blocks that follow it, keeping the output in input
    // order.
    if (*buflen == AES_BLOCK_SIZE) {
        // For AAD out is null, so no room is checked and nothing is counted as written.
        if (out != nullptr && outsize < AES_BLOCK_SIZE) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
        if (!fn(ctx, buf, out, AES_BLOCK_SIZE)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
            return 0;
        }
        *buflen = 0;
        if (out != nullptr) {
            written = AES_BLOCK_SIZE;
            out += AES_BLOCK_SIZE;
        }
    }
    if (nextblocks > 0) {
        // written is 0 or 16 here and never above outsize, because the block was only written
        // after the size check above, so the subtraction cannot wrap.
        if (out != nullptr && outsize - written < nextblocks) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
        if (!fn(ctx, in, out, nextblocks)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
            return 0;
        }
        in += nextblocks;
        inl -= nextblocks;
        if (out != nullptr)
            written += nextblocks;
    }
    if (!kvd_cipher_trailingdata(buf, buflen, AES_BLOCK_SIZE, &in, &inl))
        return 0;
    *outl = written;
    return 1;
}

int ocb_update(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
               size_t inl)
{
    auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    // Zero input succeeds before the key and IV are checked.
    if (inl == 0) {
        *outl = 0;
        return 1;
    }
    if (!ocb_ready(ctx))
        return 0;
    // A null out marks AAD. outl reports all of inl as taken, even though part of it may still
    // wait in aad_buf.
    if (out == nullptr) {
        if (!ocb_buffered(ctx, ctx->aad_buf, &ctx->aad_buf_len, nullptr, outl, 0, in, inl, ocb_aad))
            return 0;
        *outl = inl;
        return 1;
    }
    return ocb_buffered(ctx, ctx->data_buf, &ctx->data_buf_len, out, outl, outsize, in, inl, ocb_data);
}

int ocb_final(void *vctx, unsigned char *out, size_t *outl, size_t outsize)
{
    auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    if (!ocb_ready(ctx))
        return 0;
    *outl = 0;
    size_t written = 0;
    // Pending data is handed over before pending AAD, and room is needed only for the data_buf_len
    // bytes written here.
    if (ctx->data_buf_len > 0) {
        if (outsize < ctx->data_buf_len) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
        if (!ocb_data(ctx, ctx->data_buf, out, ctx->data_buf_len))
            return 0;
        written = ctx->data_buf_len;
        ctx->data_buf_len = 0;
    }
    if (ctx->aad_buf_len > 0) {
        if (!ocb_aad(ctx, ctx->aad_buf, nullptr, ctx->aad_buf_len))
            return 0;
        ctx->aad_buf_len = 0;
    }
    // The state is finished from here on, so whatever the outcome, a new IV is needed before more
    // data.
    ctx->iv_state = KVD_IV_STATE_FINISHED;
    if (ctx->base.enc) {
        if (CRYPTO_ocb128_tag(&ctx->ocb, ctx->tag, ctx->taglen) != 1)
            return 0;
    } else if (ctx->taglen == 0 || CRYPTO_ocb128_finish(&ctx->ocb, ctx->tag, ctx->taglen) != 0) {
        /* Nothing of a forged message leaves here. */
        KORVID_cleanse(out, written);
        return 0;
    }
    *outl = written;
    return 1;
}

int ocb_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
               size_t inl)
{
    auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    // The room check comes before the null-input test, so a final through this entry also needs an
    // outsize of at least inl.
    if (outsize < inl) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    if (in == nullptr)
        return ocb_final(vctx, out, outl, outsize);
    if (!ocb_ready(ctx))
        return 0;
    // Unlike update, this sends data straight to the engine without the partial-block buffers; a
    // null out again marks AAD.
    int ok = out == nullptr ? ocb_aad(ctx, in, nullptr, inl) : ocb_data(ctx, in, out, inl);
    if (!ok) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    *outl = inl;
    return 1;
}

int ocb_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
    if (params == nullptr)
        return 1;
    // Without data, the tag parameter sets the tag length, up to 16; for example, a data_size of 8
    // gives 8-byte tags. With data, it supplies the expected tag, which must be exactly taglen
    // bytes and is refused when encrypting.
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TAG);
    if (p != nullptr) {
        if (p->data_type != KVD_PARAM_OCTET_STRING) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        if (p->data == nullptr) {
            if (p->data_size > ocb_max_taglen) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
                return 0;
            }
            ctx->taglen = p->data_size;
        } else {
            if (p->data_size != ctx->taglen || ctx->base.enc) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
                return 0;
            }
            std::memcpy(ctx->tag, p->data, p->data_size);
        }
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_IVLEN);
    if (p != nullptr) {
        size_t sz;
        if (!KVD_PARAM_get_size_t(p, &sz)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        if (sz == 0 || sz > ocb_max_ivlen) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        // Only a real change of length resets the IV state, so ocb_ready refuses until an init
        // supplies an IV of the new length.
        if (sz != ctx->base.ivlen) {
            ctx->base.ivlen = sz;
            ctx->iv_state = KVD_IV_STATE_UNINITIALISED;
        }
    }
    // The key length is handled by the fixed-key-length setter, which sees the whole params array.
    return kvd_cipher_fixed_keylen_set_ctx_params(&ctx->base, params);
}

int ocb_get_ctx_params(void *vctx, KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
    // Each parameter is looked up on its own and absent ones are skipped. A failed set jumps to
    // the shared error at the end.
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_IVLEN);
    if (p != nullptr && !KVD_PARAM_set_size_t(p, ctx->base.ivlen))
        goto fail;
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_KEYLEN);
    if (p != nullptr && !KVD_PARAM_set_size_t(p, ctx->base.keylen))
        goto fail;
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TAGLEN);
    if (p != nullptr && !KVD_PARAM_set_size_t(p, ctx->taglen))
        goto fail;
    // IV reports oiv and UPDATED_IV reports iv. Both need room for ivlen bytes and fall back to
    // the pointer form when the octet-string set fails.
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_IV);
    if (p != nullptr) {
        if (ctx->base.ivlen > p->data_size) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        if (!KVD_PARAM_set_octet_string(p, ctx->base.oiv, ctx->base.ivlen)
            && !KVD_PARAM_set_octet_ptr(p, ctx->base.oiv, ctx->base.ivlen))
            goto fail;
    }
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_UPDATED_IV);
    if (p != nullptr) {
        if (ctx->base.ivlen > p->data_size) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        if (!KVD_PARAM_set_octet_string(p, ctx->base.iv, ctx->base.ivlen)
            && !KVD_PARAM_set_octet_ptr(p, ctx->base.iv, ctx->base.ivlen))
            goto fail;
    }
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TAG);
    if (p != nullptr) {
        if (p->data_type != KVD_PARAM_OCTET_STRING) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        // The tag can be read only on the encrypting side, and only when the request is exactly
        // taglen bytes, for example 16 by default.
        if (!ctx->base.enc || p->data_size != ctx->taglen) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
            return 0;
        }
        std::memcpy(p->data, ctx->tag, ctx->taglen);
        p->return_size = ctx->taglen;
    }
    return 1;
fail:
    KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    return 0;
}

// Both arguments are ignored; the list is the same for every context.
const KVD_PARAM *ocb_gettable_ctx_params(void *, void *)
{
    return ocb_known_gettable_ctx_params;
}

const KVD_PARAM *ocb_settable_ctx_params(void *, void *)
{
    return ocb_known_settable_ctx_params;
}

template <size_t Kbits>
struct Aes_ocb {
    static void *newctx(void *provctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ctx = static_cast<PROV_AES_OCB_CTX *>(KORVID_zalloc(sizeof(PROV_AES_OCB_CTX)));
        if (ctx == nullptr)
            return nullptr;
        // Sets the key bits, a 128-bit block and a 96-bit IV from ocb_default_ivlen. The zeroed
        // allocation leaves key_set and both buffer lengths at 0.
        kvd_cipher_generic_initkey(&ctx->base, Kbits, 128, ocb_default_ivlen * 8, KVD_CIPH_OCB_MODE,
                                   KVD_AEAD_FLAGS, nullptr, provctx);
        ctx->taglen = ocb_default_taglen;
        return ctx;
    }

    static void *dupctx(void *vctx)
    {
        auto *src = static_cast<PROV_AES_OCB_CTX *>(vctx);
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ret = static_cast<PROV_AES_OCB_CTX *>(KORVID_malloc(sizeof(PROV_AES_OCB_CTX)));
        if (ret == nullptr)
            return nullptr;
        // The byte copy still ties the OCB state to the source's schedules. copy_ctx rebinds it to
        // the copy's own, and on failure the half-made copy is wiped and freed.
        std::memcpy(ret, src, sizeof(*ret));
        if (src->key_set) {
            if (!CRYPTO_ocb128_copy_ctx(&ret->ocb, &src->ocb, &ret->ksenc, &ret->ksdec)) {
                KORVID_clear_free(ret, sizeof(*ret));
                return nullptr;
            }
            ret->base.ks = &ret->ksenc;
        }
        return ret;
    }

    static void freectx(void *vctx)
    {
        auto *ctx = static_cast<PROV_AES_OCB_CTX *>(vctx);
        if (ctx == nullptr)
            return;
        // The engine was initialised only once a key was set, so cleanup runs only then.
        if (ctx->key_set)
            CRYPTO_ocb128_cleanup(&ctx->ocb);
        KORVID_clear_free(ctx, sizeof(*ctx));
    }

    static int get_params(KVD_PARAM params[])
    {
        return kvd_cipher_generic_get_params(params, KVD_CIPH_OCB_MODE, KVD_AEAD_FLAGS, Kbits, 128,
                                             ocb_default_ivlen * 8);
    }
};

} // namespace

// Builds one table per key size. Update and final go through the partial-block buffers, while
// cipher feeds the engine directly.
#define KVD_AES_OCB_TABLE(kbits)                                                                             \
    const KVD_DISPATCH_ENTRY kvd_aes##kbits##ocb_functions[] = {                                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_NEWCTX, &Aes_ocb<kbits>::newctx),                                    \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FREECTX, &Aes_ocb<kbits>::freectx),                                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DUPCTX, &Aes_ocb<kbits>::dupctx),                                    \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, ocb_einit),                                            \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, ocb_dinit),                                            \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, ocb_update),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, ocb_final),                                                   \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, ocb_cipher),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_PARAMS, &Aes_ocb<kbits>::get_params),                            \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_PARAMS, kvd_cipher_generic_gettable_params),                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, ocb_get_ctx_params),                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, ocb_set_ctx_params),                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, ocb_gettable_ctx_params),                       \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, ocb_settable_ctx_params),                       \
        KVD_DISPATCH_END,                                                                                    \
    };

KVD_AES_OCB_TABLE(256)
KVD_AES_OCB_TABLE(192)
KVD_AES_OCB_TABLE(128)
