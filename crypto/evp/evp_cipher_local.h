// SPDX-License-Identifier: Apache-2.0
/*
 * The cipher method and context records. A method object is one record for
 * all three origins: fetched (provider functions filled, reference counted),
 * static and method-built (legacy functions, never counted).
 */
#ifndef KVD_EVP_CIPHER_LOCAL_H
#define KVD_EVP_CIPHER_LOCAL_H

#include <korvid/core_dispatch.h>
#include <korvid/evp.h>

#include "crypto/internal/evp.h"

struct evp_cipher_st : kvd::MethodBase {
    int nid;
    int block_size;
    int key_len;
    int iv_len;
    unsigned long flags;
    int origin;
    EVP_CIPHER_init_fn init;
    EVP_CIPHER_do_cipher_fn do_cipher;
    EVP_CIPHER_cleanup_fn cleanup;
    int ctx_size;
    EVP_CIPHER_asn1_fn set_asn1_parameters;
    EVP_CIPHER_asn1_fn get_asn1_parameters;
    EVP_CIPHER_ctrl_fn ctrl;
    void *app_data;

    KVD_FUNC_cipher_newctx_fn *newctx;
    KVD_FUNC_cipher_encrypt_init_fn *einit;
    KVD_FUNC_cipher_decrypt_init_fn *dinit;
    KVD_FUNC_cipher_update_fn *cupdate;
    KVD_FUNC_cipher_final_fn *cfinal;
    KVD_FUNC_cipher_cipher_fn *ccipher;
    KVD_FUNC_cipher_freectx_fn *freectx;
    KVD_FUNC_cipher_dupctx_fn *dupctx;
    KVD_FUNC_cipher_get_params_fn *get_params;
    KVD_FUNC_cipher_get_ctx_params_fn *get_ctx_params;
    KVD_FUNC_cipher_set_ctx_params_fn *set_ctx_params;
    KVD_FUNC_cipher_gettable_params_fn *gettable_params;
    KVD_FUNC_cipher_gettable_ctx_params_fn *gettable_ctx_params;
    KVD_FUNC_cipher_settable_ctx_params_fn *settable_ctx_params;
};

struct evp_cipher_ctx_st {
    const EVP_CIPHER *cipher;
    ENGINE *engine;
    int encrypt;
    int buf_len; /* bytes waiting in buf */
    unsigned char oiv[EVP_MAX_IV_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    unsigned char buf[EVP_MAX_BLOCK_LENGTH];
    int num; /* position in the keystream block (CFB, OFB, CTR) */
    void *app_data;
    int key_len;
    int iv_len;
    unsigned long flags;
    void *cipher_data; /* the legacy functions' state */
    int final_used;    /* a decrypted block is held back in final */
    int block_mask;
    unsigned char final[EVP_MAX_BLOCK_LENGTH];
    void *algctx;
    EVP_CIPHER *fetched_cipher;
};

/* Context flag bits the interface keeps for itself. */
#define EVP_CIPH_CTX_NO_PADDING EVP_CIPH_NO_PADDING

extern "C" {
/* The method constructor the generic fetch uses for ciphers, also for tests of table checks. */
void *kvd_evp_cipher_from_algorithm(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov);
/* Registers the static ciphers and their aliases in the object-name table (an init stage). */
int kvd_evp_add_all_ciphers(void);
/* Reads a method's constants: 0 for NULL, -1 without provider, else get_params's answer. */
int kvd_evp_cipher_get_params_int(const EVP_CIPHER *cipher, KVD_PARAM params[]);
/* A context's parameters: -1 without provider, 0 with "cannot get/set parameters" when it lacks the function. */
int kvd_evp_cipher_ctx_get_params_int(const EVP_CIPHER_CTX *ctx, KVD_PARAM params[]);
int kvd_evp_cipher_ctx_set_params_int(EVP_CIPHER_CTX *ctx, const KVD_PARAM params[]);
}

#endif
