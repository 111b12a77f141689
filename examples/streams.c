// SPDX-License-Identifier: Apache-2.0
/*
 * Streams: a growable memory stream, a read-only one over the caller's
 * bytes, a file stream, and a chain with a small filter of our own in front
 * of a memory stream.
 *
 * Usage: streams FILE (FILE is created or overwritten)
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <korvid/bio.h>
#include <korvid/err.h>

/* ---- A filter that upper-cases what is written through it ---------------- */

static int upper_write(BIO *b, const char *in, size_t n, size_t *written)
{
    char buf[256];
    size_t i;
    int ret;

    if (n > sizeof(buf))
        n = sizeof(buf); /* a short write; the caller writes the rest */
    for (i = 0; i < n; i++)
        buf[i] = (char)toupper((unsigned char)in[i]);
    /* The next stream decides about retries; pass its state up the chain. */
    BIO_clear_retry_flags(b);
    ret = BIO_write_ex(BIO_next(b), buf, n, written);
    BIO_copy_next_retry(b);
    return ret;
}

static long upper_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    /* Nothing of its own to control: everything goes to the next stream. */
    return BIO_next(b) != NULL ? BIO_ctrl(BIO_next(b), cmd, num, ptr) : 0;
}

static BIO_METH_TABLE *upper_method_new(void)
{
    BIO_METH_TABLE *m = BIO_meth_new(BIO_get_new_index() | BIO_KIND_FILTER, "upper-case filter");

    if (m == NULL || !BIO_meth_set_write_ex(m, upper_write) || !BIO_meth_set_ctrl(m, upper_ctrl)) {
        BIO_meth_free(m);
        return NULL;
    }
    return m;
}

/* ---- The walk-through --------------------------------------------------- */

static int memory_streams(void)
{
    static const char text[] = "first line\nsecond line\n";
    char line[64];
    char *data = NULL;
    long len;
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *ro = BIO_new_mem_buf(text, -1);

    if (mem == NULL || ro == NULL) {
        BIO_free(mem);
        BIO_free(ro);
        return 0;
    }
    /* A memory stream grows as it is written and is read from the front. */
    BIO_printf(mem, "%d bytes at %s\n", 42, "the front");
    BIO_puts(mem, "and more");
    len = BIO_get_mem_data(mem, &data);
    printf("memory stream holds %ld bytes\n", len);
    if (BIO_gets(mem, line, sizeof(line)) > 0)
        printf("first line read back: %s", line);
    printf("still pending: %d\n", (int)BIO_ctrl_pending(mem));

    /* A read-only stream reads the caller's buffer in place; writing fails. */
    while (BIO_gets(ro, line, sizeof(line)) > 0)
        printf("read-only stream: %s", line);
    printf("write to read-only stream: %d\n", BIO_write(ro, "x", 1));
    ERR_clear_error();

    BIO_free(mem);
    BIO_free(ro);
    return 1;
}

static int file_stream(const char *path)
{
    char buf[128];
    int n;
    BIO *out = BIO_new_file(path, "w");
    BIO *in;

    if (out == NULL)
        return 0;
    BIO_printf(out, "written through a file stream: %s\n", "hello");
    BIO_free(out); /* flushes and closes the file the stream opened */

    in = BIO_new_file(path, "r");
    if (in == NULL)
        return 0;
    n = BIO_read(in, buf, sizeof(buf) - 1);
    BIO_free(in);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    printf("file read back: %s", buf);
    return 1;
}

static int chain(void)
{
    char *data = NULL;
    long len;
    int ok = 0;
    BIO_METH_TABLE *upper = upper_method_new();
    BIO *filter = upper != NULL ? BIO_new(upper) : NULL;
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *top;

    if (filter == NULL || mem == NULL) {
        BIO_free(filter);
        BIO_free(mem);
        BIO_meth_free(upper);
        return 0;
    }
    /* Writes to the head of the chain pass through the filter into mem. */
    top = BIO_push(filter, mem);
    if (BIO_printf(top, "through the %s\n", "chain") > 0) {
        len = BIO_get_mem_data(mem, &data);
        printf("memory stream after the filter: %.*s", (int)len, data);
        printf("first filter in the chain: %s\n", BIO_method_name(BIO_find_type(top, BIO_KIND_FILTER)));
        ok = 1;
    }
    /* Freeing the head frees every stream in the chain. */
    BIO_free_all(top);
    BIO_meth_free(upper);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    if (!memory_streams() || !file_stream(argv[1]) || !chain()) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    return 0;
}
