// SPDX-License-Identifier: Apache-2.0
/*
 * Text in several character forms into the best-fitting string type, and
 * the helpers around character classes of the string types.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

bool is_printable(unsigned long value)
{
    // Values above 0x7f are rejected before the narrowing cast, so a character such as 0x141
    // cannot truncate to 0x41 and pass as 'A'.
    if (value > 0x7f)
        return false;
    auto c = static_cast<char>(value);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The NUL test is needed because strchr finds the terminator when asked for '\0', which would
    // otherwise count value 0 as printable.
    return std::strchr(" '()+,-./:=?", c) != nullptr && c != '\0';
}

bool is_unicode_scalar(unsigned long value)
{
    // Accepts code points up to 0x10FFFF except the surrogate range 0xD800 to 0xDFFF.
    return value < 0x110000 && !(value >= 0xd800 && value <= 0xdfff);
}

/* Calls fn(character) for every character of in; false when the input is malformed. */
template <typename Fn>
bool traverse_string(const unsigned char *p, int len, int inform, Fn fn)
{
    // The BMP and universal branches make no bounds check per character, so callers must pass a
    // len that is a multiple of 2 or 4; any inform other than the three wide forms is read one
    // byte per character.
    while (len > 0) {
        unsigned long value;
        if (inform == MBSTRING_BMP) {
            value = (static_cast<unsigned long>(p[0]) << 8) | p[1];
            p += 2;
            len -= 2;
        } else if (inform == MBSTRING_UNIV) {
            value = (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16)
                    | (static_cast<unsigned long>(p[2]) << 8) | p[3];
            p += 4;
            len -= 4;
        } else if (inform == MBSTRING_UTF8) {
            // UTF-8 is the only form validated here: a negative byte count or a non-scalar value
            // ends the walk with false.
            int ret = UTF8_getc(p, len, &value);
            if (ret < 0 || !is_unicode_scalar(value))
                return false;
            len -= ret;
            p += ret;
        } else {
            value = *p++;
            len--;
        }
        // A callback returning false stops the walk early and is reported as failure, the same as
        // malformed input.
        if (!fn(value))
            return false;
    }
    return true;
}

} // namespace

