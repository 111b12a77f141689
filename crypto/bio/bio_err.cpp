// SPDX-License-Identifier: Apache-2.0
/*
 * Reason texts of the stream library (32).
 */
#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"

namespace {

// Packs a reason with the stream library and function 0, giving the key that each table entry is
// looked up by.
constexpr unsigned long code(int reason)
{
    return ERR_PACK(ERR_LIB_BIO, 0, reason);
}

// Reason codes paired with their texts, ending in a {0, nullptr} entry that marks the end of the
// table.
constexpr ERR_STRING_ENTRY bio_reasons[] = {
    {code(BIO_R_ACCEPT_ERROR), "accept error"},
    {code(BIO_R_ADDRINFO_ADDR_IS_NOT_AF_INET), "addrinfo addr is not af inet"},
    {code(BIO_R_AMBIGUOUS_HOST_OR_SERVICE), "ambiguous host or service"},
    {code(BIO_R_BAD_FOPEN_MODE), "bad fopen mode"},
    {code(BIO_R_BROKEN_PIPE), "broken pipe"},
    {code(BIO_R_CONNECT_ERROR), "connect error"},
    {code(BIO_R_CONNECT_TIMEOUT), "connect timeout"},
    {code(BIO_R_GETHOSTBYNAME_ADDR_IS_NOT_AF_INET), "gethostbyname addr is not af inet"},
    {code(BIO_R_GETSOCKNAME_ERROR), "getsockname error"},
    {code(BIO_R_GETSOCKNAME_TRUNCATED_ADDRESS), "getsockname truncated address"},
    {code(BIO_R_GETTING_SOCKTYPE), "getting socktype"},
    {code(BIO_R_INVALID_ARGUMENT), "invalid argument"},
    {code(BIO_R_INVALID_SOCKET), "invalid socket"},
    {code(BIO_R_IN_USE), "in use"},
    {code(BIO_R_LENGTH_TOO_LONG), "length too long"},
    {code(BIO_R_LISTEN_V6_ONLY), "listen v6 only"},
    {code(BIO_R_LOOKUP_RETURNED_NOTHING), "lookup returned nothing"},
    {code(BIO_R_MALFORMED_HOST_OR_SERVICE), "malformed host or service"},
    {code(BIO_R_NBIO_CONNECT_ERROR), "nbio connect error"},
    {code(BIO_R_NO_ACCEPT_ADDR_OR_SERVICE_SPECIFIED), "no accept addr or service specified"},
    {code(BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED), "no hostname or service specified"},
    {code(BIO_R_NO_PORT_DEFINED), "no port defined"},
    {code(BIO_R_NO_SUCH_FILE), "no such file"},
    {code(BIO_R_TRANSFER_ERROR), "transfer error"},
    {code(BIO_R_TRANSFER_TIMEOUT), "transfer timeout"},
    {code(BIO_R_UNABLE_TO_BIND_SOCKET), "unable to bind socket"},
    {code(BIO_R_UNABLE_TO_CREATE_SOCKET), "unable to create socket"},
    {code(BIO_R_UNABLE_TO_KEEPALIVE), "unable to keepalive"},
    {code(BIO_R_UNABLE_TO_LISTEN_SOCKET), "unable to listen socket"},
    {code(BIO_R_UNABLE_TO_NODELAY), "unable to nodelay"},
    {code(BIO_R_UNABLE_TO_REUSEADDR), "unable to reuseaddr"},
    {code(BIO_R_UNAVAILABLE_IP_FAMILY), "unavailable ip family"},
    {code(BIO_R_UNINITIALIZED), "uninitialized"},
    {code(BIO_R_UNKNOWN_INFO_TYPE), "unknown info type"},
    {code(BIO_R_UNSUPPORTED_IP_FAMILY), "unsupported ip family"},
    {code(BIO_R_UNSUPPORTED_METHOD), "unsupported method"},
    {code(BIO_R_UNSUPPORTED_PROTOCOL_FAMILY), "unsupported protocol family"},
    {code(BIO_R_WRITE_TO_READ_ONLY_BIO), "write to read only BIO"},
    {code(BIO_R_WSASTARTUP), "WSAStartup"},
    {0, nullptr},
};

// Counts the entries, 39 reasons plus the end marker, so adding or removing a reason without
// changing this number stops the build.
static_assert(sizeof(bio_reasons) / sizeof(bio_reasons[0]) == 39 + 1);

} // namespace

// Hands the whole table, end marker included, to kvd::err_load_strings_if_new and returns what
// that call reports.
extern "C" int kvd_err_load_BIO_strings(void)
{
    return kvd::err_load_strings_if_new(bio_reasons);
}
