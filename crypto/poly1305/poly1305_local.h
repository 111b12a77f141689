// SPDX-License-Identifier: Apache-2.0
/*
 * What the Poly1305 engines share: the radix-2^44 arithmetic. Everything
 * here has internal linkage, so an engine file compiled with extra
 * instruction sets keeps its copy to itself.
 */
#ifndef KVD_POLY1305_LOCAL_H
#define KVD_POLY1305_LOCAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/internal/poly1305.h"

namespace kvd::poly1305 {

/* Reduces a radix-2^44 accumulator (limbs may carry) mod 2^130 - 5, adds the nonce, writes the tag. */
void emit_radix44(const uint64_t h[3], unsigned char mac[16], const uint32_t nonce[4]);

namespace {

using u128 = unsigned __int128;
constexpr uint64_t m44 = 0xfffffffffffULL, m42 = 0x3ffffffffffULL;

inline uint64_t load_le64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v; /* both targets are little-endian */
}

inline uint32_t load_le32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store_le64(unsigned char *p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

/* The clamped key r and the accumulator h, three limbs of 44, 44 and 42 bits. */
struct Radix44 {
    uint64_t r[3], s[2], h[3];
};

inline void radix44_init(Radix44 *st, const unsigned char key[16])
{
    const uint64_t t0 = load_le64(key), t1 = load_le64(key + 8);
    st->r[0] = t0 & 0xffc0fffffffULL;
    st->r[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffULL;
    st->r[2] = (t1 >> 24) & 0x00ffffffc0fULL;
    st->s[0] = st->r[1] * 20;
    st->s[1] = st->r[2] * 20;
    st->h[0] = st->h[1] = st->h[2] = 0;
}

/* h = h * r mod 2^130 - 5, partly carried (limbs just above their widths). */
inline void radix44_mul(uint64_t h[3], const uint64_t r[3])
{
    const uint64_t s1 = r[1] * 20, s2 = r[2] * 20;
    const u128 d0 = u128(h[0]) * r[0] + u128(h[1]) * s2 + u128(h[2]) * s1;
    u128 d1 = u128(h[0]) * r[1] + u128(h[1]) * r[0] + u128(h[2]) * s2;
    u128 d2 = u128(h[0]) * r[2] + u128(h[1]) * r[1] + u128(h[2]) * r[0];
    h[0] = static_cast<uint64_t>(d0) & m44;
    d1 += static_cast<uint64_t>(d0 >> 44);
    h[1] = static_cast<uint64_t>(d1) & m44;
    d2 += static_cast<uint64_t>(d1 >> 44);
    h[2] = static_cast<uint64_t>(d2) & m42;
    h[0] += static_cast<uint64_t>(d2 >> 42) * 5;
    h[1] += h[0] >> 44;
    h[0] &= m44;
}

inline void radix44_blocks(Radix44 *st, const unsigned char *in, size_t len, uint32_t padbit)
{
    const uint64_t hibit = static_cast<uint64_t>(padbit) << 40;
    for (; len >= 16; in += 16, len -= 16) {
        const uint64_t t0 = load_le64(in), t1 = load_le64(in + 8);
        st->h[0] += t0 & m44;
        st->h[1] += ((t0 >> 44) | (t1 << 20)) & m44;
        st->h[2] += ((t1 >> 24) & m42) | hibit;
        radix44_mul(st->h, st->r);
    }
}

} // namespace

/* The engines beside the portable one, each in its own file; they emit as the portable one does. */
#if defined(__x86_64__)
void x86_ifma_init(void *state, const unsigned char key[16]);
void x86_ifma_blocks(void *state, const unsigned char *in, size_t len, uint32_t padbit);
#endif

} // namespace kvd::poly1305

#endif
