// SPDX-License-Identifier: Apache-2.0
/*
 * Modular exponentiation: sliding windows over odd powers for public
 * exponents (Montgomery, reciprocal or plain reduction), and the fixed-window
 * Montgomery ladder with an interleaved, mask-read power table for secret ones.
 */
#include <cstdint>
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/err.h"

extern "C" {

int bn_window_bits_for_ctime_exponent_size(int b)
{
    return b > 937 ? 6 : b > 306 ? 5 : b > 89 ? 4 : b > 22 ? 3 : 1;
}

int bn_get_window(const BIGNUM *a, int bitpos, int width)
{
    int wordpos = bitpos / BN_BITS2;
    bitpos %= BN_BITS2;
    BN_ULONG ret = 0;
    if (wordpos >= 0 && wordpos < a->top) {
        ret = a->words[wordpos];
        if (bitpos != 0) {
            ret >>= bitpos;
            if (++wordpos < a->top)
                ret |= a->words[wordpos] << (BN_BITS2 - bitpos);
        }
    }
    return int(ret & ((BN_ULONG(1) << width) - 1));
}

} // extern "C"

namespace {

constexpr int max_window = 6;
constexpr int table_size = 1 << (max_window - 1);

bool is_consttime(const BIGNUM *x)
{
    return (x->flags & BN_BIT_CONSTTIME) != 0;
}

int window_bits_for_exponent_size(int b)
{
    return b > 671 ? 6 : b > 239 ? 5 : b > 79 ? 4 : b > 23 ? 3 : 1;
}

/* r = 1, or 0 when |m| = 1 (everything is 0 modulo 1). */
int set_one_mod(BIGNUM *r, const BIGNUM *m)
{
    if (BN_abs_is_word(m, 1)) {
        BN_zero(r);
        return 1;
    }
    return BN_one(r);
}

/*
 * The odd powers a, a^3, ..., a^(2^w - 1) into val[0 .. 2^(w-1)), given
 * val[0] = a, with sqr(d, x) and mul(r, x, y) the reduction's operations.
 */
template <class Sqr, class Mul>
bool build_odd_powers(BIGNUM **val, int window, BIGNUM *d, Sqr sqr, Mul mul)
{
    if (window <= 1)
        return true;
    if (!sqr(d, val[0]))
        return false;
    for (int i = 1; i < (1 << (window - 1)); i++) {
        if (!mul(val[i], val[i - 1], d))
            return false;
    }
    return true;
}

/*
 * Scans p from the top: zero bits square; at a one bit the longest window of
 * at most w bits ending in a one is squared in and multiplied by its odd
 * power. r must hold one (in the reduction's form); squarings are skipped
 * while it still does.
 */
template <class Sqr, class Mul>
bool sliding_window(BIGNUM *r, const BIGNUM *p, int bits, int window, BIGNUM **val, Sqr sqr, Mul mul)
{
    bool start = true;
    int wstart = bits - 1;
    for (;;) {
        if (!BN_is_bit_set(p, wstart)) {
            if (!start && !sqr(r, r))
                return false;
            if (wstart == 0)
                break;
            wstart--;
            continue;
        }
        int wvalue = 1, wend = 0;
        for (int i = 1; i < window; i++) {
            if (wstart - i < 0)
                break;
            if (BN_is_bit_set(p, wstart - i)) {
                wvalue <<= (i - wend);
                wvalue |= 1;
                wend = i;
            }
        }
        if (!start) {
            for (int i = 0; i < wend + 1; i++) {
                if (!sqr(r, r))
                    return false;
            }
        }
        if (!mul(r, r, val[wvalue >> 1]))
            return false;
        wstart -= wend + 1;
        start = false;
        if (wstart < 0)
            break;
    }
    return true;
}

/* Takes table_size temporaries from ctx (inside the caller's frame). */
bool get_table(BN_CTX *ctx, BIGNUM **val, int window)
{
    for (int i = 0; i < (1 << (window - 1)); i++) {
        val[i] = BN_CTX_get(ctx);
        if (val[i] == nullptr)
            return false;
    }
    return true;
}

/* Montgomery one: 2^(64 num) - m directly when m's top bit is set, else 1 converted. */
bool mont_one(BIGNUM *r, const BIGNUM *m, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    int top = m->top;
    if ((m->words[top - 1] & (BN_ULONG(1) << (BN_BITS2 - 1))) != 0) {
        if (bn_wexpand(r, top) == nullptr)
            return false;
        r->words[0] = BN_ULONG(0) - m->words[0];
        for (int i = 1; i < top; i++)
            r->words[i] = ~m->words[i];
        r->top = top;
        r->neg = 0;
        return true;
    }
    return bn_to_mont_fixed_top(r, BN_value_one(), mont, ctx) != 0;
}

/* A Montgomery context: the caller's, or a fresh one owned by the guard. */
struct Mont_holder {
    BN_MONT_CTX *mont = nullptr;
    bool owned = false;
    ~Mont_holder()
    {
        if (owned)
            BN_MONT_CTX_free(mont);
    }
    bool setup(BN_MONT_CTX *given, const BIGNUM *m, BN_CTX *ctx)
    {
        if (given != nullptr) {
            mont = given;
            return true;
        }
        mont = BN_MONT_CTX_new();
        owned = mont != nullptr;
        return owned && BN_MONT_CTX_set(mont, m, ctx);
    }
};

/* a reduced into [0, m) in tmp, or a itself when already there. */
const BIGNUM *reduced(const BIGNUM *a, const BIGNUM *m, BIGNUM *tmp, BN_CTX *ctx)
{
    if (a->neg || BN_ucmp(a, m) >= 0)
        return BN_nnmod(tmp, a, m, ctx) ? tmp : nullptr;
    return a;
}

/* Word i of power idx lives at buf[i * 2^w + idx]. */
void scatter(const BIGNUM *b, int top, BN_ULONG *buf, int idx, int window)
{
    int width = 1 << window;
    for (int i = 0; i < top; i++, buf += width)
        buf[idx] = i < b->top ? b->words[i] : 0;
}

/*
 * Reads every entry of each row and keeps entry idx by masks, computed once
 * per call. With w > 3 the index splits into a quarter (four masks) and a
 * column within it, and all four quarters are read at every column. The
 * quarter width is a template parameter so the column loop has a fixed
 * length the compiler can vectorise.
 */
template <int Xstride>
void gather_quarters(BN_ULONG *w, int top, const BN_ULONG *buf, int idx)
{
    constexpr int width = 4 * Xstride;
    BN_ULONG qi = BN_ULONG(idx / Xstride);
    BN_ULONG y[4];
    for (int q = 0; q < 4; q++)
        y[q] = kvd::ct_eq<BN_ULONG>(qi, BN_ULONG(q));
    BN_ULONG col[Xstride];
    for (int j = 0; j < Xstride; j++)
        col[j] = kvd::ct_eq<BN_ULONG>(BN_ULONG(j), BN_ULONG(idx % Xstride));
    for (int i = 0; i < top; i++, buf += width) {
        BN_ULONG acc = 0;
        for (int j = 0; j < Xstride; j++) {
            acc |= ((buf[j] & y[0]) | (buf[j + Xstride] & y[1]) | (buf[j + 2 * Xstride] & y[2])
                    | (buf[j + 3 * Xstride] & y[3]))
                   & col[j];
        }
        w[i] = acc;
    }
}

void gather(BIGNUM *b, int top, const BN_ULONG *buf, int idx, int window)
{
    BN_ULONG *w = b->words;
    if (window <= 3) {
        int width = 1 << window;
        BN_ULONG col[8];
        for (int j = 0; j < width; j++)
            col[j] = kvd::ct_eq<BN_ULONG>(BN_ULONG(j), BN_ULONG(idx));
        for (int i = 0; i < top; i++, buf += width) {
            BN_ULONG acc = 0;
            for (int j = 0; j < width; j++)
                acc |= buf[j] & col[j];
            w[i] = acc;
        }
    } else if (window == 4) {
        gather_quarters<4>(w, top, buf, idx);
    } else if (window == 5) {
        gather_quarters<8>(w, top, buf, idx);
    } else {
        gather_quarters<16>(w, top, buf, idx);
    }
    b->top = top;
    b->neg = 0;
}

/* A number over caller-owned words that never grows. */
void wrap_words(BIGNUM *b, BN_ULONG *words, int n)
{
    *b = BIGNUM{words, 0, n, 0, BN_BIT_BORROWED_WORDS | BN_BIT_CONSTTIME};
}

/*
 * Sliding windows over a reduction that works on ordinary residues (no
 * Montgomery form): setup() prepares it once the exponent is known to be
 * non-zero, mul(r, x, y) multiplies and reduces.
 */
template <class Setup, class Mul>
int reduced_window_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                       const char *fn, Setup setup, Mul mul)
{
    if (is_consttime(a) || is_consttime(p) || is_consttime(m)) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, fn);
        return 0;
    }
    int bits = BN_num_bits(p);
    if (bits == 0)
        return set_one_mod(r, m);

    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *d = BN_CTX_get(ctx), *acc = BN_CTX_get(ctx);
    BIGNUM *val[table_size];
    int window = window_bits_for_exponent_size(bits);
    auto sqr = [&](BIGNUM *out, const BIGNUM *x) { return mul(out, x, x); };
    if (acc == nullptr || !get_table(ctx, val, window) || !setup() || !BN_nnmod(val[0], a, m, ctx))
        goto end;
    if (BN_is_zero(val[0])) {
        BN_zero(r);
        ok = 1;
        goto end;
    }
    ok = build_odd_powers(val, window, d, sqr, mul) && BN_one(acc)
         && sliding_window(acc, p, bits, window, val, sqr, mul) && BN_copy(r, acc) != nullptr;
