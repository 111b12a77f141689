// SPDX-License-Identifier: Apache-2.0
/*
 * The buffer filter: batches small writes and reads against the next stream.
 */
#include <algorithm>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

// The starting size of each buffer, and also the floor: set_buffer_size leaves a buffer unchanged
// for any size at or below this.
constexpr int default_size = 4096;

// Holds two separate windows: unread input sits at ibuf[ibuf_off, ibuf_off + ibuf_len) and pending
// output at obuf[obuf_off, obuf_off + obuf_len), and each size is the allocated length of its
// buffer.
struct Buffer_ctx {
    int ibuf_size;
    int obuf_size;
    char *ibuf;
    int ibuf_len;
    int ibuf_off;
    char *obuf;
    int obuf_len;
    int obuf_off;
};

Buffer_ctx *ctx_of(BIO *b)
{
    return static_cast<Buffer_ctx *>(b->ptr);
}

int buffer_new(BIO *b)
{
    // Both buffers are allocated up front; if either fails, everything is freed and 0 is returned
    // without raising an error.
    auto *ctx = static_cast<Buffer_ctx *>(KORVID_zalloc(sizeof(Buffer_ctx)));
    if (ctx == nullptr)
        return 0;
    ctx->ibuf_size = ctx->obuf_size = default_size;
    ctx->ibuf = static_cast<char *>(KORVID_malloc(default_size));
    ctx->obuf = static_cast<char *>(KORVID_malloc(default_size));
    if (ctx->ibuf == nullptr || ctx->obuf == nullptr) {
        KORVID_free(ctx->ibuf);
        KORVID_free(ctx->obuf);
        KORVID_free(ctx);
        return 0;
    }
    b->init = 1;
    b->ptr = ctx;
    b->flags = 0;
    return 1;
}

int buffer_free(BIO *b)
{
    Buffer_ctx *ctx = ctx_of(b);
    if (ctx == nullptr)
        return 0;
    KORVID_free(ctx->ibuf);
    KORVID_free(ctx->obuf);
    KORVID_free(ctx);
    b->ptr = nullptr;
    b->init = 0;
    b->flags = 0;
    return 1;
}

/* A next-stream result of 0 or less: the caller's count when it has one, else the failure. */
int stop(BIO *b, int result, int done)
{
    // The next stream's retry flags are copied so the caller can tell a would-block from a
    // failure; bytes already moved are reported ahead of the failure, so result -1 with done 10
    // gives 10, result -1 with done 0 gives -1, and result 0 gives done.
    BIO_copy_next_retry(b);
    return result < 0 && done == 0 ? result : done;
}

/* Writes the whole output buffer to the next stream: 1, or the failing result. */
int drain_output(BIO *b, Buffer_ctx *ctx)
{
    // On failure, obuf_off and obuf_len keep the progress made, so a later call resumes where it
    // stopped; the offset is reset only once the buffer is empty.
    while (ctx->obuf_len > 0) {
        const int i = BIO_write(b->next_bio, ctx->obuf + ctx->obuf_off, ctx->obuf_len);
        if (i <= 0) {
            BIO_copy_next_retry(b);
            return i;
        }
        ctx->obuf_off += i;
        ctx->obuf_len -= i;
    }
    ctx->obuf_off = 0;
    return 1;
}

int buffer_write(BIO *b, const char *in, int inl)
{
    Buffer_ctx *ctx = ctx_of(b);
    if (ctx == nullptr || b->next_bio == nullptr || in == nullptr || inl <= 0)
        return 0;
    BIO_clear_retry_flags(b);
    int done = 0;
    for (;;) {
        // Only the room after the pending bytes counts; space before obuf_off is reclaimed only
        // after a drain.
        const int free_space = ctx->obuf_size - ctx->obuf_off - ctx->obuf_len;
        if (inl <= free_space) {
            std::memcpy(ctx->obuf + ctx->obuf_off + ctx->obuf_len, in, static_cast<size_t>(inl));
            ctx->obuf_len += inl;
            return done + inl;
        }
        // Pending output is topped up before the drain so bytes reach the next stream in order;
        // for example, with a size of 4096, 4000 pending and a write of 200, 96 bytes are copied,
        // the buffer is drained, and the remaining 104 go around the loop.
        if (ctx->obuf_len != 0) {
            if (free_space > 0) {
                std::memcpy(ctx->obuf + ctx->obuf_off + ctx->obuf_len, in, static_cast<size_t>(free_space));
                in += free_space;
                inl -= free_space;
                done += free_space;
                ctx->obuf_len += free_space;
            }
            const int r = drain_output(b, ctx);
            // If the drain fails, the bytes already copied count as written, because they stay
            // queued in the buffer.
            if (r <= 0)
                return r < 0 && done == 0 ? r : done;
        }
        // The buffer is empty at this point, so resetting the offset makes the whole obuf_size
        // free.
        ctx->obuf_off = 0;
        /* Large requests skip the copy into the buffer. */
        while (inl >= ctx->obuf_size) {
            const int i = BIO_write(b->next_bio, in, inl);
            if (i <= 0)
                return stop(b, i, done);
            done += i;
            in += i;
            inl -= i;
            if (inl == 0)
                return done;
        }
    }
}

