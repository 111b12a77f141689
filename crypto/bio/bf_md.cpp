// SPDX-License-Identifier: Apache-2.0
/*
 * The digest filter: bytes pass unchanged and are digested on the way.
 */
#include <korvid/bio.h>
#include <korvid/err.h>
#include <korvid/evp.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"

namespace {

// own is always freed by md_free. ctx may instead point to a context lent by BIO_CMD_SET_MD_CTX,
// which this stream never frees.
struct Md_ctx {
    EVP_MD_CTX *ctx; /* in use: own, or one the caller lent */
    EVP_MD_CTX *own;
};

Md_ctx *state_of(BIO *b)
{
    return static_cast<Md_ctx *>(b->ptr);
}

int md_new(BIO *b)
{
    auto *st = static_cast<Md_ctx *>(KORVID_zalloc(sizeof(Md_ctx)));
    if (st == nullptr)
        return 0;
    st->own = st->ctx = EVP_MD_CTX_new();
    if (st->own == nullptr) {
        KORVID_free(st);
        return 0;
    }
    // init stays 0 until a digest or context is set or handed out. Until then data passes through
    // undigested.
    b->init = 0;
    b->ptr = st;
    return 1;
}

int md_free(BIO *b)
{
    Md_ctx *st = state_of(b);
    if (st == nullptr)
        return 0;
    EVP_MD_CTX_free(st->own);
    KORVID_free(st);
    b->ptr = nullptr;
    b->init = 0;
    return 1;
}

int md_read(BIO *b, char *out, int outl)
{
    Md_ctx *st = state_of(b);
    if (out == nullptr || st == nullptr || b->next_bio == nullptr)
        return 0;
    const int ret = BIO_read(b->next_bio, out, outl);
    // Only bytes actually read are digested. If the update fails, -1 is returned even though the
    // bytes were consumed from the next stream.
    if (b->init != 0 && ret > 0 && EVP_DigestUpdate(st->ctx, out, static_cast<size_t>(ret)) <= 0)
        return -1;
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    return ret;
}

int md_write(BIO *b, const char *in, int inl)
{
    Md_ctx *st = state_of(b);
    if (in == nullptr || inl <= 0 || st == nullptr || b->next_bio == nullptr)
        return 0;
    const int ret = BIO_write(b->next_bio, in, inl);
    /* Only what the next stream took is digested, so a retried write counts once. */
    if (b->init != 0 && ret > 0 && EVP_DigestUpdate(st->ctx, in, static_cast<size_t>(ret)) <= 0) {
        BIO_clear_retry_flags(b);
        return 0;
    }
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    return ret;
}

// Gets returns the finished digest, not a line. buf needs at least the digest size. After this,
// the context stays finished until a reset.
int md_gets(BIO *b, char *buf, int size)
{
    Md_ctx *st = state_of(b);
    if (st == nullptr || buf == nullptr)
        return 0;
    const int mdsize = EVP_MD_CTX_get_size(st->ctx);
    if (mdsize <= 0 || size < mdsize)
        return 0;
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(st->ctx, reinterpret_cast<unsigned char *>(buf), &len) <= 0)
        return -1;
    return static_cast<int>(len);
}

long md_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Md_ctx *st = state_of(b);
    switch (cmd) {
    case BIO_CMD_RESET:
        // A reset restarts the digest with the same algorithm.
        if (b->init != 0 && EVP_DigestInit_ex(st->ctx, EVP_MD_CTX_get0_md(st->ctx), nullptr) <= 0)
            return 0;
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    case BIO_CMD_GET_MD:
        if (b->init == 0)
            return 0;
        if (ptr != nullptr)
            *static_cast<const EVP_MD **>(ptr) = EVP_MD_CTX_get0_md(st->ctx);
        return 1;
    // Handing out the context marks the stream set up, because the receiver may initialise it;
    // BIO_CMD_DUP relies on this.
    case BIO_CMD_GET_MD_CTX:
        *static_cast<EVP_MD_CTX **>(ptr) = st->ctx;
        b->init = 1;
        return 1;
    // The lent context replaces ctx. own stays allocated and is still freed in md_free.
    case BIO_CMD_SET_MD_CTX:
        if (ptr == nullptr)
            return 0;
        st->ctx = static_cast<EVP_MD_CTX *>(ptr);
        b->init = 1;
        return 1;
    // The digest is set up on whichever context is in use, own or lent.
    case BIO_CMD_SET_MD:
        if (EVP_DigestInit_ex(st->ctx, static_cast<const EVP_MD *>(ptr), nullptr) <= 0)
            return 0;
        b->init = 1;
        return 1;
    // ptr is the duplicate stream. Its context is fetched, which marks it set up, and this one is
    // copied into it.
    case BIO_CMD_DUP: {
        if (b->init == 0)
            return 1;
        EVP_MD_CTX *dctx = nullptr;
        if (BIO_ctrl(static_cast<BIO *>(ptr), BIO_CMD_GET_MD_CTX, 0, &dctx) <= 0)
            return 0;
        return EVP_MD_CTX_copy_ex(dctx, st->ctx) > 0;
    }
    default:
        return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
    }
}

constexpr BIO_METH_TABLE md_method = {
    BIO_TYPE_MD, "message digest", bwrite_conv, md_write, bread_conv, md_read,
    nullptr,     md_gets,          md_ctrl,     md_new,   md_free,    kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_md(void)
{
    return &md_method;
}
