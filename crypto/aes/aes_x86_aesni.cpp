// SPDX-License-Identifier: Apache-2.0
/*
 * AES with the AES-NI instructions. Round keys are kept in rd_key as the
 * 16-byte blocks aesenc/aesenclast consume, first to last; the decryption
 * schedule holds the encryption keys in reverse with aesimc applied to the
 * inner ones, in aesdec order. The VAES engines and the stitched GCM
 * kernels read this layout directly.
 *
 * Bulk paths run eight independent blocks per pass so the aesenc latency is
 * hidden; CBC encryption is serial by nature.
 */
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "crypto/aes/aes_local.h"

namespace kvd::aes {

namespace {

constexpr int lanes = 8;

inline __m128i load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store(unsigned char *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline const __m128i *round_keys(const void *key)
{
    return reinterpret_cast<const __m128i *>(static_cast<const AES_KEY *>(key)->rd_key);
}

inline int rounds_of(const void *key)
{
    return static_cast<const AES_KEY *>(key)->rounds;
}

/* S-box on each byte of w (aeskeygenassist's first word is SubWord of its second). */
inline uint32_t sub_word(uint32_t w)
{
    const __m128i x = _mm_set_epi32(0, 0, static_cast<int>(w), 0);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(x, 0)));
}

template <int N>
inline void encrypt_n(__m128i (&b)[N], const __m128i *rk, int rounds)
{
    for (int j = 0; j < N; j++)
        b[j] = _mm_xor_si128(b[j], _mm_loadu_si128(rk));
    for (int r = 1; r < rounds; r++) {
        const __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 8
        for (int j = 0; j < N; j++)
            b[j] = _mm_aesenc_si128(b[j], k);
    }
    const __m128i k = _mm_loadu_si128(rk + rounds);
    for (int j = 0; j < N; j++)
        b[j] = _mm_aesenclast_si128(b[j], k);
}

template <int N>
inline void decrypt_n(__m128i (&b)[N], const __m128i *rk, int rounds)
{
    for (int j = 0; j < N; j++)
        b[j] = _mm_xor_si128(b[j], _mm_loadu_si128(rk));
    for (int r = 1; r < rounds; r++) {
        const __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 8
        for (int j = 0; j < N; j++)
            b[j] = _mm_aesdec_si128(b[j], k);
    }
    const __m128i k = _mm_loadu_si128(rk + rounds);
    for (int j = 0; j < N; j++)
        b[j] = _mm_aesdeclast_si128(b[j], k);
}

inline __m128i encrypt1(__m128i b, const void *key)
{
    __m128i v[1] = {b};
    encrypt_n(v, round_keys(key), rounds_of(key));
    return v[0];
}

inline __m128i decrypt1(__m128i b, const void *key)
{
    __m128i v[1] = {b};
    decrypt_n(v, round_keys(key), rounds_of(key));
    return v[0];
}

/* Multiplication by x in GF(2^128) with the XTS bit order. */
inline __m128i xts_double(__m128i t)
{
    const __m128i signs = _mm_srai_epi32(t, 31);
    const __m128i carry =
        _mm_and_si128(_mm_shuffle_epi32(signs, _MM_SHUFFLE(0, 1, 0, 3)), _mm_set_epi32(0, 1, 0, 0x87));
    return _mm_xor_si128(_mm_add_epi64(t, t), carry);
}

template <bool Encrypt>
void xts(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1, const AES_KEY *key2,
         const unsigned char iv[16])
{
    if (len < 16)
        return;
    const __m128i *rk = round_keys(key1);
    const int rounds = key1->rounds;
    __m128i t = encrypt1(load(iv), key2);
    const size_t tail = len % 16;
    /* With a partial last block, the last whole block is left for the stealing step. */
    size_t blocks = len / 16 - (tail != 0 ? 1 : 0);

    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i tw[lanes], b[lanes];
        for (int j = 0; j < lanes; j++) {
            tw[j] = t;
            t = xts_double(t);
            b[j] = _mm_xor_si128(load(in + 16 * j), tw[j]);
        }
        if constexpr (Encrypt)
            encrypt_n(b, rk, rounds);
        else
            decrypt_n(b, rk, rounds);
        for (int j = 0; j < lanes; j++)
            store(out + 16 * j, _mm_xor_si128(b[j], tw[j]));
    }
    auto one = [&](__m128i x, __m128i tweak) {
        x = _mm_xor_si128(x, tweak);
        x = Encrypt ? encrypt1(x, key1) : decrypt1(x, key1);
        return _mm_xor_si128(x, tweak);
    };
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        store(out, one(load(in), t));
        t = xts_double(t);
    }
    if (tail == 0)
        return;

    /* Ciphertext stealing: decryption takes the two last tweaks in the other order. */
    const __m128i t_last = xts_double(t);
    unsigned char cc[16];
    store(cc, one(load(in), Encrypt ? t : t_last));
    unsigned char pp[16];
    std::memcpy(pp, in + 16, tail);
    std::memcpy(pp + tail, cc + tail, 16 - tail);
    std::memcpy(out + 16, cc, tail);
    store(out, one(load(pp), Encrypt ? t_last : t));
}

} // namespace

