// SPDX-License-Identifier: Apache-2.0
/*
 * The GCM framework. The IV moves through four states (none, buffered, in the engine,
 * finished) so that one IV never encrypts two messages: after a final, data is refused until a
 * new IV arrives. TLS records carry their own explicit nonce and tag and go through one shot.
 */
#include "providers/implementations/ciphers/ciphercommon_gcm.h"

#include <cstring>
#include <initializer_list>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/rand.h>

#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"

namespace {

// Sentinel for taglen and tls_aad_len meaning not given; ~0 can never be a real length.
constexpr size_t unset = ~size_t(0);

/* The last eight bytes of the IV as a big-endian counter: the TLS invocation field. */
void ctr64_inc(unsigned char *counter)
{
    // Adds one to the 8-byte counter starting from its last byte and carries leftward: ...00 FF
    // becomes ...01 00, and all FF wraps to all zero.
    for (int i = 7; i >= 0; i--) {
        if (++counter[i] != 0)
            return;
    }
}

int gcm_init(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
             const KVD_PARAM params[], int enc)
{
    auto *ctx = static_cast<PROV_GCM_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    ctx->enc = enc ? 1 : 0;
    if (iv != nullptr) {
        // An IV may be 1 to 16 bytes, the size of iv.
        if (ivlen == 0 || ivlen > sizeof(ctx->iv)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        ctx->ivlen = ivlen;
        std::memcpy(ctx->iv, iv, ivlen);
        // The IV is only buffered here; gcm_cipher_internal pushes it to the engine on the first
        // data or AAD call. A new IV also lifts the FINISHED state that blocks reuse.
        ctx->iv_state = KVD_IV_STATE_BUFFERED;
    }
    if (key != nullptr) {
        if (keylen != ctx->keylen) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        if (!ctx->hw->setkey(ctx, key, ctx->keylen))
            return 0;
        // A new key restarts the TLS record count that guards the nonce counter.
        ctx->tls_enc_records = 0;
    }
    return kvd_gcm_set_ctx_params(ctx, params);
}

/* A fresh random IV for an encrypting context that was given none. */
int gcm_iv_generate(PROV_GCM_CTX *ctx)
{
    // A random IV shorter than KVD_GCM_IV_DEFAULT_SIZE is refused, so an encrypting context given
    // no IV runs only with at least that many random bytes.
    if (ctx->ivlen < KVD_GCM_IV_DEFAULT_SIZE)
        return 0;
    if (RAND_bytes_ex(ctx->libctx, ctx->iv, ctx->ivlen, 0) <= 0)
        return 0;
    ctx->iv_state = KVD_IV_STATE_BUFFERED;
    ctx->iv_gen_rand = 1;
    return 1;
}

// Produces the explicit nonce for an outgoing TLS record. The current IV goes to the engine first,
// then its last olen bytes are copied out, then the counter advances for the next record. Example
// with ivlen 12 and olen 8: bytes 4 to 11 go out. An olen of 0 or above ivlen copies the whole IV.
int getivgen(PROV_GCM_CTX *ctx, unsigned char *out, size_t olen)
{
    if (!ctx->iv_gen || !ctx->key_set || !ctx->hw->setiv(ctx, ctx->iv, ctx->ivlen))
        return 0;
    if (olen == 0 || olen > ctx->ivlen)
        olen = ctx->ivlen;
    std::memcpy(out, ctx->iv + ctx->ivlen - olen, olen);
    /* The next record's nonce: a counter, so no two records share one. */
    ctr64_inc(ctx->iv + ctx->ivlen - 8);
    ctx->iv_state = KVD_IV_STATE_COPIED;
    return 1;
}

// The receiving side: the record's explicit nonce replaces the tail of the IV, which then goes to
// the engine. It is refused when encrypting or when inl exceeds the IV length.
int setivinv(PROV_GCM_CTX *ctx, const unsigned char *in, size_t inl)
{
    if (!ctx->iv_gen || !ctx->key_set || ctx->enc || inl > ctx->ivlen)
        return 0;
    std::memcpy(ctx->iv + ctx->ivlen - inl, in, inl);
    if (!ctx->hw->setiv(ctx, ctx->iv, ctx->ivlen))
        return 0;
    ctx->iv_state = KVD_IV_STATE_COPIED;
    return 1;
}

/* Saves the record header; its length loses the explicit nonce and, when decrypting, the tag. */
size_t gcm_tls_init(PROV_GCM_CTX *ctx, const unsigned char *aad, size_t aad_len)
{
    if (aad_len != KVD_EVP_AEAD_TLS1_AAD_LEN)
        return 0;
    std::memcpy(ctx->buf, aad, aad_len);
    ctx->tls_aad_len = aad_len;
    ctx->tls_enc_records = 0;

    if (!kvd::prov::tls_aad_strip(ctx->buf, KVD_EVP_GCM_TLS_EXPLICIT_IV_LEN, KVD_EVP_GCM_TLS_TAG_LEN,
                                  ctx->enc))
        return 0;
    // The tag length is returned as the pad size, so 0 means the header was rejected.
    return KVD_EVP_GCM_TLS_TAG_LEN;
}

int gcm_tls_iv_set_fixed(PROV_GCM_CTX *ctx, const unsigned char *iv, size_t len)
{
    if (len == unset) {
        std::memcpy(ctx->iv, iv, ctx->ivlen);
        ctx->iv_gen = 1;
        ctx->iv_state = KVD_IV_STATE_BUFFERED;
        return 1;
    }
    // The fixed part must be at least 4 bytes and leave at least 8 for the counter; e.g. ivlen 12
    // with a 4-byte fixed part leaves an 8-byte invocation field.
    if (len < KVD_EVP_GCM_TLS_FIXED_IV_LEN || len > ctx->ivlen || ctx->ivlen - len < 8)
        return 0;
    std::memcpy(ctx->iv, iv, len);
    // Only the encrypting side randomises the counter part; the decrypting side takes it from each
    // record through setivinv.
    if (ctx->enc && RAND_bytes_ex(ctx->libctx, ctx->iv + len, ctx->ivlen - len, 0) <= 0)
        return 0;
    ctx->iv_gen = 1;
    ctx->iv_state = KVD_IV_STATE_BUFFERED;
    return 1;
}

// Handles one record in place, laid out as an 8-byte explicit nonce, then the payload, then a
// 16-byte tag. Example with a 124-byte record: len drops to 100, and padlen is 124 when encrypting
// or 100 when decrypting.
int gcm_tls_cipher(PROV_GCM_CTX *ctx, unsigned char *out, size_t *padlen, const unsigned char *in, size_t len)
{
    int rv = 0;
    size_t plen = 0;
    const size_t arg = KVD_EVP_GCM_TLS_EXPLICIT_IV_LEN;

    if (!ctx->key_set || out != in || len < arg + KVD_EVP_GCM_TLS_TAG_LEN)
        goto err;
    if (ctx->enc) {
        /* One key must never see 2^64 records: the nonce counter would repeat. */
        if (++ctx->tls_enc_records == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_TOO_MANY_RECORDS);
            goto err;
        }
        if (!getivgen(ctx, out, arg))
            goto err;
    } else if (!setivinv(ctx, out, arg)) {
        goto err;
    }
    in += arg;
    out += arg;
    len -= arg + KVD_EVP_GCM_TLS_TAG_LEN;
    // out + len is where the tag is written on encryption and where the record's own tag sits on
    // decryption.
    if (!ctx->hw->oneshot(ctx, ctx->buf, ctx->tls_aad_len, in, len, out, out + len,
                          KVD_EVP_GCM_TLS_TAG_LEN)) {
        if (!ctx->enc)
            KORVID_cleanse(out, len);
        goto err;
    }
    plen = ctx->enc ? len + arg + KVD_EVP_GCM_TLS_TAG_LEN : len;
    rv = 1;
// Reached on success too: the IV is marked finished and the header cleared, so every record needs
// its own TLS AAD parameter. padlen stays 0 on failure.
err:
    ctx->iv_state = KVD_IV_STATE_FINISHED;
    ctx->tls_aad_len = unset;
    *padlen = plen;
    return rv;
}

int gcm_cipher_internal(PROV_GCM_CTX *ctx, unsigned char *out, size_t *padlen, const unsigned char *in,
                        size_t len)
{
    if (ctx->tls_aad_len != unset)
        return gcm_tls_cipher(ctx, out, padlen, in, len);
    // After a final, nothing runs until a new IV is given.
    if (!ctx->key_set || ctx->iv_state == KVD_IV_STATE_FINISHED)
        return 0;
    if (ctx->iv_state == KVD_IV_STATE_UNINITIALISED) {
        // A decrypting context cannot make up an IV, so it must have been given one.
        if (!ctx->enc || !gcm_iv_generate(ctx))
            return 0;
    }
    if (ctx->iv_state == KVD_IV_STATE_BUFFERED) {
        if (!ctx->hw->setiv(ctx, ctx->iv, ctx->ivlen))
            return 0;
        ctx->iv_state = KVD_IV_STATE_COPIED;
    }
    // in with a null out is AAD, in with out is data, and a null in is the final.
    if (in != nullptr) {
        if (out == nullptr) {
            if (!ctx->hw->aadupdate(ctx, in, len))
                return 0;
        } else if (!ctx->hw->cipherupdate(ctx, in, len, out)) {
            return 0;
        }
        *padlen = len;
        return 1;
    }
    // Decryption cannot finish until the expected tag has been set through the AEAD tag parameter.
    if (!ctx->enc && ctx->taglen == unset)
        return 0;
    if (!ctx->hw->cipherfinal(ctx, ctx->buf))
        return 0;
    ctx->iv_state = KVD_IV_STATE_FINISHED;
    *padlen = 0;
    return 1;
}

int gcm_step(void *vctx, unsigned char *out, size_t *outl, const unsigned char *in, size_t len)
{
    // Normalises the result to 0 or 1 for the kvd::prov update, final and one-shot helpers.
    return gcm_cipher_internal(static_cast<PROV_GCM_CTX *>(vctx), out, outl, in, len) > 0;
}

} // namespace

