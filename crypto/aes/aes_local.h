// SPDX-License-Identifier: Apache-2.0
/*
 * The AES engines inside the aes area. Each engine's functions exist only on
 * the machine it is written for and are reached through the "aes" engine
 * table; the portable ones always exist.
 */
#ifndef KVD_AES_AES_LOCAL_H
#define KVD_AES_AES_LOCAL_H

#include <cstddef>

#include <korvid/aes.h>

namespace kvd::aes {

/* Portable bitsliced engine (the block functions are AES_encrypt and AES_decrypt). */
void ct_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
// AES_cbc_encrypt hands this only whole blocks and then continues the tail from the same ivec, so
// ivec has to come back holding the chaining value after the last whole block.
void ct_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                    unsigned char ivec[16], int enc);
// The length is counted in 16-byte blocks, not bytes, and ivec is const, so a caller that goes on
// after this call must advance the counter itself.
void ct_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                             const unsigned char ivec[16]);

#if defined(__x86_64__)
/* AES-NI; the key layout is shared with the VAES engines. */
int aesni_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks);
// Returns -1 for a null key or schedule and -2 for a size other than 128, 192 or 256 bits. The
// result is the encryption schedule reversed, with aesimc applied to the inner keys, so it serves
// only the decrypting calls below.
int aesni_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks);
// key is an AES_KEY built by the matching aesni_set_*_key, passed untyped so these fit the same
// block-function shape as the portable engine.
void aesni_encrypt(const unsigned char *in, unsigned char *out, const void *key);
void aesni_decrypt(const unsigned char *in, unsigned char *out, const void *key);
// Handles len / 16 blocks and leaves any trailing bytes untouched. A nonzero enc encrypts, and the
// schedule has to match that direction.
void aesni_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
// Encryption runs one block at a time because each block needs the previous ciphertext. Decryption
// runs eight blocks at once. Both store the last ciphertext block back into ivec.
void aesni_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                       unsigned char ivec[16], int enc);
// The counter is only the last four bytes of ivec, read big-endian. It wraps at 2^32 without
// carrying into byte 11. For example, a counter of 0xFFFFFFFF followed by one more block gives 0.
void aesni_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                const unsigned char ivec[16]);
// key2 encrypts iv once to make the first tweak, and key1 processes the data. A len below 16
// writes nothing. A partial last block is handled by ciphertext stealing over the last two blocks.
void aesni_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16]);
// key1 must be a decryption schedule here, while key2 stays an encryption schedule because the
// tweak is always produced by encrypting.
void aesni_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16]);

/* VAES over 256-bit (AVX2) and 512-bit (AVX-512) registers, on the AES-NI key schedule. */
void vaes256_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
// These take keys from aesni_set_encrypt_key or aesni_set_decrypt_key, and the ecb, cbc and xts
// functions follow the same enc and key rules as their aesni counterparts.
void vaes256_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                         unsigned char ivec[16], int enc);
void vaes256_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                  const unsigned char ivec[16]);
void vaes256_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16]);
void vaes256_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16]);
void vaes512_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
void vaes512_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                         unsigned char ivec[16], int enc);
void vaes512_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                  const unsigned char ivec[16]);
void vaes512_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16]);
void vaes512_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16]);
#endif

#if defined(__aarch64__)
/* ARMv8 cryptography extension (aes_armv8.cpp); the aes_v8_* names below forward here. */
int armv8_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks);
// The aes_v8_* functions pass their arguments through to these unchanged and return their results
// as they are.
int armv8_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks);
void armv8_encrypt(const unsigned char *in, unsigned char *out, const void *key);
void armv8_decrypt(const unsigned char *in, unsigned char *out, const void *key);
void armv8_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
void armv8_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                       unsigned char ivec[16], int enc);
void armv8_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                const unsigned char ivec[16]);
void armv8_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16]);
void armv8_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16]);
#endif

} // namespace kvd::aes

#if defined(__aarch64__)
/* ARMv8 cryptography extension; names as the cipher layer knows them. */
int aes_v8_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks);
// These are declared outside the namespace so the cipher layer can reach them under these names.
// They exist only on aarch64, like the armv8_* functions they forward to.
int aes_v8_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks);
void aes_v8_encrypt(const unsigned char *in, unsigned char *out, const void *key);
void aes_v8_decrypt(const unsigned char *in, unsigned char *out, const void *key);
void aes_v8_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc);
void aes_v8_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                        unsigned char ivec[16], int enc);
void aes_v8_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                 const unsigned char ivec[16]);
void aes_v8_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                        const AES_KEY *key2, const unsigned char iv[16]);
void aes_v8_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                        const AES_KEY *key2, const unsigned char iv[16]);
#endif

#endif
