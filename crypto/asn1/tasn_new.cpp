// SPDX-License-Identifier: Apache-2.0
/*
 * Creating and freeing values from their item descriptions.
 */
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

int item_embed_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed, KVD_LIB_CTX *libctx, const char *propq);

// The item's funcs pointer is read as a hook record whatever the item's kind. Only the CHOICE and
// SEQUENCE paths in this file use the callback that callback_of takes from it.
const ASN1_ITEM_HOOKS *hooks_of(const ASN1_ITEM *it)
{
    return static_cast<const ASN1_ITEM_HOOKS *>(it->funcs);
}

ASN1_item_cb *callback_of(const ASN1_ITEM *it)
{
    const ASN1_ITEM_HOOKS *aux = hooks_of(it);
    // A null funcs pointer means no callback, so the structure is built or freed with no pre or
    // post hooks.
    return aux != nullptr ? aux->asn1_cb : nullptr;
}

/* Optional fields start absent rather than created. */
void template_clear(ASN1_VALUE **pval, const ASN1_TPL *tt)
{
    // ANY DEFINED BY fields and SET OF / SEQUENCE OF fields have no inline default, so their
    // absent state is just a null pointer.
    if ((tt->flags & (TPL_ADB_MASK | TPL_SET_OF | TPL_SEQUENCE_OF)) != 0) {
        *pval = nullptr;
        return;
    }
    const ASN1_ITEM *it = tt->ref.item();
    // A plain primitive, with no wrapping template, uses its type-specific clear if it has one.
    // BOOLEAN is stored inline in the pointer slot, so it takes the item's size as its default
    // value instead of a pointer.
    if (it->kind == ASN1_KIND_PRIMITIVE && it->templates == nullptr) {
        const auto *pf = static_cast<const ASN1_PRIM_OPS *>(it->funcs);
        if (pf != nullptr && pf->prim_clear != nullptr) {
            pf->prim_clear(pval, it);
            return;
        }
        if (it->utype == V_ASN1_BOOLEAN) {
            *reinterpret_cast<ASN1_BOOLEAN *>(pval) = static_cast<ASN1_BOOLEAN>(it->size);
            return;
        }
    } else if (it->kind == ASN1_KIND_EXTERN) {
        // An extern item may supply its own clear for in-place storage. Without one, the field
        // falls back to null.
        const auto *ef = static_cast<const ASN1_EXTERN_OPS *>(it->funcs);
        if (ef != nullptr && ef->asn1_ex_clear != nullptr) {
            ef->asn1_ex_clear(pval, it);
            return;
        }
    }
    *pval = nullptr;
}

