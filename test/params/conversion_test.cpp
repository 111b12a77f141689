// SPDX-License-Identifier: Apache-2.0
/*
 * The numeric conversion table of parameter entries: every source (type,
 * size, value) read through every numeric getter, and every numeric setter
 * written into every kind of target, with the range edges, odd widths, sign
 * changes and the exactness rules of reals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <korvid/params.h>

namespace {

using Bytes = std::vector<unsigned char>;
using I = std::optional<int64_t>;
using U = std::optional<uint64_t>;
using D = std::optional<double>;
// Expected result where the getter must fail.
constexpr auto no = std::nullopt;

// Range edges: 2^31 and 2^32 bound the 32-bit types, 2^63 the signed 64-bit one, and 2^53 is the
// magnitude at which the conversions stop accepting integers as reals.
constexpr int64_t p31 = int64_t(1) << 31;
constexpr int64_t p32 = int64_t(1) << 32;
constexpr int64_t p53 = int64_t(1) << 53;
constexpr uint64_t p63 = uint64_t(1) << 63;
constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();
constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
constexpr uint64_t u64_max = std::numeric_limits<uint64_t>::max();

// The host's byte image of v. The raw rows below give the low byte first, as {0x80,0,0} read as
// 128 shows.
template <class T>
Bytes bytes_of(T v)
{
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// An entry's declared type and data bytes; read_as copies it into a KVD_PARAM.
struct Source {
    unsigned int type;
    Bytes data;
};

// s32 through real build sources at native widths; raw gives any type and width.
Source s32(int32_t v)
{
    return {KVD_PARAM_INTEGER, bytes_of(v)};
}
Source s64(int64_t v)
{
    return {KVD_PARAM_INTEGER, bytes_of(v)};
}
Source u32(uint32_t v)
{
    return {KVD_PARAM_UNSIGNED_INTEGER, bytes_of(v)};
}
Source u64(uint64_t v)
{
    return {KVD_PARAM_UNSIGNED_INTEGER, bytes_of(v)};
}
Source real(double v)
{
    return {KVD_PARAM_REAL, bytes_of(v)};
}
Source raw(unsigned int type, Bytes b)
{
    return {type, std::move(b)};
}

// One source and what each fixed-width getter must yield; nullopt where that getter must fail.
struct Get_row {
    const char *what;
    Source src;
    I as_int32;
    U as_uint32;
    I as_int64;
    U as_uint64;
    D as_double;
};

/* Reads src through one getter; nullopt when the getter fails. */
template <class T, class Get>
std::optional<T> read_as(const Source &src, Get get)
{
    // The getter works on a copy, so the comparison afterwards can show the entry was not written.
    Bytes copy = src.data;
    // Empty data becomes a null pointer with size 0. return_size starts as KVD_PARAM_UNMODIFIED.
    KVD_PARAM p = {"k", src.type, copy.empty() ? nullptr : copy.data(), copy.size(), KVD_PARAM_UNMODIFIED};
    T v{};
    // Getters return 0 on failure, and the output is then ignored.
    if (!get(&p, &v))
        return std::nullopt;
    EXPECT_EQ(copy, src.data) << "a getter changed the entry";
    return v;
}

