// SPDX-License-Identifier: Apache-2.0
/*
 * Reading and changing the entries of a name. Every change marks the name
 * modified, so its DER and canonical encoding are rebuilt when next needed.
 */
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/x509.h>

#include "crypto/internal/err.h"
#include "crypto/x509/x509_local.h"

namespace {

// Reads, finds, adds and removes the entries of a name, and builds the entries themselves from an
// OID, a nid or a text field name. The entries sit flattened in one stack, and each one carries
// the index of its RDN in set. Adding and deleting renumber these indexes so that the entries of
// one RDN stay next to each other. Every change sets modified, which the encoding code reads to
// rebuild the DER and the canonical form. The add_entry_by_ functions create an entry, let
// X509_NAME_add_entry copy it in, and then free their own.
X509_NAME_ENTRY *entry_at(const X509_NAME *name, int loc)
{
    return static_cast<X509_NAME_ENTRY *>(KORVID_sk_value(name->entries, loc));
}

} // namespace

KORVID_API int X509_NAME_entry_count(const X509_NAME *name)
{
    return name == nullptr ? 0 : KORVID_sk_num(name->entries);
}

KORVID_API X509_NAME_ENTRY *X509_NAME_get_entry(const X509_NAME *name, int loc)
{
    if (name == nullptr || loc < 0 || loc >= KORVID_sk_num(name->entries))
        return nullptr;
    return entry_at(name, loc);
}

// Searches from lastpos + 1, so passing the last result back finds the next match; any negative
// lastpos starts at the first entry.
KORVID_API int X509_NAME_get_index_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, int lastpos)
{
    if (name == nullptr)
        return -1;
    if (lastpos < 0)
        lastpos = -1;
    int n = KORVID_sk_num(name->entries);
    for (int i = lastpos + 1; i < n; i++) {
        if (OBJ_cmp(entry_at(name, i)->object, obj) == 0)
            return i;
    }
    return -1;
}

// -2 means the nid has no object, as opposed to -1 for no matching entry.
KORVID_API int X509_NAME_get_index_by_NID(const X509_NAME *name, int nid, int lastpos)
{
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    if (obj == nullptr)
        return -2;
    return X509_NAME_get_index_by_OBJ(name, obj, lastpos);
}

// Only the first entry with obj is read; later ones are ignored.
KORVID_API int X509_NAME_get_text_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, char *buf, int len)
{
    int i = X509_NAME_get_index_by_OBJ(name, obj, -1);
    if (i < 0)
        return -1;
    const ASN1_STRING *data = entry_at(name, i)->value;
    // With no buffer, returns the full length so the caller can size one.
    if (buf == nullptr)
        return data->length;
    if (len <= 0)
        return 0;
    // Copies at most len - 1 bytes and always ends with a NUL: a 10-byte value with len 5 gives 4
    // bytes and returns 4.
    int n = data->length < len - 1 ? data->length : len - 1;
    if (n > 0)
        std::memcpy(buf, data->data, static_cast<size_t>(n));
    buf[n] = '\0';
    return n;
}

KORVID_API int X509_NAME_get_text_by_NID(const X509_NAME *name, int nid, char *buf, int len)
{
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    if (obj == nullptr)
        return -1;
    return X509_NAME_get_text_by_OBJ(name, obj, buf, len);
}

