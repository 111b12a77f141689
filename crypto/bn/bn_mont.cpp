// SPDX-License-Identifier: Apache-2.0
/*
 * Montgomery contexts and multiplication. Full-length operands go to the
 * word-serial kernel (an accelerated one where the processor has it); other
 * shapes are multiplied and then reduced by the masked word loop.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/err.h"

namespace {

void init_embedded(BIGNUM *b)
{
    *b = BIGNUM{nullptr, 0, 0, 0, 0};
}

/* Inverse of an odd word modulo 2^64 by Newton steps (each doubles the correct bits). */
BN_ULONG inverse_word(BN_ULONG w)
{
    // For odd w, w * w is 1 mod 8, so x starts correct to 3 bits; five steps double that to 6, 12,
    // 24, 48, then 96, which covers all 64 bits.
    BN_ULONG x = w; /* correct to 3 bits for odd w */
    for (int i = 0; i < 5; i++)
        x *= 2 - w * x;
    return x;
}

/*
 * ret = r / R mod N for r below N R. r is padded to 2 num words with masks,
 * reduced word by word, and the final subtraction is selected by mask.
 */
int from_montgomery_word(BIGNUM *ret, BIGNUM *r, const BN_MONT_CTX *mont)
{
    const BIGNUM *n = &mont->N;
    int nl = n->top;
    // An empty modulus gives an empty result without touching r.
    if (nl == 0) {
        ret->top = 0;
        return 1;
    }
    int max = 2 * nl;
    if (bn_wexpand(r, max) == nullptr)
        return 0;
    // BN_MONT_CTX_set clears N's sign, so for such contexts this leaves r's sign as it is.
    r->neg ^= n->neg;
    BN_ULONG *rp = r->words;
    int rtop = r->top;
    // bn_wexpand may leave old words above top; masking by index clears them without branching on
    // r's length.
    for (int i = 0; i < max; i++)
        rp[i] &= kvd::ct_lt<BN_ULONG>(BN_ULONG(i), BN_ULONG(rtop));
    r->top = max;
    BN_ULONG n0 = mont->n0[0];
    const BN_ULONG *np = n->words;
    BN_ULONG carry = 0;
    // Each step picks rp[i] * n0 so that word i becomes zero mod 2^64, adds that multiple of N,
    // and carries into word i + nl. After nl steps the lower half is zero and the upper half plus
    // carry is r / R, below 2N.
    for (int i = 0; i < nl; i++) {
        BN_ULONG v = bn_mul_add_words(rp + i, np, nl, rp[i] * n0);
        BN_ULLONG t = BN_ULLONG(rp[i + nl]) + v + carry;
        rp[i + nl] = BN_ULONG(t);
        carry = BN_ULONG(t >> 64);
    }
    if (bn_wexpand(ret, nl) == nullptr)
        return 0;
    ret->top = nl;
    ret->neg = r->neg;
    BN_ULONG *ap = rp + nl;
    BN_ULONG borrow = bn_sub_words(ret->words, ap, np, nl);
    /* Keep the unsubtracted upper half when it was below N (a borrow the carry does not cover). */
    BN_ULONG keep = BN_ULONG(0) - (borrow & (carry ^ 1));
    // Clearing the upper half also wipes the reduced value from the caller's temporary r.
    for (int i = 0; i < nl; i++) {
        ret->words[i] = kvd::ct_select<BN_ULONG>(keep, ap[i], ret->words[i]);
        ap[i] = 0;
    }
    return 1;
}

// One kernel pointer per engine row; bn_mul_mont calls through the row the table selected.
struct Mont_fns {
    int (*mul)(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
               int num);
};

#if defined(__aarch64__)
/* Sizes not a multiple of four take the portable one-word-at-a-time loop. */
int mul_armv8(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
              int num)
{
    // Worked case: num 12 goes to 4x, num 16 to sqr8x, num 10 to the portable loop.
    if ((num & 3) != 0)
        return bn_mul_mont_portable(rp, ap, bp, np, n0, num);
    if ((num & 7) == 0)
        return bn_mul_mont_armv8_sqr8x(rp, ap, bp, np, n0, num);
    return bn_mul_mont_armv8_4x(rp, ap, bp, np, n0, num);
}

/* The vector unit pays off beyond 32 words, on the cores it was tuned for. */
int mul_armv8_neon(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                   const BN_ULONG *n0, int num)
{
    // num 32 still takes mul_armv8 (and so sqr8x); num 36 takes the vector form.
    if ((num & 3) == 0 && num > 32)
        return bn_mul_mont_armv8_neon(rp, ap, bp, np, n0, num);
    return mul_armv8(rp, ap, bp, np, n0, num);
}
#endif

// Only the portable row names no capability, and it is present on every target.
constexpr kvd::engine::Row<Mont_fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_adx", 0, KVD_X86CAP_ADX | KVD_X86CAP_BMI2, 0}, {bn_mul_mont_adx}},
#elif defined(__aarch64__)
    {{"armv8_neon", CPUCAP_NEON, 0, kvd::engine::tune_armv8_rsa_neon}, {mul_armv8_neon}},
    {{"armv8", CPUCAP_NEON, 0, 0}, {mul_armv8}},
