// SPDX-License-Identifier: Apache-2.0
/*
 * The connect stream: resolves and connects on first use, then reads and
 * writes like a socket stream.
 */
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/bio/bio_sock_local.h"
#include "crypto/internal/err.h"

// Connection state reached through b->ptr: the machine's state, the owned target strings, the
// lookup list with its current candidate addr_iter, and the info callback.
struct bio_connect_st {
    int state;
    int connect_family;
    char *param_hostname;
    char *param_service;
    int connect_mode;
    BIO_ADDRINFO *addr_first;
    const BIO_ADDRINFO *addr_iter;
    BIO_info_cb *info_callback;
};

namespace {

// st_blocked_connect waits for a non-blocking connect; st_connect_error is reached once every
// address has failed.
enum : int {
    st_before = 1,
    st_get_addr,
    st_create_socket,
    st_connect,
    st_ok,
    st_blocked_connect,
    st_connect_error,
};

constexpr int last_command = 155;

BIO_CONNECT *ctx_of(BIO *b)
{
    return static_cast<BIO_CONNECT *>(b->ptr);
}

const char *text(const char *s)
{
    return s != nullptr ? s : "";
}

// Only an established connection is shut down before closing; a socket still trying to connect is
// just closed.
void close_socket(BIO *b, bool connected)
{
    if (b->num == -1)
        return;
    if (connected)
        shutdown(b->num, SHUT_RDWR);
    close(b->num);
    b->num = -1;
}

/* Moves on to the next resolved address; false when there is none. */
bool next_candidate(BIO *b, BIO_CONNECT *c)
{
    // The current socket is closed only when another address exists; otherwise the state and
    // socket are left as they are.
    if (c->addr_iter == nullptr || BIO_ADDRINFO_next(c->addr_iter) == nullptr)
        return false;
    close_socket(b, false);
    c->addr_iter = BIO_ADDRINFO_next(c->addr_iter);
    c->state = st_create_socket;
    return true;
}

/* 1 when a connect in progress has finished, 0 when it is still under way. */
bool writable_now(int fd)
{
    struct pollfd p = {fd, POLLOUT, 0};
    int r;
    // A zero timeout makes poll return at once; it is repeated only when a signal interrupts it.
    while ((r = poll(&p, 1, 0)) == -1 && errno == EINTR) {}
    return r > 0;
}

/* One step of the machine: its result, or 2 to carry on with the next step. */
int step(BIO *b, BIO_CONNECT *c)
{
    // Returns 2 to go on to the next state, 1 when connected, 0 on error, or -1 when the caller
    // should retry.
    switch (c->state) {
    case st_before:
        if (c->param_hostname == nullptr && c->param_service == nullptr) {
            KVD_RAISE_DATA(ERR_LIB_BIO, BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED, "hostname=%s service=%s",
                           text(c->param_hostname), text(c->param_service));
            return 0;
        }
        c->state = st_get_addr;
        return 2;
    case st_get_addr: {
        const int family = kvd::bio_family_selector_to_af(c->connect_family);
        if (family == -1) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_IP_FAMILY);
            return 0;
        }
        // Frees an earlier lookup, so resolving again does not leak it.
        BIO_ADDRINFO_free(c->addr_first);
        c->addr_first = nullptr;
        if (BIO_lookup(c->param_hostname, c->param_service, BIO_LOOKUP_CLIENT, family, SOCK_STREAM,
                       &c->addr_first)
            == 0)
            return 0;
        if (c->addr_first == nullptr) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_LOOKUP_RETURNED_NOTHING);
            return 0;
        }
        c->addr_iter = c->addr_first;
        c->state = st_create_socket;
        return 2;
    }
    case st_create_socket: {
        // Opens a socket for the current candidate; unlike the accept stream, a failure here does
        // not try the next address.
        const int s = BIO_socket(BIO_ADDRINFO_family(c->addr_iter), BIO_ADDRINFO_socktype(c->addr_iter),
                                 BIO_ADDRINFO_protocol(c->addr_iter), 0);
        if (s == -1) {
            KVD_BIO_RAISE_SYS(errno, "calling socket(%s, %s)", text(c->param_hostname),
                              text(c->param_service));
            KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_CREATE_SOCKET);
            return 0;
        }
        b->num = s;
        c->state = st_connect;
        return 2;
    }
    case st_connect: {
        // The mark drops a failed connect's errors when another address or a retry follows.
        ERR_set_mark();
        const int r =
            BIO_connect(b->num, BIO_ADDRINFO_address(c->addr_iter), BIO_SOCK_KEEPALIVE | c->connect_mode);
        // errno is saved at once because later calls may overwrite it.
        const int err = errno;
        b->retry_reason = 0;
        if (r != 0) {
            ERR_clear_last_mark();
            // Clearing the mark without popping keeps any queued errors.
            c->state = st_ok;
            return 2;
        }
        // A retryable failure parks the machine in st_blocked_connect and returns -1 with the
        // connect retry reason.
        if (BIO_sock_should_retry(-1) != 0) {
            ERR_pop_to_mark();
            BIO_set_retry_special(b);
            c->state = st_blocked_connect;
            b->retry_reason = BIO_RR_CONNECT;
            return -1;
        }
        ERR_pop_to_mark();
        // The next address starts again at st_create_socket.
        if (next_candidate(b, c))
            return 2;
        KVD_BIO_RAISE_SYS(err, "calling connect(%s, %s)", text(c->param_hostname), text(c->param_service));
        c->state = st_connect_error;
        // Returning 2 passes through st_connect_error, so the info callback sees that state before
        // the final error.
        return 2;
    }
    case st_blocked_connect: {
        /* The pending error alone says nothing while the handshake is still in flight. */
        if (!writable_now(b->num)) {
            BIO_set_retry_special(b);
            b->retry_reason = BIO_RR_CONNECT;
            return -1;
        }
        // The socket's pending error shows whether the finished connect succeeded.
        const int err = BIO_sock_error(b->num);
        if (err == 0) {
            c->state = st_ok;
            return 2;
        }
        if (next_candidate(b, c))
            return 2;
        KVD_BIO_RAISE_SYS(err, "calling connect(%s, %s)", text(c->param_hostname), text(c->param_service));
        KVD_RAISE(ERR_LIB_BIO, BIO_R_NBIO_CONNECT_ERROR);
        return 0;
    }
    case st_connect_error:
        KVD_RAISE(ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
        return 0;
    case st_ok:
        return 1;
    default:
        return 0;
    }
}

