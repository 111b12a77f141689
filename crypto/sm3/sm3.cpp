/*
 * SM3 (GB/T 32905).
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/sm3.h"
#include "crypto/sha/md_engine.h"

namespace {

using kvd::md::rotl32;

inline uint32_t p0(uint32_t x)
{
    return x ^ rotl32(x, 9) ^ rotl32(x, 17);
}

inline uint32_t p1(uint32_t x)
{
    return x ^ rotl32(x, 15) ^ rotl32(x, 23);
}

struct State {
    uint32_t a, b, c, d, e, f, g, h;
};

/* Rounds [From, To): the first sixteen use XOR for both boolean functions and another constant. */
template <int From, int To>
inline void rounds(State &s, const uint32_t *w)
{
    constexpr bool early = From < 16;
    constexpr uint32_t t = early ? 0x79cc4519 : 0x7a879d8a;
#pragma GCC unroll 16
    for (int j = From; j < To; j++) {
        const uint32_t a12 = rotl32(s.a, 12);
        const uint32_t ss1 = rotl32(a12 + s.e + rotl32(t, j % 32), 7);
        const uint32_t ss2 = ss1 ^ a12;
        const uint32_t ff = early ? s.a ^ s.b ^ s.c : (s.a & s.b) | (s.c & (s.a | s.b));
        const uint32_t gg = early ? s.e ^ s.f ^ s.g : s.g ^ (s.e & (s.f ^ s.g));
        const uint32_t tt1 = ff + s.d + ss2 + (w[j] ^ w[j + 4]);
        const uint32_t tt2 = gg + s.h + ss1 + w[j];
        s.d = s.c;
        s.c = rotl32(s.b, 9);
        s.b = s.a;
        s.a = tt1;
        s.h = s.g;
        s.g = rotl32(s.f, 19);
        s.f = s.e;
        s.e = p0(tt2);
    }
}

void sm3_blocks(SM3_CTX &c, const unsigned char *p, size_t n)
{
    uint32_t w[68];
    for (; n != 0; n--, p += SM3_CBLOCK) {
        for (int j = 0; j < 16; j++)
            w[j] = kvd::md::load_be32(p + 4 * j);
        for (int j = 16; j < 68; j++)
            w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl32(w[j - 3], 15)) ^ rotl32(w[j - 13], 7) ^ w[j - 6];
        State s{c.A, c.B, c.C, c.D, c.E, c.F, c.G, c.H};
        rounds<0, 16>(s, w);
        rounds<16, 64>(s, w);
        c.A ^= s.a, c.B ^= s.b, c.C ^= s.c, c.D ^= s.d;
        c.E ^= s.e, c.F ^= s.f, c.G ^= s.g, c.H ^= s.h;
    }
    KORVID_cleanse(w, sizeof(w));
}

struct Sm3 : kvd::md::Words32<SM3_CTX, true> {
    static void blocks(Ctx &c, const unsigned char *p, size_t n) { sm3_blocks(c, p, n); }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        const uint32_t h[8] = {c.A, c.B, c.C, c.D, c.E, c.F, c.G, c.H};
        kvd::md::emit_be(md, h, SM3_DIGEST_LENGTH);
        return true;
    }
};

using Engine = kvd::md::Engine<Sm3>;

} // namespace

extern "C" {

int kvd_sm3_init(SM3_CTX *c)
{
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
