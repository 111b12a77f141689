// SPDX-License-Identifier: Apache-2.0
/*
 * Modular addition, subtraction, multiplication and shifts, with the
 * constant-time fixed-top sum and difference used by the curve code.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"

namespace {

constexpr int stack_words = 16;
constexpr BN_ULONG zero_word = 0;

/*
 * Walks x's allocated words with masks: word i of the result is x's word i
 * when i < top and zero otherwise, and the index never leaves the array.
 */
struct Masked_reader {
    const BN_ULONG *w;
    int top, dmax, idx = 0;

    explicit Masked_reader(const BIGNUM *x)
        : w(x->dmax > 0 ? x->words : &zero_word), top(x->top), dmax(x->dmax > 0 ? x->dmax : 1)
    {}
    BN_ULONG next(int i)
    {
        BN_ULONG v = w[idx] & kvd::ct_lt<BN_ULONG>(BN_ULONG(i), BN_ULONG(top));
        idx += int(kvd::ct_lt<BN_ULONG>(BN_ULONG(idx + 1), BN_ULONG(dmax)) & 1);
        return v;
    }
};

/* A scratch buffer of n words: on the stack up to 16 words, wiped on release. */
class Scratch {
public:
    explicit Scratch(int n) : n_(n)
    {
        p_ = n <= stack_words ? local_ : static_cast<BN_ULONG *>(KORVID_malloc(size_t(n) * sizeof(BN_ULONG)));
    }
    ~Scratch()
    {
        if (p_ == nullptr)
            return;
        KORVID_cleanse(p_, size_t(n_) * sizeof(BN_ULONG));
        if (p_ != local_)
            KORVID_free(p_);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    BN_ULONG *get() { return p_; }

private:
    BN_ULONG local_[stack_words];
    BN_ULONG *p_;
    int n_;
};

/* The frame of the fixed-top sum and difference: sizes, scratch, masked readers. */
template <class Body>
int fixed_top_op(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, Body body)
{
    int mtop = m->top;
    if (bn_wexpand(r, mtop) == nullptr)
        return 0;
    Scratch buf(mtop);
    if (buf.get() == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    Masked_reader ra(a), rb(b);
    body(buf.get(), ra, rb, mtop);
    r->top = mtop;
    r->neg = 0;
    return 1;
}

/*
 * Runs op with its result in a temporary when r is the modulus m: the
 * operations write their result before the reduction has read m.
 */
template <class Op>
int apart_from_modulus(BIGNUM *r, const BIGNUM *m, BN_CTX *ctx, Op op)
{
    if (r != m)
        return op(r);
    BN_CTX_start(ctx);
    BIGNUM *t = BN_CTX_get(ctx);
    int ok = t != nullptr && op(t) && BN_copy(r, t) != nullptr;
    BN_CTX_end(ctx);
    return ok;
}

/* The same for the quick forms, which have no context: m itself is copied. */
template <class Op>
int apart_from_modulus_quick(BIGNUM *r, const BIGNUM *m, Op op)
{
    if (r != m)
        return op(m);
    kvd::unique_ptr<BIGNUM, BN_free> copy(BN_dup(m));
    return copy.get() != nullptr && op(copy.get());
}

} // namespace

extern "C" {

KORVID_API int BN_nnmod(BIGNUM *r, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx)
{
    return apart_from_modulus(r, d, ctx, [&](BIGNUM *out) {
        if (!BN_mod(out, m, d, ctx))
            return 0;
        if (!out->neg)
            return 1;
        /* -|d| < out < 0: one addition of |d| lands in range. */
        return (d->neg ? BN_sub : BN_add)(out, out, d);
    });
}

int bn_mod_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx)
{
    int mtop = m->top;
    if (a->top < mtop) {
        /* Shorter than m, so already below it: copy and pad. */
        if (bn_wexpand(r, mtop) == nullptr)
            return 0;
        if (r != a) {
            for (int i = 0; i < a->top; i++)
                r->words[i] = a->words[i];
        }
        for (int i = a->top; i < mtop; i++)
            r->words[i] = 0;
        r->top = mtop;
        r->neg = a->neg;
    } else if (!bn_div_fixed_top(nullptr, r, a, m, ctx)) {
        return 0;
    }
    if (!r->neg)
        return 1;
    /* The remainder of a negative a is -|r|: m - |r|, or zero, chosen by mask. */
    BIGNUM zero = {nullptr, 0, 0, 0, 0};
    r->neg = 0;
    return bn_mod_sub_fixed_top(r, &zero, r, m);
}

int bn_mod_add_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m)
{
    return fixed_top_op(r, a, b, m, [&](BN_ULONG *tp, Masked_reader &ra, Masked_reader &rb, int mtop) {
        BN_ULONG carry = 0;
        for (int i = 0; i < mtop; i++) {
            BN_ULLONG t = BN_ULLONG(ra.next(i)) + rb.next(i) + carry;
            tp[i] = BN_ULONG(t);
            carry = BN_ULONG(t >> 64);
        }
        BN_ULONG borrow = bn_sub_words(r->words, tp, m->words, mtop);
        /* Keep the sum when it was below m: a borrow not paid for by the carry. */
        BN_ULONG keep = carry - borrow;
        for (int i = 0; i < mtop; i++)
            r->words[i] = kvd::ct_select<BN_ULONG>(keep, tp[i], r->words[i]);
    });
}

