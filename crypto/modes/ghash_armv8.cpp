// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH with the ARMv8 polynomial multiply (PMULL): eight blocks summed per
 * reduction. The table holds the powers H^16 .. H^1, which the fused AES-GCM
 * kernels read too.
 */
#include <cstring>

#include "crypto/internal/modes.h"
#include "crypto/modes/ghash_armv8_impl.h"
#include "crypto/modes/ghash_local.h"

namespace kvd::ghash::armv8 {

void gcm_init_v8(unsigned char *table, const unsigned char H[16])
{
    std::memset(table, 0, table_bytes);
    const uint64x2_t h = load_field(H);
    uint64x2_t p = h;
    vst1q_u64(reinterpret_cast<uint64_t *>(table + 16 * 15), p);
    for (int k = 2; k <= 16; k++) {
        Acc a = acc_zero();
        acc_mul(a, p, h);
        p = reduce(a);
        vst1q_u64(reinterpret_cast<uint64_t *>(table + 16 * (16 - k)), p);
    }
}

void gcm_gmult_v8(unsigned char Xi[16], const unsigned char *table)
{
    Acc a = acc_zero();
    acc_mul(a, load_field(Xi), table_power(table, 15));
    store_field(Xi, reduce(a));
}

void gcm_ghash_v8(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len)
{
    uint64x2_t y = load_field(Xi);
    size_t n = len / 16;
    for (; n >= 8; n -= 8, in += 128) {
        Acc a = acc_zero();
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++) {
            uint64x2_t x = load_field(in + 16 * j);
            if (j == 0)
                x = veorq_u64(x, y);
            acc_mul(a, x, table_power(table, 8 + j));
        }
        y = reduce(a);
    }
    store_field(Xi, ghash_short(y, table, in, n));
}

} // namespace kvd::ghash::armv8
