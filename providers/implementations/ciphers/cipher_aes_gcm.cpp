// SPDX-License-Identifier: Apache-2.0
/*
 * AES-GCM. Bulk data goes to a stitched loop (AES rounds and GHASH in one pass) when the
 * processor has one whose hash-table layout matches the context's GHASH engine; the tail and
 * everything else go through the 32-bit counter routine of the AES engine.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/err.h"
#include "crypto/internal/modes.h"
#include "providers/common/proverr.h"
#include "providers/implementations/ciphers/cipher_aead_impl.h"
#include "providers/implementations/ciphers/ciphercommon_gcm.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

// The GCM part comes first because setkey and update reinterpret a PROV_GCM_CTX pointer as this
// type. ks is the schedule that gcm.key and the base's ks point into, and stitched_enc and
// stitched_dec are either both set or both null.
struct PROV_AES_GCM_CTX {
    PROV_GCM_CTX base;
    AES_KEY ks;
    kvd::gcm::stitched_fn stitched_enc;
    kvd::gcm::stitched_fn stitched_dec;
};

int aes_gcm_setkey(PROV_GCM_CTX *ctx, const unsigned char *key, size_t keylen)
{
    auto *actx = reinterpret_cast<PROV_AES_GCM_CTX *>(ctx);
    const kvd::aes::Fns &e = kvd::aes::engine();
    if (e.set_encrypt_key(key, int(keylen * 8), &actx->ks) < 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
        return 0;
    }
    CRYPTO_gcm128_init(&ctx->gcm, &actx->ks, e.encrypt);
    ctx->ctr = e.ctr32;
    ctx->ks = &actx->ks;
    /* Chosen with the key, so a context never mixes engines between calls. */
    const kvd::gcm::Stitched &st = kvd::gcm::stitched();
    // Both directions must exist and share the table layout of the GHASH engine just initialised.
    // Otherwise both stay null, and update sends every byte through the counter routine.
    bool usable = st.encrypt != nullptr && st.decrypt != nullptr && st.layout == ctx->gcm.layout;
    actx->stitched_enc = usable ? st.encrypt : nullptr;
    actx->stitched_dec = usable ? st.decrypt : nullptr;
    ctx->key_set = 1;
    return 1;
}

int aes_gcm_cipher_update(PROV_GCM_CTX *ctx, const unsigned char *in, size_t len, unsigned char *out)
{
    auto *actx = reinterpret_cast<PROV_AES_GCM_CTX *>(ctx);
    kvd::gcm::stitched_fn st = ctx->enc ? actx->stitched_enc : actx->stitched_dec;
    if (st != nullptr && len >= 16) {
        // The stitched loop returns how many bytes it handled, which may be fewer than len. If it
        // takes 96 of 100, the last 4 go to the generic update with in and out already advanced.
        size_t done = st(in, out, len, &actx->ks, &ctx->gcm);
        in += done;
        out += done;
        len -= done;
    }
    // When the stitched loop took everything, the generic update is not called at all.
    if (len == 0)
        return 1;
    return kvd_gcm_cipher_update(ctx, in, len, out);
}

constexpr PROV_GCM_HW aes_gcm_hw = {aes_gcm_setkey,        kvd_gcm_setiv,        kvd_gcm_aad_update,
                                    aes_gcm_cipher_update, kvd_gcm_cipher_final, kvd_gcm_one_shot};

template <size_t Kbits>
struct Aes_gcm {
    static void *newctx(void *provctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ctx = static_cast<PROV_AES_GCM_CTX *>(KORVID_zalloc(sizeof(PROV_AES_GCM_CTX)));
        if (ctx != nullptr)
            kvd_gcm_initctx(provctx, &ctx->base, Kbits, &aes_gcm_hw);
        return ctx;
    }

    static void *dupctx(void *vctx)
    {
        auto *src = static_cast<PROV_AES_GCM_CTX *>(vctx);
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ret = static_cast<PROV_AES_GCM_CTX *>(KORVID_malloc(sizeof(PROV_AES_GCM_CTX)));
        if (ret == nullptr)
            return nullptr;
        std::memcpy(ret, src, sizeof(*ret));
        // The byte copy left both pointers at the source's schedule. They are aimed at the copy's
        // own so the duplicate keeps working after the source is freed.
        ret->base.gcm.key = &ret->ks;
        ret->base.ks = &ret->ks;
        return ret;
    }

    static void freectx(void *vctx) { KORVID_clear_free(vctx, sizeof(PROV_AES_GCM_CTX)); }

    static int get_params(KVD_PARAM params[])
    {
        // Passes the key size, an 8-bit block size and a 96-bit IV length.
        return kvd_cipher_generic_get_params(params, KVD_CIPH_GCM_MODE, KVD_AEAD_FLAGS, Kbits, 8, 96);
    }
};

} // namespace

KVD_AEAD_CIPHER_TABLE(kvd_aes128gcm_functions, Aes_gcm<128>, gcm);
KVD_AEAD_CIPHER_TABLE(kvd_aes192gcm_functions, Aes_gcm<192>, gcm);
KVD_AEAD_CIPHER_TABLE(kvd_aes256gcm_functions, Aes_gcm<256>, gcm);
