// SPDX-License-Identifier: Apache-2.0
/*
 * VAES over 256-bit registers: two blocks per instruction, eight in
 * flight.
 */
#include "crypto/aes/aes_local.h"
#include "crypto/aes/aes_x86_vaes_impl.h"

namespace {

// Each __m256i holds two 16-byte blocks, one in each 128-bit lane. lanes is the number of blocks
// per register.
struct V256 {
    using vec = __m256i;
    static constexpr int lanes = 2;

    static vec load(const unsigned char *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static void store(unsigned char *p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    // Copies one 16-byte round key into both lanes so that a single round instruction applies it
    // to both blocks.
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
        // _mm256_set_epi32 lists elements from the highest down, so the 1 lands in element 7. Lane
        // 0 then gets c and lane 1 gets c + 1, both wrapping at 2^32.
        const vec n = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(c)),
                                       _mm256_set_epi32(1, 0, 0, 0, 0, 0, 0, 0));
        // Reverses the bytes inside each 32-bit word, which turns the counters big-endian.
        const vec bswap =
            _mm256_broadcastsi128_si256(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
        // Mask 0x88 selects elements 3 and 7, the last word of each lane, and keeps the rest of
        // base. With c = 5, the lanes end in 00 00 00 05 and 00 00 00 06.
        return _mm256_blend_epi32(base, _mm256_shuffle_epi8(n, bswap), 0x88);
    }

    /* Each lane times x^2. */
    static vec tweak_advance(vec t)
    {
        // A register holds two consecutive tweaks, so advancing both to the next register's pair
        // takes two doublings. That is why the shift count is lanes.
        constexpr int n = lanes;
        // Shifts each 128-bit lane left by n bits: the high qword picks up the top n bits of the
        // low qword through the 8-byte lane shift.
        const vec shifted =
            _mm256_or_si256(_mm256_slli_epi64(t, n), _mm256_srli_epi64(_mm256_bslli_epi128(t, 8), 64 - n));
        // Moves the n bits that fall off the top of each lane into the low qword, leaving the high
        // qword zero.
        const vec top = _mm256_srli_epi64(_mm256_bsrli_epi128(t, 8), 64 - n);
        // A carry-less multiply by 0x87 reduces those bits. For example, carried bits 11 give 0x87
        // ^ 0x10E = 0x189, which is XORed into the low end.
        return _mm256_xor_si256(shifted, _mm256_clmulepi64_epi128(top, _mm256_set1_epi64x(0x87), 0x00));
    }

    // The register engine shares the AES-NI key layout, so a single block can go straight to
    // aesni_encrypt with the same schedule.
    static void block_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key)
    {
        kvd::aes::aesni_encrypt(in, out, key);
    }
};

using Impl = Vaes<V256>;

} // namespace

namespace kvd::aes {

void vaes256_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    Impl::ecb_entry(in, out, len, key, enc);
}

void vaes256_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                         unsigned char ivec[16], int enc)
{
    Impl::cbc_entry(in, out, len, key, ivec, enc);
}

void vaes256_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                  const unsigned char ivec[16])
{
    Impl::ctr32_entry(in, out, blocks, key, ivec);
}

void vaes256_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts_entry<true>(in, out, len, key1, key2, iv);
}

void vaes256_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                         const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts_entry<false>(in, out, len, key1, key2, iv);
}

} // namespace kvd::aes
