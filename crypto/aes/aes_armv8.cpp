// SPDX-License-Identifier: Apache-2.0
/*
 * AES with the ARMv8 cryptography extension. The schedule layout is the one
 * the x86 engines use: round keys in the order the instructions consume
 * them, the decryption schedule reversed with InvMixColumns applied to the
 * inner keys. AESE/AESD add the round key first, so the last key is added
 * with a plain XOR. Bulk paths run eight independent blocks per pass.
 */
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "crypto/aes/aes_local.h"

namespace kvd::aes {

namespace {

constexpr int lanes = 8;

inline uint8x16_t load(const unsigned char *p)
{
    return vld1q_u8(p);
}

inline void store(unsigned char *p, uint8x16_t v)
{
    vst1q_u8(p, v);
}

inline const unsigned char *round_keys(const void *key)
{
    return reinterpret_cast<const unsigned char *>(static_cast<const AES_KEY *>(key)->rd_key);
}

inline int rounds_of(const void *key)
{
    return static_cast<const AES_KEY *>(key)->rounds;
}

/* With every column equal, ShiftRows changes nothing: AESE with a zero key is SubWord. */
inline uint32_t sub_word(uint32_t w)
{
    const uint8x16_t x = vreinterpretq_u8_u32(vdupq_n_u32(w));
    return vgetq_lane_u32(vreinterpretq_u32_u8(vaeseq_u8(x, vdupq_n_u8(0))), 0);
}

template <int N>
inline void encrypt_n(uint8x16_t (&b)[N], const unsigned char *rk, int rounds)
{
    for (int r = 0; r < rounds - 1; r++) {
        const uint8x16_t k = load(rk + 16 * r);
        for (int j = 0; j < N; j++)
            b[j] = vaesmcq_u8(vaeseq_u8(b[j], k));
    }
    const uint8x16_t k = load(rk + 16 * (rounds - 1)), last = load(rk + 16 * rounds);
    for (int j = 0; j < N; j++)
        b[j] = veorq_u8(vaeseq_u8(b[j], k), last);
}

template <int N>
inline void decrypt_n(uint8x16_t (&b)[N], const unsigned char *rk, int rounds)
{
    for (int r = 0; r < rounds - 1; r++) {
        const uint8x16_t k = load(rk + 16 * r);
        for (int j = 0; j < N; j++)
            b[j] = vaesimcq_u8(vaesdq_u8(b[j], k));
    }
    const uint8x16_t k = load(rk + 16 * (rounds - 1)), last = load(rk + 16 * rounds);
    for (int j = 0; j < N; j++)
        b[j] = veorq_u8(vaesdq_u8(b[j], k), last);
}

inline uint8x16_t encrypt1(uint8x16_t x, const void *key)
{
    uint8x16_t b[1] = {x};
    encrypt_n(b, round_keys(key), rounds_of(key));
    return b[0];
}

inline uint8x16_t decrypt1(uint8x16_t x, const void *key)
{
    uint8x16_t b[1] = {x};
    decrypt_n(b, round_keys(key), rounds_of(key));
    return b[0];
}

/* Multiplication by x in GF(2^128) with the XTS bit order. */
inline uint8x16_t xts_double(uint8x16_t t)
{
    const uint64x2_t v = vreinterpretq_u64_u8(t);
    uint64_t lo = vgetq_lane_u64(v, 0), hi = vgetq_lane_u64(v, 1);
    const uint64_t carry = hi >> 63;
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) ^ (0x87 & (0 - carry));
    return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(lo), vcreate_u64(hi)));
}

template <bool Encrypt>
void xts(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1, const AES_KEY *key2,
         const unsigned char iv[16])
{
    if (len < 16)
        return;
    const unsigned char *rk = round_keys(key1);
    const int rounds = key1->rounds;
    uint8x16_t t = encrypt1(load(iv), key2);
    const size_t tail = len % 16;
    size_t blocks = len / 16 - (tail != 0 ? 1 : 0);

    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        uint8x16_t tw[lanes], b[lanes];
        for (int j = 0; j < lanes; j++) {
            tw[j] = t;
            t = xts_double(t);
            b[j] = veorq_u8(load(in + 16 * j), tw[j]);
        }
        if constexpr (Encrypt)
            encrypt_n(b, rk, rounds);
        else
            decrypt_n(b, rk, rounds);
        for (int j = 0; j < lanes; j++)
            store(out + 16 * j, veorq_u8(b[j], tw[j]));
    }
    auto one = [&](uint8x16_t x, uint8x16_t tweak) {
        x = veorq_u8(x, tweak);
        x = Encrypt ? encrypt1(x, key1) : decrypt1(x, key1);
        return veorq_u8(x, tweak);
    };
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        store(out, one(load(in), t));
        t = xts_double(t);
    }
    if (tail == 0)
        return;

    /* Ciphertext stealing: decryption takes the two last tweaks in the other order. */
    const uint8x16_t t_last = xts_double(t);
    unsigned char cc[16], pp[16];
    store(cc, one(load(in), Encrypt ? t : t_last));
    std::memcpy(pp, in + 16, tail);
    std::memcpy(pp + tail, cc + tail, 16 - tail);
    std::memcpy(out + 16, cc, tail);
    store(out, one(load(pp), Encrypt ? t_last : t));
}

} // namespace

