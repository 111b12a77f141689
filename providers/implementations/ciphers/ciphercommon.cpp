// SPDX-License-Identifier: Apache-2.0
/* The generic cipher context: init, block and stream update/final, and the common parameters. */
#include "providers/implementations/ciphers/ciphercommon.h"

#include <cstring>
#include <initializer_list>

#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/common/provider_ctx.h"

namespace {

// The static capabilities reported by kvd_cipher_generic_get_params.
const KVD_PARAM cipher_known_gettable_params[] = {
    KVD_PARAM_uint(KVD_CIPHER_PARAM_MODE, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_BLOCK_SIZE, nullptr),
    KVD_PARAM_int(KVD_CIPHER_PARAM_AEAD, nullptr),
    KVD_PARAM_int(KVD_CIPHER_PARAM_CUSTOM_IV, nullptr),
    KVD_PARAM_int(KVD_CIPHER_PARAM_CTS, nullptr),
    KVD_PARAM_int(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
    KVD_PARAM_int(KVD_CIPHER_PARAM_HAS_RAND_KEY, nullptr),
    KVD_PARAM_END,
};

const KVD_PARAM cipher_known_gettable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_UPDATED_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_TLS_MAC, nullptr, 0),
    KVD_PARAM_END,
};

// KEYLEN is absent from this list; the var- and fixed-keylen lists below add it.
const KVD_PARAM cipher_known_settable_ctx_params[] = {
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_USE_BITS, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_TLS_VERSION, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_TLS_MAC_SIZE, nullptr),
    KVD_PARAM_END,
};

const KVD_PARAM cipher_var_keylen_known_settable_ctx_params[] = {
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_END,
};

// The only context parameter of fixed-key ciphers such as AES-XTS, and it is accepted only when it
// restates the current length.
const KVD_PARAM cipher_fixed_keylen_known_settable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_END,
};

// Lists returned by the two AEAD table functions below; these generic routines read none of these
// names.
const KVD_PARAM cipher_aead_known_gettable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_AEAD_TAGLEN, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_UPDATED_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TLS1_GET_IV_GEN, nullptr, 0),
    KVD_PARAM_END,
};

const KVD_PARAM cipher_aead_known_settable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_AEAD_IVLEN, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TLS1_AAD, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TLS1_SET_IV_INV, nullptr, 0),
    KVD_PARAM_END,
};

int generic_init_internal(PROV_CIPHER_CTX *ctx, const unsigned char *key, size_t keylen,
                          const unsigned char *iv, size_t ivlen, const KVD_PARAM params[], int enc)
{
    // Streaming state and the direction are reset before the running check, so even a failed init
    // drops any buffered partial block.
    ctx->num = 0;
    ctx->bufsz = 0;
    ctx->updated = 0;
    ctx->enc = enc ? 1 : 0;
    if (!kvd_prov_is_running())
        return 0;

    // ECB has no IV, so one that is supplied is ignored.
    if (iv != nullptr && ctx->mode != KVD_CIPH_ECB_MODE) {
        if (!kvd_cipher_generic_initiv(ctx, iv, ivlen))
            return 0;
    }
    // Without a new IV, CBC, CFB and OFB restart from the original oiv. iv is the value reported
    // as UPDATED_IV and may have moved on during earlier updates.
    if (iv == nullptr && ctx->iv_set
        && (ctx->mode == KVD_CIPH_CBC_MODE || ctx->mode == KVD_CIPH_CFB_MODE
            || ctx->mode == KVD_CIPH_OFB_MODE))
        std::memcpy(ctx->iv, ctx->oiv, ctx->ivlen);

    if (key != nullptr) {
        // A fixed-length cipher needs exactly its length, while a variable-length one adopts the
        // caller's length before key setup.
        if (ctx->variable_keylength == 0) {
            if (keylen != ctx->keylen) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
                return 0;
            }
        } else {
            ctx->keylen = keylen;
        }
        // ctx->keylen, not the caller's keylen, is passed; they are equal by this point.
        if (!ctx->hw->init(ctx, key, ctx->keylen))
            return 0;
    }
    return kvd_cipher_generic_set_ctx_params(ctx, params);
}

