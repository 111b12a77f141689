// SPDX-License-Identifier: Apache-2.0
/*
 * BIT STRING: content conversions and bit access.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

// Content is one byte giving the unused bits in the last octet, then the data. A count stored in
// flags (BITS_LEFT set) is used as is. Otherwise trailing zero bytes are dropped and the count is
// the trailing zero bits of the last byte: data {A0} gives 5 and output 05 A0. An empty string
// gives the single byte 00. With pp null only the length is returned.
extern "C" int kvd_i2c_ASN1_BIT_STRING(const ASN1_BIT_STRING *a, unsigned char **pp)
{
    if (a == nullptr)
        return 0;
    int len = a->length;
    int bits = 0;
    if (len > 0) {
        if ((a->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0) {
            bits = static_cast<int>(a->flags & 0x07);
        } else {
            while (len > 0 && a->data[len - 1] == 0)
                len--;
            if (len > 0) {
                unsigned char j = a->data[len - 1];
                bits = 0;
                while ((j & (1u << bits)) == 0)
                    bits++;
            }
        }
    }
    int ret = 1 + len;
    if (pp == nullptr)
        return ret;
    unsigned char *p = *pp;
    *p++ = static_cast<unsigned char>(bits);
    if (len > 0) {
        std::memcpy(p, a->data, static_cast<size_t>(len));
        p += len;
        // Unused bits in the written last byte are forced to zero.
        p[-1] &= static_cast<unsigned char>(0xff << bits);
    }
    *pp = p;
    return ret;
}

extern "C" ASN1_BIT_STRING *kvd_c2i_ASN1_BIT_STRING(ASN1_BIT_STRING **a, const unsigned char **pp, long len)
{
    // len counts the leading unused-bits byte as well.
    if (len < 1) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_STRING_TOO_SHORT);
        return nullptr;
    }
    if (len > INT_MAX) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_STRING_TOO_LONG);
        return nullptr;
    }
    const unsigned char *p = *pp;
    int bits = *p++;
    if (bits > 7) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
        return nullptr;
    }
    ASN1_BIT_STRING *ret;
    if (a == nullptr || (ret = *a) == nullptr) {
        if ((ret = ASN1_STRING_type_new(V_ASN1_BIT_STRING)) == nullptr)
            return nullptr;
    }
    // Drops the unused-bits byte; if nothing is left, the result is an empty string with no
    // buffer.
    len--;
    unsigned char *s = nullptr;
    if (len > 0) {
        s = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(len)));
        if (s == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            // Frees only an object made here, never the caller's *a.
            if (a == nullptr || *a != ret)
                ASN1_STRING_free(ret);
            return nullptr;
        }
        std::memcpy(s, p, static_cast<size_t>(len));
        s[len - 1] &= static_cast<unsigned char>(0xff << bits);
        p += len;
    }
    // Records the count so re-encoding keeps it rather than deriving it from trailing zeros.
    ret->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    ret->flags |= ASN1_STRING_FLAG_BITS_LEFT | bits;
    // ret takes ownership of s.
    ASN1_STRING_set0(ret, s, static_cast<int>(len));
    ret->type = V_ASN1_BIT_STRING;
    if (a != nullptr)
        *a = ret;
    *pp = p;
    return ret;
}

KORVID_API int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING *a, int n, int value)
{
    if (a == nullptr || n < 0)
        return 0;
    // Bit 0 is the top bit of byte 0: n = 9 gives byte 1, mask 0x40.
    int w = n / 8;
    int v = 1 << (7 - (n & 0x07));
    int iv = ~v;
    if (value == 0)
        v = 0;
    // The stored unused-bit count is dropped, so encoding derives it from the data.
    a->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    if (a->length < w + 1 || a->data == nullptr) {
        // Clearing a bit past the end changes nothing.
        if (value == 0)
            return 1;
        auto *c = static_cast<unsigned char *>(KORVID_realloc(a->data, static_cast<size_t>(w) + 1));
        if (c == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        if (w + 1 - a->length > 0)
            std::memset(c + a->length, 0, static_cast<size_t>(w + 1 - a->length));
        a->data = c;
        a->length = w + 1;
    }
    a->data[w] = static_cast<unsigned char>((a->data[w] & iv) | v);
    // Trailing zero bytes are trimmed after every change.
    while (a->length > 0 && a->data[a->length - 1] == 0)
        a->length--;
    return 1;
}

KORVID_API int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING *a, int n)
{
    if (a == nullptr || n < 0)
        return 0;
    int w = n / 8;
    int v = 1 << (7 - (n & 0x07));
    // Bits past the end read as 0.
    if (a->length < w + 1 || a->data == nullptr)
        return 0;
    return (a->data[w] & v) != 0;
}

KORVID_API int ASN1_BIT_STRING_check(const ASN1_BIT_STRING *a, const unsigned char *flags, int flags_len)
{
    if (a == nullptr || a->data == nullptr)
        return 1;
    for (int i = 0; i < a->length; i++) {
        // Returns 0 if any set bit has no matching bit in flags; bytes past flags_len must be all
        // zero.
        unsigned char mask = i < flags_len ? static_cast<unsigned char>(~flags[i]) : 0xff;
        if ((a->data[i] & mask) != 0)
            return 0;
    }
    return 1;
}
