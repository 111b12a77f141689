/*
 * Montgomery multiplication on the vector unit. NEON multiplies 32 by 32
 * bits at most, so the operands are split into 32-bit halves and the
 * product runs in base 2^32 (the same R, and n0 truncated to its low half is
 * -N^-1 mod 2^32). The running value lives in 64-bit lanes, one half-word
 * of weight per lane, kept below 2^33 so that a lane can take one more
 * 32 x 32 product without overflowing: after each multiply-accumulate pass a
 * carry split moves every lane's high half into the next lane, two lanes
 * per instruction with no serial carry chain. The carries are resolved once
 * at the end. Every lane is processed for every operand: nothing depends on
 * the values.
 */
#include <arm_neon.h>

#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"

namespace {

constexpr int max_halves = 2 * bn_mul_mont_max_words;

/* lanes[0..n) (n even): each lane keeps its low half plus the high half of the lane below. */
inline void split_carries(uint64_t *lanes, int n)
{
    const uint64x2_t mask = vdupq_n_u64(0xFFFFFFFFu);
    uint64x2_t prev_hi = vdupq_n_u64(0);
    for (int j = 0; j < n; j += 2) {
        uint64x2_t v = vld1q_u64(lanes + j);
        uint64x2_t hi = vshrq_n_u64(v, 32);
        uint64x2_t in = vextq_u64(prev_hi, hi, 1);
        vst1q_u64(lanes + j, vaddq_u64(vandq_u64(v, mask), in));
        prev_hi = hi;
    }
}

/* lanes[j] += x[j] * y for j < n (n even); each lane must be below 2^33 before. */
inline void mul_add_lanes(uint64_t *lanes, const uint32_t *x, uint32_t y, int n)
{
    const uint32x2_t vy = vdup_n_u32(y);
    for (int j = 0; j < n; j += 2)
        vst1q_u64(lanes + j, vmlal_u32(vld1q_u64(lanes + j), vld1_u32(x + j), vy));
}

void to_halves(uint32_t *out, const BN_ULONG *in, int num)
{
    for (int i = 0; i < num; i++) {
        out[2 * i] = uint32_t(in[i]);
        out[2 * i + 1] = uint32_t(in[i] >> 32);
    }
}

} // namespace

extern "C" int bn_mul_mont_armv8_neon(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp,
                                      const BN_ULONG *np, const BN_ULONG *n0, int num)
{
    if (num < 4 || num > bn_mul_mont_max_words || (num & 3) != 0)
        return 0;
    const int halves = 2 * num;
    uint32_t a32[max_halves], b32[max_halves], n32[max_halves];
    to_halves(a32, ap, num);
    to_halves(b32, bp, num);
    to_halves(n32, np, num);
    const uint32_t n0_32 = uint32_t(n0[0]);

    /*
     * Each round works on a window of halves + 2 lanes and then leaves its
     * lowest lane (zero by then) behind: the window slides up one lane
     * instead of the value being shifted down.
     */
    uint64_t t[2 * max_halves + 2];
    std::memset(t, 0, sizeof(uint64_t) * size_t(2 * halves + 2));
    for (int r = 0; r < halves; r++) {
        uint64_t *w = t + r;
        mul_add_lanes(w, a32, b32[r], halves);
        split_carries(w, halves + 2);
        uint32_t m = uint32_t(w[0]) * n0_32;
        mul_add_lanes(w, n32, m, halves);
        split_carries(w, halves + 2);
    }

    /* The value (below 2N) sits in lanes halves .. 2 halves + 1; resolve the carries into words. */
    BN_ULONG out[bn_mul_mont_max_words + 1];
    uint64_t carry = 0;
    for (int j = 0; j < halves + 2; j += 2) {
        uint64_t lo = t[halves + j] + carry;
        uint64_t hi = t[halves + j + 1] + (lo >> 32);
        out[j / 2] = (lo & 0xFFFFFFFFu) | (hi << 32);
        carry = hi >> 32;
    }
    bn_mul_mont_final_sub(rp, out, np, num);
    KORVID_cleanse(a32, sizeof(uint32_t) * size_t(halves));
    KORVID_cleanse(b32, sizeof(uint32_t) * size_t(halves));
    KORVID_cleanse(t, sizeof(uint64_t) * size_t(2 * halves + 2));
    KORVID_cleanse(out, sizeof(BN_ULONG) * size_t(num + 1));
    return 1;
}
