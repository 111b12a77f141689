// SPDX-License-Identifier: Apache-2.0
/* The "TLS-GROUP" capability: the key-exchange groups the built-in providers offer. */
#include <cstring>
#include <strings.h>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "providers/common/provider_ctx.h"

namespace {

// name is what is advertised and internal the group name used inside the library, so an alias such
// as "P-256" maps to "prime256v1"; alg is the key type, id the TLS group number and secbits the
// security strength; the last four give the protocol version range.
struct TlsGroup {
    const char *name;
    const char *internal;
    const char *alg;
    unsigned int id;
    unsigned int secbits;
    int mintls, maxtls, mindtls, maxdtls;
};

// Protocol versions as they appear on the wire; DTLS numbers count down, so 0xFEFD (DTLS 1.2) is
// lower than 0xFEFF (DTLS 1.0).
constexpr int tls10 = 0x0301, tls12 = 0x0303, tls13 = 0x0304;
constexpr int dtls10 = 0xFEFF, dtls12 = 0xFEFD;

// Key type "EC", limited to TLS 1.0 through 1.2 and DTLS 1.0 through 1.2.
#define EC_OLD(name, internal, id, bits)                                                                     \
    {                                                                                                        \
        name, internal, "EC", id, bits, tls10, tls12, dtls10, dtls12                                         \
    }
// Key type given by the caller, from TLS 1.0 and DTLS 1.0, with both maximum fields 0.
#define EC_NEW(name, internal, alg, id, bits)                                                                \
    {                                                                                                        \
        name, internal, alg, id, bits, tls10, 0, dtls10, 0                                                   \
    }
// Advertised and internal names are the same, key type "DH", minimum TLS 1.3, and -1 in both DTLS
// fields.
#define FFDHE(name, id, bits)                                                                                \
    {                                                                                                        \
        name, name, "DH", id, bits, tls13, 0, -1, -1                                                         \
    }

/* An alias is its own entry with the values of the group before it. */
const TlsGroup groups[] = {
    EC_OLD("sect163k1", "sect163k1", 1, 80),
    EC_OLD("K-163", "sect163k1", 1, 80),
    EC_OLD("sect163r1", "sect163r1", 2, 80),
    EC_OLD("sect163r2", "sect163r2", 3, 80),
    EC_OLD("B-163", "sect163r2", 3, 80),
    EC_OLD("sect193r1", "sect193r1", 4, 80),
    EC_OLD("sect193r2", "sect193r2", 5, 80),
    EC_OLD("sect233k1", "sect233k1", 6, 112),
    EC_OLD("K-233", "sect233k1", 6, 112),
    EC_OLD("sect233r1", "sect233r1", 7, 112),
    EC_OLD("B-233", "sect233r1", 7, 112),
    EC_OLD("sect239k1", "sect239k1", 8, 112),
    EC_OLD("sect283k1", "sect283k1", 9, 128),
    EC_OLD("K-283", "sect283k1", 9, 128),
    EC_OLD("sect283r1", "sect283r1", 10, 128),
    EC_OLD("B-283", "sect283r1", 10, 128),
    EC_OLD("sect409k1", "sect409k1", 11, 192),
    EC_OLD("K-409", "sect409k1", 11, 192),
    EC_OLD("sect409r1", "sect409r1", 12, 192),
    EC_OLD("B-409", "sect409r1", 12, 192),
    EC_OLD("sect571k1", "sect571k1", 13, 256),
    EC_OLD("K-571", "sect571k1", 13, 256),
    EC_OLD("sect571r1", "sect571r1", 14, 256),
    EC_OLD("B-571", "sect571r1", 14, 256),
    EC_OLD("secp160k1", "secp160k1", 15, 80),
    EC_OLD("secp160r1", "secp160r1", 16, 80),
    EC_OLD("secp160r2", "secp160r2", 17, 80),
    EC_OLD("secp192k1", "secp192k1", 18, 80),
    EC_OLD("secp192r1", "prime192v1", 19, 80),
    EC_OLD("P-192", "prime192v1", 19, 80),
    EC_OLD("secp224k1", "secp224k1", 20, 112),
    EC_OLD("secp224r1", "secp224r1", 21, 112),
    EC_OLD("P-224", "secp224r1", 21, 112),
    EC_OLD("secp256k1", "secp256k1", 22, 128),
    EC_NEW("secp256r1", "prime256v1", "EC", 23, 128),
    EC_NEW("P-256", "prime256v1", "EC", 23, 128),
    EC_NEW("secp384r1", "secp384r1", "EC", 24, 192),
    EC_NEW("P-384", "secp384r1", "EC", 24, 192),
    EC_NEW("secp521r1", "secp521r1", "EC", 25, 256),
    EC_NEW("P-521", "secp521r1", "EC", 25, 256),
    EC_OLD("brainpoolP256r1", "brainpoolP256r1", 26, 128),
    EC_OLD("brainpoolP384r1", "brainpoolP384r1", 27, 192),
    EC_OLD("brainpoolP512r1", "brainpoolP512r1", 28, 256),
    EC_NEW("x25519", "X25519", "X25519", 29, 128),
    EC_NEW("x448", "X448", "X448", 30, 224),
    FFDHE("ffdhe2048", 256, 112),
    FFDHE("ffdhe3072", 257, 128),
    FFDHE("ffdhe4096", 258, 128),
    FFDHE("ffdhe6144", 259, 128),
    FFDHE("ffdhe8192", 260, 192),
};

// Counts the entries, aliases included; adding or removing a group must change this number too.
static_assert(sizeof(groups) / sizeof(groups[0]) == 50);

// The parameter points into s rather than copying it, and its length excludes the terminating
// zero; every caller passes a string literal from the static table, so the pointer stays valid.
KVD_PARAM utf8(const char *key, const char *s)
{
    return {key, KVD_PARAM_UTF8_STRING, const_cast<char *>(s), std::strlen(s), KVD_PARAM_UNMODIFIED};
}

// Points at the field inside groups; the table is static, so the pointer outlives this call.
KVD_PARAM uint_param(const char *key, const unsigned int *v)
{
    return {key, KVD_PARAM_UNSIGNED_INTEGER, const_cast<unsigned int *>(v), sizeof(*v), KVD_PARAM_UNMODIFIED};
}

KVD_PARAM int_param(const char *key, const int *v)
{
    return {key, KVD_PARAM_INTEGER, const_cast<int *>(v), sizeof(*v), KVD_PARAM_UNMODIFIED};
}

} // namespace

