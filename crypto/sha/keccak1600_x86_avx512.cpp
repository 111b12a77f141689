// SPDX-License-Identifier: Apache-2.0
/*
 * Keccak-f[1600] with AVX-512VL: each lane in its own XMM register, so
 * theta, rho, pi and chi never move data between vector lanes (a lane
 * crossing costs five cycles here, more than the rest of a step), a rotate
 * is one instruction and chi one ternary-logic instruction a lane. The
 * rounds are one hand-scheduled instruction sequence written by
 * scripts/gen-keccak-x86-avx512: a compiler spills these 25 lanes plus the
 * parities and issues them in source order, which leaves the vector unit
 * idle while theta waits on the previous chi. The state stays in registers
 * from one block to the next.
 */
#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/sha/keccak1600_impl.h"
#include "crypto/sha/keccak1600_x86_avx512_rounds.inc"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

/* 16 bytes a round so the XOR into lane 0 can take its constant from memory. */
alignas(16) constexpr auto round_constants = [] {
    std::array<uint64_t, 48> t{};
    for (int i = 0; i < 24; i++)
        t[2 * i] = keccak::round_constants[i];
    return t;
}();

#define KVD_LANE_LOAD(i) "vmovq " #i "*8(%[s]), %%xmm" #i "\n\t"
#define KVD_LANE_STORE(i) "vmovq %%xmm" #i ", " #i "*8(%[s])\n\t"
/*
 * The state leaves the registers on the way out: none of it stays behind in a
 * register the caller may never overwrite, and xmm16-31 left non-zero keep the
 * processor in the state where later legacy SSE code pays for merges that
 * vzeroupper cannot end (16 B SHA3-256 one-shots ran 3.5 times slower).
 */
#define KVD_ZERO_UPPER(i) "vpxord %%xmm" #i ", %%xmm" #i ", %%xmm" #i "\n\t"
#define KVD_ZERO_ALL                                                                                         \
    "vzeroall\n\t" KVD_ZERO_UPPER(16) KVD_ZERO_UPPER(17) KVD_ZERO_UPPER(18) KVD_ZERO_UPPER(19)               \
        KVD_ZERO_UPPER(20) KVD_ZERO_UPPER(21) KVD_ZERO_UPPER(22) KVD_ZERO_UPPER(23) KVD_ZERO_UPPER(24)       \
            KVD_ZERO_UPPER(25) KVD_ZERO_UPPER(26) KVD_ZERO_UPPER(27) KVD_ZERO_UPPER(28) KVD_ZERO_UPPER(29)   \
                KVD_ZERO_UPPER(30) KVD_ZERO_UPPER(31)
/* Lane i takes message lane i while i < lanes; rates are whole lanes, 1 to 25. */
#define KVD_LANE_XOR(i)                                                                                      \
    "cmp $" #i ", %[lanes]\n\t"                                                                              \
    "jbe 2f\n\t"                                                                                             \
    "vmovq " #i "*8(%[inp]), %%xmm25\n\t"                                                                    \
    "vpxorq %%xmm25, %%xmm" #i ", %%xmm" #i "\n\t"
#define KVD_LANES_5(M, a, b, c, d, e) M(a) M(b) M(c) M(d) M(e)
// clang-format off
#define KVD_LANES_25(M)                                                                                 \
    KVD_LANES_5(M, 0, 1, 2, 3, 4) KVD_LANES_5(M, 5, 6, 7, 8, 9) KVD_LANES_5(M, 10, 11, 12, 13, 14)       \
        KVD_LANES_5(M, 15, 16, 17, 18, 19) KVD_LANES_5(M, 20, 21, 22, 23, 24)
// clang-format on

/*
 * XORs each of the blocks' first lanes into the state and permutes, blocks
 * >= 1 times, stepping inp by rate bytes; lanes = 0 is the bare permutation.
 */
void keccak_blocks(uint64_t *s, const unsigned char *inp, size_t blocks, size_t lanes, size_t rate)
{
    asm volatile(KVD_LANES_25(KVD_LANE_LOAD) "1:\n\t" KVD_LANES_25(
                     KVD_LANE_XOR) "2:\n\t" KECCAK1600_X86_AVX512_ROUNDS "add %[rate], %[inp]\n\t"
                                   "dec %[blocks]\n\t"
                                   "jnz 1b\n\t" KVD_LANES_25(KVD_LANE_STORE) KVD_ZERO_ALL
                 : [inp] "+r"(inp), [blocks] "+r"(blocks)
                 : [s] "r"(s), [lanes] "r"(lanes), [rate] "r"(rate), [rc] "r"(round_constants.data())
                 : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                   "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18",
                   "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28",
                   "xmm29", "xmm30", "xmm31");
}

#undef KVD_LANES_25
#undef KVD_LANES_5
#undef KVD_LANE_XOR
#undef KVD_LANE_STORE
#undef KVD_ZERO_ALL
#undef KVD_ZERO_UPPER
#undef KVD_LANE_LOAD

} // namespace

void keccak_f1600_x86_avx512(uint64_t *s)
{
    keccak_blocks(s, nullptr, 1, 0, 0);
}

size_t keccak_absorb_x86_avx512(uint64_t *s, const unsigned char *inp, size_t len, size_t r)
{
    if (len < r)
        return len;
    const size_t blocks = len / r;
    keccak_blocks(s, inp, blocks, r / 8, r);
    return len - blocks * r;
}

} // namespace kvd::sha
