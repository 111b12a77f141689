// SPDX-License-Identifier: Apache-2.0
/*
 * Distinguished-name printing with chosen separators, field names and the
 * escaped value printing of strings.
 */
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/objects.h>
#include <korvid/x509.h>

#include "crypto/x509/x509_local.h"

namespace {

/* Field-name widths that XNFL_FN_ALIGN pads to. */
constexpr int fn_width_sn = 10;
// Applied to long names; dotted forms get no padding.
constexpr int fn_width_ln = 25;

/* Writes to a stream, or only counts when there is none. */
struct Out {
    BIO *bio;
    // With no stream, every write counts as done, so callers can total lengths without output.
    // Zero-length writes are skipped.
    bool put(const char *s, int n) const { return bio == nullptr || n == 0 || BIO_write(bio, s, n) == n; }
    bool put(const char *s) const { return put(s, static_cast<int>(std::strlen(s))); }
    bool spaces(int n) const
    {
        for (int i = 0; i < n; i++) {
            if (!put(" ", 1))
                return false;
        }
        return true;
    }
};

struct Separators {
    const char *dn;
    const char *mv;
    // Only the multiline form sets this.
    bool indent_lines; /* the indent repeats after each RDN separator */
};

bool separators(unsigned long flags, Separators *sep)
{
    // A separator form outside these four makes printing fail.
    switch (flags & XNFL_SEP_MASK) {
    case XNFL_SEP_COMMA_PLUS:
        *sep = {",", "+", false};
        return true;
    case XNFL_SEP_CPLUS_SPC:
        *sep = {", ", " + ", false};
        return true;
    case XNFL_SEP_SPLUS_SPC:
        *sep = {"; ", " + ", false};
        return true;
    case XNFL_SEP_MULTILINE:
        *sep = {"\n", " + ", true};
        return true;
    default:
        return false;
    }
}

/* The field name and "=" of one entry; the characters written, or -1. */
int print_field_name(const Out &out, const ASN1_OBJECT *obj, int nid, unsigned long flags, const char *eq)
{
    // XNFL_FN_NONE writes no name and no '=' and counts 0.
    unsigned long fn = flags & XNFL_FN_MASK;
    if (fn == XNFL_FN_NONE)
        return 0;
    char oid[80];
    const char *text = nullptr;
    int width = 0;
    if (fn == XNFL_FN_SN && nid != NID_undef) {
        text = OBJ_nid2sn(nid);
        width = fn_width_sn;
    } else if (fn == XNFL_FN_LN && nid != NID_undef) {
        text = OBJ_nid2ln(nid);
        width = fn_width_ln;
    }
    // Reached for the dotted form, for any other name mode, or when the nid is undefined or has no
    // name.
    if (text == nullptr) {
        /* the dotted form: asked for, or the object has no name */
        OBJ_obj2txt(oid, sizeof(oid), obj, 1);
        text = oid;
        width = 0;
    }
    auto len = static_cast<int>(std::strlen(text));
    // With alignment, short names are padded out to the width: "CN" in short form gets 8 spaces
    // before the '='.
    int pad = (flags & XNFL_FN_ALIGN) != 0 && len < width ? width - len : 0;
    if (!out.put(text, len) || !out.spaces(pad) || !out.put(eq))
        return -1;
    // Counts the name, the padding and the '=' text.
    return len + pad + static_cast<int>(std::strlen(eq));
}

int print_name(const Out &out, const X509_NAME *nm, int indent, unsigned long flags)
{
    Separators sep;
    // A negative indent counts as none.
    if (indent < 0)
        indent = 0;
    if (!out.spaces(indent))
        return -1;
    if (!separators(flags, &sep))
        return -1;
    const char *eq = (flags & XNFL_SPC_EQ) != 0 ? " = " : "=";
    // Lines after the first get the indent only in the multiline form.
    int line_indent = sep.indent_lines ? indent : 0;
    int outlen = indent;
    int n = X509_NAME_entry_count(nm);
    int prev = -1;
    for (int i = 0; i < n; i++) {
        // XNFL_DN_REV prints the entries last to first, and set grouping is judged in that
        // printing order.
        const X509_NAME_ENTRY *ent = X509_NAME_get_entry(nm, (flags & XNFL_DN_REV) != 0 ? n - i - 1 : i);
        if (prev != -1) {
            // Neighbouring entries of the same set share an RDN and take the multi-value
            // separator.
            const char *s = prev == ent->set ? sep.mv : sep.dn;
            if (!out.put(s))
                return -1;
            outlen += static_cast<int>(std::strlen(s));
            // Pointer comparison is enough, because s is one of the two separator strings.
            if (s == sep.dn) {
                if (!out.spaces(line_indent))
                    return -1;
                outlen += line_indent;
            }
        }
        prev = ent->set;
        int nid = OBJ_obj2nid(ent->object);
        int len = print_field_name(out, ent->object, nid, flags, eq);
        if (len < 0)
            return -1;
        outlen += len;
        unsigned long vflags = flags;
        // Values of unknown fields are dumped whole when XNFL_DUMP_UNKNOWN_FIELDS is set.
        if (nid == NID_undef && (flags & XNFL_DUMP_UNKNOWN_FIELDS) != 0)
            vflags |= ASN1_STRFLGS_DUMP_ALL;
        len = ASN1_STRING_print_ex(out.bio, ent->value, vflags);
        if (len < 0)
            return -1;
        outlen += len;
    }
    // The characters written, including the indents and separators; -1 on any failure.
    return outlen;
}

} // namespace

KORVID_API int X509_NAME_print_ex(BIO *out, const X509_NAME *nm, int indent, unsigned long flags)
{
    // Zero flags use the older printer. indent is passed as its obase, which it ignores, so no
    // indent is written; failure then returns 0, not -1.
    if (flags == 0)
        return X509_NAME_print(out, nm, indent);
    return print_name(Out{out}, nm, indent, flags);
}

KORVID_API int X509_NAME_print_ex_fp(FILE *fp, const X509_NAME *nm, int indent, unsigned long flags)
{
    // The stream is wrapped for this call only and the wrapper is freed afterwards; the flag asks
    // the wrapper not to close fp.
    BIO *b = BIO_new_fp(fp, BIO_NO_CLOSE_FLAG);
    if (b == nullptr)
        return -1;
    int ret = X509_NAME_print_ex(b, nm, indent, flags);
    BIO_free(b);
    return ret;
}
