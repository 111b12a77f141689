// SPDX-License-Identifier: Apache-2.0
/*
 * The error queue: what a failing call leaves behind, taking codes apart,
 * turning them into text, printing the queue, and marks that let a caller
 * try something and forget its errors.
 */
#include <stdio.h>
#include <string.h>

#include <korvid/bn.h>
#include <korvid/err.h>
#include <korvid/evp.h>

/* ERR_print_errors_cb calls this once per record, oldest first. */
static int print_line(const char *str, size_t len, void *arg)
{
    int *count = arg;

    (*count)++;
    /* A line carries the thread, code, library, function, reason, file and line. */
    printf("printed: %.*s", (int)len, str);
    return 1;
}

int main(void)
{
    char buf[256];
    unsigned long e;
    int count = 0;
    int ok = 0;
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *a = BN_new(), *zero = BN_new();
    EVP_MD *md;

    if (ctx == NULL || a == NULL || zero == NULL || !BN_set_word(a, 7))
        goto end;

    /* A failing call returns its failure value and queues a record. */
    printf("BN_div by zero returns %d\n", BN_div(a, NULL, a, zero, ctx));
    e = ERR_peek_error();
    printf("library %d, reason %d, fatal %d\n", ERR_GET_LIB(e), ERR_GET_REASON(e), ERR_FATAL_ERROR(e));
    ERR_error_string_n(e, buf, sizeof(buf));
    printf("as text: %s\n", buf);
    printf("library name: %s; reason: %s\n", ERR_lib_error_string(e), ERR_reason_error_string(e));

    /* Printing empties the queue. */
    ERR_print_errors_cb(print_line, &count);
    printf("%d record printed, queue now %s\n", count, ERR_peek_error() == 0 ? "empty" : "not empty");

    /* A mark: try something that may fail and drop only what it queued. */
    ERR_raise(ERR_LIB_USER, 1); /* an older record that must survive */
    ERR_set_mark();
    md = EVP_MD_fetch(NULL, "NO-SUCH-DIGEST", NULL);
    printf("fetch of an unknown digest: %s\n", md == NULL ? "NULL" : "found");
    EVP_MD_free(md);
    ERR_pop_to_mark();
    e = ERR_get_error();
    printf("after pop_to_mark: library %d reason %d, then %s\n", ERR_GET_LIB(e), ERR_GET_REASON(e),
           ERR_get_error() == 0 ? "empty" : "more");
    ok = 1;
end:
    if (!ok)
        ERR_print_errors_fp(stderr);
    BN_free(a);
    BN_free(zero);
    BN_CTX_free(ctx);
    return ok ? 0 : 1;
}
