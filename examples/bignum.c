// SPDX-License-Identifier: Apache-2.0
/*
 * Big numbers: conversions, arithmetic with a scratch context, modular
 * exponentiation and inverses (the small RSA example that textbooks use),
 * and prime testing and generation.
 */
#include <stdio.h>

#include <korvid/bn.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

/* Prints a number in decimal; BN_bn2dec allocates, KORVID_free releases. */
static int print_dec(const char *label, const BIGNUM *a)
{
    char *s = BN_bn2dec(a);

    if (s == NULL)
        return 0;
    printf("%s = %s\n", label, s);
    KORVID_free(s);
    return 1;
}

static int arithmetic(BN_CTX *ctx)
{
    BN_ULONG i;
    int ok = 0;
    BIGNUM *f = BN_new(), *d = BN_new(), *q = BN_new(), *r = BN_new();

    if (f == NULL || d == NULL || q == NULL || r == NULL || !BN_one(f))
        goto end;
    for (i = 2; i <= 30; i++)
        if (!BN_mul_word(f, i))
            goto end;
    if (!print_dec("30!", f))
        goto end;
    /* Divide by 2^64 + 13, given in hex; BN_div takes temporaries from ctx. */
    if (!BN_hex2bn(&d, "1000000000000000D") || !BN_div(q, r, f, d, ctx))
        goto end;
    ok = print_dec("30! / (2^64 + 13)", q) && print_dec("30! mod (2^64 + 13)", r);
    /* Check: q * d + r gives 30! back. */
    ok = ok && BN_mul(q, q, d, ctx) && BN_add(q, q, r);
    printf("q * d + r == 30!: %s\n", ok && BN_cmp(q, f) == 0 ? "yes" : "no");
end:
    BN_free(f);
    BN_free(d);
    BN_free(q);
    BN_free(r);
    return ok;
}

static int modular(BN_CTX *ctx)
{
    int ok = 0;
    BIGNUM *n = NULL, *e = NULL, *phi = NULL, *m = NULL;
    BIGNUM *c = BN_new(), *back = BN_new(), *d = NULL;

    /* p = 61, q = 53: n = 3233, phi = 3120, e = 17. */
    if (c == NULL || back == NULL || !BN_dec2bn(&n, "3233") || !BN_dec2bn(&phi, "3120")
        || !BN_dec2bn(&e, "17") || !BN_dec2bn(&m, "65"))
        goto end;
    /* The private exponent: the inverse of e mod phi (a new number here). */
    d = BN_mod_inverse(NULL, e, phi, ctx);
    if (d == NULL || !print_dec("d = 17^-1 mod 3120", d))
        goto end;
    if (!BN_mod_exp(c, m, e, n, ctx) || !print_dec("65^17 mod 3233", c))
        goto end;
    /* A secret exponent takes the constant-time routine. */
    if (!BN_mod_exp_mont_consttime(back, c, d, n, ctx, NULL) || !print_dec("c^d mod 3233", back))
        goto end;
    ok = 1;
end:
    BN_free(n);
    BN_free(e);
    BN_free(phi);
    BN_free(m);
    BN_free(c);
    BN_free(back);
    BN_clear_free(d);
    return ok;
}

static int primes(BN_CTX *ctx)
{
    int ok = 0;
    BIGNUM *p = BN_new(), *g = BN_new();

    /* 2^127 - 1 is a Mersenne prime; 2^128 + 1 (a Fermat number) is not. */
    if (p == NULL || g == NULL || !BN_set_word(p, 1) || !BN_lshift(p, p, 127) || !BN_sub_word(p, 1))
        goto end;
    printf("2^127 - 1 prime: %d\n", BN_check_prime(p, ctx, NULL));
    if (!BN_set_word(p, 1) || !BN_lshift(p, p, 128) || !BN_add_word(p, 1))
        goto end;
    printf("2^128 + 1 prime: %d\n", BN_check_prime(p, ctx, NULL));

    /* A random 256-bit prime: its value changes every run, its shape does not. */
    if (!BN_generate_prime_ex2(g, 256, 0, NULL, NULL, NULL, ctx))
        goto end;
    printf("generated: %d bits, prime: %d\n", BN_num_bits(g), BN_check_prime(g, ctx, NULL));
    ok = 1;
end:
    BN_free(p);
    BN_free(g);
    return ok;
}

int main(void)
{
    int ok;
    BN_CTX *ctx = BN_CTX_new();

    ok = ctx != NULL && arithmetic(ctx) && modular(ctx) && primes(ctx);
    if (!ok)
        ERR_print_errors_fp(stderr);
    BN_CTX_free(ctx);
    return ok ? 0 : 1;
}
