// SPDX-License-Identifier: Apache-2.0
/*
 * The "aes" engine table. The VAES rows share the AES-NI key schedule and
 * block functions and add wider bulk routines; the portable row is the
 * bitsliced engine behind the public AES_* functions.
 */
#include <korvid/aes.h>

#include "crypto/aes/aes_local.h"
#include "crypto/internal/aes.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"

namespace {

using kvd::aes::Fns;

// A captureless lambda converts to a plain function pointer. This one adapts AES_encrypt, which
// takes a typed AES_KEY, to the void-key block128_f signature that the table slots expect.
constexpr block128_f ct_encrypt = [](const unsigned char *in, unsigned char *out, const void *key) {
    AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
};
constexpr block128_f ct_decrypt = [](const unsigned char *in, unsigned char *out, const void *key) {
    AES_decrypt(in, out, static_cast<const AES_KEY *>(key));
};

// Rows run from the widest vector engine down to the portable one. The portable row asks for no
// capability bits and leaves both XTS slots null, so XTS cannot be reached through it.
constexpr kvd::engine::Row<Fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_vaes512", CPUCAP_AES,
      KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512BW | KVD_X86CAP_AVX512VL | KVD_X86CAP_VAES
          | KVD_X86CAP_VPCLMULQDQ,
      0},
     {kvd::aes::aesni_set_encrypt_key, kvd::aes::aesni_set_decrypt_key, kvd::aes::aesni_encrypt,
      kvd::aes::aesni_decrypt, kvd::aes::vaes512_ecb_encrypt, kvd::aes::vaes512_cbc_encrypt,
      kvd::aes::vaes512_ctr32_encrypt_blocks, kvd::aes::vaes512_xts_encrypt, kvd::aes::vaes512_xts_decrypt}},
    {{"x86_vaes256", CPUCAP_AES, KVD_X86CAP_AVX | KVD_X86CAP_AVX2 | KVD_X86CAP_VAES | KVD_X86CAP_VPCLMULQDQ,
      0},
     {kvd::aes::aesni_set_encrypt_key, kvd::aes::aesni_set_decrypt_key, kvd::aes::aesni_encrypt,
      kvd::aes::aesni_decrypt, kvd::aes::vaes256_ecb_encrypt, kvd::aes::vaes256_cbc_encrypt,
      kvd::aes::vaes256_ctr32_encrypt_blocks, kvd::aes::vaes256_xts_encrypt, kvd::aes::vaes256_xts_decrypt}},
    {{"x86_aesni", CPUCAP_AES, 0, 0},
     {kvd::aes::aesni_set_encrypt_key, kvd::aes::aesni_set_decrypt_key, kvd::aes::aesni_encrypt,
      kvd::aes::aesni_decrypt, kvd::aes::aesni_ecb_encrypt, kvd::aes::aesni_cbc_encrypt,
      kvd::aes::aesni_ctr32_encrypt_blocks, kvd::aes::aesni_xts_encrypt, kvd::aes::aesni_xts_decrypt}},
#elif defined(__aarch64__)
    {{"armv8", CPUCAP_AES, 0, 0},
     {aes_v8_set_encrypt_key, aes_v8_set_decrypt_key, aes_v8_encrypt, aes_v8_decrypt, aes_v8_ecb_encrypt,
      aes_v8_cbc_encrypt, aes_v8_ctr32_encrypt_blocks, aes_v8_xts_encrypt, aes_v8_xts_decrypt}},
#endif
    {{"portable", 0, 0, 0},
     {AES_set_encrypt_key, AES_set_decrypt_key, ct_encrypt, ct_decrypt, kvd::aes::ct_ecb_encrypt,
      kvd::aes::ct_cbc_encrypt, kvd::aes::ct_ctr32_encrypt_blocks, nullptr, nullptr}},
};

// constinit forces the table to be built during constant initialisation. Other code therefore
// never sees it before its dynamic setup has run.
constinit kvd::engine::Table<Fns> engines("aes", rows);

} // namespace

// Callers reach every AES function through the Fns that the table returns, never through the rows
// directly.
const kvd::aes::Fns &kvd::aes::engine()
{
    return engines.fns();
}

// The same object, handed out as its Family under the "aes" name.
const kvd::engine::Family &kvd::engine::aes_engines()
{
    return engines;
}
