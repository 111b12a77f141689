// SPDX-License-Identifier: Apache-2.0
/*
 * VAES over 512-bit registers: four blocks per instruction, sixteen in
 * flight.
 */
/*
 * GCC 12's AVX-512 headers pass a deliberately uninitialised vector as the
 * unused merge operand of unmasked broadcasts and shifts, which the
 * sanitizer build reports once inlined here.
 */
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "crypto/aes/aes_local.h"
#include "crypto/aes/aes_x86_vaes_impl.h"

namespace {

// Traits for Vaes<V>: one AES block per 128-bit lane of a 512-bit register, with the load, store,
// round, counter and tweak helpers that the generic loops call.
struct V512 {
    using vec = __m512i;
    static constexpr int lanes = 4;

    static vec load(const unsigned char *p) { return _mm512_loadu_si512(p); }
    static void store(unsigned char *p, vec v) { _mm512_storeu_si512(p, v); }
    static vec broadcast(const unsigned char *p)
    {
        // Copies one 16-byte block into all four lanes; round keys and the counter base are spread
        // this way so every lane runs under the same key.
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static vec xor_(vec a, vec b) { return _mm512_xor_si512(a, b); }
    static vec enc(vec a, vec k) { return _mm512_aesenc_epi128(a, k); }
    static vec enclast(vec a, vec k) { return _mm512_aesenclast_epi128(a, k); }
    static vec dec(vec a, vec k) { return _mm512_aesdec_epi128(a, k); }
    static vec declast(vec a, vec k) { return _mm512_aesdeclast_epi128(a, k); }

    /* base with the last word of lane i replaced by c + i, big-endian. */
    static vec counter_blocks(vec base, uint32_t c)
    {
        // Adds c to every word, plus 0 to 3 in the top word of lanes 0 to 3, then byte-reverses
        // each word and blends in only those four words (mask 0x8888). With c = 0xFF, lane 1 ends
        // in bytes 00 00 01 00; c + 3 wraps modulo 2^32 and never touches the first twelve bytes.
        const vec n = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(c)),
                                       _mm512_set_epi32(3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0));
        const vec bswap =
            _mm512_broadcast_i32x4(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
        return _mm512_mask_blend_epi32(0x8888, base, _mm512_shuffle_epi8(n, bswap));
    }

    /* Each lane times x^4. */
    static vec tweak_advance(vec t)
    {
        constexpr int n = lanes;
        // Shifts each 128-bit lane left by four bits: each 64-bit half shifts on its own, and the
        // low half's top four bits are carried into the high half.
        const vec shifted =
            _mm512_or_si512(_mm512_slli_epi64(t, n), _mm512_srli_epi64(_mm512_bslli_epi128(t, 8), 64 - n));
        // The four bits shifted out above bit 127 are multiplied carry-free by 0x87 and folded
        // into the low end; the product is at most 11 bits, so it stays in the low qword.
        const vec top = _mm512_srli_epi64(_mm512_bsrli_epi128(t, 8), 64 - n);
        return _mm512_xor_si512(shifted, _mm512_clmulepi64_epi128(top, _mm512_set1_epi64(0x87), 0x00));
    }

    static void block_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key)
    {
        // One block through AES-NI; the XTS path uses it to encrypt the IV under the second key.
        kvd::aes::aesni_encrypt(in, out, key);
    }
};

using Impl = Vaes<V512>;

} // namespace

namespace kvd::aes {

void vaes512_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    // Each exported routine forwards to the Vaes<V512> entry, which sends inputs below 64 bytes to
    // AES-NI instead.
    Impl::ecb_entry(in, out, len, key, enc);
}

void vaes512_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                         unsigned char ivec[16], int enc)
{
    Impl::cbc_entry(in, out, len, key, ivec, enc);
}

void vaes512_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                  const unsigned char ivec[16])
{
    Impl::ctr32_entry(in, out, blocks, key, ivec);
}

void vaes512_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts_entry<true>(in, out, len, key1, key2, iv);
}

void vaes512_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts_entry<false>(in, out, len, key1, key2, iv);
}

} // namespace kvd::aes
