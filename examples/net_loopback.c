// SPDX-License-Identifier: Apache-2.0
/*
 * Network streams: a server (accept stream) and a client (connect stream)
 * in one process, talking over the loopback interface.
 *
 * The server listens on port 0, so the system picks a free port; the client
 * reads that port back and connects; the accept stream then pushes a socket
 * stream for the connection after itself, which the server takes with BIO_pop.
 */
#include <stdio.h>
#include <string.h>

#include <korvid/bio.h>
#include <korvid/err.h>

static int fail(const char *what)
{
    fprintf(stderr, "%s failed\n", what);
    ERR_print_errors_fp(stderr);
    return 1;
}

/* Reads exactly n bytes (a stream may deliver them in pieces). */
static int read_exactly(BIO *b, char *buf, int n)
{
    int got = 0;
    while (got < n) {
        int r = BIO_read(b, buf + got, n - got);
        if (r <= 0)
            return -1;
        got += r;
    }
    return got;
}

int main(void)
{
    BIO *acceptor, *client, *server;
    char target[64], buf[64];
    const char question[] = "ping";
    const char answer[] = "pong";

    /* The first BIO_do_accept binds and listens; it does not wait for a client. */
    acceptor = BIO_new_accept("127.0.0.1:0");
    if (acceptor == NULL || BIO_do_accept(acceptor) <= 0)
        return fail("listening");
    printf("listening on %s\n", BIO_get_accept_name(acceptor));

    snprintf(target, sizeof(target), "127.0.0.1:%s", BIO_get_accept_port(acceptor));
    client = BIO_new_connect(target);
    if (client == NULL || BIO_do_connect(client) <= 0)
        return fail("connecting");
    printf("client connected\n");

    /* The second BIO_do_accept waits for the connection and puts it after the acceptor. */
    if (BIO_do_accept(acceptor) <= 0)
        return fail("accepting");
    server = BIO_pop(acceptor);
    printf("server accepted a connection from %s\n", BIO_get_peer_name(acceptor));

    if (BIO_write(client, question, 4) != 4 || read_exactly(server, buf, 4) != 4)
        return fail("sending the question");
    printf("server read: %.4s\n", buf);
    if (BIO_write(server, answer, 4) != 4 || read_exactly(client, buf, 4) != 4)
        return fail("sending the answer");
    printf("client read: %.4s\n", buf);

    /* Closing one end is an end of data for the other. */
    BIO_free(server);
    printf("client read after the server closed: %d\n", BIO_read(client, buf, sizeof(buf)));

    BIO_free_all(client);
    BIO_free_all(acceptor);
    return 0;
}
