// SPDX-License-Identifier: Apache-2.0
/*
 * The accept stream: listens, and pushes a socket stream after itself for
 * each connection it accepts.
 */
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/bio/bio_sock_local.h"
#include "crypto/internal/err.h"

namespace {

// States run in this order; st_listen stops after the listener is ready, and st_ok and st_accept
// alternate as accepted streams are taken off the chain.
enum : int { st_before = 1, st_get_addr, st_create_socket, st_listen, st_accept, st_ok };

// Per-stream state reached through b->ptr; the strings, address list and bio_chain it holds are
// released in acpt_free.
struct Accept_ctx {
    int state;
    int accept_family;
    int bind_mode;
    int accepted_mode;
    char *param_addr;
    char *param_serv;
    // Mirrors b->num; -1 while there is no listener.
    int accept_sock;
    BIO_ADDRINFO *addr_first;
    // Points into the addr_first list; after st_create_socket it is the address whose socket was
    // created, which st_listen binds and get_accept reports.
    const BIO_ADDRINFO *addr_iter;
    BIO_ADDR cache_accepting_addr;
    char *cache_accepting_name;
    char *cache_accepting_serv;
    BIO_ADDR cache_peer_addr;
    char *cache_peer_name;
    char *cache_peer_serv;
    // A template chain; each accepted socket gets its own copy in front of it.
    BIO *bio_chain;
};

Accept_ctx *ctx_of(BIO *b)
{
    return static_cast<Accept_ctx *>(b->ptr);
}

const char *text(const char *s)
{
    return s != nullptr ? s : "";
}

// Nulls both pointers after freeing, so a later call can free them again without harm.
void clear_strings(char **a, char **b)
{
    KORVID_free(*a);
    KORVID_free(*b);
    *a = *b = nullptr;
}

/* The numeric host and service of an address, kept for the getters. */
void cache_names(const BIO_ADDR *addr, char **name, char **serv)
{
    // Clears the previous values first, so caching again does not leak them.
    clear_strings(name, serv);
    *name = BIO_ADDR_hostname_string(addr, 1);
    *serv = BIO_ADDR_service_string(addr, 1);
}

// Acts only on an open listener and also sets b->num to -1, so GET_FD does not report a closed
// descriptor.
void close_listener(BIO *b, Accept_ctx *c)
{
    if (c->accept_sock != -1) {
        shutdown(c->accept_sock, SHUT_RDWR);
        close(c->accept_sock);
        c->accept_sock = -1;
        b->num = -1;
    }
}

// Runs one state and returns 2 to go on to the next one, 1 when done, 0 on error, or -1 when the
// caller should retry; acpt_state loops over it.
int step(BIO *b, Accept_ctx *c)
{
    switch (c->state) {
    case st_before:
        if (c->param_addr == nullptr && c->param_serv == nullptr) {
            KVD_RAISE_DATA(ERR_LIB_BIO, BIO_R_NO_ACCEPT_ADDR_OR_SERVICE_SPECIFIED, "hostname=%s, service=%s",
                           text(c->param_addr), text(c->param_serv));
            return 0;
        }
        // Clearing the cached names keeps the getters from reporting a previous listener or peer.
        clear_strings(&c->cache_accepting_name, &c->cache_accepting_serv);
        clear_strings(&c->cache_peer_name, &c->cache_peer_serv);
        c->state = st_get_addr;
        return 2;
    case st_get_addr: {
        const int family = kvd::bio_family_selector_to_af(c->accept_family);
        if (family == -1) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_IP_FAMILY);
            return 0;
        }
        // Frees an earlier lookup, so running again after a reset does not leak it.
        BIO_ADDRINFO_free(c->addr_first);
        c->addr_first = nullptr;
        if (BIO_lookup(c->param_addr, c->param_serv, BIO_LOOKUP_SERVER, family, SOCK_STREAM, &c->addr_first)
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
        int s = -1;
        int err = 0;
        // The mark drops the errors of per-address socket failures; if every address fails, only
        // the last saved errno is reported.
        ERR_set_mark();
        // Tries each resolved address until one yields a socket, leaving addr_iter on that
        // address.
        for (; c->addr_iter != nullptr; c->addr_iter = BIO_ADDRINFO_next(c->addr_iter)) {
            s = BIO_socket(BIO_ADDRINFO_family(c->addr_iter), BIO_ADDRINFO_socktype(c->addr_iter),
                           BIO_ADDRINFO_protocol(c->addr_iter), 0);
            if (s != -1)
                break;
            err = errno;
        }
        ERR_pop_to_mark();
        if (s == -1) {
            KVD_BIO_RAISE_SYS(err, "calling socket(%s, %s)", text(c->param_addr), text(c->param_serv));
            KVD_RAISE(ERR_LIB_BIO, BIO_R_UNABLE_TO_CREATE_SOCKET);
            return 0;
        }
        c->accept_sock = b->num = s;
        c->state = st_listen;
        return 2;
    }
    case st_listen: {
        // bind_mode carries the listener options, including the non-blocking flag set through
        // set_accept.
        if (BIO_listen(c->accept_sock, BIO_ADDRINFO_address(c->addr_iter), c->bind_mode) == 0) {
            close_listener(b, c);
            return 0;
        }
        union BIO_sock_info_u info;
        info.addr = &c->cache_accepting_addr;
        if (BIO_sock_info(c->accept_sock, BIO_SOCK_INFO_ADDRESS, &info) == 0) {
            close_listener(b, c);
            return 0;
        }
        cache_names(&c->cache_accepting_addr, &c->cache_accepting_name, &c->cache_accepting_serv);
        c->state = st_accept;
        // Returns 1 instead of 2, so the first connect call only sets up the listener and a later
        // call does the accepting.
        return 1;
    }
    case st_accept: {
        // A stream still pushed after this one means the previous accepted connection has not been
        // removed, so no new connection is accepted.
        if (b->next_bio != nullptr) {
            c->state = st_ok;
            return 2;
        }
        // Clears retry state first, so a retry left from an earlier call does not survive a
        // success or a hard failure.
        BIO_clear_retry_flags(b);
        b->retry_reason = 0;
        const int s = BIO_accept_ex(c->accept_sock, &c->cache_peer_addr, c->accepted_mode);
        if (s < 0) {
            // A failure BIO_sock_should_retry calls retryable gives -1 with the accept retry
            // reason; any other failure gives 0.
            if (BIO_sock_should_retry(s) == 0)
                return 0;
            BIO_set_retry_special(b);
            b->retry_reason = BIO_RR_ACCEPT;
            return -1;
        }
        // With BIO_CLOSE_FLAG the socket stream closes s when freed; if the stream cannot be
        // created, s is closed here by hand.
        BIO *bio = BIO_new_socket(s, BIO_CLOSE_FLAG);
        if (bio == nullptr) {
            close(s);
            return 0;
        }
        // The accepted stream gets the same callbacks as the accepting one.
        BIO_set_callback(bio, BIO_get_callback(b));
        BIO_set_callback_ex(bio, BIO_get_callback_ex(b));
        BIO_set_callback_arg(bio, BIO_get_callback_arg(b));
        // With a template chain, a copy goes in front of the socket, giving b -> copy -> socket
        // once pushed.
        if (c->bio_chain != nullptr) {
            BIO *dbio = BIO_dup_chain(c->bio_chain);
            if (dbio == nullptr) {
                BIO_free(bio);
                return 0;
            }
            bio = BIO_push(dbio, bio);
        }
        // The accepted connection becomes b's next stream, and acpt_read and acpt_write forward to
        // it.
        BIO_push(b, bio);
        cache_names(&c->cache_peer_addr, &c->cache_peer_name, &c->cache_peer_serv);
        c->state = st_ok;
        return 1;
    }
    case st_ok:
        // Once the caller removes the accepted stream, the machine goes back to accepting.
        if (b->next_bio == nullptr) {
            c->state = st_accept;
            return 2;
        }
        return 1;
    default:
        return 0;
    }
}

