// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH with 512-bit VPCLMULQDQ: sixteen blocks per reduction.
 */
#include "crypto/internal/modes.h"
#include "crypto/modes/ghash_local.h"
#include "crypto/modes/ghash_x86_wide.h"

namespace kvd::ghash {

// Every pass, including a short final one, goes through the masked wide path; there is no separate
// tail routine.
void ghash_x86_vpclmul512(unsigned char Xi[16], const unsigned char *table, const unsigned char *in,
                          size_t len)
{
    __m128i y = load_xi(Xi);
    size_t n = len / 16;
    while (n != 0) {
        const size_t m = n >= 16 ? 16 : n;
        __m512i x[4];
#pragma GCC unroll 16
        for (size_t j = 0; j < 4; j++) {
            // left is the number of blocks for register j, clamped at zero. For m = 6 it gives 6,
            // 2, 0, 0, so registers 2 and 3 load nothing and are zeroed by the mask.
            const size_t left = m > 4 * j ? m - 4 * j : 0;
            x[j] = bswap512(_mm512_maskz_loadu_epi8(block_mask(left), in + 64 * j));
        }
        x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(y));
        Acc512 a = acc512_zero();
        // The powers start at 16 - m, so the last block meets the lowest power.
        acc512_blocks(a, x, table, m);
        y = reduce512(a);
        n -= m;
        in += 16 * m;
    }
    store_xi(Xi, y);
}

} // namespace kvd::ghash
