// SPDX-License-Identifier: Apache-2.0
/*
 * Identifier and length octets, and the ASN1_STRING family.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

/* Reads the length octets; false on any malformed or truncated form. */
bool read_length(const unsigned char **pp, long *rl, int *inf, long max)
{
    const unsigned char *p = *pp;
    // The first length octet uses one byte of max. From here on, max counts only the bytes after
    // it.
    if (max-- < 1)
        return false;
    // The lone 0x80 octet is the indefinite form. *rl is left unwritten, so the caller's preset
    // value stands.
    if (*p == 0x80) {
        *inf = 1;
        p++;
    } else {
        *inf = 0;
        // In the short form these seven bits are the length itself. In the long form they are the
        // number of length octets that follow.
        unsigned int i = *p & 0x7f;
        if ((*p++ & 0x80) != 0) {
            /*
             * A content byte must follow the length bytes, except when the length is zero:
             * the long form of an empty value ends the input legally and must read back.
             */
            if (max < static_cast<long>(i))
                return false;
            // at_end is true when the length octets use up all the remaining input. Then only a
            // zero length can be valid: the bytes 81 00 at the very end read back as length 0,
            // while 81 05 there is refused.
            const bool at_end = max == static_cast<long>(i);
            // Leading zero octets are dropped before the size check, so a padded length such as 84
            // 00 00 00 05 is still accepted.
            while (i > 0 && *p == 0) {
                p++;
                i--;
            }
            if (i > sizeof(long))
                return false;
            unsigned long ret = 0;
            while (i > 0) {
                ret = (ret << 8) | *p++;
                i--;
            }
            // Values above LONG_MAX would turn negative in the cast, so they are refused.
            if (ret > LONG_MAX || (at_end && ret != 0))
                return false;
            *rl = static_cast<long>(ret);
        } else {
            *rl = i;
        }
    }
    *pp = p;
    return true;
}

} // namespace

// Reads one identifier and length header. The return value combines V_ASN1_CONSTRUCTED, bit 1 for
// indefinite length, and 0x80 for an error. On a header error, *pp and the outputs are left alone.
// When only the content runs past omax, every output and *pp are still set and 0x80 is added, so
// callers must test 0x80 before trusting the result.
KORVID_API int ASN1_get_object(const unsigned char **pp, long *plength, int *ptag, int *pclass, long omax)
{
    const unsigned char *p = *pp;
    long max = omax;
    if (omax <= 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
        return 0x80;
    }
    // The first octet splits into a constructed bit, two class bits and a five-bit tag number.
    int ret = *p & V_ASN1_CONSTRUCTED;
    int xclass = *p & V_ASN1_PRIVATE;
    long tag = *p & V_ASN1_PRIMITIVE_TAG;
    p++;
    long len = 0;
    int inf = 0;
    // After the identifier byte, at least one length byte must remain.
    if (--max == 0)
        goto err;
    // Tag number 31 in the low bits means the high-tag form, with base-128 digits that continue
    // while the top bit is set. For example, 1F 81 00 gives tag (1 << 7) | 0 = 128.
    if (tag == V_ASN1_PRIMITIVE_TAG) {
        long l = 0;
        while ((*p & 0x80) != 0) {
            l = (l << 7) | (*p++ & 0x7f);
            // Stops before the next seven-bit shift could overflow an int, and refuses a tag that
            // reaches the end of input.
            if (--max == 0 || l > (INT_MAX >> 7))
                goto err;
        }
        l = (l << 7) | (*p++ & 0x7f);
        tag = l;
        if (--max == 0)
            goto err;
    }
    if (!read_length(&p, &len, &inf, max))
        goto err;
    // An indefinite length is valid only on a constructed encoding.
    if (inf && (ret & V_ASN1_CONSTRUCTED) == 0)
        goto err;
    *ptag = static_cast<int>(tag);
    *pclass = xclass;
    *plength = len;
    // The content length is compared against what omax leaves after the header just read.
    if (len > (omax - (p - *pp))) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
        ret |= 0x80;
    }
    *pp = p;
    return ret | inf;
err:
    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG);
    return 0x80;
}