int acpt_state(BIO *b, Accept_ctx *c)
{
    for (;;) {
        const int r = step(b, c);
        if (r != 2)
            return r;
    }
}

int acpt_new(BIO *b)
{
    // Zeroed allocation leaves the pointers null and the modes 0; only the non-zero defaults are
    // set below.
    auto *c = static_cast<Accept_ctx *>(KORVID_zalloc(sizeof(Accept_ctx)));
    if (c == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    c->state = st_before;
    c->accept_family = BIO_FAMILY_IPANY;
    c->accept_sock = -1;
    b->init = 0;
    b->num = -1;
    b->ptr = c;
    // By default the listener is closed when the stream is freed.
    b->shutdown = 1;
    return 1;
}

int acpt_free(BIO *b)
{
    Accept_ctx *c = ctx_of(b);
    if (c == nullptr)
        return 0;
    // Closes the listener only when the stream owns it; SET_CLOSE or SET_FD's num can leave it
    // open.
    if (b->shutdown != 0)
        close_listener(b, c);
    KORVID_free(c->param_addr);
    KORVID_free(c->param_serv);
    BIO_ADDRINFO_free(c->addr_first);
    clear_strings(&c->cache_accepting_name, &c->cache_accepting_serv);
    clear_strings(&c->cache_peer_name, &c->cache_peer_serv);
    BIO_free_all(c->bio_chain);
    KORVID_free(c);
    b->ptr = nullptr;
    b->init = 0;
    b->flags = 0;
    return 1;
}

int acpt_read(BIO *b, char *out, int outl)
{
    Accept_ctx *c = ctx_of(b);
    BIO_clear_retry_flags(b);
    // Reading first waits for an accepted connection; on a non-blocking listener this returns -1
    // with the retry flags step set.
    while (b->next_bio == nullptr) {
        const int r = acpt_state(b, c);
        if (r <= 0)
            return r;
    }
    const int ret = BIO_read(b->next_bio, out, outl);
    // Copies the accepted stream's retry flags, so the caller sees why the read stopped.
    BIO_copy_next_retry(b);
    return ret;
}

int acpt_write(BIO *b, const char *in, int inl)
{
    Accept_ctx *c = ctx_of(b);
    BIO_clear_retry_flags(b);
    while (b->next_bio == nullptr) {
        const int r = acpt_state(b, c);
        if (r <= 0)
            return r;
    }
    const int ret = BIO_write(b->next_bio, in, inl);
    BIO_copy_next_retry(b);
    return ret;
}

int acpt_puts(BIO *b, const char *str)
{
    return acpt_write(b, str, static_cast<int>(std::strlen(str)));
}

// num selects the setting: 0 a host:service string, with the service preferred when there is only
// one part; 1 the service only; 2 a non-blocking listener, where a null ptr clears it; 3 the
// template chain, taking it over and freeing the old one; 4 the family selector.
long set_accept(BIO *b, Accept_ctx *c, long num, void *ptr)
{
    if (ptr == nullptr) {
        if (num != 2)
            return 0;
        c->bind_mode &= ~BIO_SOCK_NONBLOCK;
        return 1;
    }
    b->init = 1;
    switch (num) {
    case 0: {
        char *host = nullptr, *serv = nullptr;
        // On success both host and service are replaced by the parsed strings.
        if (BIO_parse_hostserv(static_cast<const char *>(ptr), &host, &serv, BIO_PARSE_PRIO_SERV) == 0)
            return 0;
        clear_strings(&c->param_addr, &c->param_serv);
        c->param_addr = host;
        c->param_serv = serv;
        return 1;
    }
    case 1: {
        char *serv = KORVID_strdup(static_cast<const char *>(ptr));
        if (serv == nullptr)
            return 0;
        KORVID_free(c->param_serv);
        c->param_serv = serv;
        return 1;
    }
    case 2:
        c->bind_mode |= BIO_SOCK_NONBLOCK;
        return 1;
    case 3:
        BIO_free_all(c->bio_chain);
        c->bio_chain = static_cast<BIO *>(ptr);
        return 1;
    case 4:
        c->accept_family = *static_cast<const int *>(ptr);
        return 1;
    default:
        return 0;
    }
}

// Returns -1 before any setting has been made. num 4 gives the family; 0 to 3 give, in order, the
// accepting name and service and the peer name and service, with 1 if that value is cached and 0
// if not.
long get_accept(BIO *b, Accept_ctx *c, long num, void *ptr)
{
    if (b->init == 0)
        return -1;
    if (num == 4) {
        // Once an address has been chosen its concrete family is reported; before that, the
        // configured selector.
        switch (BIO_ADDRINFO_family(c->addr_iter)) {
        case AF_INET:
            return BIO_FAMILY_IPV4;
        case AF_INET6:
            return BIO_FAMILY_IPV6;
        default:
            return c->accept_family;
        }
    }
    const char *const values[] = {c->cache_accepting_name, c->cache_accepting_serv, c->cache_peer_name,
                                  c->cache_peer_serv};
    if (num < 0 || num > 3 || ptr == nullptr)
        return 0;
    *static_cast<const char **>(ptr) = values[num];
    return values[num] != nullptr ? 1 : 0;
}

long acpt_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Accept_ctx *c = ctx_of(b);
    switch (cmd) {
    // Closes the listener and forgets the lookup, so the next use resolves and listens again; the
    // cached names stay until st_before clears them.
    case BIO_CMD_RESET:
        close_listener(b, c);
        c->state = st_before;
        BIO_ADDRINFO_free(c->addr_first);
        c->addr_first = nullptr;
        c->addr_iter = nullptr;
        b->flags = 0;
        return 0;
    case BIO_CMD_CONNECT:
        return acpt_state(b, c);
    case BIO_CMD_SET_ACCEPT:
        return set_accept(b, c, num, ptr);
    case BIO_CMD_GET_ACCEPT:
        return get_accept(b, c, num, ptr);
    // Affects only the sockets accepted later, through accepted_mode; the listener's mode is
    // bind_mode.
    case BIO_CMD_SET_NBIO:
        if (num != 0)
            c->accepted_mode |= BIO_SOCK_NONBLOCK;
        else
            c->accepted_mode &= ~BIO_SOCK_NONBLOCK;
        return 1;
    // Adopts an existing listening descriptor and skips lookup and listen; num decides whether it
    // is closed on free.
    case BIO_CMD_SET_FD:
        close_listener(b, c);
        c->accept_sock = b->num = *static_cast<int *>(ptr);
        c->state = st_accept;
        b->shutdown = static_cast<int>(num);
        b->init = 1;
        return 1;
    case BIO_CMD_GET_FD:
        if (b->init == 0)
            return -1;
        if (ptr != nullptr)
            *static_cast<int *>(ptr) = c->accept_sock;
        return c->accept_sock;
    case BIO_CMD_GET_CLOSE:
        return b->shutdown;
    case BIO_CMD_SET_CLOSE:
        b->shutdown = static_cast<int>(num);
        return 1;
    case BIO_CMD_PENDING:
    case BIO_CMD_WPENDING:
        return 0;
    case BIO_CMD_FLUSH:
    case BIO_CMD_DUP:
        return 1;
    case BIO_CMD_SET_BIND_MODE:
        c->bind_mode = static_cast<int>(num);
        return 1;
    case BIO_CMD_GET_BIND_MODE:
        return c->bind_mode;
    case BIO_CMD_EOF:
        // End of data is asked of the accepted stream; with none, the answer is 0.
        return b->next_bio != nullptr ? BIO_ctrl(b->next_bio, cmd, num, ptr) : 0;
    default:
        return 0;
    }
}

constexpr BIO_METH_TABLE acpt_method = {
    BIO_TYPE_ACCEPT, "socket accept", bwrite_conv, acpt_write, bread_conv, acpt_read,
    acpt_puts,       nullptr,         acpt_ctrl,   acpt_new,   acpt_free,  nullptr,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_accept(void)
{
    return &acpt_method;
}

KORVID_API BIO *BIO_new_accept(const char *host_port)
{
    // Returns null if allocation fails or host_port is rejected; in the latter case the stream is
    // freed first.
    BIO *b = BIO_new(BIO_s_accept());
    if (b == nullptr)
        return nullptr;
    if (BIO_set_accept_name(b, host_port) > 0)
        return b;
    BIO_free(b);
    return nullptr;
}

} // extern "C"
