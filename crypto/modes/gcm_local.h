// SPDX-License-Identifier: Apache-2.0
/*
 * The stitched AES-GCM loops behind kvd::gcm::stitched(), reached only
 * through the "aes_gcm" engine table.
 */
#ifndef KVD_MODES_GCM_LOCAL_H
#define KVD_MODES_GCM_LOCAL_H

#include <cstddef>

#include "crypto/internal/modes.h"

namespace kvd::gcm {

#if defined(__x86_64__)
/* AES-NI rounds with PCLMULQDQ GHASH, eight blocks per pass. */
size_t aes_gcm_encrypt_x86_aesni(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                 GCM128_CONTEXT *ctx);
size_t aes_gcm_decrypt_x86_aesni(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                 GCM128_CONTEXT *ctx);
/* 512-bit VAES rounds with VPCLMULQDQ GHASH, sixteen blocks per pass. */
size_t aes_gcm_encrypt_x86_vaes(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                GCM128_CONTEXT *ctx);
size_t aes_gcm_decrypt_x86_vaes(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                                GCM128_CONTEXT *ctx);
#endif

} // namespace kvd::gcm

#endif
