/*
 * BLAKE2b and BLAKE2s with AVX-512VL. The sixteen state words sit in four
 * row vectors, so one vector G runs the four column (then the four diagonal)
 * mixings of a round at once; the diagonal step is reached by rotating three
 * rows. Each round's message words come from permutes over the whole
 * block, off the state's dependency chain. No data-dependent branch or index.
 */
#include <immintrin.h>

#include <cstddef>

#include "crypto/blake2/blake2_local.h"

namespace kvd::blake2 {

namespace {

/*
 * Per round, four index vectors: the column step's first and second words,
 * then the diagonal step's. BLAKE2b's take the low half of an 8-word
 * permute; BLAKE2s's pair the two words of a step in one 8-word permute.
 */
template <int Rounds, class Idx, int Stride>
struct Schedule {
    alignas(64) Idx idx[Rounds][4][Stride];
    constexpr Schedule() : idx{}
    {
        for (int r = 0; r < Rounds; r++) {
            const uint8_t *s = sigma[r % 10];
            for (int i = 0; i < 4; i++) {
                idx[r][0][i] = s[2 * i];
                idx[r][1][i] = s[2 * i + 1];
                idx[r][2][i] = s[8 + 2 * i];
                idx[r][3][i] = s[8 + 2 * i + 1];
            }
        }
    }
};

constexpr Schedule<12, uint64_t, 8> sched_b;
constexpr Schedule<10, uint32_t, 4> sched_s;

constexpr uint64_t iv_b[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                              0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint32_t iv_s[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

/* The low four words (GCC 12's cast intrinsic trips its own uninitialised-use warning). */
inline __m256i low_half(__m512i v)
{
    using V8 = long long __attribute__((vector_size(64)));
    return reinterpret_cast<__m256i>(__builtin_shufflevector(reinterpret_cast<V8>(v), reinterpret_cast<V8>(v), 0, 1, 2, 3));
}

inline void g_b(__m256i &a, __m256i &b, __m256i &c, __m256i &d, __m256i x, __m256i y)
{
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), x);
    d = _mm256_ror_epi64(_mm256_xor_si256(d, a), 32);
    c = _mm256_add_epi64(c, d);
    b = _mm256_ror_epi64(_mm256_xor_si256(b, c), 24);
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), y);
    d = _mm256_ror_epi64(_mm256_xor_si256(d, a), 16);
    c = _mm256_add_epi64(c, d);
    b = _mm256_ror_epi64(_mm256_xor_si256(b, c), 63);
}

inline void g_s(__m128i &a, __m128i &b, __m128i &c, __m128i &d, __m128i x, __m128i y)
{
    a = _mm_add_epi32(_mm_add_epi32(a, b), x);
    d = _mm_ror_epi32(_mm_xor_si128(d, a), 16);
    c = _mm_add_epi32(c, d);
    b = _mm_ror_epi32(_mm_xor_si128(b, c), 12);
    a = _mm_add_epi32(_mm_add_epi32(a, b), y);
    d = _mm_ror_epi32(_mm_xor_si128(d, a), 8);
    c = _mm_add_epi32(c, d);
    b = _mm_ror_epi32(_mm_xor_si128(b, c), 7);
}

} // namespace

void blake2b_compress_x86_avx512(uint64_t h[8], const uint64_t t[2], const uint64_t f[2], const uint8_t *block)
{
    const __m512i m_lo = _mm512_loadu_si512(block);
    const __m512i m_hi = _mm512_loadu_si512(block + 64);
    const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h));
    const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + 4));
    __m256i a = h0, b = h1;
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(iv_b));
    __m256i d = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(iv_b + 4)),
                                 _mm256_set_epi64x(static_cast<long long>(f[1]), static_cast<long long>(f[0]),
                                                   static_cast<long long>(t[1]), static_cast<long long>(t[0])));
#pragma GCC unroll 12
    for (int r = 0; r < 12; r++) {
        /* Word indices 0-15 over the two halves of the block; the low four lanes are the step's words. */
        const auto words = [&](int k) {
            return low_half(_mm512_permutex2var_epi64(m_lo, _mm512_load_si512(sched_b.idx[r][k]), m_hi));
        };
        g_b(a, b, c, d, words(0), words(1));
        b = _mm256_permute4x64_epi64(b, 0x39);
        c = _mm256_permute4x64_epi64(c, 0x4E);
        d = _mm256_permute4x64_epi64(d, 0x93);
        g_b(a, b, c, d, words(2), words(3));
        b = _mm256_permute4x64_epi64(b, 0x93);
        c = _mm256_permute4x64_epi64(c, 0x4E);
        d = _mm256_permute4x64_epi64(d, 0x39);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(h), _mm256_xor_si256(h0, _mm256_xor_si256(a, c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(h + 4), _mm256_xor_si256(h1, _mm256_xor_si256(b, d)));
}

void blake2s_compress_x86_avx512(uint32_t h[8], const uint32_t t[2], const uint32_t f[2], const uint8_t *block)
{
    const __m256i m_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block));
    const __m256i m_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32));
    const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
    const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4));
    __m128i a = h0, b = h1;
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv_s));
    __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(iv_s + 4)),
                              _mm_set_epi32(static_cast<int>(f[1]), static_cast<int>(f[0]), static_cast<int>(t[1]),
                                            static_cast<int>(t[0])));
#pragma GCC unroll 10
    for (int r = 0; r < 10; r++) {
        /* Two steps' words per permute: first words in the low half, second words in the high half. */
        const __m256i col = _mm256_permutex2var_epi32(
            m_lo, _mm256_load_si256(reinterpret_cast<const __m256i *>(sched_s.idx[r][0])), m_hi);
        const __m256i dia = _mm256_permutex2var_epi32(
            m_lo, _mm256_load_si256(reinterpret_cast<const __m256i *>(sched_s.idx[r][2])), m_hi);
        g_s(a, b, c, d, _mm256_castsi256_si128(col), _mm256_extracti128_si256(col, 1));
        b = _mm_shuffle_epi32(b, 0x39);
        c = _mm_shuffle_epi32(c, 0x4E);
        d = _mm_shuffle_epi32(d, 0x93);
        g_s(a, b, c, d, _mm256_castsi256_si128(dia), _mm256_extracti128_si256(dia, 1));
        b = _mm_shuffle_epi32(b, 0x93);
        c = _mm_shuffle_epi32(c, 0x4E);
        d = _mm_shuffle_epi32(d, 0x39);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_xor_si128(h0, _mm_xor_si128(a, c)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_xor_si128(h1, _mm_xor_si128(b, d)));
}

} // namespace kvd::blake2
