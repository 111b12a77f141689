// SPDX-License-Identifier: Apache-2.0
/*
 * Conversions between big numbers and bytes (either order), hexadecimal and
 * decimal text.
 */
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"

namespace {

enum class Byte_order { big, little };

/* 10^19, the largest power of ten in a word: decimal text moves 19 digits at a time. */
constexpr BN_ULONG dec_group = 10000000000000000000ULL;
constexpr int dec_group_digits = 19;
/* Longest digit run the text readers accept. */
constexpr int max_text_digits = 0x1FFFFFFF;

BIGNUM *bin2bn(const unsigned char *s, int len, BIGNUM *ret, Byte_order order)
{
    if (len < 0)
        return nullptr;
    BIGNUM *fresh = nullptr;
    if (ret == nullptr) {
        ret = fresh = BN_new();
        if (ret == nullptr)
            return nullptr;
    }
    /* Leading zero bytes do not count: they are at the front (big-endian) or the back. */
    if (order == Byte_order::big) {
        while (len > 0 && *s == 0) {
            s++;
            len--;
        }
    } else {
        while (len > 0 && s[len - 1] == 0)
            len--;
    }
    if (len == 0) {
        BN_zero(ret);
        return ret;
    }
    int n = (len - 1) / BN_BYTES + 1;
    if (bn_wexpand(ret, n) == nullptr) {
        BN_free(fresh);
        return nullptr;
    }
    std::memset(ret->words, 0, size_t(n) * sizeof(BN_ULONG));
    for (int k = 0; k < len; k++) {
        /* k counts bytes from the least significant one. */
        unsigned char b = order == Byte_order::big ? s[len - 1 - k] : s[k];
        ret->words[k / BN_BYTES] |= BN_ULONG(b) << (8 * (k % BN_BYTES));
    }
    ret->top = n;
    ret->neg = 0;
    bn_correct_top(ret);
    return ret;
}

/*
 * Every allocated word is read and bytes beyond top are masked to zero, so
 * the memory touched depends on dmax and tolen only, never on the value.
 */
int bn2binpad(const BIGNUM *a, unsigned char *to, int tolen, Byte_order order)
{
    if (tolen < 0)
        return -1;
    size_t n = size_t(tolen);
    size_t used = size_t(a->top) * BN_BYTES;
    if (n < used) {
        /*
         * Only the value can say whether it fits (a fixed-top number may
         * count leading zero words): every byte past tolen is read, and only
         * the verdict, which the caller gets, is branched on.
         */
        BN_ULONG extra = 0;
        for (size_t j = n; j < used; j++)
            extra |= (a->words[j / BN_BYTES] >> (8 * (j % BN_BYTES))) & 0xff;
        if (kvd::ct_declassify(extra != 0))
            return -1;
    }
    if (a->dmax == 0 || a->words == nullptr) {
        std::memset(to, 0, n);
        return tolen;
    }
    size_t last = size_t(a->dmax) * BN_BYTES - 1;
    size_t i = 0;
    for (size_t j = 0; j < n; j++) {
        BN_ULONG w = a->words[i / BN_BYTES];
        BN_ULONG mask = kvd::ct_lt<size_t>(j, used);
        auto v = static_cast<unsigned char>((w >> (8 * (i % BN_BYTES))) & mask);
        if (order == Byte_order::big)
            to[n - 1 - j] = v;
        else
            to[j] = v;
        /* Stops at the last allocated byte instead of running past it. */
        i += kvd::ct_lt<size_t>(i, last) & 1;
    }
    return tolen;
}

constexpr char hex_digits[] = "0123456789ABCDEF";

/* Writes v in decimal, zero-padded to width digits; returns the characters written. */
size_t put_decimal(char *p, BN_ULONG v, int width)
{
    char tmp[dec_group_digits + 1];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < width)
        tmp[n++] = '0';
    for (int k = 0; k < n; k++)
        p[k] = tmp[n - 1 - k];
    return size_t(n);
}

/* Shared frame of the text readers: sign, digit run, count-only mode and allocation. */
template <class Is_digit, class Fill>
int text2bn(BIGNUM **bn, const char *a, Is_digit is_digit, Fill fill)
{
    if (a == nullptr || *a == '\0')
        return 0;
    int neg = 0;
    if (*a == '-') {
        neg = 1;
        a++;
    }
    int i = 0;
    while (i <= max_text_digits && is_digit(static_cast<unsigned char>(a[i])))
        i++;
    if (i == 0 || i > max_text_digits)
        return 0;
    int num = i + neg;
    if (bn == nullptr)
        return num;

    BIGNUM *ret = *bn;
    if (ret == nullptr) {
        ret = BN_new();
        if (ret == nullptr)
            return 0;
    }
    BN_zero(ret);
    if (!fill(ret, a, i)) {
        if (*bn == nullptr)
            BN_free(ret);
        return 0;
    }
    bn_correct_top(ret);
    BN_set_negative(ret, neg);
    *bn = ret;
    return num;
}

} // namespace