/* Whole blocks through the raw mode function; any failure is the operation's. */
bool run_cipher(PROV_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    if (!ctx->hw->cipher(ctx, out, in, len)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return false;
    }
    return true;
}

// One whole TLS record per call, processed in place (in must equal out) and with padding required.
// When encrypting, TLS padding is added in out's spare space and the output length includes it.
// When decrypting, padding and MAC are removed from out afterward.
int tls_block_update(PROV_CIPHER_CTX *ctx, unsigned char *out, size_t *outl, size_t outsize,
                     const unsigned char *in, size_t inl)
{
    size_t blksz = ctx->blocksize;
    if (in == nullptr || in != out || outsize < inl || !ctx->pad) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    if (ctx->enc) {
        // At least one pad byte is always added: with blksz 16, inl 37 gives padnum 11 and padval
        // 10, and inl 48 gives a full block, padnum 16 and padval 15.
        size_t padnum = blksz - (inl % blksz);
        // padnum above 256 could not be encoded in the one-byte padval.
        if (outsize < inl + padnum || padnum > 256) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
            return 0;
        }
        unsigned char padval = static_cast<unsigned char>(padnum - 1);
        // SSL3 pads with zeros and only the last byte holds the count; later versions fill every
        // pad byte with the count.
        if (ctx->tlsversion == KVD_SSL3_VERSION) {
            if (padnum > 1)
                std::memset(out + inl, 0, padnum - 1);
            out[inl + padnum - 1] = padval;
        } else {
            std::memset(out + inl, padval, padnum);
        }
        inl += padnum;
    }
    // A decrypted record must be whole blocks; after encrypt padding this always holds.
    if (inl % blksz != 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    if (!run_cipher(ctx, out, in, inl))
        return 0;
    // A MAC copy owned from the previous record is released before the unpad step may store a new
    // one.
    if (ctx->alloced) {
        KORVID_free(ctx->tlsmac);
        ctx->alloced = 0;
        ctx->tlsmac = nullptr;
    }
    *outl = inl;
    // The unpad routine shrinks *outl and may set tlsmac and alloced.
    if (!ctx->enc
        && !kvd_cipher_tlsunpadblock(ctx->libctx, ctx->tlsversion, out, outl, blksz, &ctx->tlsmac,
                                     &ctx->alloced, ctx->tlsmacsize, 0)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    return 1;
}

} // namespace

namespace kvd::prov {

int aead_update(void *ctx, Aead_step step, bool empty_is_a_step, unsigned char *out, size_t *outl,
                size_t outsize, const unsigned char *in, size_t inl)
{
    // An empty input normally returns 0 bytes without calling step; aead_cipher passes true so
    // that an empty one-shot call still runs the step.
    if (inl == 0 && !empty_is_a_step) {
        *outl = 0;
        return 1;
    }
    if (outsize < inl) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    if (!step(ctx, out, outl, in, inl)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    return 1;
}

// A step call with null input and zero length signals the end. Whatever length step reports is
// discarded, and *outl is set to 0.
int aead_final(void *ctx, Aead_step step, unsigned char *out, size_t *outl)
{
    if (!kvd_prov_is_running())
        return 0;
    size_t olen = 0;
    if (!step(ctx, out, &olen, nullptr, 0)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    *outl = 0;
    return 1;
}

int aead_cipher(void *ctx, Aead_step step, unsigned char *out, size_t *outl, size_t outsize,
                const unsigned char *in, size_t inl)
{
    if (!kvd_prov_is_running())
        return 0;
    return aead_update(ctx, step, true, out, outl, outsize, in, inl);
}

// The 13-byte TLS AAD keeps a big-endian length in bytes 11 and 12. The explicit IV length is
// subtracted from it, and when decrypting the tag length too. For example 48, explicit 8 and tag
// 16 give 24 for decrypt. Too short a length returns false with aad unchanged.
bool tls_aad_strip(unsigned char aad[13], size_t explicit_len, size_t taglen, bool enc)
{
    size_t len = size_t(aad[11]) << 8 | aad[12];
    if (len < explicit_len)
        return false;
    len -= explicit_len;
    if (!enc) {
        if (len < taglen)
            return false;
        len -= taglen;
    }
    aad[11] = static_cast<unsigned char>(len >> 8);
    aad[12] = static_cast<unsigned char>(len);
    return true;
}

bool put_aead_iv(KVD_PARAM params[], const unsigned char *iv, size_t ivlen)
{
    // The same IV is written to both IV and UPDATED_IV, each only if requested.
    for (const char *name : {KVD_CIPHER_PARAM_IV, KVD_CIPHER_PARAM_UPDATED_IV}) {
        KVD_PARAM *p = KVD_PARAM_locate(params, name);
        if (p == nullptr)
            continue;
        // The parameter must have room for the whole IV; a short buffer fails before anything is
        // written to it.
        if (ivlen > p->data_size) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
            return false;
        }
        if (!set_iv(p, iv, ivlen)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
            return false;
        }
    }
    return true;
}

// A wrong type raises and returns null. A null data pointer on an octet string gives the address
// of a static byte, so a successful call never returns null.
const unsigned char *octets(const KVD_PARAM *p)
{
    if (p->data_type != KVD_PARAM_OCTET_STRING) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        return nullptr;
    }
    static const unsigned char empty = 0;
    return p->data != nullptr ? static_cast<const unsigned char *>(p->data) : &empty;
}

} // namespace kvd::prov

