// SPDX-License-Identifier: Apache-2.0
/*
 * The DER encoder: two passes over the item description, one for the
 * length and one writing. Results: the length, 0 for nothing, -1 on error.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"

namespace {

// These forward declarations are needed because the calls recurse: a template encodes the item it
// refers to, and sequences and choices encode their own templates.
int item_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag, int aclass);
int template_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_TPL *tt, int tag, int iclass);

/* Value to content octets; -1 omitted, -2 streamed later. cout NULL: length only. */
int ex_i2c(const ASN1_VALUE **pval, unsigned char *cout, int *putype, const ASN1_ITEM *it)
{
    // When the item supplies its own content encoder, that encoder handles everything, including
    // the -1 and -2 results.
    const auto *pf = static_cast<const ASN1_PRIM_OPS *>(it->funcs);
    if (pf != nullptr && pf->prim_i2c != nullptr)
        return pf->prim_i2c(pval, cout, putype, it);

    /* A missing value is omitted; a BOOLEAN lives in the field itself. */
    if ((it->kind != ASN1_KIND_PRIMITIVE || it->utype != V_ASN1_BOOLEAN) && *pval == nullptr)
        return -1;
    // A multi-string takes its type from the string object and an ANY from its wrapper, and both
    // report it through putype so the caller tags with the real type; any other item keeps the
    // type the caller passed in.
    int utype;
    if (it->kind == ASN1_KIND_MSTRING) {
        const auto *strtmp = reinterpret_cast<const ASN1_STRING *>(*pval);
        utype = strtmp->type;
        *putype = utype;
    } else if (it->utype == V_ASN1_ANY) {
        const auto *typ = reinterpret_cast<const ASN1_TYPE *>(*pval);
        utype = typ->type;
        *putype = utype;
        // pval is redirected into the wrapper's value so the switch below reads the contained
        // value. For a BOOLEAN the value is that slot itself.
        pval = const_cast<const ASN1_VALUE **>(&typ->value.asn1_value);
        /* An unset ANY, or one whose value is missing, has nothing to encode. */
        if (utype == V_ASN1_UNDEF || (utype != V_ASN1_BOOLEAN && utype != V_ASN1_NULL && *pval == nullptr))
            return -1;
    } else {
        utype = *putype;
    }

    const unsigned char *cont;
    unsigned char c;
    int len;
    switch (utype) {
    case V_ASN1_OBJECT: {
        const auto *otmp = reinterpret_cast<const ASN1_OBJECT *>(*pval);
        cont = otmp->data;
        len = otmp->length;
        // An object identifier with no content octets is treated as absent.
        if (cont == nullptr || len == 0)
            return -1;
        break;
    }
    // NULL has no content, so only the tag and a zero length are written.
    case V_ASN1_NULL:
        cont = nullptr;
        len = 0;
        break;
    case V_ASN1_BOOLEAN: {
        // The BOOLEAN is read from the field storage (pval, not *pval), and a stored -1 means
        // unset.
        const auto *tbool = reinterpret_cast<const ASN1_BOOLEAN *>(pval);
        if (*tbool == -1)
            return -1;
        // The item's size marks the DEFAULT. With a positive size, a nonzero value is omitted;
        // with size 0, a zero value is omitted; a negative size encodes both. For example, size 0
        // and value 0 returns -1.
        if (it->utype != V_ASN1_ANY) {
            /* Default values are omitted. */
            if (*tbool != 0 && it->size > 0)
                return -1;
            if (*tbool == 0 && it->size == 0)
                return -1;
        }
        // The content octet is the low byte of the stored value. c stays alive until the memcpy
        // below.
        c = static_cast<unsigned char>(*tbool);
        cont = &c;
        len = 1;
        break;
    }
    case V_ASN1_BIT_STRING:
        // &cout is the address of this function's own parameter, so any advance the helper makes
        // stays local. The caller moves its own pointer by the returned length.
        return kvd_i2c_ASN1_BIT_STRING(reinterpret_cast<const ASN1_BIT_STRING *>(*pval),
                                       cout != nullptr ? &cout : nullptr);
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED:
        return kvd_i2c_ASN1_INTEGER(reinterpret_cast<const ASN1_INTEGER *>(*pval),
                                    cout != nullptr ? &cout : nullptr);
    default: {
        auto *strtmp = const_cast<ASN1_STRING *>(reinterpret_cast<const ASN1_STRING *>(*pval));
        // For a streamed string, the writing pass points the string's data at the output position
        // with length 0, and -2 tells the caller to use an indefinite-length header.
        if (it->size == ASN1_TPL_NDEF_STREAM_SIZE && (strtmp->flags & ASN1_STRING_FLAG_NDEF) != 0) {
            if (cout != nullptr) {
                strtmp->data = cout;
                strtmp->length = 0;
            }
            return -2;
        }
        cont = strtmp->data;
        len = strtmp->length;
        break;
    }
    }
    // A zero length skips the copy, so NULL's null content pointer never reaches memcpy.
    if (cout != nullptr && len != 0)
        std::memcpy(cout, cont, static_cast<size_t>(len));
    return len;
}

