// SPDX-License-Identifier: Apache-2.0
/*
 * Static objects of the cipher families the library does not implement yet
 * (ARIA, Camellia, SM4, SEED, IDEA, CAST5, Blowfish, RC2, RC4, ChaCha20):
 * they carry their names and constants, and their legacy functions fail.
 */
#include <korvid/err.h>
#include <korvid/obj_mac.h>

#include "crypto/evp/evp_cipher_static.h"
#include "crypto/internal/err.h"

namespace kvd::evp_static {

// Raises an unsupported error and returns 0, so setting up any of these ciphers fails at init,
// before any data is passed.
int unbuilt_init(EVP_CIPHER_CTX *, const unsigned char *, const unsigned char *, int)
{
    // Records the reason for the failure before returning, as every function in this group does.
    KVD_RAISE(ERR_LIB_EVP, ERR_R_UNSUPPORTED);
    // 0 is the init failure result used throughout these files, as aes_init returns for a bad key.
    return 0;
}

/* -1 serves both conventions: a failure for a custom cipher, and not a success for the others. */
int unbuilt_do_cipher(EVP_CIPHER_CTX *, unsigned char *, const unsigned char *, size_t)
{
    // Raises the same unsupported error as init, so a failed update reports the same reason.
    KVD_RAISE(ERR_LIB_EVP, ERR_R_UNSUPPORTED);
    return -1;
}

// Every control request fails regardless of its type, including random-key and init requests that
// these objects' flags may trigger.
int unbuilt_ctrl(EVP_CIPHER_CTX *, int, int, void *)
{
    // The error is recorded first so a caller seeing the failure can find why.
    KVD_RAISE(ERR_LIB_EVP, ERR_R_UNSUPPORTED);
    // Returning 0 marks a failed request rather than an unknown type; des_ctrl returns -1 for
    // types it does not serve.
    return 0;
}

} // namespace kvd::evp_static

using kvd::evp_static::aead_flags;
using kvd::evp_static::unbuilt;