KVD_LIB_CTX *kvd_cipher_provctx_libctx(void *provctx)
{
    // A null provider context yields a null library context.
    return provctx == nullptr ? nullptr : kvd_prov_ctx_get0_libctx(static_cast<KVD_PROV_CTX *>(provctx));
}

extern "C" {

const KVD_PARAM *kvd_cipher_generic_gettable_params(void *)
{
    return cipher_known_gettable_params;
}

const KVD_PARAM *kvd_cipher_generic_gettable_ctx_params(void *, void *)
{
    return cipher_known_gettable_ctx_params;
}

const KVD_PARAM *kvd_cipher_generic_settable_ctx_params(void *, void *)
{
    return cipher_known_settable_ctx_params;
}

const KVD_PARAM *kvd_cipher_var_keylen_settable_ctx_params(void *, void *)
{
    return cipher_var_keylen_known_settable_ctx_params;
}

const KVD_PARAM *kvd_cipher_aead_gettable_ctx_params(void *, void *)
{
    return cipher_aead_known_gettable_ctx_params;
}

const KVD_PARAM *kvd_cipher_aead_settable_ctx_params(void *, void *)
{
    return cipher_aead_known_settable_ctx_params;
}

// Each flag bit becomes 0 or 1 and bit sizes become bytes: for example Kbits 512, blkbits 8 and
// ivbits 128 give KEYLEN 64, BLOCK_SIZE 1 and IVLEN 16. The && chain stops at the first failure.
int kvd_cipher_generic_get_params(KVD_PARAM params[], unsigned int md, uint64_t flags, size_t kbits,
                                  size_t blkbits, size_t ivbits)
{
    using namespace kvd::prov;
    bool ok =
        put_uint(params, KVD_CIPHER_PARAM_MODE, md)
        && put_int(params, KVD_CIPHER_PARAM_AEAD, (flags & KVD_CIPHER_FLAG_AEAD) != 0)
        && put_int(params, KVD_CIPHER_PARAM_CUSTOM_IV, (flags & KVD_CIPHER_FLAG_CUSTOM_IV) != 0)
        && put_int(params, KVD_CIPHER_PARAM_CTS, (flags & KVD_CIPHER_FLAG_CTS) != 0)
        && put_int(params, KVD_CIPHER_PARAM_TLS1_MULTIBLOCK, (flags & KVD_CIPHER_FLAG_TLS1_MULTIBLOCK) != 0)
        && put_int(params, KVD_CIPHER_PARAM_HAS_RAND_KEY, (flags & KVD_CIPHER_FLAG_RAND_KEY) != 0)
        && put_size(params, KVD_CIPHER_PARAM_KEYLEN, kbits / 8)
        && put_size(params, KVD_CIPHER_PARAM_BLOCK_SIZE, blkbits / 8)
        && put_size(params, KVD_CIPHER_PARAM_IVLEN, ivbits / 8);
    if (!ok) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    return 1;
}

// Only these fields are written; the others rely on the caller's zeroed allocation. Padding is on
// by default.
void kvd_cipher_generic_initkey(void *vctx, size_t kbits, size_t blkbits, size_t ivbits, unsigned int mode,
                                uint64_t flags, const PROV_CIPHER_HW *hw, void *provctx)
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    if ((flags & KVD_CIPHER_FLAG_INVERSE_CIPHER) != 0)
        ctx->inverse_cipher = 1;
    if ((flags & KVD_CIPHER_FLAG_VARIABLE_LENGTH) != 0)
        ctx->variable_keylength = 1;
    ctx->pad = 1;
    ctx->keylen = kbits / 8;
    ctx->ivlen = ivbits / 8;
    ctx->hw = hw;
    ctx->mode = mode;
    ctx->blocksize = blkbits / 8;
    ctx->libctx = kvd_cipher_provctx_libctx(provctx);
}