// Clears the retry flags, then runs steps; after each one the info callback gets the current state
// and the result, with 2 reported as 1. A callback returning 0 stops the machine with 0.
int conn_state(BIO *b, BIO_CONNECT *c)
{
    BIO_clear_retry_flags(b);
    for (;;) {
        int ret = step(b, c);
        if (c->info_callback != nullptr) {
            const int r = c->info_callback(b, c->state, ret == 2 ? 1 : ret);
            if (r == 0)
                return 0;
        }
        if (ret != 2)
            return ret;
    }
}

int conn_new(BIO *b)
{
    BIO_CONNECT *c = BIO_CONNECT_new();
    if (c == nullptr)
        return 0;
    // The stream counts as initialised only once a target is set.
    b->init = 0;
    b->num = -1;
    b->flags = 0;
    b->ptr = c;
    return 1;
}

void conn_close_socket(BIO *b)
{
    BIO_CONNECT *c = ctx_of(b);
    // Shuts the socket down only when connected.
    close_socket(b, c->state == st_ok);
}

int conn_free(BIO *b)
{
    BIO_CONNECT *c = ctx_of(b);
    if (c == nullptr)
        return 0;
    // With shutdown cleared, neither the socket nor the context is released here.
    if (b->shutdown != 0) {
        conn_close_socket(b);
        BIO_CONNECT_free(c);
        b->ptr = nullptr;
        b->flags = 0;
        b->init = 0;
    }
    return 1;
}

