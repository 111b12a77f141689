// SPDX-License-Identifier: Apache-2.0
/*
 * Descriptor streams over an operating-system file descriptor.
 */
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/crypto.h>

#include "crypto/bio/bio_local.h"

namespace {

int fd_new(BIO *b)
{
    b->init = 0;
    // -1 means no descriptor until BIO_CMD_SET_FD supplies one.
    b->num = -1;
    b->ptr = nullptr;
    b->flags = 0;
    return 1;
}

int fd_free(BIO *b)
{
    // Only an owning stream resets init and flags; a non-owning stream keeps them.
    if (b->shutdown != 0) {
        if (b->init != 0)
            close(b->num);
        b->init = 0;
        b->flags = 0;
    }
    return 1;
}

int fd_read(BIO *b, char *out, int outl)
{
    if (out == nullptr)
        return 0;
    errno = 0;
    int ret = static_cast<int>(read(b->num, out, static_cast<size_t>(outl)));
    BIO_clear_retry_flags(b);
    if (ret <= 0) {
        // A retryable 0 or -1 sets retry; a plain 0 is end of file and sets the flag that
        // BIO_CMD_EOF reports.
        if (BIO_fd_should_retry(ret))
            BIO_set_retry_read(b);
        else if (ret == 0)
            BIO_set_flags(b, BIO_FL_IN_EOF);
    }
    return ret;
}

int fd_write(BIO *b, const char *in, int inl)
{
    errno = 0;
    int ret = static_cast<int>(write(b->num, in, static_cast<size_t>(inl)));
    BIO_clear_retry_flags(b);
    if (ret <= 0 && BIO_fd_should_retry(ret))
        BIO_set_retry_write(b);
    return ret;
}

int fd_puts(BIO *b, const char *str)
{
    return fd_write(b, str, static_cast<int>(std::strlen(str)));
}

// Reads one byte at a time, so nothing past the newline is taken from the descriptor. It keeps the
// newline, stops at size-1 bytes and always terminates the string. With size 4 and input "ab\ncd",
// it returns "ab\n" and 3.
int fd_gets(BIO *b, char *buf, int size)
{
    if (size <= 0)
        return 0;
    char *ptr = buf;
    char *end = buf + size - 1;
    while (ptr < end && fd_read(b, ptr, 1) > 0) {
        if (*ptr++ == '\n')
            break;
    }
    *ptr = '\0';
    // Reports 0 when nothing was read.
    return buf[0] != '\0' ? static_cast<int>(std::strlen(buf)) : 0;
}

long fd_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    long ret = 1;
    switch (cmd) {
    case BIO_CMD_RESET:
        // A reset is a seek to offset 0.
        num = 0;
        [[fallthrough]];
    case BIO_CMD_SEEK:
        // Returns lseek's new offset, or -1 on failure.
        ret = static_cast<long>(lseek(b->num, num, SEEK_SET));
        break;
    case BIO_CMD_INFO:
    case BIO_CMD_TELL:
        ret = static_cast<long>(lseek(b->num, 0, SEEK_CUR));
        break;
    case BIO_CMD_SET_FD:
        // The old descriptor is closed first if the stream owns it.
        fd_free(b);
        b->num = *static_cast<int *>(ptr);
        b->shutdown = static_cast<int>(num);
        b->init = 1;
        break;
    case BIO_CMD_GET_FD:
        if (b->init == 0)
            return -1;
        if (ptr != nullptr)
            *static_cast<int *>(ptr) = b->num;
        ret = b->num;
        break;
    case BIO_CMD_EOF:
        ret = (b->flags & BIO_FL_IN_EOF) != 0;
        break;
    case BIO_CMD_GET_CLOSE:
        ret = b->shutdown;
        break;
    case BIO_CMD_SET_CLOSE:
        b->shutdown = static_cast<int>(num);
        break;
    case BIO_CMD_FLUSH:
    case BIO_CMD_DUP:
        break;
    default:
        ret = 0;
        break;
    }
    return ret;
}

constexpr BIO_METH_TABLE fd_method = {
    BIO_TYPE_FD, "file descriptor", bwrite_conv, fd_write, bread_conv, fd_read,
    fd_puts,     fd_gets,           fd_ctrl,     fd_new,   fd_free,    nullptr,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_fd(void)
{
    return &fd_method;
}

KORVID_API BIO *BIO_new_fd(int fd, int close_flag)
{
    BIO *ret = BIO_new(BIO_s_fd());
    if (ret == nullptr)
        return nullptr;
    BIO_set_fd(ret, fd, close_flag);
    return ret;
}

KORVID_API int BIO_fd_non_fatal_error(int err)
{
    switch (err) {
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case ENOTCONN:
    case EALREADY:
    case EINPROGRESS:
        return 1;
    default:
        return 0;
    }
}

KORVID_API int BIO_fd_should_retry(int result)
{
    // Only results of 0 or -1 consult errno.
    if (result == 0 || result == -1)
        return BIO_fd_non_fatal_error(errno);
    return 0;
}

} // extern "C"