void kvd_cipher_generic_reset_ctx(PROV_CIPHER_CTX *ctx)
{
    // Only a MAC the context owns (alloced set) is freed; a borrowed pointer is left alone.
    if (ctx != nullptr && ctx->alloced) {
        KORVID_free(ctx->tlsmac);
        ctx->alloced = 0;
        ctx->tlsmac = nullptr;
    }
}

int kvd_cipher_generic_initiv(PROV_CIPHER_CTX *ctx, const unsigned char *iv, size_t ivlen)
{
    // The IV must match the configured length exactly and fit the buffer. It goes into both iv
    // (working) and oiv (original, used to restart a chain).
    if (ivlen != ctx->ivlen || ivlen > sizeof(ctx->iv)) {
        KVD_RAISE_FN(ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH, "kvd_cipher_generic_initiv");
        return 0;
    }
    ctx->iv_set = 1;
    std::memcpy(ctx->iv, iv, ivlen);
    std::memcpy(ctx->oiv, iv, ivlen);
    return 1;
}

int kvd_cipher_generic_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv,
                             size_t ivlen, const KVD_PARAM params[])
{
    return generic_init_internal(static_cast<PROV_CIPHER_CTX *>(vctx), key, keylen, iv, ivlen, params, 1);
}

int kvd_cipher_generic_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv,
                             size_t ivlen, const KVD_PARAM params[])
{
    return generic_init_internal(static_cast<PROV_CIPHER_CTX *>(vctx), key, keylen, iv, ivlen, params, 0);
}

int kvd_cipher_generic_block_update(void *vctx, unsigned char *out, size_t *outl, size_t outsize,
                                    const unsigned char *in, size_t inl)
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    size_t outlint = 0;
    size_t blksz = ctx->blocksize;

    // With a TLS version set, each call is a complete record handled by tls_block_update.
    if (ctx->tlsversion > 0)
        return tls_block_update(ctx, out, outl, outsize, in, inl);

    size_t nextblocks;
    // With bytes already buffered, buf is topped up first. Otherwise inl is rounded down to whole
    // blocks with a mask that assumes blksz is a power of two: blksz 16 and inl 37 give 32.
    if (ctx->bufsz != 0)
        nextblocks = kvd_cipher_fillblock(ctx->buf, &ctx->bufsz, blksz, &in, &inl);
    else
        nextblocks = inl & ~(blksz - 1);

    /* A full buffer when decrypting with padding may be the padded last block: keep it. */
    if (ctx->bufsz == blksz && (ctx->enc || inl > 0 || !ctx->pad)) {
        if (outsize < blksz) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
        if (!run_cipher(ctx, out, ctx->buf, blksz))
            return 0;
        ctx->bufsz = 0;
        outlint = blksz;
        out += blksz;
    }
    if (nextblocks > 0) {
        // When decrypting with padding and the input ends on a block boundary, the last block is
        // held back for final to unpad. For example inl 32 with an empty buffer processes 16 bytes
        // and buffers 16.
        if (!ctx->enc && ctx->pad && nextblocks == inl)
            nextblocks -= blksz;
        outlint += nextblocks;
        // This covers the buffered block already written plus the new blocks.
        if (outsize < outlint) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
    }
    if (nextblocks > 0) {
        if (!run_cipher(ctx, out, in, nextblocks))
            return 0;
        in += nextblocks;
        inl -= nextblocks;
    }
    // The leftover tail (fewer than blksz bytes, or the held-back block) is stored in buf.
    if (inl != 0 && !kvd_cipher_trailingdata(ctx->buf, &ctx->bufsz, blksz, &in, &inl)) {
        /* trailingdata has raised */
        return 0;
    }
    *outl = outlint;
    // Success only if every input byte was either processed or buffered.
    return inl == 0;
}

