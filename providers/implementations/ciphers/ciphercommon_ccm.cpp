// SPDX-License-Identifier: Apache-2.0
/*
 * The CCM framework. CCM must know the message length before the first byte (it is in the
 * first authenticated block), so the length comes first or the data comes in one call; every
 * decryption needs a fresh nonce and tag.
 */
#include "providers/implementations/ciphers/ciphercommon_ccm.h"

#include <cstring>
#include <initializer_list>

#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"

namespace {

// Sentinel for tls_aad_len meaning no TLS record header was given; ~0 can never be a real header
// length, so any other value sends ccm_cipher_internal down the TLS record path.
constexpr size_t unset = ~size_t(0);

// CCM splits 15 bytes between the nonce and the message-length field of l bytes, so the nonce
// length follows from l: the default l of 8 gives a 7-byte nonce, and l = 3 gives 12.
size_t ccm_nonce_len(const PROV_CCM_CTX *ctx)
{
    return 15 - ctx->l;
}

// Accepts only a 13-byte TLS record header, kept in buf for ccm_tls_cipher. The return value is
// both the success flag and the pad size: it is the tag length m, which is at least 4 once set, so
// 0 means the header was rejected.
size_t ccm_tls_init(PROV_CCM_CTX *ctx, const unsigned char *aad, size_t alen)
{
    if (alen != 13)
        return 0;
    std::memcpy(ctx->buf, aad, alen);
    ctx->tls_aad_len = alen;
    if (!kvd::prov::tls_aad_strip(ctx->buf, KVD_CCM_TLS_EXPLICIT_IV_LEN, ctx->m, ctx->enc))
        return 0;
    return ctx->m;
}

int ccm_init(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
             const KVD_PARAM params[], int enc)
{
    auto *ctx = static_cast<PROV_CCM_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    ctx->enc = enc ? 1 : 0;
    // The IV must match the nonce length implied by the current l; an IVLEN parameter passed in
    // the same call is applied only afterwards by kvd_ccm_set_ctx_params, so it cannot make a
    // mismatched IV acceptable here.
    if (iv != nullptr) {
        if (ivlen != ccm_nonce_len(ctx)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        std::memcpy(ctx->iv, iv, ivlen);
        ctx->iv_set = 1;
    }
    if (key != nullptr) {
        if (keylen != ctx->keylen) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        // The key goes to the algorithm's hardware table; if that fails, the init fails before any
        // parameter is applied.
        if (!ctx->hw->setkey(ctx, key, keylen))
            return 0;
    }
    // Parameters are applied last, so the tag, nonce length or TLS header can also be set through
    // an init with null key and IV.
    return kvd_ccm_set_ctx_params(ctx, params);
}

// Handles one TLS record in place, laid out as an 8-byte explicit nonce, then the payload, then an
// m-byte tag. Example with m = 12 and a 120-byte record: len drops to 100, and padlen ends as 120
// when encrypting or 100 when decrypting.
int ccm_tls_cipher(PROV_CCM_CTX *ctx, unsigned char *out, size_t *padlen, const unsigned char *in, size_t len)
{
    if (in == nullptr || out != in || len < KVD_CCM_TLS_EXPLICIT_IV_LEN + ctx->m)
        return 0;
    /* The sequence number is the explicit nonce; decrypting, the record brings it. */
    if (ctx->enc)
        std::memcpy(out, ctx->buf, KVD_CCM_TLS_EXPLICIT_IV_LEN);
    // The nonce is built from the 4 fixed bytes, then the 8 explicit bytes from the record. When
    // encrypting, these are the bytes just copied from buf, since out equals in. setiv reads all
    // 12 bytes only when the nonce length is 12 (l = 3).
    std::memcpy(ctx->iv + KVD_CCM_TLS_FIXED_IV_LEN, in, KVD_CCM_TLS_EXPLICIT_IV_LEN);
    len -= KVD_CCM_TLS_EXPLICIT_IV_LEN + ctx->m;
    // The payload length must reach setiv before the header goes to setaad, because CCM encodes
    // the length in its first block.
    if (!ctx->hw->setiv(ctx, ctx->iv, ccm_nonce_len(ctx), len))
        return 0;
    if (!ctx->hw->setaad(ctx, ctx->buf, ctx->tls_aad_len))
        return 0;
    in += KVD_CCM_TLS_EXPLICIT_IV_LEN;
    out += KVD_CCM_TLS_EXPLICIT_IV_LEN;
    if (ctx->enc) {
        // The tag is written straight after the ciphertext, which completes the record in place.
        if (!ctx->hw->auth_encrypt(ctx, in, out, len, out + len, ctx->m))
            return 0;
        *padlen = len + KVD_CCM_TLS_EXPLICIT_IV_LEN + ctx->m;
        return 1;
    }
    // When decrypting, out + len points at the tag the record carries (out equals in), and
    // auth_decrypt checks against that tag.
    if (!ctx->hw->auth_decrypt(ctx, in, out, len, out + len, ctx->m))
        return 0;
    *padlen = len;
    return 1;
}

// Dispatches on which of in and out are null. Both null announces the total length len. in with a
// null out feeds AAD. A null in with out is the final and does nothing. Both given process the
// whole message in this one call.
int ccm_cipher_internal(PROV_CCM_CTX *ctx, unsigned char *out, size_t *padlen, const unsigned char *in,
                        size_t len)
{
    if (!ctx->key_set)
        return 0;
    if (ctx->tls_aad_len != unset)
        return ccm_tls_cipher(ctx, out, padlen, in, len);
    /* The final: everything was done by the data call. */
    if (in == nullptr && out != nullptr)
        return 1;
    // The final check comes before this one, so a final still succeeds after a decryption has
    // cleared iv_set.
    if (!ctx->iv_set)
        return 0;
    if (out == nullptr) {
        if (in == nullptr) {
            /* The total message length, announced ahead of the AAD. */
            if (!ctx->hw->setiv(ctx, ctx->iv, ccm_nonce_len(ctx), len))
                return 0;
            ctx->len_set = 1;
        } else {
            // AAD is refused until the length has started the CCM state through setiv; only an
            // empty AAD call may come first.
            if (!ctx->len_set && len != 0)
                return 0;
            if (!ctx->hw->setaad(ctx, in, len))
                return 0;
        }
        *padlen = len;
        return 1;
    }
    // With no announced length, this call's len is taken as the message length, which is why all
    // the data must arrive in this one call.
    if (!ctx->len_set) {
        if (!ctx->hw->setiv(ctx, ctx->iv, ccm_nonce_len(ctx), len))
            return 0;
        ctx->len_set = 1;
    }
    if (ctx->enc) {
        if (!ctx->hw->auth_encrypt(ctx, in, out, len, nullptr, 0))
            return 0;
        // Marks a tag as available for kvd_ccm_get_ctx_params; the tag stays in the engine rather
        // than being written out here.
        ctx->tag_set = 1;
    } else {
        // Decryption needs the expected tag to have been put in buf beforehand through the AEAD
        // tag parameter.
        if (!ctx->tag_set)
            return 0;
        int ok = ctx->hw->auth_decrypt(ctx, in, out, len, ctx->buf, ctx->m);
        /* Success or not, this nonce and tag are spent. */
        ctx->iv_set = 0;
        ctx->tag_set = 0;
        ctx->len_set = 0;
        if (!ok)
            return 0;
    }
    *padlen = len;
    return 1;
}

int ccm_step(void *vctx, unsigned char *out, size_t *outl, const unsigned char *in, size_t len)
{
    // Adapts the void context to the step signature that the kvd::prov update, final and one-shot
    // helpers call.
    return ccm_cipher_internal(static_cast<PROV_CCM_CTX *>(vctx), out, outl, in, len);
}

} // namespace

extern "C" {

void kvd_ccm_initctx(PROV_CCM_CTX *ctx, size_t keybits, const PROV_CCM_HW *hw)
{
    // Converts the key length from bits to bytes, e.g. 256 bits gives 32. The defaults l = 8 and m
    // = 12 give a 7-byte nonce and a 12-byte tag.
    ctx->keylen = keybits / 8;
    ctx->key_set = 0;
    ctx->iv_set = 0;
    ctx->tag_set = 0;
    ctx->len_set = 0;
    ctx->l = 8;
    ctx->m = 12;
    ctx->tls_aad_len = unset;
    ctx->hw = hw;
}

int kvd_ccm_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
                  const KVD_PARAM params[])
{
    return ccm_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int kvd_ccm_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
                  const KVD_PARAM params[])
{
    return ccm_init(vctx, key, keylen, iv, ivlen, params, 0);
}

int kvd_ccm_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_CCM_CTX *>(vctx);
    if (params == nullptr)
        return 1;
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TAG);
    if (p != nullptr) {
        if (p->data_type != KVD_PARAM_OCTET_STRING) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        // The tag length must be even and from 4 to 16 bytes: 4, 6, 8, and so on up to 16.
        if ((p->data_size & 1) != 0 || p->data_size < 4 || p->data_size > 16) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
            return 0;
        }
        // With no data, only the tag length changes, which is how an encrypting context picks its
        // tag size. With data, the expected tag is stored in buf for decryption; buf is the same
        // buffer that holds a TLS header.
        if (p->data != nullptr) {
            if (ctx->enc) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_TAG_NOT_NEEDED);
                return 0;
            }
            std::memcpy(ctx->buf, p->data, p->data_size);
            ctx->tag_set = 1;
        }
        ctx->m = p->data_size;
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_IVLEN);
    if (p != nullptr) {
        size_t sz;
        if (!KVD_PARAM_get_size_t(p, &sz)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        // Nonce lengths 7 to 13 map to l = 8 down to 2, e.g. 12 gives l = 3. The sz > 15 test
        // catches sizes whose 15 - sz would wrap in size_t.
        size_t l = 15 - sz;
        if (sz > 15 || l < 2 || l > 8) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        ctx->l = l;
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TLS1_AAD);
    if (p != nullptr) {
        const unsigned char *aad = kvd::prov::octets(p);
        if (aad == nullptr)
            return 0;
        // The returned tag length becomes the pad size reported by kvd_ccm_get_ctx_params.
        size_t sz = ccm_tls_init(ctx, aad, p->data_size);
        if (sz == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_DATA);
            return 0;
        }
        ctx->tls_aad_pad_sz = sz;
    }
    p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED);
    if (p != nullptr) {
        if (p->data_type != KVD_PARAM_OCTET_STRING) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        // Exactly 4 fixed bytes, placed at the start of iv ahead of the explicit part that
        // ccm_tls_cipher fills in.
        if (p->data_size != KVD_CCM_TLS_FIXED_IV_LEN) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return 0;
        }
        std::memcpy(ctx->iv, p->data, KVD_CCM_TLS_FIXED_IV_LEN);
    }
    return 1;
}

