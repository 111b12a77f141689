// SPDX-License-Identifier: Apache-2.0
/*
 * Socket addresses and the pieces the socket, connect, accept and datagram
 * streams share.
 */
#ifndef KVD_BIO_SOCK_LOCAL_H
#define KVD_BIO_SOCK_LOCAL_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <korvid/bio.h>

union bio_addr_st {
    struct sockaddr sa;
    struct sockaddr_in6 s_in6;
    struct sockaddr_in s_in;
    struct sockaddr_un s_un;
};

struct bio_addrinfo_st {
    int bai_family;
    int bai_socktype;
    int bai_protocol;
    BIO_ADDR bai_addr;
    BIO_ADDRINFO *bai_next;
};

namespace kvd {

/* The address's length as the socket calls want it; 0 for an unset one. */
socklen_t bio_addr_sockaddr_size(const BIO_ADDR *ap);
/* Fills ap from a socket address of the given size; false when the family is not one we hold. */
bool bio_addr_make(BIO_ADDR *ap, const struct sockaddr *sa);
/* The family selector of the connect and accept streams as a resolver family; -1 for others. */
int bio_family_selector_to_af(int selector);
/* The stream socket's read and write (never a SIGPIPE), with its retry and end-of-file rules. */
int bio_sock_read(BIO *b, char *out, int outl);
int bio_sock_write(BIO *b, const char *in, int inl);

} // namespace kvd

#endif