end:
    BN_CTX_end(ctx);
    return ok;
}

constexpr size_t stack_table_bytes = 3072;

/*
 * The radix-2^52 exponentiation engine, where there is one. The sizes are
 * where it measured faster than the word-serial Montgomery kernel, and for
 * pairs where two in lockstep beat one after the other.
 */
struct Exp_fns {
    int (*exp)(const bn_ifma_job *jobs, int count, int num); /* null: none, the Montgomery ladder */
    int (*limbs)(int num);
    int min_top, max_top, max_pair_top;
};

constexpr kvd::engine::Row<Exp_fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_ifma", 0, KVD_X86CAP_AVX512IFMA | KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL, 0},
     {bn_mod_exp_ifma, bn_mod_exp_ifma_limbs, 16, 64, 32}},
#endif
    {{"portable", 0, 0, 0}, {nullptr, nullptr, 0, -1, -1}},
};

constinit kvd::engine::Table<Exp_fns> engines("bn_exp", rows);

/* The engine for a modulus of top words, or null for the Montgomery ladder. */
const Exp_fns *radix52_for(int top)
{
    const Exp_fns &f = engines.fns();
    return f.exp != nullptr && top >= f.min_top && top <= f.max_top ? &f : nullptr;
}

/*
 * A job for the engine from a base already reduced modulo N (with N's word
 * count): R'^2 mod N, and the result grown. Numbers come from ctx, inside
 * the caller's frame.
 */
