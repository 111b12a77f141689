// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-512 block routine for AVX-512VL and BMI2 (sha512_x86_pairs.h): the
 * schedule's rotates are single instructions, its three-way XORs one
 * ternary-logic instruction, and the sixteen further vector registers keep
 * the ring out of memory. That shortens the schedule's chain, which is what
 * holds this routine back on AVX2.
 */
#include <immintrin.h>

#include <cstddef>

#include "crypto/sha/sha512_x86_pairs.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

struct Avx512Sigma {
    [[gnu::always_inline]] static __m256i sigma0(__m256i x)
    {
        return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8),
                                         _mm256_srli_epi64(x, 7), 0x96);
    }
    [[gnu::always_inline]] static __m256i sigma1(__m256i x)
    {
        return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61),
                                         _mm256_srli_epi64(x, 6), 0x96);
    }
};

} // namespace

void sha512_blocks_x86_avx512(unsigned long long h[8], const unsigned char *p, size_t n)
{
    blocks_in_pairs<Avx512Sigma>(h, p, n);
}

} // namespace kvd::sha
