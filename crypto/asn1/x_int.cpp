// SPDX-License-Identifier: Apache-2.0
/*
 * INTEGER items stored as machine integers or big numbers rather than as
 * strings: INT32/UINT32/INT64/UINT64 (and the Z forms that omit 0), LONG,
 * ZLONG, BIGNUM and CBIGNUM.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/bn.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

/* Size bits of the fixed-width items. */
constexpr long int_zero_omitted = 0x1;
// The two bits live in the item's size field, which these ops read as flags rather than as a byte
// count; storage size comes from sizeof(T).
constexpr long int_signed = 0x2;

// Allocates a zeroed T, so a new value reads as 0 until it is decoded or set.
template <typename T>
int fixed_new(ASN1_VALUE **pval, const ASN1_ITEM *)
{
    *pval = static_cast<ASN1_VALUE *>(KORVID_zalloc(sizeof(T)));
    if (*pval == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

void fixed_free(ASN1_VALUE **pval, const ASN1_ITEM *)
{
    KORVID_free(*pval);
    *pval = nullptr;
}

template <typename T>
void fixed_clear(ASN1_VALUE **pval, const ASN1_ITEM *)
{
    // Clearing zeroes the value in place and keeps its storage.
    std::memset(*pval, 0, sizeof(T));
}

/* T is int32_t/uint32_t/int64_t/uint64_t as stored; the item's size says signed or not. */
template <typename T>
int fixed_i2c(const ASN1_VALUE **pval, unsigned char *cont, int *, const ASN1_ITEM *it)
{
    // A missing value returns -1; the zero-omitted case below returns the same value for a stored
    // 0.
    if (*pval == nullptr)
        return -1;
    T v;
    std::memcpy(&v, *pval, sizeof(v));
    if ((it->size & int_zero_omitted) != 0 && v == 0)
        return -1;
    uint64_t mag;
    int neg = 0;
    // For signed items the value is widened to int64_t to test its sign, and the magnitude is
    // taken in uint64_t so that the minimum value works: -128 gives a magnitude of 128, and
    // INT64_MIN gives 2^63 with no overflow.
    if ((it->size & int_signed) != 0 && static_cast<int64_t>(v) < 0) {
        neg = 1;
        mag = 0 - static_cast<uint64_t>(static_cast<int64_t>(v));
    } else {
        mag = static_cast<uint64_t>(v);
    }
    // The magnitude and sign are handed to the shared content writer, which builds the INTEGER
    // contents from them.
    return kvd_i2c_uint64_int(cont, mag, neg);
}

template <typename T, int64_t Min, uint64_t Max>
int fixed_c2i(ASN1_VALUE **pval, const unsigned char *cont, int len, int, char *, const ASN1_ITEM *it)
{
    // A value is allocated here when the caller gives none, so decoding can create the value.
    if (*pval == nullptr && fixed_new<T>(pval, it) == 0)
        return 0;
    uint64_t mag;
    int neg = 0;
    // The contents are first parsed into a 64-bit magnitude and a sign flag; the range checks
    // below then fit them to T.
    if (kvd_c2i_uint64_int(&mag, &neg, &cont, len) == 0)
        return 0;
    T v;
    // Unsigned items refuse every negative number and accept magnitudes up to Max, e.g. 4294967295
    // for UINT32.
    if ((it->size & int_signed) == 0) {
        if (neg != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
            return 0;
        }
        if (mag > Max) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
            return 0;
        }
        v = static_cast<T>(mag);
    } else if (neg != 0) {
        // Negative limit: 0 minus Min in uint64_t is the magnitude of the minimum, e.g. 2147483648
        // for INT32_MIN, so -2147483648 is accepted and -2147483649 is refused.
        if (mag > 0 - static_cast<uint64_t>(Min)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
            return 0;
        }
        v = static_cast<T>(0 - mag);
    } else {
        // Positive limit for signed items is Max shifted right once, e.g. UINT32_MAX >> 1 =
        // 2147483647 for INT32, which matches the largest value the signed type can hold.
        if (mag > static_cast<uint64_t>(Max >> 1)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
            return 0;
        }
        v = static_cast<T>(mag);
    }
    // The value is written only after every check has passed, so a refused input leaves the old
    // stored value in place.
    std::memcpy(*pval, &v, sizeof(v));
    return 1;
}

constexpr ASN1_PRIM_OPS int32_ops = {nullptr,
                                     0,
                                     fixed_new<int32_t>,
                                     fixed_free,
                                     fixed_clear<int32_t>,
                                     fixed_c2i<int32_t, INT32_MIN, UINT32_MAX>,
                                     fixed_i2c<int32_t>,
                                     nullptr};
// The unsigned ops get INT32_MIN or INT64_MIN only to fill the template; the unsigned branch reads
// only Max.
constexpr ASN1_PRIM_OPS uint32_ops = {nullptr,
                                      0,
                                      fixed_new<uint32_t>,
                                      fixed_free,
                                      fixed_clear<uint32_t>,
                                      fixed_c2i<uint32_t, INT32_MIN, UINT32_MAX>,
                                      fixed_i2c<uint32_t>,
                                      nullptr};
constexpr ASN1_PRIM_OPS int64_ops = {nullptr,
                                     0,
                                     fixed_new<int64_t>,
                                     fixed_free,
                                     fixed_clear<int64_t>,
                                     fixed_c2i<int64_t, INT64_MIN, UINT64_MAX>,
                                     fixed_i2c<int64_t>,
                                     nullptr};
constexpr ASN1_PRIM_OPS uint64_ops = {nullptr,
                                      0,
                                      fixed_new<uint64_t>,
                                      fixed_free,
                                      fixed_clear<uint64_t>,
                                      fixed_c2i<uint64_t, INT64_MIN, UINT64_MAX>,
                                      fixed_i2c<uint64_t>,
                                      nullptr};

/* LONG: the long lies in the field itself; the item's size (0x7fffffff for LONG) means "absent". */
int long_new(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    // LONG keeps its value in the pointer slot itself, not behind it, which is why memcpy targets
    // pval rather than *pval; a new value starts as the item's absent marker.
    long v = it->size;
    std::memcpy(pval, &v, sizeof(v));
    return 1;
}

void long_free(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    // Freeing and clearing both reset the slot to the absent marker; there is no storage to
    // release.
    long_new(pval, it);
}

int long_i2c(const ASN1_VALUE **pval, unsigned char *cont, int *, const ASN1_ITEM *it)
{
    long v;
    std::memcpy(&v, pval, sizeof(v));
    // A value equal to the item's size is treated as absent: for LONG that is 2147483647, and for
    // ZLONG (size 0) it is 0, so a zero is left out.
    if (v == it->size)
        return -1;
    if (v < 0)
        return kvd_i2c_uint64_int(cont, 0 - static_cast<uint64_t>(v), 1);
    return kvd_i2c_uint64_int(cont, static_cast<uint64_t>(v), 0);
}

int long_c2i(ASN1_VALUE **pval, const unsigned char *cont, int len, int, char *, const ASN1_ITEM *)
{
    uint64_t mag;
    int neg = 0;
    if (kvd_c2i_uint64_int(&mag, &neg, &cont, len) == 0)
        return 0;
    long v;
    if (neg != 0) {
        // LONG_MIN's magnitude is computed in uint64_t, so e.g. with a 64-bit long, -2^63 is
        // accepted and anything larger in magnitude is refused.
        if (mag > 0 - static_cast<uint64_t>(LONG_MIN)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
            return 0;
        }
        v = static_cast<long>(0 - mag);
    } else {
        if (mag > static_cast<uint64_t>(LONG_MAX)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
            return 0;
        }
        v = static_cast<long>(mag);
    }
    std::memcpy(pval, &v, sizeof(v));
    return 1;
}

constexpr ASN1_PRIM_OPS long_ops = {nullptr, 0, long_new, long_free, long_free, long_c2i, long_i2c, nullptr};

/* BIGNUM: size 1 makes secret numbers (CBIGNUM). */
int bn_new(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    // An item size of 1 selects secure allocation for the number.
    BIGNUM *bn = it->size == 1 ? BN_secure_new() : BN_new();
    *pval = reinterpret_cast<ASN1_VALUE *>(bn);
    return bn != nullptr;
}

void bn_free(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    if (*pval == nullptr)
        return;
    // The same size flag picks the free call: CBIGNUM uses BN_clear_free.
    if (it->size == 1)
        BN_clear_free(reinterpret_cast<BIGNUM *>(*pval));
    else
        BN_free(reinterpret_cast<BIGNUM *>(*pval));
    *pval = nullptr;
}

int bn_i2c(const ASN1_VALUE **pval, unsigned char *cont, int *, const ASN1_ITEM *)
{
    if (*pval == nullptr)
        return -1;
    // Encoding goes through a temporary ASN1_INTEGER holding the number's contents; that temporary
    // is freed with clear_free once its contents are written.
    ASN1_INTEGER *tmp = BN_to_ASN1_INTEGER(reinterpret_cast<const BIGNUM *>(*pval), nullptr);
    if (tmp == nullptr)
        return -1;
    // A null cont asks only for the length; otherwise the contents are written at cont.
    int len = kvd_i2c_ASN1_INTEGER(tmp, cont != nullptr ? &cont : nullptr);
    ASN1_STRING_clear_free(tmp);
    return len;
}

int bn_c2i(ASN1_VALUE **pval, const unsigned char *cont, int len, int, char *, const ASN1_ITEM *it)
{
    if (*pval == nullptr && bn_new(pval, it) == 0)
        return 0;
    ASN1_INTEGER *tmp = kvd_c2i_ASN1_INTEGER(nullptr, &cont, len);
    if (tmp == nullptr)
        return 0;
    // The parsed INTEGER is converted into the existing number when there is one; on failure the
    // number is freed and the slot set to null.
    BIGNUM *ret = ASN1_INTEGER_to_BN(tmp, reinterpret_cast<BIGNUM *>(*pval));
    ASN1_STRING_clear_free(tmp);
    if (ret == nullptr) {
        bn_free(pval, it);
        return 0;
    }
    return 1;
}

// No clear function is given for big numbers.
constexpr ASN1_PRIM_OPS bignum_ops = {nullptr, 0, bn_new, bn_free, nullptr, bn_c2i, bn_i2c, nullptr};

} // namespace