bool ifma_prepare(const Exp_fns &f, bn_ifma_job *job, BIGNUM *rr, const BIGNUM *red, const BIGNUM *p,
                  const BN_MONT_CTX *mont, BN_CTX *ctx)
{
    const BIGNUM *n = &mont->N;
    int top = n->top;
    BIGNUM *pow2 = BN_CTX_get(ctx), *rr52 = BN_CTX_get(ctx);
    /* A public dividend, so only N's words are secret here. */
    if (rr52 == nullptr || !BN_set_bit(pow2, 2 * 52 * f.limbs(top)) || !bn_mod_fixed_top(rr52, pow2, n, ctx)
        || bn_wexpand(rr, top) == nullptr)
        return false;
    *job = bn_ifma_job{rr->words, red->words, p, n->words, rr52->words, mont->n0[0]};
    return true;
}

/* Runs count prepared jobs (in lockstep when two) and settles their results. */
bool ifma_run(const Exp_fns &f, const bn_ifma_job *jobs, BIGNUM *const *rr, int count, int top)
{
    if (!f.exp(jobs, count, top)) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return false;
    }
    for (int k = 0; k < count; k++) {
        rr[k]->top = top;
        rr[k]->neg = 0;
        bn_correct_top_consttime(rr[k]);
    }
    return true;
}