TEST(ParamConversion, Getters)
{
    // An integer reads as a real only below 2^53 in magnitude: "int64 2^53" is refused although
    // 2^53 is exact. Odd widths are little-endian, and for INTEGER the top bit of the last byte is
    // the sign: {0,0,0x80} is -2^23. For "int72 -2^63" the 0xFF top byte sign-extends 0x80... to
    // INT64_MIN, and one less fits nothing. Reals convert to integers only when whole and in
    // range. -0 gives 0 even for unsigned, 2^63 fits uint64 but not int64, and a 4-byte real is
    // refused by every getter.
    const Get_row rows[] = {
        /* what                          source                  int32       uint32       int64      uint64       double */
        {"int32 -1", s32(-1), -1, no, -1, no, -1.0},
        {"int32 min", s32(INT32_MIN), INT32_MIN, no, INT32_MIN, no, double(INT32_MIN)},
        {"uint32 max", u32(UINT32_MAX), no, UINT32_MAX, UINT32_MAX, UINT32_MAX, 4294967295.0},
        {"uint32 2^31", u32(0x80000000u), no, 0x80000000u, p31, p31, 2147483648.0},
        {"uint32 2^31-1", u32(0x7FFFFFFF), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 2147483647.0},
        {"int64 2^31", s64(p31), no, p31, p31, p31, 2147483648.0},
        {"int64 2^31-1", s64(p31 - 1), p31 - 1, p31 - 1, p31 - 1, p31 - 1, 2147483647.0},
        {"int64 -2^31", s64(-p31), -p31, no, -p31, no, -2147483648.0},
        {"int64 -2^31-1", s64(-p31 - 1), no, no, -p31 - 1, no, -2147483649.0},
        {"int64 2^32", s64(p32), no, no, p32, p32, 4294967296.0},
        {"int64 2^53-1", s64(p53 - 1), no, no, p53 - 1, p53 - 1, double(p53 - 1)},
        {"int64 -(2^53-1)", s64(-(p53 - 1)), no, no, -(p53 - 1), no, -double(p53 - 1)},
        {"int64 2^53", s64(p53), no, no, p53, p53, no},
        {"int64 min", s64(i64_min), no, no, i64_min, no, no},
        {"uint64 2^31", u64(uint64_t(p31)), no, p31, p31, p31, 2147483648.0},
        {"uint64 2^63-1", u64(p63 - 1), no, no, i64_max, p63 - 1, no},
        {"uint64 2^63", u64(p63), no, no, no, p63, no},
        {"uint64 max", u64(u64_max), no, no, no, u64_max, no},
        {"uint64 2^53-1", u64(uint64_t(p53 - 1)), no, no, p53 - 1, p53 - 1, double(p53 - 1)},
        /* Odd widths go through the byte-wise rule; reals are never read from them. */
        {"int24 128", raw(KVD_PARAM_INTEGER, {0x80, 0x00, 0x00}), 128, 128, 128, 128, no},
        {"int24 -2^23", raw(KVD_PARAM_INTEGER, {0x00, 0x00, 0x80}), -8388608, no, -8388608, no, no},
        {"uint24 max", raw(KVD_PARAM_UNSIGNED_INTEGER, {0xFF, 0xFF, 0xFF}), 16777215, 16777215, 16777215,
         16777215, no},
        {"int8 -128", raw(KVD_PARAM_INTEGER, {0x80}), -128, no, -128, no, no},
        {"uint8 128", raw(KVD_PARAM_UNSIGNED_INTEGER, {0x80}), 128, 128, 128, 128, no},
        {"int128 -1", raw(KVD_PARAM_INTEGER, Bytes(16, 0xFF)), -1, no, -1, no, no},
        {"uint128 5", raw(KVD_PARAM_UNSIGNED_INTEGER, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5, 5,
         5, 5, no},
        {"uint128 2^64", raw(KVD_PARAM_UNSIGNED_INTEGER, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
         no, no, no, no, no},
        {"int128 2^63", raw(KVD_PARAM_INTEGER, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}), no, no,
         no, p63, no},
        {"int72 -2^63", raw(KVD_PARAM_INTEGER, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF}), no, no, i64_min, no, no},
        {"int72 -2^63-1", raw(KVD_PARAM_INTEGER, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF}), no,
         no, no, no, no},
        {"int40 -2^31", raw(KVD_PARAM_INTEGER, {0, 0, 0, 0x80, 0xFF}), -p31, no, -p31, no, no},
        {"int40 2^31", raw(KVD_PARAM_INTEGER, {0, 0, 0, 0x80, 0x00}), no, p31, p31, p31, no},
        /* Reals: integral and in range, upper bounds excluded for the 64-bit types. */
        {"real 1.5", real(1.5), no, no, no, no, 1.5},
        {"real -1", real(-1.0), -1, no, -1, no, -1.0},
        {"real -0", real(-0.0), 0, 0, 0, 0, -0.0},
        {"real 2^31", real(2147483648.0), no, p31, p31, p31, 2147483648.0},
        {"real 2^31-1", real(2147483647.0), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 2147483647.0},
        {"real -2^31", real(-2147483648.0), INT32_MIN, no, INT32_MIN, no, -2147483648.0},
        {"real 2^32-1", real(4294967295.0), no, UINT32_MAX, UINT32_MAX, UINT32_MAX, 4294967295.0},
        {"real 2^32", real(4294967296.0), no, no, p32, p32, 4294967296.0},
        {"real 2^63", real(9223372036854775808.0), no, no, no, p63, 9223372036854775808.0},
        {"real -2^63", real(-9223372036854775808.0), no, no, i64_min, no, -9223372036854775808.0},
        {"real 2^64", real(18446744073709551616.0), no, no, no, no, 18446744073709551616.0},
        {"real inf", real(HUGE_VAL), no, no, no, no, HUGE_VAL},
        {"real of size 4", raw(KVD_PARAM_REAL, {0, 0, 0x80, 0x3F}), no, no, no, no, no},
        /* Strings and pointers never convert. */
        {"utf8 '7'", raw(KVD_PARAM_UTF8_STRING, {'7', 0, 0, 0}), no, no, no, no, no},
        {"octets", raw(KVD_PARAM_OCTET_STRING, {7, 0, 0, 0}), no, no, no, no, no},
        {"utf8 ptr", raw(KVD_PARAM_UTF8_PTR, Bytes(8, 0)), no, no, no, no, no},
        {"octet ptr", raw(KVD_PARAM_OCTET_PTR, Bytes(8, 0)), no, no, no, no, no},
    };
    // Every row goes through every getter, so each cell of the table is checked.
    for (const Get_row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(read_as<int32_t>(r.src, KVD_PARAM_get_int32), r.as_int32);
        EXPECT_EQ(read_as<uint32_t>(r.src, KVD_PARAM_get_uint32), r.as_uint32);
        EXPECT_EQ(read_as<int64_t>(r.src, KVD_PARAM_get_int64), r.as_int64);
        EXPECT_EQ(read_as<uint64_t>(r.src, KVD_PARAM_get_uint64), r.as_uint64);
        EXPECT_EQ(read_as<double>(r.src, KVD_PARAM_get_double), r.as_double);
        /* The other names are the same conversions at their widths. */
        EXPECT_EQ(read_as<int>(r.src, KVD_PARAM_get_int), r.as_int32);
        EXPECT_EQ(read_as<unsigned int>(r.src, KVD_PARAM_get_uint), r.as_uint32);
        EXPECT_EQ(read_as<long>(r.src, KVD_PARAM_get_long), r.as_int64);
        EXPECT_EQ(read_as<time_t>(r.src, KVD_PARAM_get_time_t), r.as_int64);
        EXPECT_EQ(read_as<unsigned long>(r.src, KVD_PARAM_get_ulong), r.as_uint64);
        EXPECT_EQ(read_as<size_t>(r.src, KVD_PARAM_get_size_t), r.as_uint64);
    }
    /* A real's NaN converts to no integer. */
    const Source nan = real(std::nan(""));
    EXPECT_EQ(read_as<int64_t>(nan, KVD_PARAM_get_int64), no);
    EXPECT_EQ(read_as<uint32_t>(nan, KVD_PARAM_get_uint32), no);
}

