// SPDX-License-Identifier: Apache-2.0
/*
 * Keccak-f[1600], written once for the portable build and for the build with
 * BMI: the round constants and rotation offsets are derived at compile time
 * from their definitions rather than typed in. Complement picks lane
 * complementing, which saves the NOTs of chi where there is no AND-NOT
 * instruction; with one, plain chi is shorter.
 */
#ifndef KVD_SHA_KECCAK1600_IMPL_H
#define KVD_SHA_KECCAK1600_IMPL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "crypto/internal/md_engine.h"

/*
 * Internal linkage throughout: the engine files compile this with extra
 * instruction sets, and a shared copy of one of these functions could
 * otherwise be the one the linker keeps for the portable callers too.
 */
namespace kvd::keccak {
namespace {

using md::rotl64;

/* The LFSR x^8 + x^6 + x^5 + x^4 + 1 that defines the round constants. */
constexpr bool rc_bit(int t)
{
    unsigned r = 1;
    for (int i = 0; i < t % 255; i++) {
        r <<= 1;
        if (r & 0x100)
            r ^= 0x171;
    }
    return (r & 1) != 0;
}

constexpr std::array<uint64_t, 24> round_constants = [] {
    std::array<uint64_t, 24> rc{};
    for (int ir = 0; ir < 24; ir++) {
        for (int j = 0; j < 7; j++) {
            if (rc_bit(j + 7 * ir))
                rc[ir] |= uint64_t(1) << ((1 << j) - 1);
        }
    }
    return rc;
}();
static_assert(round_constants[0] == 1 && round_constants[23] == 0x8000000080008008);

/* rho offsets by lane x + 5y, walked from (1, 0) through (x, y) -> (y, 2x + 3y). */
constexpr std::array<int, 25> rho = [] {
    std::array<int, 25> r{};
    int x = 1, y = 0;
    for (int t = 0; t < 24; t++) {
        r[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const int nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx, y = ny;
    }
    return r;
}();
static_assert(rho[1] == 1 && rho[24] == 14 && rho[5] == 36);

/* pi moves lane (x, y) to (y, 2x + 3y). */
constexpr std::array<int, 25> pi = [] {
    std::array<int, 25> p{};
    for (int x = 0; x < 5; x++) {
        for (int y = 0; y < 5; y++)
            p[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
    }
    return p;
}();

/* Which lane pi moves into each position. */
constexpr std::array<int, 25> pi_source = [] {
    std::array<int, 25> src{};
    for (int i = 0; i < 25; i++)
        src[pi[i]] = i;
    return src;
}();

/*
 * Lane complementing: between rounds six lanes are held inverted. Tracing
 * which lanes arrive at chi inverted lets each chi output be formed with an
 * AND or an OR of what is at hand instead of a NOT, so a round needs a few
 * NOTs rather than twenty-five. The state is inverted on the way in and back
 * on the way out, so callers see the plain permutation.
 */
template <bool Complement>
constexpr std::array<bool, 25> held_inverted = [] {
    std::array<bool, 25> c{};
    if (Complement) {
        for (int i : {1, 2, 8, 12, 17, 20})
            c[i] = true;
    }
    return c;
}();

/* Whether lane i reaches chi inverted: theta adds column parities, rho and pi only move lanes. */
template <bool Complement>
constexpr std::array<bool, 25> chi_input_inverted = [] {
    constexpr auto &held = held_inverted<Complement>;
    bool col[5] = {}, d[5] = {};
    for (int i = 0; i < 25; i++)
        col[i % 5] ^= held[i];
    for (int x = 0; x < 5; x++)
        d[x] = col[(x + 4) % 5] ^ col[(x + 1) % 5];
    std::array<bool, 25> m{};
    for (int i = 0; i < 25; i++) {
        const int src = pi_source[i];
        m[i] = held[src] ^ d[src % 5];
    }
    return m;
}();

/*
 * Output lane i = u ^ (~v & w), built from the possibly inverted U, V, W so
 * that it comes out inverted exactly when the lane is held inverted.
 */
template <bool Complement, int I>
[[gnu::always_inline]] inline uint64_t chi_lane(const uint64_t *b)
{
    constexpr auto &in = chi_input_inverted<Complement>;
    constexpr int x = I % 5;
    constexpr bool mu = in[I], mv = in[I - x + (x + 1) % 5], mw = in[I - x + (x + 2) % 5],
                   want = held_inverted<Complement>[I];
    const uint64_t u = b[x], v = b[(x + 1) % 5], w = b[(x + 2) % 5];
    /* t is ~v & w, or its complement when t_inverted. */
    uint64_t t;
    bool t_inverted;
    if constexpr (mv && !mw) {
        t = v & w, t_inverted = false;
    } else if constexpr (!mv && mw) {
        t = v | w, t_inverted = true;
    } else if constexpr (mu ^ want) {
        /* Either form needs one NOT: take the one whose inversion the output wants. */
        t = mv ? ~v | w : v | ~w, t_inverted = true;
    } else {
        t = mv ? v & ~w : ~v & w, t_inverted = false;
    }
    const uint64_t out = u ^ t;
    return (mu ^ t_inverted) == want ? out : ~out;
}

template <bool Complement, int Y, int... X>
[[gnu::always_inline]] inline void row(const uint64_t (&a)[25], const uint64_t *d, uint64_t (&e)[25],
                                       std::integer_sequence<int, X...>)
{
    uint64_t b[5];
    ((b[X] = rotl64(a[pi_source[X + 5 * Y]] ^ d[pi_source[X + 5 * Y] % 5], rho[pi_source[X + 5 * Y]])), ...);
    ((e[X + 5 * Y] = chi_lane<Complement, X + 5 * Y>(b)), ...);
}

/*
 * One round from a into e; the caller alternates the two so no round copies
 * the state. Each output row gathers its five lanes through theta, rho and
 * pi just before chi needs them, which keeps few values live at once.
 */
template <bool Complement, int... Y>
[[gnu::always_inline]] inline void round(const uint64_t (&a)[25], uint64_t (&e)[25], uint64_t rc,
                                         std::integer_sequence<int, Y...>)
{
    uint64_t c[5], d[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
        c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
        d[x] = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
    (row<Complement, Y>(a, d, e, std::make_integer_sequence<int, 5>{}), ...);
    e[0] ^= rc;
}

template <bool Complement>
[[gnu::always_inline]] inline void invert_held_lanes(uint64_t *s)
{
    for (int i = 0; i < 25; i++) {
        if (held_inverted<Complement>[i])
            s[i] = ~s[i];
    }
}

template <bool Complement>
[[gnu::always_inline]] inline void rounds(uint64_t (&a)[25])
{
    uint64_t e[25];
    for (int r = 0; r < 24; r += 2) {
        round<Complement>(a, e, round_constants[r], std::make_integer_sequence<int, 5>{});
        round<Complement>(e, a, round_constants[r + 1], std::make_integer_sequence<int, 5>{});
    }
}

/* Keccak-f[1600] on the 25 lanes at s. */
template <bool Complement>
void permute(uint64_t *s)
{
    uint64_t a[25];
    std::memcpy(a, s, sizeof(a));
    invert_held_lanes<Complement>(a);
    rounds<Complement>(a);
    invert_held_lanes<Complement>(a);
    std::memcpy(s, a, sizeof(a));
}

/*
 * Absorbs the whole r-byte blocks of inp and returns what is left. The state
 * stays in the working copy, complemented lanes and all, from one block to
 * the next: a message lane XORed into an inverted lane leaves it inverted.
 */
template <bool Complement>
size_t absorb(uint64_t *s, const unsigned char *inp, size_t len, size_t r)
{
    if (len < r)
        return len;
    uint64_t a[25];
    std::memcpy(a, s, sizeof(a));
    invert_held_lanes<Complement>(a);
    const size_t lanes = r / 8;
    do {
        for (size_t i = 0; i < lanes; i++)
            a[i] ^= md::load_le64(inp + 8 * i);
        rounds<Complement>(a);
        inp += r;
        len -= r;
    } while (len >= r);
    invert_held_lanes<Complement>(a);
    std::memcpy(s, a, sizeof(a));
    return len;
}

} // namespace
} // namespace kvd::keccak

#endif