int conn_read(BIO *b, char *out, int outl)
{
    BIO_CONNECT *c = ctx_of(b);
    // The first read or write drives the connection; a result of 0 or less is returned as is, with
    // the retry flags step set.
    if (c->state != st_ok) {
        const int r = conn_state(b, c);
        if (r <= 0)
            return r;
    }
    return kvd::bio_sock_read(b, out, outl);
}

int conn_write(BIO *b, const char *in, int inl)
{
    BIO_CONNECT *c = ctx_of(b);
    if (c->state != st_ok) {
        const int r = conn_state(b, c);
        if (r <= 0)
            return r;
    }
    return kvd::bio_sock_write(b, in, inl);
}

int conn_puts(BIO *b, const char *str)
{
    return conn_write(b, str, static_cast<int>(std::strlen(str)));
}

// Takes over value and frees the old string; always returns true, so a caller can return its
// result.
bool replace(char **slot, char *value)
{
    KORVID_free(*slot);
    *slot = value;
    return true;
}

// num selects the setting: 0 a host[:service] string, with the host preferred and the service kept
// when none is given; 1 the service; 2 an address turned into numeric host and service strings; 3
// the family selector.
long set_connect(BIO *b, BIO_CONNECT *c, long num, void *ptr)
{
    if (ptr == nullptr)
        return 0;
    b->init = 1;
    switch (num) {
    case 0: {
        char *host = nullptr, *service = nullptr;
        if (BIO_parse_hostserv(static_cast<const char *>(ptr), &host, &service, BIO_PARSE_PRIO_HOST) == 0)
            return 0;
        replace(&c->param_hostname, host);
        if (service != nullptr)
            replace(&c->param_service, service);
        return 1;
    }
    case 1: {
        char *service = KORVID_strdup(static_cast<const char *>(ptr));
        if (service == nullptr)
            return 0;
        return replace(&c->param_service, service);
    }
    case 2: {
        const auto *addr = static_cast<const BIO_ADDR *>(ptr);
        char *host = BIO_ADDR_hostname_string(addr, 1);
        char *service = host != nullptr ? BIO_ADDR_service_string(addr, 1) : nullptr;
        if (service == nullptr) {
            KORVID_free(host);
            return 0;
        }
        replace(&c->param_hostname, host);
        replace(&c->param_service, service);
        // Dropping the cached lookup makes the next resolution use the new target.
        BIO_ADDRINFO_free(c->addr_first);
        c->addr_first = nullptr;
        c->addr_iter = nullptr;
        return 1;
    }
    case 3:
        c->connect_family = *static_cast<const int *>(ptr);
        return 1;
    default:
        return 0;
    }
}

// num 0 gives the hostname, 1 the service, 2 the current candidate's address; 3 gives the
// candidate's family, or the configured selector when there is no candidate.
long get_connect(BIO_CONNECT *c, long num, void *ptr)
{
    switch (num) {
    case 0:
    case 1:
    case 2:
        if (ptr == nullptr)
            return 0;
        if (num == 0)
            *static_cast<const char **>(ptr) = c->param_hostname;
        else if (num == 1)
            *static_cast<const char **>(ptr) = c->param_service;
        else
            *static_cast<const BIO_ADDR **>(ptr) = BIO_ADDRINFO_address(c->addr_iter);
        return 1;
    case 3:
        switch (BIO_ADDRINFO_family(c->addr_iter)) {
        case AF_INET:
            return BIO_FAMILY_IPV4;
        case AF_INET6:
            return BIO_FAMILY_IPV6;
        default:
            return c->connect_family;
        }
    default:
        return 0;
    }
}