extern "C" {

void kvd_gcm_initctx(void *provctx, PROV_GCM_CTX *ctx, size_t keybits, const PROV_GCM_HW *hw)
{
    ctx->pad = 1;
    ctx->mode = KVD_CIPH_GCM_MODE;
    // taglen stays unset until a final produces a tag or a tag is given. keylen is in bytes, e.g.
    // 128 bits gives 16.
    ctx->taglen = unset;
    ctx->tls_aad_len = unset;
    ctx->ivlen = KVD_GCM_IV_DEFAULT_SIZE;
    ctx->keylen = keybits / 8;
    ctx->hw = hw;
    ctx->libctx = kvd_cipher_provctx_libctx(provctx);
}

int kvd_gcm_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
                  const KVD_PARAM params[])
{
    return gcm_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int kvd_gcm_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
                  const KVD_PARAM params[])
{
    return gcm_init(vctx, key, keylen, iv, ivlen, params, 0);
}

int kvd_gcm_get_ctx_params(void *vctx, KVD_PARAM params[])
{
    using namespace kvd::prov;
    auto *ctx = static_cast<PROV_GCM_CTX *>(vctx);
    // An unset tag length is reported as the maximum tag size.
    if (!put_size(params, KVD_CIPHER_PARAM_IVLEN, ctx->ivlen)
        || !put_size(params, KVD_CIPHER_PARAM_KEYLEN, ctx->keylen)
        || !put_size(params, KVD_CIPHER_PARAM_AEAD_TAGLEN,
                     ctx->taglen == unset ? KVD_GCM_TAG_MAX_SIZE : ctx->taglen)
        || !put_size(params, KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, ctx->tls_aad_pad_sz)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    /* No IV yet: nothing to report, and nothing wrong either. */
    if (ctx->iv_state == KVD_IV_STATE_UNINITIALISED
        && (KVD_PARAM_locate(params, KVD_CIPHER_PARAM_IV) != nullptr
            || KVD_PARAM_locate(params, KVD_CIPHER_PARAM_UPDATED_IV) != nullptr))
        return 0;
    if (!put_aead_iv(params, ctx->iv, ctx->ivlen))
        return 0;
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TAG);
    if (p != nullptr) {
        size_t sz = p->data_size;
        // The tag can be read only from an encrypting context whose final has set taglen; the
        // first sz bytes of buf are returned, up to the maximum size.
        if (sz == 0 || sz > KVD_GCM_TAG_MAX_SIZE || !ctx->enc || ctx->taglen == unset) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_TAG);
            return 0;
        }
        if (!KVD_PARAM_set_octet_string(p, ctx->buf, sz)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
            return 0;
        }
    }
    // Each read of this parameter advances the nonce counter through getivgen, so every read hands
    // out a new explicit nonce.
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TLS1_GET_IV_GEN);
    if (p != nullptr) {
        if (p->data == nullptr || p->data_type != KVD_PARAM_OCTET_STRING
            || !getivgen(ctx, static_cast<unsigned char *>(p->data), p->data_size)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
            return 0;
        }
    }
    return 1;
}

