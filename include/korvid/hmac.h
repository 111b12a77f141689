// SPDX-License-Identifier: Apache-2.0
/*
 * The per-algorithm HMAC interface, over the digest interface. A context is
 * keyed once and may be restarted with HMAC_Init_ex(ctx, NULL, 0, NULL, NULL)
 * for the next message under the same key.
 */
#ifndef KORVID_HMAC_H
#define KORVID_HMAC_H

#include <stddef.h>

#include <korvid/evp.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* The largest digest block size a key is padded to. */
#define HMAC_MAX_MD_CBLOCK 144

typedef struct hmac_ctx_st HMAC_CTX;

/* NULL on allocation failure. */
KORVID_API HMAC_CTX *HMAC_CTX_new(void);
/* Wipes and frees; NULL is allowed. */
KORVID_API void HMAC_CTX_free(HMAC_CTX *ctx);
/* Forgets the digest and key; 0 when a digest context cannot be made. */
KORVID_API int HMAC_CTX_reset(HMAC_CTX *ctx);
KORVID_API int HMAC_CTX_copy(HMAC_CTX *dctx, HMAC_CTX *sctx);
KORVID_API void HMAC_CTX_set_flags(HMAC_CTX *ctx, unsigned long flags);
KORVID_API const EVP_MD *HMAC_CTX_get_md(const HMAC_CTX *ctx);
/*
 * Keys the context (key NULL: keeps the key and restarts). A negative len,
 * an extendable-output digest, or a new digest without a key fails with 0.
 * A key longer than the digest's block is hashed first.
 */
KORVID_API int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, int len, const EVP_MD *md, ENGINE *impl);
KORVID_API int HMAC_Init(HMAC_CTX *ctx, const void *key, int len, const EVP_MD *md);
KORVID_API int HMAC_Update(HMAC_CTX *ctx, const unsigned char *data, size_t len);
/* out needs room for the digest size; *len (when given) receives it. */
KORVID_API int HMAC_Final(HMAC_CTX *ctx, unsigned char *md, unsigned int *len);
KORVID_API size_t HMAC_size(const HMAC_CTX *ctx);
/*
 * One-shot HMAC in the default context. out NULL uses a buffer of the
 * library (not safe between threads). Returns the output, or NULL.
 */
KORVID_API unsigned char *HMAC(const EVP_MD *evp_md, const void *key, int key_len, const unsigned char *d,
                               size_t n, unsigned char *md, unsigned int *md_len);

KORVID_END_DECLS

#endif
