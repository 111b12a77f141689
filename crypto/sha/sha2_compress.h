// SPDX-License-Identifier: Apache-2.0
/*
 * The portable SHA-2 compression function, one template for the 32-bit
 * (SHA-224/256) and 64-bit (SHA-384/512) families: they differ only in word
 * size, rotation amounts and round count.
 */
#ifndef KVD_SHA_SHA2_COMPRESS_H
#define KVD_SHA_SHA2_COMPRESS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "crypto/internal/md_engine.h"

/* Internal linkage: engine files compiled with extra instruction sets include this too. */
namespace kvd::sha2 {
namespace {

/* The first 64 bits of the fractional parts of the cube roots of the first 80 primes. */
inline constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

/* SHA-256 takes the first 32 of those bits of the first 64 primes. */
inline constexpr std::array<uint32_t, 64> K256 = [] {
    std::array<uint32_t, 64> k{};
    for (size_t i = 0; i < k.size(); i++)
        k[i] = static_cast<uint32_t>(K512[i] >> 32);
    return k;
}();

/* By word size, so that any 32- or 64-bit unsigned type a context declares fits. */
template <size_t Bytes>
struct Params;

template <>
struct Params<4> {
    static constexpr int rounds = 64;
    static constexpr int S0[3] = {2, 13, 22}, S1[3] = {6, 11, 25};
    static constexpr int s0[3] = {7, 18, 3}, s1[3] = {17, 19, 10};
    static uint32_t k(int i) { return K256[i]; }
    static uint32_t load(const unsigned char *p) { return md::load_be32(p); }
    static uint32_t rotr(uint32_t x, int n) { return md::rotr32(x, n); }
};

template <>
struct Params<8> {
    static constexpr int rounds = 80;
    static constexpr int S0[3] = {28, 34, 39}, S1[3] = {14, 18, 41};
    static constexpr int s0[3] = {1, 8, 7}, s1[3] = {19, 61, 6};
    static uint64_t k(int i) { return K512[i]; }
    static uint64_t load(const unsigned char *p) { return md::load_be64(p); }
    static uint64_t rotr(uint64_t x, int n) { return md::rotr64(x, n); }
};

template <class W>
inline void round(W a, W b, W c, W &d, W e, W f, W g, W &h, W kw)
{
    using P = Params<sizeof(W)>;
    const W t1 =
        h + (P::rotr(e, P::S1[0]) ^ P::rotr(e, P::S1[1]) ^ P::rotr(e, P::S1[2])) + (g ^ (e & (f ^ g))) + kw;
    const W t2 =
        (P::rotr(a, P::S0[0]) ^ P::rotr(a, P::S0[1]) ^ P::rotr(a, P::S0[2])) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

/*
 * n blocks of 16 big-endian words into the chaining value h. The schedule
 * lives in a ring of sixteen words, extended as the rounds consume it; the
 * rounds run sixteen at a time so every ring index is a constant.
 */
template <class W>
void compress(W *h, const unsigned char *p, size_t n)
{
    using P = Params<sizeof(W)>;
    constexpr size_t block = 16 * sizeof(W);
    W w[16];
    auto next = [&w](int j) {
        const W x = w[(j + 1) & 15], y = w[(j + 14) & 15];
        w[j] += w[(j + 9) & 15] + (P::rotr(x, P::s0[0]) ^ P::rotr(x, P::s0[1]) ^ (x >> P::s0[2]))
                + (P::rotr(y, P::s1[0]) ^ P::rotr(y, P::s1[1]) ^ (y >> P::s1[2]));
        return w[j];
    };
    for (; n != 0; n--, p += block) {
        W a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        auto sixteen = [&](int i, auto load) {
#pragma GCC unroll 16
            for (int j = 0; j < 16; j += 8) {
                W x[8];
#pragma GCC unroll 8
                for (int k = 0; k < 8; k++) {
                    if constexpr (decltype(load)::value)
                        x[k] = w[j + k] = P::load(p + (j + k) * sizeof(W));
                    else
                        x[k] = next(j + k);
                }
                round(a, b, c, d, e, f, g, hh, P::k(i + j) + x[0]);
                round(hh, a, b, c, d, e, f, g, P::k(i + j + 1) + x[1]);
                round(g, hh, a, b, c, d, e, f, P::k(i + j + 2) + x[2]);
                round(f, g, hh, a, b, c, d, e, P::k(i + j + 3) + x[3]);
                round(e, f, g, hh, a, b, c, d, P::k(i + j + 4) + x[4]);
                round(d, e, f, g, hh, a, b, c, P::k(i + j + 5) + x[5]);
                round(c, d, e, f, g, hh, a, b, P::k(i + j + 6) + x[6]);
                round(b, c, d, e, f, g, hh, a, P::k(i + j + 7) + x[7]);
            }
        };
        sixteen(0, std::true_type{});
        for (int i = 16; i < P::rounds; i += 16)
            sixteen(i, std::false_type{});
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    KORVID_cleanse(w, sizeof(w));
}

} // namespace
} // namespace kvd::sha2

#endif
