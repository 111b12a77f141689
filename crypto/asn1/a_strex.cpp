// SPDX-License-Identifier: Apache-2.0
/*
 * Escaped printing of strings (RFC 2253 / RFC 2254 escapes, quoting, hex
 * dumps), to a stream, a FILE or only counting.
 */
#include <cstdio>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace kvd {
int asn1_tag2nbyte(int type);
}

namespace {

// These are the escape flags a caller may pass; only these bits reach the per-character code.
constexpr unsigned long esc_flags = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB
                                    | ASN1_STRFLGS_ESC_QUOTE | ASN1_STRFLGS_ESC_2254;
// These bits mark the first and last character, so that under RFC 2253 leading or trailing spaces
// and a leading '#' get escaped.
constexpr unsigned short first_esc_2253 = 0x20;
constexpr unsigned short last_esc_2253 = 0x40;
// Classes in this set, once selected, are escaped with a backslash instead of as hex.
constexpr unsigned short bs_esc = ASN1_STRFLGS_ESC_2253 | first_esc_2253 | last_esc_2253;
/* Width bits of a buffer type, and the "re-encode as UTF-8" bit. */
constexpr int buf_width_mask = 0x7;
// buf_convutf8 sits above the width bits so it can be ORed into a width.
constexpr int buf_convutf8 = 0x8;

/* Escape classes of the 7-bit characters. */
constexpr unsigned short char_class(int c)
{
    // NUL is escaped under both the control and RFC 2254 rules; other control bytes and DEL only
    // as control characters.
    if (c == 0)
        return ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_2254;
    if (c < 0x20 || c == 0x7f)
        return ASN1_STRFLGS_ESC_CTRL;
    switch (c) {
    case ' ':
        return first_esc_2253 | last_esc_2253 | ASN1_STRFLGS_ESC_QUOTE;
    case '#':
        return first_esc_2253 | ASN1_STRFLGS_ESC_QUOTE;
    case '"':
        return ASN1_STRFLGS_ESC_2253;
    case '+':
    case ',':
    case ';':
    case '<':
    case '>':
        return ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_QUOTE;
    case '\\':
        return ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_2254;
    case '(':
    case ')':
    case '*':
        return ASN1_STRFLGS_ESC_2254;
    default:
        return 0;
    }
}

/* Where the text goes: a stream, a FILE, or nowhere (counting only). */
struct Sink {
    BIO *bio;
    FILE *fp;
    // Succeeds only when every byte was written; with neither stream nor FILE it writes nothing
    // and succeeds, which allows counting.
    bool write(const void *buf, int len) const
    {
        if (bio != nullptr)
            return BIO_write(bio, buf, len) == len;
        if (fp != nullptr)
            return std::fwrite(buf, 1, static_cast<size_t>(len), fp) == static_cast<size_t>(len);
        return true;
    }
};

// Returns the number of output characters for c, or -1 on a failed write; with a null sink nothing
// is written but the count is the same.
int do_esc_char(unsigned long c, unsigned short flags, bool *do_quotes, const Sink *sink)
{
    char tmphex[11];
    if (c > 0xffffffffUL)
        return -1;
    // Wide characters use \W plus eight hex digits (10 characters) or \U plus four (6 characters);
    // for example 0x263A prints as \U263A.
    if (c > 0xffff) {
        std::snprintf(tmphex, sizeof(tmphex), "\\W%08lX", c);
        return sink == nullptr || sink->write(tmphex, 10) ? 10 : -1;
    }
    if (c > 0xff) {
        std::snprintf(tmphex, sizeof(tmphex), "\\U%04lX", c);
        return sink == nullptr || sink->write(tmphex, 6) ? 6 : -1;
    }
    auto chtmp = static_cast<unsigned char>(c);
    unsigned short chflgs;
    // Bytes above 0x7F respond only to the MSB flag, and 7-bit bytes respond to their class masked
    // by the selected flags.
    if (chtmp > 0x7f)
        chflgs = flags & ASN1_STRFLGS_ESC_MSB;
    else
        chflgs = char_class(chtmp) & flags;
    if ((chflgs & bs_esc) != 0) {
        // For example ',' with both the RFC 2253 and quote flags is written bare and asks for
        // quotes around the whole value; with the RFC 2253 flag alone it becomes "\,".
        if ((chflgs & ASN1_STRFLGS_ESC_QUOTE) != 0) {
            /* Written plainly; the whole value is quoted instead. */
            if (do_quotes != nullptr)
                *do_quotes = true;
            return sink == nullptr || sink->write(&chtmp, 1) ? 1 : -1;
        }
        unsigned char two[2] = {'\\', chtmp};
        return sink == nullptr || sink->write(two, 2) ? 2 : -1;
    }
    // Control, high and RFC 2254 characters become a backslash and two hex digits, so a newline
    // becomes \0A.
    if ((chflgs & (ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_2254)) != 0) {
        std::snprintf(tmphex, sizeof(tmphex), "\\%02X", chtmp);
        return sink == nullptr || sink->write(tmphex, 3) ? 3 : -1;
    }
    // A backslash is doubled whenever any escape flag is set, even if its own class was not
    // selected.
    if (chtmp == '\\' && (flags & esc_flags) != 0)
        return sink == nullptr || sink->write("\\\\", 2) ? 2 : -1;
    return sink == nullptr || sink->write(&chtmp, 1) ? 1 : -1;
}

/* Prints or counts (sink NULL) the characters of buf; -1 on failure. */
int do_buf(const unsigned char *buf, int buflen, int type, unsigned short flags, bool *quotes,
           const Sink *sink)
{
    // The low bits of type give the character width, which is 1, 2 or 4 bytes, or 0 for UTF-8;
    // lengths that are not a multiple of the width are refused.
    int charwidth = type & buf_width_mask;
    if (charwidth == 4 && (buflen & 3) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH);
        return -1;
    }
    if (charwidth == 2 && (buflen & 1) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_BMPSTRING_LENGTH);
        return -1;
    }
    const unsigned char *p = buf;
    const unsigned char *q = buf + buflen;
    int outlen = 0;
    while (p != q) {
        unsigned short orflags = 0;
        // Only under RFC 2253 escaping, the first character gets the first-position bit and the
        // last character gets the last-position bit.
        if (p == buf && (flags & ASN1_STRFLGS_ESC_2253) != 0)
            orflags = first_esc_2253;
        unsigned long c;
        switch (charwidth) {
        case 4:
            c = (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16)
                | (static_cast<unsigned long>(p[2]) << 8) | p[3];
            p += 4;
            break;
        case 2:
            c = (static_cast<unsigned long>(p[0]) << 8) | p[1];
            p += 2;
            break;
        case 1:
            c = *p++;
            break;
        default: {
            int i = UTF8_getc(p, static_cast<int>(q - p), &c);
            if (i < 0)
                return -1;
            p += i;
            break;
        }
        }
        if (p == q && (flags & ASN1_STRFLGS_ESC_2253) != 0)
            orflags = last_esc_2253;
        // With the convert bit each character is re-encoded as UTF-8 and each byte is escaped
        // separately, so U+00E9 becomes C3 A9 and, with MSB escaping, prints as \C3\A9.
        if ((type & buf_convutf8) != 0) {
            unsigned char utfbuf[6];
            int utflen = UTF8_putc(utfbuf, sizeof(utfbuf), c);
            if (utflen < 0)
                return -1;
            for (int i = 0; i < utflen; i++) {
                int len = do_esc_char(utfbuf[i], flags | orflags, quotes, sink);
                if (len < 0)
                    return -1;
                outlen += len;
            }
        } else {
            int len = do_esc_char(c, flags | orflags, quotes, sink);
            if (len < 0)
                return -1;
            outlen += len;
        }
    }
    return outlen;
}

