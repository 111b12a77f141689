// SPDX-License-Identifier: Apache-2.0
/*
 * Printing any value from its item description: one line per field,
 * nested structures indented, primitive values in readable form.
 */
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

// flags holds the ASN1_PCTX_FLAGS_* bits read by the printers below, and str_flags is passed to
// ASN1_STRING_print_ex. The other three fields are only stored and read back through the accessors
// in this file.
struct asn1_pctx_st {
    unsigned long flags;
    unsigned long nm_flags;
    unsigned long cert_flags;
    unsigned long oid_flags;
    unsigned long str_flags;
};

namespace {

// Used when the caller passes no context. It prints absent fields as <ABSENT> and leaves every
// other option off.
constinit const ASN1_PCTX default_pctx = {ASN1_PCTX_FLAGS_SHOW_ABSENT, 0, 0, 0, 0};

// Declared ahead because print_item and print_template call each other for nested fields and list
// elements.
bool print_item(BIO *out, const ASN1_VALUE **fld, int indent, const ASN1_ITEM *it, const char *fname,
                const char *sname, bool nohdr, const ASN1_PCTX *pctx);

// Writes the indent, then "fname (sname): ", "fname: " or "sname: ". A name is dropped when its
// NO_*_NAME flag is set. For example, fname "version" with sname "INTEGER" gives "version
// (INTEGER): ". With neither name, only the indent is written, with no colon.
bool print_fname(BIO *out, int indent, const char *fname, const char *sname, const ASN1_PCTX *pctx)
{
    if (BIO_indent(out, indent, 128) == 0)
        return false;
    if ((pctx->flags & ASN1_PCTX_FLAGS_NO_STRUCT_NAME) != 0)
        sname = nullptr;
    if ((pctx->flags & ASN1_PCTX_FLAGS_NO_FIELD_NAME) != 0)
        fname = nullptr;
    if (fname == nullptr && sname == nullptr)
        return true;
    if (fname != nullptr && BIO_puts(out, fname) <= 0)
        return false;
    if (sname != nullptr) {
        if (fname != nullptr ? BIO_printf(out, " (%s)", sname) <= 0 : BIO_puts(out, sname) <= 0)
            return false;
    }
    return BIO_write(out, ": ", 2) == 2;
}

bool print_integer(BIO *out, const ASN1_INTEGER *a)
{
    int64_t v;
    // The ENUMERATED getter is a second try, so both types share the decimal path. Values that do
    // not fit in int64 fall through to hex.
    if (ASN1_INTEGER_get_int64(&v, a) != 0 || ASN1_ENUMERATED_get_int64(&v, a) != 0)
        return BIO_printf(out, "%lld", static_cast<long long>(v)) > 0;
    // This clears the errors queued by the failed getters. The raw content bytes then print with a
    // 0x or -0x prefix taken from the NEG bit, for example bytes 01 FF as 0x01FF.
    ERR_clear_error();
    if (BIO_puts(out, (a->type & V_ASN1_NEG) != 0 ? "-0x" : "0x") <= 0)
        return false;
    for (int i = 0; i < a->length; i++) {
        if (BIO_printf(out, "%02X", a->data[i]) <= 0)
            return false;
    }
    return true;
}

/*
 * Items with their own storage (machine integers, big numbers) all encode as
 * INTEGER: print them through their encoding.
 */
bool print_own_storage(BIO *out, const ASN1_VALUE **fld, const ASN1_ITEM *it)
{
    // The first encode, with no output buffer, only measures the length. 0 prints <OMITTED> and a
    // negative result prints <ERROR>; both count as success if written. A positive length is
    // encoded into a buffer, decoded as an INTEGER and printed as a number.
    int len = ASN1_item_ex_i2d(fld, nullptr, it, -1, 0);
    if (len <= 0)
        return BIO_puts(out, len == 0 ? "<OMITTED>\n" : "<ERROR>\n") > 0;
    auto *der = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(len)));
    if (der == nullptr)
        return false;
    unsigned char *p = der;
    ASN1_item_ex_i2d(fld, &p, it, -1, 0);
    const unsigned char *q = der;
    ASN1_INTEGER *a = d2i_ASN1_INTEGER(nullptr, &q, len);
    bool ok = a != nullptr && print_integer(out, a) && BIO_write(out, "\n", 1) == 1;
    ASN1_STRING_free(a);
    KORVID_free(der);
    return ok;
}

