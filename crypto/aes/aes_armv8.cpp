// SPDX-License-Identifier: Apache-2.0
/*
 * AES with the ARMv8 cryptography extension, on the schedule layout the
 * x86 engines use. AESE/AESD add the round key before substituting, so
 * the last key is added with a plain XOR.
 */
#include <arm_neon.h>

#include "crypto/aes/aes_hw_impl.h"
#include "crypto/aes/aes_local.h"

namespace {

struct Ce {
    using vec = uint8x16_t;

    static vec load(const unsigned char *p) { return vld1q_u8(p); }
    static void store(unsigned char *p, vec v) { vst1q_u8(p, v); }
    static vec xor_(vec a, vec b) { return veorq_u8(a, b); }
    static vec imc(vec k) { return vaesimcq_u8(k); }

    /* With every column equal, ShiftRows changes nothing: AESE with a zero key is SubWord. */
    static uint32_t sub_word(uint32_t w)
    {
        const uint8x16_t x = vreinterpretq_u8_u32(vdupq_n_u32(w));
        return vgetq_lane_u32(vreinterpretq_u32_u8(vaeseq_u8(x, vdupq_n_u8(0))), 0);
    }

    template <bool Encrypt, int N>
    static void crypt(vec (&b)[N], const unsigned char *rk, int rounds)
    {
        for (int r = 0; r < rounds - 1; r++) {
            const vec k = load(rk + 16 * r);
#pragma GCC unroll 16
            for (int j = 0; j < N; j++)
                b[j] = Encrypt ? vaesmcq_u8(vaeseq_u8(b[j], k)) : vaesimcq_u8(vaesdq_u8(b[j], k));
        }
        const vec k = load(rk + 16 * (rounds - 1)), last = load(rk + 16 * rounds);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            b[j] = veorq_u8(Encrypt ? vaeseq_u8(b[j], k) : vaesdq_u8(b[j], k), last);
    }

    /* iv with its last word replaced by c, big-endian. */
    static vec counter_block(vec iv, uint32_t c)
    {
        return vreinterpretq_u8_u32(vsetq_lane_u32(__builtin_bswap32(c), vreinterpretq_u32_u8(iv), 3));
    }

    /* Multiplication by x in GF(2^128) with the XTS bit order. */
    static vec xts_double(vec t)
    {
        const uint64x2_t v = vreinterpretq_u64_u8(t);
        uint64_t lo = vgetq_lane_u64(v, 0), hi = vgetq_lane_u64(v, 1);
        const uint64_t carry = hi >> 63;
        hi = (hi << 1) | (lo >> 63);
        lo = (lo << 1) ^ (0x87 & (0 - carry));
        return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(lo), vcreate_u64(hi)));
    }
};

using Impl = Hw<Ce>;

} // namespace

namespace kvd::aes {

int armv8_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    return Impl::set_encrypt_key(key, bits, ks);
}

int armv8_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    return Impl::set_decrypt_key(key, bits, ks);
}

void armv8_encrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    Impl::block<true>(in, out, key);
}

void armv8_decrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    Impl::block<false>(in, out, key);
}

void armv8_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    Impl::ecb(in, out, len, key, enc);
}

void armv8_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                       unsigned char ivec[16], int enc)
{
    Impl::cbc(in, out, len, key, ivec, enc);
}

void armv8_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                const unsigned char ivec[16])
{
    Impl::ctr32(in, out, blocks, key, ivec);
}

void armv8_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts<true>(in, out, len, key1, key2, iv);
}

void armv8_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    Impl::xts<false>(in, out, len, key1, key2, iv);
}

} // namespace kvd::aes
