// SPDX-License-Identifier: Apache-2.0
/*
 * Network streams on the loopback interface only: host and service texts,
 * lookups of numeric hosts and "localhost", accept and connect streams in
 * blocking and non-blocking use, the readiness wait, and writes to a peer
 * that went away.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "bio/bio_test_util.h"
#include "support/fork.h"

using bio_test::err;
using bio_test::pop_error;

namespace {

// Copies a library-allocated string and frees it with KORVID_free, so each result can be compared
// in one expression; a null pointer becomes the text "(null)", which is how the tables below mark
// an absent host or service.
std::string take(char *s)
{
    std::string r = s != nullptr ? s : "(null)";
    KORVID_free(s);
    return r;
}

// The priority decides what a lone token means: "8080" with BIO_PARSE_PRIO_SERV comes back as a
// service, "example" with BIO_PARSE_PRIO_HOST as a host. A "*" host and an empty service after ':'
// both come back as null.
TEST(NetAddress, ParseHostServ)
{
    const struct {
        const char *text;
        int prio;
        const char *host, *service; /* "(null)" for none */
        // When non-zero, the parse must return 0 and raise this BIO reason; the host and service
        // columns of that row are then not looked at.
        int reason;                 /* 0 when it parses */
    } cases[] = {
        {"[::1]:443", BIO_PARSE_PRIO_HOST, "::1", "443", 0},
        {"[::1]", BIO_PARSE_PRIO_SERV, "::1", "(null)", 0},
        {"::1", BIO_PARSE_PRIO_HOST, "", "", BIO_R_AMBIGUOUS_HOST_OR_SERVICE},
        {"[::1]x", BIO_PARSE_PRIO_HOST, "", "", BIO_R_MALFORMED_HOST_OR_SERVICE},
        {"[::1", BIO_PARSE_PRIO_HOST, "", "", BIO_R_MALFORMED_HOST_OR_SERVICE},
        {"[::1]:a:b", BIO_PARSE_PRIO_HOST, "", "", BIO_R_MALFORMED_HOST_OR_SERVICE},
        {"*:443", BIO_PARSE_PRIO_HOST, "(null)", "443", 0},
        {"8080", BIO_PARSE_PRIO_SERV, "(null)", "8080", 0},
        {"example", BIO_PARSE_PRIO_HOST, "example", "(null)", 0},
        {"localhost:", BIO_PARSE_PRIO_HOST, "localhost", "(null)", 0},
        {"127.0.0.1:http", BIO_PARSE_PRIO_SERV, "127.0.0.1", "http", 0},
    };
    for (const auto &c : cases) {
        char *host = nullptr, *service = nullptr;
        const int r = BIO_parse_hostserv(c.text, &host, &service, c.prio);
        // On a failing parse the outputs are not inspected or freed, and pop_error takes the
        // raised reason off the queue.
        if (c.reason != 0) {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, c.reason)) << c.text;
            continue;
        }
        EXPECT_EQ(r, 1) << c.text;
        // take frees both strings after the comparison, so each successful row releases what the
        // parse allocated.
        EXPECT_EQ(take(host), c.host) << c.text;
        EXPECT_EQ(take(service), c.service) << c.text;
    }
}

