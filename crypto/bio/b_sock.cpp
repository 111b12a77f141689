// SPDX-License-Identifier: Apache-2.0
/*
 * Socket helpers: creation, options, connect, bind, listen, accept and the
 * readiness wait.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/bio/bio_sock_local.h"
#include "crypto/internal/err.h"

namespace {

bool set_option(int sock, int level, int name, int on)
{
    return setsockopt(sock, level, name, &on, sizeof(on)) == 0;
}

/* The options every connecting or listening socket takes: 1, or 0 with the error raised. */
int apply_options(int sock, int options)
{
    // Nonblocking mode is set or cleared on every call, so a socket passed without
    // BIO_SOCK_NONBLOCK is put into blocking mode even if it was nonblocking before;
    // BIO_socket_nbio raises its own error, so nothing more is raised here.
    if (BIO_socket_nbio(sock, (options & BIO_SOCK_NONBLOCK) != 0) == 0)
        return 0;
    if ((options & BIO_SOCK_KEEPALIVE) != 0 && !set_option(sock, SOL_SOCKET, SO_KEEPALIVE, 1)) {
        KVD_BIO_RAISE_SYS(errno, "calling setsockopt()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_KEEPALIVE);
        return 0;
    }
    if ((options & BIO_SOCK_NODELAY) != 0 && !set_option(sock, IPPROTO_TCP, TCP_NODELAY, 1)) {
        KVD_BIO_RAISE_SYS(errno, "calling setsockopt()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_NODELAY);
        return 0;
    }
    return 1;
}

} // namespace

extern "C" {

// There is nothing to set up here, so this always returns 1.
KORVID_API int BIO_sock_init(void)
{
    return 1;
}

// Sorts errno values into those after which the same call may simply be tried again; for example,
// EINPROGRESS from a nonblocking connect gives 1, while ECONNREFUSED gives 0.
KORVID_API int BIO_sock_non_fatal_error(int err)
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

// Only results of 0 or -1 are checked against errno, so a positive count never counts as a retry;
// errno is read here, so this must run before anything else can change it.
KORVID_API int BIO_sock_should_retry(int i)
{
    return (i == 0 || i == -1) && BIO_sock_non_fatal_error(errno) != 0 ? 1 : 0;
}

KORVID_API int BIO_socket(int domain, int socktype, int protocol, int options)
{
    (void)options;
    // SOCK_CLOEXEC is or-ed into the type so the descriptor is closed across exec without a second
    // call; options is not used here, and BIO_connect or BIO_listen applies it later.
    const int sock = socket(domain, socktype | SOCK_CLOEXEC, protocol);
    if (sock == -1) {
        KVD_BIO_RAISE_SYS(errno, "calling socket()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_CREATE_SOCKET);
        return -1;
    }
    return sock;
}

KORVID_API int BIO_closesocket(int sock)
{
    // A negative descriptor gives 0 without calling close.
    if (sock < 0)
        return 0;
    return close(sock) == 0 ? 1 : 0;
}

KORVID_API int BIO_socket_nbio(int s, int mode)
{
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags == -1) {
        KVD_BIO_RAISE_SYS(errno, "calling fcntl()");
        return 0;
    }
    // Only the O_NONBLOCK bit changes and the other status flags are kept; for example, flags that
    // already hold O_NONBLOCK with mode 1 give want == flags, so the second fcntl is skipped.
    const int want = mode != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (want != flags && fcntl(s, F_SETFL, want) == -1) {
        KVD_BIO_RAISE_SYS(errno, "calling fcntl()");
        return 0;
    }
    return 1;
}

KORVID_API int BIO_set_tcp_ndelay(int s, int on)
{
    // Any nonzero on is passed to setsockopt as 1.
    return set_option(s, IPPROTO_TCP, TCP_NODELAY, on != 0 ? 1 : 0) ? 1 : 0;
}

KORVID_API int BIO_socket_ioctl(int fd, long type, void *arg)
{
    // The request is cast to unsigned long for ioctl; the result is returned as is, and a negative
    // one also raises the system error.
    const int i = ioctl(fd, static_cast<unsigned long>(type), arg);
    if (i < 0)
        KVD_BIO_RAISE_SYS(errno, "calling ioctlsocket()");
    return i;
}

KORVID_API int BIO_sock_error(int sock)
{
    // Reads the error pending on the socket through SO_ERROR, which also clears it; 0 means none,
    // and if getsockopt itself fails, its own errno is returned instead.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

KORVID_API int BIO_connect(int sock, const BIO_ADDR *addr, int options)
{
    if (sock == -1) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_SOCKET);
        return 0;
    }
    // The options are applied before connect, so a nonblocking socket also makes the connect
    // itself nonblocking.
    if (apply_options(sock, options) == 0)
        return 0;
    if (connect(sock, &addr->sa, kvd::bio_addr_sockaddr_size(addr)) == -1) {
        // A nonblocking connect that has only started ends with -1 and EINPROGRESS; that case
        // returns 0 without raising an error, so the caller can wait for the socket and then check
        // BIO_sock_error.
        if (BIO_sock_should_retry(-1) == 0) {
            KVD_BIO_RAISE_SYS(errno, "calling connect()");
            KVD_RAISE(ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
        }
        return 0;
    }
    return 1;
}

KORVID_API int BIO_bind(int sock, const BIO_ADDR *addr, int options)
{
    if (sock == -1) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_SOCKET);
        return 0;
    }
    // SO_REUSEADDR has to be set before bind to affect it.
    if ((options & BIO_SOCK_REUSEADDR) != 0 && !set_option(sock, SOL_SOCKET, SO_REUSEADDR, 1)) {
        KVD_BIO_RAISE_SYS(errno, "calling setsockopt()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_REUSEADDR);
        return 0;
    }
    if (bind(sock, &addr->sa, kvd::bio_addr_sockaddr_size(addr)) != 0) {
        KVD_BIO_RAISE_SYS(errno, "calling bind()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_BIND_SOCKET);
        return 0;
    }
    return 1;
}

KORVID_API int BIO_listen(int sock, const BIO_ADDR *addr, int options)
{
    if (sock == -1) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_SOCKET);
        return 0;
    }
    int socktype = 0;
    socklen_t len = sizeof(socktype);
    // The socket type decides below whether listen is called; an answer of the wrong length is
    // treated as a failure.
    if (getsockopt(sock, SOL_SOCKET, SO_TYPE, &socktype, &len) != 0 || len != sizeof(socktype)) {
        KVD_BIO_RAISE_SYS(errno, "calling getsockopt()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_GETTING_SOCKTYPE);
        return 0;
    }
    if (apply_options(sock, options) == 0)
        return 0;
    // IPV6_V6ONLY is set explicitly both ways, so the system default does not decide whether an
    // IPv6 socket also takes IPv4 peers; it must be set before the bind below.
    if (addr->sa.sa_family == AF_INET6
        && !set_option(sock, IPPROTO_IPV6, IPV6_V6ONLY, (options & BIO_SOCK_V6_ONLY) != 0 ? 1 : 0)) {
        KVD_BIO_RAISE_SYS(errno, "calling setsockopt()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_LISTEN_V6_ONLY);
        return 0;
    }
    // BIO_bind applies BIO_SOCK_REUSEADDR from the same options.
    if (BIO_bind(sock, addr, options) == 0)
        return 0;
    // Datagram sockets are only bound; other types get listen with a backlog of 128.
    if (socktype != SOCK_DGRAM && listen(sock, 128) == -1) {
        KVD_BIO_RAISE_SYS(errno, "calling listen()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_LISTEN_SOCKET);
        return 0;
    }
    return 1;
}

KORVID_API int BIO_accept_ex(int accept_sock, BIO_ADDR *addr_, int options)
{
    BIO_ADDR local;
    // The local address lets a caller pass nullptr and still give accept4 a place to write the
    // peer address.
    BIO_ADDR *addr = addr_ != nullptr ? addr_ : &local;
    socklen_t len = sizeof(*addr);
    // accept4 sets close-on-exec in the same call that creates the descriptor.
    const int sock = accept4(accept_sock, &addr->sa, &len, SOCK_CLOEXEC);
    if (sock == -1) {
        // When a nonblocking listener has nothing waiting, this gives -1 without raising an error.
        if (BIO_sock_should_retry(sock) == 0) {
            KVD_BIO_RAISE_SYS(errno, "calling accept()");
            KVD_RAISE(ERR_LIB_BIO, BIO_R_ACCEPT_ERROR);
        }
        return -1;
    }
    // The accepted socket's blocking mode comes from options rather than from the listener; if
    // that fails, the descriptor is closed so it does not leak.
    if (BIO_socket_nbio(sock, (options & BIO_SOCK_NONBLOCK) != 0) == 0) {
        close(sock);
        return -1;
    }
    return sock;
}

KORVID_API int BIO_sock_info(int sock, int type, union BIO_sock_info_u *info)
{
    if (type != BIO_SOCK_INFO_ADDRESS) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNKNOWN_INFO_TYPE);
        return 0;
    }
    // len goes in as the room in the BIO_ADDR and comes back as the full length of the address.
    socklen_t len = sizeof(*info->addr);
    if (getsockname(sock, &info->addr->sa, &len) == -1) {
        KVD_BIO_RAISE_SYS(errno, "calling getsockname()");
        KVD_RAISE(ERR_LIB_BIO, BIO_R_GETSOCKNAME_ERROR);
        return 0;
    }
    // getsockname truncates an address longer than the room it was given but reports the full
    // length, so a larger len means the stored address is incomplete.
    if (len > sizeof(*info->addr)) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_GETSOCKNAME_TRUNCATED_ADDRESS);
        return 0;
    }
    return 1;
}

