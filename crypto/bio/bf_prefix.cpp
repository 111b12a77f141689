// SPDX-License-Identifier: Apache-2.0
/*
 * The prefix filter: starts every output line with a prefix and an indent.
 */
#include <cstring>

#include <korvid/bio.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"

namespace {

// prefix is a copy owned here, or null when unset. line_start is true when the next output byte
// begins a line.
struct Prefix_ctx {
    char *prefix;
    unsigned int indent;
    bool line_start;
};

Prefix_ctx *ctx_of(BIO *b)
{
    return static_cast<Prefix_ctx *>(b->ptr);
}

int prefix_create(BIO *b)
{
    auto *ctx = static_cast<Prefix_ctx *>(KORVID_zalloc(sizeof(Prefix_ctx)));
    if (ctx == nullptr)
        return 0;
    ctx->line_start = true;
    b->ptr = ctx;
    b->init = 1;
    return 1;
}

int prefix_destroy(BIO *b)
{
    Prefix_ctx *ctx = ctx_of(b);
    if (ctx == nullptr)
        return 0;
    KORVID_free(ctx->prefix);
    KORVID_free(ctx);
    b->ptr = nullptr;
    return 1;
}

// Reads pass straight through, with no prefix removed.
int prefix_read(BIO *b, char *in, size_t size, size_t *numread)
{
    return b->next_bio != nullptr ? BIO_read_ex(b->next_bio, in, size, numread) : 0;
}

/* Writes all of data to the next stream, repeating partial writes. */
bool write_all(BIO *next, const char *data, size_t n)
{
    // A failed write stops the loop. Partial writes are repeated until all n bytes have gone.
    while (n > 0) {
        size_t w = 0;
        if (BIO_write_ex(next, data, n, &w) == 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

int prefix_write(BIO *b, const char *out, size_t outl, size_t *numwritten)
{
    Prefix_ctx *ctx = ctx_of(b);
    if (ctx == nullptr || b->next_bio == nullptr)
        return 0;
    // With neither prefix nor indent the data goes in a single write. line_start still follows the
    // last byte written, so a prefix set later starts at a line boundary.
    if ((ctx->prefix == nullptr || *ctx->prefix == '\0') && ctx->indent == 0) {
        const int ret = BIO_write_ex(b->next_bio, out, outl, numwritten);
        if (ret > 0 && *numwritten > 0)
            ctx->line_start = out[*numwritten - 1] == '\n';
        return ret;
    }
    *numwritten = 0;
    while (outl > 0) {
        if (ctx->line_start) {
            if (ctx->prefix != nullptr && !write_all(b->next_bio, ctx->prefix, std::strlen(ctx->prefix)))
                return 0;
            // The indent is written in chunks no longer than this string. A larger indent takes
            // several writes.
            static constexpr char spaces[] = "                                ";
            for (unsigned int left = ctx->indent; left > 0;) {
                const size_t n = left < sizeof(spaces) - 1 ? left : sizeof(spaces) - 1;
                if (!write_all(b->next_bio, spaces, n))
                    return 0;
                left -= static_cast<unsigned int>(n);
            }
            ctx->line_start = false;
        }
        // Each piece runs through the next newline, and the newline turns line_start on for the
        // next piece. Example: "a\nb" gives prefix, "a\n", prefix, "b".
        const void *nl = std::memchr(out, '\n', outl);
        const size_t piece =
            nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - out) + 1 : outl;
        // A failure returns 0, while numwritten keeps counting the pieces already sent.
        if (!write_all(b->next_bio, out, piece))
            return 0;
        *numwritten += piece;
        out += piece;
        outl -= piece;
        ctx->line_start = nl != nullptr;
    }
    return 1;
}

long prefix_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Prefix_ctx *ctx = ctx_of(b);
    switch (cmd) {
    // The prefix is copied. A null ptr clears it.
    case BIO_CMD_SET_PREFIX: {
        char *copy = nullptr;
        if (ptr != nullptr && (copy = KORVID_strdup(static_cast<const char *>(ptr))) == nullptr)
            return 0;
        KORVID_free(ctx->prefix);
        ctx->prefix = copy;
        return 1;
    }
    case BIO_CMD_SET_INDENT:
        // A negative indent is refused and the current indent kept.
        if (num < 0)
            return 0;
        ctx->indent = static_cast<unsigned int>(num);
        return 1;
    case BIO_CMD_GET_INDENT:
        return static_cast<long>(ctx->indent);
    // After a reset or seek the next output is treated as the start of a line.
    case BIO_CMD_RESET:
    case BIO_CMD_SEEK:
        ctx->line_start = true;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    default:
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    }
}

int prefix_gets(BIO *b, char *buf, int size)
{
    return b->next_bio != nullptr ? BIO_gets(b->next_bio, buf, size) : 0;
}

// Returns the number of bytes written, or -1 if the write failed.
int prefix_puts(BIO *b, const char *str)
{
    size_t n = 0;
    return prefix_write(b, str, std::strlen(str), &n) > 0 ? static_cast<int>(n) : -1;
}

// The write and read slots take the size_t-style functions directly.
constexpr BIO_METH_TABLE prefix_method = {
    BIO_TYPE_BUFFER, "prefix",    prefix_write, nullptr,       prefix_read,    nullptr,
    prefix_puts,     prefix_gets, prefix_ctrl,  prefix_create, prefix_destroy, kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_prefix(void)
{
    return &prefix_method;
}