TEST(NetAddress, LookupNumericAndLocalhost)
{
    BIO_ADDRINFO *res = nullptr;
    // A numeric client lookup limited to AF_INET streams must give a TCP entry whose port and raw
    // address match the texts passed in.
    ASSERT_EQ(BIO_lookup_ex("127.0.0.1", "443", BIO_LOOKUP_CLIENT, AF_INET, SOCK_STREAM, 0, &res), 1);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(BIO_ADDRINFO_family(res), AF_INET);
    EXPECT_EQ(BIO_ADDRINFO_protocol(res), IPPROTO_TCP);
    const BIO_ADDR *a = BIO_ADDRINFO_address(res);
    EXPECT_EQ(ntohs(BIO_ADDR_rawport(a)), 443);
    unsigned char raw[16];
    size_t rawlen = 0;
    ASSERT_EQ(BIO_ADDR_rawaddress(a, raw, &rawlen), 1);
    EXPECT_EQ(rawlen, 4u);
    // The four raw bytes are the network-order form of the dotted text checked on the next line.
    EXPECT_EQ(0, std::memcmp(raw, "\x7f\x00\x00\x01", 4));
    EXPECT_EQ(take(BIO_ADDR_hostname_string(a, 1)), "127.0.0.1");
    EXPECT_EQ(take(BIO_ADDR_service_string(a, 1)), "443");
    BIO_ADDRINFO_free(res);

    res = nullptr;
    // With AF_UNSPEC, "localhost" may resolve to IPv4, IPv6 or both. The loop checks every entry,
    // so the test holds whatever mix the resolver returns.
    ASSERT_EQ(BIO_lookup("localhost", "0", BIO_LOOKUP_SERVER, AF_UNSPEC, SOCK_DGRAM, &res), 1);
    for (const BIO_ADDRINFO *p = res; p != nullptr; p = BIO_ADDRINFO_next(p)) {
        EXPECT_TRUE(BIO_ADDRINFO_family(p) == AF_INET || BIO_ADDRINFO_family(p) == AF_INET6);
        EXPECT_EQ(BIO_ADDRINFO_protocol(p), IPPROTO_UDP);
    }
    BIO_ADDRINFO_free(res);

    // The family argument is not an address family the lookup accepts, so the call fails with
    // BIO_R_UNSUPPORTED_PROTOCOL_FAMILY.
    EXPECT_EQ(BIO_lookup("127.0.0.1", "1", BIO_LOOKUP_CLIENT, 12345, SOCK_STREAM, &res), 0);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_PROTOCOL_FAMILY));
}

TEST(NetAddress, LocalPathMustFit)
{
    BIO_ADDRINFO *res = nullptr;
    ASSERT_EQ(BIO_lookup("/tmp/korvid.sock", nullptr, BIO_LOOKUP_CLIENT, AF_UNIX, SOCK_STREAM, &res), 1);
    EXPECT_EQ(BIO_ADDRINFO_family(res), AF_UNIX);
    EXPECT_EQ(BIO_ADDRINFO_protocol(res), 0);
    EXPECT_EQ(take(BIO_ADDR_path_string(BIO_ADDRINFO_address(res))), "/tmp/korvid.sock");
    BIO_ADDRINFO_free(res);

    // These lengths pin the boundary: a 107-character path is accepted and read back unchanged,
    // while 108 characters fails with BIO_R_LENGTH_TOO_LONG and leaves res null.
    const std::string longest(107, 'p'), too_long(108, 'p');
    res = nullptr;
    ASSERT_EQ(BIO_lookup(longest.c_str(), nullptr, BIO_LOOKUP_CLIENT, AF_UNIX, SOCK_STREAM, &res), 1);
    EXPECT_EQ(take(BIO_ADDR_path_string(BIO_ADDRINFO_address(res))), longest);
    BIO_ADDRINFO_free(res);
    res = nullptr;
    EXPECT_EQ(BIO_lookup(too_long.c_str(), nullptr, BIO_LOOKUP_CLIENT, AF_UNIX, SOCK_STREAM, &res), 0);
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_LENGTH_TOO_LONG));
}

// Reports IPv6 loopback as usable only if a stream socket can be created and bound to ::1 with
// port 0. The probe socket is closed before returning, so no port stays held.
bool have_ipv6_loopback()
{
    const int s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    struct sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}