TEST(ParamConversion, GettersRejectNulls)
{
    int32_t v = 7, out = 0;
    KVD_PARAM p = KVD_PARAM_construct_int32("k", &v);
    EXPECT_EQ(KVD_PARAM_get_int32(nullptr, &out), 0);
    EXPECT_EQ(KVD_PARAM_get_int32(&p, nullptr), 0);
    EXPECT_EQ(KVD_PARAM_get_double(&p, nullptr), 0);
    // A null data pointer fails even though data_size still says 4.
    p.data = nullptr;
    EXPECT_EQ(KVD_PARAM_get_int32(&p, &out), 0);
    EXPECT_EQ(KVD_PARAM_set_int32(nullptr, 1), 0);
}

/* A value of one of the setter widths, and the setter to call for it. */
struct Value {
    enum Kind { i32, u32, i64, u64, dbl } kind;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
};
Value vi32(int32_t v)
{
    return {Value::i32, v, 0, 0};
}
Value vu32(uint32_t v)
{
    return {Value::u32, 0, v, 0};
}
Value vi64(int64_t v)
{
    return {Value::i64, v, 0, 0};
}
Value vu64(uint64_t v)
{
    return {Value::u64, 0, v, 0};
}
Value vdbl(double v)
{
    return {Value::dbl, 0, 0, v};
}