int buffer_read(BIO *b, char *out, int outl)
{
    Buffer_ctx *ctx = ctx_of(b);
    if (out == nullptr || ctx == nullptr || b->next_bio == nullptr)
        return 0;
    BIO_clear_retry_flags(b);
    int done = 0;
    for (;;) {
        if (ctx->ibuf_len > 0) {
            const int n = std::min(ctx->ibuf_len, outl);
            std::memcpy(out, ctx->ibuf + ctx->ibuf_off, static_cast<size_t>(n));
            ctx->ibuf_off += n;
            ctx->ibuf_len -= n;
            done += n;
            // n equal to outl means the buffered input covered the whole request.
            if (n == outl)
                return done;
            outl -= n;
            out += n;
        }
        /* Large requests go straight into the caller's buffer. */
        if (outl > ctx->ibuf_size) {
            while (outl > 0) {
                const int i = BIO_read(b->next_bio, out, outl);
                if (i <= 0)
                    return stop(b, i, done);
                done += i;
                out += i;
                outl -= i;
            }
            return done;
        }
        // ibuf_off and ibuf_len change only after a successful read, so a failed read leaves the
        // buffer state as it was.
        const int i = BIO_read(b->next_bio, ctx->ibuf, ctx->ibuf_size);
        if (i <= 0)
            return stop(b, i, done);
        ctx->ibuf_off = 0;
        ctx->ibuf_len = i;
    }
}

int buffer_gets(BIO *b, char *buf, int size)
{
    Buffer_ctx *ctx = ctx_of(b);
    if (ctx == nullptr || b->next_bio == nullptr || buf == nullptr || size <= 0)
        return 0;
    BIO_clear_retry_flags(b);
    // One byte is kept for the NUL, so a line longer than size - 1 comes back in pieces, each
    // without its newline except the last.
    int left = size - 1;
    int done = 0;
    while (left > 0) {
        if (ctx->ibuf_len > 0) {
            const char *p = ctx->ibuf + ctx->ibuf_off;
            int n = std::min(ctx->ibuf_len, left);
            // The newline is searched for only within n bytes, so the copy never goes past left.
            const void *nl = std::memchr(p, '\n', static_cast<size_t>(n));
            if (nl != nullptr)
                n = static_cast<int>(static_cast<const char *>(nl) - p) + 1;
            std::memcpy(buf, p, static_cast<size_t>(n));
            buf += n;
            done += n;
            left -= n;
            ctx->ibuf_off += n;
            ctx->ibuf_len -= n;
            if (nl != nullptr)
                break;
            continue;
        }
        const int i = BIO_read(b->next_bio, ctx->ibuf, ctx->ibuf_size);
        if (i <= 0) {
            BIO_copy_next_retry(b);
            *buf = '\0';
            return i < 0 && done == 0 ? i : done;
        }
        ctx->ibuf_off = 0;
        ctx->ibuf_len = i;
    }
    *buf = '\0';
    return done;
}

int buffer_puts(BIO *b, const char *str)
{
    return buffer_write(b, str, static_cast<int>(std::strlen(str)));
}

/*
 * A new input buffer of size bytes that keeps the unread input; refused (0)
 * when that input would not fit.
 */