int kvd_ccm_get_ctx_params(void *vctx, KVD_PARAM params[])
{
    using namespace kvd::prov;
    auto *ctx = static_cast<PROV_CCM_CTX *>(vctx);
    // Any failed size write jumps to fail, which raises one error; the IV and tag steps below
    // return without raising it.
    if (!put_size(params, KVD_CIPHER_PARAM_IVLEN, ccm_nonce_len(ctx))
        || !put_size(params, KVD_CIPHER_PARAM_AEAD_TAGLEN, ctx->m)
        || !put_size(params, KVD_CIPHER_PARAM_KEYLEN, ctx->keylen)
        || !put_size(params, KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, ctx->tls_aad_pad_sz))
        goto fail;
    if (!put_aead_iv(params, ctx->iv, ccm_nonce_len(ctx)))
        return 0;
    KVD_PARAM *p;
    p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TAG);
    if (p != nullptr) {
        // The tag can be read only from an encrypting context that has produced one by encrypting
        // data.
        if (!ctx->enc || !ctx->tag_set) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_TAG_NOT_SET);
            return 0;
        }
        if (p->data_type != KVD_PARAM_OCTET_STRING || p->data == nullptr)
            goto fail;
        // The caller's buffer size sets how many tag bytes gettag returns.
        if (!ctx->hw->gettag(ctx, static_cast<unsigned char *>(p->data), p->data_size))
            return 0;
        p->return_size = p->data_size;
        // Reading the tag ends the message: the flags are cleared, so the next message needs a new
        // IV and a new length.
        ctx->tag_set = 0;
        ctx->iv_set = 0;
        ctx->len_set = 0;
    }
    return 1;
