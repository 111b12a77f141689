// SPDX-License-Identifier: Apache-2.0
/*
 * EVP_CIPHER_CTX_ctrl: a legacy cipher answers its commands itself; for a
 * provider cipher each command becomes one or two parameter calls.
 */
#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "crypto/evp/evp_cipher_local.h"
#include "crypto/internal/err.h"

namespace {

/* What a command asks of the provider: parameters to set, then parameters to get. */
int set_params(EVP_CIPHER_CTX *ctx, const KVD_PARAM *params)
{
    // Both wrappers go through the context's internal parameter calls. A command returns what
    // these return, unless its case turns the result into a length.
    return kvd_evp_cipher_ctx_set_params_int(ctx, params);
}

int get_params(EVP_CIPHER_CTX *ctx, KVD_PARAM *params)
{
    return kvd_evp_cipher_ctx_get_params_int(ctx, params);
}

// Sentinel for commands with no mapping. EVP_CIPHER_CTX_ctrl turns it into an error and a return
// of 0.
constexpr int unsupported = -1;

int set_octets(EVP_CIPHER_CTX *ctx, const char *key, void *ptr, int arg)
{
    // A negative length cannot become a size_t buffer length, so it is refused with 0.
    if (arg < 0)
        return 0;
    KVD_PARAM params[2] = {KVD_PARAM_construct_octet_string(key, ptr, static_cast<size_t>(arg)),
                           KVD_PARAM_construct_end()};
    return set_params(ctx, params);
}

int get_octets(EVP_CIPHER_CTX *ctx, const char *key, void *ptr, size_t size)
{
    // size is the capacity of ptr, which the provider may fill.
    KVD_PARAM params[2] = {KVD_PARAM_construct_octet_string(key, ptr, size), KVD_PARAM_construct_end()};
    return get_params(ctx, params);
}

int set_size(EVP_CIPHER_CTX *ctx, const char *key, size_t value)
{
    KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(key, &value), KVD_PARAM_construct_end()};
    return set_params(ctx, params);
}

int set_uint(EVP_CIPHER_CTX *ctx, const char *key, unsigned int value)
{
    KVD_PARAM params[2] = {KVD_PARAM_construct_uint(key, &value), KVD_PARAM_construct_end()};
    return set_params(ctx, params);
}

