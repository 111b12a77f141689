// SPDX-License-Identifier: Apache-2.0
/*
 * INTEGER and ENUMERATED: content conversions, machine integers and big numbers.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bn.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

/*
 * Two's complement <-> magnitude: invert and add one, least significant byte
 * first. Works in place (src == dst). With src NULL, dst becomes -0 (zeros).
 */
void twos_complement(unsigned char *dst, const unsigned char *src, size_t len, unsigned char pad)
{
    // With pad 0xFF each byte is inverted and 1 is added, carrying from the last byte; with pad 0
    // the carry starts at 0 and the bytes are just copied. Magnitude 01 00 (256) becomes FF 00.
    unsigned int carry = pad & 1;
    dst += len;
    src += len;
    while (len-- > 0) {
        carry += static_cast<unsigned char>(*--src ^ pad);
        *--dst = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
}

/*
 * Checks the content and works out the magnitude length. Returns the
 * magnitude length (0 on error, raised) and sets *neg.
 */
size_t c2i_ibuf(unsigned char *b, int *neg, const unsigned char *p, size_t plen)
{
    // Empty content is not a valid integer.
    if (plen == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
        return 0;
    }
    int negative = p[0] & 0x80;
    if (neg != nullptr)
        *neg = negative;
    if (plen == 1) {
        // A single byte needs no padding check; negative values store their magnitude, so 0xFF
        // gives 1 and 0x80 gives 0x80.
        if (b != nullptr)
            b[0] = negative ? static_cast<unsigned char>(-p[0]) : p[0];
        return 1;
    }
    size_t pad = 0;
    // A leading 00 is padding whenever more bytes follow.
    if (p[0] == 0) {
        pad = 1;
    } else if (p[0] == 0xFF) {
        /* 0xFF followed only by zeros is -256^k: the 0xFF is part of the value. */
        unsigned int any = 0;
        for (size_t i = 1; i < plen; i++)
            any |= p[i];
        pad = any != 0 ? 1 : 0;
    }
    // A padding byte is legal only if dropping it would flip the sign the next byte gives: 00 80
    // decodes to 128, 00 7F is rejected, and FF 7F is -129.
    if (pad != 0 && (negative ^ (p[1] & 0x80)) == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_PADDING);
        return 0;
    }
    plen -= pad;
    // With b null only the length is worked out; callers call once to size and check, then again
    // to fill.
    if (b != nullptr)
        twos_complement(b, p + pad, plen, negative ? 0xFF : 0);
    return plen;
}

int asn1_get_uint64(uint64_t *pr, const unsigned char *b, size_t blen)
{
    // More than eight magnitude bytes cannot fit.
    if (blen > sizeof(*pr)) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
        return 0;
    }
    if (b == nullptr)
        return 0;
    uint64_t r = 0;
    // Big-endian; zero bytes give 0.
    for (size_t i = 0; i < blen; i++)
        r = (r << 8) | b[i];
    *pr = r;
    return 1;
}

/* Minimal big-endian bytes of r into b (at least one byte); the count. */
size_t asn1_put_uint64(unsigned char b[sizeof(uint64_t)], uint64_t r)
{
    // Writes from the end, so the returned offset marks the first byte: r = 0x1234 fills b[6] =
    // 0x12 and b[7] = 0x34 and returns 6, while r = 0 gives one zero byte at offset 7.
    size_t off = sizeof(uint64_t);
    do {
        b[--off] = static_cast<unsigned char>(r);
    } while (r >>= 8);
    return off;
}

/* Magnitude <-> signed 64-bit, with the edge cases of -2^63. */
int asn1_get_int64(int64_t *pr, const unsigned char *b, size_t blen, int neg)
{
    uint64_t r;
    if (asn1_get_uint64(&r, b, blen) == 0)
        return 0;
    if (neg != 0) {
        // A magnitude of 2^63 is allowed only for negatives, where it is INT64_MIN; it cannot be
        // negated as an int64_t.
        if (r <= static_cast<uint64_t>(INT64_MAX)) {
            *pr = -static_cast<int64_t>(r);
        } else if (r == static_cast<uint64_t>(INT64_MAX) + 1) {
            *pr = INT64_MIN;
        } else {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
            return 0;
        }
    } else {
        if (r <= static_cast<uint64_t>(INT64_MAX)) {
            *pr = static_cast<int64_t>(r);
        } else {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
            return 0;
        }
    }
    return 1;
}