int resize_input(Buffer_ctx *ctx, int size)
{
    // The new size may be smaller than the current one, as long as the unread input still fits.
    if (ctx->ibuf_len > size)
        return 0;
    auto *p = static_cast<char *>(KORVID_malloc(static_cast<size_t>(size)));
    if (p == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // The unread input moves to the start of the new buffer.
    std::memcpy(p, ctx->ibuf + ctx->ibuf_off, static_cast<size_t>(ctx->ibuf_len));
    KORVID_free(ctx->ibuf);
    ctx->ibuf = p;
    ctx->ibuf_off = 0;
    ctx->ibuf_size = size;
    return 1;
}

/* A new output buffer of size bytes; pending output is written out first, so none is lost. */
int resize_output(BIO *b, Buffer_ctx *ctx, int size)
{
    // The drain's result is not used; whatever output is still pending afterwards is checked
    // against the new size, and a resize that cannot hold it is refused.
    if (ctx->obuf_len > 0 && b->next_bio != nullptr)
        (void)drain_output(b, ctx);
    if (ctx->obuf_len > size)
        return 0;
    auto *p = static_cast<char *>(KORVID_malloc(static_cast<size_t>(size)));
    if (p == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memcpy(p, ctx->obuf + ctx->obuf_off, static_cast<size_t>(ctx->obuf_len));
    KORVID_free(ctx->obuf);
    ctx->obuf = p;
    ctx->obuf_off = 0;
    ctx->obuf_size = size;
    return 1;
}

long set_buffer_size(BIO *b, Buffer_ctx *ctx, long num, const int *which)
{
    // num must be positive and fit in an int.
    if (num < 1 || num > 0x7fffffffL)
        return 0;
    const int size = static_cast<int>(num);
    // A null which resizes both buffers; *which of 0 means input only, and any other value means
    // output only.
    const bool input = which == nullptr || *which == 0;
    const bool output = which == nullptr || *which != 0;
    // A size at or below default_size returns 1 but changes nothing; for example, 1024 gives 1
    // with both buffers as they were.
    if (input && size > default_size && size != ctx->ibuf_size && resize_input(ctx, size) == 0)
        return 0;
    if (output && size > default_size && size != ctx->obuf_size && resize_output(b, ctx, size) == 0)
        return 0;
    return 1;
}

long buffer_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Buffer_ctx *ctx = ctx_of(b);
    switch (cmd) {
    case BIO_CMD_RESET:
        // A reset drops buffered input and output without writing the output out.
        ctx->ibuf_off = ctx->ibuf_len = 0;
        ctx->obuf_off = ctx->obuf_len = 0;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_EOF:
        // Not at end while unread input is still buffered.
        if (ctx->ibuf_len > 0)
            return 0;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_INFO:
        // Reports the number of output bytes still pending.
        return ctx->obuf_len;
    case BIO_CMD_PENDING:
        if (ctx->ibuf_len != 0)
            return ctx->ibuf_len;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_WPENDING:
        if (ctx->obuf_len != 0)
            return ctx->obuf_len;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_FLUSH: {
        if (b->next_bio == nullptr)
            return 0;
        BIO_clear_retry_flags(b);
        const int r = drain_output(b, ctx);
        // The next stream is flushed only after this buffer has drained completely.
        return r <= 0 ? r : kvd::bio_filter_flush_next(b);
    }
    case BIO_CMD_DUP: {
        // The duplicate gets the same buffer sizes, not their contents.
        auto *dbio = static_cast<BIO *>(ptr);
        return BIO_set_read_buffer_size(dbio, ctx->ibuf_size) > 0
               && BIO_set_write_buffer_size(dbio, ctx->obuf_size) > 0;
    }
    case BIO_CMD_PEEK: {
        if (ptr == nullptr || num <= 0)
            return 0;
        // Peeking returns up to num bytes without consuming them, and reads from the next stream
        // only when the input buffer is empty.
        if (ctx->ibuf_len == 0) {
            if (b->next_bio == nullptr)
                return 0;
            const int i = BIO_read(b->next_bio, ctx->ibuf, ctx->ibuf_size);
            if (i <= 0)
                return stop(b, i, 0);
            ctx->ibuf_off = 0;
            ctx->ibuf_len = i;
        }
        const int n = static_cast<int>(std::min<long>(num, ctx->ibuf_len));
        std::memcpy(ptr, ctx->ibuf + ctx->ibuf_off, static_cast<size_t>(n));
        return n;
    }
    case BIO_CMD_GET_BUFF_NUM_LINES:
        // Counts the newlines in the unread input only.
        return std::count(ctx->ibuf + ctx->ibuf_off, ctx->ibuf + ctx->ibuf_off + ctx->ibuf_len, '\n');
    case BIO_CMD_SET_BUFF_SIZE:
        return set_buffer_size(b, ctx, num, static_cast<const int *>(ptr));
    case BIO_CMD_SET_BUFF_READ_DATA: {
        // Replaces the unread input with num bytes from ptr and drops the old input; the buffer
        // grows when num is larger, but never shrinks.
        if (num < 0 || (num > 0 && ptr == nullptr))
            return 0;
        if (num > ctx->ibuf_size) {
            auto *p = static_cast<char *>(KORVID_malloc(static_cast<size_t>(num)));
            if (p == nullptr) {
                KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
                return 0;
            }
            KORVID_free(ctx->ibuf);
            ctx->ibuf = p;
            ctx->ibuf_size = static_cast<int>(num);
        }
        ctx->ibuf_off = 0;
        ctx->ibuf_len = static_cast<int>(num);
        if (num > 0)
            std::memcpy(ctx->ibuf, ptr, static_cast<size_t>(num));
        return 1;
    }
    default:
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    }
}

constexpr BIO_METH_TABLE buffer_method = {
    BIO_TYPE_BUFFER, "buffer",    bwrite_conv, buffer_write, bread_conv,  buffer_read,
    buffer_puts,     buffer_gets, buffer_ctrl, buffer_new,   buffer_free, kvd::bio_filter_callback_ctrl,
};

} // namespace

// Every filter of this type shares this one constant table.
extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_buffer(void)
{
    return &buffer_method;
}
