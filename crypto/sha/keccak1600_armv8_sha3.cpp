// SPDX-License-Identifier: Apache-2.0
/*
 * Keccak-f[1600] with the ARMv8.2 SHA-3 instructions: each lane in the low
 * half of its own vector register. Theta's five-way XOR is two EOR3 and its
 * rotate-and-XOR one RAX1, rho and pi one XAR a lane (the XOR with theta's D
 * and the rotation together), chi one BCAX a lane. Rho and pi finish the
 * whole state before chi starts, so the permuted lanes and D are all that is
 * live at the widest point and the thirty-two registers hold them.
 */
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha/keccak1600_impl.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

using keccak::pi;
using keccak::rho;
using Lane = uint64x2_t;

/* Lane I, XORed with its column's D and rotated left by rho, goes where pi sends it. */
template <int... I>
[[gnu::always_inline]] inline void rho_pi(const Lane (&a)[25], const Lane (&d)[5], Lane (&b)[25],
                                          std::integer_sequence<int, I...>)
{
    ((b[pi[I]] = vxarq_u64(a[I], d[I % 5], (64 - rho[I]) % 64)), ...);
}

/* u ^ (~v & w) along each row. */
template <int... I>
[[gnu::always_inline]] inline void chi(const Lane (&b)[25], Lane (&a)[25], std::integer_sequence<int, I...>)
{
    ((a[I] = vbcaxq_u64(b[I], b[I - I % 5 + (I % 5 + 2) % 5], b[I - I % 5 + (I % 5 + 1) % 5])), ...);
}

[[gnu::always_inline]] inline void round(Lane (&a)[25], uint64_t rc)
{
    Lane c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
        c[x] = veor3q_u64(veor3q_u64(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
        d[x] = vrax1q_u64(c[(x + 4) % 5], c[(x + 1) % 5]);
    rho_pi(a, d, b, std::make_integer_sequence<int, 25>{});
    chi(b, a, std::make_integer_sequence<int, 25>{});
    a[0] = veorq_u64(a[0], vdupq_n_u64(rc));
}

[[gnu::always_inline]] inline void rounds(Lane (&a)[25])
{
    for (int r = 0; r < 24; r++)
        round(a, keccak::round_constants[r]);
}

[[gnu::always_inline]] inline void load(Lane (&a)[25], const uint64_t *s)
{
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++)
        a[i] = vdupq_n_u64(s[i]);
}

[[gnu::always_inline]] inline void store(uint64_t *s, const Lane (&a)[25])
{
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++)
        s[i] = vgetq_lane_u64(a[i], 0);
}

} // namespace

void keccak_f1600_armv8_sha3(uint64_t *s)
{
    Lane a[25];
    load(a, s);
    rounds(a);
    store(s, a);
}

/* The state stays in registers from one block to the next. */
size_t keccak_absorb_armv8_sha3(uint64_t *s, const unsigned char *inp, size_t len, size_t r)
{
    if (len < r)
        return len;
    Lane a[25];
    load(a, s);
    const size_t lanes = r / 8;
    do {
        /* Constant indices keep the state in registers. */
#pragma GCC unroll 25
        for (int i = 0; i < 25; i++) {
            if (static_cast<size_t>(i) < lanes)
                a[i] = veorq_u64(a[i], vreinterpretq_u64_u8(vcombine_u8(vld1_u8(inp + 8 * i), vdup_n_u8(0))));
        }
        rounds(a);
        inp += r;
        len -= r;
    } while (len >= r);
    store(s, a);
    return len;
}

} // namespace kvd::sha
