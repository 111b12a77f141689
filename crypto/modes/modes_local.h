// SPDX-License-Identifier: Apache-2.0
/*
 * Byte helpers shared by the mode routines.
 */
#ifndef KVD_MODES_LOCAL_H
#define KVD_MODES_LOCAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvd::modes {

inline uint32_t load_be32(const unsigned char *p)
{
    // Reads the most significant byte first, so the value is the same on any host byte order.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint64_t load_be64(const unsigned char *p)
{
    return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4);
}

inline void store_be64(unsigned char *p, uint64_t v)
{
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

/* Adds one to the big-endian counter in the n bytes at p. */
inline void be_increment(unsigned char *p, size_t n)
{
    // Walks from the last byte, the least significant, through all n bytes. {0x00, 0xFF} becomes
    // {0x01, 0x00}, and all 0xFF bytes wrap to zero.
    unsigned int carry = 1;
    for (size_t i = n; i-- > 0;) {
        carry += p[i];
        p[i] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
}

inline void xor_block(unsigned char *out, const unsigned char *a, const unsigned char *b)
{
    // Both inputs are copied before out is written, so out may be the same buffer as a or b.
    // Callers rely on this for in-place updates. memcpy also avoids unaligned word access.
    uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    x[0] ^= y[0];
    x[1] ^= y[1];
    std::memcpy(out, x, 16);
}

} // namespace kvd::modes

#endif