// Writes a header at *pp and advances it. There is no bounds check, so the caller sizes the
// buffer, for example with ASN1_object_size. constructed == 2 writes the indefinite-length octet
// 0x80 and ignores length.
KORVID_API void ASN1_put_object(unsigned char **pp, int constructed, int length, int tag, int xclass)
{
    unsigned char *p = *pp;
    int i = (constructed ? V_ASN1_CONSTRUCTED : 0) | (xclass & V_ASN1_PRIVATE);
    if (tag < 31) {
        *p++ = static_cast<unsigned char>(i | (tag & V_ASN1_PRIMITIVE_TAG));
    } else {
        *p++ = static_cast<unsigned char>(i | V_ASN1_PRIMITIVE_TAG);
        int n = 0;
        // Counts base-128 digits. Tag 200 gives n = 2 and the bytes 0x81 0x48, because 200 = 1 *
        // 128 + 72.
        for (int t = tag; t > 0; t >>= 7)
            n++;
        for (int k = n - 1; k >= 0; k--)
            *p++ = static_cast<unsigned char>(((tag >> (7 * k)) & 0x7f) | (k > 0 ? 0x80 : 0));
    }
    if (constructed == 2) {
        *p++ = 0x80;
    } else if (length <= 127) {
        *p++ = static_cast<unsigned char>(length);
    } else {
        // The long form stores the length big-endian after a count octet. For example, 300 becomes
        // 82 01 2C.
        int n = 0;
        for (int l = length; l > 0; l >>= 8)
            n++;
        *p++ = static_cast<unsigned char>(0x80 | n);
        for (int k = n - 1; k >= 0; k--)
            *p++ = static_cast<unsigned char>(length >> (8 * k));
    }
    *pp = p;
}

// Writes the two zero octets that close an indefinite-length value and returns their count.
KORVID_API int ASN1_put_eoc(unsigned char **pp)
{
    unsigned char *p = *pp;
    *p++ = 0;
    *p++ = 0;
    *pp = p;
    return 2;
}

// Total encoded size: identifier octets plus length octets plus content. The indefinite form
// counts 0x80 and the two end-of-contents octets as 3. For example, tag 4 with length 300 gives 1
// + 1 + 2 + 300 = 304. The result is -1 for a negative length or a total at or above INT_MAX.
KORVID_API int ASN1_object_size(int constructed, int length, int tag)
{
    if (length < 0)
        return -1;
    // The sum is kept in long long so a length near INT_MAX cannot overflow before the final
    // check.
    long long ret = 1;
    if (tag >= 31) {
        for (; tag > 0; tag >>= 7)
            ret++;
    }
    if (constructed == 2) {
        ret += 3;
    } else {
        ret++;
        if (length > 127) {
            for (int l = length; l > 0; l >>= 8)
                ret++;
        }
    }
    ret += length;
    if (ret >= INT_MAX)
        return -1;
    return static_cast<int>(ret);
}

// Returns 1 when no input is left, or when the next two bytes are end-of-contents, which it then
// steps past. Otherwise it returns 0 and leaves *p unchanged.
KORVID_API int ASN1_const_check_infinite_end(const unsigned char **p, long len)
{
    if (len <= 0)
        return 1;
    if (len >= 2 && (*p)[0] == 0 && (*p)[1] == 0) {
        *p += 2;
        return 1;
    }
    return 0;
}

// Non-const wrapper. The const_cast only gives back the caller's own pointer, moved by 0 or 2
// bytes.
KORVID_API int ASN1_check_infinite_end(unsigned char **p, long len)
{
    const unsigned char *q = *p;
    int ret = ASN1_const_check_infinite_end(&q, len);
    *p = const_cast<unsigned char *>(q);
    return ret;
}