// Returns the removed entry without freeing it, so it passes to the caller.
KORVID_API X509_NAME_ENTRY *X509_NAME_delete_entry(X509_NAME *name, int loc)
{
    if (name == nullptr || loc < 0 || loc >= KORVID_sk_num(name->entries))
        return nullptr;
    auto *ret = static_cast<X509_NAME_ENTRY *>(KORVID_sk_delete(name->entries, loc));
    name->modified = 1;
    int n = KORVID_sk_num(name->entries);
    // Removing the last entry leaves nothing behind it to renumber.
    if (loc == n)
        return ret;
    /* the deleted entry was alone in its RDN: later RDNs move down */
    int set_prev = loc != 0 ? entry_at(name, loc - 1)->set : ret->set - 1;
    int set_next = entry_at(name, loc)->set;
    // Trace with sets 0,1,1,2: deleting loc 0 gives set_prev -1 and set_next 1, a gap, so the rest
    // become 0,0,1; deleting loc 1 gives set_prev 0 and set_next 1, no gap, because its RDN still
    // has an entry.
    if (set_prev + 1 < set_next) {
        for (int i = loc; i < n; i++)
            entry_at(name, i)->set--;
    }
    return ret;
}

// set chooses the RDN: -1 joins the entry before loc, 0 starts a new RDN at loc and moves later
// RDNs up by one, and any other value joins the entry now at loc; at the end of the name any value
// but -1 starts a new RDN. A loc out of range appends.
KORVID_API int X509_NAME_add_entry(X509_NAME *name, const X509_NAME_ENTRY *ne, int loc, int set)
{
    if (name == nullptr || ne == nullptr)
        return 0;
    int n = KORVID_sk_num(name->entries);
    if (loc > n || loc < 0)
        loc = n;
    bool shift = set == 0;
    if (set == -1) {
        // Nothing comes before loc 0, so -1 there makes a new first RDN, just as set 0 does.
        if (loc == 0) {
            set = 0;
            shift = true;
        } else {
            set = entry_at(name, loc - 1)->set;
        }
    } else if (loc >= n) {
        set = loc != 0 ? entry_at(name, loc - 1)->set + 1 : 0;
    } else {
        set = entry_at(name, loc)->set;
    }
    // The entry is copied, so the caller keeps ownership of ne.
    X509_NAME_ENTRY *copy = X509_NAME_ENTRY_dup(ne);
    if (copy == nullptr)
        return 0;
    copy->set = set;
    if (KORVID_sk_insert(name->entries, copy, loc) == 0) {
        X509_NAME_ENTRY_free(copy);
        KVD_RAISE(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    name->modified = 1;
    // Example: with sets 0,1,2, set 0 at loc 1 gives the copy set 1, and then the old entries now
    // at 2 and 3 become 2 and 3.
    if (shift) {
        for (int i = loc + 1; i <= n; i++)
            entry_at(name, i)->set++;
    }
    return 1;
}

namespace {

/* Adds a freshly created entry and frees it; 1 or 0. */
int add_created(X509_NAME *name, X509_NAME_ENTRY *ne, int loc, int set)
{
    if (ne == nullptr)
        return 0;
    int ret = X509_NAME_add_entry(name, ne, loc, set);
    // add_entry copies ne, so ne is freed whether or not the add succeeded.
    X509_NAME_ENTRY_free(ne);
    return ret;
}

} // namespace

KORVID_API int X509_NAME_add_entry_by_OBJ(X509_NAME *name, const ASN1_OBJECT *obj, int type,
                                          const unsigned char *bytes, int len, int loc, int set)
{
    return add_created(name, X509_NAME_ENTRY_create_by_OBJ(nullptr, obj, type, bytes, len), loc, set);
}

KORVID_API int X509_NAME_add_entry_by_NID(X509_NAME *name, int nid, int type, const unsigned char *bytes,
                                          int len, int loc, int set)
{
    return add_created(name, X509_NAME_ENTRY_create_by_NID(nullptr, nid, type, bytes, len), loc, set);
}

KORVID_API int X509_NAME_add_entry_by_txt(X509_NAME *name, const char *field, int type,
                                          const unsigned char *bytes, int len, int loc, int set)
{
    return add_created(name, X509_NAME_ENTRY_create_by_txt(nullptr, field, type, bytes, len), loc, set);
}

KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_txt(X509_NAME_ENTRY **ne, const char *field, int type,
                                                          const unsigned char *bytes, int len)
{
    ASN1_OBJECT *obj = OBJ_txt2obj(field, 0);
    if (obj == nullptr) {
        KVD_RAISE_DATA(ERR_LIB_X509, X509_R_INVALID_FIELD_NAME, "name=%s", field);
        return nullptr;
    }
    X509_NAME_ENTRY *ret = X509_NAME_ENTRY_create_by_OBJ(ne, obj, type, bytes, len);
    // The created entry holds its own copy of the object, so the temporary one is freed.
    ASN1_OBJECT_free(obj);
    return ret;
}

KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_NID(X509_NAME_ENTRY **ne, int nid, int type,
                                                          const unsigned char *bytes, int len)
{
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    if (obj == nullptr) {
        KVD_RAISE(ERR_LIB_X509, X509_R_UNKNOWN_NID);
        return nullptr;
    }
    return X509_NAME_ENTRY_create_by_OBJ(ne, obj, type, bytes, len);
}

KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_OBJ(X509_NAME_ENTRY **ne, const ASN1_OBJECT *obj,
                                                          int type, const unsigned char *bytes, int len)
{
    // When ne and *ne are set, that entry is filled in place; otherwise a new one is made and, on
    // success, stored in *ne. On failure only a new entry is freed; a passed one may already hold
    // the new object.
    X509_NAME_ENTRY *ret = ne != nullptr ? *ne : nullptr;
    bool made = ret == nullptr;
    if (made && (ret = X509_NAME_ENTRY_new()) == nullptr)
        return nullptr;
    if (X509_NAME_ENTRY_set_object(ret, obj) == 0 || X509_NAME_ENTRY_set_data(ret, type, bytes, len) == 0) {
        if (made)
            X509_NAME_ENTRY_free(ret);
        return nullptr;
    }
    if (ne != nullptr)
        *ne = ret;
    return ret;
}

KORVID_API int X509_NAME_ENTRY_set_object(X509_NAME_ENTRY *ne, const ASN1_OBJECT *obj)
{
    if (ne == nullptr || obj == nullptr) {
        KVD_RAISE(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    ASN1_OBJECT *copy = OBJ_dup(obj);
    if (copy == nullptr)
        return 0;
    ASN1_OBJECT_free(ne->object);
    ne->object = copy;
    return 1;
}

KORVID_API int X509_NAME_ENTRY_set_data(X509_NAME_ENTRY *ne, int type, const unsigned char *bytes, int len)
{
    if (ne == nullptr || (bytes == nullptr && len != 0))
        return 0;
    // Multibyte input types are converted to a string type chosen for the entry's nid, so the
    // object must be set before the data.
    if (type > 0 && (type & MBSTRING_FLAG) != 0)
        return ASN1_STRING_set_by_NID(&ne->value, bytes, len, type, OBJ_obj2nid(ne->object)) != nullptr ? 1
                                                                                                        : 0;
    // A negative len means bytes is NUL-terminated.
    if (len < 0)
        len = static_cast<int>(std::strlen(reinterpret_cast<const char *>(bytes)));
    if (ASN1_STRING_set(ne->value, bytes, len) == 0)
        return 0;
    // V_ASN1_UNDEF keeps the string's current type; V_ASN1_APP_CHOOSE takes the type that
    // ASN1_PRINTABLE_type picks for these bytes.
    if (type != V_ASN1_UNDEF)
        ne->value->type = type == V_ASN1_APP_CHOOSE ? ASN1_PRINTABLE_type(bytes, len) : type;
    return 1;
}

KORVID_API ASN1_OBJECT *X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY *ne)
{
    return ne == nullptr ? nullptr : ne->object;
}

KORVID_API ASN1_STRING *X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY *ne)
{
    return ne == nullptr ? nullptr : ne->value;
}

// Returns the index of the RDN the entry belongs to in its name; the entry must not be null.
KORVID_API int X509_NAME_ENTRY_set(const X509_NAME_ENTRY *ne)
{
    return ne->set;
}
