// SPDX-License-Identifier: Apache-2.0
/*
 * Parameter lookup, constructors and the typed getters and setters.
 *
 * Integers of the native widths (4 and 8 bytes) take a direct path with a
 * range check; every other width goes through one byte-wise conversion that
 * sign- or zero-extends and refuses to drop significant bytes. Reals convert
 * to and from integers only when the value is exact on both sides.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <korvid/crypto.h>
#include <korvid/params.h>

namespace {

// load, store and copy_integer read raw bytes and treat byte src_len-1 as the most significant,
// which only holds on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "parameter integers are read as little-endian");

/* 2^53: integers of smaller magnitude are exact as doubles. */
constexpr double real_exact_limit = 9007199254740992.0;

// Each new entry starts with return_size at the UNMODIFIED sentinel, which is what
// KVD_PARAM_modified tests against.
KVD_PARAM construct(const char *key, unsigned int type, void *data, size_t size)
{
    return KVD_PARAM{key, type, data, size, KVD_PARAM_UNMODIFIED};
}

bool is_integer_type(unsigned int type)
{
    return type == KVD_PARAM_INTEGER || type == KVD_PARAM_UNSIGNED_INTEGER;
}

/*
 * Copies a little-endian integer of src_len bytes into dest_len bytes.
 * Widening extends with the sign (0xFF for a negative signed source);
 * narrowing only drops bytes equal to that fill and keeps the sign bit of a
 * signed destination consistent. Negative into unsigned fails.
 */
bool copy_integer(unsigned char *dest, size_t dest_len, const unsigned char *src, size_t src_len,
                  bool src_signed, bool dest_signed)
{
    // A signed source is negative when the top bit of its last (most significant) byte is set.
    // That decides the fill byte used for widening and the byte that dropped high bytes must
    // equal.
    bool negative = src_signed && src_len > 0 && (src[src_len - 1] & 0x80) != 0;
    unsigned char fill = negative ? 0xFF : 0x00;
    if (negative && !dest_signed)
        return false;
    // Widening: 2-byte signed -2 (FE FF) into 4 bytes becomes FE FF FF FF, which is still -2.
    if (src_len < dest_len) {
        std::memcpy(dest, src, src_len);
        std::memset(dest + src_len, fill, dest_len - src_len);
        return true;
    }
    // Narrowing: every dropped byte must equal the fill, or significant bits would be lost. For
    // example, 300 (2C 01 00 00) into one byte fails on byte 1.
    for (size_t i = dest_len; i < src_len; i++)
        if (src[i] != fill)
            return false;
    // The kept top byte must carry the same sign as the source. For example, 128 (80 00) into a
    // 1-byte signed destination fails, because 0x80 alone would read as -128.
    if (dest_signed && dest_len > 0 && ((src[dest_len - 1] ^ fill) & 0x80) != 0)
        return false;
    std::memcpy(dest, src, dest_len);
    return true;
}

template <class T>
T load(const void *data)
{
    T v;
    std::memcpy(&v, data, sizeof(T));
    return v;
}

template <class T>
void store(void *data, T v)
{
    std::memcpy(data, &v, sizeof(T));
}

/* Exactly integral and inside T's range ([min, max + 1), so that 2^63 is already out for int64). */
template <class T>
bool real_to_integer(double d, T *val)
{
    // digits excludes the sign bit. The int64 range is therefore [-2^63, 2^63) and the uint64
    // range is [0, 2^64).
    constexpr int bits = std::numeric_limits<T>::digits;
    const double lower = std::is_signed_v<T> ? -std::ldexp(1.0, bits) : 0.0;
    const double upper = std::ldexp(1.0, bits);
    // NaN fails both comparisons and is rejected. 3.5 fails the trunc test, and 2^63 is out of
    // range for int64.
    if (!(d >= lower && d < upper) || d != std::trunc(d))
        return false;
    *val = static_cast<T>(d);
    return true;
}

template <class T>
bool integer_to_real_exact(T v)
{
    // Every 32-bit value is exact as a double. 64-bit values must be strictly below 2^53 in
    // magnitude.
    if (sizeof(T) <= 4)
        return true;
    if constexpr (std::is_signed_v<T>)
        return v > -int64_t(real_exact_limit) && v < int64_t(real_exact_limit);
    else
        return v < uint64_t(real_exact_limit);
}