// Maps a universal tag to its B_ASN1_ bit, used to check a tag against the set of types a
// multi-string item accepts. Tags outside 0 to 30, and tags with a 0 entry, give 0, which matches
// no set.
KORVID_API unsigned long ASN1_tag2bit(int tag)
{
    static constexpr unsigned long bits[31] = {
        0,
        0,
        0,
        B_ASN1_BIT_STRING,
        B_ASN1_OCTET_STRING,
        0,
        0,
        B_ASN1_UNKNOWN,
        B_ASN1_UNKNOWN,
        B_ASN1_UNKNOWN,
        0,
        B_ASN1_UNKNOWN,
        B_ASN1_UTF8STRING,
        B_ASN1_UNKNOWN,
        B_ASN1_UNKNOWN,
        B_ASN1_UNKNOWN,
        B_ASN1_SEQUENCE,
        0,
        B_ASN1_NUMERICSTRING,
        B_ASN1_PRINTABLESTRING,
        B_ASN1_T61STRING,
        B_ASN1_VIDEOTEXSTRING,
        B_ASN1_IA5STRING,
        B_ASN1_UTCTIME,
        B_ASN1_GENERALIZEDTIME,
        B_ASN1_GRAPHICSTRING,
        B_ASN1_ISO64STRING,
        B_ASN1_GENERALSTRING,
        B_ASN1_UNIVERSALSTRING,
        B_ASN1_UNKNOWN,
        B_ASN1_BMPSTRING,
    };
    if (tag < 0 || tag > 30)
        return 0;
    return bits[tag];
}

/* ---- Strings ---- */

KORVID_API ASN1_STRING *ASN1_STRING_type_new(int type)
{
    // The memory is zero-filled, so the new string starts with no data, length 0 and no flags.
    auto *ret = static_cast<ASN1_STRING *>(KORVID_zalloc(sizeof(ASN1_STRING)));
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    ret->type = type;
    return ret;
}

KORVID_API ASN1_STRING *ASN1_STRING_new(void)
{
    return ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
}

namespace kvd {
// Content is freed unless the NDEF flag is set. A string embedded in another structure, by flag or
// by the embed argument, is only emptied, because its struct memory belongs to the enclosing
// object.
void asn1_string_embed_free(ASN1_STRING *a, bool embed)
{
    if (a == nullptr)
        return;
    if ((a->flags & ASN1_STRING_FLAG_NDEF) == 0)
        KORVID_free(a->data);
    if (embed || (a->flags & ASN1_STRING_FLAG_EMBED) != 0) {
        a->data = nullptr;
        a->length = 0;
        return;
    }
    KORVID_free(a);
}
} // namespace kvd

KORVID_API void ASN1_STRING_free(ASN1_STRING *a)
{
    kvd::asn1_string_embed_free(a, false);
}

KORVID_API void ASN1_STRING_clear_free(ASN1_STRING *a)
{
    if (a == nullptr)
        return;
    // Only length bytes are wiped, so any spare capacity past length is freed without cleansing.
    if (a->data != nullptr && (a->flags & ASN1_STRING_FLAG_NDEF) == 0)
        KORVID_cleanse(a->data, static_cast<size_t>(a->length));
    ASN1_STRING_free(a);
}

// Copies len_in bytes, or strlen(data) when len_in is negative, and always keeps a NUL after the
// last byte. A null data with len_in >= 0 only resizes and sets length, leaving the bytes as they
// were.
KORVID_API int ASN1_STRING_set(ASN1_STRING *str, const void *data, int len_in)
{
    size_t len;
    if (len_in < 0) {
        if (data == nullptr)
            return 0;
        len = std::strlen(static_cast<const char *>(data));
    } else {
        len = static_cast<size_t>(len_in);
    }
    // Leaves room for the terminator and keeps the length within an int.
    if (len > INT_MAX - 1) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
        return 0;
    }
    // Capacity is not tracked, so the buffer is reallocated whenever the old length is not greater
    // than the new one. Setting a 10-byte string to 4 bytes reuses the buffer and writes the NUL
    // at data[4].
    if (static_cast<size_t>(str->length) <= len || str->data == nullptr) {
        unsigned char *c = str->data;
        auto *grown = static_cast<unsigned char *>(KORVID_realloc(c, len + 1));
        if (grown == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        str->data = grown;
    }
    str->length = static_cast<int>(len);
    if (data != nullptr) {
        std::memcpy(str->data, data, len);
        str->data[len] = '\0';
    }
    return 1;
}