bool print_primitive(BIO *out, const ASN1_VALUE **fld, const ASN1_ITEM *it, int indent, const char *fname,
                     const char *sname, const ASN1_PCTX *pctx)
{
    // The order is: header, then prim_print if present. Otherwise an operations table means the
    // item has its own storage, printed through its encoding. Only items with no table are read
    // through the standard layouts below.
    const auto *pf = static_cast<const ASN1_PRIM_OPS *>(it->funcs);
    if (!print_fname(out, indent, fname, sname, pctx))
        return false;
    if (pf != nullptr && pf->prim_print != nullptr)
        return pf->prim_print(out, fld, it, indent, pctx) > 0;
    if (pf != nullptr)
        return print_own_storage(out, fld, it);

    int utype;
    const ASN1_STRING *str;
    // BOOLEAN lives inline in the field slot, so there is no string pointer.
    if (it->utype == V_ASN1_BOOLEAN) {
        utype = V_ASN1_BOOLEAN;
        str = nullptr;
    } else if (it->utype == V_ASN1_ANY) {
        // For an ANY, the real type comes from the ASN1_TYPE, and fld is redirected to its inner
        // value so the switch reads it like a direct field. The tag name, for example "INTEGER:",
        // goes before the value unless NO_ANY_TYPE is set.
        const auto *atype = reinterpret_cast<const ASN1_TYPE *>(*fld);
        utype = atype->type;
        fld = const_cast<const ASN1_VALUE **>(&atype->value.asn1_value);
        str = reinterpret_cast<const ASN1_STRING *>(*fld);
        const char *pname = (pctx->flags & ASN1_PCTX_FLAGS_NO_ANY_TYPE) != 0 ? nullptr : ASN1_tag2str(utype);
        if (pname != nullptr && BIO_printf(out, "%s:", pname) <= 0)
            return false;
    } else {
        str = reinterpret_cast<const ASN1_STRING *>(*fld);
        // An MSTRING takes its type from the string itself, with the NEG bit masked off so it
        // matches the case labels.
        utype = it->kind == ASN1_KIND_MSTRING ? str->type & ~V_ASN1_NEG : static_cast<int>(it->utype);
    }

    bool ok;
    switch (utype) {
    case V_ASN1_BOOLEAN: {
        // The slot is read as int. -1 prints as BOOL ABSENT, any other non-zero value as TRUE.
        int boolval = *reinterpret_cast<const int *>(fld);
        ok = BIO_puts(out, boolval == -1 ? "BOOL ABSENT" : (boolval != 0 ? "TRUE" : "FALSE")) > 0;
        break;
    }
    case V_ASN1_NULL:
        ok = BIO_puts(out, "NULL") > 0;
        break;
    case V_ASN1_OBJECT:
        ok = i2a_ASN1_OBJECT(out, reinterpret_cast<const ASN1_OBJECT *>(*fld)) > 0;
        break;
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED:
        ok = print_integer(out, str);
        break;
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
        ok = ASN1_TIME_print(out, str) > 0;
        break;
    case V_ASN1_BIT_STRING:
    case V_ASN1_OCTET_STRING:
        // Non-empty bit and octet strings start on a new line with a hex dump at indent+2. They
        // return here, so the trailing newline below is not added.
        if (str->length == 0) {
            ok = BIO_puts(out, "<EMPTY>") > 0;
        } else {
            ok = BIO_write(out, "\n", 1) == 1 && BIO_dump_indent(out, str->data, str->length, indent + 2) > 0;
            return ok;
        }
        break;
    case V_ASN1_SEQUENCE:
    case V_ASN1_SET:
    case V_ASN1_OTHER:
        // The raw content is parsed and dumped as nested encoding, which also returns before the
        // trailing newline.
        ok = BIO_write(out, "\n", 1) == 1 && ASN1_parse_dump(out, str->data, str->length, indent, 0) > 0;
        return ok;
    default:
        // Unlike the other cases, a result of 0 counts as success here.
        ok = ASN1_STRING_print_ex(out, str, pctx->str_flags) >= 0;
        break;
    }
    return ok && BIO_write(out, "\n", 1) == 1;
}

