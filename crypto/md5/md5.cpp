// SPDX-License-Identifier: Apache-2.0
/*
 * MD5 (RFC 1321).
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/md5.h>

#include "crypto/internal/md_engine.h"

namespace {

using kvd::md::rotl32;
using kvd::md::settled;

/* floor(abs(sin(i + 1)) * 2^32) */
constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

/* Which message word step i of round R reads. */
constexpr int word(int r, int i)
{
    switch (r) {
    case 0:
        return i;
    case 1:
        return (5 * i + 1) & 15;
    case 2:
        return (3 * i + 5) & 15;
    default:
        return (7 * i) & 15;
    }
}

/*
 * One step. Everything that does not wait on b, the value the step before
 * has just made, is summed first; the round function is written so the part
 * that needs b is as shallow as it can be: G as (c & ~d) + (b & d), two
 * halves that never share a bit, and H with c ^ d formed ahead of b.
 */
template <int R>
[[gnu::always_inline]] inline void step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, const uint32_t *x,
                                        int i, int s)
{
    uint32_t t = settled(a + x[word(R, i)] + T[16 * R + i]);
    if constexpr (R == 0)
        t += d ^ (b & (c ^ d));
    else if constexpr (R == 1)
        t = settled(t + (c & ~d)) + (b & d);
    else if constexpr (R == 2)
        t += b ^ settled(c ^ d);
    else
        t += c ^ (b | ~d);
    a = b + rotl32(t, s);
}

template <int R>
[[gnu::always_inline]] inline void round16(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d,
                                           const uint32_t *x)
{
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        step<R>(a, b, c, d, x, i, S[R][0]);
        step<R>(d, a, b, c, x, i + 1, S[R][1]);
        step<R>(c, d, a, b, x, i + 2, S[R][2]);
        step<R>(b, c, d, a, x, i + 3, S[R][3]);
    }
}

struct Md5 : kvd::md::Words32<MD5_CTX, false> {
    static void blocks(Ctx &c, const unsigned char *p, size_t n)
    {
        kvd::md::each_block<false>(p, n, [&c](uint32_t *x) {
            uint32_t a = c.A, b = c.B, cc = c.C, d = c.D;
            round16<0>(a, b, cc, d, x);
            round16<1>(a, b, cc, d, x);
            round16<2>(a, b, cc, d, x);
            round16<3>(a, b, cc, d, x);
            c.A += a, c.B += b, c.C += cc, c.D += d;
        });
    }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        const uint32_t h[4] = {c.A, c.B, c.C, c.D};
        kvd::md::emit_le32(md, h, 4);
        return true;
    }
};

using Engine = kvd::md::Engine<Md5>;

} // namespace

extern "C" {

int MD5_Init(MD5_CTX *c)
{
    std::memset(c, 0, sizeof(*c));
    c->A = 0x67452301;
    c->B = 0xefcdab89;
    c->C = 0x98badcfe;
    c->D = 0x10325476;
    return 1;
}

int MD5_Update(MD5_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int MD5_Final(unsigned char *md, MD5_CTX *c)
{
    return Engine::final(md, c);
}

unsigned char *MD5(const unsigned char *d, size_t n, unsigned char *md)
{
    return Engine::oneshot<MD5_DIGEST_LENGTH>(MD5_Init, d, n, md);
}

} // extern "C"
