// SPDX-License-Identifier: Apache-2.0
/*
 * MD4 (RFC 1320).
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/md4.h>

#include "crypto/internal/md_engine.h"

namespace {

using kvd::md::rotl32;

// Additive constant for each round, indexed by R; round one adds zero.
constexpr uint32_t K[3] = {0, 0x5a827999, 0x6ed9eba1};
// Rotate counts for each round, one for each step position in a group of four; within a group, the
// steps update a, d, c and b in that order.
constexpr int S[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};

template <int R>
inline uint32_t f(uint32_t b, uint32_t c, uint32_t d)
{
    // The round function is chosen at compile time. R=0 picks, bit by bit, c where b is set and d
    // elsewhere. R=1 is the bitwise majority of b, c and d. R=2 is their parity.
    if constexpr (R == 0)
        return d ^ (b & (c ^ d));
    else if constexpr (R == 1)
        return (b & c) | (d & (b | c));
    else
        return b ^ c ^ d;
}

/* Round 1 reads the words in order, round 2 by columns, round 3 in bit-reversed order. */
constexpr int word(int r, int i)
{
    // Example for r=1: i=0..3 gives words 0, 4, 8, 12. Example for r=2: i=1 gives 8, i=2 gives 4,
    // i=3 gives 12.
    switch (r) {
    case 0:
        return i;
    case 1:
        return (i % 4) * 4 + i / 4;
    default:
        return ((i & 1) << 3) | ((i & 2) << 1) | ((i & 4) >> 1) | ((i & 8) >> 3);
    }
}

template <int R>
inline void round16(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint32_t *x)
{
#pragma GCC unroll 4
    // Each step reads the register that the step before it just wrote, so the four steps must run
    // in this order.
    for (int i = 0; i < 16; i += 4) {
        a = rotl32(a + f<R>(b, c, d) + x[word(R, i)] + K[R], S[R][0]);
        d = rotl32(d + f<R>(a, b, c) + x[word(R, i + 1)] + K[R], S[R][1]);
        c = rotl32(c + f<R>(d, a, b) + x[word(R, i + 2)] + K[R], S[R][2]);
        b = rotl32(b + f<R>(c, d, a) + x[word(R, i + 3)] + K[R], S[R][3]);
    }
}

// Md4 gives the shared Engine its compression (blocks) and its output (emit). The public functions
// below call into that Engine.
struct Md4 : kvd::md::Words32<MD4_CTX, false> {
    static void blocks(Ctx &c, const unsigned char *p, size_t n)
    {
        kvd::md::each_block<false>(p, n, [&c](uint32_t *x) {
            // The rounds work on copies. The sums at the end add the result onto the previous
            // chaining value, so each block's output depends on all blocks before it.
            uint32_t a = c.A, b = c.B, cc = c.C, d = c.D;
            round16<0>(a, b, cc, d, x);
            round16<1>(a, b, cc, d, x);
            round16<2>(a, b, cc, d, x);
            c.A += a, c.B += b, c.C += cc, c.D += d;
        });
    }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        const uint32_t h[4] = {c.A, c.B, c.C, c.D};
        // The digest is the four state words written little-endian, A first: 16 bytes.
        kvd::md::emit_le32(md, h, 4);
        return true;
    }
};

using Engine = kvd::md::Engine<Md4>;

} // namespace

extern "C" {

int MD4_Init(MD4_CTX *c)
{
    // Clearing the whole context first zeroes every field besides the four chaining words.
    std::memset(c, 0, sizeof(*c));
    c->A = 0x67452301;
    c->B = 0xefcdab89;
    c->C = 0x98badcfe;
    c->D = 0x10325476;
    return 1;
}

int MD4_Update(MD4_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int MD4_Final(unsigned char *md, MD4_CTX *c)
{
    return Engine::final(md, c);
}

unsigned char *MD4(const unsigned char *d, size_t n, unsigned char *md)
{
    return Engine::oneshot<MD4_DIGEST_LENGTH>(MD4_Init, d, n, md);
}

} // extern "C"
