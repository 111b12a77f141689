// SPDX-License-Identifier: Apache-2.0
/*
 * RIPEMD-160: two lines of five rounds each, combined at the end of every
 * block.
 */
#include <cstring>
#include <utility>

#include <korvid/crypto.h>
#include <korvid/ripemd.h>

#include "crypto/internal/md_engine.h"

namespace {

using kvd::md::rotl32;

/* Message word, rotation and constant of every step; [0] the left line, [1] the right one. */
constexpr uint8_t R[2][80] = {
    {0,  1, 2,  3,  4, 5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7, 4,  13, 1, 10, 6, 15, 3,  12, 0, 9,
     5,  2, 14, 11, 8, 3,  10, 14, 4, 9, 15, 8,  1,  2,  7,  0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0, 8,
     12, 4, 13, 3,  7, 15, 14, 5,  6, 2, 4,  0,  5,  9,  7,  12, 2, 10, 14, 1, 3,  8, 11, 6,  15, 13},
    {5,  14, 7, 0,  9, 2,  11, 4, 13, 6,  15, 8,  1,  10, 3, 12, 6, 11, 3, 7, 0,  13, 5, 10, 14, 15, 8,
     12, 4,  9, 1,  2, 15, 5,  1, 3,  7,  14, 6,  9,  11, 8, 12, 2, 10, 0, 4, 13, 8,  6, 4,  1,  3,  11,
     15, 0,  5, 12, 2, 13, 9,  7, 10, 14, 12, 15, 10, 4,  1, 5,  8, 7,  6, 2, 13, 14, 0, 3,  9,  11},
};
constexpr uint8_t S[2][80] = {
    {11, 14, 15, 12, 5,  8,  7,  9, 11, 13, 14, 15, 6,  7,  9, 8,  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15,
     9,  11, 7,  13, 12, 11, 13, 6, 7,  14, 9,  13, 15, 14, 8, 13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15,
     9,  8,  9,  14, 5,  6,  8,  6, 5,  12, 9,  15, 5,  11, 6, 8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6},
    {8, 9,  9,  11, 13, 15, 15, 5,  7,  7, 8, 11, 14, 14, 12, 6, 9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12,
     7, 6,  15, 13, 11, 9,  7,  15, 11, 8, 6, 6,  14, 12, 13, 5, 14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14,
     6, 14, 6,  9,  12, 9,  12, 5,  15, 8, 8, 5,  12, 9,  12, 5, 14, 6,  8,  13, 6,  5,  15, 13, 11, 11},
};
constexpr uint32_t K[2][5] = {
    {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e},
    {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000},
};

/* The left line runs the functions in order, the right one in reverse. */
template <int F>
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z)
{
    if constexpr (F == 0)
        return x ^ y ^ z;
    else if constexpr (F == 1)
        return z ^ (x & (y ^ z));
    else if constexpr (F == 2)
        return (x | ~y) ^ z;
    else if constexpr (F == 3)
        return y ^ (z & (x ^ y));
    else
        return x ^ (y | ~z);
}

/*
 * Step J of one line. The five words stay in v and only their roles turn:
 * each step writes its result over A and rotates C in place, and the next
 * step reads A from where E was.
 */
template <int Side, int J>
[[gnu::always_inline]] inline void step(uint32_t (&v)[5], const uint32_t *x)
{
    constexpr int a = (5 - J % 5) % 5, b = (a + 1) % 5, c = (a + 2) % 5, d = (a + 3) % 5, e = (a + 4) % 5;
    constexpr int round = J / 16, fn = Side == 0 ? round : 4 - round;
    v[a] = rotl32(v[a] + f<fn>(v[b], v[c], v[d]) + x[R[Side][J]] + K[Side][round], S[Side][J]) + v[e];
    v[c] = rotl32(v[c], 10);
}

/* Both lines step by step together: each is one long dependency chain, so interleaving doubles the work in flight. */
template <int... J>
[[gnu::always_inline]] inline void lines(uint32_t (&l)[5], uint32_t (&r)[5], const uint32_t *x,
                                         std::integer_sequence<int, J...>)
{
    ((step<0, J>(l, x), step<1, J>(r, x)), ...);
}

struct Rmd160 : kvd::md::Words32<RIPEMD160_CTX, false> {
    static void blocks(Ctx &c, const unsigned char *p, size_t n)
    {
        kvd::md::each_block<false>(p, n, [&c](uint32_t *x) {
            uint32_t l[5] = {c.A, c.B, c.C, c.D, c.E}, r[5] = {c.A, c.B, c.C, c.D, c.E};
            lines(l, r, x, std::make_integer_sequence<int, 80>{});
            const uint32_t t = c.B + l[2] + r[3];
            c.B = c.C + l[3] + r[4];
            c.C = c.D + l[4] + r[0];
            c.D = c.E + l[0] + r[1];
            c.E = c.A + l[1] + r[2];
            c.A = t;
        });
    }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        const uint32_t h[5] = {c.A, c.B, c.C, c.D, c.E};
        kvd::md::emit_le32(md, h, 5);
        return true;
    }
};

using Engine = kvd::md::Engine<Rmd160>;

} // namespace

extern "C" {

int RIPEMD160_Init(RIPEMD160_CTX *c)
{
    std::memset(c, 0, sizeof(*c));
    c->A = 0x67452301;
    c->B = 0xefcdab89;
    c->C = 0x98badcfe;
    c->D = 0x10325476;
    c->E = 0xc3d2e1f0;
    return 1;
}

int RIPEMD160_Update(RIPEMD160_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int RIPEMD160_Final(unsigned char *md, RIPEMD160_CTX *c)
{
    return Engine::final(md, c);
}

unsigned char *RIPEMD160(const unsigned char *d, size_t n, unsigned char *md)
{
    return Engine::oneshot<RIPEMD160_DIGEST_LENGTH>(RIPEMD160_Init, d, n, md);
}

} // extern "C"
