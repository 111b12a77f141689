// SPDX-License-Identifier: Apache-2.0
/*
 * The static AES objects. Init with one fetches the provider AES of its NID;
 * the legacy functions serve method-built copies (EVP_CIPHER_meth_dup).
 */
#include <korvid/obj_mac.h>

#include "crypto/evp/evp_cipher_static.h"

namespace {

using kvd::evp_static::aead_flags;
using kvd::evp_static::Legacy;

constexpr unsigned long wrap_flags =
    EVP_CIPH_WRAP_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_FLAG_CUSTOM_CIPHER;
constexpr unsigned long xts_flags = EVP_CIPH_XTS_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT
                                    | EVP_CIPH_CTRL_INIT | EVP_CIPH_CUSTOM_COPY;

/* The AES engines and mode routines are not on this branch yet: every mode fails cleanly. */
constexpr Legacy aes_ecb = kvd::evp_static::unbuilt;
constexpr Legacy aes_cbc = kvd::evp_static::unbuilt;
constexpr Legacy aes_cfb1 = kvd::evp_static::unbuilt;
constexpr Legacy aes_cfb8 = kvd::evp_static::unbuilt;
constexpr Legacy aes_cfb128 = kvd::evp_static::unbuilt;
constexpr Legacy aes_ofb = kvd::evp_static::unbuilt;
constexpr Legacy aes_ctr = kvd::evp_static::unbuilt;
constexpr Legacy aes_gcm = kvd::evp_static::unbuilt;
constexpr Legacy aes_ccm = kvd::evp_static::unbuilt;
constexpr Legacy aes_ocb = kvd::evp_static::unbuilt;
constexpr Legacy aes_wrap = kvd::evp_static::unbuilt;
constexpr Legacy aes_wrap_pad = kvd::evp_static::unbuilt;
constexpr Legacy aes_xts = kvd::evp_static::unbuilt;

} // namespace