bool print_template(BIO *out, const ASN1_VALUE **fld, int indent, const ASN1_TPL *tt, const ASN1_PCTX *pctx)
{
    unsigned long flags = tt->flags;
    const ASN1_VALUE *tfld;
    // Embedded fields are wrapped in tval so that *fld points at the field's storage, as on the
    // create and free paths.
    if ((flags & TPL_EMBED) != 0) {
        tfld = reinterpret_cast<const ASN1_VALUE *>(fld);
        fld = &tfld;
    }
    const char *fname = (pctx->flags & ASN1_PCTX_FLAGS_NO_FIELD_NAME) != 0 ? nullptr : tt->field_name;
    // A list prints as "name SET OF Type {", each element on its own at indent+2 with no header,
    // "<EMPTY>" when there are none, then a closing brace at the original indent.
    if ((flags & (TPL_SET_OF | TPL_SEQUENCE_OF)) != 0) {
        const auto *stack = reinterpret_cast<const KORVID_SK *>(*fld);
        if (fname != nullptr) {
            const char *tname = (flags & TPL_SET_OF) != 0 ? "SET" : "SEQUENCE";
            if (BIO_indent(out, indent, 128) == 0
                || BIO_printf(out, "%s %s OF %s {\n", fname, tname, tt->ref.item()->sname) <= 0)
                return false;
        }
        int n = KORVID_sk_num(stack);
        for (int i = 0; i < n; i++) {
            const auto *skitem = static_cast<const ASN1_VALUE *>(KORVID_sk_value(stack, i));
            if (!print_item(out, &skitem, indent + 2, tt->ref.item(), nullptr, nullptr, true, pctx))
                return false;
        }
        if (n <= 0 && (BIO_indent(out, indent + 2, 128) == 0 || BIO_puts(out, "<EMPTY>\n") <= 0))
            return false;
        return BIO_indent(out, indent, 128) != 0 && BIO_puts(out, "}\n") > 0;
    }
    // A single field is printed with the template's field name and its item's structure name.
    return print_item(out, fld, indent, tt->ref.item(), fname, tt->ref.item()->sname, false, pctx);
}

