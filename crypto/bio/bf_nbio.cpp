// SPDX-License-Identifier: Apache-2.0
/*
 * The non-blocking test filter: cuts reads and writes short or refuses them
 * at random, to shake out callers that assume whole transfers.
 */
#include <korvid/bio.h>
#include <korvid/rand.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"

namespace {

struct Nbio_ctx {
    int lwn; /* the length of the last write refused, or -1 */
};

int nbiof_new(BIO *b)
{
    auto *ctx = static_cast<Nbio_ctx *>(KORVID_zalloc(sizeof(Nbio_ctx)));
    if (ctx == nullptr)
        return 0;
    ctx->lwn = -1;
    b->init = 1;
    b->ptr = ctx;
    return 1;
}

int nbiof_free(BIO *b)
{
    KORVID_free(b->ptr);
    b->ptr = nullptr;
    b->init = 0;
    return 1;
}

/* 0 to 7, or -1 when no random byte could be had. */
int draw()
{
    unsigned char n = 0;
    return RAND_priv_bytes(&n, 1) <= 0 ? -1 : (n & 7);
}

int nbiof_read(BIO *b, char *out, int outl)
{
    if (out == nullptr || b->next_bio == nullptr)
        return 0;
    BIO_clear_retry_flags(b);
    const int n = draw();
    if (n < 0)
        return -1;
    if (n == 0) {
        BIO_set_retry_read(b);
        return -1;
    }
    const int ret = BIO_read(b->next_bio, out, outl > n ? n : outl);
    if (ret < 0)
        BIO_copy_next_retry(b);
    return ret;
}

int nbiof_write(BIO *b, const char *in, int inl)
{
    auto *ctx = static_cast<Nbio_ctx *>(b->ptr);
    if (in == nullptr || inl <= 0 || b->next_bio == nullptr)
        return 0;
    BIO_clear_retry_flags(b);
    int n;
    /* A retried write must be offered the same length again. */
    if (ctx->lwn > 0) {
        n = ctx->lwn;
        ctx->lwn = 0;
    } else {
        n = draw();
        if (n < 0)
            return -1;
        if (n == 0) {
            BIO_set_retry_write(b);
            return -1;
        }
    }
    const int ret = BIO_write(b->next_bio, in, inl > n ? n : inl);
    if (ret < 0) {
        BIO_copy_next_retry(b);
        ctx->lwn = inl > n ? n : inl;
    }
    return ret;
}

int nbiof_puts(BIO *b, const char *str)
{
    return b->next_bio != nullptr ? BIO_puts(b->next_bio, str) : 0;
}

int nbiof_gets(BIO *b, char *buf, int size)
{
    return b->next_bio != nullptr ? BIO_gets(b->next_bio, buf, size) : 0;
}

long nbiof_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    if (cmd == BIO_CMD_DUP)
        return 0;
    return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
}

constexpr BIO_METH_TABLE nbio_method = {
    BIO_TYPE_NBIO_TEST, "non-blocking IO test filter",
    bwrite_conv,        nbiof_write,
    bread_conv,         nbiof_read,
    nbiof_puts,         nbiof_gets,
    nbiof_ctrl,         nbiof_new,
    nbiof_free,         kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_nbio_test(void)
{
    return &nbio_method;
}