int asn1_string_get_int64(int64_t *pr, const ASN1_STRING *a, int itype)
{
    if (a == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // The sign flag is masked off before the type check, so negative integers still match itype.
    if ((a->type & ~V_ASN1_NEG) != itype) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_WRONG_INTEGER_TYPE);
        return 0;
    }
    return asn1_get_int64(pr, a->data, static_cast<size_t>(a->length), a->type & V_ASN1_NEG);
}

int asn1_string_set_uint64(ASN1_STRING *a, uint64_t r, int itype)
{
    unsigned char tbuf[sizeof(r)];
    size_t off = asn1_put_uint64(tbuf, r);
    // The magnitude is stored with no sign flag.
    a->type = itype;
    return ASN1_STRING_set(a, tbuf + off, static_cast<int>(sizeof(tbuf) - off));
}

int asn1_string_set_int64(ASN1_STRING *a, int64_t r, int itype)
{
    unsigned char tbuf[sizeof(r)];
    size_t off;
    a->type = itype;
    if (r < 0) {
        /* Most negative value: the magnitude still fits in uint64_t. */
        off = asn1_put_uint64(tbuf, 0 - static_cast<uint64_t>(r));
        a->type |= V_ASN1_NEG;
    } else {
        off = asn1_put_uint64(tbuf, static_cast<uint64_t>(r));
    }
    return ASN1_STRING_set(a, tbuf + off, static_cast<int>(sizeof(tbuf) - off));
}

long asn1_string_get_long(const ASN1_STRING *a, int itype)
{
    if (a == nullptr)
        return 0;
    int64_t r;
    if (asn1_string_get_int64(&r, a, itype) == 0)
        return -1;
    // Out-of-range values and errors both give -1, as does a stored -1.
    if (r > LONG_MAX || r < LONG_MIN)
        return -1;
    return static_cast<long>(r);
}

ASN1_INTEGER *bn_to_asn1_string(const BIGNUM *bn, ASN1_INTEGER *ai, int atype)
{
    // ai is reused if given.
    ASN1_INTEGER *ret = ai != nullptr ? ai : ASN1_STRING_type_new(atype);
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
        return nullptr;
    }
    // Zero is never marked negative.
    ret->type = (BN_is_negative(bn) && !BN_is_zero(bn)) ? (atype | V_ASN1_NEG) : atype;
    // Magnitude bytes come from the bit count, with at least one so that zero stores a single 00.
    int len = (BN_num_bits(bn) + 7) / 8;
    if (len == 0)
        len = 1;
    if (ASN1_STRING_set(ret, nullptr, len) == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        // Only an object made here is freed.
        if (ret != ai)
            ASN1_STRING_free(ret);
        return nullptr;
    }
    if (BN_is_zero(bn))
        ret->data[0] = 0;
    else
        len = BN_bn2bin(bn, ret->data);
    ret->length = len;
    return ret;
}

BIGNUM *asn1_string_to_bn(const ASN1_INTEGER *ai, BIGNUM *bn, int itype)
{
    if ((ai->type & ~V_ASN1_NEG) != itype) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_WRONG_INTEGER_TYPE);
        return nullptr;
    }
    // data is the big-endian magnitude; the sign comes from the type flag.
    BIGNUM *ret = BN_bin2bn(ai->data, ai->length, bn);
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BN_LIB);
        return nullptr;
    }
    if ((ai->type & V_ASN1_NEG) != 0)
        BN_set_negative(ret, 1);
    return ret;
}

} // namespace

// Builds a temporary INTEGER over the stack buffer, so the string encoder applies its padding
// rules to the 64-bit value.
extern "C" int kvd_i2c_uint64_int(unsigned char *p, uint64_t r, int neg)
{
    unsigned char buf[sizeof(uint64_t)];
    size_t off = asn1_put_uint64(buf, r);
    size_t blen = sizeof(buf) - off;
    const unsigned char *b = buf + off;
    /* The same padding rules as for a string magnitude. */
    ASN1_INTEGER tmp = {static_cast<int>(blen), neg ? V_ASN1_NEG_INTEGER : V_ASN1_INTEGER,
                        const_cast<unsigned char *>(b), 0};
    if (p == nullptr)
        return kvd_i2c_ASN1_INTEGER(&tmp, nullptr);
    return kvd_i2c_ASN1_INTEGER(&tmp, &p);
}

extern "C" int kvd_c2i_uint64_int(uint64_t *ret, int *neg, const unsigned char **pp, long len)
{
    unsigned char buf[sizeof(uint64_t)];
    if (len <= 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
        return 0;
    }
    // The first pass only validates and sizes; the size is checked against the eight-byte buf
    // before the second pass writes into it.
    size_t buflen = c2i_ibuf(nullptr, nullptr, *pp, static_cast<size_t>(len));
    if (buflen == 0)
        return 0;
    if (buflen > sizeof(uint64_t)) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
        return 0;
    }
    (void)c2i_ibuf(buf, neg, *pp, static_cast<size_t>(len));
    // Converts the magnitude; *pp is not advanced.
    return asn1_get_uint64(ret, buf, buflen);
}

