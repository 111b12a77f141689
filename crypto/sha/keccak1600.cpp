/*
 * Keccak-f[1600] and the sponge's absorb and squeeze, portable code. The
 * round constants and rotation offsets are derived at compile time from
 * their definitions rather than typed in.
 */
#include <array>
#include <cstring>

#include "crypto/internal/sha3.h"
#include "crypto/sha/md_engine.h"

namespace {

using kvd::md::rotl64;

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

void keccak_f1600(uint64_t *s)
{
    for (int round = 0; round < 24; round++) {
        uint64_t c[5], b[25];
#pragma GCC unroll 5
        for (int x = 0; x < 5; x++)
            c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
#pragma GCC unroll 25
        for (int i = 0; i < 25; i++) {
            const uint64_t d = c[(i + 4) % 5] ^ rotl64(c[(i + 1) % 5], 1);
            b[pi[i]] = rotl64(s[i] ^ d, rho[i]);
        }
#pragma GCC unroll 25
        for (int i = 0; i < 25; i++) {
            const int row = i - i % 5;
            s[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
        }
        s[0] ^= round_constants[round];
    }
}

} // namespace

extern "C" {

size_t SHA3_absorb(uint64_t A[5][5], const unsigned char *inp, size_t len, size_t r)
{
    uint64_t *s = &A[0][0];
    const size_t lanes = r / 8;
    while (len >= r) {
        for (size_t i = 0; i < lanes; i++)
            s[i] ^= kvd::md::load_le64(inp + 8 * i);
        keccak_f1600(s);
        inp += r;
        len -= r;
    }
    return len;
}

void SHA3_squeeze(uint64_t A[5][5], unsigned char *out, size_t len, size_t r)
{
    uint64_t *s = &A[0][0];
    const size_t lanes = r / 8;
    for (;;) {
        for (size_t i = 0; i < lanes && len != 0; i++) {
            if (len < 8) {
                unsigned char last[8];
                kvd::md::store_le64(last, s[i]);
                std::memcpy(out, last, len);
                return;
            }
            kvd::md::store_le64(out, s[i]);
            out += 8;
            len -= 8;
        }
        if (len == 0)
            return;
        keccak_f1600(s);
    }
}

} // extern "C"
