// SPDX-License-Identifier: Apache-2.0
/*
 * The read-buffer filter: keeps every byte read since it was pushed, so a
 * stream that cannot seek can be rewound.
 */
#include <algorithm>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

// The buffer grows in multiples of this size.
constexpr int step = 4096;

// buf[0, offset + unread) holds every byte read from the next stream since the push. offset is the
// caller's position. Nothing is ever dropped, so the buffer only grows.
struct Readbuffer_ctx {
    int size;
    char *buf;
    int unread; /* bytes after offset that the caller has not had */
    int offset;
};

Readbuffer_ctx *ctx_of(BIO *b)
{
    return static_cast<Readbuffer_ctx *>(b->ptr);
}

int readbuffer_new(BIO *b)
{
    auto *ctx = static_cast<Readbuffer_ctx *>(KORVID_zalloc(sizeof(Readbuffer_ctx)));
    if (ctx == nullptr)
        return 0;
    ctx->size = step;
    ctx->buf = static_cast<char *>(KORVID_zalloc(step));
    if (ctx->buf == nullptr) {
        KORVID_free(ctx);
        return 0;
    }
    b->init = 1;
    b->ptr = ctx;
    return 1;
}

int readbuffer_free(BIO *b)
{
    Readbuffer_ctx *ctx = ctx_of(b);
    if (ctx == nullptr)
        return 0;
    KORVID_free(ctx->buf);
    KORVID_free(ctx);
    b->ptr = nullptr;
    b->init = 0;
    return 1;
}

/* Room for everything up to offset + unread + want, in whole steps. */
bool grow(Readbuffer_ctx *ctx, int want)
{
    // The sum is taken as long so it cannot overflow int. Example: offset 4000, unread 0 and want
    // 200 need 4200, which rounds up to 8192.
    const long need = static_cast<long>(ctx->offset) + ctx->unread + want;
    if (need <= ctx->size)
        return true;
    const long size = (need + step - 1) / step * step;
    // The size stays within int range, because size and the indexes are ints.
    if (size > 0x7fffffffL)
        return false;
    auto *p = static_cast<char *>(KORVID_realloc(ctx->buf, static_cast<size_t>(size)));
    if (p == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return false;
    }
    ctx->buf = p;
    ctx->size = static_cast<int>(size);
    return true;
}

// Copies at most unread bytes from the caller's position and advances it.
int take(Readbuffer_ctx *ctx, char *out, int n)
{
    n = std::min(n, ctx->unread);
    std::memcpy(out, ctx->buf + ctx->offset, static_cast<size_t>(n));
    ctx->offset += n;
    ctx->unread -= n;
    return n;
}

int readbuffer_read(BIO *b, char *out, int outl)
{
    Readbuffer_ctx *ctx = ctx_of(b);
    if (out == nullptr || outl <= 0 || ctx == nullptr || b->next_bio == nullptr)
        return 0;
    BIO_clear_retry_flags(b);
    // Bytes already buffered ahead of the position, after a rewind, are served first.
    int done = take(ctx, out, outl);
    while (done < outl) {
        if (!grow(ctx, outl - done))
            return done > 0 ? done : -1;
        // take emptied unread, so offset marks the end of stored data, and new bytes are appended
        // there.
        const int i = BIO_read(b->next_bio, ctx->buf + ctx->offset, outl - done);
        if (i <= 0) {
            BIO_copy_next_retry(b);
            // A read failure after some bytes were served returns those bytes. Otherwise it
            // returns the next stream's result.
            return done > 0 ? done : i;
        }
        ctx->unread += i;
        done += take(ctx, out + done, i);
    }
    return done;
}

int readbuffer_gets(BIO *b, char *buf, int size)
{
    Readbuffer_ctx *ctx = ctx_of(b);
    if (buf == nullptr || size <= 0 || ctx == nullptr || b->next_bio == nullptr)
        return 0;
    int done = 0;
    bool line_end = false;
    // Buffered bytes come first, stopping after a newline or when size - 1 bytes are filled.
    while (done < size - 1 && ctx->unread > 0 && !line_end) {
        line_end = ctx->buf[ctx->offset] == '\n';
        done += take(ctx, buf + done, 1);
    }
    /* Then a byte at a time, so nothing past the line is taken from the next stream. */
    while (done < size - 1 && !line_end) {
        if (!grow(ctx, 1))
            break;
        if (BIO_read(b->next_bio, ctx->buf + ctx->offset, 1) <= 0)
            break;
        // The second loop runs only once unread is 0, so the new byte is the only unread one.
        ctx->unread = 1;
        line_end = ctx->buf[ctx->offset] == '\n';
        done += take(ctx, buf + done, 1);
    }
    // The result is always terminated. The returned length excludes the terminator.
    buf[done] = '\0';
    return done;
}

long readbuffer_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Readbuffer_ctx *ctx = ctx_of(b);
    switch (cmd) {
    case BIO_CMD_RESET:
    case BIO_CMD_SEEK: {
        // Any position from 0 to the end of stored data is allowed, and a reset is a seek to 0.
        // Example: with 100 bytes stored and offset 100, a seek to 40 gives offset 40 and unread
        // 60.
        const long end = static_cast<long>(ctx->offset) + ctx->unread;
        if (cmd == BIO_CMD_RESET)
            num = 0;
        if (num < 0 || num > end)
            return 0;
        ctx->offset = static_cast<int>(num);
        ctx->unread = static_cast<int>(end - num);
        return 1;
    }
    case BIO_CMD_TELL:
    case BIO_CMD_INFO:
        // Both report the caller's position within the stored data.
        return ctx->offset;
    case BIO_CMD_EOF:
        // End of file holds only when nothing is stored ahead of the position and the next stream
        // is at its end.
        if (ctx->unread > 0)
            return 0;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_PENDING:
        if (ctx->unread > 0)
            return ctx->unread;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    // Flush and DUP succeed with nothing done, so a duplicate gets none of the stored data.
    case BIO_CMD_FLUSH:
    case BIO_CMD_DUP:
        return 1;
    default:
        // Any other command answers 0 and is not passed on.
        return 0;
    }
}

// Read-only filter: writes and puts are refused with 0.
int readbuffer_write(BIO *, const char *, int)
{
    return 0;
}

int readbuffer_puts(BIO *, const char *)
{
    return 0;
}

constexpr BIO_METH_TABLE readbuffer_method = {
    BIO_TYPE_BUFFER, "readbuffer",    bwrite_conv,     readbuffer_write,
    bread_conv,      readbuffer_read, readbuffer_puts, readbuffer_gets,
    readbuffer_ctrl, readbuffer_new,  readbuffer_free, kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_readbuffer(void)
{
    return &readbuffer_method;
}
