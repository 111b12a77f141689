// SPDX-License-Identifier: Apache-2.0
/*
 * AlgorithmIdentifier writers for the signature algorithms. Object
 * identifiers are encoded to DER at compile time from their dotted arcs.
 */
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "crypto/internal/der.h"

namespace {

// The complete DER encoding: tag, one length byte, and up to 30 content bytes.
struct Oid_der {
    unsigned char bytes[32];
    size_t len;
};

/* Tag 06, a short length, and the arcs in base 128 (the first two folded into one). */
consteval Oid_der encode_oid(std::initializer_list<uint32_t> arcs)
{
    // Content is capped at 30 bytes, so the length always fits the single short-form byte (under
    // 128). Because this runs at compile time, a write past the end fails the build rather than
    // running.
    unsigned char body[30] = {};
    size_t n = 0;
    auto put_arc = [&](uint32_t v) {
        unsigned char tmp[5];
        size_t k = 0;
        // Splits v into base-128 digits, least significant first. At least one digit is produced,
        // so arc 0 becomes 00, and five digits cover any 32-bit arc.
        do {
            tmp[k++] = static_cast<unsigned char>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        // The digits are emitted most significant first, with the high bit set on all but the
        // last. For example, 840 = 6·128 + 72 becomes 0x86 0x48.
        while (k > 0) {
            k--;
            body[n++] = static_cast<unsigned char>(tmp[k] | (k > 0 ? 0x80 : 0));
        }
    };
    const uint32_t *it = arcs.begin();
    // Needs at least two arcs. The first pair folds into 40·first + second, so 1.2 gives 42 (0x2A)
    // and 2.16 gives 96.
    put_arc(it[0] * 40 + it[1]);
    for (it += 2; it != arcs.end(); ++it)
        put_arc(*it);
    Oid_der out = {};
    out.bytes[0] = 0x06;
    out.bytes[1] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; i++)
        out.bytes[2 + i] = body[i];
    out.len = n + 2;
    return out;
}

/* Digest numbers of the object table. */
namespace md {
constexpr int md2 = 3, md5 = 4, sha1 = 64, mdc2 = 95, ripemd160 = 117, md4 = 257;
constexpr int sha256 = 672, sha384 = 673, sha512 = 674, sha224 = 675;
constexpr int sha512_224 = 1094, sha512_256 = 1095;
constexpr int sha3_224 = 1096, sha3_256 = 1097, sha3_384 = 1098, sha3_512 = 1099;
constexpr int sm3 = 1143;
} // namespace md

struct Md_oid {
    int mdnid;
    Oid_der oid;
};

/* 2.16.840.1.101.3.4.3: NIST signature algorithms. */
consteval Oid_der nist_sig(uint32_t n)
{
    return encode_oid({2, 16, 840, 1, 101, 3, 4, 3, n});
}

/* 1.2.840.113549.1.1: PKCS #1. */
consteval Oid_der pkcs1(uint32_t n)
{
    return encode_oid({1, 2, 840, 113549, 1, 1, n});
}

// Looked up by digest number with a linear search, so row order matters only if a number were
// repeated.
constexpr Md_oid dsa_oids[] = {
    {md::sha1, encode_oid({1, 2, 840, 10040, 4, 3})}, /* dsa-with-sha1 */
    {md::sha224, nist_sig(1)},
    {md::sha256, nist_sig(2)},
    {md::sha384, nist_sig(3)},
    {md::sha512, nist_sig(4)},
    {md::sha3_224, nist_sig(5)},
    {md::sha3_256, nist_sig(6)},
    {md::sha3_384, nist_sig(7)},
    {md::sha3_512, nist_sig(8)},
};

constexpr Md_oid ecdsa_oids[] = {
    {md::sha1, encode_oid({1, 2, 840, 10045, 4, 1})}, /* ecdsa-with-SHA1 */
    {md::sha224, encode_oid({1, 2, 840, 10045, 4, 3, 1})},
    {md::sha256, encode_oid({1, 2, 840, 10045, 4, 3, 2})},
    {md::sha384, encode_oid({1, 2, 840, 10045, 4, 3, 3})},
    {md::sha512, encode_oid({1, 2, 840, 10045, 4, 3, 4})},
    {md::sha3_224, nist_sig(9)},
    {md::sha3_256, nist_sig(10)},
    {md::sha3_384, nist_sig(11)},
    {md::sha3_512, nist_sig(12)},
};

// Only this table's identifiers are written with a NULL parameter, through the true passed in the
// RSA writer.
constexpr Md_oid rsa_oids[] = {
    {md::md2, pkcs1(2)},
    {md::md4, pkcs1(3)},
    {md::md5, pkcs1(4)},
    {md::sha1, pkcs1(5)},
    {md::sha256, pkcs1(11)},
    {md::sha384, pkcs1(12)},
    {md::sha512, pkcs1(13)},
    {md::sha224, pkcs1(14)},
    {md::sha512_224, pkcs1(15)},
    {md::sha512_256, pkcs1(16)},
    {md::mdc2, encode_oid({2, 5, 8, 3, 100})},           /* mdc2WithRSASignature */
    {md::ripemd160, encode_oid({1, 3, 36, 3, 3, 1, 2})}, /* ripemd160WithRSA */
    {md::sha3_224, nist_sig(13)},
    {md::sha3_256, nist_sig(14)},
    {md::sha3_384, nist_sig(15)},
    {md::sha3_512, nist_sig(16)},
};

constexpr Md_oid sm2_oids[] = {
    {md::sm3, encode_oid({1, 2, 156, 10197, 1, 501})}, /* SM2-with-SM3 */
};

constexpr Oid_der oid_ed25519 = encode_oid({1, 3, 101, 112});
constexpr Oid_der oid_ed448 = encode_oid({1, 3, 101, 113});

// Returns the first row whose digest number matches, or nullptr when the digest has no identifier
// for this algorithm.
template <size_t N>
const Oid_der *find_oid(const Md_oid (&table)[N], int mdnid)
{
    for (const Md_oid &e : table)
        if (e.mdnid == mdnid)
            return &e.oid;
    return nullptr;
}

/* SEQUENCE { algorithm OBJECT IDENTIFIER [, NULL] }, written last part first. */
int write_alg_id(WPACKET *pkt, int tag, const Oid_der &oid, bool null_params)
{
    // The packet fills from the end, so the NULL written here lands after the OID in the output.
    // The && chain stops at the first writer that fails and returns 0.
    return kvd_DER_w_begin_sequence(pkt, tag) && (!null_params || kvd_DER_w_null(pkt, KVD_DER_NO_CONTEXT))
           && kvd_DER_w_precompiled(pkt, KVD_DER_NO_CONTEXT, oid.bytes, oid.len)
           && kvd_DER_w_end_sequence(pkt, tag);
}

template <size_t N>
int write_md_alg_id(WPACKET *pkt, int tag, const Md_oid (&table)[N], int mdnid, bool null_params)
{
    const Oid_der *oid = find_oid(table, mdnid);
    // An unknown digest returns 0 without writing anything.
    return oid != nullptr && write_alg_id(pkt, tag, *oid, null_params);
}

} // namespace

