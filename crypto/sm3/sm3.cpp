// SPDX-License-Identifier: Apache-2.0
/*
 * SM3 (GB/T 32905).
 */
#include <array>
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/sm3.h"
#include "crypto/internal/md_engine.h"

namespace {

using kvd::md::rotl32;

// Implements the SM3 compression and hands it to the shared md engine through the blocks and emit
// hooks. sm3_blocks copies the eight chaining words into locals and runs 64 rounds. It keeps the
// message schedule in a ring of sixteen words computed four rounds ahead, then xors the results
// back into the context. Rounds run in groups of four, and each round writes its outputs into
// renamed variables instead of shifting eight words. kvd_sm3_init sets the chaining value and must
// come before update or final.
inline uint32_t p0(uint32_t x)
{
    return x ^ rotl32(x, 9) ^ rotl32(x, 17);
}

// Permutation applied to each newly expanded schedule word, as p0 is applied to each new E.
inline uint32_t p1(uint32_t x)
{
    return x ^ rotl32(x, 15) ^ rotl32(x, 23);
}

/* T_j rotated left by j mod 32, as every round adds it. */
constexpr std::array<uint32_t, 64> t_rotated = [] {
    std::array<uint32_t, 64> t{};
    for (int j = 0; j < 64; j++) {
        // The round constant switches at round 16, the same boundary where the boolean functions
        // change.
        const uint32_t base = j < 16 ? 0x79cc4519 : 0x7a879d8a;
        const int r = j % 32;
        // r == 0 is handled apart because shifting a 32-bit value by 32 is undefined; this happens
        // at j = 32.
        t[j] = r == 0 ? base : (base << r) | (base >> (32 - r));
    }
    return t;
}();

/*
 * One round, writing the new A into d's place and the new E into h's: the
 * caller rotates the names instead of moving eight words every round.
 */
template <bool Early>
[[gnu::always_inline]] inline void round(uint32_t a, uint32_t &b, uint32_t c, uint32_t &d, uint32_t e,
                                         uint32_t &f, uint32_t g, uint32_t &h, uint32_t *w, int j)
{
    /* The schedule runs four words ahead of the rounds, in a ring of sixteen. */
    if (j >= 12) {
        // Slot k & 15 still holds W[k-16], the one word the new W[k] no longer needs. For example,
        // j = 12 computes W16 into slot 0 from W0, W7, W13, W3 and W10. The last round, j = 63,
        // needs W67.
        const int k = j + 4;
        w[k & 15] = p1(w[k & 15] ^ w[(k - 9) & 15] ^ rotl32(w[(k - 3) & 15], 15))
                    ^ rotl32(w[(k - 13) & 15], 7) ^ w[(k - 6) & 15];
    }
    // wj ^ wj4 feeds the new A and wj alone feeds the new E.
    const uint32_t wj = w[j & 15], wj4 = w[(j + 4) & 15];
    const uint32_t a12 = rotl32(a, 12);
    const uint32_t ss1 = rotl32(a12 + e + t_rotated[j], 7);
    const uint32_t ss2 = ss1 ^ a12;
    // Rounds 0..15 use plain xor. Later rounds use majority for FF and choose for GG, each written
    // with fewer operations.
    const uint32_t ff = Early ? a ^ b ^ c : (a & b) | (c & (a | b));
    const uint32_t gg = Early ? e ^ f ^ g : g ^ (e & (f ^ g));
    // d and h still hold the old D and H, which become the new A and E once the caller renames the
    // variables.
    d = ff + d + ss2 + (wj ^ wj4);
    h = p0(gg + h + ss1 + wj);
    // B and F are rotated in place because renaming turns them into C and G.
    b = rotl32(b, 9);
    f = rotl32(f, 19);
}

template <int From, int To>
[[gnu::always_inline]] inline void rounds(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e,
                                          uint32_t &f, uint32_t &g, uint32_t &h, uint32_t *w)
{
    // Both calls start at a multiple of four, and 16 splits the two function sets exactly.
    constexpr bool early = From < 16;
#pragma GCC unroll 4
    for (int j = From; j < To; j += 4) {
        round<early>(a, b, c, d, e, f, g, h, w, j);
        // Each call shifts the roles by one place, so after four calls every variable is back in
        // its role and the loop needs no copies.
        round<early>(d, a, b, c, h, e, f, g, w, j + 1);
        round<early>(c, d, a, b, g, h, e, f, w, j + 2);
        round<early>(b, c, d, a, f, g, h, e, w, j + 3);
    }
}

void sm3_blocks(SM3_CTX &c, const unsigned char *p, size_t n)
{
    kvd::md::each_block<true>(p, n, [&c](uint32_t *w) {
        // Locals keep the rounds in registers. The result is xored, not added, into the chaining
        // value.
        uint32_t a = c.A, b = c.B, cc = c.C, d = c.D, e = c.E, f = c.F, g = c.G, h = c.H;
        rounds<0, 16>(a, b, cc, d, e, f, g, h, w);
        rounds<16, 64>(a, b, cc, d, e, f, g, h, w);
        c.A ^= a, c.B ^= b, c.C ^= cc, c.D ^= d;
        c.E ^= e, c.F ^= f, c.G ^= g, c.H ^= h;
    });
}

struct Sm3 : kvd::md::Words32<SM3_CTX, true> {
    static void blocks(Ctx &c, const unsigned char *p, size_t n) { sm3_blocks(c, p, n); }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        const uint32_t h[8] = {c.A, c.B, c.C, c.D, c.E, c.F, c.G, c.H};
        // Writes all eight words big-endian. Output never fails, so emit always returns true.
        kvd::md::emit_be(md, h, SM3_DIGEST_LENGTH);
        return true;
    }
};

using Engine = kvd::md::Engine<Sm3>;

} // namespace

extern "C" {

int kvd_sm3_init(SM3_CTX *c)
{
    // Zeroes everything, including the buffered data and length counters, before setting the
    // initial chaining value.
    std::memset(c, 0, sizeof(*c));
    c->A = 0x7380166f;
    c->B = 0x4914b2b9;
    c->C = 0x172442d7;
    c->D = 0xda8a0600;
    c->E = 0xa96f30bc;
    c->F = 0x163138aa;
    c->G = 0xe38dee4d;
    c->H = 0xb0fb0e4e;
    return 1;
}

int kvd_sm3_update(SM3_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int kvd_sm3_final(unsigned char *md, SM3_CTX *c)
{
    return Engine::final(md, c);
}

void kvd_sm3_transform(SM3_CTX *c, const unsigned char *data)
{
    Engine::transform(c, data);
}

} // extern "C"
