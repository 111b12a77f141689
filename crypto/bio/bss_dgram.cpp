// SPDX-License-Identifier: Apache-2.0
/*
 * The datagram stream over a UDP (or other datagram) socket: a peer, receive
 * deadlines and path-MTU controls.
 */
#include <cerrno>
#include <cstring>
#include <ctime>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/bio/bio_sock_local.h"
#include "crypto/internal/err.h"

namespace {

/* IP and UDP headers: what a datagram loses to the path MTU. */
constexpr long ipv4_overhead = 20 + 8;
// These are subtracted from a reported path MTU: an MTU of 1500 leaves 1472 payload bytes on IPv4
// and 1452 on IPv6.
constexpr long ipv6_overhead = 40 + 8;

// Per-stream state kept in b->ptr and zeroed by dgram_new; the socket itself lives in b->num.
struct Dgram_data {
    // Destination of unconnected writes. While unconnected, each successful read overwrites it
    // with the sender's address.
    BIO_ADDR peer;
    bool connected;
    // Holds the errno of the last retryable failure. The timer-expired and MTU-exceeded controls
    // read it once and then clear it.
    int last_errno;
    // Payload size stored by QUERY_MTU or SET_MTU; it stays 0 until one of them runs.
    long mtu;
    struct timeval next_timeout; /* zero: none */
    // The socket's own receive timeout, saved before a deadline lowers it and restored after the
    // read.
    struct timeval socket_timeout;
    // When set, reads pass MSG_PEEK and leave the datagram queued.
    bool peekmode;
};

Dgram_data *data_of(BIO *b)
{
    return static_cast<Dgram_data *>(b->ptr);
}

int dgram_new(BIO *b)
{
    auto *d = static_cast<Dgram_data *>(KORVID_zalloc(sizeof(Dgram_data)));
    if (d == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    BIO_ADDR_clear(&d->peer);
    b->ptr = d;
    // init stays 0 until BIO_CMD_SET_FD supplies a socket, so dgram_free does not close descriptor
    // 0.
    b->init = 0;
    b->num = 0;
    return 1;
}

int dgram_free(BIO *b)
{
    // Closes the socket only when the stream both owns it and was given one.
    if (b->shutdown != 0 && b->init != 0)
        close(b->num);
    b->init = 0;
    b->flags = 0;
    KORVID_free(b->ptr);
    b->ptr = nullptr;
    return 1;
}

/* Treats an IPv4-mapped IPv6 peer as the IPv4 peer it is. */
bool peer_is_ipv4(const BIO_ADDR *a)
{
    // IPv4 peers, including IPv4-mapped IPv6 ones, get the IPv4 header sizes in the MTU controls.
    if (a->sa.sa_family == AF_INET)
        return true;
    return a->sa.sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&a->s_in6.sin6_addr);
}

bool retryable(int ret)
{
    // Only results of 0 or -1 are checked against errno; any other value is never retryable.
    return (ret == 0 || ret == -1) && BIO_dgram_non_fatal_error(errno) != 0;
}

/* With a deadline set, the read may wait only until then: the socket's own timeout is lowered for it. */
void adjust_rcv_timeout(BIO *b, Dgram_data *d)
{
    // An all-zero deadline means none. In that case the socket's timeout is left alone, and
    // reset_rcv_timeout likewise skips its restore.
    if (d->next_timeout.tv_sec == 0 && d->next_timeout.tv_usec == 0)
        return;
    socklen_t len = sizeof(d->socket_timeout);
    if (getsockopt(b->num, SOL_SOCKET, SO_RCVTIMEO, &d->socket_timeout, &len) != 0)
        return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval left = {0, 0};
    // With a deadline of 10.5 s and a current time of 10.2 s, 0.3 s is left; a past deadline
    // leaves zero.
    if (timercmp(&d->next_timeout, &now, >))
        timersub(&d->next_timeout, &now, &left);
    /* A deadline already passed still waits a little rather than for ever. */
    if (left.tv_sec == 0 && left.tv_usec == 0)
        left.tv_usec = 1;
    // The timeout is only ever lowered. With 5 s saved and 0.3 s left, it becomes 0.3 s; with 0.1
    // s saved, the socket keeps 0.1 s. A zero saved timeout waits for ever, so any deadline is
    // tighter.
    const bool unset = d->socket_timeout.tv_sec == 0 && d->socket_timeout.tv_usec == 0;
    if (unset || timercmp(&left, &d->socket_timeout, <))
        setsockopt(b->num, SOL_SOCKET, SO_RCVTIMEO, &left, sizeof(left));
}

void reset_rcv_timeout(BIO *b, Dgram_data *d)
{
    if (d->next_timeout.tv_sec != 0 || d->next_timeout.tv_usec != 0)
        setsockopt(b->num, SOL_SOCKET, SO_RCVTIMEO, &d->socket_timeout, sizeof(d->socket_timeout));
}

int dgram_read(BIO *b, char *out, int outl)
{
    Dgram_data *d = data_of(b);
    if (out == nullptr)
        return 0;
    BIO_ADDR from;
    socklen_t len = sizeof(from);
    // Zeroed so that fields recvfrom does not fill carry no stack bytes into the peer.
    std::memset(&from, 0, sizeof(from));
    adjust_rcv_timeout(b, d);
    // Cleared first, so a value left from an earlier call is not taken as this call's error.
    errno = 0;
    const int ret = static_cast<int>(
        recvfrom(b->num, out, static_cast<size_t>(outl), d->peekmode ? MSG_PEEK : 0, &from.sa, &len));
    // Saved immediately, before later calls can change errno.
    const int err = errno;
    // An unconnected stream answers whoever sent last: that sender becomes the destination of the
    // next write.
    if (!d->connected && ret >= 0)
        d->peer = from;
    BIO_clear_retry_flags(b);
    // Only negative results are checked here, because 0 is a valid empty datagram.
    if (ret < 0) {
        errno = err;
        if (retryable(ret)) {
            BIO_set_retry_read(b);
            d->last_errno = err;
        }
    }
    // The saved timeout is restored after every read, whatever the result.
    reset_rcv_timeout(b, d);
    return ret;
}

int dgram_write(BIO *b, const char *in, int inl)
{
    Dgram_data *d = data_of(b);
    errno = 0;
    int ret;
    // A connected socket has a fixed destination, so it uses send; otherwise sendto targets the
    // stored peer. MSG_NOSIGNAL stops a broken connection from raising SIGPIPE.
    if (d->connected)
        ret = static_cast<int>(send(b->num, in, static_cast<size_t>(inl), MSG_NOSIGNAL));
    else
        ret = static_cast<int>(sendto(b->num, in, static_cast<size_t>(inl), MSG_NOSIGNAL, &d->peer.sa,
                                      kvd::bio_addr_sockaddr_size(&d->peer)));
    BIO_clear_retry_flags(b);
    if (ret <= 0 && retryable(ret)) {
        BIO_set_retry_write(b);
        d->last_errno = errno;
    }
    return ret;
}

int dgram_puts(BIO *b, const char *str)
{
    return dgram_write(b, str, static_cast<int>(std::strlen(str)));
}

/* A socket option call: 1, or -1 with the system error raised. */
long option(int rc, const char *call)
{
    if (rc == 0)
        return 1;
    KVD_BIO_RAISE_SYS(errno, "calling %s()", call);
    return -1;
}

int socket_family(int fd)
{
    // getsockname fills the address; AF_UNSPEC on failure makes the family-dependent controls
    // fail.
    BIO_ADDR a;
    socklen_t len = sizeof(a);
    std::memset(&a, 0, sizeof(a));
    return getsockname(fd, &a.sa, &len) == 0 ? a.sa.sa_family : AF_UNSPEC;
}

long set_int(int fd, int level, int name, int value)
{
    return option(setsockopt(fd, level, name, &value, sizeof(value)), "setsockopt");
}

// Returns the stored payload size, or 0 when the family is neither IPv4 nor IPv6 or getsockopt
// fails (with the error raised). For example, an IPv4 IP_MTU of 1500 stores 1472.
long query_mtu(BIO *b, Dgram_data *d)
{
    int mtu = 0;
    socklen_t len = sizeof(mtu);
    switch (socket_family(b->num)) {
    case AF_INET:
        if (option(getsockopt(b->num, IPPROTO_IP, IP_MTU, &mtu, &len), "getsockopt") < 0)
            return 0;
        d->mtu = mtu - ipv4_overhead;
        return d->mtu;
    case AF_INET6:
        if (option(getsockopt(b->num, IPPROTO_IPV6, IPV6_MTU, &mtu, &len), "getsockopt") < 0)
            return 0;
        d->mtu = mtu - ipv6_overhead;
        return d->mtu;
    default:
        return 0;
    }
}

/* Reports once that the last transient failure was err. */
long last_error_was(Dgram_data *d, int err)
{
    // A match is cleared, so a second call reports 0 until another failure of the same kind
    // occurs.
    if (d->last_errno != err)
        return 0;
    d->last_errno = 0;
    return 1;
}

long dgram_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Dgram_data *d = data_of(b);
    switch (cmd) {
    case BIO_CMD_SET_FD:
        // Drops the old state, closing the old socket if it was owned, and starts again from
        // zeroed state; the peer, MTU, deadline and peek mode do not carry over.
        dgram_free(b);
        if (dgram_new(b) == 0)
            return 0;
        b->num = *static_cast<int *>(ptr);
        b->shutdown = static_cast<int>(num);
        b->init = 1;
        return 1;
    case BIO_CMD_GET_FD:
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
    case BIO_CMD_FLUSH:
    case BIO_CMD_DUP:
        return 1;
    case BIO_CMD_DGRAM_CONNECT:
    case BIO_CMD_DGRAM_SET_PEER:
        // Neither command marks the stream connected, so writes still go by sendto to this
        // address.
        if (ptr == nullptr || !kvd::bio_addr_make(&d->peer, &static_cast<const BIO_ADDR *>(ptr)->sa))
            return 0;
        return 1;
    // A non-null address makes writes use send and stops reads from overwriting the peer. A null
    // pointer returns to unconnected with the peer cleared.
    case BIO_CMD_DGRAM_SET_CONNECTED:
        if (ptr != nullptr) {
            d->connected = true;
            kvd::bio_addr_make(&d->peer, &static_cast<const BIO_ADDR *>(ptr)->sa);
        } else {
            d->connected = false;
            BIO_ADDR_clear(&d->peer);
        }
        return 1;
    case BIO_CMD_DGRAM_GET_PEER: {
        // Copies the sockaddr size for the peer's family; a positive num smaller than that caps
        // the number of bytes copied.
        size_t size = kvd::bio_addr_sockaddr_size(&d->peer);
        if (num > 0 && static_cast<size_t>(num) < size)
            size = static_cast<size_t>(num);
        std::memcpy(ptr, &d->peer, size);
        return static_cast<long>(size);
    }
    case BIO_CMD_DGRAM_SET_RECV_TIMEOUT:
        return option(setsockopt(b->num, SOL_SOCKET, SO_RCVTIMEO, ptr, sizeof(struct timeval)), "setsockopt");
    case BIO_CMD_DGRAM_SET_SEND_TIMEOUT:
        return option(setsockopt(b->num, SOL_SOCKET, SO_SNDTIMEO, ptr, sizeof(struct timeval)), "setsockopt");
    case BIO_CMD_DGRAM_GET_RECV_TIMEOUT:
    case BIO_CMD_DGRAM_GET_SEND_TIMEOUT: {
        socklen_t len = sizeof(struct timeval);
        const int name = cmd == BIO_CMD_DGRAM_GET_RECV_TIMEOUT ? SO_RCVTIMEO : SO_SNDTIMEO;
        if (option(getsockopt(b->num, SOL_SOCKET, name, ptr, &len), "getsockopt") < 0)
            return -1;
        // Returns the number of bytes getsockopt wrote, or -1 on failure.
        return static_cast<long>(len);
    }
    case BIO_CMD_DGRAM_GET_RECV_TIMER_EXP:
    case BIO_CMD_DGRAM_GET_SEND_TIMER_EXP:
        // Both commands ask whether the last retryable failure was EAGAIN, which a receive timeout
        // gives; asking clears it.
        return last_error_was(d, EAGAIN);
    case BIO_CMD_DGRAM_MTU_DISCOVER:
        switch (socket_family(b->num)) {
        case AF_INET:
            // PMTUDISC_DO sets don't-fragment and follows path MTU discovery.
            return set_int(b->num, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
        case AF_INET6:
            return set_int(b->num, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_DO);
        default:
            return -1;
        }
    case BIO_CMD_DGRAM_QUERY_MTU:
        return query_mtu(b, d);
    case BIO_CMD_DGRAM_GET_MTU:
        return d->mtu;
    case BIO_CMD_DGRAM_SET_MTU:
        d->mtu = num;
        return num;
    case BIO_CMD_DGRAM_MTU_EXCEEDED:
        return last_error_was(d, EMSGSIZE);
    case BIO_CMD_DGRAM_SET_NEXT_TIMEOUT:
        std::memcpy(&d->next_timeout, ptr, sizeof(d->next_timeout));
        return 1;
    case BIO_CMD_DGRAM_GET_FALLBACK_MTU:
        // Falls back on 576 for IPv4 or 1280 for IPv6, less headers: 548 or 1232 payload bytes.
        return peer_is_ipv4(&d->peer) ? 576 - ipv4_overhead : 1280 - ipv6_overhead;
    case BIO_CMD_DGRAM_GET_MTU_OVERHEAD:
        return peer_is_ipv4(&d->peer) ? ipv4_overhead : ipv6_overhead;
    case BIO_CMD_DGRAM_SET_DONT_FRAG:
        // IPv6 has its own flag; every other family goes through the IPv4 option.
        if (socket_family(b->num) == AF_INET6)
            return set_int(b->num, IPPROTO_IPV6, IPV6_DONTFRAG, num != 0 ? 1 : 0);
        // PROBE sets don't-fragment but ignores the path MTU; DONT lets the kernel fragment.
        return set_int(b->num, IPPROTO_IP, IP_MTU_DISCOVER, num != 0 ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT);
    case BIO_CMD_DGRAM_SET_PEEK_MODE:
    // Both command ids set the same flag.
    case BIO_CMD_DGRAM_SET_PEEK_MODE_ALT:
        d->peekmode = num != 0;
        return 1;
    default:
        return 0;
    }
}

constexpr BIO_METH_TABLE dgram_method = {
    BIO_TYPE_DGRAM, "datagram socket", bwrite_conv, dgram_write, bread_conv, dgram_read,
    dgram_puts,     nullptr,           dgram_ctrl,  dgram_new,   dgram_free, nullptr,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_datagram(void)
{
    return &dgram_method;
}

KORVID_API BIO *BIO_new_dgram(int fd, int close_flag)
{
    BIO *b = BIO_new(BIO_s_datagram());
    if (b == nullptr)
        return nullptr;
    BIO_set_fd(b, fd, close_flag);
    return b;
}

KORVID_API int BIO_dgram_non_fatal_error(int err)
{
    // Same as the socket check, except that ENOTCONN counts as fatal.
    return err != ENOTCONN && BIO_sock_non_fatal_error(err) != 0 ? 1 : 0;
}

} // extern "C"
