/*
 * The BLAKE2 compression functions the portable code can hand a block to.
 * Each takes the chaining value, the counter and flag words already updated
 * for this block, and one block of message.
 */
#ifndef KVD_BLAKE2_LOCAL_H
#define KVD_BLAKE2_LOCAL_H

#include <cstdint>

namespace kvd::blake2 {

/* The message schedule: which word each step of a round takes. */
inline constexpr uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

#if defined(__x86_64__)
/* AVX-512VL: the state as four row vectors, rotations in one instruction, the message by permutes. */
void blake2b_compress_x86_avx512(uint64_t h[8], const uint64_t t[2], const uint64_t f[2], const uint8_t *block);
void blake2s_compress_x86_avx512(uint32_t h[8], const uint32_t t[2], const uint32_t f[2], const uint8_t *block);
#endif

} // namespace kvd::blake2

#endif