int do_hex_dump(const Sink *sink, const unsigned char *buf, int buflen)
{
    static const char hexdig[] = "0123456789ABCDEF";
    if (sink != nullptr) {
        for (int i = 0; i < buflen; i++) {
            char hextmp[2] = {hexdig[buf[i] >> 4], hexdig[buf[i] & 0xf]};
            if (!sink->write(hextmp, 2))
                return -1;
        }
    }
    // The returned count is two characters per byte whether or not anything was written.
    return buflen << 1;
}

int do_dump(unsigned long lflags, const Sink *sink, const ASN1_STRING *str)
{
    if (sink != nullptr && !sink->write("#", 1))
        return -1;
    // The +1 on the returned count accounts for the leading '#'.
    if ((lflags & ASN1_STRFLGS_DUMP_DER) == 0) {
        int len = do_hex_dump(sink, str->data, str->length);
        return len < 0 ? -1 : len + 1;
    }
    /* The whole encoding of the value as an ANY. */
    ASN1_TYPE t;
    // Clearing the negative bit gives the plain tag, and a BOOLEAN takes its value from the first
    // content byte.
    t.type = str->type & ~V_ASN1_NEG;
    if (t.type == V_ASN1_BOOLEAN)
        t.value.boolean = str->length > 0 ? str->data[0] : 0;
    else
        t.value.asn1_string = const_cast<ASN1_STRING *>(str);
    unsigned char *der = nullptr;
    int der_len = i2d_ASN1_TYPE(&t, &der);
    if (der_len <= 0)
        return -1;
    int len = do_hex_dump(sink, der, der_len);
    KORVID_free(der);
    return len < 0 ? -1 : len + 1;
}

