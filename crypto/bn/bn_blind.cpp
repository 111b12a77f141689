// SPDX-License-Identifier: Apache-2.0
/*
 * Blinding values for private-key operations: a random A = r^e with the
 * inverse Ai = r^-1, refreshed by squaring and redrawn every 32 uses.
 */
#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

// A and Ai are the blinding factor and its inverse modulo mod, held in Montgomery form when m_ctx
// is set. e is the exponent A was raised to, kept so that an update can redraw both. counter
// counts updates since the last redraw, and -1 means the supplied values are still unused. tid
// records a thread for BN_BLINDING_is_current_thread. lock is taken and released only through
// BN_BLINDING_lock and BN_BLINDING_unlock.
struct bn_blinding_st {
    BIGNUM *A;
    BIGNUM *Ai;
    BIGNUM *e;
    BIGNUM *mod;
    CRYPTO_THREAD_ID tid;
    int counter;
    unsigned long flags;
    BN_MONT_CTX *m_ctx;
    int (*bn_mod_exp)(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                      BN_MONT_CTX *m_ctx);
    CRYPTO_RWLOCK *lock;
};

namespace {

// After this many updates, a blinding that has an exponent draws fresh values instead of squaring
// the old ones.
constexpr int blinding_counter = 32;
// This is the limit on draws of A that turn out to have no inverse modulo mod.
constexpr int create_attempts = 32;

/* x := x y in whichever form the blinding works in. */
int blind_mul(BIGNUM *x, const BIGNUM *y, BN_BLINDING *b, BN_CTX *ctx)
{
    // With a Montgomery context the product stays in Montgomery form; without one it is an
    // ordinary modular product.
    if (b->m_ctx != nullptr)
        return BN_mod_mul_montgomery(x, x, y, b->m_ctx, ctx);
    return BN_mod_mul(x, x, y, b->mod, ctx);
}

} // namespace

extern "C" {

KORVID_API BN_BLINDING *BN_BLINDING_new(const BIGNUM *A, const BIGNUM *Ai, BIGNUM *mod)
{
    auto *ret = static_cast<BN_BLINDING *>(KORVID_zalloc(sizeof(BN_BLINDING)));
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    ret->lock = CRYPTO_THREAD_lock_new();
    // KORVID_zalloc leaves every unset field null, so BN_BLINDING_free can release a partly built
    // object.
    if (ret->lock == nullptr || (A != nullptr && (ret->A = BN_dup(A)) == nullptr)
        || (Ai != nullptr && (ret->Ai = BN_dup(Ai)) == nullptr) || (ret->mod = BN_dup(mod)) == nullptr) {
        BN_BLINDING_free(ret);
        return nullptr;
    }
    // The copy of mod keeps the caller's constant-time flag.
    if ((mod->flags & BN_BIT_CONSTTIME) != 0)
        BN_set_flags(ret->mod, BN_BIT_CONSTTIME);
    /* The first convert uses the parameters as given. */
    ret->counter = -1;
    ret->tid = CRYPTO_THREAD_get_current_id();
    return ret;
}

KORVID_API void BN_BLINDING_free(BN_BLINDING *r)
{
    if (r == nullptr)
        return;
    BN_free(r->A);
    BN_free(r->Ai);
    BN_free(r->e);
    BN_free(r->mod);
    CRYPTO_THREAD_lock_free(r->lock);
    KORVID_free(r);
}

KORVID_API int BN_BLINDING_update(BN_BLINDING *b, BN_CTX *ctx)
{
    if (b->A == nullptr || b->Ai == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NOT_INITIALIZED, "BN_BLINDING_update");
        return 0;
    }
    // The first update after creation keeps the supplied values and starts the count at 1.
    if (b->counter == -1) {
        b->counter = 1;
        return 1;
    }
    int ok = 0;
    // On the 32nd update, with an exponent and recreation allowed, A and Ai are drawn afresh.
    // Otherwise both are squared, which keeps Ai the inverse of A, since A^2 Ai^2 = (A Ai)^2 = 1.
    if (++b->counter == blinding_counter && b->e != nullptr && (b->flags & BN_BLINDING_NO_RECREATE) == 0) {
        ok = BN_BLINDING_create_param(b, nullptr, nullptr, ctx, nullptr, nullptr) != nullptr;
    } else if ((b->flags & BN_BLINDING_NO_UPDATE) == 0) {
        ok = blind_mul(b->A, b->A, b, ctx) && blind_mul(b->Ai, b->Ai, b, ctx);
    } else {
        ok = 1;
    }
    // Resetting to 0 puts the next redraw 32 updates later.
    if (b->counter == blinding_counter)
        b->counter = 0;
    return ok;
}

KORVID_API int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, BN_CTX *ctx)
{
    return BN_BLINDING_convert_ex(n, nullptr, b, ctx);
}