/* Writes all of text, then reads exactly as many bytes back from the other side. */
void exchange(BIO *from, BIO *to, const std::string &text)
{
    // The whole text must go out in one write call. Reads loop because a stream read may return
    // fewer bytes; the ASSERT_GT ends the helper on EOF or error instead of looping forever.
    ASSERT_EQ(BIO_write(from, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    std::string got;
    char buf[256];
    while (got.size() < text.size()) {
        const int n = BIO_read(to, buf, sizeof(buf));
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, text);
}

TEST(NetStreams, AcceptAndConnectOverLoopback)
{
    // IPv6 is tried only where the loopback probe succeeds, so hosts without ::1 still run the
    // IPv4 pass.
    std::vector<const char *> hosts = {"127.0.0.1"};
    if (have_ipv6_loopback())
        hosts.push_back("[::1]");
    for (const char *host : hosts) {
        SCOPED_TRACE(host);
        // Port 0 lets the system pick a free port, which is read back from the acceptor after its
        // first call.
        BIO *acpt = BIO_new_accept((std::string(host) + ":0").c_str());
        ASSERT_NE(acpt, nullptr);
        ASSERT_EQ(BIO_do_accept(acpt), 1) << "the first call only listens";
        EXPECT_EQ(BIO_next(acpt), nullptr);
        const std::string port = BIO_get_accept_port(acpt);
        EXPECT_NE(port, "0");
        // A leading '[' marks the bracketed IPv6 form, so the acceptor's family must follow it.
        EXPECT_EQ(BIO_get_accept_ip_family(acpt), host[0] == '[' ? BIO_FAMILY_IPV6 : BIO_FAMILY_IPV4);

        BIO *conn = BIO_new_connect((std::string(host) + ":" + port).c_str());
        ASSERT_NE(conn, nullptr);
        BIO_set_nbio(conn, 1);
        // On loopback a non-blocking connect may finish at once. Otherwise it must report -1 as a
        // retry of the special kind, with BIO_RR_CONNECT as the reason.
        long r = BIO_do_connect(conn);
        if (r <= 0) {
            EXPECT_EQ(r, -1);
            EXPECT_NE(BIO_should_retry(conn), 0);
            EXPECT_NE(BIO_should_io_special(conn), 0);
            EXPECT_EQ(BIO_get_retry_reason(conn), BIO_RR_CONNECT);
        }
        ASSERT_EQ(BIO_do_accept(acpt), 1) << "the second call accepts";
        // BIO_pop detaches the accepted connection from the acceptor, so it can be read, written
        // and freed on its own.
        BIO *server = BIO_pop(acpt);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(BIO_method_type(server), BIO_TYPE_SOCKET);
        // Waits for the socket to become writable (0 selects writing, as the wait test below
        // shows), with an absolute deadline ten seconds ahead, until the connect completes.
        while ((r = BIO_do_connect(conn)) < 0) {
            ASSERT_NE(BIO_should_retry(conn), 0);
            ASSERT_EQ(
                BIO_socket_wait(static_cast<int>(BIO_get_fd(conn, nullptr)), 0, std::time(nullptr) + 10), 1);
        }
        ASSERT_EQ(r, 1);
        const char *peer_port = BIO_get_peer_port(acpt);
        ASSERT_NE(peer_port, nullptr);
        EXPECT_NE(std::string(peer_port), "0");

        // Blocking mode is restored so the reads in exchange wait for data rather than failing
        // with a retry.
        BIO_set_nbio(conn, 0);
        exchange(conn, server, "hello from the client\n");
        // 100000 bytes is far more than exchange's 256-byte read buffer, so the data arrives over
        // many reads.
        exchange(server, conn, std::string(100000, 's'));

        // Freeing the server side closes its socket, so the client's next read returns 0 and the
        // stream reports EOF.
        BIO_free(server);
        char byte;
        EXPECT_EQ(BIO_read(conn, &byte, 1), 0);
        EXPECT_EQ(BIO_eof(conn), 1);
        BIO_free_all(conn);
        BIO_free_all(acpt);
    }
}

TEST(NetStreams, NonBlockingAcceptRetriesUntilAClientComes)
{
    BIO *acpt = BIO_new_accept("127.0.0.1:0");
    BIO_set_nbio_accept(acpt, 1);
    ASSERT_EQ(BIO_do_accept(acpt), 1);
    // With no client pending, the non-blocking acceptor returns -1 as a retry with BIO_RR_ACCEPT
    // and queues no error.
    EXPECT_EQ(BIO_do_accept(acpt), -1);
    EXPECT_NE(BIO_should_retry(acpt), 0);
    EXPECT_EQ(BIO_get_retry_reason(acpt), BIO_RR_ACCEPT);
    EXPECT_EQ(ERR_peek_error(), 0u) << "a retry is no error";

    BIO *conn = BIO_new_connect((std::string("127.0.0.1:") + BIO_get_accept_port(acpt)).c_str());
    ASSERT_EQ(BIO_do_connect_retry(conn, 10, 50), 1);
    int tries = 0;
    long r;
    // Each retry waits for the listening socket to become readable (1 selects reading); the count
    // caps the loop at 1000 retries.
    while ((r = BIO_do_accept(acpt)) != 1 && tries++ < 1000)
        ASSERT_EQ(BIO_socket_wait(static_cast<int>(BIO_get_fd(acpt, nullptr)), 1, std::time(nullptr) + 10),
                  1);
    ASSERT_EQ(r, 1);
    BIO *server = BIO_pop(acpt);
    exchange(server, conn, "pong");
    BIO_free(server);
    BIO_free_all(conn);
    BIO_free_all(acpt);
}

/*
 * A listener whose queue is full drops new handshakes, so a non-blocking
 * connect to it stays in flight: it must not be reported connected while
 * the socket is not yet writable, whatever its pending error says.
 */
TEST(NetStreams, ConnectInFlightIsNotConnected)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(bind(l, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
    // A backlog of 0 keeps the accept queue as short as the system allows, so later handshakes are
    // left pending.
    ASSERT_EQ(listen(l, 0), 0);
    // Reads back the port that bind chose for port 0.
    ASSERT_EQ(getsockname(l, reinterpret_cast<struct sockaddr *>(&a), &alen), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    /* Fill the queue with handshakes that completed but were never accepted. */
    std::vector<BIO *> fillers;
    BIO *conn = nullptr;
    // Each attempt gets up to 300 ms. One that connects is kept open as a filler so it stays
    // queued; the first one still pending becomes conn and ends the loop. Up to eight attempts are
    // made.
    for (int i = 0; i < 8 && conn == nullptr; i++) {
        BIO *c = BIO_new_connect(target.c_str());
        BIO_set_nbio(c, 1);
        long r = BIO_do_connect(c);
        if (r < 0) {
            struct pollfd p = {static_cast<int>(BIO_get_fd(c, nullptr)), POLLOUT, 0};
            poll(&p, 1, 300);
            r = BIO_do_connect(c);
        }
        if (r == 1)
            fillers.push_back(c);
        else
            conn = c; /* still in flight after a good while on loopback */
    }
    ASSERT_NE(conn, nullptr) << "every handshake reported connected, though the queue holds one";
    // Asking again must still give a retry with BIO_RR_CONNECT and no queued error, not a
    // connected or failed result.
    EXPECT_EQ(BIO_do_connect(conn), -1);
    EXPECT_NE(BIO_should_retry(conn), 0);
    EXPECT_EQ(BIO_get_retry_reason(conn), BIO_RR_CONNECT);
    EXPECT_EQ(ERR_peek_error(), 0u);
    BIO_free_all(conn);
    for (BIO *c : fillers)
        BIO_free_all(c);
    close(l);
}

TEST(NetStreams, ConnectErrorsAreReported)
{
    /* A port nobody listens on: a loopback connect is refused at once. */
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &alen), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    // Clearing first makes the oldest popped error the one from this connect.
    ERR_clear_error();
    BIO *conn = BIO_new_connect(target.c_str());
    EXPECT_EQ(BIO_do_connect(conn), 0);
    // Walks the queue from oldest to newest. The system error ECONNREFUSED must come first and the
    // BIO connect error last.
    std::string first = pop_error(), last;
    for (std::string e = first; !e.empty(); e = pop_error())
        last = e;
    EXPECT_EQ(first, err(ERR_LIB_SYS, ECONNREFUSED));
    EXPECT_EQ(last, err(ERR_LIB_BIO, BIO_R_CONNECT_ERROR));
    BIO_free_all(conn);

    conn = BIO_new_connect(target.c_str());
    BIO_set_nbio(conn, 1);
    long r;
    int tries = 0;
    // In non-blocking use the failure appears after one or more retries; the loop allows up to 100
    // waits with two-second deadlines, and the final result must be 0.
    while ((r = BIO_do_connect(conn)) < 0 && tries++ < 100)
        BIO_socket_wait(static_cast<int>(BIO_get_fd(conn, nullptr)), 0, std::time(nullptr) + 2);
    EXPECT_EQ(r, 0);
    bool nbio_error = false;
    // Either BIO reason counts, since the refusal may show up as a plain or a non-blocking connect
    // error.
    for (std::string e = pop_error(); !e.empty(); e = pop_error())
        nbio_error |=
            e == err(ERR_LIB_BIO, BIO_R_NBIO_CONNECT_ERROR) || e == err(ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
    EXPECT_TRUE(nbio_error);
    BIO_free_all(conn);
    close(s);

    // A connect stream with neither host nor service fails at once with its own reason.
    BIO *empty = BIO_new(BIO_s_connect());
    EXPECT_EQ(BIO_do_connect(empty), 0);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED));
    BIO_free(empty);
}

TEST(NetStreams, WriteToClosedPeerRaisesNoSignal)
{
    KVD_IN_CHILD({
        /* With the default disposition a SIGPIPE would end this child. */
        signal(SIGPIPE, SIG_DFL);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        BIO *b = BIO_new_socket(sv[0], BIO_CLOSE_FLAG);
        close(sv[1]);
        EXPECT_EQ(BIO_write(b, "x", 1), -1);
        EXPECT_EQ(BIO_should_retry(b), 0);
        EXPECT_EQ(BIO_puts(b, "more"), -1);
        BIO_free(b);
    });
}

TEST(NetSockets, SocketWaitAndOptions)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A deadline already in the past returns 0 without waiting, even for readiness that may come
    // later.
    EXPECT_EQ(BIO_socket_wait(sv[0], 1, std::time(nullptr) - 1), 0) << "a deadline already passed";
    EXPECT_EQ(BIO_socket_wait(sv[0], 0, std::time(nullptr) + 5), 1) << "writable at once";
    ASSERT_EQ(write(sv[1], "r", 1), 1);
    EXPECT_EQ(BIO_socket_wait(sv[0], 1, std::time(nullptr) + 5), 1);
    EXPECT_EQ(BIO_socket_nbio(sv[0], 1), 1);
    char c;
    ASSERT_EQ(read(sv[0], &c, 1), 1);
    errno = 0;
    // The non-blocking read with nothing pending fails. The next line's -1 makes
    // BIO_sock_should_retry look at the errno left by that read, which must count as retryable.
    EXPECT_EQ(read(sv[0], &c, 1), -1);
    EXPECT_EQ(BIO_sock_should_retry(-1), 1);
    EXPECT_EQ(BIO_sock_error(sv[0]), 0);
    close(sv[0]);
    close(sv[1]);

    // These errno values must count as non-fatal and the next three as fatal; each failure message
    // carries the number that failed.
    for (int e : {EINTR, EAGAIN, EPROTO, ENOTCONN, EALREADY, EINPROGRESS})
        EXPECT_EQ(BIO_sock_non_fatal_error(e), 1) << e;
    for (int e : {ECONNREFUSED, EPIPE, EBADF})
        EXPECT_EQ(BIO_sock_non_fatal_error(e), 0) << e;

    // A descriptor of -1 is rejected before any connect, with BIO_R_INVALID_SOCKET.
    EXPECT_EQ(BIO_connect(-1, nullptr, 0), 0);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_INVALID_SOCKET));
}

} // namespace