int ex_i2d_primitive(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag, int aclass)
{
    // ex_i2c is called twice. The first call, with no buffer, yields the length and the final
    // type; the second writes the content.
    int utype = static_cast<int>(it->utype);
    int len = ex_i2c(pval, nullptr, &utype, it);
    // For SEQUENCE, SET and OTHER the content octets are written as they are, with no identifier
    // or length added.
    bool usetag = !(utype == V_ASN1_SEQUENCE || utype == V_ASN1_SET || utype == V_ASN1_OTHER);
    bool ndef = false;
    // An omitted value (-1) becomes 0, the encoder's result for nothing.
    if (len == -1)
        return 0;
    // A streamed value gets an indefinite header (form 2) with length 0 and is closed by
    // end-of-contents instead of advancing by len.
    if (len == -2) {
        ndef = true;
        len = 0;
    }
    // When untagged, the tag number is the type itself; for example, an INTEGER uses
    // V_ASN1_INTEGER.
    if (tag == -1)
        tag = utype;
    if (out != nullptr) {
        if (usetag)
            ASN1_put_object(out, ndef ? 2 : 0, len, tag, aclass);
        ex_i2c(pval, *out, &utype, it);
        if (ndef)
            ASN1_put_eoc(out);
        else
            *out += len;
    }
    // The result is the full header-plus-content size, or just the content length when no header
    // was written.
    if (usetag)
        return ASN1_object_size(ndef ? 2 : 0, len, tag);
    return len;
}

// Holds one element's encoding inside the scratch buffer, plus the stack element that produced it,
// so the stack can be reordered to match.
struct DerEnc {
    const unsigned char *data;
    int length;
    const ASN1_VALUE *field;
};

int der_cmp(const void *a, const void *b)
{
    const auto *d1 = static_cast<const DerEnc *>(a);
    const auto *d2 = static_cast<const DerEnc *>(b);
    // The common prefix is compared bytewise and then the shorter sorts first. For example, {01}
    // against {01 00} compares equal over 1 byte, and 1 - 2 = -1.
    int cmplen = d1->length < d2->length ? d1->length : d2->length;
    int i = std::memcmp(d1->data, d2->data, static_cast<size_t>(cmplen));
    if (i != 0)
        return i;
    return d1->length - d2->length;
}

/* Writes the elements; a SET OF is sorted by encoding (and the stack reordered when asked). */
bool set_seq_out(KORVID_SK *sk, unsigned char **out, int skcontlen, const ASN1_ITEM *item, int do_sort,
                 int iclass)
{
    int n = KORVID_sk_num(sk);
    // SEQUENCE OF, or a set with fewer than two elements, is written directly in stack order.
    if (do_sort == 0 || n < 2) {
        for (int i = 0; i < n; i++) {
            const auto *skitem = static_cast<const ASN1_VALUE *>(KORVID_sk_value(sk, i));
            item_ex_i2d(&skitem, out, item, -1, iclass);
        }
        return true;
    }
    // skcontlen is the total of the element encodings from the caller's length pass, so the
    // scratch buffer holds all of them back to back.
    auto *derlst = static_cast<DerEnc *>(KORVID_malloc(static_cast<size_t>(n) * sizeof(DerEnc)));
    auto *tmpdat = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(skcontlen)));
    bool ok = false;
    if (derlst == nullptr || tmpdat == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        goto done;
    }
    {
        // Each element is encoded into tmpdat; data records its start and length, and item_ex_i2d
        // advances p past it.
        unsigned char *p = tmpdat;
        for (int i = 0; i < n; i++) {
            const auto *skitem = static_cast<const ASN1_VALUE *>(KORVID_sk_value(sk, i));
            derlst[i].data = p;
            derlst[i].length = item_ex_i2d(&skitem, &p, item, -1, iclass);
            derlst[i].field = skitem;
        }
        /* Insertion sort keeps the order stable and needs no allocation. */
        for (int i = 1; i < n; i++) {
            // For example, encodings {02} then {01}: the key {01} compares below {02}, which
            // shifts right, giving {01},{02}.
            DerEnc key = derlst[i];
            int j = i - 1;
            while (j >= 0 && der_cmp(&derlst[j], &key) > 0) {
                derlst[j + 1] = derlst[j];
                j--;
            }
            derlst[j + 1] = key;
        }
        // The sorted encodings are copied into the real output, and *out ends just past them.
        p = *out;
        for (int i = 0; i < n; i++) {
            std::memcpy(p, derlst[i].data, static_cast<size_t>(derlst[i].length));
            p += derlst[i].length;
        }
        *out = p;
        // do_sort 2, chosen by the caller when both SET_OF and SEQUENCE_OF flags are set, also
        // writes the sorted order back into the stack.
        if (do_sort == 2) {
            for (int i = 0; i < n; i++)
                (void)KORVID_sk_set(sk, i, derlst[i].field);
        }
        ok = true;
    }