extern "C" {

KVD_STATIC_CIPHER(EVP_aes_128_ecb, NID_aes_128_ecb, 16, 16, 0, EVP_CIPH_ECB_MODE, aes_ecb)
KVD_STATIC_CIPHER(EVP_aes_128_cbc, NID_aes_128_cbc, 16, 16, 16, EVP_CIPH_CBC_MODE, aes_cbc)
KVD_STATIC_CIPHER(EVP_aes_128_cfb1, NID_aes_128_cfb1, 1, 16, 16, EVP_CIPH_CFB_MODE, aes_cfb1)
KVD_STATIC_CIPHER(EVP_aes_128_cfb8, NID_aes_128_cfb8, 1, 16, 16, EVP_CIPH_CFB_MODE, aes_cfb8)
KVD_STATIC_CIPHER(EVP_aes_128_cfb128, NID_aes_128_cfb, 1, 16, 16, EVP_CIPH_CFB_MODE, aes_cfb128)
KVD_STATIC_CIPHER(EVP_aes_128_ofb, NID_aes_128_ofb, 1, 16, 16, EVP_CIPH_OFB_MODE, aes_ofb)
KVD_STATIC_CIPHER(EVP_aes_128_ctr, NID_aes_128_ctr, 1, 16, 16, EVP_CIPH_CTR_MODE, aes_ctr)
KVD_STATIC_CIPHER(EVP_aes_128_gcm, NID_aes_128_gcm, 1, 16, 12, EVP_CIPH_GCM_MODE | aead_flags, aes_gcm)
KVD_STATIC_CIPHER(EVP_aes_128_ccm, NID_aes_128_ccm, 1, 16, 12, EVP_CIPH_CCM_MODE | aead_flags, aes_ccm)
KVD_STATIC_CIPHER(EVP_aes_128_ocb, NID_aes_128_ocb, 16, 16, 12, EVP_CIPH_OCB_MODE | aead_flags, aes_ocb)
KVD_STATIC_CIPHER(EVP_aes_128_wrap, NID_aes_128_wrap, 8, 16, 8, wrap_flags, aes_wrap)
KVD_STATIC_CIPHER(EVP_aes_128_wrap_pad, NID_aes_128_wrap_pad, 8, 16, 4, wrap_flags, aes_wrap_pad)
KVD_STATIC_CIPHER(EVP_aes_128_xts, NID_aes_128_xts, 1, 32, 16, xts_flags, aes_xts)
KVD_STATIC_CIPHER(EVP_aes_192_ecb, NID_aes_192_ecb, 16, 24, 0, EVP_CIPH_ECB_MODE, aes_ecb)
KVD_STATIC_CIPHER(EVP_aes_192_cbc, NID_aes_192_cbc, 16, 24, 16, EVP_CIPH_CBC_MODE, aes_cbc)
KVD_STATIC_CIPHER(EVP_aes_192_cfb1, NID_aes_192_cfb1, 1, 24, 16, EVP_CIPH_CFB_MODE, aes_cfb1)
KVD_STATIC_CIPHER(EVP_aes_192_cfb8, NID_aes_192_cfb8, 1, 24, 16, EVP_CIPH_CFB_MODE, aes_cfb8)
KVD_STATIC_CIPHER(EVP_aes_192_cfb128, NID_aes_192_cfb, 1, 24, 16, EVP_CIPH_CFB_MODE, aes_cfb128)
KVD_STATIC_CIPHER(EVP_aes_192_ofb, NID_aes_192_ofb, 1, 24, 16, EVP_CIPH_OFB_MODE, aes_ofb)
KVD_STATIC_CIPHER(EVP_aes_192_ctr, NID_aes_192_ctr, 1, 24, 16, EVP_CIPH_CTR_MODE, aes_ctr)
KVD_STATIC_CIPHER(EVP_aes_192_gcm, NID_aes_192_gcm, 1, 24, 12, EVP_CIPH_GCM_MODE | aead_flags, aes_gcm)
KVD_STATIC_CIPHER(EVP_aes_192_ccm, NID_aes_192_ccm, 1, 24, 12, EVP_CIPH_CCM_MODE | aead_flags, aes_ccm)
KVD_STATIC_CIPHER(EVP_aes_192_ocb, NID_aes_192_ocb, 16, 24, 12, EVP_CIPH_OCB_MODE | aead_flags, aes_ocb)
KVD_STATIC_CIPHER(EVP_aes_192_wrap, NID_aes_192_wrap, 8, 24, 8, wrap_flags, aes_wrap)
KVD_STATIC_CIPHER(EVP_aes_192_wrap_pad, NID_aes_192_wrap_pad, 8, 24, 4, wrap_flags, aes_wrap_pad)
KVD_STATIC_CIPHER(EVP_aes_256_ecb, NID_aes_256_ecb, 16, 32, 0, EVP_CIPH_ECB_MODE, aes_ecb)
KVD_STATIC_CIPHER(EVP_aes_256_cbc, NID_aes_256_cbc, 16, 32, 16, EVP_CIPH_CBC_MODE, aes_cbc)
KVD_STATIC_CIPHER(EVP_aes_256_cfb1, NID_aes_256_cfb1, 1, 32, 16, EVP_CIPH_CFB_MODE, aes_cfb1)
KVD_STATIC_CIPHER(EVP_aes_256_cfb8, NID_aes_256_cfb8, 1, 32, 16, EVP_CIPH_CFB_MODE, aes_cfb8)
KVD_STATIC_CIPHER(EVP_aes_256_cfb128, NID_aes_256_cfb, 1, 32, 16, EVP_CIPH_CFB_MODE, aes_cfb128)
KVD_STATIC_CIPHER(EVP_aes_256_ofb, NID_aes_256_ofb, 1, 32, 16, EVP_CIPH_OFB_MODE, aes_ofb)
KVD_STATIC_CIPHER(EVP_aes_256_ctr, NID_aes_256_ctr, 1, 32, 16, EVP_CIPH_CTR_MODE, aes_ctr)
KVD_STATIC_CIPHER(EVP_aes_256_gcm, NID_aes_256_gcm, 1, 32, 12, EVP_CIPH_GCM_MODE | aead_flags, aes_gcm)
KVD_STATIC_CIPHER(EVP_aes_256_ccm, NID_aes_256_ccm, 1, 32, 12, EVP_CIPH_CCM_MODE | aead_flags, aes_ccm)
KVD_STATIC_CIPHER(EVP_aes_256_ocb, NID_aes_256_ocb, 16, 32, 12, EVP_CIPH_OCB_MODE | aead_flags, aes_ocb)
KVD_STATIC_CIPHER(EVP_aes_256_wrap, NID_aes_256_wrap, 8, 32, 8, wrap_flags, aes_wrap)
KVD_STATIC_CIPHER(EVP_aes_256_wrap_pad, NID_aes_256_wrap_pad, 8, 32, 4, wrap_flags, aes_wrap_pad)
KVD_STATIC_CIPHER(EVP_aes_256_xts, NID_aes_256_xts, 1, 64, 16, xts_flags, aes_xts)

/* The stitched AES-CBC with HMAC ciphers are not part of this build. */
const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void)
{
    return nullptr;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void)
{
    return nullptr;
}

const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void)
{
    return nullptr;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void)
{
    return nullptr;
}

} // extern "C"
