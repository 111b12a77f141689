// SPDX-License-Identifier: Apache-2.0
/*
 * AES-XTS: each update is one whole data unit (a disk sector, say), with the 16-byte tweak as
 * its IV. The two key halves must differ when encrypting; equal halves would turn XTS into a
 * mode with a known weakness.
 */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/dispatch.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphercommon.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

/* Decryption of data written under equal halves stays possible. */
constexpr int aes_xts_allow_insecure_decrypt = 1;
// The largest single data unit accepted, 2^24 bytes (16 MiB); xts_cipher refuses anything longer
// with PROV_R_XTS_DATA_UNIT_IS_TOO_LARGE.
constexpr size_t xts_max_data_unit = size_t(1) << 24;

// The XTS context; base must stay first, because the same pointer is used both as a
// PROV_CIPHER_CTX and as this struct. ks1 is the data key schedule in the context's direction, and
// ks2 is always an encryption schedule. xts holds block functions and pointers into this object's
// own ks1 and ks2, so any copy must re-point them. stream may be null, in which case xts_cipher
// falls back to CRYPTO_xts128_encrypt.
struct PROV_AES_XTS_CTX {
    PROV_CIPHER_CTX base;
    AES_KEY ks1;
    AES_KEY ks2;
    XTS128_CONTEXT xts;
    kvd::aes::xts_fn stream;
};

// The key is split in two equal halves, for example keylen 64 gives half 32 and bits 256 for each
// schedule. The first half goes to ks1 in the direction given by ctx->enc, so enc must be set
// before this runs. The second half always becomes an encryption schedule in ks2. On failure it
// raises KEY_SETUP_FAILED and leaves xts.key1 untouched.
int aes_xts_initkey(PROV_CIPHER_CTX *ctx, const unsigned char *key, size_t keylen)
{
    auto *xctx = reinterpret_cast<PROV_AES_XTS_CTX *>(ctx);
    const kvd::aes::Fns &e = kvd::aes::engine();
    const size_t half = keylen / 2;
    const int bits = int(half * 8);
    int ret;
    if (ctx->enc) {
        ret = e.set_encrypt_key(key, bits, &xctx->ks1);
        xctx->xts.block1 = e.encrypt;
        xctx->stream = e.xts_encrypt;
    } else {
        ret = e.set_decrypt_key(key, bits, &xctx->ks1);
        xctx->xts.block1 = e.decrypt;
        xctx->stream = e.xts_decrypt;
    }
    // The second schedule is built only if the first succeeded; a negative return from either
    // setup marks failure.
    if (ret >= 0)
        ret = e.set_encrypt_key(key + half, bits, &xctx->ks2);
    if (ret < 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
        return 0;
    }
    // The pointers are stored only after both schedules succeed, so a non-null xts.key1 means
    // "keyed" to both xts_cipher and aes_xts_copyctx.
    xctx->xts.block2 = e.encrypt;
    xctx->xts.key1 = &xctx->ks1;
    xctx->xts.key2 = &xctx->ks2;
    ctx->ks = &xctx->ks1;
    return 1;
}

// The struct is copied byte for byte, which leaves the XTS pointers and base.ks aimed at the
// source's schedules. They are re-pointed at the copy's own members. An unkeyed source has null
// pointers, and those are kept null.
void aes_xts_copyctx(PROV_CIPHER_CTX *dst, const PROV_CIPHER_CTX *src)
{
    auto *d = reinterpret_cast<PROV_AES_XTS_CTX *>(dst);
    std::memcpy(d, src, sizeof(*d));
    if (d->xts.key1 != nullptr) {
        d->xts.key1 = &d->ks1;
        d->xts.key2 = &d->ks2;
        d->base.ks = &d->ks1;
    }
}

// Only key setup and copy are provided here; the per-block cipher slot is null because xts_cipher
// calls the XTS routines directly.
constexpr PROV_CIPHER_HW aes_xts_hw = {aes_xts_initkey, nullptr, aes_xts_copyctx};

// Sets the direction first, because hw->init reads it, then an optional IV and an optional key,
// and finally the params. The key must be exactly ctx->keylen bytes, and its halves are compared.
// Equal halves are refused when encrypting, or when decrypting if aes_xts_allow_insecure_decrypt
// were 0. With its value 1, decryption accepts them.
int xts_init(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
             const KVD_PARAM params[], int enc)
{
    auto *ctx = static_cast<PROV_AES_XTS_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    ctx->base.enc = enc ? 1 : 0;
    if (iv != nullptr && !kvd_cipher_generic_initiv(&ctx->base, iv, ivlen))
        return 0;
    if (key != nullptr) {
        if (!kvd_cipher_keylen_ok(&ctx->base, keylen))
            return 0;
        const size_t half = keylen / 2;
        // For a 32-byte key this compares bytes 0..15 with bytes 16..31.
        if ((enc || !aes_xts_allow_insecure_decrypt) && CRYPTO_memcmp(key, key + half, half) == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_XTS_DUPLICATED_KEYS);
            return 0;
        }
        if (!ctx->base.hw->init(&ctx->base, key, keylen))
            return 0;
    }
    // Trailing params may only restate the current key length; any other KEYLEN fails.
    return kvd_cipher_fixed_keylen_set_ctx_params(&ctx->base, params);
}