// Calls the setter for the value's kind. The final -1 is reached only for a kind outside the enum,
// and it never equals an expected 0 or 1.
int set_value(KVD_PARAM *p, const Value &v)
{
    switch (v.kind) {
    case Value::i32:
        return KVD_PARAM_set_int32(p, int32_t(v.s));
    case Value::u32:
        return KVD_PARAM_set_uint32(p, uint32_t(v.u));
    case Value::i64:
        return KVD_PARAM_set_int64(p, v.s);
    case Value::u64:
        return KVD_PARAM_set_uint64(p, v.u);
    case Value::dbl:
        return KVD_PARAM_set_double(p, v.d);
    }
    return -1;
}

// type and size describe the target entry; return_size is the value expected after the call,
// success or not.
struct Set_row {
    const char *what;
    Value value;
    unsigned int type;
    size_t size;
    bool ok;
    size_t return_size;
    Bytes written; /* on success: the entry's bytes afterwards */
};

TEST(ParamConversion, Setters)
{
    // Short names keep the rows on one line.
    const unsigned int S = KVD_PARAM_INTEGER, UN = KVD_PARAM_UNSIGNED_INTEGER, R = KVD_PARAM_REAL;
    // return_size on failure: 0 where the target kind takes the value at no width, such as a
    // negative into unsigned, a fraction or NaN into an integer, strings, 2^63 into int64 or 2^64
    // into uint64. Otherwise it is a width the setter reports: "int64 2^31 -> int32" reports 8,
    // while "int32 128 -> int8" reports 4. Byte-wise writes sign-extend or zero-extend
    // little-endian, so -2 into 16 bytes is FE then fifteen FF. 2^24-1 fails into int24 because
    // its top bit would read as the sign.
    const Set_row rows[] = {
        /* Native widths: stored directly when in range; the return size is the entry's. */
        {"int32 -1 -> uint32", vi32(-1), UN, 4, false, 0, {}},
        {"int32 -1 -> uint64", vi32(-1), UN, 8, false, 0, {}},
        {"int32 -5 -> int64", vi32(-5), S, 8, true, 8, bytes_of(int64_t(-5))},
        {"int32 5 -> uint64", vi32(5), UN, 8, true, 8, bytes_of(uint64_t(5))},
        {"uint32 2^31 -> int32", vu32(0x80000000u), S, 4, false, 4, {}},
        {"uint32 2^31 -> int64", vu32(0x80000000u), S, 8, true, 8, bytes_of(int64_t(p31))},
        {"uint32 max -> uint32", vu32(UINT32_MAX), UN, 4, true, 4, bytes_of(UINT32_MAX)},
        {"int64 2^31 -> int32", vi64(p31), S, 4, false, 8, {}},
        {"int64 -2^31 -> int32", vi64(-p31), S, 4, true, 4, bytes_of(int32_t(INT32_MIN))},
        {"int64 2^32-1 -> uint32", vi64(p32 - 1), UN, 4, true, 4, bytes_of(UINT32_MAX)},
        {"int64 2^32 -> uint32", vi64(p32), UN, 4, false, 8, {}},
        {"int64 -1 -> uint64", vi64(-1), UN, 8, false, 0, {}},
        {"uint64 2^63 -> int64", vu64(p63), S, 8, false, 8, {}},
        {"uint64 2^63-1 -> int64", vu64(p63 - 1), S, 8, true, 8, bytes_of(i64_max)},
        {"uint64 2^31-1 -> int32", vu64(p31 - 1), S, 4, true, 4, bytes_of(int32_t(INT32_MAX))},
        {"uint64 2^31 -> int32", vu64(p31), S, 4, false, 8, {}},
        /* Other widths: the byte-wise rule; success reports the entry's size. */
        {"int32 -1 -> int16", vi32(-1), S, 2, true, 2, {0xFF, 0xFF}},
        {"int32 127 -> int8", vi32(127), S, 1, true, 1, {0x7F}},
        {"int32 -128 -> int8", vi32(-128), S, 1, true, 1, {0x80}},
        {"int32 128 -> int8", vi32(128), S, 1, false, 4, {}},
        {"int32 -129 -> int8", vi32(-129), S, 1, false, 4, {}},
        {"uint32 255 -> uint8", vu32(255), UN, 1, true, 1, {0xFF}},
        {"uint32 256 -> uint8", vu32(256), UN, 1, false, 4, {}},
        {"int64 -1 -> uint24", vi64(-1), UN, 3, false, 0, {}},
        {"uint64 2^24-1 -> int24", vu64(0xFFFFFF), S, 3, false, 8, {}},
        {"uint64 2^23-1 -> int24", vu64(0x7FFFFF), S, 3, true, 3, {0xFF, 0xFF, 0x7F}},
        {"uint64 2^24-1 -> int128",
         vu64(0xFFFFFF),
         S,
         16,
         true,
         16,
         {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"int32 -2 -> int128",
         vi32(-2),
         S,
         16,
         true,
         16,
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64 max -> uint128",
         vu64(u64_max),
         UN,
         16,
         true,
         16,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"int64 min -> int72", vi64(i64_min), S, 9, true, 9, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF}},
        /* Into a real: 32-bit values always, 64-bit ones only below 2^53 in magnitude. */
        {"int32 min -> real", vi32(INT32_MIN), R, 8, true, 8, bytes_of(-2147483648.0)},
        {"uint32 max -> real", vu32(UINT32_MAX), R, 8, true, 8, bytes_of(4294967295.0)},
        {"int64 2^53-1 -> real", vi64(p53 - 1), R, 8, true, 8, bytes_of(double(p53 - 1))},
        {"int64 -(2^53-1) -> real", vi64(-(p53 - 1)), R, 8, true, 8, bytes_of(-double(p53 - 1))},
        {"int64 2^53 -> real", vi64(p53), R, 8, false, 8, {}},
        {"int64 -2^53 -> real", vi64(-p53), R, 8, false, 8, {}},
        {"int64 min -> real", vi64(i64_min), R, 8, false, 8, {}},
        {"uint64 2^53 -> real", vu64(uint64_t(p53)), R, 8, false, 8, {}},
        {"int32 -> real of size 4", vi32(1), R, 4, false, 8, {}},
        /* A double into integers: whole numbers in range only. */
        {"real 1.5 -> real", vdbl(1.5), R, 8, true, 8, bytes_of(1.5)},
        {"real -> real of size 4", vdbl(1.5), R, 4, false, 8, {}},
        {"real 2^32-1 -> uint32", vdbl(4294967295.0), UN, 4, true, 4, bytes_of(UINT32_MAX)},
        {"real 2^32 -> uint32", vdbl(4294967296.0), UN, 4, false, 8, {}},
        {"real 2^32 -> uint64", vdbl(4294967296.0), UN, 8, true, 8, bytes_of(uint64_t(p32))},
        {"real 2^64 -> uint64", vdbl(18446744073709551616.0), UN, 8, false, 0, {}},
        {"real 2^63 -> uint64", vdbl(9223372036854775808.0), UN, 8, true, 8, bytes_of(p63)},
        {"real -1 -> uint64", vdbl(-1.0), UN, 8, false, 0, {}},
        {"real 1.5 -> int64", vdbl(1.5), S, 8, false, 0, {}},
        {"real nan -> int64", vdbl(std::nan("")), S, 8, false, 0, {}},
        {"real -2^31 -> int32", vdbl(-2147483648.0), S, 4, true, 4, bytes_of(int32_t(INT32_MIN))},
        {"real -2^31-1 -> int32", vdbl(-2147483649.0), S, 4, false, 8, {}},
        {"real 2^63 -> int64", vdbl(9223372036854775808.0), S, 8, false, 0, {}},
        {"real -2^63 -> int64", vdbl(-9223372036854775808.0), S, 8, true, 8, bytes_of(i64_min)},
        {"real 3 -> int24", vdbl(3.0), S, 3, false, 8, {}},
        /* Strings and pointers take no numbers. */
        {"int32 -> utf8", vi32(1), KVD_PARAM_UTF8_STRING, 4, false, 0, {}},
        {"uint64 -> octets", vu64(1), KVD_PARAM_OCTET_STRING, 8, false, 0, {}},
        {"real -> octet ptr", vdbl(1), KVD_PARAM_OCTET_PTR, 8, false, 0, {}},
    };
    for (const Set_row &r : rows) {
        SCOPED_TRACE(r.what);
        // Filled with 0xEE so that any write on a failed set shows up.
        Bytes buf(r.size, 0xEE);
        KVD_PARAM p = {"k", r.type, buf.data(), r.size, KVD_PARAM_UNMODIFIED};
        EXPECT_EQ(set_value(&p, r.value), r.ok ? 1 : 0);
        EXPECT_EQ(p.return_size, r.return_size);
        // A failed set must leave every byte as it was.
        EXPECT_EQ(buf, r.ok ? r.written : Bytes(r.size, 0xEE));

        /* With no data the setter only reports the size; it fails exactly where no size was reported. */
        KVD_PARAM q = {"k", r.type, nullptr, r.size, KVD_PARAM_UNMODIFIED};
        // "int64 2^53 -> real" reports 8, so it succeeds here although it failed with data,
        // because the null-data path only reports the size.
        EXPECT_EQ(set_value(&q, r.value), r.return_size != 0 ? 1 : 0);
    }
}

