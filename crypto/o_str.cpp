// SPDX-License-Identifier: Apache-2.0
/*
 * Bounded string copies, hex conversion and system error texts.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/env.h"
#include "crypto/internal/hex.h"
#include "crypto/internal/err.h"

namespace {

// Uppercase digits, so hex output is always uppercase.
constexpr char hexdig[] = "0123456789ABCDEF";

/* The one decoder behind every hex-to-bytes entry point. */
int hexstr2buf_sep(unsigned char *buf, size_t buf_n, size_t *buflen, const char *str, const char sep)
{
    unsigned char *q = buf;
    size_t cnt = 0;
    // Each step takes one digit pair. Separators are skipped one at a time.
    for (const char *p = str; *p != '\0';) {
        unsigned char ch = static_cast<unsigned char>(*p++);
        /* Runs of separators only ever stand before a digit pair. */
        if (sep != '\0' && ch == static_cast<unsigned char>(sep))
            continue;
        // The second digit is read without a separator check. "A:B" fails as an illegal digit, not
        // as an odd count.
        unsigned char cl = static_cast<unsigned char>(*p++);
        // A lone last digit, as in "ABC", is reported here.
        if (cl == '\0') {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, CRYPTO_R_ODD_NUMBER_OF_DIGITS, "hexstr2buf_sep");
            return 0;
        }
        int hi = KORVID_hexchar2int(ch);
        int lo = KORVID_hexchar2int(cl);
        if (hi < 0 || lo < 0) {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, CRYPTO_R_ILLEGAL_HEX_DIGIT, "hexstr2buf_sep");
            return 0;
        }
        // With buf null nothing is written; only the count is made, so a call can size the buffer.
        if (q != nullptr) {
            if (cnt >= buf_n) {
                KVD_RAISE_FN(ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER, "hexstr2buf_sep");
                return 0;
            }
            *q++ = static_cast<unsigned char>((hi << 4) | lo);
        }
        cnt++;
    }
    // buflen is set only on success.
    if (buflen != nullptr)
        *buflen = cnt;
    return 1;
}

/* Needed size including the terminator. */
size_t hex_size(size_t buflen, char sep)
{
    // With a separator, each byte takes two digits and a separator, and the last separator turns
    // into the terminator: 3n. Without one: 2n + 1. For 0 bytes with a separator this gives 0,
    // which callers raise to 1.
    return sep != '\0' ? 3 * buflen : 2 * buflen + 1;
}

void buf2hex(char *out, const unsigned char *buf, size_t buflen, char sep)
{
    char *q = out;
    for (size_t i = 0; i < buflen; i++) {
        *q++ = hexdig[(buf[i] >> 4) & 0xF];
        *q++ = hexdig[buf[i] & 0xF];
        if (sep != '\0')
            *q++ = sep;
    }
    /* With a separator the last one becomes the terminator. */
    if (sep != '\0' && buflen > 0)
        q--;
    *q = '\0';
}

} // namespace

extern "C" {

KORVID_API size_t KORVID_strnlen(const char *str, size_t maxlen)
{
    const char *p = str;
    // Reads no more than maxlen bytes, even without a terminator.
    for (; maxlen-- > 0 && *p != '\0'; ++p) {}
    return static_cast<size_t>(p - str);
}

KORVID_API size_t KORVID_strlcpy(char *dst, const char *src, size_t size)
{
    size_t l = 0;
    // Copies at most size - 1 characters and returns the full length of src. Size 4 with "hello"
    // writes "hel" and returns 3 + 2 = 5, so any result >= size means truncation.
    for (; size > 1 && *src != '\0'; size--) {
        *dst++ = *src++;
        l++;
    }
    // Size 0 writes nothing.
    if (size != 0)
        *dst = '\0';
    return l + std::strlen(src);
}

KORVID_API size_t KORVID_strlcat(char *dst, const char *src, size_t size)
{
    size_t l = 0;
    // If dst has no terminator within size, size reaches 0, nothing is copied, and the result is
    // size + strlen(src).
    for (; size > 0 && *dst != '\0'; size--, dst++)
        l++;
    return l + KORVID_strlcpy(dst, src, size);
}

KORVID_API int KORVID_hexchar2int(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

KORVID_API int KORVID_hexstr2buf_ex(unsigned char *buf, size_t buf_n, size_t *buflen, const char *str,
                                    const char sep)
{
    return hexstr2buf_sep(buf, buf_n, buflen, str, sep);
}

unsigned char *kvd_hexstr2buf_sep(const char *str, long *buflen, const char sep)
{
    size_t slen = std::strlen(str);
    // Strings under two characters, the empty string included, are refused before decoding.
    if (slen < 2) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, CRYPTO_R_HEX_STRING_TOO_SHORT, "hexstr2buf_sep");
        return nullptr;
    }
    // slen / 2 is an upper bound; separators only lower the byte count.
    size_t buf_n = slen / 2;
    auto *buf = static_cast<unsigned char *>(KORVID_malloc(buf_n));
    if (buf == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    size_t tmp = 0;
    if (!hexstr2buf_sep(buf, buf_n, &tmp, str, sep)) {
        KORVID_free(buf);
        return nullptr;
    }
    if (buflen != nullptr)
        *buflen = static_cast<long>(tmp);
    return buf;
}

KORVID_API unsigned char *KORVID_hexstr2buf(const char *str, long *buflen)
{
    return kvd_hexstr2buf_sep(str, buflen, ':');
}

KORVID_API int KORVID_buf2hexstr_ex(char *str, size_t str_n, size_t *strlength, const unsigned char *buf,
                                    size_t buflen, const char sep)
{
    size_t need = hex_size(buflen, sep);
    // Zero bytes still need one byte for the terminator.
    if (buflen == 0)
        need = 1;
    if (strlength != nullptr)
        *strlength = need;
    // A null str makes this a size query: strlength is already set.
    if (str == nullptr)
        return 1;
    if (str_n < need) {
        KVD_RAISE(ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
        return 0;
    }
    buf2hex(str, buf, buflen, sep);
    return 1;
}

char *kvd_buf2hexstr_sep(const unsigned char *buf, long buflen, char sep)
{
    if (buflen < 0)
        return nullptr;
    size_t len = buflen == 0 ? 1 : hex_size(static_cast<size_t>(buflen), sep);
    char *out = static_cast<char *>(KORVID_malloc(len));
    if (out == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    buf2hex(out, buf, static_cast<size_t>(buflen), sep);
    return out;
}

KORVID_API char *KORVID_buf2hexstr(const unsigned char *buf, long buflen)
{
    return kvd_buf2hexstr_sep(buf, buflen, ':');
}

int korvid_strerror_r(int err, char *buf, size_t buflen)
{
    // Below 2 there is no room for even one character and a terminator.
    if (buflen < 2)
        return 0;
    char tmp[256];
    /* The GNU form returns the text, which may or may not be in tmp. */
    const char *text = strerror_r(err, tmp, sizeof(tmp));
    if (text == nullptr || *text == '\0')
        return 0;
    // Long texts are cut to fit buflen without an error.
    KORVID_strlcpy(buf, text, buflen);
    return 1;
}

} // extern "C"