int kvd_gcm_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_GCM_CTX *>(vctx);
    if (params == nullptr)
        return 1;
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TAG);
    if (p != nullptr) {
        // Pointing vp at buf makes the tag be copied straight into buf, up to the maximum tag
        // size.
        void *vp = ctx->buf;
        size_t sz;
        if (!KVD_PARAM_get_octet_string(p, &vp, KVD_GCM_TAG_MAX_SIZE, &sz)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        // Only a decrypting context takes a tag, and an empty one is refused.
        if (sz == 0 || ctx->enc) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_TAG);
            return 0;
        }
        ctx->taglen = sz;
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_IVLEN);
    if (p != nullptr) {
        size_t sz;
        if (!KVD_PARAM_get_size_t(p, &sz)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        if (sz == 0 || sz > sizeof(ctx->iv)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        // Only the length changes here; the IV bytes stay until a new IV is set.
        ctx->ivlen = sz;
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TLS1_AAD);
    if (p != nullptr) {
        const unsigned char *aad = kvd::prov::octets(p);
        if (aad == nullptr)
            return 0;
        size_t sz = gcm_tls_init(ctx, aad, p->data_size);
        if (sz == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_AAD);
            return 0;
        }
        ctx->tls_aad_pad_sz = sz;
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED);
    if (p != nullptr) {
        if (p->data_type != KVD_PARAM_OCTET_STRING
            || !gcm_tls_iv_set_fixed(ctx, static_cast<const unsigned char *>(p->data), p->data_size)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
    }
    // Takes a received record's explicit nonce for a decrypting TLS context.
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TLS1_SET_IV_INV);
    if (p != nullptr) {
        if (p->data == nullptr || p->data_type != KVD_PARAM_OCTET_STRING
            || !setivinv(ctx, static_cast<const unsigned char *>(p->data), p->data_size)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
    }
    return 1;
}

int kvd_gcm_stream_update(void *vctx, unsigned char *out, size_t *outl, size_t outsize,
                          const unsigned char *in, size_t inl)
{
    return kvd::prov::aead_update(vctx, gcm_step, false, out, outl, outsize, in, inl);
}

int kvd_gcm_stream_final(void *vctx, unsigned char *out, size_t *outl, size_t)
{
    return kvd::prov::aead_final(vctx, gcm_step, out, outl);
}

int kvd_gcm_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
                   size_t inl)
{
    return kvd::prov::aead_cipher(vctx, gcm_step, out, outl, outsize, in, inl);
}