KORVID_API int BIO_socket_wait(int fd, int for_read, time_t max_time)
{
    // max_time is an absolute time in seconds; 0 means no limit, and this returns 1 at once
    // without polling.
    if (max_time == 0)
        return 1;
    for (;;) {
        const time_t now = std::time(nullptr);
        // A deadline already passed gives 0; a deadline equal to now still polls, with a 0 ms
        // timeout.
        if (max_time < now)
            return 0;
        const time_t left = max_time - now;
        struct pollfd p = {fd, static_cast<short>(for_read != 0 ? POLLIN : POLLOUT), 0};
        // The remaining seconds become milliseconds, clamped so the product cannot overflow int;
        // for example, 3 seconds left gives 3000.
        const int ms = left > INT_MAX / 1000 ? INT_MAX : static_cast<int>(left * 1000);
        const int r = poll(&p, 1, ms);
        // 1 when poll reports the descriptor, 0 when the timeout ran out.
        if (r >= 0)
            return r > 0 ? 1 : 0;
        // An interrupted poll is retried with the remaining time worked out again; any other
        // failure gives -1.
        if (errno != EINTR)
            return -1;
    }
}

/* The older helpers, over the ones above. */

KORVID_API int BIO_get_accept_socket(char *host_port, int bind_mode)
{
    char *host = nullptr, *port = nullptr;
    if (BIO_parse_hostserv(host_port, &host, &port, BIO_PARSE_PRIO_SERV) == 0)
        return -1;
    BIO_ADDRINFO *res = nullptr;
    int s = -1;
    // Only the first lookup result is used, and a failed lookup leaves s at -1.
    if (BIO_lookup(host, port, BIO_LOOKUP_SERVER, AF_UNSPEC, SOCK_STREAM, &res) != 0) {
        s = BIO_socket(BIO_ADDRINFO_family(res), SOCK_STREAM, 0, 0);
        if (s != -1
            && BIO_listen(s, BIO_ADDRINFO_address(res), bind_mode != 0 ? BIO_SOCK_REUSEADDR : 0) == 0) {
            close(s);
            s = -1;
        }
    }
    BIO_ADDRINFO_free(res);
    KORVID_free(host);
    KORVID_free(port);
    return s;
}

KORVID_API int BIO_accept(int sock, char **ip_port)
{
    BIO_ADDR addr;
    // With options 0, the accepted socket is blocking.
    const int s = BIO_accept_ex(sock, &addr, 0);
    // Without ip_port, the socket is returned without building the text.
    if (s == -1 || ip_port == nullptr)
        return s;
    char *host = nullptr, *port = nullptr;
    *ip_port = nullptr;
    host = BIO_ADDR_hostname_string(&addr, 1);
    port = host != nullptr ? BIO_ADDR_service_string(&addr, 1) : nullptr;
    if (port != nullptr) {
        const size_t n = std::strlen(host) + std::strlen(port) + 2;
        *ip_port = static_cast<char *>(KORVID_malloc(n));
        if (*ip_port != nullptr) {
            std::strcpy(*ip_port, host);
            std::strcat(*ip_port, ":");
            std::strcat(*ip_port, port);
        }
    }
    // If the text cannot be built at any step, the accepted connection is closed and -1 returned,
    // so the caller never gets a socket without its *ip_port.
    if (*ip_port == nullptr) {
        close(s);
        KORVID_free(host);
        KORVID_free(port);
        return -1;
    }
    KORVID_free(host);
    KORVID_free(port);
    return s;
}

} // extern "C"