extern "C" int kvd_i2c_ASN1_INTEGER(const ASN1_INTEGER *a, unsigned char **pp)
{
    static constexpr unsigned char zero = 0;
    const unsigned char *b = a->data;
    size_t blen = static_cast<size_t>(a->length);
    int neg = a->type & V_ASN1_NEG;
    // A missing or empty value encodes as zero.
    if (b == nullptr || blen == 0) {
        b = &zero;
        blen = 1;
        neg = 0;
    }
    unsigned int pb = 0;
    size_t ret = blen;
    unsigned char i = b[0];
    // A zero magnitude is never encoded as negative.
    if (ret == 1 && i == 0)
        neg = 0;
    // A positive value with the top bit set needs a 00 pad: 80 becomes 00 80.
    if (neg == 0 && i > 127) {
        pb = 0;
        ret++;
    } else if (neg != 0) {
        pb = 0xFF;
        // For negatives, magnitude 0x81 (-129) needs an FF pad and becomes FF 7F, while 0x80
        // (-128) fits as 80 alone.
        if (i > 128) {
            ret++;
        } else if (i == 128) {
            /* 0x80 followed by zeros is its own two's complement: no pad. */
            for (size_t k = 1; k < blen; k++) {
                if (b[k] != 0) {
                    ret++;
                    break;
                }
            }
        }
    }
    if (ret > INT_MAX)
        return 0;
    // Returns the length only when there is nowhere to write.
    if (pp == nullptr || *pp == nullptr)
        return static_cast<int>(ret);
    unsigned char *p = *pp;
    // Writes the pad byte if any, then the two's complement of the magnitude (a plain copy for
    // positives); *pp moves past both.
    if (ret != blen)
        *p = static_cast<unsigned char>(pb);
    p += ret - blen;
    twos_complement(p, b, blen, static_cast<unsigned char>(pb));
    *pp += ret;
    return static_cast<int>(ret);
}

extern "C" ASN1_INTEGER *kvd_c2i_ASN1_INTEGER(ASN1_INTEGER **a, const unsigned char **pp, long len)
{
    // len above INT_MAX / 2 is rejected before any parsing.
    if (len < 0 || len > INT_MAX / 2) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
        return nullptr;
    }
    int neg = 0;
    size_t r = c2i_ibuf(nullptr, nullptr, *pp, static_cast<size_t>(len));
    if (r == 0)
        return nullptr;
    ASN1_INTEGER *ret;
    if (a == nullptr || (ret = *a) == nullptr) {
        ret = ASN1_STRING_type_new(V_ASN1_INTEGER);
        if (ret == nullptr)
            return nullptr;
        ret->type = V_ASN1_INTEGER;
    }
    // Allocates r bytes for the magnitude; the second c2i_ibuf pass fills them.
    if (ASN1_STRING_set(ret, nullptr, static_cast<int>(r)) == 0) {
        if (a == nullptr || *a != ret)
            ASN1_STRING_free(ret);
        return nullptr;
    }
    (void)c2i_ibuf(ret->data, &neg, *pp, static_cast<size_t>(len));
    // The flag is set or cleared explicitly, so a reused object loses its old sign.
    if (neg != 0)
        ret->type |= V_ASN1_NEG;
    else
        ret->type &= ~V_ASN1_NEG;
    *pp += len;
    if (a != nullptr)
        *a = ret;
    return ret;
}

// Parses a whole INTEGER element but keeps its content as an unsigned magnitude, with no two's
// complement step, so the result is never negative.
KORVID_API ASN1_INTEGER *d2i_ASN1_UINTEGER(ASN1_INTEGER **a, const unsigned char **pp, long length)
{
    const unsigned char *p = *pp;
    long len = 0;
    int tag = 0;
    int xclass = 0;
    int inf = ASN1_get_object(&p, &len, &tag, &xclass, length);
    // 0x80 in the return value marks a header error.
    if ((inf & 0x80) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
        return nullptr;
    }
    if (tag != V_ASN1_INTEGER) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_EXPECTING_AN_INTEGER);
        return nullptr;
    }
    if (len < 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
        return nullptr;
    }
    ASN1_INTEGER *ret;
    if (a == nullptr || (ret = *a) == nullptr) {
        if ((ret = ASN1_STRING_type_new(V_ASN1_INTEGER)) == nullptr)
            return nullptr;
    }
    // A single leading 00 is dropped when more bytes follow, so 02 02 00 FF and 02 01 FF both give
    // 255.
    if (len > 1 && *p == 0) {
        p++;
        len--;
    }
    if (ASN1_STRING_set(ret, p, static_cast<int>(len)) == 0) {
        if (a == nullptr || *a != ret)
            ASN1_STRING_free(ret);
        return nullptr;
    }
    ret->type = V_ASN1_INTEGER;
    p += len;
    if (a != nullptr)
        *a = ret;
    *pp = p;
    return ret;
}