int aesni_set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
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
            rcon = (rcon << 1) ^ (0x11b & -(rcon >> 7));
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    ks->rounds = rounds;
    return 0;
}

int aesni_set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
{
    const int r = aesni_set_encrypt_key(key, bits, ks);
    if (r != 0)
        return r;
    auto *rk = reinterpret_cast<__m128i *>(ks->rd_key);
    const int n = ks->rounds;
    for (int i = 0, j = n; i < j; i++, j--) {
        const __m128i a = _mm_loadu_si128(rk + i), b = _mm_loadu_si128(rk + j);
        _mm_storeu_si128(rk + i, b);
        _mm_storeu_si128(rk + j, a);
    }
    for (int i = 1; i < n; i++)
        _mm_storeu_si128(rk + i, _mm_aesimc_si128(_mm_loadu_si128(rk + i)));
    return 0;
}

void aesni_encrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    store(out, encrypt1(load(in), key));
}

void aesni_decrypt(const unsigned char *in, unsigned char *out, const void *key)
{
    store(out, decrypt1(load(in), key));
}

void aesni_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    const __m128i *rk = round_keys(key);
    const int rounds = rounds_of(key);
    size_t blocks = len / 16;
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i b[lanes];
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

void aesni_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                       unsigned char ivec[16], int enc)
{
    size_t blocks = len / 16;
    __m128i iv = load(ivec);
    if (enc != 0) {
        for (; blocks > 0; blocks--, in += 16, out += 16) {
            iv = encrypt1(_mm_xor_si128(iv, load(in)), key);
            store(out, iv);
        }
        store(ivec, iv);
        return;
    }
    const __m128i *rk = round_keys(key);
    const int rounds = rounds_of(key);
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i c[lanes], b[lanes];
        for (int j = 0; j < lanes; j++)
            b[j] = c[j] = load(in + 16 * j);
        decrypt_n(b, rk, rounds);
        store(out, _mm_xor_si128(b[0], iv));
        for (int j = 1; j < lanes; j++)
            store(out + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
        iv = c[lanes - 1];
    }
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        const __m128i c = load(in);
        store(out, _mm_xor_si128(decrypt1(c, key), iv));
        iv = c;
    }
    store(ivec, iv);
}

void aesni_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                                const unsigned char ivec[16])
{
    const __m128i *rk = round_keys(key);
    const int rounds = rounds_of(key);
    const __m128i iv = load(ivec);
    uint32_t ctr = uint32_t(ivec[12]) << 24 | uint32_t(ivec[13]) << 16 | uint32_t(ivec[14]) << 8 | ivec[15];
    auto block_at = [&](uint32_t c) {
        return _mm_insert_epi32(iv, static_cast<int>(__builtin_bswap32(c)), 3);
    };
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i b[lanes];
        for (int j = 0; j < lanes; j++)
            b[j] = block_at(ctr + static_cast<uint32_t>(j));
        ctr += lanes;
        encrypt_n(b, rk, rounds);
        for (int j = 0; j < lanes; j++)
            store(out + 16 * j, _mm_xor_si128(b[j], load(in + 16 * j)));
    }
    for (; blocks > 0; blocks--, in += 16, out += 16, ctr++)
        store(out, _mm_xor_si128(encrypt1(block_at(ctr), key), load(in)));
}

void aesni_xts_encrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    xts<true>(in, out, len, key1, key2, iv);
}

void aesni_xts_decrypt(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                       const AES_KEY *key2, const unsigned char iv[16])
{
    xts<false>(in, out, len, key1, key2, iv);
}

} // namespace kvd::aes