#endif
    {{"portable", 0, 0, 0}, {bn_mul_mont_portable}},
};

// constinit builds the table at compile time, so it is usable before any dynamic initialization.
constinit kvd::engine::Table<Mont_fns> engines("bn_mont", rows);

} // namespace

const kvd::engine::Family &kvd::engine::bn_mont_engines()
{
    return engines;
}

extern "C" {

void bn_mul_mont_final_sub(BN_ULONG *rp, const BN_ULONG *t, const BN_ULONG *np, int num)
{
    /* t < 2N: subtract N and keep the difference unless it borrowed past t's top word. */
    BN_ULONG borrow = bn_sub_words(rp, t, np, num);
    // keep is all ones only when the subtraction borrowed and t[num] is 0. If t[num] is 1, t is at
    // least 2^(64 num) > N and the difference stands despite the borrow.
    BN_ULONG keep = BN_ULONG(0) - (borrow & (t[num] ^ 1));
    for (int i = 0; i < num; i++)
        rp[i] = kvd::ct_select<BN_ULONG>(keep, t[i], rp[i]);
}

int bn_mul_mont_portable(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                         const BN_ULONG *n0p, int num)
{
    // Refusing with 0 lets bn_mul_mont_fixed_top fall back to multiply-then-reduce.
    if (num < 1 || num > bn_mul_mont_max_words)
        return 0;
    // num + 2 words: the running sum plus two words for carries above it; only those words are
    // zeroed and wiped.
    BN_ULONG t[bn_mul_mont_max_words + 2];
    std::memset(t, 0, sizeof(BN_ULONG) * size_t(num + 2));
    BN_ULONG n0 = n0p[0];
    // Each outer step adds ap * bp[i], then a multiple of N that clears the low word, then shifts
    // down one word. After num steps t is ap * bp / R mod N, possibly plus N.
    for (int i = 0; i < num; i++) {
        BN_ULONG bi = bp[i];
        BN_ULONG c = 0;
        for (int j = 0; j < num; j++) {
            BN_ULLONG s = BN_ULLONG(ap[j]) * bi + t[j] + c;
            t[j] = BN_ULONG(s);
            c = BN_ULONG(s >> 64);
        }
        BN_ULLONG s = BN_ULLONG(t[num]) + c;
        t[num] = BN_ULONG(s);
        t[num + 1] = BN_ULONG(s >> 64);

        // n0 is -N^-1 mod 2^64, so t[0] + m * np[0] is 0 mod 2^64; only its carry is kept.
        BN_ULONG m = t[0] * n0;
        s = BN_ULLONG(m) * np[0] + t[0];
        c = BN_ULONG(s >> 64);
        for (int j = 1; j < num; j++) {
            s = BN_ULLONG(m) * np[j] + t[j] + c;
            t[j - 1] = BN_ULONG(s);
            c = BN_ULONG(s >> 64);
        }
        s = BN_ULLONG(t[num]) + c;
        t[num - 1] = BN_ULONG(s);
        // The shifted top word takes the old spill word plus the final carry.
        t[num] = t[num + 1] + BN_ULONG(s >> 64);
    }
    bn_mul_mont_final_sub(rp, t, np, num);
    KORVID_cleanse(t, sizeof(BN_ULONG) * size_t(num + 2));
    return 1;
}

int bn_mul_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
                int num)
{
    // Some kernels return 0 for sizes they do not take.
    return engines.fns().mul(rp, ap, bp, np, n0, num);
}

int bn_mul_mont_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    int num = mont->N.top;
    // The kernel path needs both operands padded to N's word count and num above 1; a kernel
    // returning 0 falls through to the general path.
    if (num > 1 && a->top == num && b->top == num) {
        if (bn_wexpand(r, num) == nullptr)
            return 0;
        if (bn_mul_mont(r->words, a->words, b->words, mont->N.words, mont->n0, num)) {
            r->neg = a->neg ^ b->neg;
            r->top = num;
            return 1;
        }
    }
    // from_montgomery_word needs a product below N * R; longer operands are refused with 0 and no
    // error raised.
    if (a->top + b->top > 2 * num)
        return 0;
    BN_CTX_start(ctx);
    BIGNUM *tmp = BN_CTX_get(ctx);
    int ok = tmp != nullptr && (a == b ? bn_sqr_fixed_top(tmp, a, ctx) : bn_mul_fixed_top(tmp, a, b, ctx))
             && from_montgomery_word(r, tmp, mont);
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_MONT_CTX *mont,
                                     BN_CTX *ctx)
{
    int ok = bn_mul_mont_fixed_top(r, a, b, mont, ctx);
    // The result is trimmed even when the multiplication failed.
    bn_correct_top(r);
    return ok;
}

int bn_to_mont_fixed_top(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    // Multiplying by R^2 mod N and dividing by R gives a * R mod N.
    return bn_mul_mont_fixed_top(r, a, &mont->RR, mont, ctx);
}

