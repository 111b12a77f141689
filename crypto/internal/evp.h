// SPDX-License-Identifier: Apache-2.0
/*
 * The digest method and context records, shared by the EVP layer and the
 * pieces that build on digests (signatures, MACs, KDFs).
 */
#ifndef KVD_INTERNAL_EVP_H
#define KVD_INTERNAL_EVP_H

#include <korvid/core_dispatch.h>
#include <korvid/evp.h>

#include "crypto/internal/method.h"

/* Where a method object comes from, and so who frees it. */
#define EVP_ORIG_DYNAMIC 0 /* fetched from a provider, reference counted */
#define EVP_ORIG_GLOBAL 1  /* a static object of the library */
#define EVP_ORIG_METH 2    /* built by EVP_MD_meth_new / _dup */

/* Legacy members first; the fetched method's name, provider and count are in the base. */
struct evp_md_st : kvd::MethodBase {
    int type;
    int pkey_type;
    int md_size;
    unsigned long flags;
    int origin;
    EVP_MD_init_fn init;
    EVP_MD_update_fn update;
    EVP_MD_final_fn final;
    EVP_MD_copy_fn copy;
    EVP_MD_cleanup_fn cleanup;
    int block_size;
    int ctx_size;
    EVP_MD_ctrl_fn md_ctrl;

    KVD_FUNC_digest_newctx_fn *newctx;
    KVD_FUNC_digest_init_fn *dinit;
    KVD_FUNC_digest_update_fn *dupdate;
    KVD_FUNC_digest_final_fn *dfinal;
    KVD_FUNC_digest_digest_fn *digest;
    KVD_FUNC_digest_freectx_fn *freectx;
    KVD_FUNC_digest_dupctx_fn *dupctx;
    KVD_FUNC_digest_get_params_fn *get_params;
    KVD_FUNC_digest_set_ctx_params_fn *set_ctx_params;
    KVD_FUNC_digest_get_ctx_params_fn *get_ctx_params;
    KVD_FUNC_digest_gettable_params_fn *gettable_params;
    KVD_FUNC_digest_settable_ctx_params_fn *settable_ctx_params;
    KVD_FUNC_digest_gettable_ctx_params_fn *gettable_ctx_params;
};

struct evp_md_ctx_st {
    const EVP_MD *reqdigest; /* what the caller passed to the last init */
    const EVP_MD *digest;    /* what runs */
    ENGINE *engine;
    unsigned long flags;
    void *md_data;
    EVP_PKEY_CTX *pctx;
    EVP_MD_update_fn update;
    void *algctx;
    EVP_MD *fetched_digest;
};

/* Base64 context: the state of one streaming encode or decode. */
struct evp_Encode_Ctx_st {
    int num;    /* bytes (encoder) or characters (decoder) held back */
    int length; /* encoder input bytes per line */
    unsigned char enc_data[80];
    int line_num; /* kept zero */
    int flags;
};

/* Base64 context flags, set with evp_encode_ctx_set_flags after the init. */
#define EVP_ENCODE_CTX_NO_NEWLINES 0x1  /* the encoder writes no line feeds */
#define EVP_ENCODE_CTX_ALT_ALPHABET 0x2 /* "0-9A-Za-z./" in place of "A-Za-z0-9+/" */

extern "C" {
void evp_encode_ctx_set_flags(EVP_ENCODE_CTX *ctx, unsigned int flags);
/* The method constructor the generic fetch uses for digests, also for tests of table checks. */
void *kvd_evp_md_from_algorithm(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov);
/* Registers the static digests and their aliases in the object-name table (an init stage). */
int kvd_evp_add_all_digests(void);
/*
 * The MAC's own set_ctx_params, 0 when the method has none: EVP_MAC_CTX_set_params
 * answers 1 then, which a caller that needs the setting applied must not take for success.
 */
int kvd_evp_mac_ctx_set_params_strict(EVP_MAC_CTX *ctx, const KVD_PARAM params[]);
/* Reads a method's constants: 0 for NULL, -1 without provider, else get_params's answer. */
int kvd_evp_md_get_params_int(const EVP_MD *md, KVD_PARAM params[]);
}

#endif
