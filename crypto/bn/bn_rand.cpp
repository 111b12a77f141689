// SPDX-License-Identifier: Apache-2.0
/*
 * Random numbers of a given size, and uniform ones below a bound by
 * rejection.
 */
#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

namespace {

// priv and test pass true to the byte source's last parameter. test additionally reshapes the
// bytes after drawing.
enum class Rand_kind { normal, priv, test };

/*
 * STAND-IN until the random generators (public and private DRBGs of a
 * library context) exist: bytes come straight from the kernel's getrandom.
 * Both kinds, every strength and every library context share it. Replace the
 * body with the context's public or private generator.
 */
int standin_random_bytes(KVD_LIB_CTX *, unsigned char *buf, size_t len, unsigned int, bool)
{
    while (len > 0) {
        ssize_t n = getrandom(buf, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        buf += n;
        len -= size_t(n);
    }
    return 1;
}

// Returns 1 with a value below 2^bits. top < 0 forces no top bit, 0 forces the top bit, and above
// 0 forces the top two bits. bottom nonzero forces an odd value. bits = 0 yields 0 only when
// nothing is forced.
int bnrand(Rand_kind flag, BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX *ctx)
{
    if (bits == 0) {
        if (top != BN_RAND_TOP_ANY || bottom != BN_RAND_BOTTOM_ANY)
            goto toosmall;
        BN_zero(rnd);
        return 1;
    }
    // Forcing two top bits needs at least two bits.
    if (bits < 0 || (bits == 1 && top > 0))
        goto toosmall;
    {
        KVD_LIB_CTX *libctx = kvd_bn_get_libctx(ctx);
        // Example: bits = 10 gives bytes = 2, bit = 1 and mask = 0xfc. The top byte then keeps
        // only its low two bits.
        int bytes = (bits + 7) / 8;
        int bit = (bits - 1) % 8;
        unsigned mask = 0xffu << (bit + 1);
        auto *buf = static_cast<unsigned char *>(KORVID_malloc(size_t(bytes)));
        if (buf == nullptr) {
            KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        int ok = 0;
        if (!standin_random_bytes(libctx, buf, size_t(bytes), strength, flag != Rand_kind::normal))
            goto end;
        if (flag == Rand_kind::test) {
            /* Long runs of equal, zero and all-ones bytes exercise carry paths in tests. */
            for (int i = 0; i < bytes; i++) {
                unsigned char c;
                // A second draw per byte decides it. Values 128 and up repeat the previous byte.
                // Otherwise 0..41 give 0, 42..83 give 255, and the rest keep the drawn byte.
                if (!standin_random_bytes(libctx, &c, 1, strength, false))
                    goto end;
                if (c >= 128 && i > 0)
                    buf[i] = buf[i - 1];
                else if (c < 42)
                    buf[i] = 0;
                else if (c < 84)
                    buf[i] = 255;
            }
        }
        if (top >= 0) {
            if (top) {
                // When the top bit is bit 0 of buf[0], the second one is bit 7 of buf[1]. For
                // example, with bits = 9, bits 8 and 7 are set.
                if (bit == 0) {
                    buf[0] = 1;
                    buf[1] |= 0x80;
                } else {
                    // Sets the top bit and the one below it. With bits = 10, that is 3 << 0, bits
                    // 9 and 8.
                    buf[0] |= static_cast<unsigned char>(3u << (bit - 1));
                }
            } else {
                buf[0] |= static_cast<unsigned char>(1u << bit);
            }
        }
        // buf[0] is the most significant byte, so this drops the bits above bits - 1.
        buf[0] &= static_cast<unsigned char>(~mask);
        if (bottom)
            buf[bytes - 1] |= 1;
        ok = BN_bin2bn(buf, bytes, rnd) != nullptr;
    end:
        // Erases the random bytes before freeing them.
        KORVID_clear_free(buf, size_t(bytes));
        return ok;
    }
toosmall:
    KVD_RAISE_FN(ERR_LIB_BN, BN_R_BITS_TOO_SMALL, "bnrand");
    return 0;
}

// Returns 1 with r uniform in [0, range). A range of 1 gives 0. After 100 draws without an
// accepted value, it fails with too many iterations.
int bnrand_range(Rand_kind flag, BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx)
{
    if (range->neg || BN_is_zero(range)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_INVALID_RANGE, "bnrand_range");
        return 0;
    }
    int n = BN_num_bits(range);
    if (n == 1) {
        BN_zero(r);
        return 1;
    }
    int count = 100;
    if (!BN_is_bit_set(range, n - 2) && !BN_is_bit_set(range, n - 3)) {
        /*
         * range = 100..._2: draw one bit more and subtract range up to twice,
         * which keeps the result uniform while rejecting less than a quarter.
         */
        do {
            // Every value below range has exactly three draws mapping to it: v, v + range and v +
            // 2*range. This works because 3*range stays below 2^(n+1) when the top bits are 100.
            if (!bnrand(flag, r, n + 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, strength, ctx))
                return 0;
            if (BN_cmp(r, range) >= 0) {
                if (!BN_sub(r, r, range))
                    return 0;
                if (BN_cmp(r, range) >= 0 && !BN_sub(r, r, range))
                    return 0;
            }
            if (!--count) {
                KVD_RAISE_FN(ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS, "bnrand_range");
                return 0;
            }
        } while (BN_cmp(r, range) >= 0);
    } else {
        do {
            if (!bnrand(flag, r, n, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, strength, ctx))
                return 0;
            if (!--count) {
                KVD_RAISE_FN(ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS, "bnrand_range");
                return 0;
            }
        } while (BN_cmp(r, range) >= 0);
    }
    return 1;
}

} // namespace

extern "C" {

KORVID_API int BN_rand_ex(BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX *ctx)
{
    return bnrand(Rand_kind::normal, rnd, bits, top, bottom, strength, ctx);
}

KORVID_API int BN_rand(BIGNUM *rnd, int bits, int top, int bottom)
{
    return bnrand(Rand_kind::normal, rnd, bits, top, bottom, 0, nullptr);
}

// The same as BN_rand, with no separate generator.
KORVID_API int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom)
{
    return BN_rand(rnd, bits, top, bottom);
}

KORVID_API int BN_bntest_rand(BIGNUM *rnd, int bits, int top, int bottom)
{
    return bnrand(Rand_kind::test, rnd, bits, top, bottom, 0, nullptr);
}

KORVID_API int BN_priv_rand_ex(BIGNUM *rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX *ctx)
{
    return bnrand(Rand_kind::priv, rnd, bits, top, bottom, strength, ctx);
}

KORVID_API int BN_priv_rand(BIGNUM *rnd, int bits, int top, int bottom)
{
    // Default strength and no context, like BN_rand.
    return bnrand(Rand_kind::priv, rnd, bits, top, bottom, 0, nullptr);
}

KORVID_API int BN_rand_range_ex(BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx)
{
    return bnrand_range(Rand_kind::normal, r, range, strength, ctx);
}

KORVID_API int BN_rand_range(BIGNUM *r, const BIGNUM *range)
{
    return bnrand_range(Rand_kind::normal, r, range, 0, nullptr);
}

KORVID_API int BN_pseudo_rand_range(BIGNUM *r, const BIGNUM *range)
{
    return BN_rand_range(r, range);
}

KORVID_API int BN_priv_rand_range_ex(BIGNUM *r, const BIGNUM *range, unsigned int strength, BN_CTX *ctx)
{
    return bnrand_range(Rand_kind::priv, r, range, strength, ctx);
}

KORVID_API int BN_priv_rand_range(BIGNUM *r, const BIGNUM *range)
{
    return bnrand_range(Rand_kind::priv, r, range, 0, nullptr);
}

} // extern "C"