template <class T>
int get_integer(const KVD_PARAM *p, T *val)
{
    // Returns 0 on null arguments, on an unsupported type, or when the value does not fit T, in
    // which case *val is left unchanged.
    if (p == nullptr || val == nullptr || p->data == nullptr)
        return 0;
    if (is_integer_type(p->data_type)) {
        bool src_signed = p->data_type == KVD_PARAM_INTEGER;
        // Native widths are read at their own width and converted through a range check. For
        // example, a 4-byte signed -1 read as unsigned fails std::in_range.
        if (p->data_size == 4 || p->data_size == 8) {
            if (src_signed) {
                int64_t s = p->data_size == 4 ? load<int32_t>(p->data) : load<int64_t>(p->data);
                if (!std::in_range<T>(s))
                    return 0;
                *val = static_cast<T>(s);
            } else {
                uint64_t u = p->data_size == 4 ? load<uint32_t>(p->data) : load<uint64_t>(p->data);
                if (!std::in_range<T>(u))
                    return 0;
                *val = static_cast<T>(u);
            }
            return 1;
        }
        // Other widths, such as 2 or 16 bytes, go through copy_integer into a temporary, so *val
        // is written only on success.
        T tmp;
        if (!copy_integer(reinterpret_cast<unsigned char *>(&tmp), sizeof(T),
                          static_cast<const unsigned char *>(p->data), p->data_size, src_signed,
                          std::is_signed_v<T>))
            return 0;
        *val = tmp;
        return 1;
    }
    // A real converts only when it is whole and inside T's range.
    if (p->data_type == KVD_PARAM_REAL && p->data_size == sizeof(double))
        return real_to_integer(load<double>(p->data), val) ? 1 : 0;
    return 0;
}

template <class T>
int set_integer(KVD_PARAM *p, T val)
{
    if (p == nullptr)
        return 0;
    // return_size is cleared first, so a type mismatch ends with 0 rather than the previous size.
    p->return_size = 0;
    if (is_integer_type(p->data_type)) {
        bool dest_signed = p->data_type == KVD_PARAM_INTEGER;
        // A negative value can never go into an unsigned entry, whatever its width.
        if constexpr (std::is_signed_v<T>)
            if (!dest_signed && val < 0)
                return 0;
        // With no buffer (a size query), the caller learns it needs sizeof(T) bytes, and the call
        // succeeds.
        p->return_size = sizeof(T);
        if (p->data == nullptr)
            return 1;
        // For native widths the value is range-checked against the entry's own type and width,
        // then stored at that width. For example, int64 5e9 into a 4-byte signed entry fails.
        if (p->data_size == 4 || p->data_size == 8) {
            bool fits;
            if (dest_signed)
                fits = p->data_size == 4 ? std::in_range<int32_t>(val) : std::in_range<int64_t>(val);
            else
                fits = p->data_size == 4 ? std::in_range<uint32_t>(val) : std::in_range<uint64_t>(val);
            if (!fits)
                return 0;
            if (p->data_size == 4)
                dest_signed ? store(p->data, int32_t(val)) : store(p->data, uint32_t(val));
            else
                dest_signed ? store(p->data, int64_t(val)) : store(p->data, uint64_t(val));
            // After a successful write, return_size reports the bytes actually written, which is
            // the entry's width rather than sizeof(T).
            p->return_size = p->data_size;
            return 1;
        }
        // Non-native widths take val's own bytes and sign as the source, so the sign- and
        // zero-extension rules of copy_integer apply.
        if (!copy_integer(static_cast<unsigned char *>(p->data), p->data_size,
                          reinterpret_cast<const unsigned char *>(&val), sizeof(T), std::is_signed_v<T>,
                          dest_signed))
            return 0;
        p->return_size = p->data_size;
        return 1;
    }
    // A real entry accepts only exact conversions. For example, a 64-bit 2^60 is refused.
    if (p->data_type == KVD_PARAM_REAL) {
        p->return_size = sizeof(double);
        if (p->data == nullptr)
            return 1;
        if (p->data_size != sizeof(double) || !integer_to_real_exact(val))
            return 0;
        store(p->data, static_cast<double>(val));
        return 1;
    }
    return 0;
}

/* Borrows the stored pointer of a pointer-typed entry. */
int get_ptr_internal(const KVD_PARAM *p, const void **val, size_t *used_len, unsigned int type)
{
    // The entry's data holds a pointer, not the value. The returned pointer borrows the caller's
    // memory, and used_len receives the recorded length.
    if (val == nullptr || p == nullptr || p->data_type != type || p->data == nullptr)
        return 0;
    if (used_len != nullptr)
        *used_len = p->data_size;
    *val = load<const void *>(p->data);
    return 1;
}

