// SPDX-License-Identifier: Apache-2.0
/*
 * Context life of the AEAD ciphers whose algorithm context starts with a framework context
 * called base: newctx, freectx and get_params from the constants, and the dispatch table.
 */
#ifndef KVD_PROVIDERS_CIPHER_AEAD_IMPL_H
#define KVD_PROVIDERS_CIPHER_AEAD_IMPL_H

#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphercommon.h"

// The flags every AEAD cipher here reports through its get_params, as Aes_ccm passes them. In the
// table below, G supplies the static newctx, freectx, dupctx and get_params; the gettable and
// settable lists are shared by all AEADs; the rest is chosen by pasting prefix into the name. With
// prefix ccm, encrypt init resolves to kvd_ccm_einit and update to kvd_ccm_stream_update, so a
// framework needs functions of exactly those names, and a prefix without them fails at compile
// time.
#define KVD_AEAD_FLAGS (KVD_CIPHER_FLAG_AEAD | KVD_CIPHER_FLAG_CUSTOM_IV)

/* One AEAD table: prefix is gcm or ccm (the framework), G the algorithm's Newctx-style type. */
#define KVD_AEAD_CIPHER_TABLE(name, G, prefix)                                                               \
    const KVD_DISPATCH_ENTRY name[] = {                                                                      \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_NEWCTX, &G::newctx),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FREECTX, &G::freectx),                                               \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DUPCTX, &G::dupctx),                                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, kvd_##prefix##_einit),                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_DECRYPT_INIT, kvd_##prefix##_dinit),                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_UPDATE, kvd_##prefix##_stream_update),                               \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_FINAL, kvd_##prefix##_stream_final),                                 \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_CIPHER, kvd_##prefix##_cipher),                                      \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_PARAMS, &G::get_params),                                         \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_PARAMS, kvd_cipher_generic_gettable_params),                \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, kvd_##prefix##_get_ctx_params),                      \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, kvd_##prefix##_set_ctx_params),                      \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, kvd_cipher_aead_gettable_ctx_params),           \
        KVD_DISPATCH_FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, kvd_cipher_aead_settable_ctx_params),           \
        KVD_DISPATCH_END,                                                                                    \
    }

#endif
