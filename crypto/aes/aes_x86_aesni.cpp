// SPDX-License-Identifier: Apache-2.0
/*
 * AES with the AES-NI instructions. Round keys are kept in rd_key as the
 * 16-byte blocks aesenc/aesenclast consume, first to last; the decryption
 * schedule holds the encryption keys in reverse with aesimc applied to the
 * inner ones, in aesdec order. The VAES engines and the stitched GCM
 * kernels read this layout directly.
 */
#include <immintrin.h>

#include "crypto/aes/aes_hw_impl.h"
#include "crypto/aes/aes_local.h"

namespace {

struct Ni {
    using vec = __m128i;

    static vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(unsigned char *p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
    static vec imc(vec k) { return _mm_aesimc_si128(k); }

    /* aeskeygenassist's first word is SubWord of its second. */
    static uint32_t sub_word(uint32_t w)
    {
        const __m128i x = _mm_set_epi32(0, 0, static_cast<int>(w), 0);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(x, 0)));
    }

    template <bool Encrypt, int N>
    static void crypt(vec (&b)[N], const unsigned char *rk, int rounds)
    {
        const vec k0 = load(rk);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            b[j] = _mm_xor_si128(b[j], k0);
        for (int r = 1; r < rounds; r++) {
            const vec k = load(rk + 16 * r);
#pragma GCC unroll 16
            for (int j = 0; j < N; j++)
                b[j] = Encrypt ? _mm_aesenc_si128(b[j], k) : _mm_aesdec_si128(b[j], k);
        }
        const vec k = load(rk + 16 * rounds);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            b[j] = Encrypt ? _mm_aesenclast_si128(b[j], k) : _mm_aesdeclast_si128(b[j], k);
    }

    /* iv with its last word replaced by c, big-endian. */
    static vec counter_block(vec iv, uint32_t c)
    {
        return _mm_insert_epi32(iv, static_cast<int>(__builtin_bswap32(c)), 3);
    }

    /* Multiplication by x in GF(2^128) with the XTS bit order. */
    static vec xts_double(vec t)
    {
        const __m128i signs = _mm_srai_epi32(t, 31);
        const __m128i carry =
            _mm_and_si128(_mm_shuffle_epi32(signs, _MM_SHUFFLE(0, 1, 0, 3)), _mm_set_epi32(0, 1, 0, 0x87));
        return _mm_xor_si128(_mm_add_epi64(t, t), carry);
    }
};

using Impl = Hw<Ni>;

} // namespace

namespace kvd::aes {

int aesni_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    return Impl::set_encrypt_key(key, bits, ks);
}

int aesni_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    return Impl::set_decrypt_key(key, bits, ks);
}

void aesni_encrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    Impl::block<true>(in, out, key);
}

void aesni_decrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    Impl::block<false>(in, out, key);
}

void aesni_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    Impl::ecb(in, out, len, key, enc);
}

void aesni_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                       unsigned char ivec[16], int enc)
{
    Impl::cbc(in, out, len, key, ivec, enc);
}

void aesni_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                const unsigned char ivec[16])
{
    Impl::ctr32(in, out, blocks, key, ivec);
}

void aesni_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts<true>(in, out, len, key1, key2, iv);
}

void aesni_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts<false>(in, out, len, key1, key2, iv);
}

} // namespace kvd::aes