done:
    KORVID_free(derlst);
    KORVID_free(tmpdat);
    return ok;
}

int template_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_TPL *tt, int tag, int iclass)
{
    unsigned long flags = tt->flags;
    const ASN1_VALUE *tval;
    // An embedded field holds the value inline, so its address is the value; it is wrapped in a
    // local so the code below dereferences uniformly.
    if ((flags & TPL_EMBED) != 0) {
        tval = reinterpret_cast<const ASN1_VALUE *>(pval);
        pval = &tval;
    }
    int ttag;
    int tclass;
    // The tag comes from the template if it tags, otherwise from the caller, otherwise none (-1).
    // A caller tag on top of a tagging template is rejected.
    if ((flags & (TPL_IMPLICIT | TPL_EXPLICIT)) != 0) {
        if (tag != -1)
            return -1; /* tagged twice */
        ttag = static_cast<int>(tt->tag);
        tclass = static_cast<int>(flags & TPL_CLASS_MASK);
    } else if (tag != -1) {
        ttag = tag;
        tclass = iclass & TPL_CLASS_MASK;
    } else {
        ttag = -1;
        tclass = 0;
    }
    // After this, iclass keeps only the non-class flags, such as NDEF, for passing down.
    iclass &= ~TPL_CLASS_MASK;
    // 2 selects indefinite-length form and 1 definite; both the template and the caller must ask
    // for it.
    int ndef = (flags & TPL_NDEF) != 0 && (iclass & TPL_NDEF) != 0 ? 2 : 1;

    if ((flags & (TPL_SET_OF | TPL_SEQUENCE_OF)) != 0) {
        auto *sk = const_cast<KORVID_SK *>(reinterpret_cast<const KORVID_SK *>(*pval));
        if (sk == nullptr)
            return 0;
        int isset;
        // isset is 0 for SEQUENCE OF, 1 for a sorted SET OF, and 2 for a sorted set whose stack is
        // also reordered.
        if ((flags & TPL_SET_OF) != 0)
            isset = (flags & TPL_SEQUENCE_OF) != 0 ? 2 : 1;
        else
            isset = 0;
        int sktag;
        int skaclass;
        // An implicit tag replaces the SET/SEQUENCE tag. An explicit one keeps the universal tag
        // inside the outer wrapper.
        if (ttag != -1 && (flags & TPL_EXPLICIT) == 0) {
            sktag = ttag;
            skaclass = tclass;
        } else {
            skaclass = V_ASN1_UNIVERSAL;
            sktag = isset != 0 ? V_ASN1_SET : V_ASN1_SEQUENCE;
        }
        // The sum is held in long long and checked against INT_MAX. For example, a running total
        // of INT_MAX-3 plus an element of 5 returns -1.
        long long skcontlen = 0;
        for (int i = 0; i < KORVID_sk_num(sk); i++) {
            const auto *skitem = static_cast<const ASN1_VALUE *>(KORVID_sk_value(sk, i));
            int len = item_ex_i2d(&skitem, nullptr, tt->ref.item(), -1, iclass);
            if (len == -1 || skcontlen > INT_MAX - len)
                return -1;
            // A zero-length element is accepted only when the template is OPTIONAL.
            if (len == 0 && (flags & TPL_OPTIONAL) == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
                return -1;
            }
            skcontlen += len;
        }
        int sklen = ASN1_object_size(ndef, static_cast<int>(skcontlen), sktag);
        if (sklen == -1)
            return -1;
        int ret;
        // An explicit tag adds a second header around the complete SET/SEQUENCE encoding.
        if ((flags & TPL_EXPLICIT) != 0)
            ret = ASN1_object_size(ndef, sklen, ttag);
        else
            ret = sklen;
        // A length-only call, with out null, ends here without writing.
        if (ret == -1 || out == nullptr)
            return ret;
        if ((flags & TPL_EXPLICIT) != 0)
            ASN1_put_object(out, ndef, sklen, ttag, tclass);
        ASN1_put_object(out, ndef, static_cast<int>(skcontlen), sktag, skaclass);
        if (!set_seq_out(sk, out, static_cast<int>(skcontlen), tt->ref.item(), isset, iclass))
            return -1;
        // Headers opened outer-first are closed inner-first, so the inner end-of-contents comes
        // before the explicit one.
        if (ndef == 2) {
            ASN1_put_eoc(out);
            if ((flags & TPL_EXPLICIT) != 0)
                ASN1_put_eoc(out);
        }
        return ret;
    }

    if ((flags & TPL_EXPLICIT) != 0) {
        // The inner item is measured untagged first, so the outer explicit header can carry its
        // length.
        int i = item_ex_i2d(pval, nullptr, tt->ref.item(), -1, iclass);
        // A zero inner length means the value is absent, which is an error unless the field is
        // OPTIONAL.
        if (i == 0) {
            if ((flags & TPL_OPTIONAL) == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
                return -1;
            }
            return 0;
        }
        if (i < 0)
            return -1;
        int ret = ASN1_object_size(ndef, i, ttag);
        if (out != nullptr && ret != -1) {
            ASN1_put_object(out, ndef, i, ttag, tclass);
            item_ex_i2d(pval, out, tt->ref.item(), -1, iclass);
            if (ndef == 2)
                ASN1_put_eoc(out);
        }
        return ret;
    }

    // Implicit or untagged: the chosen tag is passed down, and tclass | iclass joins the class
    // with the remaining flags.
    int ret = item_ex_i2d(pval, out, tt->ref.item(), ttag, tclass | iclass);
    if (ret == 0 && (flags & TPL_OPTIONAL) == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
        return -1;
    }
    return ret;
}

