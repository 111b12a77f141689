// SPDX-License-Identifier: Apache-2.0
/*
 * The debugging dump of any BER/DER data: one line per element.
 */
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"

namespace {

// Elements nested deeper than this stop the dump with a "BAD RECURSION DEPTH" line.
constexpr int max_depth = 128;
// Column offset handed to BIO_dump_indent for hex dumps of content.
constexpr int dump_indent = 6;

// Writes the prefix of one line: offset, depth, header length, content length, and prim or cons,
// followed by indentation and the tag name padded to 18 columns. Returns false on a write failure.
bool print_info(BIO *bp, long offset, int depth, int hl, long len, int tag, int xclass, int constructed,
                int indent)
{
    const char *p = (constructed & V_ASN1_CONSTRUCTED) != 0 ? "cons: " : "prim: ";
    char str[128];
    // constructed is the raw ASN1_get_object result. V_ASN1_CONSTRUCTED | 1 means constructed and
    // indefinite, which prints "l=inf".
    if (constructed != (V_ASN1_CONSTRUCTED | 1))
        BIO_snprintf(str, sizeof(str), "%5ld:d=%-2d hl=%ld l=%4ld %s", offset, depth, static_cast<long>(hl),
                     len, p);
    else
        BIO_snprintf(str, sizeof(str), "%5ld:d=%-2d hl=%ld l=inf  %s", offset, depth, static_cast<long>(hl),
                     p);
    if (BIO_puts(bp, str) <= 0)
        return false;
    if (BIO_indent(bp, indent, 128) == 0)
        return false;
    char tagbuf[32];
    // PRIVATE has both class bits set, so it must be tested before CONTEXT_SPECIFIC and
    // APPLICATION, whose single bits it contains. For example, a context tag 0 prints "cont [ 0
    // ]".
    if ((xclass & V_ASN1_PRIVATE) == V_ASN1_PRIVATE)
        BIO_snprintf(tagbuf, sizeof(tagbuf), "priv [ %d ] ", tag);
    else if ((xclass & V_ASN1_CONTEXT_SPECIFIC) == V_ASN1_CONTEXT_SPECIFIC)
        BIO_snprintf(tagbuf, sizeof(tagbuf), "cont [ %d ]", tag);
    else if ((xclass & V_ASN1_APPLICATION) == V_ASN1_APPLICATION)
        BIO_snprintf(tagbuf, sizeof(tagbuf), "appl [ %d ]", tag);
    else if (tag > 30)
        BIO_snprintf(tagbuf, sizeof(tagbuf), "<ASN1 %d>", tag);
    else
        BIO_snprintf(tagbuf, sizeof(tagbuf), "%s", ASN1_tag2str(tag));
    return BIO_printf(bp, "%-18s", tagbuf) > 0;
}

bool print_hex(BIO *bp, const unsigned char *p, long len)
{
    for (long i = 0; i < len; i++) {
        if (BIO_printf(bp, "%02X", p[i]) <= 0)
            return false;
    }
    return true;
}

// Tags whose content is written out raw, as text, after a colon.
bool is_text_tag(int tag)
{
    return tag == V_ASN1_PRINTABLESTRING || tag == V_ASN1_T61STRING || tag == V_ASN1_IA5STRING
           || tag == V_ASN1_VISIBLESTRING || tag == V_ASN1_NUMERICSTRING || tag == V_ASN1_UTF8STRING
           || tag == V_ASN1_UTCTIME || tag == V_ASN1_GENERALIZEDTIME;
}

/* The value of one primitive universal element after its tag name; false on a write failure. */
bool print_value(BIO *bp, const unsigned char *op, int hl, long len, int tag, int dump, bool *nl)
{
    const unsigned char *p = op + hl;
    bool dump_as_hex = false;
    if (is_text_tag(tag)) {
        if (len > 0 && (BIO_write(bp, ":", 1) <= 0 || BIO_write(bp, p, static_cast<int>(len)) != len))
            return false;
    } else if (tag == V_ASN1_OBJECT) {
        const unsigned char *opp = op;
        // The d2i functions parse the whole element again from its header, so they get hl plus len
        // bytes starting at op.
        ASN1_OBJECT *o = d2i_ASN1_OBJECT(nullptr, &opp, len + hl);
        if (o != nullptr) {
            bool ok = BIO_write(bp, ":", 1) > 0 && i2a_ASN1_OBJECT(bp, o) > 0;
            ASN1_OBJECT_free(o);
            if (!ok)
                return false;
        } else {
            if (BIO_puts(bp, ":BAD OBJECT") <= 0)
                return false;
            dump_as_hex = true;
        }
    } else if (tag == V_ASN1_BOOLEAN) {
        if (len != 1) {
            if (BIO_puts(bp, ":BAD BOOLEAN") <= 0)
                return false;
            dump_as_hex = true;
        }
        if (len > 0 && BIO_printf(bp, ":%u", p[0]) <= 0)
            return false;
    } else if (tag == V_ASN1_BMPSTRING) {
        const unsigned char *opp = op;
        ASN1_BMPSTRING *bmp = d2i_ASN1_BMPSTRING(nullptr, &opp, len + hl);
        unsigned char *utf8 = nullptr;
        // A BMPString is shown after conversion to UTF-8. If decoding or conversion fails, nothing
        // is written after the tag name and the line still succeeds.
        int n = bmp != nullptr ? ASN1_STRING_to_UTF8(&utf8, bmp) : -1;
        bool ok = n <= 0 || (BIO_write(bp, ":", 1) > 0 && BIO_write(bp, utf8, n) == n);
        KORVID_free(utf8);
        ASN1_STRING_free(bmp);
        if (!ok)
            return false;
    } else if (tag == V_ASN1_OCTET_STRING) {
        const unsigned char *opp = op;
        ASN1_OCTET_STRING *os = d2i_ASN1_OCTET_STRING(nullptr, &opp, len + hl);
        bool ok = true;
        if (os != nullptr && os->length > 0) {
            bool printable = true;
            for (int i = 0; i < os->length; i++) {
                unsigned char c = os->data[i];
                // Only printable ASCII plus newline, carriage return and tab count as text.
                // Anything else switches to a hex form.
                if ((c < ' ' && c != '\n' && c != '\r' && c != '\t') || c > '~') {
                    printable = false;
                    break;
                }
            }
            if (printable) {
                ok = BIO_write(bp, ":", 1) > 0 && BIO_write(bp, os->data, os->length) == os->length;
            } else if (dump == 0) {
                ok = BIO_puts(bp, "[HEX DUMP]:") > 0 && print_hex(bp, os->data, os->length);
            } else {
                // dump == -1 means the whole content. A positive dump caps the byte count: dump 16
                // on a 40-byte value shows 16 bytes.
                int n = dump == -1 || dump > os->length ? os->length : dump;
                ok = BIO_write(bp, "\n", 1) > 0 && BIO_dump_indent(bp, os->data, n, dump_indent) > 0;
                *nl = true;
            }
        }
        ASN1_STRING_free(os);
        if (!ok)
            return false;
    } else if (tag == V_ASN1_INTEGER || tag == V_ASN1_ENUMERATED) {
        const unsigned char *opp = op;
        ASN1_INTEGER *bs = tag == V_ASN1_INTEGER ? d2i_ASN1_INTEGER(nullptr, &opp, len + hl)
                                                 : d2i_ASN1_ENUMERATED(nullptr, &opp, len + hl);
        bool ok;
        if (bs != nullptr) {
            // Prints the sign, then the magnitude in hex. A zero-length value prints as 00.
            ok = BIO_write(bp, ":", 1) > 0 && ((bs->type & V_ASN1_NEG) == 0 || BIO_write(bp, "-", 1) > 0)
                 && print_hex(bp, bs->data, bs->length) && (bs->length != 0 || BIO_write(bp, "00", 2) > 0);
        } else {
            ok = BIO_puts(bp, tag == V_ASN1_INTEGER ? ":BAD INTEGER" : ":BAD ENUMERATED") > 0;
            dump_as_hex = true;
        }
        ASN1_STRING_free(bs);
        if (!ok)
            return false;
    } else if (len > 0 && dump != 0) {
        int n = dump == -1 || dump > len ? static_cast<int>(len) : dump;
        if (BIO_write(bp, "\n", 1) <= 0 || BIO_dump_indent(bp, p, n, dump_indent) <= 0)
            return false;
        *nl = true;
    }
    // After a BAD marker, the raw content follows in brackets as hex.
    if (dump_as_hex && (BIO_puts(bp, ":[") <= 0 || !print_hex(bp, p, len) || BIO_puts(bp, "]") <= 0))
        return false;
    return true;
}

/* 1 done, 2 an end-of-contents marker ended the level, 0 error (text written). */
int parse2(BIO *bp, const unsigned char **pp, long length, long offset, int depth, int indent, int dump)
{
    const unsigned char *p = *pp;
    const unsigned char *tot = p + length;
    int ret = 0;
    // Recursion stops here, before any header of this level is read.
    if (depth > max_depth) {
        BIO_puts(bp, "BAD RECURSION DEPTH\n");
        return 0;
    }
    while (length > 0 && p < tot) {
        const unsigned char *op = p;
        long len;
        int tag;
        int xclass;
        // The header is bounded by the bytes left at this level, so a child cannot read past its
        // parent.
        int j = ASN1_get_object(&p, &len, &tag, &xclass, length);
        if ((j & 0x80) != 0) {
            BIO_puts(bp, "Error in encoding\n");
            goto end;
        }
        int hl = static_cast<int>(p - op);
        length -= hl;
        // Offsets are absolute: this call's base offset plus the distance from where this call
        // started.
        if (!print_info(bp, offset + (op - *pp), depth, hl, len, tag, xclass, j, indent != 0 ? depth : 0))
            goto end;
        if ((j & V_ASN1_CONSTRUCTED) != 0) {
            const unsigned char *sp = p;
            if (BIO_write(bp, "\n", 1) <= 0)
                goto end;
            // A definite length larger than what remains is reported and ends the dump.
            if (len > length) {
                BIO_printf(bp, "length is greater than %ld\n", length);
                goto end;
            }
            // Indefinite content: children are parsed until one hits end-of-contents (result 2) or
            // the input ends. len then becomes the span consumed, so the subtraction below still
            // balances.
            if (j == (V_ASN1_CONSTRUCTED | 1) && len == 0) {
                for (;;) {
                    int r = parse2(bp, &p, static_cast<long>(tot - p), offset + (p - *pp), depth + 1, indent,
                                   dump);
                    if (r == 0)
                        goto end;
                    if (r == 2 || p >= tot) {
                        len = p - sp;
                        break;
                    }
                }
            } else {
                // Definite content: children are parsed within exactly len bytes, and tmp tracks
                // how much each child may still use.
                const unsigned char *ep = p + len;
                long tmp = len;
                while (p < ep) {
                    sp = p;
                    int r = parse2(bp, &p, tmp, offset + (p - *pp), depth + 1, indent, dump);
                    if (r == 0)
                        goto end;
                    tmp -= p - sp;
                }
            }
        } else if (xclass != 0) {
            p += len;
            if (BIO_write(bp, "\n", 1) <= 0)
                goto end;
        } else {
            bool nl = false;
            if (!print_value(bp, op, hl, len, tag, dump, &nl))
                goto end;
            if (!nl && BIO_write(bp, "\n", 1) <= 0)
                goto end;
            p += len;
            // A universal end-of-contents element closes the enclosing indefinite level. Returning
            // 2 tells the parent to stop there.
            if (tag == V_ASN1_EOC && xclass == 0) {
                ret = 2;
                goto end;
            }
        }
        // The header was already subtracted above, and here the content is. Both together keep
        // length equal to the bytes unread.
        length -= len;
    }
    ret = 1;
end:
    *pp = p;
    return ret;
}

} // namespace

// dump 0 shows no raw content, -1 shows all of it, and n shows the first n bytes. Returns 1 when
// done, 2 when an end-of-contents marker ended the top level, and 0 on an error, whose text has
// already been written.
KORVID_API int ASN1_parse_dump(BIO *bp, const unsigned char *pp, long len, int indent, int dump)
{
    return parse2(bp, &pp, len, 0, 0, indent, dump);
}

// Same dump without raw content bytes.
KORVID_API int ASN1_parse(BIO *bp, const unsigned char *pp, long len, int indent)
{
    return parse2(bp, &pp, len, 0, 0, indent, 0);
}
