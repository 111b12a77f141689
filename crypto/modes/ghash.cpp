// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH: the portable constant-time engine and the family's engine table.
 *
 * Field elements are handled as the block's bytes read as one big-endian
 * 128-bit number, so the coefficient of x^0 is the number's top bit and
 * multiplying by x is a right shift. No table is read at a secret index:
 * the 64x64 carry-less products come from integer multiplications of
 * operands with three zero bits between their live bits, so no carry can
 * reach a bit that is kept.
 */
#include <cstring>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/modes.h"
#include "crypto/modes/ghash_local.h"
#include "crypto/modes/modes_local.h"

namespace {

using kvd::modes::load_be64;
using kvd::modes::store_be64;

/* Low 64 bits of the carry-less product. */
uint64_t bmul64(uint64_t x, uint64_t y)
{
    constexpr uint64_t m0 = 0x1111111111111111, m1 = 0x2222222222222222, m2 = 0x4444444444444444,
                       m3 = 0x8888888888888888;
    const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

uint64_t rev64(uint64_t x)
{
    x = ((x >> 1) & 0x5555555555555555) | ((x & 0x5555555555555555) << 1);
    x = ((x >> 2) & 0x3333333333333333) | ((x & 0x3333333333333333) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0F) | ((x & 0x0F0F0F0F0F0F0F0F) << 4);
    return __builtin_bswap64(x);
}

struct U128 {
    uint64_t hi, lo;
};

/* The full 128-bit carry-less product: the high half is the low half of the bit-reversed operands'. */
U128 clmul64(uint64_t x, uint64_t y)
{
    return {rev64(bmul64(rev64(x), rev64(y))) >> 1, bmul64(x, y)};
}

U128 gf_mul(U128 a, U128 b)
{
    /* Karatsuba over the halves. */
    const U128 lo = clmul64(a.lo, b.lo), hi = clmul64(a.hi, b.hi);
    U128 mid = clmul64(a.hi ^ a.lo, b.hi ^ b.lo);
    mid.hi ^= lo.hi ^ hi.hi;
    mid.lo ^= lo.lo ^ hi.lo;
    uint64_t w3 = hi.hi, w2 = hi.lo ^ mid.hi, w1 = lo.hi ^ mid.lo, w0 = lo.lo;
    /* The bit-reversed product has 255 bits: one left shift aligns it to 256. */
    w3 = (w3 << 1) | (w2 >> 63);
    w2 = (w2 << 1) | (w1 >> 63);
    w1 = (w1 << 1) | (w0 >> 63);
    w0 <<= 1;
    /* x^128 = x^7 + x^2 + x + 1; the bits pushed past x^127 by the shifts fold in once more. */
    const uint64_t e = (w0 << 63) ^ (w0 << 62) ^ (w0 << 57);
    const uint64_t hi_r = w3 ^ w1 ^ (w1 >> 1) ^ (w1 >> 2) ^ (w1 >> 7) ^ e ^ (e >> 1) ^ (e >> 2) ^ (e >> 7);
    const uint64_t lo_r =
        w2 ^ w0 ^ ((w0 >> 1) | (w1 << 63)) ^ ((w0 >> 2) | (w1 << 62)) ^ ((w0 >> 7) | (w1 << 57));
    return {hi_r, lo_r};
}

U128 load(const unsigned char *p)
{
    return {load_be64(p), load_be64(p + 8)};
}

void store(unsigned char *p, U128 v)
{
    store_be64(p, v.hi);
    store_be64(p + 8, v.lo);
}

} // namespace

namespace kvd::ghash {

void init_portable(unsigned char *table, const unsigned char H[16])
{
    std::memset(table, 0, table_bytes);
    std::memcpy(table, H, 16);
}

void gmult_portable(unsigned char Xi[16], const unsigned char *table)
{
    store(Xi, gf_mul(load(Xi), load(table)));
}

void ghash_portable(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len)
{
    const U128 h = load(table);
    U128 y = load(Xi);
    for (; len >= 16; len -= 16, in += 16) {
        const U128 x = load(in);
        y = gf_mul({y.hi ^ x.hi, y.lo ^ x.lo}, h);
    }
    store(Xi, y);
}

namespace {

constexpr kvd::engine::Row<Fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_vpclmul512", CPUCAP_PMULL,
      KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512BW | KVD_X86CAP_AVX512VL | KVD_X86CAP_VPCLMULQDQ, 0},
     {init_x86_clmul, gmult_x86_clmul, ghash_x86_vpclmul512, Layout::x86_clmul}},
    {{"x86_vpclmul256", CPUCAP_PMULL, KVD_X86CAP_AVX | KVD_X86CAP_AVX2 | KVD_X86CAP_VPCLMULQDQ, 0},
     {init_x86_clmul, gmult_x86_clmul, ghash_x86_vpclmul256, Layout::x86_clmul}},
    {{"x86_clmul", CPUCAP_PMULL, 0, 0},
     {init_x86_clmul, gmult_x86_clmul, ghash_x86_clmul, Layout::x86_clmul}},
#elif defined(__aarch64__)
    {{"armv8", CPUCAP_PMULL, 0, 0},
     {armv8::gcm_init_v8, armv8::gcm_gmult_v8, armv8::gcm_ghash_v8, Layout::armv8_pmull}},
#endif
    {{"portable", 0, 0, 0}, {init_portable, gmult_portable, ghash_portable, Layout::portable}},
};

constinit kvd::engine::Table<Fns> engines("ghash", rows);

} // namespace

const Fns &engine()
{
    return engines.fns();
}

} // namespace kvd::ghash

const kvd::engine::Family &kvd::engine::ghash_engines()
{
    return kvd::ghash::engines;
}
