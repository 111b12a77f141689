// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-512 block routine for AVX2 and BMI2 (sha512_x86_pairs.h): the
 * schedule's rotates are two shifts and an OR.
 */
#include <immintrin.h>

#include <cstddef>

#include "crypto/sha/sha512_x86_pairs.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

struct Avx2Sigma {
    template <int N>
    [[gnu::always_inline]] static __m256i rotr(__m256i x)
    {
        return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
    }
    [[gnu::always_inline]] static __m256i sigma0(__m256i x)
    {
        return _mm256_xor_si256(_mm256_xor_si256(rotr<1>(x), rotr<8>(x)), _mm256_srli_epi64(x, 7));
    }
    [[gnu::always_inline]] static __m256i sigma1(__m256i x)
    {
        return _mm256_xor_si256(_mm256_xor_si256(rotr<19>(x), rotr<61>(x)), _mm256_srli_epi64(x, 6));
    }
};

} // namespace

void sha512_blocks_x86_avx2(unsigned long long h[8], const unsigned char *p, size_t n)
{
    blocks_in_pairs<Avx2Sigma>(h, p, n);
}

} // namespace kvd::sha
