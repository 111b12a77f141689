// SPDX-License-Identifier: Apache-2.0
/* The CCM framework: nonce, lengths and tags around an algorithm's CCM hardware table. */
#ifndef KVD_PROVIDERS_CIPHERCOMMON_CCM_H
#define KVD_PROVIDERS_CIPHERCOMMON_CCM_H

#include <cstddef>

#include <korvid/modes.h>

#include "crypto/internal/modes.h"
#include "providers/implementations/ciphers/ciphercommon.h"

// A TLS CCM nonce is these 4 fixed bytes followed by the 8-byte explicit nonce each record
// carries, 12 bytes in all.
#define KVD_CCM_TLS_FIXED_IV_LEN 4
#define KVD_CCM_TLS_EXPLICIT_IV_LEN 8

struct PROV_CCM_HW;

// State of one CCM operation, shared by the framework and the algorithm's hardware table reached
// through hw.
struct PROV_CCM_CTX {
    // enc picks the direction. iv_set, len_set and tag_set track whether the nonce, the total
    // length and the tag are ready, and they are cleared when a message ends.
    unsigned int enc : 1;
    unsigned int key_set : 1;
    unsigned int iv_set : 1;
    unsigned int tag_set : 1;
    unsigned int len_set : 1;
    // l is the size in bytes of CCM's length field and fixes the nonce length at 15 - l; m is the
    // tag length in bytes.
    size_t l, m;
    size_t keylen;
    // Length of the saved TLS record header, or ~0 when there is none, which keeps the context on
    // the non-TLS path.
    size_t tls_aad_len;
    size_t tls_aad_pad_sz;
    unsigned char iv[16];
    // Holds either the saved TLS record header or the expected tag for decryption.
    unsigned char buf[16];
    CCM128_CONTEXT ccm_ctx;
    // Optional stream routine; when it is null, the generic CRYPTO_ccm128 encrypt and decrypt are
    // used.
    ccm128_f str;
    const PROV_CCM_HW *hw;
};

// Per-algorithm operations, each returning nonzero on success. The framework calls setiv before
// setaad, and setaad before auth_encrypt or auth_decrypt.
struct PROV_CCM_HW {
    int (*setkey)(PROV_CCM_CTX *ctx, const unsigned char *key, size_t keylen);
    int (*setiv)(PROV_CCM_CTX *ctx, const unsigned char *nonce, size_t nlen, size_t mlen);
    int (*setaad)(PROV_CCM_CTX *ctx, const unsigned char *aad, size_t alen);
    int (*auth_encrypt)(PROV_CCM_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len,
                        unsigned char *tag, size_t taglen);
    int (*auth_decrypt)(PROV_CCM_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len,
                        unsigned char *expected_tag, size_t taglen);
    int (*gettag)(PROV_CCM_CTX *ctx, unsigned char *tag, size_t taglen);
};

extern "C" {
void kvd_ccm_initctx(PROV_CCM_CTX *ctx, size_t keybits, const PROV_CCM_HW *hw);
KVD_FUNC_cipher_encrypt_init_fn kvd_ccm_einit;
KVD_FUNC_cipher_decrypt_init_fn kvd_ccm_dinit;
KVD_FUNC_cipher_get_ctx_params_fn kvd_ccm_get_ctx_params;
KVD_FUNC_cipher_set_ctx_params_fn kvd_ccm_set_ctx_params;
KVD_FUNC_cipher_update_fn kvd_ccm_stream_update;
KVD_FUNC_cipher_final_fn kvd_ccm_stream_final;
KVD_FUNC_cipher_cipher_fn kvd_ccm_cipher;

int kvd_ccm_generic_setiv(PROV_CCM_CTX *ctx, const unsigned char *nonce, size_t nlen, size_t mlen);
int kvd_ccm_generic_setaad(PROV_CCM_CTX *ctx, const unsigned char *aad, size_t alen);
int kvd_ccm_generic_gettag(PROV_CCM_CTX *ctx, unsigned char *tag, size_t tlen);
int kvd_ccm_generic_auth_encrypt(PROV_CCM_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len,
                                 unsigned char *tag, size_t taglen);
int kvd_ccm_generic_auth_decrypt(PROV_CCM_CTX *ctx, const unsigned char *in, unsigned char *out, size_t len,
                                 unsigned char *expected_tag, size_t taglen);
}

#endif
