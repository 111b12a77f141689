// SPDX-License-Identifier: Apache-2.0
/*
 * The cipher filter: encrypts or decrypts what passes through it.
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

// The largest slice taken from the next stream, or passed to one update. Reads that are not direct
// take 256 bytes at most.
constexpr int area_size = 4096;
/* An update may hold back or release up to one block beyond its input. */
constexpr int out_size = area_size + 2 * EVP_MAX_BLOCK_LENGTH;

// Processed output waits in buf[buf_off, buf_len) until it is served or written out. area holds
// raw input read from the next stream before it is updated.
struct Cipher_ctx {
    int buf_len;
    int buf_off;
    bool finished; /* the final call was made */
    bool ended;    /* the next stream has no more input */
    int status;    /* 0 once an update or the final call failed */
    // Set up by BIO_set_cipher, or by whoever receives it through BIO_CMD_GET_CIPHER_CTX.
    EVP_CIPHER_CTX *cipher;
    unsigned char area[area_size];
    unsigned char buf[out_size];
};

Cipher_ctx *ctx_of(BIO *b)
{
    return static_cast<Cipher_ctx *>(b->ptr);
}

int enc_new(BIO *b)
{
    // The zeroed memory leaves finished and ended false and both indexes at 0. Only status has to
    // be set.
    auto *ctx = static_cast<Cipher_ctx *>(KORVID_zalloc(sizeof(Cipher_ctx)));
    if (ctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ctx->cipher = EVP_CIPHER_CTX_new();
    if (ctx->cipher == nullptr) {
        KORVID_free(ctx);
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ctx->status = 1;
    // init stays 0 until a cipher is set, so reads and writes return 0 until then.
    b->init = 0;
    b->ptr = ctx;
    return 1;
}

int enc_free(BIO *b)
{
    Cipher_ctx *ctx = ctx_of(b);
    if (ctx == nullptr)
        return 0;
    EVP_CIPHER_CTX_free(ctx->cipher);
    /* The buffers held plaintext. */
    KORVID_clear_free(ctx, sizeof(*ctx));
    b->ptr = nullptr;
    b->init = 0;
    return 1;
}

/* The final call, once: its output is buffered and its verdict (a bad padding, say) kept. */
int finish(Cipher_ctx *ctx)
{
    // A second call returns the kept status without calling final again. This lets both end of
    // input and a flush call it safely.
    if (ctx->finished)
        return ctx->status;
    ctx->finished = true;
    int outl = 0;
    // Both callers reach this with buf empty and its indexes reset, so the final block is written
    // at the start of buf.
    ctx->status = EVP_CipherFinal_ex(ctx->cipher, ctx->buf + ctx->buf_len, &outl);
    ctx->buf_len += outl;
    return ctx->status;
}

int enc_read(BIO *b, char *out, int outl)
{
    Cipher_ctx *ctx = ctx_of(b);
    // With init 0 no cipher has been set, and nothing is read.
    if (out == nullptr || ctx == nullptr || b->next_bio == nullptr || b->init == 0)
        return 0;
    BIO_clear_retry_flags(b);
    int done = 0;
    int last = 0;
    while (outl > 0) {
        // Output already processed is served before any more input is read.
        if (ctx->buf_len > ctx->buf_off) {
            const int n = kvd::bio_filter_serve(ctx->buf, &ctx->buf_off, &ctx->buf_len, out, outl);
            done += n;
            out += n;
            outl -= n;
            continue;
        }
        // After end of input, or after an update or the final call failed, nothing more is
        // produced. The loop stops with what was served.
        if (ctx->ended || ctx->status == 0)
            break;
        const int block = EVP_CIPHER_CTX_get_block_size(ctx->cipher);
        /* With room for a whole slice and a block, the output goes straight to the caller. */
        const bool direct = outl > 256 && outl >= area_size + block;
        const int want = direct ? area_size : std::min(area_size, 256);
        last = BIO_read(b->next_bio, ctx->area, want);
        // A retryable failure carries the retry state up and stops. Any other result ends the
        // input, calls final once, and loops so that final's output is served.
        if (last <= 0) {
            if (BIO_should_retry(b->next_bio)) {
                BIO_copy_next_retry(b);
                break;
            }
            ctx->ended = true;
            finish(ctx);
            continue;
        }
        int n = 0;
        unsigned char *dst = direct ? reinterpret_cast<unsigned char *>(out) : ctx->buf;
        // A failed update sets status to 0, which stops later reads. It returns the bytes already
        // served.
        if (EVP_CipherUpdate(ctx->cipher, dst, &n, ctx->area, last) <= 0) {
            ctx->status = 0;
            return done;
        }
        if (direct) {
            done += n;
            out += n;
            outl -= n;
        } else {
            // buf was empty at this point, because the loop serves all pending output before
            // reading, so the update output replaces it.
            ctx->buf_len = n;
            ctx->buf_off = 0;
        }
    }
    // If nothing was served, the last read result is returned: 0 at the end, or negative on retry.
    return done > 0 ? done : last;
}

int drain(BIO *b, Cipher_ctx *ctx)
{
    return kvd::bio_filter_write_out(b, ctx->buf, &ctx->buf_off, &ctx->buf_len);
}

int enc_write(BIO *b, const char *in, int inl)
{
    Cipher_ctx *ctx = ctx_of(b);
    if (ctx == nullptr || b->next_bio == nullptr || b->init == 0)
        return 0;
    BIO_clear_retry_flags(b);
    // Output left from an earlier call goes first. If the next stream refuses it, that result is
    // returned and no new input is taken.
    const int r = drain(b, ctx);
    if (r <= 0)
        return r;
    // Empty input returns 0 once the pending output has gone.
    if (in == nullptr || inl <= 0)
        return 0;
    int done = 0;
    while (inl > 0) {
        // Input is updated in slices of at most area_size. Each update overwrites buf, which the
        // drain has just emptied.
        const int n = std::min(inl, area_size);
        if (EVP_CipherUpdate(ctx->cipher, ctx->buf, &ctx->buf_len,
                             reinterpret_cast<const unsigned char *>(in), n)
            <= 0) {
            // A failed update marks status 0, which BIO_CMD_GET_CIPHER_STATUS then reports.
            ctx->status = 0;
            return 0;
        }
        ctx->buf_off = 0;
        in += n;
        inl -= n;
        done += n;
        /* The slice is taken; output the next stream refuses waits for the next call. */
        if (drain(b, ctx) <= 0)
            return done;
    }
    // done counts input bytes taken, not bytes of output written.
    return done;
}

long enc_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Cipher_ctx *ctx = ctx_of(b);
    switch (cmd) {
    // State is cleared and the cipher re-initialised with all-null arguments and -1. In the EVP
    // interface this keeps the current cipher, key and direction.
    case BIO_CMD_RESET:
        ctx->status = 1;
        ctx->finished = ctx->ended = false;
        ctx->buf_len = ctx->buf_off = 0;
        if (b->init != 0 && EVP_CipherInit_ex(ctx->cipher, nullptr, nullptr, nullptr, nullptr, -1) <= 0)
            return 0;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_EOF:
        // End of file is reported only when input has ended and all output has been served.
        if (ctx->ended && ctx->buf_len == ctx->buf_off)
            return 1;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_PENDING:
    case BIO_CMD_WPENDING:
        // Pending counts processed output still held here. Otherwise the next stream is asked.
        if (ctx->buf_len > ctx->buf_off)
            return ctx->buf_len - ctx->buf_off;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    // Flush order: write out pending output, call final once and write its output, then flush the
    // next stream. A bad final, such as bad padding, makes the flush return 0.
    case BIO_CMD_FLUSH: {
        if (b->next_bio == nullptr)
            return 0;
        BIO_clear_retry_flags(b);
        int r = drain(b, ctx);
        if (r <= 0)
            return r;
        if (b->init != 0 && !ctx->finished) {
            if (finish(ctx) <= 0)
                return 0;
            ctx->buf_off = 0;
            r = drain(b, ctx);
            if (r <= 0)
                return r;
        }
        return kvd::bio_filter_flush_next(b);
    }
    case BIO_CMD_GET_CIPHER_STATUS:
        return ctx->status;
    // Handing out the context marks the stream set up, since the receiver is expected to
    // initialise it. BIO_CMD_DUP relies on this to fill in the copy.
    case BIO_CMD_GET_CIPHER_CTX:
        *static_cast<EVP_CIPHER_CTX **>(ptr) = ctx->cipher;
        b->init = 1;
        return 1;
    // ptr is the duplicate stream. Its context is fetched, which marks it set up, and this one is
    // copied into it. With no cipher set there is nothing to copy.
    case BIO_CMD_DUP: {
        if (b->init == 0)
            return 1;
        EVP_CIPHER_CTX *dctx = nullptr;
        if (BIO_ctrl(static_cast<BIO *>(ptr), BIO_CMD_GET_CIPHER_CTX, 0, &dctx) <= 0)
            return 0;
        return EVP_CIPHER_CTX_copy(dctx, ctx->cipher) > 0;
    }
    default:
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    }
}

// Reads and writes go through the conversion functions to enc_read and enc_write. There is no puts
// or gets.
constexpr BIO_METH_TABLE cipher_method = {
    BIO_TYPE_CIPHER, "cipher", bwrite_conv, enc_write, bread_conv, enc_read,
    nullptr,         nullptr,  enc_ctrl,    enc_new,   enc_free,   kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_f_cipher(void)
{
    return &cipher_method;
}

// e is the direction handed to EVP_CipherInit_ex. A callback is told beforehand and can refuse by
// returning 0 or less. After success, the callback's return value becomes the result.
KORVID_API int BIO_set_cipher(BIO *b, const EVP_CIPHER *c, const unsigned char *k, const unsigned char *i,
                              int e)
{
    // Only a cipher filter's ptr holds a Cipher_ctx, so other streams are refused.
    if (b == nullptr || b->method != &cipher_method)
        return 0;
    const auto *arg = reinterpret_cast<const char *>(c);
    if (b->callback_ex != nullptr) {
        if (b->callback_ex(b, BIO_OP_CTRL, arg, 0, BIO_CMD_SET, e, 1, nullptr) <= 0)
            return 0;
    } else if (b->callback != nullptr) {
        if (b->callback(b, BIO_OP_CTRL, arg, BIO_CMD_SET, e, 0L) <= 0)
            return 0;
    }
    Cipher_ctx *ctx = ctx_of(b);
    // Buffers and flags are reset so a new key starts from a clean state.
    ctx->status = 1;
    ctx->finished = ctx->ended = false;
    ctx->buf_len = ctx->buf_off = 0;
    if (EVP_CipherInit_ex(ctx->cipher, c, nullptr, k, i, e) <= 0)
        return 0;
    b->init = 1;
    if (b->callback_ex != nullptr)
        return static_cast<int>(
            b->callback_ex(b, BIO_OP_CTRL | BIO_OP_RETURN, arg, 0, BIO_CMD_SET, e, 1, nullptr));
    if (b->callback != nullptr)
        return static_cast<int>(b->callback(b, BIO_OP_CTRL | BIO_OP_RETURN, arg, BIO_CMD_SET, e, 1L));
    return 1;
}

} // extern "C"