extern "C" {

// Each entry keeps the block size, key length and IV length a caller can query, even though no
// data can be processed. ECB tables have IV length 0, byte-oriented modes report block size 1, and
// GCM and CCM take a 12-byte IV. VARIABLE_LENGTH marks the CAST5, Blowfish, RC2 and RC4 key
// lengths as defaults, with RC2-40 and RC4-40 at 5 bytes and RC2-64 at 8. Both ChaCha20 entries
// take 32-byte keys, with a 16-byte IV for the bare stream and 12 for the AEAD form.
KVD_STATIC_CIPHER(EVP_aria_128_ecb, NID_aria_128_ecb, 16, 16, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_cbc, NID_aria_128_cbc, 16, 16, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_cfb1, NID_aria_128_cfb1, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_cfb8, NID_aria_128_cfb8, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_cfb128, NID_aria_128_cfb, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_ofb, NID_aria_128_ofb, 1, 16, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_ctr, NID_aria_128_ctr, 1, 16, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_gcm, NID_aria_128_gcm, 1, 16, 12, EVP_CIPH_GCM_MODE | aead_flags, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_128_ccm, NID_aria_128_ccm, 1, 16, 12, EVP_CIPH_CCM_MODE | aead_flags, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_ecb, NID_aria_192_ecb, 16, 24, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_cbc, NID_aria_192_cbc, 16, 24, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_cfb1, NID_aria_192_cfb1, 1, 24, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_cfb8, NID_aria_192_cfb8, 1, 24, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_cfb128, NID_aria_192_cfb, 1, 24, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_ofb, NID_aria_192_ofb, 1, 24, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_ctr, NID_aria_192_ctr, 1, 24, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_gcm, NID_aria_192_gcm, 1, 24, 12, EVP_CIPH_GCM_MODE | aead_flags, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_192_ccm, NID_aria_192_ccm, 1, 24, 12, EVP_CIPH_CCM_MODE | aead_flags, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_ecb, NID_aria_256_ecb, 16, 32, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_cbc, NID_aria_256_cbc, 16, 32, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_cfb1, NID_aria_256_cfb1, 1, 32, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_cfb8, NID_aria_256_cfb8, 1, 32, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_cfb128, NID_aria_256_cfb, 1, 32, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_ofb, NID_aria_256_ofb, 1, 32, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_ctr, NID_aria_256_ctr, 1, 32, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_gcm, NID_aria_256_gcm, 1, 32, 12, EVP_CIPH_GCM_MODE | aead_flags, unbuilt)
KVD_STATIC_CIPHER(EVP_aria_256_ccm, NID_aria_256_ccm, 1, 32, 12, EVP_CIPH_CCM_MODE | aead_flags, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_ecb, NID_camellia_128_ecb, 16, 16, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_cbc, NID_camellia_128_cbc, 16, 16, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_cfb1, NID_camellia_128_cfb1, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_cfb8, NID_camellia_128_cfb8, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_cfb128, NID_camellia_128_cfb, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_ofb, NID_camellia_128_ofb, 1, 16, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_128_ctr, NID_camellia_128_ctr, 1, 16, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_ecb, NID_camellia_192_ecb, 16, 24, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_cbc, NID_camellia_192_cbc, 16, 24, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_cfb1, NID_camellia_192_cfb1, 1, 24, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_cfb8, NID_camellia_192_cfb8, 1, 24, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_cfb128, NID_camellia_192_cfb, 1, 24, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_ofb, NID_camellia_192_ofb, 1, 24, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_192_ctr, NID_camellia_192_ctr, 1, 24, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_ecb, NID_camellia_256_ecb, 16, 32, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_cbc, NID_camellia_256_cbc, 16, 32, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_cfb1, NID_camellia_256_cfb1, 1, 32, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_cfb8, NID_camellia_256_cfb8, 1, 32, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_cfb128, NID_camellia_256_cfb, 1, 32, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_ofb, NID_camellia_256_ofb, 1, 32, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_camellia_256_ctr, NID_camellia_256_ctr, 1, 32, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_sm4_ecb, NID_sm4_ecb, 16, 16, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_sm4_cbc, NID_sm4_cbc, 16, 16, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_sm4_cfb128, NID_sm4_cfb, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_sm4_ofb, NID_sm4_ofb, 1, 16, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_sm4_ctr, NID_sm4_ctr, 1, 16, 16, EVP_CIPH_CTR_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_seed_ecb, NID_seed_ecb, 16, 16, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_seed_cbc, NID_seed_cbc, 16, 16, 16, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_seed_cfb128, NID_seed_cfb, 1, 16, 16, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_seed_ofb, NID_seed_ofb, 1, 16, 16, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_idea_ecb, NID_idea_ecb, 8, 16, 0, EVP_CIPH_ECB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_idea_cbc, NID_idea_cbc, 8, 16, 8, EVP_CIPH_CBC_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_idea_cfb64, NID_idea_cfb, 1, 16, 8, EVP_CIPH_CFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_idea_ofb, NID_idea_ofb, 1, 16, 8, EVP_CIPH_OFB_MODE, unbuilt)
KVD_STATIC_CIPHER(EVP_cast5_ecb, NID_cast5_ecb, 8, 16, 0, EVP_CIPH_ECB_MODE | EVP_CIPH_VARIABLE_LENGTH,
                  unbuilt)
KVD_STATIC_CIPHER(EVP_cast5_cbc, NID_cast5_cbc, 8, 16, 8, EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH,
                  unbuilt)
KVD_STATIC_CIPHER(EVP_cast5_cfb64, NID_cast5_cfb, 1, 16, 8, EVP_CIPH_CFB_MODE | EVP_CIPH_VARIABLE_LENGTH,
                  unbuilt)
KVD_STATIC_CIPHER(EVP_cast5_ofb, NID_cast5_ofb, 1, 16, 8, EVP_CIPH_OFB_MODE | EVP_CIPH_VARIABLE_LENGTH,
                  unbuilt)
KVD_STATIC_CIPHER(EVP_bf_ecb, NID_bf_ecb, 8, 16, 0, EVP_CIPH_ECB_MODE | EVP_CIPH_VARIABLE_LENGTH, unbuilt)
KVD_STATIC_CIPHER(EVP_bf_cbc, NID_bf_cbc, 8, 16, 8, EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH, unbuilt)
KVD_STATIC_CIPHER(EVP_bf_cfb64, NID_bf_cfb, 1, 16, 8, EVP_CIPH_CFB_MODE | EVP_CIPH_VARIABLE_LENGTH, unbuilt)
KVD_STATIC_CIPHER(EVP_bf_ofb, NID_bf_ofb, 1, 16, 8, EVP_CIPH_OFB_MODE | EVP_CIPH_VARIABLE_LENGTH, unbuilt)
KVD_STATIC_CIPHER(EVP_rc2_ecb, NID_rc2_ecb, 8, 16, 0,
                  EVP_CIPH_ECB_MODE | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT, unbuilt)
KVD_STATIC_CIPHER(EVP_rc2_cbc, NID_rc2_cbc, 8, 16, 8,
                  EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT, unbuilt)
KVD_STATIC_CIPHER(EVP_rc2_cfb64, NID_rc2_cfb, 1, 16, 8,
                  EVP_CIPH_CFB_MODE | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT, unbuilt)
KVD_STATIC_CIPHER(EVP_rc2_ofb, NID_rc2_ofb, 1, 16, 8,
                  EVP_CIPH_OFB_MODE | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT, unbuilt)
KVD_STATIC_CIPHER(EVP_rc2_40_cbc, NID_rc2_40_cbc, 8, 5, 8,
                  EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT, unbuilt)
KVD_STATIC_CIPHER(EVP_rc2_64_cbc, NID_rc2_64_cbc, 8, 8, 8,
                  EVP_CIPH_CBC_MODE | EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT, unbuilt)
KVD_STATIC_CIPHER(EVP_rc4, NID_rc4, 1, 16, 0, EVP_CIPH_VARIABLE_LENGTH, unbuilt)
KVD_STATIC_CIPHER(EVP_rc4_40, NID_rc4_40, 1, 5, 0, EVP_CIPH_VARIABLE_LENGTH, unbuilt)
KVD_STATIC_CIPHER(EVP_rc4_hmac_md5, NID_rc4_hmac_md5, 1, 16, 0,
                  EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_FLAG_AEAD_CIPHER, unbuilt)
KVD_STATIC_CIPHER(EVP_chacha20, NID_chacha20, 1, 32, 16, EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT,
                  unbuilt)
KVD_STATIC_CIPHER(EVP_chacha20_poly1305, NID_chacha20_poly1305, 1, 32, 12,
                  EVP_CIPH_STREAM_CIPHER | aead_flags, unbuilt)

} // extern "C"