int bn_mod_sub_fixed_top(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m)
{
    return fixed_top_op(r, a, b, m, [&](BN_ULONG *tp, Masked_reader &ra, Masked_reader &rb, int mtop) {
        BN_ULONG borrow = 0;
        for (int i = 0; i < mtop; i++) {
            BN_ULLONG t = BN_ULLONG(ra.next(i)) - rb.next(i) - borrow;
            tp[i] = BN_ULONG(t);
            borrow = BN_ULONG(t >> 64) & 1;
        }
        /* A negative difference gets m added back. */
        BN_ULONG mask = BN_ULONG(0) - borrow;
        BN_ULONG carry = 0;
        for (int i = 0; i < mtop; i++) {
            BN_ULLONG t = BN_ULLONG(tp[i]) + (m->words[i] & mask) + carry;
            r->words[i] = BN_ULONG(t);
            carry = BN_ULONG(t >> 64);
        }
    });
}

KORVID_API int BN_mod_add_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m)
{
    int ok = bn_mod_add_fixed_top(r, a, b, m);
    if (ok)
        bn_correct_top(r);
    return ok;
}

KORVID_API int BN_mod_sub_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m)
{
    int ok = bn_mod_sub_fixed_top(r, a, b, m);
    if (ok)
        bn_correct_top(r);
    return ok;
}

KORVID_API int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx)
{
    return apart_from_modulus(r, m, ctx,
                              [&](BIGNUM *out) { return BN_add(out, a, b) && BN_nnmod(out, out, m, ctx); });
}

KORVID_API int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx)
{
    return apart_from_modulus(r, m, ctx,
                              [&](BIGNUM *out) { return BN_sub(out, a, b) && BN_nnmod(out, out, m, ctx); });
}

KORVID_API int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    BIGNUM *t = BN_CTX_get(ctx);
    int ok = t != nullptr && (a == b ? BN_sqr(t, a, ctx) : BN_mul(t, a, b, ctx)) && BN_nnmod(r, t, m, ctx);
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx)
{
    return BN_mod_mul(r, a, a, m, ctx);
}

KORVID_API int BN_mod_lshift1(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx)
{
    return apart_from_modulus(r, m, ctx,
                              [&](BIGNUM *out) { return BN_lshift1(out, a) && BN_nnmod(out, out, m, ctx); });
}

KORVID_API int BN_mod_lshift1_quick(BIGNUM *r, const BIGNUM *a, const BIGNUM *m)
{
    return apart_from_modulus_quick(r, m, [&](const BIGNUM *mod) {
        if (!BN_lshift1(r, a))
            return 0;
        if (BN_cmp(r, mod) >= 0)
            return BN_sub(r, r, mod);
        return 1;
    });
}

KORVID_API int BN_mod_lshift_quick(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m)
{
    if (r == m)
        return apart_from_modulus_quick(r, m,
                                        [&](const BIGNUM *mod) { return BN_mod_lshift_quick(r, a, n, mod); });
    if (r != a && BN_copy(r, a) == nullptr)
        return 0;
    while (n > 0) {
        /* Shift as far as m's length allows at once, then reduce by one subtraction. */
        int max_shift = BN_num_bits(m) - BN_num_bits(r);
        if (max_shift < 0) {
            KVD_RAISE_FN(ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED, "BN_mod_lshift_quick");
            return 0;
        }
        if (max_shift > n)
            max_shift = n;
        if (max_shift != 0) {
            if (!BN_lshift(r, r, max_shift))
                return 0;
            n -= max_shift;
        } else {
            if (!BN_lshift1(r, r))
                return 0;
            n--;
        }
        if (BN_cmp(r, m) >= 0 && !BN_sub(r, r, m))
            return 0;
    }
    return 1;
}

KORVID_API int BN_mod_lshift(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx)
{
    if (r == m)
        return apart_from_modulus(r, m, ctx, [&](BIGNUM *out) { return BN_mod_lshift(out, a, n, m, ctx); });
    if (!BN_nnmod(r, a, m, ctx))
        return 0;
    if (!m->neg)
        return BN_mod_lshift_quick(r, r, n, m);
    /* The quick form wants a positive modulus: use an alias of |m|. */
    BIGNUM abs_m;
    std::memset(&abs_m, 0, sizeof(abs_m));
    BN_with_flags(&abs_m, m, 0);
    abs_m.neg = 0;
    return BN_mod_lshift_quick(r, r, n, &abs_m);
}

} // extern "C"
