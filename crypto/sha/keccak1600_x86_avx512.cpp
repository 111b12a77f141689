/*
 * Keccak-f[1600] with AVX-512VL: each lane in the low half of its own XMM
 * register. The thirty-two registers hold the whole state, the instructions
 * take three operands so nothing is copied, a rotate is one instruction,
 * theta's five-way XOR two and chi one ternary-logic instruction a lane. The
 * scalar routines spend about as many instructions on register copies and
 * memory traffic as on the permutation itself.
 */
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha/keccak1600_impl.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

using keccak::pi_source;
using keccak::rho;
using Lane = __m128i;

/* Output row Y: its lanes gathered through theta's D, rho and pi, then chi, u ^ (~v & w), as truth table 0xD2. */
template <int Y, int... X>
[[gnu::always_inline]] inline void row(const Lane (&a)[25], const Lane *d, Lane (&e)[25], std::integer_sequence<int, X...>)
{
    Lane b[5];
    ((b[X] = _mm_rol_epi64(_mm_xor_si128(a[pi_source[X + 5 * Y]], d[pi_source[X + 5 * Y] % 5]),
                           rho[pi_source[X + 5 * Y]])),
     ...);
    ((e[X + 5 * Y] = _mm_ternarylogic_epi64(b[X], b[(X + 1) % 5], b[(X + 2) % 5], 0xD2)), ...);
}

/* One round from a into e; the caller alternates the two. */
template <int... Y>
[[gnu::always_inline]] inline void round(const Lane (&a)[25], Lane (&e)[25], uint64_t rc, std::integer_sequence<int, Y...>)
{
    Lane c[5], d[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
        c[x] = _mm_ternarylogic_epi64(_mm_ternarylogic_epi64(a[x], a[x + 5], a[x + 10], 0x96), a[x + 15], a[x + 20],
                                      0x96);
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
        d[x] = _mm_xor_si128(c[(x + 4) % 5], _mm_rol_epi64(c[(x + 1) % 5], 1));
    (row<Y>(a, d, e, std::make_integer_sequence<int, 5>{}), ...);
    e[0] = _mm_xor_si128(e[0], _mm_cvtsi64_si128(static_cast<long long>(rc)));
}

[[gnu::always_inline]] inline void rounds(Lane (&a)[25])
{
    Lane e[25];
    for (int r = 0; r < 24; r += 2) {
        round(a, e, keccak::round_constants[r], std::make_integer_sequence<int, 5>{});
        round(e, a, keccak::round_constants[r + 1], std::make_integer_sequence<int, 5>{});
    }
}

[[gnu::always_inline]] inline void load(Lane (&a)[25], const uint64_t *s)
{
    for (int i = 0; i < 25; i++)
        a[i] = _mm_cvtsi64_si128(static_cast<long long>(s[i]));
}

[[gnu::always_inline]] inline void store(uint64_t *s, const Lane (&a)[25])
{
    for (int i = 0; i < 25; i++)
        s[i] = static_cast<uint64_t>(_mm_cvtsi128_si64(a[i]));
}

} // namespace

void keccak_f1600_x86_avx512(uint64_t *s)
{
    Lane a[25];
    load(a, s);
    rounds(a);
    store(s, a);
}

/* The state stays in registers from one block to the next. */
size_t keccak_absorb_x86_avx512(uint64_t *s, const unsigned char *inp, size_t len, size_t r)
{
    if (len < r)
        return len;
    Lane a[25];
    load(a, s);
    const size_t lanes = r / 8;
    do {
        for (size_t i = 0; i < lanes; i++)
            a[i] = _mm_xor_si128(a[i], _mm_loadl_epi64(reinterpret_cast<const __m128i *>(inp + 8 * i)));
        rounds(a);
        inp += r;
        len -= r;
    } while (len >= r);
    store(s, a);
    return len;
}

} // namespace kvd::sha
