// SPDX-License-Identifier: Apache-2.0
/* Pieces private to the EVP layer. */
#ifndef KVD_EVP_LOCAL_H
#define KVD_EVP_LOCAL_H

#include "crypto/internal/evp.h"

/* Public-key operations a digest context may carry. */
#define EVP_PKEY_OP_SIGNCTX 128
#define EVP_PKEY_OP_VERIFYCTX 256
#define EVP_PKEY_OP_TYPE_SIG 496
#define EVP_PKEY_CTRL_DIGESTINIT 7

/*
 * What the digest layer asks of a public-key context. Keys are not built
 * yet: these are stand-ins (crypto/evp/pkey_standins.cpp), listed in
 * docs/stand-ins.md.
 */
namespace kvd::evp_standin {
/* The signature operation in progress on pctx (128 or 256), else 0. */
int pkey_ctx_signature_operation(const EVP_PKEY_CTX *pctx);
void pkey_ctx_free(EVP_PKEY_CTX *pctx);
EVP_PKEY_CTX *pkey_ctx_dup(const EVP_PKEY_CTX *pctx);
int pkey_ctx_ctrl(EVP_PKEY_CTX *pctx, int optype, int cmd, int p1, void *p2);
/* Digest-sign and digest-verify forwarding: fail cleanly. */
int digest_sign_init(EVP_MD_CTX *ctx, const EVP_MD *md, ENGINE *e);
int digest_verify_init(EVP_MD_CTX *ctx, const EVP_MD *md, ENGINE *e);
int digest_sign_update(EVP_MD_CTX *ctx, const void *data, size_t dsize);
int digest_verify_update(EVP_MD_CTX *ctx, const void *data, size_t dsize);
/* The signature implementation's digest parameters, when one is in progress: -1 when none. */
int pkey_ctx_set_digest_params(EVP_PKEY_CTX *pctx, const KVD_PARAM params[]);
int pkey_ctx_get_digest_params(EVP_PKEY_CTX *pctx, KVD_PARAM params[]);
}

#endif