int armv8_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    if (key == nullptr || ks == nullptr)
        return -1;
    if (bits != 128 && bits != 192 && bits != 256)
        return -2;
    const int nk = bits / 32, rounds = nk + 6, total = 4 * (rounds + 1);
    uint32_t *w = ks->rd_key;
    std::memcpy(w, key, 4 * static_cast<size_t>(nk));
    uint32_t rcon = 1;
    for (int i = nk; i < total; i++) {
        /* Words are little-endian, so RotWord is a right rotation by 8. */
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word((t >> 8) | (t << 24)) ^ rcon;
            rcon = (rcon << 1) ^ (0x11b & (0 - (rcon >> 7)));
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    ks->rounds = rounds;
    return 0;
}

int armv8_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    const int r = armv8_set_encrypt_key(key, bits, ks);
    if (r != 0)
        return r;
    auto *rk = reinterpret_cast<unsigned char *>(ks->rd_key);
    const int n = ks->rounds;
    for (int i = 0, j = n; i < j; i++, j--) {
        const uint8x16_t a = load(rk + 16 * i), b = load(rk + 16 * j);
        store(rk + 16 * i, b);
        store(rk + 16 * j, a);
    }
    for (int i = 1; i < n; i++)
        store(rk + 16 * i, vaesimcq_u8(load(rk + 16 * i)));
    return 0;
}

void armv8_encrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    store(out, encrypt1(load(in), key));
}

void armv8_decrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    store(out, decrypt1(load(in), key));
}

void armv8_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    const unsigned char *rk = round_keys(key);
    const int rounds = rounds_of(key);
    size_t blocks = len / 16;
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        uint8x16_t b[lanes];
        for (int j = 0; j < lanes; j++)
            b[j] = load(in + 16 * j);
        if (enc != 0)
            encrypt_n(b, rk, rounds);
        else
            decrypt_n(b, rk, rounds);
        for (int j = 0; j < lanes; j++)
            store(out + 16 * j, b[j]);
    }
    for (; blocks > 0; blocks--, in += 16, out += 16)
        store(out, enc != 0 ? encrypt1(load(in), key) : decrypt1(load(in), key));
}

void armv8_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                       unsigned char ivec[16], int enc)
{
    size_t blocks = len / 16;
    uint8x16_t iv = load(ivec);
    if (enc != 0) {
        for (; blocks > 0; blocks--, in += 16, out += 16) {
            iv = encrypt1(veorq_u8(iv, load(in)), key);
            store(out, iv);
        }
        store(ivec, iv);
        return;
    }
    const unsigned char *rk = round_keys(key);
    const int rounds = rounds_of(key);
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        uint8x16_t c[lanes], b[lanes];
        for (int j = 0; j < lanes; j++)
            b[j] = c[j] = load(in + 16 * j);
        decrypt_n(b, rk, rounds);
        store(out, veorq_u8(b[0], iv));
        for (int j = 1; j < lanes; j++)
            store(out + 16 * j, veorq_u8(b[j], c[j - 1]));
        iv = c[lanes - 1];
    }
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        const uint8x16_t c = load(in);
        store(out, veorq_u8(decrypt1(c, key), iv));
        iv = c;
    }
    store(ivec, iv);
}

void armv8_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                const unsigned char ivec[16])
{
    const unsigned char *rk = round_keys(key);
    const int rounds = rounds_of(key);
    const uint32x4_t iv = vreinterpretq_u32_u8(load(ivec));
    uint32_t ctr = uint32_t(ivec[12]) << 24 | uint32_t(ivec[13]) << 16 | uint32_t(ivec[14]) << 8 | ivec[15];
    auto block_at = [&](uint32_t c) {
        return vreinterpretq_u8_u32(vsetq_lane_u32(__builtin_bswap32(c), iv, 3));
    };
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        uint8x16_t b[lanes];
        for (int j = 0; j < lanes; j++)
            b[j] = block_at(ctr + static_cast<uint32_t>(j));
        ctr += lanes;
        encrypt_n(b, rk, rounds);
        for (int j = 0; j < lanes; j++)
            store(out + 16 * j, veorq_u8(b[j], load(in + 16 * j)));
    }
    for (; blocks > 0; blocks--, in += 16, out += 16, ctr++)
        store(out, veorq_u8(encrypt1(block_at(ctr), key), load(in)));
}

void armv8_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    xts<true>(in, out, len, key1, key2, iv);
}

void armv8_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    xts<false>(in, out, len, key1, key2, iv);
}

} // namespace kvd::aes
