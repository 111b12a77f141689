// SPDX-License-Identifier: Apache-2.0
/*
 * Datagram streams on the loopback interface: sending to a peer, learning
 * the peer from what arrives, connected use, peeking, receive timeouts and
 * deadlines, and the MTU answers that depend on the peer's family.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/err.h>

namespace {

/* A datagram stream on a fresh UDP socket bound to 127.0.0.1; its address to *self. */
BIO *bound_dgram(BIO_ADDR *self)
{
    const int s = BIO_socket(AF_INET, SOCK_DGRAM, 0, 0);
    if (s < 0)
        return nullptr;
    const unsigned char loopback[4] = {127, 0, 0, 1};
    BIO_ADDR_rawmake(self, AF_INET, loopback, 4, 0);
    union BIO_sock_info_u info;
    info.addr = self;
    if (BIO_bind(s, self, 0) == 0 || BIO_sock_info(s, BIO_SOCK_INFO_ADDRESS, &info) == 0) {
        close(s);
        return nullptr;
    }
    return BIO_new_dgram(s, BIO_CLOSE_FLAG);
}

std::string port_of(const BIO_ADDR *a)
{
    return std::to_string(ntohs(BIO_ADDR_rawport(a)));
}

TEST(NetDatagram, PeersAreSetAndLearned)
{
    BIO_ADDR *a_addr = BIO_ADDR_new(), *b_addr = BIO_ADDR_new(), *peer = BIO_ADDR_new();
    BIO *a = bound_dgram(a_addr);
    BIO *b = bound_dgram(b_addr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BIO_method_type(a), BIO_TYPE_DGRAM);

    ASSERT_EQ(BIO_dgram_set_peer(a, b_addr), 1);
    ASSERT_EQ(BIO_write(a, "hello", 5), 5);
    char buf[64];
    ASSERT_EQ(BIO_read(b, buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    /* The sender became b's peer: the answer goes back without being told where. */
    ASSERT_GT(BIO_dgram_get_peer(b, peer), 0);
    EXPECT_EQ(port_of(peer), port_of(a_addr));
    ASSERT_EQ(BIO_write(b, "olleh", 5), 5);
    ASSERT_EQ(BIO_read(a, buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "olleh");

    /* Peeking leaves the datagram for the next read; a read takes one datagram only. */
    ASSERT_EQ(BIO_write(a, "one", 3), 3);
    ASSERT_EQ(BIO_write(a, "two", 3), 3);
    BIO_dgram_set_peek_mode(b, 1);
    ASSERT_EQ(BIO_read(b, buf, sizeof(buf)), 3);
    BIO_dgram_set_peek_mode(b, 0);
    ASSERT_EQ(BIO_read(b, buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    ASSERT_EQ(BIO_read(b, buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "two");

    /* Connected: the socket's own peer is used. */
    int fd = -1;
    BIO_get_fd(a, &fd);
    ASSERT_EQ(connect(fd, reinterpret_cast<const struct sockaddr *>(b_addr), sizeof(struct sockaddr_in)), 0);
    ASSERT_EQ(BIO_ctrl_set_connected(a, b_addr), 1);
    ASSERT_EQ(BIO_write(a, "conn", 4), 4);
    ASSERT_EQ(BIO_read(b, buf, sizeof(buf)), 4);

    BIO_free(a);
    BIO_free(b);
    BIO_ADDR_free(a_addr);
    BIO_ADDR_free(b_addr);
    BIO_ADDR_free(peer);
}

TEST(NetDatagram, TimeoutsAndDeadlines)
{
    BIO_ADDR *self = BIO_ADDR_new();
    BIO *b = bound_dgram(self);
    ASSERT_NE(b, nullptr);
    char buf[16];

    struct timeval tv = {0, 50000};
    ASSERT_EQ(BIO_ctrl(b, BIO_CMD_DGRAM_SET_RECV_TIMEOUT, 0, &tv), 1);
    struct timeval got = {};
    EXPECT_GT(BIO_ctrl(b, BIO_CMD_DGRAM_GET_RECV_TIMEOUT, 0, &got), 0);
    EXPECT_EQ(got.tv_usec / 10000, 5);
    EXPECT_EQ(BIO_read(b, buf, sizeof(buf)), -1);
    EXPECT_NE(BIO_should_retry(b), 0);
    EXPECT_NE(BIO_should_read(b), 0);
    EXPECT_EQ(BIO_dgram_recv_timedout(b), 1);
    EXPECT_EQ(BIO_dgram_recv_timedout(b), 0) << "reported once";

    /* Without a socket timeout, a deadline still ends the read, and the socket keeps no timeout. */
    struct timeval none = {0, 0};
    ASSERT_EQ(BIO_ctrl(b, BIO_CMD_DGRAM_SET_RECV_TIMEOUT, 0, &none), 1);
    struct timeval now, deadline, after;
    gettimeofday(&now, nullptr);
    const struct timeval step = {0, 100000};
    timeradd(&now, &step, &deadline);
    ASSERT_EQ(BIO_dgram_set_next_timeout(b, &deadline), 1);
    EXPECT_EQ(BIO_read(b, buf, sizeof(buf)), -1);
    EXPECT_NE(BIO_should_retry(b), 0);
    gettimeofday(&after, nullptr);
    EXPECT_FALSE(timercmp(&after, &deadline, <)) << "returned before the deadline";
    EXPECT_GT(BIO_ctrl(b, BIO_CMD_DGRAM_GET_RECV_TIMEOUT, 0, &got), 0);
    EXPECT_EQ(got.tv_sec, 0);
    EXPECT_EQ(got.tv_usec, 0);

    BIO_free(b);
    BIO_ADDR_free(self);
}

TEST(NetDatagram, MtuAnswersFollowThePeer)
{
    BIO *b = BIO_new_dgram(BIO_socket(AF_INET, SOCK_DGRAM, 0, 0), BIO_CLOSE_FLAG);
    BIO_ADDR *peer = BIO_ADDR_new();
    const unsigned char v4[4] = {127, 0, 0, 1};
    unsigned char v6[16] = {};
    v6[15] = 1;
    unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const struct {
        int family;
        const unsigned char *raw;
        size_t len;
        long fallback, overhead;
    } cases[] = {
        {AF_INET, v4, 4, 548, 28},
        {AF_INET6, v6, 16, 1232, 48},
        {AF_INET6, mapped, 16, 548, 28},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(BIO_ADDR_rawmake(peer, c.family, c.raw, c.len, htons(4433)), 1);
        ASSERT_EQ(BIO_dgram_set_peer(b, peer), 1);
        EXPECT_EQ(BIO_dgram_get_fallback_mtu(b), c.fallback);
        EXPECT_EQ(BIO_dgram_get_mtu_overhead(b), static_cast<unsigned int>(c.overhead));
    }
    EXPECT_EQ(BIO_ctrl(b, BIO_CMD_DGRAM_SET_MTU, 1400, nullptr), 1400);
    EXPECT_EQ(BIO_ctrl(b, BIO_CMD_DGRAM_GET_MTU, 0, nullptr), 1400);
    EXPECT_EQ(BIO_dgram_non_fatal_error(ENOTCONN), 0);
    EXPECT_EQ(BIO_dgram_non_fatal_error(EAGAIN), 1);
    BIO_free(b);
    BIO_ADDR_free(peer);
}

} // namespace