// The capability name is compared without regard to case; any other name returns 0 without calling
// cb. Each of the 50 entries is reported with its own call, so "secp256r1" and "P-256" both arrive
// with id 23. A cb returning 0 stops the walk and makes the result 0; otherwise 1.
extern "C" int kvd_prov_get_capabilities(void *, const char *capability, KVD_CALLBACK *cb, void *arg)
{
    if (strcasecmp(capability, "TLS-GROUP") != 0)
        return 0;
    for (const TlsGroup &g : groups) {
        // The array lives only for one pass of the loop, so cb must copy whatever it keeps; the
        // final all-null entry marks its end.
        const KVD_PARAM params[] = {
            utf8(KVD_CAPABILITY_TLS_GROUP_NAME, g.name),
            utf8(KVD_CAPABILITY_TLS_GROUP_NAME_INTERNAL, g.internal),
            utf8(KVD_CAPABILITY_TLS_GROUP_ALG, g.alg),
            uint_param(KVD_CAPABILITY_TLS_GROUP_ID, &g.id),
            uint_param(KVD_CAPABILITY_TLS_GROUP_SECURITY_BITS, &g.secbits),
            int_param(KVD_CAPABILITY_TLS_GROUP_MIN_TLS, &g.mintls),
            int_param(KVD_CAPABILITY_TLS_GROUP_MAX_TLS, &g.maxtls),
            int_param(KVD_CAPABILITY_TLS_GROUP_MIN_DTLS, &g.mindtls),
            int_param(KVD_CAPABILITY_TLS_GROUP_MAX_DTLS, &g.maxdtls),
            {nullptr, 0, nullptr, 0, 0},
        };
        if (!cb(params, arg))
            return 0;
    }
    return 1;
}