KORVID_API int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    int ok = bn_to_mont_fixed_top(r, a, mont, ctx);
    bn_correct_top(r);
    return ok;
}

int bn_from_mont_fixed_top(BIGNUM *ret, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    BIGNUM *t = BN_CTX_get(ctx);
    // from_montgomery_word pads and overwrites its input, so it works on a copy of a.
    int ok = t != nullptr && BN_copy(t, a) != nullptr && from_montgomery_word(ret, t, mont);
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_from_montgomery(BIGNUM *ret, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    int ok = bn_from_mont_fixed_top(ret, a, mont, ctx);
    bn_correct_top(ret);
    return ok;
}

KORVID_API void BN_MONT_CTX_init(BN_MONT_CTX *ctx)
{
    ctx->ri = 0;
    init_embedded(&ctx->RR);
    init_embedded(&ctx->N);
    init_embedded(&ctx->Ni);
    ctx->n0[0] = ctx->n0[1] = 0;
    ctx->flags = 0;
}

KORVID_API BN_MONT_CTX *BN_MONT_CTX_new(void)
{
    auto *ret = static_cast<BN_MONT_CTX *>(KORVID_malloc(sizeof(BN_MONT_CTX)));
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    BN_MONT_CTX_init(ret);
    // Only contexts from this function get the heap flag, so BN_MONT_CTX_free releases the
    // structure just for them.
    ret->flags = BN_BIT_HEAP_STRUCT;
    return ret;
}

KORVID_API void BN_MONT_CTX_free(BN_MONT_CTX *mont)
{
    if (mont == nullptr)
        return;
    BN_clear_free(&mont->RR);
    BN_clear_free(&mont->N);
    BN_clear_free(&mont->Ni);
    if ((mont->flags & BN_BIT_HEAP_STRUCT) != 0)
        KORVID_free(mont);
}

KORVID_API int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx)
{
    if (BN_is_zero(mod))
        return 0;
    if (!BN_is_odd(mod)) {
        /* The word inverse below exists only for an odd modulus. */
        KVD_RAISE(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS);
        return 0;
    }
    if (BN_copy(&mont->N, mod) == nullptr)
        return 0;
    // The constant-time flag carries over to the stored modulus.
    if ((mod->flags & BN_BIT_CONSTTIME) != 0)
        BN_set_flags(&mont->N, BN_BIT_CONSTTIME);
    mont->N.neg = 0;
    // R's bits round N up to whole words: a 2047-bit or 2048-bit N has 32 words, so ri is 2048.
    mont->ri = mont->N.top * BN_BITS2;
    // Only the lowest word of N is needed for -N^-1 mod 2^64.
    mont->n0[0] = BN_ULONG(0) - inverse_word(mod->words[0]);
    mont->n0[1] = 0;

    /* The fixed-top remainder has N's word count already, and its length gives away nothing of N. */
    BN_zero(&mont->RR);
    // RR = 2^(2 ri) mod N, for example 2^4096 mod N for a 32-word N.
    return BN_set_bit(&mont->RR, 2 * mont->ri) && bn_mod_fixed_top(&mont->RR, &mont->RR, &mont->N, ctx);
}

KORVID_API BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, BN_MONT_CTX *from)
{
    if (to == from)
        return to;
    if (BN_copy(&to->RR, &from->RR) == nullptr || BN_copy(&to->N, &from->N) == nullptr
        || BN_copy(&to->Ni, &from->Ni) == nullptr)
        return nullptr;
    // Only the constant-time bit is copied; to's other flags stay.
    to->RR.flags = (to->RR.flags & ~BN_BIT_CONSTTIME) | (from->RR.flags & BN_BIT_CONSTTIME);
    to->N.flags = (to->N.flags & ~BN_BIT_CONSTTIME) | (from->N.flags & BN_BIT_CONSTTIME);
    to->ri = from->ri;
    to->n0[0] = from->n0[0];
    to->n0[1] = from->n0[1];
    return to;
}

KORVID_API BN_MONT_CTX *BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_RWLOCK *lock, const BIGNUM *mod,
                                               BN_CTX *ctx)
{
    // Fast path: a context already stored is returned under the read lock alone.
    if (!CRYPTO_THREAD_read_lock(lock))
        return nullptr;
    BN_MONT_CTX *ret = *pmont;
    CRYPTO_THREAD_unlock(lock);
    if (ret != nullptr)
        return ret;

    // Built outside any lock, so concurrent callers may each build one; all but the first stored
    // are freed.
    ret = BN_MONT_CTX_new();
    if (ret == nullptr)
        return nullptr;
    if (!BN_MONT_CTX_set(ret, mod, ctx)) {
        BN_MONT_CTX_free(ret);
        return nullptr;
    }
    if (!CRYPTO_THREAD_write_lock(lock)) {
        BN_MONT_CTX_free(ret);
        return nullptr;
    }
    /* Someone may have stored one meanwhile: theirs wins. */
    if (*pmont != nullptr) {
        BN_MONT_CTX_free(ret);
        ret = *pmont;
    } else {
        *pmont = ret;
    }
    CRYPTO_THREAD_unlock(lock);
    return ret;
}

} // extern "C"