KORVID_API int ASN1_mbstring_ncopy(ASN1_STRING **out, const unsigned char *in, int len, int inform,
                                   unsigned long mask, long minsize, long maxsize)
{
    // A len of -1 means in is NUL-terminated and its length is measured; any other negative length
    // fails.
    if (len == -1)
        len = static_cast<int>(std::strlen(reinterpret_cast<const char *>(in)));
    if (len < 0)
        return -1;
    // A zero mask falls back to the directory-string types without UniversalString.
    if (mask == 0)
        mask = B_ASN1_DIRECTORYSTRING & ~B_ASN1_UNIVERSALSTRING;

    long nchar = 0;
    // Counts characters, not bytes, while checking the byte length of each form: 6 BMP bytes give
    // nchar 3, while 5 bytes are refused.
    switch (inform) {
    case MBSTRING_BMP:
        if ((len & 1) != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_BMPSTRING_LENGTH);
            return -1;
        }
        nchar = len >> 1;
        break;
    case MBSTRING_UNIV:
        if ((len & 3) != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH);
            return -1;
        }
        nchar = len >> 2;
        break;
    case MBSTRING_UTF8:
        if (!traverse_string(in, len, MBSTRING_UTF8, [&](unsigned long) {
                nchar++;
                return true;
            })) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_UTF8STRING);
            return -1;
        }
        break;
    case MBSTRING_ASC:
        nchar = len;
        break;
    default:
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNKNOWN_FORMAT);
        return -1;
    }
    // Both limits apply to the character count and are ignored when not positive; for example the
    // two UTF-8 bytes of U+00E9 count as one character against a maxsize of 1.
    if (minsize > 0 && nchar < minsize) {
        KVD_RAISE_DATA(ERR_LIB_ASN1, ASN1_R_STRING_TOO_SHORT, "minsize=%ld", minsize);
        return -1;
    }
    if (maxsize > 0 && nchar > maxsize) {
        KVD_RAISE_DATA(ERR_LIB_ASN1, ASN1_R_STRING_TOO_LONG, "maxsize=%ld", maxsize);
        return -1;
    }

    /* Narrow the mask to the types every character fits. */
    unsigned long types = mask;
    // Clears each candidate type as soon as one character falls outside it; once no type is left
    // the walk stops, and that case is reported together with malformed input as illegal
    // characters.
    bool ok = traverse_string(in, len, inform, [&](unsigned long value) {
        if ((types & B_ASN1_NUMERICSTRING) != 0 && !(value == ' ' || (value >= '0' && value <= '9')))
            types &= ~static_cast<unsigned long>(B_ASN1_NUMERICSTRING);
        if ((types & B_ASN1_PRINTABLESTRING) != 0 && !is_printable(value))
            types &= ~static_cast<unsigned long>(B_ASN1_PRINTABLESTRING);
        if ((types & B_ASN1_IA5STRING) != 0 && value > 0x7f)
            types &= ~static_cast<unsigned long>(B_ASN1_IA5STRING);
        if ((types & B_ASN1_T61STRING) != 0 && value > 0xff)
            types &= ~static_cast<unsigned long>(B_ASN1_T61STRING);
        if ((types & B_ASN1_BMPSTRING) != 0 && value > 0xffff)
            types &= ~static_cast<unsigned long>(B_ASN1_BMPSTRING);
        if ((types & B_ASN1_UTF8STRING) != 0 && !is_unicode_scalar(value))
            types &= ~static_cast<unsigned long>(B_ASN1_UTF8STRING);
        return types != 0;
    });
    if (!ok || types == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_CHARACTERS);
        return -1;
    }

    int str_type;
    int outform;
    // Picks the narrowest type still allowed, in the order Numeric, Printable, IA5, T61, BMP,
    // Universal, UTF-8; the first four are written one byte per character. For example "AB1" with
    // the default mask loses Numeric at 'A' and becomes a PrintableString.
    if ((types & B_ASN1_NUMERICSTRING) != 0) {
        str_type = V_ASN1_NUMERICSTRING;
        outform = MBSTRING_ASC;
    } else if ((types & B_ASN1_PRINTABLESTRING) != 0) {
        str_type = V_ASN1_PRINTABLESTRING;
        outform = MBSTRING_ASC;
    } else if ((types & B_ASN1_IA5STRING) != 0) {
        str_type = V_ASN1_IA5STRING;
        outform = MBSTRING_ASC;
    } else if ((types & B_ASN1_T61STRING) != 0) {
        str_type = V_ASN1_T61STRING;
        outform = MBSTRING_ASC;
    } else if ((types & B_ASN1_BMPSTRING) != 0) {
        str_type = V_ASN1_BMPSTRING;
        outform = MBSTRING_BMP;
    } else if ((types & B_ASN1_UNIVERSALSTRING) != 0) {
        str_type = V_ASN1_UNIVERSALSTRING;
        outform = MBSTRING_UNIV;
    } else {
        str_type = V_ASN1_UTF8STRING;
        outform = MBSTRING_UTF8;
    }
    // With no output pointer only the chosen type is returned and nothing is allocated.
    if (out == nullptr)
        return str_type;

    ASN1_STRING *dest;
    bool made = false;
    // An existing string is reused: its old data is freed and its type replaced first, so after a
    // later failure it is left empty; made ensures that only a string created here is freed on
    // error.
    if (*out != nullptr) {
        dest = *out;
        KORVID_free(dest->data);
        dest->data = nullptr;
        dest->length = 0;
        dest->type = str_type;
    } else {
        dest = ASN1_STRING_type_new(str_type);
        if (dest == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        made = true;
    }
    // When the chosen form matches the input form the bytes are copied unchanged.
    if (inform == outform) {
        if (ASN1_STRING_set(dest, in, len) == 0) {
            if (made)
                ASN1_STRING_free(dest);
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        *out = dest;
        return str_type;
    }

    // Fixed-width forms are sized directly from nchar; for UTF-8 a sizing pass sums the byte count
    // UTF8_putc reports for each character when given no buffer.
    long outlen = 0;
    switch (outform) {
    case MBSTRING_ASC:
        outlen = nchar;
        break;
    case MBSTRING_BMP:
        outlen = nchar << 1;
        break;
    case MBSTRING_UNIV:
        outlen = nchar << 2;
        break;
    default:
        traverse_string(in, len, inform, [&](unsigned long value) {
            outlen += UTF8_putc(nullptr, -1, value);
            return true;
        });
        break;
    }
    // One extra byte holds the NUL terminator written after the text.
    auto *p = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(outlen) + 1));
    if (p == nullptr) {
        if (made)
            ASN1_STRING_free(dest);
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    unsigned char *q = p;
    // The earlier passes already validated the input, so this writing pass ignores the walk's
    // result. For example BMP bytes 00 41 00 42 narrow to PrintableString and are written as the
    // two bytes "AB".
    traverse_string(in, len, inform, [&](unsigned long value) {
        switch (outform) {
        case MBSTRING_ASC:
            *q++ = static_cast<unsigned char>(value);
            break;
        case MBSTRING_BMP:
            *q++ = static_cast<unsigned char>(value >> 8);
            *q++ = static_cast<unsigned char>(value);
            break;
        case MBSTRING_UNIV:
            *q++ = static_cast<unsigned char>(value >> 24);
            *q++ = static_cast<unsigned char>(value >> 16);
            *q++ = static_cast<unsigned char>(value >> 8);
            *q++ = static_cast<unsigned char>(value);
            break;
        default:
            // Each UTF-8 write is limited to the space left before the terminator byte.
            q += UTF8_putc(q, static_cast<int>(p + outlen - q), value);
            break;
        }
        return true;
    });
    p[outlen] = 0;
    dest->length = static_cast<int>(outlen);
    dest->data = p;
    *out = dest;
    return str_type;
}