int template_new(ASN1_VALUE **pval, const ASN1_TPL *tt, KVD_LIB_CTX *libctx, const char *propq)
{
    // Optional fields are never built here, only set to their absent form. A new structure
    // therefore has none of its optional members until a caller fills them.
    if ((tt->flags & TPL_OPTIONAL) != 0) {
        template_clear(pval, tt);
        return 1;
    }
    // The real template of an ANY DEFINED BY field depends on a selector field, which is not known
    // at creation time, so the field stays null.
    if ((tt->flags & TPL_ADB_MASK) != 0) {
        *pval = nullptr;
        return 1;
    }
    // A required list starts as an empty stack rather than null, so elements can be pushed
    // straight away. The elements themselves are not created here.
    if ((tt->flags & (TPL_SET_OF | TPL_SEQUENCE_OF)) != 0) {
        KORVID_SK *sk = KORVID_sk_new_null();
        if (sk == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        *pval = reinterpret_cast<ASN1_VALUE *>(sk);
        return 1;
    }
    // tval holds the field's address, so *pval inside item_embed_new points at that storage.
    // embed=1 makes the callee clear or zero the storage instead of allocating.
    if ((tt->flags & TPL_EMBED) != 0) {
        /* The value's storage is the field itself. */
        auto *tval = reinterpret_cast<ASN1_VALUE *>(pval);
        return item_embed_new(&tval, tt->ref.item(), 1, libctx, propq);
    }
    // Here the field is a pointer slot, and item_embed_new stores a newly made value into it.
    return item_embed_new(pval, tt->ref.item(), 0, libctx, propq);
}

int primitive_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed)
{
    // With an operations table, embedded values are cleared in place by prim_clear and owned
    // values are built by prim_new. If the needed hook is missing, control falls through to the
    // generic handling by utype.
    if (it->funcs != nullptr) {
        const auto *pf = static_cast<const ASN1_PRIM_OPS *>(it->funcs);
        if (embed != 0) {
            if (pf->prim_clear != nullptr) {
                pf->prim_clear(pval, it);
                return 1;
            }
        } else if (pf->prim_new != nullptr) {
            return pf->prim_new(pval, it);
        }
    }
    // MSTRING items have no fixed utype. -1 sends them to the default branch, which makes a string
    // of type -1 flagged as MSTRING.
    int utype = it->kind == ASN1_KIND_MSTRING ? -1 : static_cast<int>(it->utype);
    switch (utype) {
    // OBJECT starts as the object for NID_undef rather than as null.
    case V_ASN1_OBJECT:
        *pval = reinterpret_cast<ASN1_VALUE *>(OBJ_nid2obj(NID_undef));
        return 1;
    case V_ASN1_BOOLEAN:
        *reinterpret_cast<ASN1_BOOLEAN *>(pval) = static_cast<ASN1_BOOLEAN>(it->size);
        return 1;
    // NULL has no content. The marker 1 makes the field count as present, because printing treats
    // a null pointer as absent. kvd_asn1_primitive_free only resets this marker and never frees
    // it.
    case V_ASN1_NULL:
        *pval = reinterpret_cast<ASN1_VALUE *>(1);
        return 1;
    // An empty ANY has type -1 and no value pointer. Freeing its inner value then finds null and
    // stops at once.
    case V_ASN1_ANY: {
        auto *typ = static_cast<ASN1_TYPE *>(KORVID_malloc(sizeof(ASN1_TYPE)));
        if (typ == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        typ->value.ptr = nullptr;
        typ->type = -1;
        *pval = reinterpret_cast<ASN1_VALUE *>(typ);
        return 1;
    }
    default:
        // *pval already points at ASN1_STRING storage inside the parent. The struct is zeroed
        // there and flagged as embedded instead of being allocated.
        if (embed != 0) {
            auto *str = reinterpret_cast<ASN1_STRING *>(*pval);
            std::memset(str, 0, sizeof(*str));
            str->type = utype;
            str->flags = ASN1_STRING_FLAG_EMBED;
            if (it->kind == ASN1_KIND_MSTRING)
                str->flags |= ASN1_STRING_FLAG_MSTRING;
            return 1;
        }
        // A failure here returns 0 without raising an error at this level.
        ASN1_STRING *str = ASN1_STRING_type_new(utype);
        if (str == nullptr)
            return 0;
        if (it->kind == ASN1_KIND_MSTRING)
            str->flags |= ASN1_STRING_FLAG_MSTRING;
        *pval = reinterpret_cast<ASN1_VALUE *>(str);
        return 1;
    }
}

/*
 * new-pre, then the zeroed structure (in place when embedded). 1 made, 2 the
 * callback did all the work, 0 failure (raised).
 */
int structure_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed, ASN1_item_cb *asn1_cb)
{
    // A NEW_PRE result of 0 is an error. A result of 2 means the callback built the value itself,
    // so nothing is zeroed or allocated. Any other result continues.
    if (asn1_cb != nullptr) {
        int i = asn1_cb(ASN1_OP_NEW_PRE, pval, it, nullptr);
        if (i == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_AUX_ERROR);
            return 0;
        }
        if (i == 2)
            return 2;
    }
    // Embedded: *pval already points at it->size bytes inside the parent, which are zeroed in
    // place. Otherwise the memory is a zeroed allocation, so every field starts as null or zero
    // before the templates fill it.
    if (embed != 0) {
        std::memset(*pval, 0, static_cast<size_t>(it->size));
        return 1;
    }
    *pval = static_cast<ASN1_VALUE *>(KORVID_zalloc(static_cast<size_t>(it->size)));
    if (*pval == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

int item_embed_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed, KVD_LIB_CTX *libctx, const char *propq)
{
    ASN1_item_cb *asn1_cb = callback_of(it);
    switch (it->kind) {
    case ASN1_KIND_EXTERN: {
        const auto *ef = static_cast<const ASN1_EXTERN_OPS *>(it->funcs);
        // An extern item with no operations table has nothing to build. It reports success and
        // leaves *pval untouched.
        if (ef == nullptr)
            return 1;
        int ok = 1;
        // The constructor that takes a library context is preferred. If neither constructor
        // exists, ok stays 1 and *pval is unchanged. Any failure is reported as a memory error.
        if (ef->asn1_ex_new_ex != nullptr)
            ok = ef->asn1_ex_new_ex(pval, it, libctx, propq);
        else if (ef->asn1_ex_new != nullptr)
            ok = ef->asn1_ex_new(pval, it);
        if (ok == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        return 1;
    }
    case ASN1_KIND_PRIMITIVE:
        // A primitive item that carries a template wraps that single template, so it is built
        // through template_new.
        if (it->templates != nullptr)
            return template_new(pval, it->templates, libctx, propq);
        return primitive_new(pval, it, embed);
    case ASN1_KIND_MSTRING:
        return primitive_new(pval, it, embed);
    case ASN1_KIND_CHOICE: {
        int made = structure_new(pval, it, embed, asn1_cb);
        // made==2 means the pre-callback did the work: this reports success and skips the post
        // hook. made==0 means the error was already raised.
        if (made != 1)
            return made == 2 ? 1 : 0;
        // A selector of -1 marks a CHOICE with no alternative chosen. The free path's range check
        // from 0 to tcount-1 then frees no field.
        kvd_asn1_set_choice_selector(pval, -1, it);
        // If the post-callback fails, the partly made value is freed at auxerr2 and an aux error
        // is raised.
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_NEW_POST, pval, it, nullptr) == 0)
            goto auxerr2;
        return 1;
    }
    case ASN1_KIND_SEQUENCE:
    case ASN1_KIND_NDEF_SEQUENCE: {
        int made = structure_new(pval, it, embed, asn1_cb);
        if (made != 1)
            return made == 2 ? 1 : 0;
        // A negative result is a failure. An owned struct is released, while embedded storage
        // belongs to the parent and is left in place.
        if (kvd_asn1_do_lock(pval, 0, it) < 0) {
            if (embed == 0) {
                KORVID_free(*pval);
                *pval = nullptr;
            }
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        // kvd_asn1_enc_init runs before any field is made. Its counterpart on the free path is
        // kvd_asn1_enc_free.
        kvd_asn1_enc_init(pval, it);
        // Fields are built in declaration order. The first failure jumps to asn1err2, which frees
        // the whole structure, including fields already made, through kvd_asn1_item_embed_free.
        for (long i = 0; i < it->tcount; i++) {
            const ASN1_TPL *tt = it->templates + i;
            ASN1_VALUE **pseqval = kvd_asn1_get_field_ptr(pval, tt);
            if (template_new(pseqval, tt, libctx, propq) == 0)
                goto asn1err2;
        }
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_NEW_POST, pval, it, nullptr) == 0)
            goto auxerr2;
        return 1;
    }
    default:
        // Unknown kinds are left untouched and reported as success.
        return 1;
    }