int kvd_cipher_generic_block_final(void *vctx, unsigned char *out, size_t *outl, size_t outsize)
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    size_t blksz = ctx->blocksize;

    if (!kvd_prov_is_running())
        return 0;
    if (ctx->tlsversion > 0) {
        /* Each TLS record is a single update call. */
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    if (ctx->enc) {
        // With padding, the buffer is padded to form the last block. Without padding, only an
        // empty buffer (nothing to emit) or an exactly full one is accepted.
        if (ctx->pad) {
            kvd_cipher_padblock(ctx->buf, &ctx->bufsz, blksz);
        } else if (ctx->bufsz == 0) {
            *outl = 0;
            return 1;
        } else if (ctx->bufsz != blksz) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
            return 0;
        }
        if (outsize < blksz) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
            return 0;
        }
        if (!run_cipher(ctx, out, ctx->buf, blksz))
            return 0;
        ctx->bufsz = 0;
        *outl = blksz;
        return 1;
    }

    // Decryption must hold exactly the one block that update held back, except for an empty buffer
    // with padding off.
    if (ctx->bufsz != blksz) {
        if (ctx->bufsz == 0 && !ctx->pad) {
            *outl = 0;
            return 1;
        }
        KVD_RAISE(ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
        return 0;
    }
    // Decrypted in place in buf; unpadding then shrinks bufsz to the plaintext length.
    if (!run_cipher(ctx, ctx->buf, ctx->buf, blksz))
        return 0;
    if (ctx->pad && !kvd_cipher_unpadblock(ctx->buf, &ctx->bufsz, blksz)) {
        /* unpadblock has raised */
        return 0;
    }
    if (outsize < ctx->bufsz) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    std::memcpy(out, ctx->buf, ctx->bufsz);
    *outl = ctx->bufsz;
    ctx->bufsz = 0;
    return 1;
}

int kvd_cipher_generic_stream_update(void *vctx, unsigned char *out, size_t *outl, size_t outsize,
                                     const unsigned char *in, size_t inl)
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    // Empty input produces 0 bytes without calling the cipher.
    if (inl == 0) {
        *outl = 0;
        return 1;
    }
    if (outsize < inl) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    if (!run_cipher(ctx, out, in, inl))
        return 0;
    *outl = inl;
    if (!ctx->enc && ctx->tlsversion > 0) {
        /* Stream ciphers in TLS records: strip what the record layer asked for, then the MAC. */
        if (ctx->removetlspad) {
            // The last byte gives the pad length and must be below inl: for example inl 50 with a
            // last byte of 5 leaves 44.
            if (*outl == 0 || size_t(out[inl - 1]) >= inl)
                return 0;
            *outl -= size_t(out[inl - 1]) + 1;
        }
        if (ctx->removetlsfixed > *outl)
            return 0;
        *outl -= ctx->removetlsfixed;
        if (ctx->tlsmacsize > 0) {
            if (*outl < ctx->tlsmacsize)
                return 0;
            // tlsmac points into out rather than into an owned copy, so alloced stays unset.
            ctx->tlsmac = out + *outl - ctx->tlsmacsize;
            *outl -= ctx->tlsmacsize;
        }
    }
    return 1;
}

int kvd_cipher_generic_stream_final(void *, unsigned char *, size_t *outl, size_t)
{
    // Stream modes never buffer, so final always yields 0 bytes.
    if (!kvd_prov_is_running())
        return 0;
    *outl = 0;
    return 1;
}

