// SPDX-License-Identifier: Apache-2.0
/*
 * CMAC (NIST SP 800-38B) over a cipher context: the message authentication
 * code of any 64- or 128-bit block cipher in CBC mode.
 */
#ifndef KORVID_CMAC_H
#define KORVID_CMAC_H

#include <stddef.h>

#include <korvid/evp.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct CMAC_CTX_st CMAC_CTX;

/* A context without key, or NULL when out of memory (nothing queued). */
KORVID_API CMAC_CTX *CMAC_CTX_new(void);
/* Wipes and releases everything; NULL does nothing. */
KORVID_API void CMAC_CTX_free(CMAC_CTX *ctx);
/* Resets the cipher context and wipes the subkeys and blocks; the context is keyless again. */
KORVID_API void CMAC_CTX_cleanup(CMAC_CTX *ctx);
/* Copies a keyed context (0 for a keyless one). */
KORVID_API int CMAC_CTX_copy(CMAC_CTX *out, const CMAC_CTX *in);
/* The cipher context inside, borrowed. */
KORVID_API EVP_CIPHER_CTX *CMAC_CTX_get0_cipher_ctx(CMAC_CTX *ctx);
/*
 * Sets the cipher (a CBC cipher, block size 8 or 16) and/or the key. With
 * every argument NULL/0 it restarts the MAC with the key already set (0 if
 * there is none). 1 or 0.
 */
KORVID_API int CMAC_Init(CMAC_CTX *ctx, const void *key, size_t keylen, const EVP_CIPHER *cipher,
                         ENGINE *impl);
/* 0 without a key; a length of 0 succeeds. */
KORVID_API int CMAC_Update(CMAC_CTX *ctx, const void *data, size_t dlen);
/* Writes the block-size MAC to out (NULL only reports the length through poutlen). 0 without a key. */
KORVID_API int CMAC_Final(CMAC_CTX *ctx, unsigned char *out, size_t *poutlen);
/* Lets more data follow a final: the MAC then covers everything given so far. */
KORVID_API int CMAC_resume(CMAC_CTX *ctx);

KORVID_END_DECLS

#endif
