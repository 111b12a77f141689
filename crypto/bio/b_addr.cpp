// SPDX-License-Identifier: Apache-2.0
/*
 * Socket addresses, host and service texts, and name resolution.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/bio/bio_sock_local.h"
#include "crypto/internal/err.h"

namespace kvd {

// The length to pass to socket calls for the stored family; AF_UNSPEC and unknown families give 0,
// which makes getnameinfo fail for an empty address.
socklen_t bio_addr_sockaddr_size(const BIO_ADDR *ap)
{
    switch (ap->sa.sa_family) {
    case AF_INET:
        return sizeof(ap->s_in);
    case AF_INET6:
        return sizeof(ap->s_in6);
    case AF_UNIX:
        return sizeof(ap->s_un);
    default:
        return 0;
    }
}

// Copies only as many bytes as the family's own structure holds; a family other than AF_INET,
// AF_INET6 or AF_UNIX returns false and copy_list then drops that entry.
bool bio_addr_make(BIO_ADDR *ap, const struct sockaddr *sa)
{
    switch (sa->sa_family) {
    case AF_INET:
        std::memcpy(&ap->s_in, sa, sizeof(ap->s_in));
        return true;
    case AF_INET6:
        std::memcpy(&ap->s_in6, sa, sizeof(ap->s_in6));
        return true;
    case AF_UNIX:
        std::memcpy(&ap->s_un, sa, sizeof(ap->s_un));
        return true;
    default:
        return false;
    }
}

// Unknown selectors map to -1.
int bio_family_selector_to_af(int selector)
{
    switch (selector) {
    case BIO_FAMILY_IPANY:
        return AF_UNSPEC;
    case BIO_FAMILY_IPV4:
        return AF_INET;
    case BIO_FAMILY_IPV6:
        return AF_INET6;
    default:
        return -1;
    }
}

} // namespace kvd

namespace {

/* The resolver's failure: out of memory, a system error, or its own message. */
void raise_gai(int code, const char *call)
{
    // EAI_SYSTEM means the cause is in errno, so errno is reported along with the call's name;
    // every other code is reported with the resolver's own text.
    if (code == EAI_MEMORY) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
    } else if (code == EAI_SYSTEM) {
        KVD_BIO_RAISE_SYS(errno, "calling %s()", call);
    } else {
        KVD_RAISE_DATA(ERR_LIB_BIO, ERR_R_SYS_LIB, "%s", gai_strerror(code));
    }
}

/* The host and service of an address through the system's name-info call; false with an error raised. */
bool name_info(const BIO_ADDR *ap, int numeric, char **host, char **service)
{
    char h[NI_MAXHOST];
    char s[NI_MAXSERV];
    // With numeric set, both host and service come out as numbers and no name lookup is done.
    const int flags = numeric != 0 ? NI_NUMERICHOST | NI_NUMERICSERV : 0;
    const int rc = getnameinfo(&ap->sa, kvd::bio_addr_sockaddr_size(ap), h, sizeof(h), s, sizeof(s), flags);
    if (rc != 0) {
        raise_gai(rc, "getnameinfo");
        return false;
    }
    /* Some resolvers leave the service empty for a port without a name. */
    if (s[0] == '\0')
        std::snprintf(s, sizeof(s), "%d", ntohs(BIO_ADDR_rawport(ap)));
    if (host != nullptr && (*host = KORVID_strdup(h)) == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return false;
    }
    if (service != nullptr && (*service = KORVID_strdup(s)) == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        // The host is freed if the service copy fails, so a caller never gets one string without
        // the other.
        if (host != nullptr) {
            KORVID_free(*host);
            *host = nullptr;
        }
        return false;
    }
    return true;
}

/* A copy of [p, p + n), or NULL for an empty text or "*" (any). */
bool part(const char *p, size_t n, char **out)
{
    // A null out means the caller does not want this part; that is not an error.
    if (out == nullptr)
        return true;
    *out = nullptr;
    // Both an empty part and a lone "*" give null, so "*:443" and ":443" leave the host null.
    if (n == 0 || (n == 1 && *p == '*'))
        return true;
    *out = KORVID_strndup(p, n);
    if (*out == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return false;
    }
    return true;
}

