// SPDX-License-Identifier: Apache-2.0
/* AES-CCM over the encryption schedule of the engine of the moment. */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/err.h"
#include "crypto/internal/modes.h"
#include "providers/common/proverr.h"
#include "providers/implementations/ciphers/cipher_aead_impl.h"
#include "providers/implementations/ciphers/ciphercommon_ccm.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

// base comes first so a PROV_CCM_CTX pointer from the framework can be cast back to the whole
// struct; block keeps the encrypt function chosen at key setup.
struct PROV_AES_CCM_CTX {
    PROV_CCM_CTX base;
    AES_KEY ks;
    block128_f block;
};

int aes_ccm_setkey(PROV_CCM_CTX *ctx, const unsigned char *key, size_t keylen)
{
    auto *actx = reinterpret_cast<PROV_AES_CCM_CTX *>(ctx);
    const kvd::aes::Fns &e = kvd::aes::engine();
    // keylen is in bytes, so 16 gives 128 bits; a negative result raises the key setup error and
    // leaves key_set as it was.
    if (e.set_encrypt_key(key, int(keylen * 8), &actx->ks) < 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
        return 0;
    }
    // Saving encrypt lets setiv re-initialise with the function that matches this schedule, even
    // if engine() answers differently later.
    actx->block = e.encrypt;
    CRYPTO_ccm128_init(&ctx->ccm_ctx, unsigned(ctx->m), unsigned(ctx->l), &actx->ks, e.encrypt);
    ctx->str = nullptr;
    ctx->key_set = 1;
    return 1;
}

int aes_ccm_setiv(PROV_CCM_CTX *ctx, const unsigned char *nonce, size_t nlen, size_t mlen)
{
    /* M and L may have changed since the key was set: the first block encodes both. */
    auto *actx = reinterpret_cast<PROV_AES_CCM_CTX *>(ctx);
    CRYPTO_ccm128_init(&ctx->ccm_ctx, unsigned(ctx->m), unsigned(ctx->l), &actx->ks, actx->block);
    return kvd_ccm_generic_setiv(ctx, nonce, nlen, mlen);
}

constexpr PROV_CCM_HW aes_ccm_hw = {aes_ccm_setkey,
                                    aes_ccm_setiv,
                                    kvd_ccm_generic_setaad,
                                    kvd_ccm_generic_auth_encrypt,
                                    kvd_ccm_generic_auth_decrypt,
                                    kvd_ccm_generic_gettag};

template <size_t Kbits>
struct Aes_ccm {
    // A zeroed context is handed to kvd_ccm_initctx with the key size and the AES hardware table;
    // an allocation failure returns NULL.
    static void *newctx(void *)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ctx = static_cast<PROV_AES_CCM_CTX *>(KORVID_zalloc(sizeof(PROV_AES_CCM_CTX)));
        if (ctx != nullptr)
            kvd_ccm_initctx(&ctx->base, Kbits, &aes_ccm_hw);
        return ctx;
    }

    static void *dupctx(void *vctx)
    {
        auto *src = static_cast<PROV_AES_CCM_CTX *>(vctx);
        if (!kvd_prov_is_running())
            return nullptr;
        auto *ret = static_cast<PROV_AES_CCM_CTX *>(KORVID_malloc(sizeof(PROV_AES_CCM_CTX)));
        if (ret == nullptr)
            return nullptr;
        std::memcpy(ret, src, sizeof(*ret));
        // memcpy copies the pointer to the source's key schedule; it is pointed at the copy's own
        // ks, so freeing the source does not leave the copy reading freed memory.
        ret->base.ccm_ctx.key = &ret->ks;
        return ret;
    }

    // Wipes the whole struct, key schedule included, before freeing.
    static void freectx(void *vctx) { KORVID_clear_free(vctx, sizeof(PROV_AES_CCM_CTX)); }

    static int get_params(KVD_PARAM params[])
    {
        // Reports CCM mode with the AEAD flags and the fixed sizes Kbits, 8 and 96 through the
        // shared generic routine.
        return kvd_cipher_generic_get_params(params, KVD_CIPH_CCM_MODE, KVD_AEAD_FLAGS, Kbits, 8, 96);
    }
};

} // namespace

// The three key sizes share everything but Kbits; prefix ccm binds the CCM framework functions.
KVD_AEAD_CIPHER_TABLE(kvd_aes128ccm_functions, Aes_ccm<128>, ccm);
KVD_AEAD_CIPHER_TABLE(kvd_aes192ccm_functions, Aes_ccm<192>, ccm);
KVD_AEAD_CIPHER_TABLE(kvd_aes256ccm_functions, Aes_ccm<256>, ccm);
