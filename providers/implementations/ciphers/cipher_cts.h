// SPDX-License-Identifier: Apache-2.0
/* CBC with ciphertext stealing over any generic CBC cipher context. */
#ifndef KVD_PROVIDERS_CIPHER_CTS_H
#define KVD_PROVIDERS_CIPHER_CTS_H

#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphercommon.h"

extern "C" {
// Every entry point casts its context to PROV_CIPHER_CTX, so the generic context type named in the
// table must begin with one.
KVD_FUNC_cipher_encrypt_init_fn kvd_cipher_cbc_cts_einit;
KVD_FUNC_cipher_decrypt_init_fn kvd_cipher_cbc_cts_dinit;
// Update handles the whole message in one call per init, and final always produces 0 bytes.
KVD_FUNC_cipher_update_fn kvd_cipher_cbc_cts_block_update;
KVD_FUNC_cipher_final_fn kvd_cipher_cbc_cts_block_final;
// These add CTS_MODE to the generic context parameters, then delegate the rest.
KVD_FUNC_cipher_get_ctx_params_fn kvd_cipher_cbc_cts_get_ctx_params;
KVD_FUNC_cipher_set_ctx_params_fn kvd_cipher_cbc_cts_set_ctx_params;
// The settable list offers only padding, num and CTS_MODE, and the gettable list adds CTS_MODE to
// the generic lengths and IVs.
KVD_FUNC_cipher_gettable_ctx_params_fn kvd_cipher_cbc_cts_gettable_ctx_params;
KVD_FUNC_cipher_settable_ctx_params_fn kvd_cipher_cbc_cts_settable_ctx_params;
}

/* The table of a CTS cipher whose generic CBC type (Generic_cipher) is G. */
#define KVD_CTS_CIPHER_TABLE(name, G)                                                                        \
    const KVD_DISPATCH_ENTRY name[] = {                                                                      \
        KVD_GENERIC_CIPHER_COMMON_FNS(G),                                                                    \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, kvd_cipher_cbc_cts_einit),                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, kvd_cipher_cbc_cts_dinit),                             \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, kvd_cipher_cbc_cts_block_update),                            \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, kvd_cipher_cbc_cts_block_final),                              \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, kvd_cipher_generic_cipher),                                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, kvd_cipher_cbc_cts_get_ctx_params),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, kvd_cipher_cbc_cts_set_ctx_params),                  \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, kvd_cipher_cbc_cts_gettable_ctx_params),        \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, kvd_cipher_cbc_cts_settable_ctx_params),        \
        KVD_DISPATCH_END,                                                                                    \
    }

#endif
