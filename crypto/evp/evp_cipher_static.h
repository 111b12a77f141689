// SPDX-License-Identifier: Apache-2.0
/* How the static cipher objects are made: constants and legacy functions in one constexpr record. */
#ifndef KVD_EVP_CIPHER_STATIC_H
#define KVD_EVP_CIPHER_STATIC_H

#include "crypto/evp/evp_cipher_local.h"

namespace kvd::evp_static {

struct Legacy {
    EVP_CIPHER_init_fn init = nullptr;
    EVP_CIPHER_do_cipher_fn do_cipher = nullptr;
    int ctx_size = 0;
    EVP_CIPHER_ctrl_fn ctrl = nullptr;
    EVP_CIPHER_cleanup_fn cleanup = nullptr;
};

constexpr EVP_CIPHER cipher(int nid, int block_size, int key_len, int iv_len, unsigned long flags,
                            const Legacy &legacy)
{
    EVP_CIPHER c{};
    c.nid = nid;
    c.block_size = block_size;
    c.key_len = key_len;
    c.iv_len = iv_len;
    c.flags = flags;
    c.origin = EVP_ORIG_GLOBAL;
    c.init = legacy.init;
    c.do_cipher = legacy.do_cipher;
    c.ctx_size = legacy.ctx_size;
    c.ctrl = legacy.ctrl;
    c.cleanup = legacy.cleanup;
    return c;
}

/* The flags of the AEAD objects besides their mode. */
constexpr unsigned long aead_flags = EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT
                                     | EVP_CIPH_CUSTOM_COPY | EVP_CIPH_CUSTOM_IV_LENGTH
                                     | EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_FLAG_AEAD_CIPHER;

/*
 * The legacy functions of algorithms the library does not have yet: they
 * fail with "unsupported" (listed in docs/stand-ins.md).
 */
int unbuilt_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc);
int unbuilt_do_cipher(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len);
int unbuilt_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr);
/* Key bytes from the library context's private generator (NULL: the default context). */
int random_key_bytes(KVD_LIB_CTX *libctx, unsigned char *key, size_t len);

inline constexpr Legacy unbuilt = {unbuilt_init, unbuilt_do_cipher, 0, unbuilt_ctrl, nullptr};

} // namespace kvd::evp_static

/* Defines the accessor of one static object. */
#define KVD_STATIC_CIPHER(fn, nid, bs, kl, ivl, flags, legacy)                                               \
    const EVP_CIPHER *fn(void)                                                                               \
    {                                                                                                        \
        static constexpr EVP_CIPHER c = kvd::evp_static::cipher(nid, bs, kl, ivl, flags, legacy);            \
        return &c;                                                                                           \
    }

#endif