// One-shot call with no buffering or padding: the hardware routine gets inl exactly as given.
int kvd_cipher_generic_cipher(void *vctx, unsigned char *out, size_t *outl, size_t outsize,
                              const unsigned char *in, size_t inl)
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    if (outsize < inl) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    if (!run_cipher(ctx, out, in, inl))
        return 0;
    *outl = inl;
    return 1;
}

int kvd_cipher_generic_get_ctx_params(void *vctx, KVD_PARAM params[])
{
    using namespace kvd::prov;
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    // IV reports the original oiv, and UPDATED_IV the working iv.
    bool ok = put_size(params, KVD_CIPHER_PARAM_IVLEN, ctx->ivlen)
              && put_uint(params, KVD_CIPHER_PARAM_PADDING, ctx->pad)
              && put_iv(params, KVD_CIPHER_PARAM_IV, ctx->oiv, ctx->ivlen)
              && put_iv(params, KVD_CIPHER_PARAM_UPDATED_IV, ctx->iv, ctx->ivlen)
              && put_uint(params, KVD_CIPHER_PARAM_NUM, ctx->num)
              && put_size(params, KVD_CIPHER_PARAM_KEYLEN, ctx->keylen)
              && put_octet_ptr(params, KVD_CIPHER_PARAM_TLS_MAC, ctx->tlsmac, ctx->tlsmacsize);
    if (!ok) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    return 1;
}

int kvd_cipher_generic_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    using namespace kvd::prov;
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    // A null list changes nothing and succeeds.
    if (params == nullptr)
        return 1;
    // pad, use_bits and num are staged in locals and committed only if every read succeeds.
    // tlsversion and tlsmacsize are written directly, so they may already have changed when a
    // later read fails.
    unsigned int pad = ctx->pad, use_bits = ctx->use_bits, num = ctx->num;
    bool ok = take_uint(params, KVD_CIPHER_PARAM_PADDING, &pad)
              && take_uint(params, KVD_CIPHER_PARAM_USE_BITS, &use_bits)
              && take_uint(params, KVD_CIPHER_PARAM_TLS_VERSION, &ctx->tlsversion)
              && take_size(params, KVD_CIPHER_PARAM_TLS_MAC_SIZE, &ctx->tlsmacsize)
              && take_uint(params, KVD_CIPHER_PARAM_NUM, &num);
    if (!ok) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        return 0;
    }
    // Any nonzero value is stored as 1.
    ctx->pad = pad != 0;
    ctx->use_bits = use_bits != 0;
    ctx->num = num;
    return 1;
}

bool kvd_cipher_keylen_ok(const PROV_CIPHER_CTX *ctx, size_t keylen)
{
    if (keylen != ctx->keylen) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
        return false;
    }
    return true;
}

const KVD_PARAM *kvd_cipher_fixed_keylen_settable_ctx_params(void *, void *)
{
    return cipher_fixed_keylen_known_settable_ctx_params;
}

// Reads only KEYLEN and ignores every other parameter; the length must equal the current one, so
// nothing is ever stored.
int kvd_cipher_fixed_keylen_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    size_t keylen = ctx->keylen;
    if (params == nullptr)
        return 1;
    if (!kvd::prov::take_size(params, KVD_CIPHER_PARAM_KEYLEN, &keylen)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
        return 0;
    }
    return kvd_cipher_keylen_ok(ctx, keylen);
}

int kvd_cipher_var_keylen_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    if (params == nullptr)
        return 1;
    // Generic parameters are applied first; a later KEYLEN failure does not undo them.
    if (!kvd_cipher_generic_set_ctx_params(vctx, params))
        return 0;
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_KEYLEN);
    if (p != nullptr) {
        size_t keylen;
        if (!KVD_PARAM_get_size_t(p, &keylen)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
            return 0;
        }
        // The new length is stored as given; it is used at the next key init, which passes
        // ctx->keylen to hw->init.
        ctx->keylen = keylen;
    }
    return 1;
}

} // extern "C"
