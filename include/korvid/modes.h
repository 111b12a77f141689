// SPDX-License-Identifier: Apache-2.0
/*
 * Block-cipher modes over any 128-bit block cipher: each routine takes the
 * cipher as a block function (and, where it helps, a bulk function that
 * processes many blocks per call) together with its key schedule.
 */
#ifndef KORVID_MODES_H
#define KORVID_MODES_H

#include <stddef.h>
#include <stdint.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

/* One block with the key schedule key. */
typedef void (*block128_f)(const unsigned char in[16], unsigned char out[16], const void *key);
/* len bytes (a multiple of 16) of CBC in the direction enc; ivec is updated. */
typedef void (*cbc128_f)(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                         unsigned char ivec[16], int enc);
/* len bytes (a multiple of 16) of ECB in the direction enc. */
typedef void (*ecb128_f)(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
/* blocks counter blocks from ivec, incrementing only its last 32 bits; ivec is not updated. */
typedef void (*ctr128_f)(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                         const unsigned char ivec[16]);
/* CCM with a 64-bit counter: encrypts blocks and folds them into the running MAC cmac. */
typedef void (*ccm128_f)(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                         const unsigned char ivec[16], unsigned char cmac[16]);

KORVID_API void CRYPTO_cbc128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                      const void *key, unsigned char ivec[16], block128_f block);
KORVID_API void CRYPTO_cbc128_decrypt(const unsigned char *in, unsigned char *out, size_t len,
                                      const void *key, unsigned char ivec[16], block128_f block);

/* The whole 16-byte ivec is a big-endian counter; ecount_buf and num carry a partial block. */
KORVID_API void CRYPTO_ctr128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                      const void *key, unsigned char ivec[16], unsigned char ecount_buf[16],
                                      unsigned int *num, block128_f block);
KORVID_API void CRYPTO_ctr128_encrypt_ctr32(const unsigned char *in, unsigned char *out, size_t len,
                                            const void *key, unsigned char ivec[16],
                                            unsigned char ecount_buf[16], unsigned int *num, ctr128_f ctr);

KORVID_API void CRYPTO_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                      const void *key, unsigned char ivec[16], int *num, block128_f block);
KORVID_API void CRYPTO_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                      const void *key, unsigned char ivec[16], int *num, int enc,
                                      block128_f block);
KORVID_API void CRYPTO_cfb128_8_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                        const void *key, unsigned char ivec[16], int *num, int enc,
                                        block128_f block);
/* bits is a count of bits. */
KORVID_API void CRYPTO_cfb128_1_encrypt(const unsigned char *in, unsigned char *out, size_t bits,
                                        const void *key, unsigned char ivec[16], int *num, int enc,
                                        block128_f block);

/* CBC ciphertext stealing: the return value is the output length, 0 on failure. */
KORVID_API size_t CRYPTO_cts128_encrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                              const void *key, unsigned char ivec[16], block128_f block);
KORVID_API size_t CRYPTO_cts128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                        const void *key, unsigned char ivec[16], cbc128_f cbc);
KORVID_API size_t CRYPTO_cts128_decrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                              const void *key, unsigned char ivec[16], block128_f block);
KORVID_API size_t CRYPTO_cts128_decrypt(const unsigned char *in, unsigned char *out, size_t len,
                                        const void *key, unsigned char ivec[16], cbc128_f cbc);
KORVID_API size_t CRYPTO_nistcts128_encrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                                  const void *key, unsigned char ivec[16], block128_f block);
KORVID_API size_t CRYPTO_nistcts128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                            const void *key, unsigned char ivec[16], cbc128_f cbc);
KORVID_API size_t CRYPTO_nistcts128_decrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                                  const void *key, unsigned char ivec[16], block128_f block);
KORVID_API size_t CRYPTO_nistcts128_decrypt(const unsigned char *in, unsigned char *out, size_t len,
                                            const void *key, unsigned char ivec[16], cbc128_f cbc);

/* GCM (SP 800-38D). */
typedef struct gcm128_context GCM128_CONTEXT;
KORVID_API GCM128_CONTEXT *CRYPTO_gcm128_new(void *key, block128_f block);
KORVID_API void CRYPTO_gcm128_init(GCM128_CONTEXT *ctx, void *key, block128_f block);
KORVID_API void CRYPTO_gcm128_setiv(GCM128_CONTEXT *ctx, const unsigned char *iv, size_t len);
/* 0 on success, -1 past the length limit, -2 after data. */
KORVID_API int CRYPTO_gcm128_aad(GCM128_CONTEXT *ctx, const unsigned char *aad, size_t len);
KORVID_API int CRYPTO_gcm128_encrypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                     size_t len);
KORVID_API int CRYPTO_gcm128_decrypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                     size_t len);
KORVID_API int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                           size_t len, ctr128_f stream);
KORVID_API int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                           size_t len, ctr128_f stream);
/* 0 when tag (at most 16 bytes) equals the computed tag, compared in constant time. */
KORVID_API int CRYPTO_gcm128_finish(GCM128_CONTEXT *ctx, const unsigned char *tag, size_t len);
KORVID_API void CRYPTO_gcm128_tag(GCM128_CONTEXT *ctx, unsigned char *tag, size_t len);
KORVID_API void CRYPTO_gcm128_release(GCM128_CONTEXT *ctx);

