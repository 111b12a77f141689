// SPDX-License-Identifier: Apache-2.0
/*
 * Windowed non-adjacent form of a scalar, for the elliptic-curve
 * multiplication: odd digits below 2^w in magnitude, separated by zeros.
 */
#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

extern "C" signed char *bn_compute_wNAF(const BIGNUM *scalar, int w, size_t *ret_len)
{
    if (BN_is_zero(scalar)) {
        auto *r = static_cast<signed char *>(KORVID_malloc(1));
        if (r == nullptr) {
            KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "bn_compute_wNAF");
            return nullptr;
        }
        r[0] = 0;
        *ret_len = 1;
        return r;
    }
    if (w <= 0 || w > 7 || scalar->words == nullptr || scalar->top == 0) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_INTERNAL_ERROR, "bn_compute_wNAF");
        return nullptr;
    }
    int bit = 1 << w;        /* at most 128 */
    int next_bit = bit << 1; /* at most 256 */
    int mask = next_bit - 1; /* at most 255 */
    int sign = scalar->neg ? -1 : 1;
    size_t len = size_t(BN_num_bits(scalar));
    /* The recoding may need one digit more than the scalar has bits. */
    auto *r = static_cast<signed char *>(KORVID_malloc(len + 1));
    if (r == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "bn_compute_wNAF");
        return nullptr;
    }
    int window_val = int(scalar->words[0] & BN_ULONG(mask));
    size_t j = 0;
    auto fail = [&]() -> signed char * {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_INTERNAL_ERROR, "bn_compute_wNAF");
        KORVID_free(r);
        return nullptr;
    };
    /* window_val holds bits j .. j + w of the scalar, minus the digits already taken. */
    while (window_val != 0 || j + size_t(w) + 1 < len) {
        int digit = 0;
        if (window_val & 1) {
            if (window_val & bit) {
                digit = window_val - next_bit; /* negative: borrow from the bits above */
                /* Near the top a positive digit avoids a final extra digit. */
                if (j + size_t(w) + 1 >= len)
                    digit = window_val & (mask >> 1);
            } else {
                digit = window_val;
            }
            if (digit <= -bit || digit >= bit || !(digit & 1))
                return fail();
            window_val -= digit;
            /* What is left is 0, 2^w or 2^(w+1): the next w digits are zero. */
            if (window_val != 0 && window_val != next_bit && window_val != bit)
                return fail();
        }
        if (j > len)
            return fail();
        r[j++] = static_cast<signed char>(sign * digit);
        window_val >>= 1;
        window_val += bit * BN_is_bit_set(scalar, int(j) + w);
        if (window_val > next_bit)
            return fail();
    }
    *ret_len = j;
    return r;
}