extern "C" {

int kvd_DER_w_algorithmIdentifier_DSA_with_MD(WPACKET *pkt, int tag, int mdnid)
{
    return write_md_alg_id(pkt, tag, dsa_oids, mdnid, false);
}

int kvd_DER_w_algorithmIdentifier_ECDSA_with_MD(WPACKET *pkt, int tag, int mdnid)
{
    return write_md_alg_id(pkt, tag, ecdsa_oids, mdnid, false);
}

int kvd_DER_w_algorithmIdentifier_SM2_with_MD(WPACKET *pkt, int tag, int mdnid)
{
    return write_md_alg_id(pkt, tag, sm2_oids, mdnid, false);
}

int kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(WPACKET *pkt, int tag, int mdnid)
{
    // Unlike the other writers, an unknown digest here returns -1, which keeps it apart from a
    // write failure (0).
    if (find_oid(rsa_oids, mdnid) == nullptr)
        return -1;
    return write_md_alg_id(pkt, tag, rsa_oids, mdnid, true);
}

int kvd_DER_w_algorithmIdentifier_ED25519(WPACKET *pkt, int tag)
{
    // Holds only the object identifier inside the SEQUENCE, with no parameters.
    return write_alg_id(pkt, tag, oid_ed25519, false);
}

int kvd_DER_w_algorithmIdentifier_ED448(WPACKET *pkt, int tag)
{
    return write_alg_id(pkt, tag, oid_ed448, false);
}

} // extern "C"