// Both labels free the partial value with the same embed flag. asn1err2 adds no error of its own,
// while auxerr2 raises one for a failed post-callback.
asn1err2:
    kvd_asn1_item_embed_free(pval, it, embed);
    return 0;
auxerr2:
    kvd_asn1_item_embed_free(pval, it, embed);
    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_AUX_ERROR);
    return 0;
}

} // namespace

// Passes the library context and property query down to extern constructors that accept them. It
// always builds an owned, non-embedded value.
extern "C" int kvd_asn1_item_ex_new_intern(ASN1_VALUE **pval, const ASN1_ITEM *it, KVD_LIB_CTX *libctx,
                                           const char *propq)
{
    return item_embed_new(pval, it, 0, libctx, propq);
}

namespace kvd {
// The embed flag lets internal callers build a value inside memory they already own.
int asn1_item_embed_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed)
{
    return item_embed_new(pval, it, embed, nullptr, nullptr);
}
int asn1_template_new(ASN1_VALUE **pval, const ASN1_TPL *tt)
{
    return template_new(pval, tt, nullptr, nullptr);
}
} // namespace kvd

KORVID_API int ASN1_item_ex_new(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    return item_embed_new(pval, it, 0, nullptr, nullptr);
}

// Builds into a local null pointer and returns null unless the result is positive. An extern item
// with no operations, or an unknown kind, reports success without setting ret, so null is returned
// then too.
KORVID_API ASN1_VALUE *ASN1_item_new_ex(const ASN1_ITEM *it, KVD_LIB_CTX *libctx, const char *propq)
{
    ASN1_VALUE *ret = nullptr;
    if (item_embed_new(&ret, it, 0, libctx, propq) > 0)
        return ret;
    return nullptr;
}