int item_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag, int aclass)
{
    // An absent non-primitive encodes as nothing. Primitives go on, because a BOOLEAN lives in the
    // field itself.
    if (it->kind != ASN1_KIND_PRIMITIVE && *pval == nullptr)
        return 0;

    switch (it->kind) {
    case ASN1_KIND_PRIMITIVE:
        // A primitive item that carries templates is encoded through its first template.
        if (it->templates != nullptr)
            return template_ex_i2d(pval, out, it->templates, tag, aclass);
        return ex_i2d_primitive(pval, out, it, tag, aclass);

    case ASN1_KIND_MSTRING:
        // The type of a multi-string or a CHOICE is chosen at run time, so it cannot take an
        // implicit tag; the explicit template path passes -1 here.
        if (tag != -1) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_TEMPLATE);
            return -1;
        }
        return ex_i2d_primitive(pval, out, it, -1, aclass);

    case ASN1_KIND_CHOICE: {
        if (tag != -1) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_TEMPLATE);
            return -1;
        }
        // A hook returning 0 ends the encoding with result 0.
        if (kvd::asn1_const_hook(ASN1_OP_I2D_PRE, pval, it) == 0)
            return 0;
        int i = kvd_asn1_get_choice_selector_const(pval, it);
        // Only a selector in range encodes its field, and that case returns before the post hook;
        // an out-of-range selector encodes nothing.
        if (i >= 0 && i < it->tcount) {
            const ASN1_TPL *chtt = it->templates + i;
            const ASN1_VALUE **pchval = kvd_asn1_get_const_field_ptr(pval, chtt);
            return template_ex_i2d(pchval, out, chtt, -1, aclass);
        }
        if (kvd::asn1_const_hook(ASN1_OP_I2D_POST, pval, it) == 0)
            return 0;
        return 0;
    }

    case ASN1_KIND_EXTERN: {
        const auto *ef = static_cast<const ASN1_EXTERN_OPS *>(it->funcs);
        // External items do all of their encoding, tagging included, through their own function.
        return ef->asn1_ex_i2d(pval, out, it, tag, aclass);
    }

    case ASN1_KIND_NDEF_SEQUENCE:
    case ASN1_KIND_SEQUENCE: {
        int seqcontlen;
        // When this call returns nonzero, the length it stored in seqcontlen is the result and
        // nothing else is done.
        if (kvd_asn1_enc_restore(&seqcontlen, out, pval, it) != 0)
            return seqcontlen;
        // An untagged sequence uses the universal SEQUENCE tag: the class bits are replaced, and
        // other flags such as NDEF are kept.
        if (tag == -1) {
            tag = V_ASN1_SEQUENCE;
            aclass = (aclass & ~TPL_CLASS_MASK) | V_ASN1_UNIVERSAL;
        }
        if (kvd::asn1_const_hook(ASN1_OP_I2D_PRE, pval, it) == 0)
            return 0;
        long long total = 0;
        const ASN1_TPL *tt = it->templates;
        for (long i = 0; i < it->tcount; tt++, i++) {
            const ASN1_TPL *seqtt = kvd_asn1_do_adb(*pval, tt, 1);
            // A null template from kvd_asn1_do_adb ends the encoding with 0.
            if (seqtt == nullptr)
                return 0;
            const ASN1_VALUE **pseqval = kvd_asn1_get_const_field_ptr(pval, seqtt);
            // The first pass only measures each field, with the same INT_MAX guard as SET OF.
            int tmplen = template_ex_i2d(pseqval, nullptr, seqtt, -1, aclass);
            if (tmplen == -1 || total > INT_MAX - tmplen)
                return -1;
            total += tmplen;
        }
        seqcontlen = static_cast<int>(total);
        // The indefinite form is used only for the NDEF_SEQUENCE kind, and only when the caller's
        // flags ask for it.
        int ndef = it->kind == ASN1_KIND_NDEF_SEQUENCE && (aclass & TPL_NDEF) != 0 ? 2 : 1;
        int seqlen = ASN1_object_size(ndef, seqcontlen, tag);
        if (out == nullptr || seqlen == -1)
            return seqlen;
        ASN1_put_object(out, ndef, seqcontlen, tag, aclass);
        tt = it->templates;
        // The second pass re-encodes each field into out, and a negative result stops at once.
        for (long i = 0; i < it->tcount; tt++, i++) {
            const ASN1_TPL *seqtt = kvd_asn1_do_adb(*pval, tt, 1);
            if (seqtt == nullptr)
                return 0;
            const ASN1_VALUE **pseqval = kvd_asn1_get_const_field_ptr(pval, seqtt);
            if (template_ex_i2d(pseqval, out, seqtt, -1, aclass) < 0)
                return -1;
        }
        if (ndef == 2)
            ASN1_put_eoc(out);
        if (kvd::asn1_const_hook(ASN1_OP_I2D_POST, pval, it) == 0)
            return 0;
        return seqlen;
    }

    default:
        return 0;
    }
}