int consttime_exp(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                  BN_MONT_CTX *in_mont)
{
    if (!BN_is_odd(m)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS, "BN_mod_exp_mont_consttime");
        return 0;
    }
    int top = m->top;
    /* The whole word length, so that leading zero words do not change the schedule. */
    int bits = p->top * BN_BITS2;
    if (bits == 0)
        return set_one_mod(rr, m);

    BN_CTX_start(ctx);
    int ok = 0;
    Mont_holder mh;
    BIGNUM *red = BN_CTX_get(ctx);
    int window, num_powers;
    size_t powerbuf_len;
    alignas(64) unsigned char stack_buf[stack_table_bytes];
    unsigned char *raw = nullptr;
    BN_ULONG *powerbuf = nullptr;
    BIGNUM tmp, am;
    /* Reduced whatever its value, so that whether a was below m stays hidden. */
    if (red == nullptr || !mh.setup(in_mont, m, ctx) || !bn_mod_fixed_top(red, a, m, ctx))
        goto end;

    if (const Exp_fns *f = radix52_for(top); f != nullptr) {
        bn_ifma_job job;
        ok = ifma_prepare(*f, &job, rr, red, p, mh.mont, ctx) && ifma_run(*f, &job, &rr, 1, top);
        goto end;
    }
    window = bn_window_bits_for_ctime_exponent_size(bits);
    num_powers = 1 << window;
    powerbuf_len = sizeof(BN_ULONG)
                   * (size_t(top) * size_t(num_powers) + size_t(2 * top > num_powers ? 2 * top : num_powers));
    if (powerbuf_len < stack_table_bytes) {
        powerbuf = reinterpret_cast<BN_ULONG *>(stack_buf);
    } else {
        raw = static_cast<unsigned char *>(KORVID_malloc(powerbuf_len + 64));
        if (raw == nullptr) {
            KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
            goto end;
        }
        powerbuf = reinterpret_cast<BN_ULONG *>(raw + (64 - (reinterpret_cast<uintptr_t>(raw) & 63)) % 64);
    }
    std::memset(powerbuf, 0, powerbuf_len);
    wrap_words(&tmp, powerbuf + size_t(top) * size_t(num_powers), top);
    wrap_words(&am, tmp.words + top, top);

    /*
     * One is converted, not formed from m's top bit as the public-exponent
     * path does: that would branch on a modulus that may be a secret prime.
     */
    if (!bn_to_mont_fixed_top(&tmp, BN_value_one(), mh.mont, ctx)
        || !bn_to_mont_fixed_top(&am, red, mh.mont, ctx))
        goto cleanup;
    scatter(&tmp, top, powerbuf, 0, window);
    scatter(&am, top, powerbuf, 1, window);
    if (window > 1) {
        if (!bn_mul_mont_fixed_top(&tmp, &am, &am, mh.mont, ctx))
            goto cleanup;
        scatter(&tmp, top, powerbuf, 2, window);
        for (int i = 3; i < num_powers; i++) {
            if (!bn_mul_mont_fixed_top(&tmp, &am, &tmp, mh.mont, ctx))
                goto cleanup;
            scatter(&tmp, top, powerbuf, i, window);
        }
    }
    if (!bn_fixed_window_ladder(
            bits, window,
            [&](int bitpos, int width) {
                gather(&tmp, top, powerbuf, bn_get_window(p, bitpos, width), window);
            },
            [&] { return bn_mul_mont_fixed_top(&tmp, &tmp, &tmp, mh.mont, ctx) != 0; },
            [&](int bitpos, int width) {
                gather(&am, top, powerbuf, bn_get_window(p, bitpos, width), window);
                return bn_mul_mont_fixed_top(&tmp, &tmp, &am, mh.mont, ctx) != 0;
            }))
        goto cleanup;
    ok = bn_from_mont_fixed_top(rr, &tmp, mh.mont, ctx);
    if (ok)
        bn_correct_top_consttime(rr);
cleanup:
    KORVID_cleanse(powerbuf, powerbuf_len);
    KORVID_free(raw);
end:
    BN_CTX_end(ctx);
    return ok;
}

/*
 * Two exponentiations in lockstep where one's dependency chain leaves the
 * processor idle: same modulus and exponent word counts, sizes where the
 * pair measured faster than one after the other, and no first result
 * written over a second input (the second would then read it). The engine,
 * or null for one after the other.
 */