KORVID_API int BN_BLINDING_convert_ex(BIGNUM *n, BIGNUM *r, BN_BLINDING *b, BN_CTX *ctx)
{
    if (b->A == nullptr || b->Ai == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NOT_INITIALIZED, "BN_BLINDING_convert_ex");
        return 0;
    }
    // The first convert uses the values as given; later converts update first.
    if (b->counter == -1)
        b->counter = 0;
    else if (!BN_BLINDING_update(b, ctx))
        return 0;
    // r receives the inverse that matches this convert, so it can later be passed to
    // BN_BLINDING_invert_ex.
    if (r != nullptr && BN_copy(r, b->Ai) == nullptr)
        return 0;
    /* In Montgomery form A carries a factor R that the product removes. */
    return blind_mul(n, b->A, b, ctx);
}

KORVID_API int BN_BLINDING_invert(BIGNUM *n, BN_BLINDING *b, BN_CTX *ctx)
{
    return BN_BLINDING_invert_ex(n, nullptr, b, ctx);
}

KORVID_API int BN_BLINDING_invert_ex(BIGNUM *n, const BIGNUM *r, BN_BLINDING *b, BN_CTX *ctx)
{
    // Without r the current Ai is used. It matches only if no update has run since the convert.
    if (r == nullptr && (r = b->Ai) == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NOT_INITIALIZED, "BN_BLINDING_invert_ex");
        return 0;
    }
    return blind_mul(n, r, b, ctx);
}

KORVID_API int BN_BLINDING_is_current_thread(BN_BLINDING *b)
{
    return CRYPTO_THREAD_compare_id(CRYPTO_THREAD_get_current_id(), b->tid);
}

KORVID_API void BN_BLINDING_set_current_thread(BN_BLINDING *b)
{
    b->tid = CRYPTO_THREAD_get_current_id();
}

KORVID_API int BN_BLINDING_lock(BN_BLINDING *b)
{
    return CRYPTO_THREAD_write_lock(b->lock);
}

KORVID_API int BN_BLINDING_unlock(BN_BLINDING *b)
{
    return CRYPTO_THREAD_unlock(b->lock);
}

KORVID_API unsigned long BN_BLINDING_get_flags(const BN_BLINDING *b)
{
    return b->flags;
}

KORVID_API void BN_BLINDING_set_flags(BN_BLINDING *b, unsigned long flags)
{
    b->flags = flags;
}

KORVID_API BN_BLINDING *BN_BLINDING_create_param(BN_BLINDING *b, const BIGNUM *e, BIGNUM *m, BN_CTX *ctx,
                                                 int (*bn_mod_exp)(BIGNUM *r, const BIGNUM *a,
                                                                   const BIGNUM *p, const BIGNUM *m,
                                                                   BN_CTX *ctx, BN_MONT_CTX *m_ctx),
                                                 BN_MONT_CTX *m_ctx)
{
    // When b is null a new blinding is made for m. fail frees only that object, never the caller's
    // b.
    BN_BLINDING *ret = b != nullptr ? b : BN_BLINDING_new(nullptr, nullptr, m);
    if (ret == nullptr)
        return nullptr;
    auto fail = [&]() -> BN_BLINDING * {
        if (b == nullptr)
            BN_BLINDING_free(ret);
        return nullptr;
    };
    if ((ret->A == nullptr && (ret->A = BN_new()) == nullptr)
        || (ret->Ai == nullptr && (ret->Ai = BN_new()) == nullptr))
        return fail();
    if (e != nullptr) {
        BN_free(ret->e);
        if ((ret->e = BN_dup(e)) == nullptr)
            return fail();
    }
    if (bn_mod_exp != nullptr)
        ret->bn_mod_exp = bn_mod_exp;
    if (m_ctx != nullptr)
        ret->m_ctx = m_ctx;

    /* A draw sharing a factor with the modulus has no inverse: draw again, a bounded number of times. */
    for (int attempt = 0;; attempt++) {
        if (!BN_priv_rand_range_ex(ret->A, ret->mod, 0, ctx))
            return fail();
        int noinv = 0;
        // Ai is the inverse of the raw draw, taken before A is raised to e, so A = r^e and Ai =
        // r^-1.
        if (int_bn_mod_inverse(ret->Ai, ret->A, ret->mod, ctx, &noinv) != nullptr)
            break;
        // Any failure other than a missing inverse ends at once. Only a missing inverse retries,
        // for at most 32 draws in all.
        if (!noinv)
            return fail();
        if (attempt + 1 == create_attempts) {
            KVD_RAISE_FN(ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS, "BN_BLINDING_create_param");
            return fail();
        }
    }
    /* Without an exponent A stays the plain random value. */
    int ok = ret->e == nullptr ? 1
             : ret->bn_mod_exp != nullptr && ret->m_ctx != nullptr
                 ? ret->bn_mod_exp(ret->A, ret->A, ret->e, ret->mod, ctx, ret->m_ctx)
                 : BN_mod_exp(ret->A, ret->A, ret->e, ret->mod, ctx);
    if (!ok)
        return fail();
    // Both values move into Montgomery form, the form blind_mul works in when m_ctx is set.
    if (ret->m_ctx != nullptr
        && (!bn_to_mont_fixed_top(ret->Ai, ret->Ai, ret->m_ctx, ctx)
            || !bn_to_mont_fixed_top(ret->A, ret->A, ret->m_ctx, ctx)))
        return fail();
    return ret;
}

} // extern "C"