int item_flags_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it, int flags)
{
    // With a null *out, the length pass sizes an exact buffer. The write pass fills it through p,
    // so *out receives the buffer's start and not its end.
    if (out != nullptr && *out == nullptr) {
        int len = item_ex_i2d(&val, nullptr, it, -1, flags);
        // Zero or error is returned without allocating.
        if (len <= 0)
            return len;
        auto *buf = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(len)));
        if (buf == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        unsigned char *p = buf;
        item_ex_i2d(&val, &p, it, -1, flags);
        *out = buf;
        return len;
    }
    // Otherwise the encoding goes into the caller's buffer and advances *out, or only the length
    // is returned when out is null.
    return item_ex_i2d(&val, out, it, -1, flags);
}

} // namespace

KORVID_API int ASN1_item_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                                int aclass)
{
    // Lets the caller set the tag and class directly; -1 means the item's own tag.
    return item_ex_i2d(pval, out, it, tag, aclass);
}

KORVID_API int ASN1_item_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it)
{
    // Flags 0 gives definite-length encoding throughout.
    return item_flags_i2d(val, out, it, 0);
}

KORVID_API int ASN1_item_ndef_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it)
{
    // TPL_NDEF lets NDEF templates and NDEF sequences use indefinite-length form.
    return item_flags_i2d(val, out, it, TPL_NDEF);
}