BIO_ADDRINFO *new_entry(int family, int socktype, int protocol)
{
    // Zeroed memory leaves bai_next null and the address family 0 until the caller fills them.
    auto *bai = static_cast<BIO_ADDRINFO *>(KORVID_zalloc(sizeof(BIO_ADDRINFO)));
    if (bai == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    bai->bai_family = family;
    bai->bai_socktype = socktype;
    bai->bai_protocol = protocol;
    return bai;
}

/* One entry holding a local path; a path the address cannot hold is refused. */
BIO_ADDRINFO *local_entry(const char *path, int socktype)
{
    BIO_ADDRINFO *bai = new_entry(AF_UNIX, socktype, 0);
    if (bai == nullptr)
        return nullptr;
    // BIO_ADDR_rawmake refuses a path that is too long, and the half-built entry is then freed.
    if (BIO_ADDR_rawmake(&bai->bai_addr, AF_UNIX, path, std::strlen(path), 0) == 0) {
        KORVID_free(bai);
        return nullptr;
    }
    return bai;
}

/* The resolver's list, copied so that every list is freed one way. */
BIO_ADDRINFO *copy_list(const struct addrinfo *ai)
{
    BIO_ADDRINFO *head = nullptr;
    // tail always points at the slot for the next entry, so entries keep the resolver's order
    // without walking the list each time.
    BIO_ADDRINFO **tail = &head;
    for (; ai != nullptr; ai = ai->ai_next) {
        // Resolver entries with no address, or with a family the address cannot hold, are skipped,
        // so the result can be empty even when the resolver returned entries.
        if (ai->ai_addr == nullptr)
            continue;
        BIO_ADDRINFO *bai = new_entry(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (bai == nullptr) {
            // A failed allocation frees everything copied so far and returns null.
            BIO_ADDRINFO_free(head);
            return nullptr;
        }
        if (!kvd::bio_addr_make(&bai->bai_addr, ai->ai_addr)) {
            KORVID_free(bai);
            continue;
        }
        *tail = bai;
        tail = &bai->bai_next;
    }
    return head;
}

} // namespace

extern "C" {

KORVID_API BIO_ADDR *BIO_ADDR_new(void)
{
    auto *ap = static_cast<BIO_ADDR *>(KORVID_zalloc(sizeof(BIO_ADDR)));
    if (ap == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // Zeroed memory is set explicitly to AF_UNSPEC, the family every accessor treats as "no
    // address".
    ap->sa.sa_family = AF_UNSPEC;
    return ap;
}

KORVID_API void BIO_ADDR_free(BIO_ADDR *ap)
{
    KORVID_free(ap);
}

KORVID_API void BIO_ADDR_clear(BIO_ADDR *ap)
{
    std::memset(ap, 0, sizeof(*ap));
    ap->sa.sa_family = AF_UNSPEC;
}

KORVID_API int BIO_ADDR_rawmake(BIO_ADDR *ap, int family, const void *where, size_t wherelen,
                                unsigned short port)
{
    if (family == AF_UNIX) {
        // The path must fit with a terminating NUL: if sun_path held 108 bytes, a 107-byte path
        // would fit and a 108-byte one would be refused. BIO_ADDR_clear zeroes the structure
        // first, so the NUL is already there.
        if (wherelen + 1 > sizeof(ap->s_un.sun_path)) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_LENGTH_TOO_LONG);
            return 0;
        }
        BIO_ADDR_clear(ap);
        ap->s_un.sun_family = AF_UNIX;
        std::memcpy(ap->s_un.sun_path, where, wherelen);
        return 1;
    }
    // IPv4 and IPv6 require the raw address length to match exactly; the port is stored as given
    // and is read back the same way by BIO_ADDR_rawport, which name_info treats as network byte
    // order.
    if (family == AF_INET && wherelen == sizeof(struct in_addr)) {
        BIO_ADDR_clear(ap);
        ap->s_in.sin_family = AF_INET;
        ap->s_in.sin_port = port;
        std::memcpy(&ap->s_in.sin_addr, where, wherelen);
        return 1;
    }
    if (family == AF_INET6 && wherelen == sizeof(struct in6_addr)) {
        BIO_ADDR_clear(ap);
        ap->s_in6.sin6_family = AF_INET6;
        ap->s_in6.sin6_port = port;
        std::memcpy(&ap->s_in6.sin6_addr, where, wherelen);
        return 1;
    }
    // Any other family or length returns 0 with no error raised.
    return 0;
}

KORVID_API int BIO_ADDR_family(const BIO_ADDR *ap)
{
    return ap->sa.sa_family;
}

KORVID_API int BIO_ADDR_rawaddress(const BIO_ADDR *ap, void *p, size_t *l)
{
    const void *addr;
    size_t len;
    switch (ap->sa.sa_family) {
    case AF_INET:
        addr = &ap->s_in.sin_addr;
        len = sizeof(ap->s_in.sin_addr);
        break;
    case AF_INET6:
        addr = &ap->s_in6.sin6_addr;
        len = sizeof(ap->s_in6.sin6_addr);
        break;
    case AF_UNIX:
        addr = ap->s_un.sun_path;
        // For a local path the length is the text length, so the copy does not include the
        // terminating NUL.
        len = std::strlen(ap->s_un.sun_path);
        break;
    default:
        return 0;
    }
    // Passing p as null only reports the length, letting a caller size its buffer before a second
    // call.
    if (p != nullptr)
        std::memcpy(p, addr, len);
    if (l != nullptr)
        *l = len;
    return 1;
}

KORVID_API unsigned short BIO_ADDR_rawport(const BIO_ADDR *ap)
{
    if (ap->sa.sa_family == AF_INET)
        return ap->s_in.sin_port;
    // Local and unset addresses have no port and give 0.
    if (ap->sa.sa_family == AF_INET6)
        return ap->s_in6.sin6_port;
    return 0;
}

KORVID_API char *BIO_ADDR_hostname_string(const BIO_ADDR *ap, int numeric)
{
    char *host = nullptr;
    // The returned string is newly allocated and the caller must free it; null means the lookup or
    // the copy failed and an error was raised.
    return name_info(ap, numeric, &host, nullptr) ? host : nullptr;
}

KORVID_API char *BIO_ADDR_service_string(const BIO_ADDR *ap, int numeric)
{
    char *service = nullptr;
    return name_info(ap, numeric, nullptr, &service) ? service : nullptr;
}

KORVID_API char *BIO_ADDR_path_string(const BIO_ADDR *ap)
{
    if (ap->sa.sa_family != AF_UNIX)
        return nullptr;
    char *p = KORVID_strdup(ap->s_un.sun_path);
    if (p == nullptr)
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
    return p;
}

KORVID_API const BIO_ADDRINFO *BIO_ADDRINFO_next(const BIO_ADDRINFO *bai)
{
    return bai != nullptr ? bai->bai_next : nullptr;
}

KORVID_API int BIO_ADDRINFO_family(const BIO_ADDRINFO *bai)
{
    return bai != nullptr ? bai->bai_family : 0;
}

KORVID_API int BIO_ADDRINFO_socktype(const BIO_ADDRINFO *bai)
{
    return bai != nullptr ? bai->bai_socktype : 0;
}

KORVID_API int BIO_ADDRINFO_protocol(const BIO_ADDRINFO *bai)
{
    if (bai == nullptr)
        return 0;
    // A protocol of 0 on an IP entry is filled in from the socket type: TCP for streams, UDP for
    // datagrams, 0 otherwise.
    if (bai->bai_protocol != 0 || bai->bai_family == AF_UNIX)
        return bai->bai_protocol;
    switch (bai->bai_socktype) {
    case SOCK_STREAM:
        return IPPROTO_TCP;
    case SOCK_DGRAM:
        return IPPROTO_UDP;
    default:
        return 0;
    }
}

KORVID_API const BIO_ADDR *BIO_ADDRINFO_address(const BIO_ADDRINFO *bai)
{
    return bai != nullptr ? &bai->bai_addr : nullptr;
}

KORVID_API void BIO_ADDRINFO_free(BIO_ADDRINFO *bai)
{
    // The whole chain from this entry on is freed; the addresses are stored inside each entry, so
    // one free per entry is enough.
    while (bai != nullptr) {
        BIO_ADDRINFO *next = bai->bai_next;
        KORVID_free(bai);
        bai = next;
    }
}

KORVID_API int BIO_parse_hostserv(const char *hostserv, char **host, char **service, int hostserv_prio)
{
    const char *h = nullptr, *p = nullptr;
    size_t hl = 0, pl = 0;
    // Bracketed form, e.g. "[::1]:443" gives host "::1" and service "443". After ']' only the end
    // of the text or a single ':' followed by a service with no further colon is accepted.
    if (*hostserv == '[') {
        const char *close = std::strchr(hostserv, ']');
        if (close == nullptr
            || (close[1] != '\0' && (close[1] != ':' || std::strchr(close + 2, ':') != nullptr))) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_MALFORMED_HOST_OR_SERVICE);
            return 0;
        }
        h = hostserv + 1;
        hl = static_cast<size_t>(close - h);
        if (close[1] == ':') {
            p = close + 2;
            pl = std::strlen(p);
        }
    } else {
        const char *colon = std::strchr(hostserv, ':');
        // Without brackets, a second colon makes the split unclear, so text such as "::1" is
        // refused.
        if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_AMBIGUOUS_HOST_OR_SERVICE);
            return 0;
        }
        if (colon != nullptr) {
            h = hostserv;
            hl = static_cast<size_t>(colon - hostserv);
            p = colon + 1;
            pl = std::strlen(p);
        } else if (hostserv_prio == BIO_PARSE_PRIO_HOST) {
            h = hostserv;
            hl = std::strlen(hostserv);
        } else {
            p = hostserv;
            pl = std::strlen(hostserv);
        }
    }
    if (!part(h, hl, host))
        return 0;
    // If the service copy fails, the host copy is freed, so on failure neither output holds
    // memory.
    if (!part(p, pl, service)) {
        if (host != nullptr) {
            KORVID_free(*host);
            *host = nullptr;
        }
        return 0;
    }
    return 1;
}