TEST(ParamConversion, SizeQueries)
{
    struct {
        const char *what;
        unsigned int type;
        Value value;
        size_t return_size;
    } const cases[] = {
        {"int32 into signed", KVD_PARAM_INTEGER, vi32(1), 4},
        {"uint64 into unsigned", KVD_PARAM_UNSIGNED_INTEGER, vu64(1), 8},
        {"uint64 into real", KVD_PARAM_REAL, vu64(u64_max), 8},
        {"int32 into real", KVD_PARAM_REAL, vi32(1), 8},
        {"double into signed", KVD_PARAM_INTEGER, vdbl(3.0), 8},
        {"double into real", KVD_PARAM_REAL, vdbl(0.5), 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No data and size 0: the setter succeeds and reports the width it would need. A real
        // target always needs 8, even for UINT64_MAX, and a double into an integer also needs 8.
        KVD_PARAM p = {"k", c.type, nullptr, 0, KVD_PARAM_UNMODIFIED};
        EXPECT_EQ(set_value(&p, c.value), 1);
        EXPECT_EQ(p.return_size, c.return_size);
    }
}

/* Every setter name reaches its width: round trip through a native entry of the same kind. */
TEST(ParamConversion, NamedSettersRoundTrip)
{
    int i = 0;
    unsigned int ui = 0;
    long l = 0;
    unsigned long ul = 0;
    size_t sz = 0;
    time_t t = 0;
    // construct_end supplies the null key on which the loop below stops.
    KVD_PARAM ps[] = {KVD_PARAM_construct_int("i", &i),
                      KVD_PARAM_construct_uint("u", &ui),
                      KVD_PARAM_construct_long("l", &l),
                      KVD_PARAM_construct_ulong("ul", &ul),
                      KVD_PARAM_construct_size_t("sz", &sz),
                      KVD_PARAM_construct_time_t("t", &t),
                      KVD_PARAM_construct_end()};
    EXPECT_TRUE(KVD_PARAM_set_int(&ps[0], -3));
    // 4000000000 exceeds INT32_MAX, so it needs the unsigned entry.
    EXPECT_TRUE(KVD_PARAM_set_uint(&ps[1], 4000000000u));
    EXPECT_TRUE(KVD_PARAM_set_long(&ps[2], i64_min));
    EXPECT_TRUE(KVD_PARAM_set_ulong(&ps[3], u64_max));
    EXPECT_TRUE(KVD_PARAM_set_size_t(&ps[4], 77));
    EXPECT_TRUE(KVD_PARAM_set_time_t(&ps[5], -1));
    EXPECT_EQ(i, -3);
    EXPECT_EQ(ui, 4000000000u);
    EXPECT_EQ(l, i64_min);
    EXPECT_EQ(ul, u64_max);
    EXPECT_EQ(sz, 77U);
    EXPECT_EQ(t, -1);
    // A native-width set reports the entry's own size.
    for (const KVD_PARAM *p = ps; p->key != nullptr; p++)
        EXPECT_EQ(p->return_size, p->data_size) << p->key;
    /* Unsigned names refuse negative sources of their own kind. */
    EXPECT_FALSE(KVD_PARAM_set_size_t(&ps[0], SIZE_MAX));
    EXPECT_FALSE(KVD_PARAM_set_ulong(&ps[2], u64_max));
}

} // namespace