bool print_item(BIO *out, const ASN1_VALUE **fld, int indent, const ASN1_ITEM *it, const char *fname,
                const char *sname, bool nohdr, const ASN1_PCTX *pctx)
{
    // A null pointer means absent for every kind except an inline primitive BOOLEAN. Absent fields
    // print <ABSENT> only when SHOW_ABSENT is set; otherwise they are skipped and still count as
    // success.
    if ((it->kind != ASN1_KIND_PRIMITIVE || it->utype != V_ASN1_BOOLEAN) && *fld == nullptr) {
        if ((pctx->flags & ASN1_PCTX_FLAGS_SHOW_ABSENT) == 0)
            return true;
        return print_fname(out, indent, fname, sname, pctx) && BIO_puts(out, "<ABSENT>\n") > 0;
    }
    switch (it->kind) {
    case ASN1_KIND_PRIMITIVE:
        if (it->templates != nullptr)
            return print_template(out, fld, indent, it->templates, pctx);
        return print_primitive(out, fld, it, indent, fname, sname, pctx);
    case ASN1_KIND_MSTRING:
        return print_primitive(out, fld, it, indent, fname, sname, pctx);
    case ASN1_KIND_EXTERN: {
        // nohdr is set for list elements, so those get no name header. The extern print hook is
        // given an empty name.
        if (!nohdr && !print_fname(out, indent, fname, sname, pctx))
            return false;
        const auto *ef = static_cast<const ASN1_EXTERN_OPS *>(it->funcs);
        if (ef != nullptr && ef->asn1_ex_print != nullptr)
            return ef->asn1_ex_print(out, fld, indent, "", pctx) > 0;
        return BIO_puts(out, "<EXTERNAL>\n") > 0;
    }
    case ASN1_KIND_CHOICE: {
        // Only the selected alternative is printed, named by its own template. An invalid
        // selector, such as -1 from a fresh CHOICE, prints an error line and still succeeds if the
        // write succeeds.
        int i = kvd_asn1_get_choice_selector_const(fld, it);
        if (i < 0 || i >= it->tcount)
            return BIO_printf(out, "ERROR: selector [%d] invalid\n", i) > 0;
        const ASN1_TPL *tt = it->templates + i;
        return print_template(out, kvd_asn1_get_const_field_ptr(fld, tt), indent, tt, pctx);
    }
    case ASN1_KIND_SEQUENCE:
    case ASN1_KIND_NDEF_SEQUENCE: {
        if (!nohdr && !print_fname(out, indent, fname, sname, pctx))
            return false;
        // The opening brace is written only when there is header text or the item is a list
        // element. The fields follow at indent+2.
        if ((fname != nullptr || sname != nullptr || nohdr) && BIO_puts(out, "{\n") <= 0)
            return false;
        // A PRINT_PRE result of 0 fails. A result of 2 means the hook printed the value itself.
        int pre = kvd::asn1_const_hook(ASN1_OP_PRINT_PRE, fld, it);
        if (pre == 0)
            return false;
        if (pre == 2)
            return true;
        const ASN1_TPL *tt = it->templates;
        for (long i = 0; i < it->tcount; i++, tt++) {
            const ASN1_TPL *seqtt = kvd_asn1_do_adb(*fld, tt, 1);
            // Unlike the free path, which skips the field, a failure to resolve ANY DEFINED BY
            // here aborts the print.
            if (seqtt == nullptr)
                return false;
            if (!print_template(out, kvd_asn1_get_const_field_ptr(fld, seqtt), indent + 2, seqtt, pctx))
                return false;
        }
        if (BIO_indent(out, indent, 128) == 0 || BIO_puts(out, "}\n") <= 0)
            return false;
        return kvd::asn1_const_hook(ASN1_OP_PRINT_POST, fld, it) != 0;
    }
    default:
        return BIO_printf(out, "Unprocessed type %d\n", it->kind) > 0;
    }
}

} // namespace

KORVID_API ASN1_PCTX *ASN1_PCTX_new(void)
{
    // The new context is zeroed, so SHOW_ABSENT is off, unlike default_pctx: absent fields are
    // silently skipped.
    auto *ret = static_cast<ASN1_PCTX *>(KORVID_zalloc(sizeof(ASN1_PCTX)));
    if (ret == nullptr)
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
    return ret;
}

KORVID_API void ASN1_PCTX_free(ASN1_PCTX *p)
{
    KORVID_free(p);
}

// Expands into one get function and one set function per context field, named after that field.
#define PCTX_ACCESSORS(field)                                                                                \
    KORVID_API unsigned long ASN1_PCTX_get_##field(const ASN1_PCTX *p)                                       \
    {                                                                                                        \
        return p->field;                                                                                     \
    }                                                                                                        \
    KORVID_API void ASN1_PCTX_set_##field(ASN1_PCTX *p, unsigned long flags)                                 \
    {                                                                                                        \
        p->field = flags;                                                                                    \
    }

PCTX_ACCESSORS(flags)
PCTX_ACCESSORS(nm_flags)
PCTX_ACCESSORS(cert_flags)
PCTX_ACCESSORS(oid_flags)
PCTX_ACCESSORS(str_flags)

KORVID_API int ASN1_item_print(BIO *out, const ASN1_VALUE *ifld, int indent, const ASN1_ITEM *it,
                               const ASN1_PCTX *pctx)
{
    // A null context falls back to default_pctx. The top level has no field name, only the item's
    // structure name, and the result is 1 when every write succeeded, else 0.
    if (pctx == nullptr)
        pctx = &default_pctx;
    const char *sname = (pctx->flags & ASN1_PCTX_FLAGS_NO_STRUCT_NAME) != 0 ? nullptr : it->sname;
    return print_item(out, &ifld, indent, it, nullptr, sname, false, pctx) ? 1 : 0;
}