KORVID_API ASN1_VALUE *ASN1_item_new(const ASN1_ITEM *it)
{
    return ASN1_item_new_ex(it, nullptr, nullptr);
}

/* ---- Freeing ---- */

extern "C" void kvd_asn1_template_free(ASN1_VALUE **pval, const ASN1_TPL *tt)
{
    // Embedded storage is wrapped the same way template_new does it, so the free acts on the
    // storage through *pval.
    int embed = (tt->flags & TPL_EMBED) != 0;
    ASN1_VALUE *tval;
    if (embed != 0) {
        tval = reinterpret_cast<ASN1_VALUE *>(pval);
        pval = &tval;
    }
    // Each element is freed through the template's item, then the stack itself, and the field is
    // left null.
    if ((tt->flags & (TPL_SET_OF | TPL_SEQUENCE_OF)) != 0) {
        auto *sk = reinterpret_cast<KORVID_SK *>(*pval);
        for (int i = 0; i < KORVID_sk_num(sk); i++) {
            auto *vtmp = static_cast<ASN1_VALUE *>(KORVID_sk_value(sk, i));
            kvd_asn1_item_embed_free(&vtmp, tt->ref.item(), embed);
        }
        KORVID_sk_free(sk);
        *pval = nullptr;
    } else {
        kvd_asn1_item_embed_free(pval, tt->ref.item(), embed);
    }
}

// The hooks mirror primitive_new: prim_clear for embedded values, prim_free for owned ones. A
// missing hook falls through to the generic path.
extern "C" void kvd_asn1_primitive_free(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed)
{
    if (it != nullptr) {
        const auto *pf = static_cast<const ASN1_PRIM_OPS *>(it->funcs);
        if (embed != 0) {
            if (pf != nullptr && pf->prim_clear != nullptr) {
                pf->prim_clear(pval, it);
                return;
            }
        } else if (pf != nullptr && pf->prim_free != nullptr) {
            pf->prim_free(pval, it);
            return;
        }
    }
    int utype;
    // A null item means the recursive call made for an ANY. pval is redirected to the ASN1_TYPE's
    // inner value and utype comes from the stored type, so the switch frees and nulls that inner
    // value.
    if (it == nullptr) {
        /* The value inside an ANY. */
        auto *typ = reinterpret_cast<ASN1_TYPE *>(*pval);
        utype = typ->type;
        pval = reinterpret_cast<ASN1_VALUE **>(&typ->value.asn1_value);
        if (*pval == nullptr)
            return;
    } else if (it->kind == ASN1_KIND_MSTRING) {
        utype = -1;
        if (*pval == nullptr)
            return;
    } else {
        utype = static_cast<int>(it->utype);
        // BOOLEAN lives inline, so a zero slot is FALSE, not absent, and is not skipped.
        if (utype != V_ASN1_BOOLEAN && *pval == nullptr)
            return;
    }
    switch (utype) {
    case V_ASN1_OBJECT:
        ASN1_OBJECT_free(reinterpret_cast<ASN1_OBJECT *>(*pval));
        break;
    // Nothing is freed for BOOLEAN. The slot is reset to the item's default, its size, or to -1
    // inside an ANY.
    case V_ASN1_BOOLEAN:
        *reinterpret_cast<ASN1_BOOLEAN *>(pval) = it != nullptr ? static_cast<ASN1_BOOLEAN>(it->size) : -1;
        return;
    case V_ASN1_NULL:
        break;
    // The inner value is freed first through the null-item path, then the ASN1_TYPE record itself.
    case V_ASN1_ANY:
        kvd_asn1_primitive_free(pval, nullptr, 0);
        KORVID_free(*pval);
        break;
    default:
        // The remaining types are strings. embed is passed on, matching primitive_new, which
        // zeroed embedded strings in place instead of allocating them.
        kvd::asn1_string_embed_free(reinterpret_cast<ASN1_STRING *>(*pval), embed != 0);
        break;
    }
    *pval = nullptr;
}