const Exp_fns *radix52_pair_for(const BIGNUM *rr1, const BIGNUM *p1, const BIGNUM *m1, const BIGNUM *rr2,
                                const BIGNUM *a2, const BIGNUM *p2, const BIGNUM *m2)
{
    const Exp_fns *f = radix52_for(m1->top);
    if (f == nullptr || m1->top != m2->top || m1->top > f->max_pair_top || !BN_is_odd(m1) || !BN_is_odd(m2)
        || p1->top != p2->top || p1->top <= 0 || rr1 == rr2 || rr1 == a2 || rr1 == p2 || rr1 == m2)
        return nullptr;
    return f;
}

int ifma_pair(const Exp_fns &f, BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
              BN_MONT_CTX *in_mont1, BIGNUM *rr2, const BIGNUM *a2, const BIGNUM *p2, const BIGNUM *m2,
              BN_MONT_CTX *in_mont2, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    Mont_holder mh1, mh2;
    BIGNUM *red1 = BN_CTX_get(ctx), *red2 = BN_CTX_get(ctx);
    bn_ifma_job jobs[2];
    BIGNUM *const rr[2] = {rr1, rr2};
    /* Each base reduced whatever its value, as on the single path. */
    bool ok = red2 != nullptr && mh1.setup(in_mont1, m1, ctx) && mh2.setup(in_mont2, m2, ctx)
              && bn_mod_fixed_top(red1, a1, m1, ctx) && bn_mod_fixed_top(red2, a2, m2, ctx)
              && ifma_prepare(f, &jobs[0], rr1, red1, p1, mh1.mont, ctx)
              && ifma_prepare(f, &jobs[1], rr2, red2, p2, mh2.mont, ctx) && ifma_run(f, jobs, rr, 2, m1->top);
    BN_CTX_end(ctx);
    return ok ? 1 : 0;
}

} // namespace

const kvd::engine::Family &kvd::engine::bn_exp_engines()
{
    return engines;
}

extern "C" {

KORVID_API int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                                         BN_CTX *ctx, BN_MONT_CTX *in_mont)
{
    return consttime_exp(rr, a, p, m, ctx, in_mont);
}

KORVID_API int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
                                            BN_MONT_CTX *in_mont1, BIGNUM *rr2, const BIGNUM *a2,
                                            const BIGNUM *p2, const BIGNUM *m2, BN_MONT_CTX *in_mont2,
                                            BN_CTX *ctx)
{
    if (const Exp_fns *f = radix52_pair_for(rr1, p1, m1, rr2, a2, p2, m2); f != nullptr)
        return ifma_pair(*f, rr1, a1, p1, m1, in_mont1, rr2, a2, p2, m2, in_mont2, ctx);
    int ok1 = consttime_exp(rr1, a1, p1, m1, ctx, in_mont1);
    int ok2 = consttime_exp(rr2, a2, p2, m2, ctx, in_mont2);
    return ok1 && ok2;
}

KORVID_API int BN_mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                               BN_MONT_CTX *in_mont)
{
    if (is_consttime(a) || is_consttime(p) || is_consttime(m))
        return consttime_exp(rr, a, p, m, ctx, in_mont);
    if (!BN_is_odd(m)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS, "BN_mod_exp_mont");
        return 0;
    }
    int bits = BN_num_bits(p);
    if (bits == 0)
        return set_one_mod(rr, m);

    BN_CTX_start(ctx);
    int ok = 0;
    Mont_holder mh;
    BIGNUM *d = BN_CTX_get(ctx), *r = BN_CTX_get(ctx), *red = BN_CTX_get(ctx);
    BIGNUM *val[table_size];
    int window = window_bits_for_exponent_size(bits);
    const BIGNUM *aa;
    auto sqr = [&](BIGNUM *out, const BIGNUM *x) {
        return bn_mul_mont_fixed_top(out, x, x, mh.mont, ctx) != 0;
    };
    auto mul = [&](BIGNUM *out, const BIGNUM *x, const BIGNUM *y) {
        return bn_mul_mont_fixed_top(out, x, y, mh.mont, ctx) != 0;
    };
    if (red == nullptr || !get_table(ctx, val, window) || !mh.setup(in_mont, m, ctx))
        goto end;
    aa = reduced(a, m, red, ctx);
    if (aa == nullptr)
        goto end;
    if (BN_is_zero(aa)) {
        BN_zero(rr);
        ok = 1;
        goto end;
    }
    if (!bn_to_mont_fixed_top(val[0], aa, mh.mont, ctx) || !build_odd_powers(val, window, d, sqr, mul)
        || !mont_one(r, m, mh.mont, ctx) || !sliding_window(r, p, bits, window, val, sqr, mul))
        goto end;
    ok = BN_from_montgomery(rr, r, mh.mont, ctx);
