// SPDX-License-Identifier: Apache-2.0
/*
 * AES (FIPS 197): the low-level block interface and its convenience modes.
 * These functions are the portable constant-time engine: no table is read
 * at a secret index. The processor engines are reached through the cipher
 * interface, which picks the fastest one present.
 */
#ifndef KORVID_AES_H
#define KORVID_AES_H

#include <stddef.h>
#include <stdint.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define AES_ENCRYPT 1
#define AES_DECRYPT 0

#define AES_MAXNR 14
#define AES_BLOCK_SIZE 16

/* A key schedule; the layout of the round keys is the engine's own. */
struct aes_key_st {
    uint32_t rd_key[4 * (AES_MAXNR + 1)];
    int rounds;
};
typedef struct aes_key_st AES_KEY;

/* Describes the engine behind these functions: "aes(partial)". */
KORVID_API const char *AES_options(void);

/* 0 on success, -1 for a null key or schedule, -2 for bits other than 128, 192 or 256. */
KORVID_API int AES_set_encrypt_key(const unsigned char *userKey, const int bits, AES_KEY *key);
KORVID_API int AES_set_decrypt_key(const unsigned char *userKey, const int bits, AES_KEY *key);

/* One 16-byte block; in and out may be the same buffer. */
KORVID_API void AES_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key);
KORVID_API void AES_decrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key);

/* enc is AES_ENCRYPT or AES_DECRYPT; the key schedule must match it. */
KORVID_API void AES_ecb_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key,
                                const int enc);
KORVID_API void AES_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                const AES_KEY *key, unsigned char *ivec, const int enc);
/* CFB and OFB always use the encryption schedule; num carries the position within a block. */
KORVID_API void AES_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                   const AES_KEY *key, unsigned char *ivec, int *num, const int enc);
/* length is in bits. */
KORVID_API void AES_cfb1_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                 const AES_KEY *key, unsigned char *ivec, int *num, const int enc);
KORVID_API void AES_cfb8_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                 const AES_KEY *key, unsigned char *ivec, int *num, const int enc);
KORVID_API void AES_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                   const AES_KEY *key, unsigned char *ivec, int *num);
/* Infinite garble extension; ivec holds 32 bytes. */
KORVID_API void AES_ige_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                const AES_KEY *key, unsigned char *ivec, const int enc);
/* Bidirectional IGE over two keys; ivec holds 64 bytes. */
KORVID_API void AES_bi_ige_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                                   const AES_KEY *key, const AES_KEY *key2, const unsigned char *ivec,
                                   const int enc);

/* RFC 3394 key wrap; iv null means the default. Returns the output length, or 0 or -1 on failure. */
KORVID_API int AES_wrap_key(AES_KEY *key, const unsigned char *iv, unsigned char *out,
                            const unsigned char *in, unsigned int inlen);
KORVID_API int AES_unwrap_key(AES_KEY *key, const unsigned char *iv, unsigned char *out,
                              const unsigned char *in, unsigned int inlen);

KORVID_END_DECLS

#endif
