// SPDX-License-Identifier: Apache-2.0
/*
 * The convenience modes of the low-level AES interface, on the portable
 * engine. CBC runs whole blocks through the engine's batched path and
 * leaves a short tail to the generic mode; the others are the generic
 * modes over AES_encrypt / AES_decrypt.
 */
#include <korvid/aes.h>
#include <korvid/modes.h>

#include "crypto/aes/aes_local.h"

namespace {

// Adapts AES_encrypt to the untyped-key block-function shape the generic modes take.
void encrypt_block(const unsigned char *in, unsigned char *out, const void *key)
{
    AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
}

void decrypt_block(const unsigned char *in, unsigned char *out, const void *key)
{
    AES_decrypt(in, out, static_cast<const AES_KEY *>(key));
}

} // namespace

extern "C" {

// Handles exactly one 16-byte block. Any enc other than AES_ENCRYPT decrypts, so key must be a
// decryption schedule in that case.
void AES_ecb_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key, const int enc)
{
    if (enc == AES_ENCRYPT)
        AES_encrypt(in, out, key);
    else
        AES_decrypt(in, out, key);
}

void AES_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                     unsigned char *ivec, const int enc)
{
    // Clearing the low four bits keeps only whole blocks. For example, a length of 37 gives whole
    // = 32, and the 5 remaining bytes go to the generic mode.
    const size_t whole = length & ~size_t(15);
    kvd::aes::ct_cbc_encrypt(in, out, whole, key, ivec, enc);
    if (whole == length)
        return;
    // The generic mode continues from the ivec that the batched engine left after the whole
    // blocks.
    if (enc == AES_ENCRYPT)
        CRYPTO_cbc128_encrypt(in + whole, out + whole, length - whole, key, ivec, encrypt_block);
    else
        CRYPTO_cbc128_decrypt(in + whole, out + whole, length - whole, key, ivec, decrypt_block);
}

// CFB and OFB use only the forward cipher in both directions, so these calls pass encrypt_block
// and need an encryption schedule even when decrypting.
void AES_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                        unsigned char *ivec, int *num, const int enc)
{
    CRYPTO_cfb128_encrypt(in, out, length, key, ivec, num, enc, encrypt_block);
}

void AES_cfb1_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                      unsigned char *ivec, int *num, const int enc)
{
    CRYPTO_cfb128_1_encrypt(in, out, length, key, ivec, num, enc, encrypt_block);
}

void AES_cfb8_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                      unsigned char *ivec, int *num, const int enc)
{
    CRYPTO_cfb128_8_encrypt(in, out, length, key, ivec, num, enc, encrypt_block);
}

void AES_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                        unsigned char *ivec, int *num)
{
    CRYPTO_ofb128_encrypt(in, out, length, key, ivec, num, encrypt_block);
}

int AES_wrap_key(AES_KEY *key, const unsigned char *iv, unsigned char *out, const unsigned char *in,
                 unsigned int inlen)
{
    // The generic wrap result is narrowed to int for the public signature. Wrapping uses the
    // forward cipher, so key must be an encryption schedule.
    return static_cast<int>(CRYPTO_128_wrap(key, iv, out, in, inlen, encrypt_block));
}

int AES_unwrap_key(AES_KEY *key, const unsigned char *iv, unsigned char *out, const unsigned char *in,
                   unsigned int inlen)
{
    // Unwrapping runs the inverse cipher through decrypt_block, so this call needs a schedule from
    // the decryption key setup.
    return static_cast<int>(CRYPTO_128_unwrap(key, iv, out, in, inlen, decrypt_block));
}

} // extern "C"