int kvd_gcm_setiv(PROV_GCM_CTX *ctx, const unsigned char *iv, size_t ivlen)
{
    CRYPTO_gcm128_setiv(&ctx->gcm, iv, ivlen);
    return 1;
}

int kvd_gcm_aad_update(PROV_GCM_CTX *ctx, const unsigned char *aad, size_t aad_len)
{
    return CRYPTO_gcm128_aad(&ctx->gcm, aad, aad_len) == 0;
}

int kvd_gcm_cipher_update(PROV_GCM_CTX *ctx, const unsigned char *in, size_t len, unsigned char *out)
{
    if (ctx->enc) {
        // ctr, when set, is a stream routine with a 32-bit counter; otherwise the generic
        // CRYPTO_gcm128 routine is used.
        if (ctx->ctr != nullptr)
            return CRYPTO_gcm128_encrypt_ctr32(&ctx->gcm, in, out, len, ctx->ctr) == 0;
        return CRYPTO_gcm128_encrypt(&ctx->gcm, in, out, len) == 0;
    }
    if (ctx->ctr != nullptr)
        return CRYPTO_gcm128_decrypt_ctr32(&ctx->gcm, in, out, len, ctx->ctr) == 0;
    return CRYPTO_gcm128_decrypt(&ctx->gcm, in, out, len) == 0;
}

int kvd_gcm_cipher_final(PROV_GCM_CTX *ctx, unsigned char *tag)
{
    if (ctx->enc) {
        // Encryption always writes a full-size tag into the given buffer and records that length,
        // so get_ctx_params will hand it out.
        CRYPTO_gcm128_tag(&ctx->gcm, tag, KVD_GCM_TAG_MAX_SIZE);
        ctx->taglen = KVD_GCM_TAG_MAX_SIZE;
        return 1;
    }
    // Decryption checks against the stored tag of taglen bytes; CRYPTO_gcm128_finish returns 0 on
    // a match.
    return ctx->taglen != unset && CRYPTO_gcm128_finish(&ctx->gcm, tag, ctx->taglen) == 0;
}

int kvd_gcm_one_shot(PROV_GCM_CTX *ctx, unsigned char *aad, size_t aad_len, const unsigned char *in,
                     size_t in_len, unsigned char *out, unsigned char *tag, size_t tag_len)
{
    // AAD must be fed before any data, as GCM requires.
    if (!ctx->hw->aadupdate(ctx, aad, aad_len) || !ctx->hw->cipherupdate(ctx, in, in_len, out))
        return 0;
    /* The record carries its tag: compare with that one, not with a stored one. */
    if (ctx->enc) {
        CRYPTO_gcm128_tag(&ctx->gcm, tag, tag_len);
        return 1;
    }
    return CRYPTO_gcm128_finish(&ctx->gcm, tag, tag_len) == 0;
}

} // extern "C"
