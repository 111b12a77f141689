// SPDX-License-Identifier: Apache-2.0
/*
 * The socket stream over a connected stream socket.
 */
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <korvid/bio.h>

#include "crypto/bio/bio_local.h"
#include "crypto/bio/bio_sock_local.h"

namespace kvd {

int bio_sock_read(BIO *b, char *out, int outl)
{
    // A null buffer returns 0 without calling recv.
    if (out == nullptr)
        return 0;
    // errno is cleared first, so any value seen afterward comes from this call.
    errno = 0;
    const int ret = static_cast<int>(recv(b->num, out, static_cast<size_t>(outl), 0));
    BIO_clear_retry_flags(b);
    // A retryable failure marks the stream for a read retry. A return of 0 is the peer's orderly
    // close and sets the EOF flag that BIO_CMD_EOF reports.
    if (ret <= 0) {
        if (BIO_sock_should_retry(ret) != 0)
            BIO_set_retry_read(b);
        else if (ret == 0)
            BIO_set_flags(b, BIO_FL_IN_EOF);
    }
    return ret;
}

int bio_sock_write(BIO *b, const char *in, int inl)
{
    errno = 0;
    /* A peer that went away is an error for this stream, not a signal for the whole process. */
    const int ret = static_cast<int>(send(b->num, in, static_cast<size_t>(inl), MSG_NOSIGNAL));
    BIO_clear_retry_flags(b);
    // Only a retryable failure sets retry-write. Other failures just return the negative result.
    if (ret <= 0 && BIO_sock_should_retry(ret) != 0)
        BIO_set_retry_write(b);
    return ret;
}

} // namespace kvd

namespace {

// The stream has no descriptor until BIO_CMD_SET_FD gives one, so init stays 0 and num -1.
int sock_new(BIO *b)
{
    b->init = 0;
    b->num = -1;
    b->ptr = nullptr;
    b->flags = 0;
    return 1;
}

// The descriptor is closed only when the stream owns it and one was set. BIO_CMD_SET_FD reuses
// this to drop the old descriptor before taking a new one.
int sock_free(BIO *b)
{
    if (b->shutdown != 0) {
        if (b->init != 0)
            close(b->num);
        b->init = 0;
        b->flags = 0;
    }
    return 1;
}

int sock_puts(BIO *b, const char *str)
{
    return kvd::bio_sock_write(b, str, static_cast<int>(std::strlen(str)));
}

long sock_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    switch (cmd) {
    // ptr points to the int descriptor, and num is the close flag.
    case BIO_CMD_SET_FD:
        sock_free(b);
        b->num = *static_cast<int *>(ptr);
        b->shutdown = static_cast<int>(num);
        b->init = 1;
        return 1;
    case BIO_CMD_GET_FD:
        // Before a descriptor is set, it returns -1 and leaves ptr unwritten.
        if (b->init == 0)
            return -1;
        if (ptr != nullptr)
            *static_cast<int *>(ptr) = b->num;
        return b->num;
    case BIO_CMD_GET_CLOSE:
        return b->shutdown;
    case BIO_CMD_SET_CLOSE:
        b->shutdown = static_cast<int>(num);
        return 1;
    case BIO_CMD_DUP:
    case BIO_CMD_FLUSH:
        return 1;
    case BIO_CMD_EOF:
        return BIO_test_flags(b, BIO_FL_IN_EOF) != 0 ? 1 : 0;
    default:
        return 0;
    }
}

constexpr BIO_METH_TABLE sock_method = {
    BIO_TYPE_SOCKET, "socket",  bwrite_conv, kvd::bio_sock_write, bread_conv, kvd::bio_sock_read, sock_puts,
    nullptr,         sock_ctrl, sock_new,    sock_free,           nullptr,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_socket(void)
{
    return &sock_method;
}

// A nonzero close_flag makes freeing the stream close fd.
KORVID_API BIO *BIO_new_socket(int fd, int close_flag)
{
    BIO *b = BIO_new(BIO_s_socket());
    if (b == nullptr)
        return nullptr;
    BIO_set_fd(b, fd, close_flag);
    return b;
}

} // extern "C"