extern "C" {
// Each item combines an ops table with size flags: the Z forms add int_zero_omitted so that 0 is
// left out of the encoding, and only the INT forms set int_signed. For LONG and ZLONG the size is
// instead the absent marker, and for BIGNUM and CBIGNUM it selects plain or secret storage.
ASN1_PRIMITIVE_ITEM(INT32, V_ASN1_INTEGER, &int32_ops, int_signed)
ASN1_PRIMITIVE_ITEM(ZINT32, V_ASN1_INTEGER, &int32_ops, int_signed | int_zero_omitted)
ASN1_PRIMITIVE_ITEM(UINT32, V_ASN1_INTEGER, &uint32_ops, 0)
ASN1_PRIMITIVE_ITEM(ZUINT32, V_ASN1_INTEGER, &uint32_ops, int_zero_omitted)
ASN1_PRIMITIVE_ITEM(INT64, V_ASN1_INTEGER, &int64_ops, int_signed)
ASN1_PRIMITIVE_ITEM(ZINT64, V_ASN1_INTEGER, &int64_ops, int_signed | int_zero_omitted)
ASN1_PRIMITIVE_ITEM(UINT64, V_ASN1_INTEGER, &uint64_ops, 0)
ASN1_PRIMITIVE_ITEM(ZUINT64, V_ASN1_INTEGER, &uint64_ops, int_zero_omitted)
ASN1_PRIMITIVE_ITEM(LONG, V_ASN1_INTEGER, &long_ops, 0x7fffffffL)
ASN1_PRIMITIVE_ITEM(ZLONG, V_ASN1_INTEGER, &long_ops, 0)
ASN1_PRIMITIVE_ITEM(BIGNUM, V_ASN1_INTEGER, &bignum_ops, 0)
ASN1_PRIMITIVE_ITEM(CBIGNUM, V_ASN1_INTEGER, &bignum_ops, 1)
}