KORVID_API int BIO_lookup_ex(const char *host, const char *service, int lookup_type, int family, int socktype,
                             int protocol, BIO_ADDRINFO **res)
{
    // For local sockets the host text is the path and service is ignored; one entry is built with
    // no resolver call.
    if (family == AF_UNIX) {
        if (host == nullptr) {
            KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
            return 0;
        }
        *res = local_entry(host, socktype);
        return *res != nullptr ? 1 : 0;
    }
    if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_PROTOCOL_FAMILY);
        return 0;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    if (lookup_type == BIO_LOOKUP_SERVER)
        hints.ai_flags |= AI_PASSIVE;
    // AI_ADDRCONFIG is used only for a named host with no family set, so that families the machine
    // has no address for are left out.
    if (host != nullptr && family == AF_UNSPEC)
        hints.ai_flags |= AI_ADDRCONFIG;

    struct addrinfo *ai = nullptr;
    int rc = getaddrinfo(host, service, &hints, &ai);
    const int first = rc;
    /* Without a configured address of any family, a numeric host still resolves. */
    if (rc != 0 && (hints.ai_flags & AI_ADDRCONFIG) != 0) {
        hints.ai_flags = (hints.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
        rc = getaddrinfo(host, service, &hints, &ai);
    }
    if (rc != 0) {
        // The error from the first call is reported, not the retry's, so the caller sees why the
        // named lookup failed.
        raise_gai(first, "getaddrinfo");
        return 0;
    }
    *res = copy_list(ai);
    // The resolver's list is freed right after copying; only the copied list, freed with
    // BIO_ADDRINFO_free, reaches the caller.
    freeaddrinfo(ai);
    if (*res == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_LOOKUP_RETURNED_NOTHING);
        return 0;
    }
    return 1;
}

KORVID_API int BIO_lookup(const char *host, const char *service, int lookup_type, int family, int socktype,
                          BIO_ADDRINFO **res)
{
    // Same as BIO_lookup_ex with protocol 0, which lets the resolver pick the protocol.
    return BIO_lookup_ex(host, service, lookup_type, family, socktype, 0, res);
}

} // extern "C"