end:
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mod_exp_mont_word(BIGNUM *rr, BN_ULONG a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                                    BN_MONT_CTX *in_mont)
{
    if (is_consttime(p) || is_consttime(m)) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, "BN_mod_exp_mont_word");
        return 0;
    }
    if (!BN_is_odd(m)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS, "BN_mod_exp_mont_word");
        return 0;
    }
    if (m->top == 1)
        a %= m->words[0];
    int bits = BN_num_bits(p);
    if (bits == 0)
        return set_one_mod(rr, m);
    if (a == 0) {
        BN_zero(rr);
        return 1;
    }

    BN_CTX_start(ctx);
    int ok = 0;
    Mont_holder mh;
    BIGNUM *r = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
    bool r_is_one = true;
    BN_ULONG w = a;
    /* Folds the pending word factor w into r: r = r * w (plain word times Montgomery form). */
    auto fold = [&](BN_ULONG x) {
        if (r_is_one) {
            r_is_one = false;
            return BN_set_word(r, x) && BN_to_montgomery(r, r, mh.mont, ctx);
        }
        return BN_mul_word(r, x) && BN_div(t, r, r, m, ctx);
    };
    if (t == nullptr || !mh.setup(in_mont, m, ctx))
        goto end;
    for (int b = bits - 2; b >= 0; b--) {
        /* Square the word while it fits; otherwise fold it in and start over at one. */
        BN_ULONG next_w = w * w;
        if (next_w / w != w) {
            if (!fold(w))
                goto end;
            next_w = 1;
        }
        w = next_w;
        if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mh.mont, ctx))
            goto end;
        if (BN_is_bit_set(p, b)) {
            next_w = w * a;
            if (next_w / a != w) {
                if (!fold(w))
                    goto end;
                next_w = a;
            }
            w = next_w;
        }
    }
    if (w != 1 && !fold(w))
        goto end;
    ok = r_is_one ? set_one_mod(rr, m) : BN_from_montgomery(rr, r, mh.mont, ctx);
end:
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mod_exp_recp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx)
{
    BN_RECP_CTX recp;
    BN_RECP_CTX_init(&recp);
    /* The reciprocal is of |m|. */
    BIGNUM abs_m;
    std::memset(&abs_m, 0, sizeof(abs_m));
    BN_with_flags(&abs_m, m, 0);
    abs_m.neg = 0;
    int ok = reduced_window_exp(
        r, a, p, m, ctx, "BN_mod_exp_recp", [&] { return BN_RECP_CTX_set(&recp, &abs_m, ctx) != 0; },
        [&](BIGNUM *out, const BIGNUM *x, const BIGNUM *y) {
            return BN_mod_mul_reciprocal(out, x, y, &recp, ctx) != 0;
        });
    BN_RECP_CTX_free(&recp);
    return ok;
}

KORVID_API int BN_mod_exp_simple(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx)
{
    return reduced_window_exp(
        r, a, p, m, ctx, "BN_mod_exp_simple", [] { return true; },
        [&](BIGNUM *out, const BIGNUM *x, const BIGNUM *y) { return BN_mod_mul(out, x, y, m, ctx) != 0; });
}

KORVID_API int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx)
{
    if (BN_is_odd(m)) {
        if (a->top == 1 && !a->neg && !is_consttime(p) && !is_consttime(a) && !is_consttime(m))
            return BN_mod_exp_mont_word(r, a->words[0], p, m, ctx, nullptr);
        return BN_mod_exp_mont(r, a, p, m, ctx, nullptr);
    }
    return BN_mod_exp_recp(r, a, p, m, ctx);
}

KORVID_API int BN_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx)
{
    if (is_consttime(p) || is_consttime(a)) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, "BN_exp");
        return 0;
    }
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *rr = (r == a || r == p) ? BN_CTX_get(ctx) : r;
    BIGNUM *v = BN_CTX_get(ctx);
    int bits = BN_num_bits(p);
    if (v == nullptr || BN_copy(v, a) == nullptr)
        goto end;
    if (BN_is_odd(p) ? BN_copy(rr, a) == nullptr : !BN_one(rr))
        goto end;
    for (int i = 1; i < bits; i++) {
        if (!BN_sqr(v, v, ctx))
            goto end;
        if (BN_is_bit_set(p, i) && !BN_mul(rr, rr, v, ctx))
            goto end;
    }
    ok = rr == r || BN_copy(r, rr) != nullptr;