int xts_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[])
{
    return xts_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int xts_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[])
{
    return xts_init(vctx, key, keylen, iv, ivlen, params, 0);
}

// Each call is one complete data unit with no buffering, so update and one-shot cipher share it,
// and the output length always equals the input length. It needs a key and an IV and at least one
// AES block. A shorter input, an unkeyed context or a missing IV returns 0 without raising an
// error.
int xts_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
               size_t inl)
{
    auto *ctx = static_cast<PROV_AES_XTS_CTX *>(vctx);
    if (!kvd_prov_is_running() || ctx->xts.key1 == nullptr || !ctx->base.iv_set || out == nullptr
        || in == nullptr || inl < AES_BLOCK_SIZE)
        return 0;
    if (inl > xts_max_data_unit) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_XTS_DATA_UNIT_IS_TOO_LARGE);
        return 0;
    }
    if (outsize < inl) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    // The stream routine takes both schedules and the IV directly. The generic routine goes
    // through the XTS128_CONTEXT set up by aes_xts_initkey.
    if (ctx->stream != nullptr)
        ctx->stream(in, out, inl, &ctx->ks1, &ctx->ks2, ctx->base.iv);
    else if (CRYPTO_xts128_encrypt(&ctx->xts, ctx->base.iv, in, out, inl, ctx->base.enc) != 0)
        return 0;
    *outl = inl;
    return 1;
}

// Kbits is the combined size of both key halves: the table macro passes kbits * 2, so the 256
// table gets Kbits 512, a 64-byte key, a reported block size of 1 byte (8 bits) and a 16-byte IV.
template <size_t Kbits>
struct Aes_xts {
    static void *newctx(void *provctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        // Zeroed allocation leaves xts.key1, stream and iv_set null or zero, so xts_cipher refuses
        // to run until a key and an IV are set.
        auto *ctx = static_cast<PROV_AES_XTS_CTX *>(KORVID_zalloc(sizeof(PROV_AES_XTS_CTX)));
        if (ctx != nullptr)
            kvd_cipher_generic_initkey(&ctx->base, Kbits, 8, 128, KVD_CIPH_XTS_MODE,
                                       KVD_CIPHER_FLAG_CUSTOM_IV, &aes_xts_hw, provctx);
        return ctx;
    }

    static void *dupctx(void *vctx)
    {
        if (!kvd_prov_is_running())
            return nullptr;
        // Plain malloc is enough because aes_xts_copyctx overwrites every byte of the struct.
        auto *ret = static_cast<PROV_AES_XTS_CTX *>(KORVID_malloc(sizeof(PROV_AES_XTS_CTX)));
        if (ret != nullptr)
            aes_xts_copyctx(&ret->base, static_cast<PROV_CIPHER_CTX *>(vctx));
        return ret;
    }

    // The full struct size is passed, so the clear covers both key schedules.
    static void freectx(void *vctx) { KORVID_clear_free(vctx, sizeof(PROV_AES_XTS_CTX)); }

    static int get_params(KVD_PARAM params[])
    {
        // Reports the same constants that newctx stores in the context.
        return kvd_cipher_generic_get_params(params, KVD_CIPH_XTS_MODE, KVD_CIPHER_FLAG_CUSTOM_IV, Kbits, 8,
                                             128);
    }
};

} // namespace

// Builds one dispatch table; the argument is the size of one key half, doubled for Aes_xts.
#define KVD_AES_XTS_TABLE(kbits)                                                                             \
    const KVD_DISPATCH_ENTRY kvd_aes##kbits##xts_functions[] = {                                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_NEWCTX, &Aes_xts<kbits * 2>::newctx),                                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FREECTX, &Aes_xts<kbits * 2>::freectx),                              \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DUPCTX, &Aes_xts<kbits * 2>::dupctx),                                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, xts_einit),                                            \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, xts_dinit),                                            \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, xts_cipher),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, kvd_cipher_generic_stream_final),                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, xts_cipher),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_PARAMS, &Aes_xts<kbits * 2>::get_params),                        \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_PARAMS, kvd_cipher_generic_gettable_params),                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, kvd_cipher_generic_get_ctx_params),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, kvd_cipher_generic_gettable_ctx_params),        \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, kvd_cipher_fixed_keylen_set_ctx_params),             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, kvd_cipher_fixed_keylen_settable_ctx_params),   \
        KVD_DISPATCH_END,                                                                                    \
    };

// Exports kvd_aes256xts_functions (64-byte keys) and kvd_aes128xts_functions (32-byte keys).
KVD_AES_XTS_TABLE(256)
KVD_AES_XTS_TABLE(128)