KORVID_API int ASN1_mbstring_copy(ASN1_STRING **out, const unsigned char *in, int len, int inform,
                                  unsigned long mask)
{
    // Zero minsize and maxsize disable both length limits.
    return ASN1_mbstring_ncopy(out, in, len, inform, mask, 0, 0);
}

namespace kvd {
/* Character width of each universal string type: 0 UTF-8, 1, 2 or 4 bytes, -1 unknown. */
int asn1_tag2nbyte(int type)
{
    static constexpr signed char tag2nbyte[31] = {
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1,
        -1, -1, 1,  1,  1,  -1, 1,  1,  1,  -1, 1,  -1, 4, -1, 2,
    };
    // Types outside the table give -1, which callers treat as an unknown string type.
    if (type < 0 || type > 30)
        return -1;
    return tag2nbyte[type];
}
} // namespace kvd

KORVID_API int ASN1_STRING_to_UTF8(unsigned char **out, const ASN1_STRING *in)
{
    if (out == nullptr || in == nullptr)
        return -1;
    // The table width, combined with MBSTRING_FLAG, names the input form, so each type's data is
    // decoded by its own character width.
    int width = kvd::asn1_tag2nbyte(in->type);
    if (width == -1)
        return -1;
    // A stack string with no data is passed as an existing output, so ncopy fills its data instead
    // of allocating a string; the caller then owns that buffer and receives its length in bytes,
    // or a negative value on failure.
    ASN1_STRING stmp = {0, 0, nullptr, 0};
    ASN1_STRING *str = &stmp;
    int ret = ASN1_mbstring_copy(&str, in->data, in->length, width | MBSTRING_FLAG, B_ASN1_UTF8STRING);
    if (ret < 0)
        return ret;
    *out = stmp.data;
    return stmp.length;
}

