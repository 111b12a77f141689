// SPDX-License-Identifier: Apache-2.0
/*
 * The ARMv8 engine under the names the cipher layer knows it by. The
 * instructions themselves live in aes_armv8.cpp, the only file compiled for
 * the cryptography extension.
 */
#if defined(__aarch64__)

#include "crypto/aes/aes_local.h"

using namespace kvd::aes;

// Passes the armv8 result through as it is, so the failure values of the key setup reach the
// cipher layer unchanged.
int aes_v8_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    return armv8_set_encrypt_key(key, bits, ks);
}

int aes_v8_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    return armv8_set_decrypt_key(key, bits, ks);
}

// key is the AES_KEY filled by the matching aes_v8_set_*_key call. Decrypting needs the decryption
// schedule.
void aes_v8_encrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    armv8_encrypt(in, out, key);
}

void aes_v8_decrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    armv8_decrypt(in, out, key);
}

// Arguments pass straight through, so the len, enc and ivec rules are those of the armv8_*
// functions.
void aes_v8_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    armv8_ecb_encrypt(in, out, len, key, enc);
}

void aes_v8_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                        unsigned char ivec[16], int enc)
{
    armv8_cbc_encrypt(in, out, len, key, ivec, enc);
}

void aes_v8_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                 const unsigned char ivec[16])
{
    armv8_ctr32_encrypt_blocks(in, out, blocks, key, ivec);
}

// For XTS, key1 holds the data schedule and key2 the tweak schedule, in the same order as in the
// armv8 functions.
void aes_v8_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                        const AES_KEY *key2, const unsigned char iv[16])
{
    armv8_xts_encrypt(in, out, len, key1, key2, iv);
}

void aes_v8_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                        const AES_KEY *key2, const unsigned char iv[16])
{
    armv8_xts_decrypt(in, out, len, key1, key2, iv);
}

#endif