/* CCM (RFC 3610, SP 800-38C): M is the tag length, L the length-field size. */
typedef struct ccm128_context CCM128_CONTEXT;
KORVID_API void CRYPTO_ccm128_init(CCM128_CONTEXT *ctx, unsigned int M, unsigned int L, void *key,
                                   block128_f block);
KORVID_API int CRYPTO_ccm128_setiv(CCM128_CONTEXT *ctx, const unsigned char *nonce, size_t nlen, size_t mlen);
KORVID_API void CRYPTO_ccm128_aad(CCM128_CONTEXT *ctx, const unsigned char *aad, size_t alen);
KORVID_API int CRYPTO_ccm128_encrypt(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out,
                                     size_t len);
KORVID_API int CRYPTO_ccm128_decrypt(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out,
                                     size_t len);
KORVID_API int CRYPTO_ccm128_encrypt_ccm64(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out,
                                           size_t len, ccm128_f stream);
KORVID_API int CRYPTO_ccm128_decrypt_ccm64(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out,
                                           size_t len, ccm128_f stream);
KORVID_API size_t CRYPTO_ccm128_tag(CCM128_CONTEXT *ctx, unsigned char *tag, size_t len);

/* XTS (IEEE 1619): key1 encrypts the data, key2 the tweak. */
typedef struct xts128_context {
    void *key1, *key2;
    block128_f block1, block2;
} XTS128_CONTEXT;
/* One data unit of at least 16 bytes; 0 on success, -1 on failure. */
KORVID_API int CRYPTO_xts128_encrypt(const XTS128_CONTEXT *ctx, const unsigned char iv[16],
                                     const unsigned char *inp, unsigned char *out, size_t len, int enc);

/* Key wrap (RFC 3394) and key wrap with padding (RFC 5649); 0 on failure, else the output length. */
KORVID_API size_t CRYPTO_128_wrap(void *key, const unsigned char *iv, unsigned char *out,
                                  const unsigned char *in, size_t inlen, block128_f block);
KORVID_API size_t CRYPTO_128_unwrap(void *key, const unsigned char *iv, unsigned char *out,
                                    const unsigned char *in, size_t inlen, block128_f block);
KORVID_API size_t CRYPTO_128_wrap_pad(void *key, const unsigned char *icv, unsigned char *out,
                                      const unsigned char *in, size_t inlen, block128_f block);
KORVID_API size_t CRYPTO_128_unwrap_pad(void *key, const unsigned char *icv, unsigned char *out,
                                        const unsigned char *in, size_t inlen, block128_f block);

/* OCB (RFC 7253). */
typedef struct ocb128_context OCB128_CONTEXT;
/* Many whole blocks at once: start is the number of the first block, offset and checksum are updated. */
typedef void (*ocb128_f)(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                         size_t start_block_num, unsigned char offset_i[16], const unsigned char L_[][16],
                         unsigned char checksum[16]);
KORVID_API OCB128_CONTEXT *CRYPTO_ocb128_new(void *keyenc, void *keydec, block128_f encrypt,
                                             block128_f decrypt, ocb128_f stream);
KORVID_API int CRYPTO_ocb128_init(OCB128_CONTEXT *ctx, void *keyenc, void *keydec, block128_f encrypt,
                                  block128_f decrypt, ocb128_f stream);
KORVID_API int CRYPTO_ocb128_copy_ctx(OCB128_CONTEXT *dest, OCB128_CONTEXT *src, void *keyenc, void *keydec);
KORVID_API int CRYPTO_ocb128_setiv(OCB128_CONTEXT *ctx, const unsigned char *iv, size_t len, size_t taglen);
KORVID_API int CRYPTO_ocb128_aad(OCB128_CONTEXT *ctx, const unsigned char *aad, size_t len);
KORVID_API int CRYPTO_ocb128_encrypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                     size_t len);
KORVID_API int CRYPTO_ocb128_decrypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                     size_t len);
KORVID_API int CRYPTO_ocb128_finish(OCB128_CONTEXT *ctx, const unsigned char *tag, size_t len);
KORVID_API int CRYPTO_ocb128_tag(OCB128_CONTEXT *ctx, unsigned char *tag, size_t len);
KORVID_API void CRYPTO_ocb128_cleanup(OCB128_CONTEXT *ctx);

KORVID_END_DECLS

#endif