int do_print_ex(const Sink *sink, unsigned long lflags, const ASN1_STRING *str)
{
    auto flags = static_cast<unsigned short>(lflags & esc_flags);
    int type = str->type;
    int outlen = 0;
    if ((lflags & ASN1_STRFLGS_SHOW_TYPE) != 0) {
        const char *tagname = ASN1_tag2str(type);
        int n = static_cast<int>(std::strlen(tagname));
        if (sink != nullptr && (!sink->write(tagname, n) || !sink->write(":", 1)))
            return -1;
        outlen += n + 1;
    }
    // type becomes a character width: -1 to dump as hex, or 1 to print byte by byte when the type
    // is ignored, or when it is unknown and DUMP_UNKNOWN is not set.
    if ((lflags & ASN1_STRFLGS_DUMP_ALL) != 0) {
        type = -1;
    } else if ((lflags & ASN1_STRFLGS_IGNORE_TYPE) != 0) {
        type = 1;
    } else {
        type = kvd::asn1_tag2nbyte(type);
        if (type == -1 && (lflags & ASN1_STRFLGS_DUMP_UNKNOWN) == 0)
            type = 1;
    }
    if (type == -1) {
        int len = do_dump(lflags, sink, str);
        if (len < 0)
            return -1;
        return outlen + len;
    }
    if ((lflags & ASN1_STRFLGS_UTF8_CONVERT) != 0) {
        /* UTF-8 input is then read byte by byte: each byte is its own character. */
        if (type == 0)
            type = 1;
        else
            type |= buf_convutf8;
    }
    bool quotes = false;
    // A counting pass with no sink runs first, because whether quotes are needed is known only
    // after scanning every character, and the opening quote must be written before them.
    int len = do_buf(str->data, str->length, type, flags, &quotes, nullptr);
    if (len < 0)
        return -1;
    // The total includes the type prefix and two characters for the quotes.
    outlen += len + (quotes ? 2 : 0);
    if (sink == nullptr)
        return outlen;
    if (quotes && !sink->write("\"", 1))
        return -1;
    if (do_buf(str->data, str->length, type, flags, nullptr, sink) < 0)
        return -1;
    if (quotes && !sink->write("\"", 1))
        return -1;
    return outlen;
}

} // namespace

KORVID_API int ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str, unsigned long flags)
{
    Sink sink = {out, nullptr};
    // A null stream or FILE makes the call count the output length without writing.
    return do_print_ex(out != nullptr ? &sink : nullptr, flags, str);
}

KORVID_API int ASN1_STRING_print_ex_fp(FILE *fp, const ASN1_STRING *str, unsigned long flags)
{
    Sink sink = {nullptr, fp};
    return do_print_ex(fp != nullptr ? &sink : nullptr, flags, str);
}