// Takes ownership of data, which is later released with KORVID_free, and frees the old buffer.
// Unlike ASN1_STRING_set, no terminator is added.
KORVID_API void ASN1_STRING_set0(ASN1_STRING *str, void *data, int len)
{
    KORVID_free(str->data);
    str->data = static_cast<unsigned char *>(data);
    str->length = len;
}

KORVID_API int ASN1_STRING_copy(ASN1_STRING *dst, const ASN1_STRING *str)
{
    if (str == nullptr)
        return 0;
    dst->type = str->type;
    if (!ASN1_STRING_set(dst, str->data, str->length))
        return 0;
    // Copies every flag except EMBED, which stays as dst had it, since it describes where dst's
    // own struct lives.
    dst->flags = (str->flags & ~ASN1_STRING_FLAG_EMBED) | (dst->flags & ASN1_STRING_FLAG_EMBED);
    return 1;
}

KORVID_API ASN1_STRING *ASN1_STRING_dup(const ASN1_STRING *str)
{
    if (str == nullptr)
        return nullptr;
    ASN1_STRING *ret = ASN1_STRING_new();
    if (ret == nullptr)
        return nullptr;
    if (!ASN1_STRING_copy(ret, str)) {
        ASN1_STRING_free(ret);
        return nullptr;
    }
    return ret;
}

// Orders by length first, then by bytes, then by type. So "ab" sorts before "abc", and equal bytes
// with different types still compare unequal.
KORVID_API int ASN1_STRING_cmp(const ASN1_STRING *a, const ASN1_STRING *b)
{
    int i = a->length - b->length;
    if (i == 0) {
        if (a->length != 0)
            i = std::memcmp(a->data, b->data, static_cast<size_t>(a->length));
        if (i == 0)
            return a->type - b->type;
    }
    return i;
}

KORVID_API int ASN1_STRING_length(const ASN1_STRING *x)
{
    return x->length;
}

KORVID_API void ASN1_STRING_length_set(ASN1_STRING *x, int len)
{
    x->length = len;
}

KORVID_API int ASN1_STRING_type(const ASN1_STRING *x)
{
    return x->type;
}

KORVID_API const unsigned char *ASN1_STRING_get0_data(const ASN1_STRING *x)
{
    return x->data;
}

KORVID_API unsigned char *ASN1_STRING_data(ASN1_STRING *x)
{
    return x->data;
}

KORVID_API ASN1_OCTET_STRING *ASN1_OCTET_STRING_dup(const ASN1_OCTET_STRING *x)
{
    return ASN1_STRING_dup(x);
}

KORVID_API int ASN1_OCTET_STRING_cmp(const ASN1_OCTET_STRING *a, const ASN1_OCTET_STRING *b)
{
    return ASN1_STRING_cmp(a, b);
}

KORVID_API int ASN1_OCTET_STRING_set(ASN1_OCTET_STRING *x, const unsigned char *d, int len)
{
    return ASN1_STRING_set(x, d, len);
}

KORVID_API const char *ASN1_tag2str(int tag)
{
    static constexpr const char *names[31] = {
        "EOC",
        "BOOLEAN",
        "INTEGER",
        "BIT STRING",
        "OCTET STRING",
        "NULL",
        "OBJECT",
        "OBJECT DESCRIPTOR",
        "EXTERNAL",
        "REAL",
        "ENUMERATED",
        "<ASN1 11>",
        "UTF8STRING",
        "<ASN1 13>",
        "<ASN1 14>",
        "<ASN1 15>",
        "SEQUENCE",
        "SET",
        "NUMERICSTRING",
        "PRINTABLESTRING",
        "T61STRING",
        "VIDEOTEXSTRING",
        "IA5STRING",
        "UTCTIME",
        "GENERALIZEDTIME",
        "GRAPHICSTRING",
        "VISIBLESTRING",
        "GENERALSTRING",
        "UNIVERSALSTRING",
        "<ASN1 29>",
        "BMPSTRING",
    };
    // Negative INTEGER and ENUMERATED pseudo-types drop the NEG bit, so they print with their base
    // name.
    if (tag == V_ASN1_NEG_INTEGER || tag == V_ASN1_NEG_ENUMERATED)
        tag &= ~V_ASN1_NEG;
    if (tag < 0 || tag > 30)
        return "(unknown)";
    return names[tag];
}
