// SPDX-License-Identifier: Apache-2.0
/*
 * The null filter: every operation goes straight to the next stream.
 */
#include <algorithm>
#include <cstring>

#include <korvid/bio.h>

#include "crypto/bio/bf_local.h"
#include "crypto/bio/bio_local.h"

namespace kvd {

// With no next stream every command answers 0.
long bio_filter_pass_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    if (b->next_bio == nullptr)
        return 0;
    // Commands other than connect return the next stream's result without touching retry flags.
    if (cmd != BIO_CMD_CONNECT)
        return BIO_ctrl(b->next_bio, cmd, num, ptr);
    BIO_clear_retry_flags(b);
    const long ret = BIO_ctrl(b->next_bio, cmd, num, ptr);
    BIO_copy_next_retry(b);
    return ret;
}

long bio_filter_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp)
{
    return b->next_bio != nullptr ? BIO_callback_ctrl(b->next_bio, cmd, fp) : 0;
}

long bio_filter_flush_next(BIO *b)
{
    // There is no null check here, so callers must check next_bio first.
    const long ret = BIO_ctrl(b->next_bio, BIO_CMD_FLUSH, 0, nullptr);
    BIO_copy_next_retry(b);
    return ret;
}

// Example: with off 0 and end 100, the next stream takes 60 then refuses. off becomes 60 and the
// refusal is returned, so the next call resumes at byte 60.
int bio_filter_write_out(BIO *b, const unsigned char *data, int *off, int *end)
{
    while (*off < *end) {
        const int i = BIO_write(b->next_bio, data + *off, *end - *off);
        if (i <= 0) {
            BIO_copy_next_retry(b);
            return i;
        }
        *off += i;
    }
    *off = *end = 0;
    return 1;
}

// Example: with off 10, end 30 and outl 50, 20 bytes are copied. Both indexes drop to 0 because
// the buffer is now empty.
int bio_filter_serve(const unsigned char *data, int *off, int *end, char *out, int outl)
{
    const int n = std::min(outl, *end - *off);
    std::memcpy(out, data + *off, static_cast<size_t>(n));
    *off += n;
    if (*off == *end)
        *off = *end = 0;
    return n;
}

} // namespace kvd

namespace {

// The retry flags are cleared and then copied from the next stream, so a caller sees its retry
// state on this stream.
int nullf_read(BIO *b, char *out, int outl)
{
    if (out == nullptr || b->next_bio == nullptr)
        return 0;
    const int ret = BIO_read(b->next_bio, out, outl);
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    return ret;
}

int nullf_write(BIO *b, const char *in, int inl)
{
    if (in == nullptr || inl <= 0 || b->next_bio == nullptr)
        return 0;
    const int ret = BIO_write(b->next_bio, in, inl);
    BIO_clear_retry_flags(b);
    BIO_copy_next_retry(b);
    return ret;
}

int nullf_puts(BIO *b, const char *str)
{
    return b->next_bio != nullptr ? BIO_puts(b->next_bio, str) : 0;
}

int nullf_gets(BIO *b, char *buf, int size)
{
    return b->next_bio != nullptr ? BIO_gets(b->next_bio, buf, size) : 0;
}

// BIO_CMD_DUP answers 0 here instead of being passed on.
long nullf_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    if (cmd == BIO_CMD_DUP)
        return 0;
    return kvd::bio_filter_pass_ctrl(b, cmd, num, ptr);
}

// There is no create or destroy function, because the filter keeps no state.
constexpr BIO_METH_TABLE nullf_method = {
    BIO_TYPE_NULL_FILTER, "NULL filter", bwrite_conv, nullf_write, bread_conv, nullf_read,
    nullf_puts,           nullf_gets,    nullf_ctrl,  nullptr,     nullptr,    kvd::bio_filter_callback_ctrl,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_f_null(void)
{
    return &nullf_method;
}
