// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers of the template engine: CHOICE selectors, field addresses,
 * reference counts, the encoding cache and ANY DEFINED BY resolution.
 */
#include <atomic>
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

// Byte view of a value, so that field offsets from items and templates can be added to it.
unsigned char *value_bytes(ASN1_VALUE *v)
{
    return reinterpret_cast<unsigned char *>(v);
}

// The item's funcs pointer, read as the hook table that carries flags and field offsets for
// structured items.
const ASN1_ITEM_HOOKS *hooks_of(const ASN1_ITEM *it)
{
    return static_cast<const ASN1_ITEM_HOOKS *>(it->funcs);
}

// Finds the saved-encoding block inside a value; it returns null for a missing value, for an item
// without hooks, or when HOOK_ENCODING is not set, and the enc_* helpers treat null as "nothing to
// do".
ASN1_SAVED_ENCODING *enc_of(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    if (pval == nullptr || *pval == nullptr)
        return nullptr;
    const ASN1_ITEM_HOOKS *aux = hooks_of(it);
    if (aux == nullptr || (aux->flags & HOOK_ENCODING) == 0)
        return nullptr;
    return reinterpret_cast<ASN1_SAVED_ENCODING *>(value_bytes(*pval) + aux->enc_offset);
}

} // namespace

extern "C" int kvd_asn1_get_choice_selector(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    int sel;
    // The CHOICE selector is an int stored at byte offset it->utype inside the value; memcpy reads
    // it without needing that offset to be aligned.
    std::memcpy(&sel, value_bytes(*pval) + it->utype, sizeof(sel));
    return sel;
}

extern "C" int kvd_asn1_get_choice_selector_const(const ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    return kvd_asn1_get_choice_selector(const_cast<ASN1_VALUE **>(pval), it);
}

extern "C" int kvd_asn1_set_choice_selector(ASN1_VALUE **pval, int value, const ASN1_ITEM *it)
{
    // Returns the previous selector so that a caller can tell which arm was active before the
    // change.
    int ret = kvd_asn1_get_choice_selector(pval, it);
    std::memcpy(value_bytes(*pval) + it->utype, &value, sizeof(value));
    return ret;
}

extern "C" ASN1_VALUE **kvd_asn1_get_field_ptr(ASN1_VALUE **pval, const ASN1_TPL *tt)
{
    // Address of the pointer slot at the template's offset; the caller may read the field or store
    // a new value into it.
    return reinterpret_cast<ASN1_VALUE **>(value_bytes(*pval) + tt->offset);
}

extern "C" const ASN1_VALUE **kvd_asn1_get_const_field_ptr(const ASN1_VALUE **pval, const ASN1_TPL *tt)
{
    /* The field itself is writable storage; only the value it points to is const. */
    auto *base = const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(*pval));
    return reinterpret_cast<const ASN1_VALUE **>(base + tt->offset);
}

