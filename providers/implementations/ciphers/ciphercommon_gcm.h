// SPDX-License-Identifier: Apache-2.0
/* The GCM framework: IV state, TLS records and tags around an algorithm's GCM hardware table. */
#ifndef KVD_PROVIDERS_CIPHERCOMMON_GCM_H
#define KVD_PROVIDERS_CIPHERCOMMON_GCM_H

#include <cstddef>
#include <cstdint>

#include <korvid/modes.h>

#include "crypto/internal/modes.h"
#include "providers/implementations/ciphers/ciphercommon.h"

// The TLS record lengths below add up to this value: a 4-byte fixed part plus an 8-byte explicit
// part gives 12.
#define KVD_GCM_IV_DEFAULT_SIZE 12
// Bounds ivlen, because iv below is an array of exactly this many bytes, so a longer IV has no
// room in the context.
#define KVD_GCM_IV_MAX_SIZE 128
// Sizes buf, so a tag longer than this has nowhere to go in the context.
#define KVD_GCM_TAG_MAX_SIZE 16
/* The explicit nonce and the tag of a TLS record. */
#define KVD_EVP_GCM_TLS_FIXED_IV_LEN 4
#define KVD_EVP_GCM_TLS_EXPLICIT_IV_LEN 8
// Equal to KVD_GCM_TAG_MAX_SIZE, so a TLS tag fills the whole of buf.
#define KVD_EVP_GCM_TLS_TAG_LEN 16
#define KVD_EVP_AEAD_TLS1_AAD_LEN 13

// These are the four values iv_state holds. They are plain unsigned constants rather than a scoped
// enum, so they compare and assign directly with the unsigned int field.
enum : unsigned int {
    KVD_IV_STATE_UNINITIALISED = 0,
    KVD_IV_STATE_BUFFERED = 1,
    KVD_IV_STATE_COPIED = 2,
    KVD_IV_STATE_FINISHED = 3,
};

// Declared ahead because the context keeps a pointer to this table and every function in the table
// takes the context.
struct PROV_GCM_HW;

struct PROV_GCM_CTX {
    unsigned int mode;
    size_t keylen;
    size_t ivlen;
    size_t taglen;
    size_t tls_aad_pad_sz;
    size_t tls_aad_len;
    // A 64-bit count, so it does not wrap at 32 bits where size_t is 32 bits wide.
    uint64_t tls_enc_records;
    size_t num;
    size_t bufsz;
    uint64_t flags;
    unsigned int iv_state;
    // One-bit fields hold only 0 or 1, so assign a boolean result to them, never a count or a
    // length.
    unsigned int enc : 1;
    unsigned int pad : 1;
    unsigned int key_set : 1;
    unsigned int iv_gen_rand : 1;
    unsigned int iv_gen : 1;
    unsigned char iv[KVD_GCM_IV_MAX_SIZE];
    unsigned char buf[KVD_GCM_TAG_MAX_SIZE];
    KVD_LIB_CTX *libctx;
    const PROV_GCM_HW *hw;
    GCM128_CONTEXT gcm;
    ctr128_f ctr;
    const void *ks;
};

struct PROV_GCM_HW {
    int (*setkey)(PROV_GCM_CTX *ctx, const unsigned char *key, size_t keylen);
    int (*setiv)(PROV_GCM_CTX *ctx, const unsigned char *iv, size_t ivlen);
    int (*aadupdate)(PROV_GCM_CTX *ctx, const unsigned char *aad, size_t aadlen);
    int (*cipherupdate)(PROV_GCM_CTX *ctx, const unsigned char *in, size_t len, unsigned char *out);
    int (*cipherfinal)(PROV_GCM_CTX *ctx, unsigned char *tag);
    // Does the whole operation in one call, taking the AAD, the data and the tag together, with
    // the tag length passed explicitly.
    int (*oneshot)(PROV_GCM_CTX *ctx, unsigned char *aad, size_t aad_len, const unsigned char *in,
                   size_t in_len, unsigned char *out, unsigned char *tag, size_t taglen);
};

extern "C" {
// Takes the key size in bits and the algorithm's hw table. The declarations in this block have C
// linkage, so their names stay unmangled for the dispatch tables.
void kvd_gcm_initctx(void *provctx, PROV_GCM_CTX *ctx, size_t keybits, const PROV_GCM_HW *hw);
KVD_FUNC_cipher_encrypt_init_fn kvd_gcm_einit;
KVD_FUNC_cipher_decrypt_init_fn kvd_gcm_dinit;
KVD_FUNC_cipher_get_ctx_params_fn kvd_gcm_get_ctx_params;
KVD_FUNC_cipher_set_ctx_params_fn kvd_gcm_set_ctx_params;
KVD_FUNC_cipher_update_fn kvd_gcm_stream_update;
KVD_FUNC_cipher_final_fn kvd_gcm_stream_final;
KVD_FUNC_cipher_cipher_fn kvd_gcm_cipher;

// These five have exactly the signatures of the PROV_GCM_HW members setiv through oneshot, so they
// can be stored as entries of that table.
int kvd_gcm_setiv(PROV_GCM_CTX *ctx, const unsigned char *iv, size_t ivlen);
int kvd_gcm_aad_update(PROV_GCM_CTX *ctx, const unsigned char *aad, size_t aad_len);
int kvd_gcm_cipher_update(PROV_GCM_CTX *ctx, const unsigned char *in, size_t len, unsigned char *out);
int kvd_gcm_cipher_final(PROV_GCM_CTX *ctx, unsigned char *tag);
int kvd_gcm_one_shot(PROV_GCM_CTX *ctx, unsigned char *aad, size_t aad_len, const unsigned char *in,
                     size_t in_len, unsigned char *out, unsigned char *tag, size_t tag_len);
}

#endif