long conn_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    BIO_CONNECT *c = ctx_of(b);
    switch (cmd) {
    case BIO_CMD_RESET:
        // Closes the socket and forgets the lookup, so the next use resolves and connects again;
        // returns 0.
        conn_close_socket(b);
        c->state = st_before;
        BIO_ADDRINFO_free(c->addr_first);
        c->addr_first = nullptr;
        c->addr_iter = nullptr;
        b->flags = 0;
        return 0;
    case BIO_CMD_CONNECT:
        return conn_state(b, c);
    case BIO_CMD_EOF:
        // End of data comes from the stream's in-EOF flag, not from the socket.
        return BIO_test_flags(b, BIO_FL_IN_EOF) != 0 ? 1 : 0;
    case BIO_CMD_SET_CONNECT:
        return set_connect(b, c, num, ptr);
    case BIO_CMD_GET_CONNECT:
        return get_connect(c, num, ptr);
    case BIO_CMD_SET_NBIO:
        // The non-blocking flag in connect_mode takes effect at the next BIO_connect.
        if (num != 0)
            c->connect_mode |= BIO_SOCK_NONBLOCK;
        else
            c->connect_mode &= ~BIO_SOCK_NONBLOCK;
        return 1;
    case BIO_CMD_SET_CONNECT_MODE:
        c->connect_mode = static_cast<int>(num);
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
    case BIO_CMD_PENDING:
    case BIO_CMD_WPENDING:
        return 0;
    case BIO_CMD_FLUSH:
        return 1;
    // Copies the target and settings but not the socket or state, so the copy makes its own
    // connection.
    case BIO_CMD_DUP: {
        auto *dbio = static_cast<BIO *>(ptr);
        if (c->param_hostname != nullptr && BIO_set_conn_hostname(dbio, c->param_hostname) <= 0)
            return 0;
        if (c->param_service != nullptr && BIO_set_conn_port(dbio, c->param_service) <= 0)
            return 0;
        BIO_set_conn_ip_family(dbio, c->connect_family);
        BIO_set_conn_mode(dbio, c->connect_mode);
        ctx_of(dbio)->info_callback = c->info_callback;
        return 1;
    }
    case BIO_CMD_GET_CALLBACK:
        if (ptr != nullptr)
            *static_cast<BIO_info_cb **>(ptr) = c->info_callback;
        return 1;
    default:
        (void)last_command;
        return 0;
    }
}

long conn_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp)
{
    // SET_CALLBACK is the only command handled here.
    if (cmd != BIO_CMD_SET_CALLBACK)
        return 0;
    ctx_of(b)->info_callback = fp;
    return 1;
}

constexpr BIO_METH_TABLE conn_method = {
    BIO_TYPE_CONNECT, "socket connect", bwrite_conv, conn_write, bread_conv, conn_read,
    conn_puts,        nullptr,          conn_ctrl,   conn_new,   conn_free,  conn_callback_ctrl,
};

} // namespace

extern "C" {

KORVID_API BIO_CONNECT *BIO_CONNECT_new(void)
{
    // Zeroed allocation leaves the strings and lists null; state and family get their non-zero
    // defaults below.
    auto *c = static_cast<BIO_CONNECT *>(KORVID_zalloc(sizeof(BIO_CONNECT)));
    if (c == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    c->state = st_before;
    c->connect_family = BIO_FAMILY_IPANY;
    return c;
}

KORVID_API void BIO_CONNECT_free(BIO_CONNECT *c)
{
    if (c == nullptr)
        return;
    KORVID_free(c->param_hostname);
    KORVID_free(c->param_service);
    BIO_ADDRINFO_free(c->addr_first);
    KORVID_free(c);
}

KORVID_API const BIO_METH_TABLE *BIO_s_connect(void)
{
    return &conn_method;
}

KORVID_API BIO *BIO_new_connect(const char *host_port)
{
    // Returns null if allocation fails or host_port is rejected; in the latter case the stream is
    // freed first.
    BIO *b = BIO_new(BIO_s_connect());
    if (b == nullptr)
        return nullptr;
    if (BIO_set_conn_hostname(b, host_port) > 0)
        return b;
    BIO_free(b);
    return nullptr;
}

} // extern "C"