fail:
    KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    return 0;
}

int kvd_ccm_stream_update(void *vctx, unsigned char *out, size_t *outl, size_t outsize,
                          const unsigned char *in, size_t inl)
{
    return kvd::prov::aead_update(vctx, ccm_step, true, out, outl, outsize, in, inl);
}

int kvd_ccm_stream_final(void *vctx, unsigned char *out, size_t *outl, size_t)
{
    return kvd::prov::aead_final(vctx, ccm_step, out, outl);
}

int kvd_ccm_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
                   size_t inl)
{
    return kvd::prov::aead_cipher(vctx, ccm_step, out, outl, outsize, in, inl);
}

int kvd_ccm_generic_setiv(PROV_CCM_CTX *ctx, const unsigned char *nonce, size_t nlen, size_t mlen)
{
    // CRYPTO_ccm128_setiv reports success with 0; mlen is the message length that CCM encodes up
    // front.
    return CRYPTO_ccm128_setiv(&ctx->ccm_ctx, nonce, nlen, mlen) == 0;
}

int kvd_ccm_generic_setaad(PROV_CCM_CTX *ctx, const unsigned char *aad, size_t alen)
{
    CRYPTO_ccm128_aad(&ctx->ccm_ctx, aad, alen);
    return 1;
}

int kvd_ccm_generic_gettag(PROV_CCM_CTX *ctx, unsigned char *tag, size_t tlen)
{
    return CRYPTO_ccm128_tag(&ctx->ccm_ctx, tag, tlen) > 0;
}