extern "C" int kvd_asn1_do_lock(ASN1_VALUE **pval, int op, const ASN1_ITEM *it)
{
    // Only SEQUENCE items can carry a reference count, and only when HOOK_REFCOUNT is set; every
    // other item returns 0.
    if (it->kind != ASN1_KIND_SEQUENCE && it->kind != ASN1_KIND_NDEF_SEQUENCE)
        return 0;
    const ASN1_ITEM_HOOKS *aux = hooks_of(it);
    if (aux == nullptr || (aux->flags & HOOK_REFCOUNT) == 0)
        return 0;
    auto *count = reinterpret_cast<int *>(value_bytes(*pval) + aux->ref_offset);
    auto *lock = reinterpret_cast<CRYPTO_RWLOCK **>(value_bytes(*pval) + aux->lock_offset);
    // The count is an ordinary int field in the structure, updated atomically through atomic_ref
    // so that increments and decrements from different threads do not race.
    std::atomic_ref<int> ref(*count);
    switch (op) {
    // Op 0 sets the count to 1 and creates the lock; it returns -1 if the lock cannot be made.
    case 0:
        ref.store(1);
        *lock = CRYPTO_THREAD_lock_new();
        if (*lock == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        return 1;
    case 1:
        // Returns the new count, e.g. 2 after the first extra reference on a count of 1.
        return ref.fetch_add(1) + 1;
    case -1: {
        int ret = ref.fetch_sub(1) - 1;
        // When the count drops from 1 to 0 the lock is freed and cleared, and the caller sees 0,
        // which means the value may now be freed.
        if (ret == 0) {
            CRYPTO_THREAD_lock_free(*lock);
            *lock = nullptr;
        }
        return ret;
    }
    default:
        return -1;
    }
}

extern "C" void kvd_asn1_enc_init(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    ASN1_SAVED_ENCODING *enc = enc_of(pval, it);
    if (enc != nullptr) {
        enc->enc = nullptr;
        enc->len = 0;
        // Marking the value modified means enc_restore will not reuse stale bytes until enc_save
        // stores a fresh encoding.
        enc->modified = 1;
    }
}

extern "C" void kvd_asn1_enc_free(ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    ASN1_SAVED_ENCODING *enc = enc_of(pval, it);
    if (enc != nullptr) {
        KORVID_free(enc->enc);
        enc->enc = nullptr;
        enc->len = 0;
        enc->modified = 1;
    }
}

extern "C" int kvd_asn1_enc_save(ASN1_VALUE **pval, const unsigned char *in, long inlen, const ASN1_ITEM *it)
{
    ASN1_SAVED_ENCODING *enc = enc_of(pval, it);
    if (enc == nullptr)
        return 1;
    // The old saved bytes are freed before anything else, so a failure below leaves no copy
    // behind.
    KORVID_free(enc->enc);
    enc->enc = nullptr;
    // A zero or negative length keeps no bytes and returns 0.
    if (inlen <= 0)
        return 0;
    enc->enc = static_cast<unsigned char *>(KORVID_memdup(in, static_cast<size_t>(inlen)));
    if (enc->enc == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    enc->len = inlen;
    // Only a successful save clears modified, which is the state enc_restore requires.
    enc->modified = 0;
    return 1;
}

extern "C" int kvd_asn1_enc_restore(int *len, unsigned char **out, const ASN1_VALUE **pval,
                                    const ASN1_ITEM *it)
{
    const ASN1_SAVED_ENCODING *enc = enc_of(const_cast<ASN1_VALUE **>(pval), it);
    // Returns 0, telling the caller to encode the value afresh, when there is no saved-encoding
    // block or the value has changed since the last save.
    if (enc == nullptr || enc->modified != 0)
        return 0;
    // With out set, the saved bytes are copied to *out and *out is advanced past them; the caller
    // must provide at least len bytes there. With out null only the length is reported.
    if (out != nullptr) {
        std::memcpy(*out, enc->enc, static_cast<size_t>(enc->len));
        *out += enc->len;
    }
    if (len != nullptr)
        *len = static_cast<int>(enc->len);
    return 1;
}

// Chooses the template for an ANY DEFINED BY field from the value of a selector field elsewhere in
// the same structure. Templates without ADB flags are returned as they are.
extern "C" const ASN1_TPL *kvd_asn1_do_adb(const ASN1_VALUE *val, const ASN1_TPL *tt, int nullerr)
{
    if ((tt->flags & TPL_ADB_MASK) == 0)
        return tt;
    const ASN1_SELECTOR_TABLE *adb = tt->ref.adb;
    auto *sfld =
        reinterpret_cast<const void *const *>(reinterpret_cast<const unsigned char *>(val) + adb->offset);
    // An absent selector field falls back to null_tt if the table has one, and is an error
    // otherwise.
    if (*sfld == nullptr) {
        if (adb->null_tt == nullptr)
            goto err;
        return adb->null_tt;
    }
    {
        long selector;
        // With TPL_ADB_OID the selector is the object's NID; otherwise it is the INTEGER's value
        // read as a long.
        if ((tt->flags & TPL_ADB_OID) != 0)
            selector = OBJ_obj2nid(static_cast<const ASN1_OBJECT *>(*sfld));
        else
            selector = ASN1_INTEGER_get(static_cast<const ASN1_INTEGER *>(*sfld));
        // The optional callback may rewrite the selector in place; a 0 from it raises an error
        // whatever nullerr says.
        if (adb->callback != nullptr && adb->callback(&selector) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
            return nullptr;
        }
        // Rows are scanned in order and the first one whose value equals the selector wins, so
        // with duplicate values the later rows are never reached.
        for (long i = 0; i < adb->count; i++) {
            if (adb->rows[i].value == selector)
                return &adb->rows[i].tt;
        }
        if (adb->default_tt != nullptr)
            return adb->default_tt;
    }
err:
    // Only when nullerr is set is a failure to find a template reported as an error; either way
    // the caller gets null.
    if (nullerr != 0)
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
    return nullptr;
}

namespace kvd {
int asn1_const_hook(int operation, const ASN1_VALUE **pval, const ASN1_ITEM *it)
{
    // Only SEQUENCE, CHOICE and NDEF SEQUENCE items can have callbacks; other kinds, and items
    // without hooks or callbacks, return 1 so that the caller goes on.
    if (it->kind != ASN1_KIND_SEQUENCE && it->kind != ASN1_KIND_CHOICE && it->kind != ASN1_KIND_NDEF_SEQUENCE)
        return 1;
    const ASN1_ITEM_HOOKS *aux = hooks_of(it);
    if (aux == nullptr)
        return 1;
    // When HOOK_CONST_CB is set the const callback is used, and the plain callback is never
    // called, even if the const callback is null.
    if ((aux->flags & HOOK_CONST_CB) != 0)
        return aux->asn1_const_cb != nullptr ? aux->asn1_const_cb(operation, pval, it, nullptr) : 1;
    if (aux->asn1_cb == nullptr)
        return 1;
    /* A callback written before const callbacks existed: it must not change the value. */
    return aux->asn1_cb(operation, const_cast<ASN1_VALUE **>(pval), it, nullptr);
}
} // namespace kvd
