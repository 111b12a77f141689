// SPDX-License-Identifier: Apache-2.0
/*
 * Stand-ins for public-key contexts inside digest contexts (see
 * docs/stand-ins.md). No public-key context can be made yet, so no digest
 * context owns one and none is ever a signature in progress; a context that
 * was handed a foreign one through EVP_MD_CTX_set_pkey_ctx does not own it.
 */
#include <korvid/err.h>

#include "crypto/evp/evp_local.h"
#include "crypto/internal/err.h"

namespace kvd::evp_standin {

int pkey_ctx_signature_operation(const EVP_PKEY_CTX *)
{
    return 0;
}

void pkey_ctx_free(EVP_PKEY_CTX *) {}

EVP_PKEY_CTX *pkey_ctx_dup(const EVP_PKEY_CTX *)
{
    return nullptr;
}

/* -2: the control is not supported, which digest init accepts. */
int pkey_ctx_ctrl(EVP_PKEY_CTX *, int, int, int, void *)
{
    return -2;
}

namespace {

int no_signature()
{
    KVD_RAISE(ERR_LIB_EVP, ERR_R_UNSUPPORTED);
    return 0;
}

} // namespace

int digest_sign_init(EVP_MD_CTX *, const EVP_MD *, ENGINE *)
{
    return no_signature();
}

int digest_verify_init(EVP_MD_CTX *, const EVP_MD *, ENGINE *)
{
    return no_signature();
}

int digest_sign_update(EVP_MD_CTX *, const void *, size_t)
{
    return no_signature();
}

int digest_verify_update(EVP_MD_CTX *, const void *, size_t)
{
    return no_signature();
}

int pkey_ctx_set_digest_params(EVP_PKEY_CTX *, const KVD_PARAM *)
{
    return -1;
}

int pkey_ctx_get_digest_params(EVP_PKEY_CTX *, KVD_PARAM *)
{
    return -1;
}

} // namespace kvd::evp_standin