extern "C" void kvd_asn1_item_embed_free(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed)
{
    // Primitives continue even when *pval is null, because BOOLEAN is inline and still needs
    // resetting.
    if (pval == nullptr)
        return;
    if (it->kind != ASN1_KIND_PRIMITIVE && *pval == nullptr)
        return;
    ASN1_item_cb *asn1_cb = callback_of(it);
    switch (it->kind) {
    case ASN1_KIND_PRIMITIVE:
        if (it->templates != nullptr)
            kvd_asn1_template_free(pval, it->templates);
        else
            kvd_asn1_primitive_free(pval, it, embed);
        break;
    case ASN1_KIND_MSTRING:
        kvd_asn1_primitive_free(pval, it, embed);
        break;
    case ASN1_KIND_CHOICE: {
        // A FREE_PRE result of 2 means the callback took over. Nothing else runs, not even the
        // post hook.
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_FREE_PRE, pval, it, nullptr) == 2)
            return;
        // Only the selected alternative holds a value. A selector of -1 or one out of range frees
        // no field.
        int i = kvd_asn1_get_choice_selector(pval, it);
        if (i >= 0 && i < it->tcount) {
            const ASN1_TPL *tt = it->templates + i;
            kvd_asn1_template_free(kvd_asn1_get_field_ptr(pval, tt), tt);
        }
        if (asn1_cb != nullptr)
            asn1_cb(ASN1_OP_FREE_POST, pval, it, nullptr);
        // Embedded storage belongs to the parent, so only owned structs are released and nulled.
        if (embed == 0) {
            KORVID_free(*pval);
            *pval = nullptr;
        }
        break;
    }
    case ASN1_KIND_EXTERN: {
        const auto *ef = static_cast<const ASN1_EXTERN_OPS *>(it->funcs);
        if (ef != nullptr && ef->asn1_ex_free != nullptr)
            ef->asn1_ex_free(pval, it);
        break;
    }
    case ASN1_KIND_NDEF_SEQUENCE:
    case ASN1_KIND_SEQUENCE: {
        // A non-zero result ends the free here, before any hook, cache or field is touched.
        if (kvd_asn1_do_lock(pval, -1, it) != 0)
            return;
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_FREE_PRE, pval, it, nullptr) == 2)
            return;
        kvd_asn1_enc_free(pval, it);
        /* Reverse order, so an ANY DEFINED BY field still sees its selector. */
        for (long i = it->tcount - 1; i >= 0; i--) {
            // kvd_asn1_do_adb resolves an ANY DEFINED BY template against the current struct. A
            // null result means no template applies, and that field is skipped.
            const ASN1_TPL *seqtt = kvd_asn1_do_adb(*pval, it->templates + i, 0);
            if (seqtt == nullptr)
                continue;
            kvd_asn1_template_free(kvd_asn1_get_field_ptr(pval, seqtt), seqtt);
        }
        if (asn1_cb != nullptr)
            asn1_cb(ASN1_OP_FREE_POST, pval, it, nullptr);
        if (embed == 0) {
            KORVID_free(*pval);
            *pval = nullptr;
        }
        break;
    }
    default:
        break;
    }
}

KORVID_API void ASN1_item_ex_free(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    kvd_asn1_item_embed_free(pval, it, 0);
}

// The value is freed through a local copy, so the caller's pointer is not reset and must not be
// used afterwards. ASN1_item_ex_free can reset *pval instead.
KORVID_API void ASN1_item_free(ASN1_VALUE *val, const ASN1_ITEM *it)
{
    kvd_asn1_item_embed_free(&val, it, 0);
}