end:
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mod_exp2_mont(BIGNUM *rr, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                                const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx, BN_MONT_CTX *in_mont)
{
    if (!BN_is_odd(m)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS, "BN_mod_exp2_mont");
        return 0;
    }
    int bits1 = BN_num_bits(p1), bits2 = BN_num_bits(p2);
    if (bits1 == 0 && bits2 == 0)
        return set_one_mod(rr, m);
    int bits = bits1 > bits2 ? bits1 : bits2;

    BN_CTX_start(ctx);
    int ok = 0;
    Mont_holder mh;
    BIGNUM *d = BN_CTX_get(ctx), *r = BN_CTX_get(ctx), *red = BN_CTX_get(ctx);
    BIGNUM *val1[table_size], *val2[table_size];
    int window1 = window_bits_for_exponent_size(bits1), window2 = window_bits_for_exponent_size(bits2);
    auto sqr = [&](BIGNUM *out, const BIGNUM *x) {
        return bn_mul_mont_fixed_top(out, x, x, mh.mont, ctx) != 0;
    };
    auto mul = [&](BIGNUM *out, const BIGNUM *x, const BIGNUM *y) {
        return bn_mul_mont_fixed_top(out, x, y, mh.mont, ctx) != 0;
    };
    /* Odd powers of one base in Montgomery form; false on failure, zero flagged. */
    auto table = [&](BIGNUM **val, const BIGNUM *a, int window, bool *zero) {
        const BIGNUM *aa = reduced(a, m, red, ctx);
        if (aa == nullptr)
            return false;
        *zero = BN_is_zero(aa);
        return bn_to_mont_fixed_top(val[0], aa, mh.mont, ctx) && build_odd_powers(val, window, d, sqr, mul);
    };
    bool zero1 = false, zero2 = false;
    int wvalue1 = 0, wvalue2 = 0, wpos1 = 0, wpos2 = 0;
    bool r_is_one = true;
    if (red == nullptr || !get_table(ctx, val1, window1) || !get_table(ctx, val2, window2)
        || !mh.setup(in_mont, m, ctx))
        goto end;
    if ((bits1 != 0 && !table(val1, a1, window1, &zero1))
        || (bits2 != 0 && !table(val2, a2, window2, &zero2)))
        goto end;
    if (zero1 || zero2) {
        BN_zero(rr);
        ok = 1;
        goto end;
    }
    if (!mont_one(r, m, mh.mont, ctx))
        goto end;
    /* Both exponents scanned together: one squaring chain, each window multiplied in at its low end. */
    for (int b = bits - 1; b >= 0; b--) {
        if (!r_is_one && !sqr(r, r))
            goto end;
        for (int k = 0; k < 2; k++) {
            const BIGNUM *p = k == 0 ? p1 : p2;
            int window = k == 0 ? window1 : window2;
            int &wvalue = k == 0 ? wvalue1 : wvalue2;
            int &wpos = k == 0 ? wpos1 : wpos2;
            if (wvalue == 0 && BN_is_bit_set(p, b)) {
                int i = b - window + 1;
                if (i < 0)
                    i = 0;
                while (!BN_is_bit_set(p, i))
                    i++;
                wpos = i;
                wvalue = 1;
                for (i = b - 1; i >= wpos; i--) {
                    wvalue <<= 1;
                    wvalue |= BN_is_bit_set(p, i);
                }
            }
        }
        if (wvalue1 != 0 && b == wpos1) {
            if (!mul(r, r, val1[wvalue1 >> 1]))
                goto end;
            wvalue1 = 0;
            r_is_one = false;
        }
        if (wvalue2 != 0 && b == wpos2) {
            if (!mul(r, r, val2[wvalue2 >> 1]))
                goto end;
            wvalue2 = 0;
            r_is_one = false;
        }
    }
    ok = BN_from_montgomery(rr, r, mh.mont, ctx);
end:
    BN_CTX_end(ctx);
    return ok;
}

} // extern "C"
