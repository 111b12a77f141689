// SPDX-License-Identifier: Apache-2.0
/*
 * Division by a fixed modulus through its precomputed reciprocal.
 */
#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

extern "C" {

KORVID_API void BN_RECP_CTX_init(BN_RECP_CTX *recp)
{
    recp->N = BIGNUM{nullptr, 0, 0, 0, 0};
    recp->Nr = BIGNUM{nullptr, 0, 0, 0, 0};
    recp->num_bits = 0;
    recp->shift = 0;
    recp->flags = 0;
}

KORVID_API BN_RECP_CTX *BN_RECP_CTX_new(void)
{
    auto *ret = static_cast<BN_RECP_CTX *>(KORVID_malloc(sizeof(BN_RECP_CTX)));
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    BN_RECP_CTX_init(ret);
    ret->flags = BN_BIT_HEAP_STRUCT;
    return ret;
}

KORVID_API void BN_RECP_CTX_free(BN_RECP_CTX *recp)
{
    if (recp == nullptr)
        return;
    BN_free(&recp->N);
    BN_free(&recp->Nr);
    if ((recp->flags & BN_BIT_HEAP_STRUCT) != 0)
        KORVID_free(recp);
}

KORVID_API int BN_RECP_CTX_set(BN_RECP_CTX *recp, const BIGNUM *d, BN_CTX *)
{
    if (BN_copy(&recp->N, d) == nullptr)
        return 0;
    BN_zero(&recp->Nr);
    recp->num_bits = BN_num_bits(d);
    recp->shift = 0;
    return 1;
}

KORVID_API int BN_reciprocal(BIGNUM *r, const BIGNUM *m, int len, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    BIGNUM *t = BN_CTX_get(ctx);
    int ret = -1;
    if (t != nullptr && BN_set_bit(t, len) && BN_div(r, nullptr, t, m, ctx))
        ret = len;
    BN_CTX_end(ctx);
    return ret;
}

KORVID_API int BN_div_recp(BIGNUM *dv, BIGNUM *rem, const BIGNUM *m, BN_RECP_CTX *recp, BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *a = dv != nullptr ? dv : BN_CTX_get(ctx);
    BIGNUM *b = rem != nullptr ? rem : BN_CTX_get(ctx);
    BIGNUM *x = BN_CTX_get(ctx);
    int i, j;
    if (a == nullptr || b == nullptr || x == nullptr)
        goto end;
    if (BN_ucmp(m, &recp->N) < 0) {
        BN_zero(a);
        ok = BN_copy(b, m) != nullptr;
        goto end;
    }
    /*
     * With Nr = floor(2^i / N), m < 2^i and 2^(nb-1) <= N < 2^nb, the estimate
     * floor(floor(m / 2^nb) * Nr / 2^(i - nb)) loses less than 2^nb / N <= 2 to the
     * first floor, less than m / 2^i < 1 to the one in Nr and less than 1 to the last:
     * it is short of the quotient by at most three (13566 / 133 is short by three).
     */
    i = BN_num_bits(m);
    j = recp->num_bits << 1;
    if (j > i)
        i = j;
    if (i != recp->shift)
        recp->shift = BN_reciprocal(&recp->Nr, &recp->N, i, ctx);
    if (recp->shift == -1)
        goto end;
    if (!BN_rshift(x, m, recp->num_bits) || !BN_mul(b, x, &recp->Nr, ctx)
        || !BN_rshift(a, b, i - recp->num_bits))
        goto end;
    a->neg = 0;
    if (!BN_mul(b, &recp->N, a, ctx) || !BN_usub(b, m, b))
        goto end;
    /* A fourth correction can only mean Nr does not belong to N. */
    for (j = 0; BN_ucmp(b, &recp->N) >= 0; j++) {
        if (j == 3) {
            KVD_RAISE_FN(ERR_LIB_BN, BN_R_BAD_RECIPROCAL, "BN_div_recp");
            goto end;
        }
        if (!BN_usub(b, b, &recp->N) || !BN_add_word(a, 1))
            goto end;
    }
    b->neg = BN_is_zero(b) ? 0 : m->neg;
    a->neg = BN_is_zero(a) ? 0 : (m->neg ^ recp->N.neg);
    ok = 1;
end:
    BN_CTX_end(ctx);
    return ok;
}

KORVID_API int BN_mod_mul_reciprocal(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_RECP_CTX *recp,
                                     BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    int ok = 0;
    BIGNUM *a = BN_CTX_get(ctx);
    const BIGNUM *ca = x;
    if (a == nullptr)
        goto end;
    if (y != nullptr) {
        if (!(x == y ? BN_sqr(a, x, ctx) : BN_mul(a, x, y, ctx)))
            goto end;
        ca = a;
    }
    ok = BN_div_recp(nullptr, r, ca, recp, ctx);
end:
    BN_CTX_end(ctx);
    return ok;
}

} // extern "C"
