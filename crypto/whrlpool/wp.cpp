// SPDX-License-Identifier: Apache-2.0
/*
 * Whirlpool (ISO/IEC 10118-3): a 512-bit block cipher in Miyaguchi-Preneel
 * mode. The S-box and the lookup table that merges it with the MDS matrix
 * are built at compile time from the published mini-boxes and matrix row,
 * so no table is typed in.
 */
#include <array>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/whrlpool.h>

#include "crypto/internal/md_engine.h"

namespace {

constexpr int rounds = 10;

/* The 4-bit mini-boxes E and R; the 8-bit S-box is a three-layer network of them. */
constexpr uint8_t mini_e[16] = {0x1, 0xb, 0x9, 0xc, 0xd, 0x6, 0xf, 0x3,
                                0xe, 0x8, 0x7, 0x4, 0xa, 0x2, 0x5, 0x0};
constexpr uint8_t mini_r[16] = {0x7, 0xc, 0xb, 0xd, 0xe, 0x4, 0x9, 0xf,
                                0x6, 0x3, 0x8, 0xa, 0x2, 0x5, 0x1, 0x0};

constexpr std::array<uint8_t, 256> sbox = [] {
    uint8_t e_inv[16] = {};
    for (uint8_t i = 0; i < 16; i++)
        e_inv[mini_e[i]] = i;
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; x++) {
        const uint8_t u = mini_e[x >> 4], l = e_inv[x & 15];
        const uint8_t r = mini_r[u ^ l];
        s[x] = static_cast<uint8_t>((mini_e[u ^ r] << 4) | e_inv[l ^ r]);
    }
    return s;
}();
static_assert(sbox[0] == 0x18 && sbox[1] == 0x23);

/* GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1. */
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            p ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1d : 0));
    }
    return p;
}

/*
 * The S-box output times the first row of the circulant matrix
 * cir(1, 1, 4, 1, 8, 5, 2, 9), first byte highest, and its seven byte
 * rotations: table[t][x] serves the byte taken from column t.
 */
constexpr std::array<std::array<uint64_t, 256>, 8> table = [] {
    constexpr uint8_t row[8] = {1, 1, 4, 1, 8, 5, 2, 9};
    std::array<std::array<uint64_t, 256>, 8> t{};
    for (int x = 0; x < 256; x++) {
        for (int j = 0; j < 8; j++)
            t[0][x] = (t[0][x] << 8) | gmul(sbox[x], row[j]);
        for (int r = 1; r < 8; r++)
            t[r][x] = (t[0][x] >> (8 * r)) | (t[0][x] << (64 - 8 * r));
    }
    return t;
}();

constexpr std::array<uint64_t, rounds> round_constants = [] {
    std::array<uint64_t, rounds> rc{};
    for (int r = 0; r < rounds; r++) {
        for (int j = 0; j < 8; j++)
            rc[r] = (rc[r] << 8) | sbox[8 * r + j];
    }
    return rc;
}();
static_assert(round_constants[0] == 0x1823c6e887b8014f);

/*
 * One round function without the key: row i of the result gathers byte t
 * of row i - t (the column shift), substituted and multiplied into place.
 */
inline void rho(uint64_t *out, const uint64_t *in)
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        uint64_t v = 0;
#pragma GCC unroll 8
        for (int t = 0; t < 8; t++)
            v ^= table[t][(in[(i - t) & 7] >> (56 - 8 * t)) & 0xff];
        out[i] = v;
    }
}

void wp_blocks(WHIRLPOOL_CTX &c, const unsigned char *p, size_t n)
{
    uint64_t k[8], s[8], m[8], tmp[8];
    for (; n != 0; n--, p += WHIRLPOOL_BBLOCK / 8) {
        for (int i = 0; i < 8; i++) {
            m[i] = kvd::md::load_be64(p + 8 * i);
            k[i] = c.H[i];
            s[i] = m[i] ^ k[i];
        }
        for (int r = 0; r < rounds; r++) {
            rho(tmp, k);
            std::memcpy(k, tmp, sizeof(k));
            k[0] ^= round_constants[r];
            rho(tmp, s);
            for (int i = 0; i < 8; i++)
                s[i] = tmp[i] ^ k[i];
        }
        for (int i = 0; i < 8; i++)
            c.H[i] ^= s[i] ^ m[i];
    }
    KORVID_cleanse(m, sizeof(m));
    KORVID_cleanse(s, sizeof(s));
    KORVID_cleanse(tmp, sizeof(tmp));
    KORVID_cleanse(k, sizeof(k));
}

struct Whirlpool {
    using Ctx = WHIRLPOOL_CTX;
    using Len = unsigned long long;
    static constexpr size_t block = WHIRLPOOL_BBLOCK / 8;
    static constexpr size_t len_field = WHIRLPOOL_COUNTER;
    static constexpr bool big_endian = true;

    static unsigned char *buffer(Ctx &c) { return c.data; }
    static void blocks(Ctx &c, const unsigned char *p, size_t n) { wp_blocks(c, p, n); }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        kvd::md::emit_be(md, c.H, WHIRLPOOL_DIGEST_LENGTH);
        return true;
    }
};

using Engine = kvd::md::Engine<Whirlpool>;

} // namespace

extern "C" {

int WHIRLPOOL_Init(WHIRLPOOL_CTX *c)
{
    std::memset(c, 0, sizeof(*c));
    return 1;
}

int WHIRLPOOL_Update(WHIRLPOOL_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int WHIRLPOOL_Final(unsigned char *md, WHIRLPOOL_CTX *c)
{
    return Engine::final(md, c);
}

unsigned char *WHIRLPOOL(const void *d, size_t n, unsigned char *md)
{
    return Engine::oneshot<WHIRLPOOL_DIGEST_LENGTH>(WHIRLPOOL_Init, d, n, md);
}

} // extern "C"