int kvd_ccm_generic_auth_encrypt(PROV_CCM_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len,
                                 unsigned char *tag, size_t taglen)
{
    int rv;
    // str, when set, is a stream routine for the CCM body; otherwise the generic CRYPTO_ccm128
    // routine is used.
    if (ctx->str != nullptr)
        rv = CRYPTO_ccm128_encrypt_ccm64(&ctx->ccm_ctx, in, out, len, ctx->str) == 0;
    else
        rv = CRYPTO_ccm128_encrypt(&ctx->ccm_ctx, in, out, len) == 0;
    // A null tag pointer leaves the tag in the engine for a later gettag, which is what the
    // non-TLS path relies on.
    if (rv && tag != nullptr)
        rv = CRYPTO_ccm128_tag(&ctx->ccm_ctx, tag, taglen) > 0;
    return rv;
}

int kvd_ccm_generic_auth_decrypt(PROV_CCM_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len,
                                 unsigned char *expected_tag, size_t taglen)
{
    int rv;
    if (ctx->str != nullptr)
        rv = CRYPTO_ccm128_decrypt_ccm64(&ctx->ccm_ctx, in, out, len, ctx->str) == 0;
    else
        rv = CRYPTO_ccm128_decrypt(&ctx->ccm_ctx, in, out, len) == 0;
    if (rv) {
        unsigned char tag[16];
        // The tag is recomputed into a 16-byte local, so a longer taglen is refused. The
        // comparison uses CRYPTO_memcmp, which takes constant time.
        if (taglen > sizeof(tag) || CRYPTO_ccm128_tag(&ctx->ccm_ctx, tag, taglen) == 0
            || CRYPTO_memcmp(tag, expected_tag, taglen) != 0)
            rv = 0;
        KORVID_cleanse(tag, sizeof(tag));
    }
    /* No plaintext leaves a failed decryption. */
    if (rv == 0)
        KORVID_cleanse(out, len);
    return rv;
}

} // extern "C"