extern "C" {

KORVID_API BIGNUM *BN_bin2bn(const unsigned char *s, int len, BIGNUM *ret)
{
    return bin2bn(s, len, ret, Byte_order::big);
}

KORVID_API BIGNUM *BN_lebin2bn(const unsigned char *s, int len, BIGNUM *ret)
{
    return bin2bn(s, len, ret, Byte_order::little);
}

KORVID_API BIGNUM *BN_native2bn(const unsigned char *s, int len, BIGNUM *ret)
{
    return BN_lebin2bn(s, len, ret);
}

KORVID_API int BN_bn2bin(const BIGNUM *a, unsigned char *to)
{
    return bn2binpad(a, to, BN_num_bytes(a), Byte_order::big);
}

KORVID_API int BN_bn2binpad(const BIGNUM *a, unsigned char *to, int tolen)
{
    return bn2binpad(a, to, tolen, Byte_order::big);
}

KORVID_API int BN_bn2lebinpad(const BIGNUM *a, unsigned char *to, int tolen)
{
    return bn2binpad(a, to, tolen, Byte_order::little);
}

KORVID_API int BN_bn2nativepad(const BIGNUM *a, unsigned char *to, int tolen)
{
    return BN_bn2lebinpad(a, to, tolen);
}

KORVID_API char *BN_bn2hex(const BIGNUM *a)
{
    char *buf = static_cast<char *>(KORVID_malloc(size_t(a->top) * BN_BYTES * 2 + 3));
    if (buf == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    char *p = buf;
    if (BN_is_zero(a)) {
        *p++ = '0';
    } else {
        if (a->neg != 0)
            *p++ = '-';
        bool started = false;
        for (int i = a->top - 1; i >= 0; i--) {
            for (int shift = BN_BITS2 - 8; shift >= 0; shift -= 8) {
                unsigned v = unsigned(a->words[i] >> shift) & 0xFF;
                if (!started && v == 0)
                    continue;
                started = true;
                *p++ = hex_digits[v >> 4];
                *p++ = hex_digits[v & 0xF];
            }
        }
    }
    *p = '\0';
    return buf;
}

KORVID_API char *BN_bn2dec(const BIGNUM *a)
{
    /* 0.31 > log10(2) bounds the digit count; groups of 19 digits, most significant last. */
    size_t max_digits = size_t(BN_num_bits(a)) * 31 / 100 + 2;
    size_t max_groups = max_digits / dec_group_digits + 1;
    auto *groups = static_cast<BN_ULONG *>(KORVID_malloc(max_groups * sizeof(BN_ULONG)));
    auto *buf = static_cast<char *>(KORVID_malloc(max_groups * dec_group_digits + 2));
    BIGNUM *t = BN_dup(a);
    char *ret = nullptr;
    if (groups == nullptr || buf == nullptr) {
        KVD_RAISE(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
    } else if (t != nullptr) {
        size_t n = 0;
        bool ok = true;
        while (ok && !BN_is_zero(t)) {
            BN_ULONG g = n < max_groups ? BN_div_word(t, dec_group) : ~BN_ULONG(0);
            ok = g != ~BN_ULONG(0);
            if (ok)
                groups[n++] = g;
        }
        if (ok) {
            char *p = buf;
            if (n == 0) {
                *p++ = '0';
            } else {
                if (BN_is_negative(a))
                    *p++ = '-';
                p += put_decimal(p, groups[n - 1], 0);
                while (--n > 0)
                    p += put_decimal(p, groups[n - 1], dec_group_digits);
            }
            *p = '\0';
            ret = buf;
            buf = nullptr;
        }
    }
    BN_clear_free(t);
    KORVID_clear_free(groups, max_groups * sizeof(BN_ULONG));
    KORVID_free(buf);
    return ret;
}

KORVID_API int BN_hex2bn(BIGNUM **bn, const char *a)
{
    auto is_hex = [](int c) { return kvd_isxdigit(c) != 0; };
    auto fill = [](BIGNUM *ret, const char *digits, int i) {
        constexpr int per_word = BN_BYTES * 2;
        if (bn_wexpand(ret, (i + per_word - 1) / per_word) == nullptr)
            return false;
        /* Whole words from the least significant end of the digit run. */
        int h = 0;
        for (int j = i; j > 0;) {
            int m = j < per_word ? j : per_word;
            BN_ULONG l = 0;
            for (int k = j - m; k < j; k++)
                l = (l << 4) | BN_ULONG(KORVID_hexchar2int(static_cast<unsigned char>(digits[k])));
            ret->words[h++] = l;
            j -= m;
        }
        ret->top = h;
        return true;
    };
    return text2bn(bn, a, is_hex, fill);
}

KORVID_API int BN_dec2bn(BIGNUM **bn, const char *a)
{
    auto is_dec = [](int c) { return kvd_isdigit(c) != 0; };
    auto fill = [](BIGNUM *ret, const char *digits, int i) {
        /* The first group takes the odd digits, so that every later one is a whole 19. */
        int group = i % dec_group_digits == 0 ? dec_group_digits : i % dec_group_digits;
        BN_ULONG l = 0;
        int k = 0;
        for (int d = 0; d < i; d++) {
            l = l * 10 + BN_ULONG(digits[d] - '0');
            if (++k == group) {
                if (!BN_mul_word(ret, dec_group) || !BN_add_word(ret, l))
                    return false;
                l = 0;
                k = 0;
                group = dec_group_digits;
            }
        }
        return true;
    };
    return text2bn(bn, a, is_dec, fill);
}

KORVID_API int BN_asc2bn(BIGNUM **bn, const char *a)
{
    if (a == nullptr)
        return 0;
    const char *p = *a == '-' ? a + 1 : a;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (!BN_hex2bn(bn, p + 2))
            return 0;
    } else if (!BN_dec2bn(bn, p)) {
        return 0;
    }
    if (*a == '-' && bn != nullptr)
        BN_set_negative(*bn, 1);
    return 1;
}

KORVID_API int BN_bn2mpi(const BIGNUM *a, unsigned char *d)
{
    int bits = BN_num_bits(a);
    int num = (bits + 7) / 8;
    /* A set top bit of the first byte would read as the sign: lead with a zero byte. */
    int ext = (bits > 0 && bits % 8 == 0) ? 1 : 0;
    int l = num + ext;
    if (d == nullptr)
        return l + 4;
    d[0] = static_cast<unsigned char>(l >> 24);
    d[1] = static_cast<unsigned char>(l >> 16);
    d[2] = static_cast<unsigned char>(l >> 8);
    d[3] = static_cast<unsigned char>(l);
    if (ext)
        d[4] = 0;
    BN_bn2bin(a, d + 4 + ext);
    if (a->neg != 0)
        d[4] |= 0x80;
    return l + 4;
}

KORVID_API BIGNUM *BN_mpi2bn(const unsigned char *d, int n, BIGNUM *ain)
{
    if (n < 4 || (d[0] & 0x80) != 0) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_INVALID_LENGTH, "BN_mpi2bn");
        return nullptr;
    }
    long len = (long(d[0]) << 24) | (long(d[1]) << 16) | (long(d[2]) << 8) | long(d[3]);
    if (len + 4 != n) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_ENCODING_ERROR, "BN_mpi2bn");
        return nullptr;
    }
    BIGNUM *a = ain != nullptr ? ain : BN_new();
    if (a == nullptr)
        return nullptr;
    if (len == 0) {
        a->neg = 0;
        a->top = 0;
        return a;
    }
    d += 4;
    if (BN_bin2bn(d, int(len), a) == nullptr) {
        if (ain == nullptr)
            BN_free(a);
        return nullptr;
    }
    int neg = (d[0] & 0x80) != 0;
    if (neg)
        BN_clear_bit(a, BN_num_bits(a) - 1);
    BN_set_negative(a, neg);
    return a;
}

KORVID_API int BN_print(BIO *bp, const BIGNUM *a)
{
    char *hex = BN_bn2hex(a);
    if (hex == nullptr)
        return 0;
    const char *p = hex;
    bool neg = *p == '-';
    if (neg)
        p++;
    /* Two digits per byte in the hex form: drop the leading zero nibble. */
    if (p[0] == '0' && p[1] != '\0')
        p++;
    int ok = (!neg || BIO_write(bp, "-", 1) == 1);
    int len = int(std::strlen(p));
    ok = ok && BIO_write(bp, p, len) == len;
    KORVID_free(hex);
    return ok ? 1 : 0;
}

KORVID_API int BN_print_fp(FILE *fp, const BIGNUM *a)
{
    BIO *b = BIO_new_fp(fp, BIO_NO_CLOSE_FLAG);
    if (b == nullptr)
        return 0;
    int ret = BN_print(b, a);
    BIO_free(b);
    return ret;
}

} // extern "C"