int set_ptr_internal(KVD_PARAM *p, const void *val, unsigned int type, size_t len)
{
    // The length is recorded before the type check, so a mismatched type still reports a size and
    // returns 0.
    p->return_size = len;
    if (p->data_type != type)
        return 0;
    // With no data buffer the call only reports the length. Otherwise the pointer itself is stored
    // into the caller's pointer variable.
    if (p->data != nullptr)
        store(p->data, val);
    return 1;
}

} // namespace

extern "C" {

/* ---- Lookup ----------------------------------------------------------- */

KORVID_API KVD_PARAM *KVD_PARAM_locate(KVD_PARAM *p, const char *key)
{
    return const_cast<KVD_PARAM *>(KVD_PARAM_locate_const(p, key));
}

// A linear scan up to the entry with a null key. It compares case-sensitively and returns the
// first match, so later duplicates are never found.
KORVID_API const KVD_PARAM *KVD_PARAM_locate_const(const KVD_PARAM *p, const char *key)
{
    if (p == nullptr || key == nullptr)
        return nullptr;
    for (; p->key != nullptr; p++)
        if (std::strcmp(key, p->key) == 0)
            return p;
    return nullptr;
}

// An entry counts as modified once any setter has touched its return_size, including a failed
// setter that cleared it to 0.
KORVID_API int KVD_PARAM_modified(const KVD_PARAM *p)
{
    return p != nullptr && p->return_size != KVD_PARAM_UNMODIFIED;
}

// Resets every entry up to the terminator, so KVD_PARAM_modified can report fresh writes after a
// query round.
KORVID_API void KVD_PARAM_set_all_unmodified(KVD_PARAM *p)
{
    if (p == nullptr)
        return;
    for (; p->key != nullptr; p++)
        p->return_size = KVD_PARAM_UNMODIFIED;
}

/* ---- Constructors ----------------------------------------------------- */

KORVID_API KVD_PARAM KVD_PARAM_construct_int(const char *key, int *buf)
{
    return construct(key, KVD_PARAM_INTEGER, buf, sizeof(int));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_uint(const char *key, unsigned int *buf)
{
    return construct(key, KVD_PARAM_UNSIGNED_INTEGER, buf, sizeof(unsigned int));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_long(const char *key, long int *buf)
{
    return construct(key, KVD_PARAM_INTEGER, buf, sizeof(long int));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_ulong(const char *key, unsigned long int *buf)
{
    return construct(key, KVD_PARAM_UNSIGNED_INTEGER, buf, sizeof(unsigned long int));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_int32(const char *key, int32_t *buf)
{
    return construct(key, KVD_PARAM_INTEGER, buf, sizeof(int32_t));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_uint32(const char *key, uint32_t *buf)
{
    return construct(key, KVD_PARAM_UNSIGNED_INTEGER, buf, sizeof(uint32_t));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_int64(const char *key, int64_t *buf)
{
    return construct(key, KVD_PARAM_INTEGER, buf, sizeof(int64_t));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_uint64(const char *key, uint64_t *buf)
{
    return construct(key, KVD_PARAM_UNSIGNED_INTEGER, buf, sizeof(uint64_t));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_size_t(const char *key, size_t *buf)
{
    return construct(key, KVD_PARAM_UNSIGNED_INTEGER, buf, sizeof(size_t));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_time_t(const char *key, time_t *buf)
{
    return construct(key, KVD_PARAM_INTEGER, buf, sizeof(time_t));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_double(const char *key, double *buf)
{
    return construct(key, KVD_PARAM_REAL, buf, sizeof(double));
}

KORVID_API KVD_PARAM KVD_PARAM_construct_BN(const char *key, unsigned char *buf, size_t bsize)
{
    return construct(key, KVD_PARAM_UNSIGNED_INTEGER, buf, bsize);
}

KORVID_API KVD_PARAM KVD_PARAM_construct_utf8_string(const char *key, char *buf, size_t bsize)
{
    // A buffer with size 0 is taken as existing text, and its length excludes the terminator.
    if (buf != nullptr && bsize == 0)
        bsize = std::strlen(buf);
    return construct(key, KVD_PARAM_UTF8_STRING, buf, bsize);
}

KORVID_API KVD_PARAM KVD_PARAM_construct_utf8_ptr(const char *key, char **buf, size_t bsize)
{
    return construct(key, KVD_PARAM_UTF8_PTR, buf, bsize);
}

KORVID_API KVD_PARAM KVD_PARAM_construct_octet_string(const char *key, void *buf, size_t bsize)
{
    return construct(key, KVD_PARAM_OCTET_STRING, buf, bsize);
}

KORVID_API KVD_PARAM KVD_PARAM_construct_octet_ptr(const char *key, void **buf, size_t bsize)
{
    return construct(key, KVD_PARAM_OCTET_PTR, buf, bsize);
}

// The null key ends the array for locate, set_all_unmodified and the other scans.
KORVID_API KVD_PARAM KVD_PARAM_construct_end(void)
{
    return KVD_PARAM{nullptr, 0, nullptr, 0, 0};
}

/* ---- Integers --------------------------------------------------------- */

KORVID_API int KVD_PARAM_get_int(const KVD_PARAM *p, int *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_uint(const KVD_PARAM *p, unsigned int *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_long(const KVD_PARAM *p, long int *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_ulong(const KVD_PARAM *p, unsigned long int *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_int32(const KVD_PARAM *p, int32_t *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_uint32(const KVD_PARAM *p, uint32_t *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_int64(const KVD_PARAM *p, int64_t *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_uint64(const KVD_PARAM *p, uint64_t *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_size_t(const KVD_PARAM *p, size_t *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_get_time_t(const KVD_PARAM *p, time_t *val)
{
    return get_integer(p, val);
}

KORVID_API int KVD_PARAM_set_int(KVD_PARAM *p, int val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_uint(KVD_PARAM *p, unsigned int val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_long(KVD_PARAM *p, long int val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_ulong(KVD_PARAM *p, unsigned long int val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_int32(KVD_PARAM *p, int32_t val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_uint32(KVD_PARAM *p, uint32_t val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_int64(KVD_PARAM *p, int64_t val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_uint64(KVD_PARAM *p, uint64_t val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_size_t(KVD_PARAM *p, size_t val)
{
    return set_integer(p, val);
}

KORVID_API int KVD_PARAM_set_time_t(KVD_PARAM *p, time_t val)
{
    return set_integer(p, val);
}

/* ---- Reals ------------------------------------------------------------ */

KORVID_API int KVD_PARAM_get_double(const KVD_PARAM *p, double *val)
{
    // The result is produced only when it is exact: 4-byte integers always are, and 8-byte
    // integers need a magnitude below 2^53.
    if (p == nullptr || val == nullptr || p->data == nullptr)
        return 0;
    if (p->data_type == KVD_PARAM_REAL) {
        if (p->data_size != sizeof(double))
            return 0;
        *val = load<double>(p->data);
        return 1;
    }
    if (p->data_type == KVD_PARAM_INTEGER) {
        if (p->data_size == 4) {
            *val = load<int32_t>(p->data);
            return 1;
        }
        if (p->data_size == 8 && integer_to_real_exact(load<int64_t>(p->data))) {
            *val = double(load<int64_t>(p->data));
            return 1;
        }
    } else if (p->data_type == KVD_PARAM_UNSIGNED_INTEGER) {
        if (p->data_size == 4) {
            *val = load<uint32_t>(p->data);
            return 1;
        }
        if (p->data_size == 8 && integer_to_real_exact(load<uint64_t>(p->data))) {
            *val = double(load<uint64_t>(p->data));
            return 1;
        }
    }
    return 0;
}

KORVID_API int KVD_PARAM_set_double(KVD_PARAM *p, double val)
{
    if (p == nullptr)
        return 0;
    // Size queries report 8 bytes for a real and for either integer type. When a conversion cannot
    // be exact, the call fails before any size is set.
    p->return_size = 0;
    if (p->data_type == KVD_PARAM_REAL) {
        p->return_size = sizeof(double);
        if (p->data == nullptr)
            return 1;
        if (p->data_size != sizeof(double))
            return 0;
        store(p->data, val);
        return 1;
    }
    if (p->data_type == KVD_PARAM_UNSIGNED_INTEGER) {
        uint64_t u;
        // The double must be whole and non-negative. For example, 4e9 fits a 4-byte unsigned
        // entry, and the success path reports 4 bytes.
        if (!real_to_integer(val, &u))
            return 0;
        p->return_size = sizeof(uint64_t);
        if (p->data == nullptr)
            return 1;
        // The narrow store is used only when the value fits 32 bits. A 4-byte entry that is too
        // small falls through to return 0.
        if (p->data_size == 4 && std::in_range<uint32_t>(u)) {
            store(p->data, uint32_t(u));
            p->return_size = 4;
            return 1;
        }
        if (p->data_size == 8) {
            store(p->data, u);
            return 1;
        }
        return 0;
    }
    if (p->data_type == KVD_PARAM_INTEGER) {
        int64_t s;
        if (!real_to_integer(val, &s))
            return 0;
        p->return_size = sizeof(int64_t);
        if (p->data == nullptr)
            return 1;
        if (p->data_size == 4 && std::in_range<int32_t>(s)) {
            store(p->data, int32_t(s));
            p->return_size = 4;
            return 1;
        }
        if (p->data_size == 8) {
            store(p->data, s);
            return 1;
        }
        return 0;
    }
    return 0;
}

/* ---- Big numbers ------------------------------------------------------ */

KORVID_API int KVD_PARAM_get_BN(const KVD_PARAM *p, BIGNUM **val)
{
    // The buffer is handed to BN_native2bn, which takes an int length. Larger sizes and a null
    // buffer with a non-zero size are refused before the call.
    if (p == nullptr || val == nullptr || p->data_type != KVD_PARAM_UNSIGNED_INTEGER
        || (p->data == nullptr && p->data_size != 0)
        || p->data_size > size_t(std::numeric_limits<int>::max()))
        return 0;
    // The existing *val is passed along, and *val is replaced only when the call returns a
    // non-null number.
    BIGNUM *b = BN_native2bn(static_cast<const unsigned char *>(p->data), int(p->data_size), *val);
    if (b == nullptr)
        return 0;
    *val = b;
    return 1;
}

KORVID_API int KVD_PARAM_set_BN(KVD_PARAM *p, const BIGNUM *val)
{
    if (p == nullptr)
        return 0;
    // A null or negative number, or a non-unsigned entry, fails with return_size 0.
    p->return_size = 0;
    if (val == nullptr || p->data_type != KVD_PARAM_UNSIGNED_INTEGER || BN_is_negative(val))
        return 0;
    // A size query reports the minimal byte count of the number, for example 20 for a 160-bit
    // value.
    size_t bytes = size_t(BN_num_bytes(val));
    p->return_size = bytes;
    if (p->data == nullptr)
        return 1;
    // The buffer must hold the whole number. Its int-sized length limit mirrors the one in
    // KVD_PARAM_get_BN.
    if (p->data_size < bytes || p->data_size > size_t(std::numeric_limits<int>::max()))
        return 0;
    // The value is zero-padded to fill the whole buffer, so a 20-byte number in a 32-byte entry
    // writes 32 bytes, and 32 is reported.
    p->return_size = p->data_size;
    return BN_bn2nativepad(val, static_cast<unsigned char *>(p->data), int(p->data_size)) >= 0;
}

/* ---- Strings ---------------------------------------------------------- */

KORVID_API int KVD_PARAM_get_utf8_string(const KVD_PARAM *p, char **val, size_t max_len)
{
    // When *val is null, the copy is allocated here and handed to the caller. A caller-supplied
    // buffer must have max_len bytes.
    if (val == nullptr || p == nullptr || p->data_type != KVD_PARAM_UTF8_STRING || p->data == nullptr)
        return 0;
    size_t sz = p->data_size;
    char *q = *val;
    if (q == nullptr) {
        q = static_cast<char *>(KORVID_malloc(sz + 1));
        if (q == nullptr)
            return 0;
        // An allocated copy always has room for the text plus a terminator.
        max_len = sz + 1;
    }
    // Fails without touching a caller-supplied buffer. A buffer allocated here is freed before
    // returning.
    if (max_len < sz) {
        if (q != *val)
            KORVID_free(q);
        return 0;
    }
    std::memcpy(q, p->data, sz);
    // With spare room the terminator goes right after the copied bytes.
    if (sz < max_len) {
        q[sz] = '\0';
    } else {
        /* A full buffer still fits when the text ends early inside the data. */
        size_t len = KORVID_strnlen(static_cast<const char *>(p->data), sz);
        // With max_len equal to data_size, "abc" followed by a NUL inside 8 bytes succeeds with
        // length 3. Eight bytes with no NUL fail, because the terminator would not fit.
        if (len >= max_len) {
            if (q != *val)
                KORVID_free(q);
            return 0;
        }
        q[len] = '\0';
    }
    *val = q;
    return 1;
}

// Fails on a null entry or value. A size query returns 1 before the type is checked.
KORVID_API int KVD_PARAM_set_utf8_string(KVD_PARAM *p, const char *val)
{
    if (p == nullptr || val == nullptr)
        return 0;
    size_t len = std::strlen(val);
    // The reported size is the text length without a terminator.
    p->return_size = len;
    if (p->data == nullptr)
        return 1;
    // Only the characters need to fit, so an exactly full buffer holds the text with no
    // terminator.
    if (p->data_type != KVD_PARAM_UTF8_STRING || p->data_size < len)
        return 0;
    std::memcpy(p->data, val, len);
    if (p->data_size > len)
        static_cast<char *>(p->data)[len] = '\0';
    return 1;
}

KORVID_API int KVD_PARAM_get_octet_string(const KVD_PARAM *p, void **val, size_t max_len, size_t *used_len)
{
    // A caller may pass only used_len to learn the size. The size is reported even when the entry
    // has no data and the call returns 0.
    if (p == nullptr || (val == nullptr && used_len == nullptr) || p->data_type != KVD_PARAM_OCTET_STRING)
        return 0;
    size_t sz = p->data_size;
    if (used_len != nullptr)
        *used_len = sz;
    if (p->data == nullptr)
        return 0;
    if (val == nullptr)
        return 1;
    void *q = *val;
    // An allocated buffer is at least 1 byte, so an empty value still yields a non-null result.
    if (q == nullptr) {
        /* The buffer made here is the whole capacity, so the size check below passes. */
        max_len = sz == 0 ? 1 : sz;
        q = KORVID_malloc(max_len);
        if (q == nullptr)
            return 0;
    }
    // A caller-supplied buffer smaller than the data fails without being written.
    if (max_len < sz)
        return 0;
    std::memcpy(q, p->data, sz);
    *val = q;
    return 1;
}

KORVID_API int KVD_PARAM_set_octet_string(KVD_PARAM *p, const void *val, size_t len)
{
    if (p == nullptr || val == nullptr)
        return 0;
    // A size query succeeds with return_size set to len. Otherwise the type and capacity checks
    // apply before any byte is copied.
    p->return_size = len;
    if (p->data == nullptr)
        return 1;
    if (p->data_type != KVD_PARAM_OCTET_STRING || p->data_size < len)
        return 0;
    std::memcpy(p->data, val, len);
    return 1;
}

/* ---- Pointers --------------------------------------------------------- */

KORVID_API int KVD_PARAM_set_utf8_ptr(KVD_PARAM *p, const char *val)
{
    if (p == nullptr)
        return 0;
    // The reported length is the string length, or 0 for a null pointer.
    return set_ptr_internal(p, val, KVD_PARAM_UTF8_PTR, val == nullptr ? 0 : std::strlen(val));
}

KORVID_API int KVD_PARAM_set_octet_ptr(KVD_PARAM *p, const void *val, size_t used_len)
{
    if (p == nullptr)
        return 0;
    return set_ptr_internal(p, val, KVD_PARAM_OCTET_PTR, used_len);
}

KORVID_API int KVD_PARAM_get_utf8_ptr(const KVD_PARAM *p, const char **val)
{
    return get_ptr_internal(p, reinterpret_cast<const void **>(val), nullptr, KVD_PARAM_UTF8_PTR);
}

KORVID_API int KVD_PARAM_get_octet_ptr(const KVD_PARAM *p, const void **val, size_t *used_len)
{
    return get_ptr_internal(p, val, used_len, KVD_PARAM_OCTET_PTR);
}

KORVID_API int KVD_PARAM_get_utf8_string_ptr(const KVD_PARAM *p, const char **val)
{
    // Inline strings are returned in place, with no copy and no termination check. Any other type
    // falls back to the pointer form.
    if (p != nullptr && val != nullptr && p->data_type == KVD_PARAM_UTF8_STRING) {
        *val = static_cast<const char *>(p->data);
        return 1;
    }
    return KVD_PARAM_get_utf8_ptr(p, val);
}

// Inline octet data is returned in place with its size. Other types fall back to
// KVD_PARAM_get_octet_ptr, which requires the octet-pointer type.
KORVID_API int KVD_PARAM_get_octet_string_ptr(const KVD_PARAM *p, const void **val, size_t *used_len)
{
    if (p != nullptr && val != nullptr && p->data_type == KVD_PARAM_OCTET_STRING) {
        *val = p->data;
        if (used_len != nullptr)
            *used_len = p->data_size;
        return 1;
    }
    return KVD_PARAM_get_octet_ptr(p, val, used_len);
}

} // extern "C"
