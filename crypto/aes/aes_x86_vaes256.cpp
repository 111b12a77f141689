// SPDX-License-Identifier: Apache-2.0
/*
 * VAES over 256-bit registers: two blocks per instruction, eight in
 * flight. CBC encryption is serial and stays with AES-NI.
 */
#include "crypto/aes/aes_local.h"
#include "crypto/aes/aes_x86_vaes_impl.h"

namespace {

struct V256 {
    using vec = __m256i;
    static constexpr int lanes = 2;

    static vec load(const unsigned char *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static void store(unsigned char *p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static vec broadcast(const unsigned char *p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
    static vec enc(vec a, vec k) { return _mm256_aesenc_epi128(a, k); }
    static vec enclast(vec a, vec k) { return _mm256_aesenclast_epi128(a, k); }
    static vec dec(vec a, vec k) { return _mm256_aesdec_epi128(a, k); }
    static vec declast(vec a, vec k) { return _mm256_aesdeclast_epi128(a, k); }

    /* base with the last word of lane i replaced by c + i, big-endian. */
    static vec counter_blocks(vec base, uint32_t c)
    {
        const vec n = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(c)),
                                       _mm256_set_epi32(1, 0, 0, 0, 0, 0, 0, 0));
        const vec bswap =
            _mm256_broadcastsi128_si256(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
        return _mm256_blend_epi32(base, _mm256_shuffle_epi8(n, bswap), 0x88);
    }

    /* Each lane times x^2. */
    static vec tweak_advance(vec t)
    {
        constexpr int n = lanes;
        const vec shifted =
            _mm256_or_si256(_mm256_slli_epi64(t, n), _mm256_srli_epi64(_mm256_bslli_epi128(t, 8), 64 - n));
        const vec top = _mm256_srli_epi64(_mm256_bsrli_epi128(t, 8), 64 - n);
        return _mm256_xor_si256(shifted, _mm256_clmulepi64_epi128(top, _mm256_set1_epi64x(0x87), 0x00));
    }

    static void block_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key)
    {
        kvd::aes::aesni_encrypt(in, out, key);
    }
};

/* Below this many bytes the wide registers cost more to set up than they save. */
constexpr size_t short_input = 64;

using Impl = Vaes<V256>;

} // namespace

namespace kvd::aes {

void vaes256_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    if (len < short_input) {
        aesni_ecb_encrypt(in, out, len, key, enc);
        return;
    }
    Impl::ecb(in, out, len, key, enc);
    _mm256_zeroupper();
}

void vaes256_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                         unsigned char ivec[16], int enc)
{
    if (enc != 0 || len < short_input) {
        aesni_cbc_encrypt(in, out, len, key, ivec, enc);
        return;
    }
    Impl::cbc_decrypt(in, out, len, key, ivec);
    _mm256_zeroupper();
}

void vaes256_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                  const unsigned char ivec[16])
{
    if (blocks < short_input / 16) {
        aesni_ctr32_encrypt_blocks(in, out, blocks, key, ivec);
        return;
    }
    Impl::ctr32(in, out, blocks, key, ivec);
    _mm256_zeroupper();
}

void vaes256_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16])
{
    if (len < short_input) {
        aesni_xts_encrypt(in, out, len, key1, key2, iv);
        return;
    }
    Impl::xts<true>(in, out, len, key1, key2, iv);
    _mm256_zeroupper();
}

void vaes256_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16])
{
    if (len < short_input) {
        aesni_xts_decrypt(in, out, len, key1, key2, iv);
        return;
    }
    Impl::xts<false>(in, out, len, key1, key2, iv);
    _mm256_zeroupper();
}

} // namespace kvd::aes