int provider_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr)
{
    switch (type) {
    case EVP_CTRL_INIT:
        // A provider context needs nothing for this command, so it simply succeeds.
        return 1;
    case EVP_CTRL_SET_KEY_LENGTH:
        if (arg < 0)
            return 0;
        return set_size(ctx, KVD_CIPHER_PARAM_KEYLEN, static_cast<size_t>(arg));
    case EVP_CTRL_GET_RC2_KEY_BITS: {
        // The provider reports the bits as a size_t. They are narrowed to int and stored only when
        // the get succeeded and ptr is given.
        size_t bits = 0;
        KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_RC2_KEYBITS, &bits),
                               KVD_PARAM_construct_end()};
        int ret = get_params(ctx, params);
        if (ret > 0 && ptr != nullptr)
            *static_cast<int *>(ptr) = static_cast<int>(bits);
        return ret;
    }
    case EVP_CTRL_SET_RC2_KEY_BITS:
        if (arg < 0)
            return 0;
        return set_size(ctx, KVD_CIPHER_PARAM_RC2_KEYBITS, static_cast<size_t>(arg));
    case EVP_CTRL_GET_RC5_ROUNDS: {
        // arg is only range-checked here. The rounds come back through ptr as an int.
        if (arg < 0)
            return 0;
        unsigned int rounds = 0;
        KVD_PARAM params[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_ROUNDS, &rounds),
                               KVD_PARAM_construct_end()};
        int ret = get_params(ctx, params);
        if (ret > 0 && ptr != nullptr)
            *static_cast<int *>(ptr) = static_cast<int>(rounds);
        return ret;
    }
    case EVP_CTRL_SET_RC5_ROUNDS:
        if (arg < 0)
            return 0;
        return set_uint(ctx, KVD_CIPHER_PARAM_ROUNDS, static_cast<unsigned int>(arg));
    case EVP_CTRL_RAND_KEY:
        if (arg < 0)
            return 0;
        return get_octets(ctx, KVD_CIPHER_PARAM_RANDOM_KEY, ptr, static_cast<size_t>(arg));
    case EVP_CTRL_AEAD_SET_IVLEN:
        if (arg < 0)
            return 0;
        return set_size(ctx, KVD_CIPHER_PARAM_IVLEN, static_cast<size_t>(arg));
    case EVP_CTRL_AEAD_GET_TAG:
        if (arg < 0)
            return 0;
        return get_octets(ctx, KVD_CIPHER_PARAM_AEAD_TAG, ptr, static_cast<size_t>(arg));
    case EVP_CTRL_AEAD_SET_TAG:
        return set_octets(ctx, KVD_CIPHER_PARAM_AEAD_TAG, ptr, arg);
    case EVP_CTRL_AEAD_SET_IV_FIXED:
        return set_octets(ctx, KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, ptr, arg);
    case EVP_CTRL_GCM_IV_GEN:
        /* A size of 0 lets the provider give the whole IV. */
        return get_octets(ctx, KVD_CIPHER_PARAM_AEAD_TLS1_GET_IV_GEN, ptr,
                          arg < 0 ? 0 : static_cast<size_t>(arg));
    case EVP_CTRL_CCM_SET_L:
        // L is the size of the CCM length field, so the nonce length is 15 - L. For example, L = 2
        // gives a 13-byte IV and L = 8 gives a 7-byte IV. Values outside 2..8 return 0.
        if (arg < 2 || arg > 8)
            return 0;
        return set_size(ctx, KVD_CIPHER_PARAM_IVLEN, static_cast<size_t>(15 - arg));
    case EVP_CTRL_AEAD_TLS1_AAD: {
        // The AAD must be set before the padding is read. A failure in either step is returned
        // unchanged.
        int ret = set_octets(ctx, KVD_CIPHER_PARAM_AEAD_TLS1_AAD, ptr, arg);
        if (ret <= 0)
            return ret;
        /* The caller needs the padding the record takes, not a success flag. */
        size_t pad = 0;
        KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, &pad),
                               KVD_PARAM_construct_end()};
        ret = get_params(ctx, params);
        if (ret <= 0)
            return ret;
        return static_cast<int>(pad);
    }
    case EVP_CTRL_AEAD_SET_MAC_KEY:
        // A negative key length is reported as not implemented rather than as a plain failure.
        if (arg < 0)
            return unsupported;
        return set_octets(ctx, KVD_CIPHER_PARAM_AEAD_MAC_KEY, ptr, arg);
    case EVP_CTRL_GCM_SET_IV_INV:
        return set_octets(ctx, KVD_CIPHER_PARAM_AEAD_TLS1_SET_IV_INV, ptr, arg);
    case EVP_CTRL_TLS1_1_MULTIBLOCK_AAD: {
        // ptr must point at a whole multiblock parameter struct, and arg must be at least its
        // size.
        if (arg < static_cast<int>(sizeof(EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM)) || ptr == nullptr)
            return 0;
        auto *p = static_cast<EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM *>(ptr);
        // interleave is copied in, sent, and read back, because the provider may change it. It is
        // written back to p only after both steps succeed.
        unsigned int interleave = p->interleave;
        KVD_PARAM in[3] = {KVD_PARAM_construct_octet_string(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_AAD,
                                                            const_cast<unsigned char *>(p->inp), p->len),
                           KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_INTERLEAVE, &interleave),
                           KVD_PARAM_construct_end()};
        int ret = set_params(ctx, in);
        if (ret <= 0)
            return ret;
        unsigned int packlen = 0;
        KVD_PARAM out[3] = {
            KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_AAD_PACKLEN, &packlen),
            KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_INTERLEAVE, &interleave),
            KVD_PARAM_construct_end()};
        ret = get_params(ctx, out);
        if (ret <= 0)
            return ret;
        p->interleave = interleave;
        // The result is the packed length, not a success flag.
        return static_cast<int>(packlen);
    }
    case EVP_CTRL_TLS1_1_MULTIBLOCK_ENCRYPT: {
        if (arg < static_cast<int>(sizeof(EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM)) || ptr == nullptr)
            return 0;
        auto *p = static_cast<EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM *>(ptr);
        unsigned int interleave = p->interleave;
        // The output buffer p->out and the input p->inp are both passed as octet strings of p->len
        // bytes.
        KVD_PARAM in[4] = {
            KVD_PARAM_construct_octet_string(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_ENC, p->out, p->len),
            KVD_PARAM_construct_octet_string(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_ENC_IN,
                                             const_cast<unsigned char *>(p->inp), p->len),
            KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_INTERLEAVE, &interleave),
            KVD_PARAM_construct_end()};
        int ret = set_params(ctx, in);
        if (ret <= 0)
            return ret;
        unsigned int enclen = 0;
        KVD_PARAM out[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_ENC_LEN, &enclen),
                            KVD_PARAM_construct_end()};
        ret = get_params(ctx, out);
        // On success the encrypted length is returned in place of the flag.
        return ret <= 0 ? ret : static_cast<int>(enclen);
    }
    case EVP_CTRL_TLS1_1_MULTIBLOCK_MAX_BUFSIZE: {
        if (arg < 0)
            return 0;
        // arg is the largest send fragment. The provider answers with the buffer size that
        // fragment needs, and that size is returned.
        int ret =
            set_uint(ctx, KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_MAX_SEND_FRAGMENT, static_cast<unsigned int>(arg));
        if (ret <= 0)
            return ret;
        size_t bufsz = 0;
        KVD_PARAM out[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_MAX_BUFSIZE, &bufsz),
                            KVD_PARAM_construct_end()};
        ret = get_params(ctx, out);
        return ret <= 0 ? ret : static_cast<int>(bufsz);
    }
    case EVP_CTRL_SET_SPEED:
        if (arg < 0)
            return 0;
        return set_uint(ctx, KVD_CIPHER_PARAM_SPEED, static_cast<unsigned int>(arg));
    default:
        return unsupported;
    }
}

} // namespace

extern "C" int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr)
{
    // With no context or no cipher, the error is raised and 0 is returned.
    if (ctx == nullptr || ctx->cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
        return 0;
    }
    int ret;
    // A cipher with a provider goes through provider_ctrl. One without a provider must supply its
    // own ctrl function.
    if (ctx->cipher->prov != nullptr) {
        ret = provider_ctrl(ctx, type, arg, ptr);
    } else {
        if (ctx->cipher->ctrl == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_CTRL_NOT_IMPLEMENTED);
            return 0;
        }
        ret = ctx->cipher->ctrl(ctx, type, arg, ptr);
    }
    // A -1 from either path, including a legacy ctrl's own -1, is reported as not implemented and
    // returned as 0.
    if (ret == unsupported) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);
        return 0;
    }
    return ret;
}
