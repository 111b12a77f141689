// SPDX-License-Identifier: Apache-2.0
/*
 * GHASH with PCLMULQDQ: eight blocks summed per reduction. Also fills the
 * power table that every x86 GHASH engine and stitched loop reads.
 */
#include <cstring>

#include "crypto/internal/modes.h"
#include "crypto/modes/ghash_local.h"
#include "crypto/modes/ghash_x86_impl.h"

namespace kvd::ghash {

void init_x86_clmul(unsigned char *table, const unsigned char H[16])
{
    // The table holds H^16 at index 0 down to H^1 at index 15, in byte-reversed order; for
    // example, k = 2 stores H^2 at index 14.
    std::memset(table, 0, table_bytes);
    const __m128i h = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(H)));
    auto *t = reinterpret_cast<__m128i *>(table);
    __m128i p = h;
    _mm_storeu_si128(t + 15, p);
    for (int k = 2; k <= 16; k++) {
        p = gf_mul(p, h);
        _mm_storeu_si128(t + 16 - k, p);
    }
}

void gmult_x86_clmul(unsigned char Xi[16], const unsigned char *table)
{
    // Index 15 is H^1, so this computes Xi times H.
    store_xi(Xi, gf_mul(load_xi(Xi), table_power(table, 15)));
}

void ghash_x86_clmul(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len)
{
    __m128i y = load_xi(Xi);
    size_t n = len / 16;
    // In each batch of eight, block j is multiplied by H^(8-j). The first block, carrying y, gets
    // H^8 and the last gets H^1, and one reduction covers the sum.
    for (; n >= 8; n -= 8, in += 128) {
        Acc128 a = acc_zero();
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++) {
            __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in) + j));
            if (j == 0)
                x = _mm_xor_si128(x, y);
            acc_mul(a, x, table_power(table, 8 + j));
        }
        y = reduce(a);
    }
    // Up to seven leftover blocks go through ghash_short, and bytes past the last whole block are
    // ignored.
    y = ghash_short(y, table, in, n);
    store_xi(Xi, y);
}

} // namespace kvd::ghash