KORVID_API int ASN1_PRINTABLE_type(const unsigned char *s, int len)
{
    bool ia5 = false;
    bool t61 = false;
    if (s == nullptr)
        return V_ASN1_PRINTABLESTRING;
    // A non-positive len becomes -1, which counting down never reaches 0, so only a NUL byte ends
    // the scan.
    if (len <= 0)
        len = -1;
    while (len != 0 && *s != 0) {
        int c = *s++;
        // A non-printable byte moves the result to IA5String, and any byte with the top bit set
        // moves it to T61String, which takes priority.
        if (!is_printable(static_cast<unsigned long>(c)))
            ia5 = true;
        if ((c & 0x80) != 0)
            t61 = true;
        len--;
    }
    if (t61)
        return V_ASN1_T61STRING;
    if (ia5)
        return V_ASN1_IA5STRING;
    return V_ASN1_PRINTABLESTRING;
}

KORVID_API int ASN1_UNIVERSALSTRING_to_string(ASN1_UNIVERSALSTRING *s)
{
    // Converts in place only when every 4-byte character has three zero high bytes, so each value
    // is at most 0xFF.
    if (s->type != V_ASN1_UNIVERSALSTRING || (s->length % 4) != 0)
        return 0;
    for (int i = 0; i < s->length; i += 4) {
        if (s->data[i] != 0 || s->data[i + 1] != 0 || s->data[i + 2] != 0)
            return 0;
    }
    int n = s->length / 4;
    // Keeps the low byte of each character; for example 00 00 00 41 00 00 00 42 becomes "AB" with
    // length 2 and is retyped below as PrintableString.
    for (int i = 0; i < n; i++)
        s->data[i] = s->data[i * 4 + 3];
    s->length = n;
    s->data[n] = 0;
    s->type = ASN1_PRINTABLE_type(s->data, s->length);
    return 1;
}

KORVID_API int ASN1_STRING_print(BIO *bp, const ASN1_STRING *v)
{
    if (v == nullptr)
        return 0;
    char buf[80];
    int n = 0;
    // Bytes outside printable ASCII, except newline and carriage return, print as '.', and output
    // is sent in chunks of 80; any failed write returns 0.
    for (int i = 0; i < v->length; i++) {
        unsigned char c = v->data[i];
        buf[n++] = (c > '~' || (c < ' ' && c != '\n' && c != '\r')) ? '.' : static_cast<char>(c);
        if (n >= 80) {
            if (BIO_write(bp, buf, n) <= 0)
                return 0;
            n = 0;
        }
    }
    if (n > 0 && BIO_write(bp, buf, n) <= 0)
        return 0;
    return 1;
}

extern "C" char *kvd_sk_ASN1_UTF8STRING2text(KORVID_SK *text, const char *sep, size_t max_len)
{
    if (sep == nullptr)
        sep = "";
    size_t sep_len = std::strlen(sep);
    // The count starts at 1 for the terminator, so max_len (0 means no limit) bounds the full
    // buffer size; for example "a" and "bc" joined by ", " need 6 bytes.
    size_t length = 1;
    for (int i = 0; i < KORVID_sk_num(text); i++) {
        const auto *cur = static_cast<const ASN1_UTF8STRING *>(KORVID_sk_value(text, i));
        if (i > 0)
            length += sep_len;
        length += static_cast<size_t>(ASN1_STRING_length(cur));
        if (max_len != 0 && length > max_len)
            return nullptr;
    }
    auto *result = static_cast<char *>(KORVID_malloc(length));
    if (result == nullptr)
        return nullptr;
    char *p = result;
    // The second pass copies strings and separators into the buffer sized by the first pass.
    for (int i = 0; i < KORVID_sk_num(text); i++) {
        const auto *cur = static_cast<const ASN1_UTF8STRING *>(KORVID_sk_value(text, i));
        if (i > 0) {
            std::memcpy(p, sep, sep_len);
            p += sep_len;
        }
        size_t n = static_cast<size_t>(ASN1_STRING_length(cur));
        if (n > 0)
            std::memcpy(p, ASN1_STRING_get0_data(cur), n);
        p += n;
    }
    *p = '\0';
    return result;
}