KORVID_API int ASN1_INTEGER_get_int64(int64_t *pr, const ASN1_INTEGER *a)
{
    return asn1_string_get_int64(pr, a, V_ASN1_INTEGER);
}

KORVID_API int ASN1_INTEGER_set_int64(ASN1_INTEGER *a, int64_t r)
{
    return asn1_string_set_int64(a, r, V_ASN1_INTEGER);
}

KORVID_API int ASN1_INTEGER_get_uint64(uint64_t *pr, const ASN1_INTEGER *a)
{
    if (a == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    if ((a->type & ~V_ASN1_NEG) != V_ASN1_INTEGER) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_WRONG_INTEGER_TYPE);
        return 0;
    }
    // Negative integers are refused rather than wrapped.
    if ((a->type & V_ASN1_NEG) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
        return 0;
    }
    return asn1_get_uint64(pr, a->data, static_cast<size_t>(a->length));
}

KORVID_API int ASN1_INTEGER_set_uint64(ASN1_INTEGER *a, uint64_t r)
{
    return asn1_string_set_uint64(a, r, V_ASN1_INTEGER);
}

KORVID_API int ASN1_INTEGER_set(ASN1_INTEGER *a, long v)
{
    return ASN1_INTEGER_set_int64(a, v);
}

KORVID_API long ASN1_INTEGER_get(const ASN1_INTEGER *a)
{
    return asn1_string_get_long(a, V_ASN1_INTEGER);
}

KORVID_API int ASN1_ENUMERATED_get_int64(int64_t *pr, const ASN1_ENUMERATED *a)
{
    return asn1_string_get_int64(pr, a, V_ASN1_ENUMERATED);
}

KORVID_API int ASN1_ENUMERATED_set_int64(ASN1_ENUMERATED *a, int64_t r)
{
    return asn1_string_set_int64(a, r, V_ASN1_ENUMERATED);
}

KORVID_API int ASN1_ENUMERATED_set(ASN1_ENUMERATED *a, long v)
{
    return ASN1_ENUMERATED_set_int64(a, v);
}

KORVID_API long ASN1_ENUMERATED_get(const ASN1_ENUMERATED *a)
{
    if (a == nullptr)
        return 0;
    if ((a->type & ~V_ASN1_NEG) != V_ASN1_ENUMERATED)
        return -1;
    // More magnitude bytes than a long holds are refused before conversion.
    if (a->length > static_cast<int>(sizeof(long)))
        return -1;
    return asn1_string_get_long(a, V_ASN1_ENUMERATED);
}

KORVID_API ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai)
{
    return bn_to_asn1_string(bn, ai, V_ASN1_INTEGER);
}

KORVID_API BIGNUM *ASN1_INTEGER_to_BN(const ASN1_INTEGER *ai, BIGNUM *bn)
{
    return asn1_string_to_bn(ai, bn, V_ASN1_INTEGER);
}

KORVID_API ASN1_ENUMERATED *BN_to_ASN1_ENUMERATED(const BIGNUM *bn, ASN1_ENUMERATED *ai)
{
    return bn_to_asn1_string(bn, ai, V_ASN1_ENUMERATED);
}

KORVID_API BIGNUM *ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED *ai, BIGNUM *bn)
{
    return asn1_string_to_bn(ai, bn, V_ASN1_ENUMERATED);
}

KORVID_API int ASN1_INTEGER_cmp(const ASN1_INTEGER *x, const ASN1_INTEGER *y)
{
    // Differing signs decide at once; with equal signs the magnitude comparison is reversed for
    // negatives, where the larger magnitude is the smaller value.
    int neg = x->type & V_ASN1_NEG;
    if (neg != (y->type & V_ASN1_NEG))
        return neg != 0 ? -1 : 1;
    int ret = ASN1_STRING_cmp(x, y);
    return neg != 0 ? -ret : ret;
}

KORVID_API ASN1_INTEGER *ASN1_INTEGER_dup(const ASN1_INTEGER *x)
{
    return ASN1_STRING_dup(x);
}
