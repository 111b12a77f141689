// SPDX-License-Identifier: Apache-2.0
/*
 * The line-buffer filter: output goes to the next stream a whole line at a time.
 */
#include <cstring>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

// The starting size, and also the floor: set_size ignores any size at or below it.
constexpr int default_size = 10240;

// obuf[0, obuf_len) holds text not yet sent, and obuf_len never exceeds obuf_size.
struct Linebuffer_ctx {
    char *obuf;
    int obuf_size;
    int obuf_len;
};

Linebuffer_ctx *ctx_of(BIO *b)
{
    return static_cast<Linebuffer_ctx *>(b->ptr);
}

int linebuffer_new(BIO *b)
{
    auto *ctx = static_cast<Linebuffer_ctx *>(KORVID_zalloc(sizeof(Linebuffer_ctx)));
    if (ctx == nullptr)
        return 0;
    ctx->obuf = static_cast<char *>(KORVID_malloc(default_size));
    if (ctx->obuf == nullptr) {
        KORVID_free(ctx);
        return 0;
    }
    ctx->obuf_size = default_size;
    // No setup is needed, so the stream is ready at once.
    b->init = 1;
    b->ptr = ctx;
    b->flags = 0;
    return 1;
}

int linebuffer_free(BIO *b)
{
    Linebuffer_ctx *ctx = ctx_of(b);
    if (ctx == nullptr)
        return 0;
    KORVID_free(ctx->obuf);
    KORVID_free(ctx);
    b->ptr = nullptr;
    b->init = 0;
    b->flags = 0;
    return 1;
}

/* Writes out the collected text: 1 when empty, else the failing result. */
int drain(BIO *b, Linebuffer_ctx *ctx)
{
    // After a partial write the rest is moved to the front. Example: with 100 bytes held and 40
    // taken, 60 bytes remain at obuf[0].
    while (ctx->obuf_len > 0) {
        const int i = BIO_write(b->next_bio, ctx->obuf, ctx->obuf_len);
        if (i <= 0) {
            BIO_copy_next_retry(b);
            return i;
        }
        std::memmove(ctx->obuf, ctx->obuf + i, static_cast<size_t>(ctx->obuf_len - i));
        ctx->obuf_len -= i;
    }
    return 1;
}

/* Writes all of data directly: 1, or the failing result with *done advanced by what went. */
int write_all(BIO *b, const char *data, int n, int *done)
{
    // done grows with each partial write, so the caller knows how far the data went even when a
    // later write fails.
    while (n > 0) {
        const int i = BIO_write(b->next_bio, data, n);
        if (i <= 0) {
            BIO_copy_next_retry(b);
            return i;
        }
        data += i;
        n -= i;
        *done += i;
    }
    return 1;
}

// Callers check that n fits in the free space before calling this.
void collect(Linebuffer_ctx *ctx, const char *data, int n)
{
    std::memcpy(ctx->obuf + ctx->obuf_len, data, static_cast<size_t>(n));
    ctx->obuf_len += n;
}

// Trace with an empty buffer and input "ab\ncd": the piece "ab\n" fits, is collected and drained,
// and done is 3. Then "cd" has no newline, fits, is held, and 5 is returned.
int linebuffer_write(BIO *b, const char *in, int inl)
{
    Linebuffer_ctx *ctx = ctx_of(b);
    if (ctx == nullptr || b->next_bio == nullptr || in == nullptr || inl <= 0)
        return 0;
    BIO_clear_retry_flags(b);
    int done = 0;
    while (inl > 0) {
        const void *nl = std::memchr(in, '\n', static_cast<size_t>(inl));
        /* The piece up to and including the next newline, or the whole tail. */
        const int piece = nl != nullptr ? static_cast<int>(static_cast<const char *>(nl) - in) + 1 : inl;
        const bool fits = piece <= ctx->obuf_size - ctx->obuf_len;
        // A tail with no newline is kept for later and already counted as written.
        if (nl == nullptr && fits) {
            collect(ctx, in, piece);
            return done + piece;
        }
        if (fits) {
            collect(ctx, in, piece);
            done += piece;
            in += piece;
            inl -= piece;
            const int r = drain(b, ctx);
            if (r <= 0)
                return r < 0 && done == 0 ? r : done;
            continue;
        }
        /* Too large to collect: the collected text goes first, then the piece itself. */
        int r = drain(b, ctx);
        if (r <= 0)
            return r < 0 && done == 0 ? r : done;
        const int before = done;
        // in and inl advance by exactly what went, so a retried call resumes from the unsent part.
        r = write_all(b, in, piece, &done);
        in += done - before;
        inl -= done - before;
        if (r <= 0)
            return r < 0 && done == 0 ? r : done;
    }
    return done;
}

int linebuffer_read(BIO *b, char *out, int outl)
{
    // Reads pass straight through without buffering.
    if (out == nullptr || b->next_bio == nullptr)
        return 0;
    const int ret = BIO_read(b->next_bio, out, outl);
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    return ret;
}

int linebuffer_puts(BIO *b, const char *str)
{
    return linebuffer_write(b, str, static_cast<int>(std::strlen(str)));
}

int linebuffer_gets(BIO *b, char *buf, int size)
{
    return b->next_bio != nullptr ? BIO_gets(b->next_bio, buf, size) : 0;
}

/* A larger buffer keeps the collected text; a size it would not fit in is refused. */
long set_size(Linebuffer_ctx *ctx, long num)
{
    // A size at or below the default, beyond int range, or equal to the current size returns
    // success with nothing changed. Example: 4096 returns 1 and the buffer stays at 10240.
    if (num <= default_size || num > 0x7fffffffL || num == ctx->obuf_size)
        return 1;
    // Shrinking below the collected text would lose bytes, so that size fails.
    if (num < ctx->obuf_len)
        return 0;
    auto *p = static_cast<char *>(KORVID_malloc(static_cast<size_t>(num)));
    if (p == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memcpy(p, ctx->obuf, static_cast<size_t>(ctx->obuf_len));
    KORVID_free(ctx->obuf);
    ctx->obuf = p;
    ctx->obuf_size = static_cast<int>(num);
    return 1;
}

long linebuffer_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Linebuffer_ctx *ctx = ctx_of(b);
    switch (cmd) {
    case BIO_CMD_RESET:
        ctx->obuf_len = 0;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_INFO:
        // BIO_CMD_INFO reports how many bytes are collected and waiting.
        return ctx->obuf_len;
    case BIO_CMD_WPENDING:
        if (ctx->obuf_len != 0)
            return ctx->obuf_len;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    // Flush sends the collected text first, then flushes the next stream.
    case BIO_CMD_FLUSH: {
        if (b->next_bio == nullptr)
            return 0;
        BIO_clear_retry_flags(b);
        const int r = drain(b, ctx);
        return r <= 0 ? r : kvd::bio_filter_flush_next(b);
    }
    case BIO_CMD_DUP:
        // The duplicate gets the same buffer size but none of the collected text.
        return BIO_ctrl(static_cast<BIO *>(ptr), BIO_CMD_SET_BUFF_SIZE, ctx->obuf_size, nullptr) > 0;
    case BIO_CMD_SET_BUFF_SIZE:
        return set_size(ctx, num);
    default:
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    }
}

constexpr BIO_METH_TABLE linebuffer_method = {
    BIO_TYPE_LINEBUFFER, "linebuffer",    bwrite_conv,     linebuffer_write,
    bread_conv,          linebuffer_read, linebuffer_puts, linebuffer_gets,
    linebuffer_ctrl,     linebuffer_new,  linebuffer_free, kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_linebuffer(void)
{
    return &linebuffer_method;
}
