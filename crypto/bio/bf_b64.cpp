// SPDX-License-Identifier: Apache-2.0
/*
 * The base64 filter: encodes what is written, decodes what is read.
 */
#include <algorithm>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/err.h>
#include <korvid/evp.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

constexpr int raw_size = 1024;
constexpr int out_size = 1502;

enum class State { none, encoding, decoding };

/* How reading ended: not yet, at the end of the data, or on input that is not base64. */
enum class Input { more, ended, corrupt };

struct B64_ctx {
    State state;
    Input input;
    bool start;          /* still looking for the first line of base64 */
    bool error_reported; /* a corrupt input is reported once */
    int buf_len;
    int buf_off;
    int tmp_len;
    EVP_ENCODE_CTX *coder;
    EVP_ENCODE_CTX *trial;
    unsigned char buf[out_size];
    unsigned char tmp[raw_size];
};

B64_ctx *ctx_of(BIO *b)
{
    return static_cast<B64_ctx *>(b->ptr);
}

int b64_new(BIO *b)
{
    auto *ctx = static_cast<B64_ctx *>(KORVID_zalloc(sizeof(B64_ctx)));
    if (ctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ctx->coder = EVP_ENCODE_CTX_new();
    ctx->trial = EVP_ENCODE_CTX_new();
    if (ctx->coder == nullptr || ctx->trial == nullptr) {
        EVP_ENCODE_CTX_free(ctx->coder);
        EVP_ENCODE_CTX_free(ctx->trial);
        KORVID_free(ctx);
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ctx->start = true;
    b->init = 1;
    b->ptr = ctx;
    return 1;
}

int b64_free(BIO *b)
{
    B64_ctx *ctx = ctx_of(b);
    if (ctx == nullptr)
        return 0;
    EVP_ENCODE_CTX_free(ctx->coder);
    EVP_ENCODE_CTX_free(ctx->trial);
    KORVID_clear_free(ctx, sizeof(*ctx));
    b->ptr = nullptr;
    b->init = 0;
    return 1;
}

void reset_state(B64_ctx *ctx)
{
    ctx->state = State::none;
    ctx->input = Input::more;
    ctx->start = true;
    ctx->error_reported = false;
    ctx->buf_len = ctx->buf_off = ctx->tmp_len = 0;
}

int drain(BIO *b, B64_ctx *ctx)
{
    return kvd::bio_filter_write_out(b, ctx->buf, &ctx->buf_off, &ctx->buf_len);
}

int b64_write(BIO *b, const char *in, int inl)
{
    B64_ctx *ctx = ctx_of(b);
    if (ctx == nullptr || b->next_bio == nullptr)
        return 0;
    BIO_clear_retry_flags(b);
    if (ctx->state != State::encoding) {
        ctx->state = State::encoding;
        ctx->buf_len = ctx->buf_off = ctx->tmp_len = 0;
        EVP_EncodeInit(ctx->coder);
    }
    const int r = drain(b, ctx);
    if (r <= 0)
        return r;
    if (in == nullptr || inl <= 0)
        return 0;
    const bool unbroken = BIO_test_flags(b, BIO_FL_BASE64_NO_NL) != 0;
    const auto *src = reinterpret_cast<const unsigned char *>(in);
    int done = 0;
    while (inl > 0) {
        int n = std::min(inl, raw_size);
        if (!unbroken) {
            if (EVP_EncodeUpdate(ctx->coder, ctx->buf, &ctx->buf_len, src, n) == 0)
                return done > 0 ? done : -1;
        } else if (ctx->tmp_len > 0 || n < 3) {
            /* Whole groups of three only: a remainder waits for more input or the flush. */
            n = std::min(n, 3 - ctx->tmp_len);
            std::memcpy(ctx->tmp + ctx->tmp_len, src, static_cast<size_t>(n));
            ctx->tmp_len += n;
            if (ctx->tmp_len == 3) {
                ctx->buf_len = EVP_EncodeBlock(ctx->buf, ctx->tmp, 3);
                ctx->tmp_len = 0;
            }
        } else {
            n -= n % 3;
            ctx->buf_len = EVP_EncodeBlock(ctx->buf, src, n);
        }
        src += n;
        inl -= n;
        done += n;
        /* The input is taken; text the next stream refuses stays buffered for the next call. */
        if (drain(b, ctx) <= 0)
            return done;
    }
    return done;
}

long b64_flush(BIO *b, B64_ctx *ctx)
{
    for (;;) {
        const int r = drain(b, ctx);
        if (r <= 0)
            return r;
        if (ctx->state != State::encoding)
            break;
        if (BIO_test_flags(b, BIO_FL_BASE64_NO_NL) != 0) {
            if (ctx->tmp_len == 0)
                break;
            ctx->buf_len = EVP_EncodeBlock(ctx->buf, ctx->tmp, ctx->tmp_len);
            ctx->tmp_len = 0;
        } else {
            if (EVP_ENCODE_CTX_num(ctx->coder) == 0)
                break;
            EVP_EncodeFinal(ctx->coder, ctx->buf, &ctx->buf_len);
        }
    }
    return kvd::bio_filter_flush_next(b);
}

/* The decoder's verdict on a run of text: more expected, a clean end, or corrupt input. */
Input decode(B64_ctx *ctx, const unsigned char *text, int n)
{
    int outl = 0;
    const int r = EVP_DecodeUpdate(ctx->coder, ctx->buf + ctx->buf_len, &outl, text, n);
    ctx->buf_len += outl;
    return r < 0 ? Input::corrupt : r == 0 && n > 0 ? Input::ended : Input::more;
}

/*
 * While looking for the start of the data, tries whole lines (the last one
 * only when the input has ended or the area is full) and skips those that are
 * not base64, such as a label line. Returns the characters consumed.
 */
int find_start(B64_ctx *ctx, bool at_end)
{
    int used = 0;
    while (ctx->start && used < ctx->tmp_len) {
        const unsigned char *line = ctx->tmp + used;
        const int avail = ctx->tmp_len - used;
        const void *nl = std::memchr(line, '\n', static_cast<size_t>(avail));
        if (nl == nullptr && !at_end && ctx->tmp_len < raw_size)
            break;
        const int len =
            nl != nullptr ? static_cast<int>(static_cast<const unsigned char *>(nl) - line) + 1 : avail;
        used += len;
        EVP_ENCODE_CTX_copy(ctx->trial, ctx->coder);
        int outl = 0;
        const int r = EVP_DecodeUpdate(ctx->trial, ctx->buf + ctx->buf_len, &outl, line, len);
        /*
         * A line counts when it decodes whole and holds base64 characters; one
         * with a '-' is a label or header ("Proc-Type: ...") even where its
         * first letters would decode.
         */
        if (r < 0 || std::memchr(line, '-', static_cast<size_t>(len)) != nullptr
            || (outl == 0 && EVP_ENCODE_CTX_num(ctx->trial) == 0))
            continue;
        EVP_ENCODE_CTX_copy(ctx->coder, ctx->trial);
        ctx->buf_len += outl;
        ctx->start = false;
        if (r == 0)
            ctx->input = Input::ended;
    }
    return used;
}

/* Decodes what the raw area holds; at_end when the next stream has no more. */
void decode_area(B64_ctx *ctx, bool at_end)
{
    int used = ctx->start ? find_start(ctx, at_end) : 0;
    if (!ctx->start && ctx->input == Input::more && used < ctx->tmp_len) {
        ctx->input = decode(ctx, ctx->tmp + used, ctx->tmp_len - used);
        used = ctx->tmp_len;
    }
    std::memmove(ctx->tmp, ctx->tmp + used, static_cast<size_t>(ctx->tmp_len - used));
    ctx->tmp_len -= used;
    if (!at_end || ctx->tmp_len != 0 || ctx->input != Input::more)
        return;
    /* The input has ended: a group left unfinished is truncated data, not a short stream. */
    int outl = 0;
    const bool whole = ctx->start || EVP_DecodeFinal(ctx->coder, ctx->buf + ctx->buf_len, &outl) == 1;
    ctx->buf_len += outl;
    ctx->input = whole ? Input::ended : Input::corrupt;
}

int b64_read(BIO *b, char *out, int outl)
{
    B64_ctx *ctx = ctx_of(b);
    if (out == nullptr || ctx == nullptr || b->next_bio == nullptr)
        return 0;
    BIO_clear_retry_flags(b);
    if (ctx->state != State::decoding) {
        reset_state(ctx);
        ctx->state = State::decoding;
        ctx->start = BIO_test_flags(b, BIO_FL_BASE64_NO_NL) == 0;
        EVP_DecodeInit(ctx->coder);
    }
    int done = 0;
    while (outl > 0) {
        if (ctx->buf_len > ctx->buf_off) {
            const int n = kvd::bio_filter_serve(ctx->buf, &ctx->buf_off, &ctx->buf_len, out, outl);
            done += n;
            out += n;
            outl -= n;
            continue;
        }
        if (ctx->input == Input::ended)
            return done;
        if (ctx->input == Input::corrupt) {
            if (done > 0)
                return done;
            /* Not an end of data: the caller must not take what came so far as complete. */
            if (!ctx->error_reported)
                KVD_RAISE(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
            ctx->error_reported = true;
            return -1;
        }
        const int i = BIO_read(b->next_bio, ctx->tmp + ctx->tmp_len, raw_size - ctx->tmp_len);
        if (i <= 0 && BIO_should_retry(b->next_bio)) {
            BIO_copy_next_retry(b);
            return done > 0 ? done : i;
        }
        if (i > 0)
            ctx->tmp_len += i;
        decode_area(ctx, i <= 0);
    }
    return done;
}

long b64_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    B64_ctx *ctx = ctx_of(b);
    switch (cmd) {
    case BIO_CMD_RESET:
        reset_state(ctx);
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_EOF:
        /* Corrupt input is no end of data. */
        if (ctx->state == State::decoding && ctx->buf_len == ctx->buf_off) {
            if (ctx->input == Input::ended)
                return 1;
            if (ctx->input == Input::corrupt)
                return 0;
        }
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_PENDING:
        if (ctx->buf_len > ctx->buf_off)
            return ctx->buf_len - ctx->buf_off;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_WPENDING:
        if (ctx->buf_len > ctx->buf_off)
            return ctx->buf_len - ctx->buf_off;
        if (ctx->state == State::encoding && (ctx->tmp_len > 0 || EVP_ENCODE_CTX_num(ctx->coder) != 0))
            return 1;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_FLUSH:
        if (b->next_bio == nullptr)
            return 0;
        BIO_clear_retry_flags(b);
        return b64_flush(b, ctx);
    case BIO_CMD_DUP:
        return 1;
    default:
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    }
}

int b64_puts(BIO *b, const char *str)
{
    return b64_write(b, str, static_cast<int>(std::strlen(str)));
}

constexpr BIO_METH_TABLE b64_method = {
    BIO_TYPE_BASE64, "base64 encoding", bwrite_conv, b64_write, bread_conv, b64_read,
    b64_puts,        nullptr,           b64_ctrl,    b64_new,   b64_free,   kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_base64(void)
{
    return &b64_method;
}
