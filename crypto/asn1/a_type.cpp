// SPDX-License-Identifier: Apache-2.0
/*
 * ANY values: type, value, comparison.
 */
#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/objects.h>

#include "crypto/internal/asn1.h"

// BOOLEAN and NULL count as set without a pointer; any other type reports 0 while value.ptr is
// null.
KORVID_API int ASN1_TYPE_get(const ASN1_TYPE *a)
{
    if (a->type == V_ASN1_BOOLEAN || a->type == V_ASN1_NULL || a->value.ptr != nullptr)
        return a->type;
    return 0;
}

KORVID_API void ASN1_TYPE_set(ASN1_TYPE *a, int type, void *value)
{
    // The old value is freed first unless it is BOOLEAN, NULL or absent. set then stores value's
    // pointer itself, so a takes it over.
    if (a->type != V_ASN1_BOOLEAN && a->type != V_ASN1_NULL && a->value.ptr != nullptr) {
        auto *tmp = reinterpret_cast<ASN1_VALUE *>(a);
        kvd_asn1_primitive_free(&tmp, nullptr, 0);
    }
    a->type = type;
    // A BOOLEAN takes no pointer: any non-null value stores 0xff and null stores 0.
    if (type == V_ASN1_BOOLEAN)
        a->value.boolean = value != nullptr ? 0xff : 0;
    else
        a->value.ptr = static_cast<char *>(value);
}

KORVID_API int ASN1_TYPE_set1(ASN1_TYPE *a, int type, const void *value)
{
    // Null values and BOOLEAN need no copy. OBJECT is duplicated with OBJ_dup, and every other
    // type is treated as an ASN1_STRING. If duplication fails, a is unchanged.
    if (value == nullptr || type == V_ASN1_BOOLEAN) {
        ASN1_TYPE_set(a, type, const_cast<void *>(value));
        return 1;
    }
    if (type == V_ASN1_OBJECT) {
        ASN1_OBJECT *odup = OBJ_dup(static_cast<const ASN1_OBJECT *>(value));
        if (odup == nullptr)
            return 0;
        ASN1_TYPE_set(a, type, odup);
        return 1;
    }
    ASN1_STRING *sdup = ASN1_STRING_dup(static_cast<const ASN1_STRING *>(value));
    if (sdup == nullptr)
        return 0;
    ASN1_TYPE_set(a, type, sdup);
    return 1;
}

KORVID_API int ASN1_TYPE_cmp(const ASN1_TYPE *a, const ASN1_TYPE *b)
{
    // -1 also covers null arguments and differing types, so on its own it does not mean a sorts
    // before b.
    if (a == nullptr || b == nullptr || a->type != b->type)
        return -1;
    switch (a->type) {
    case V_ASN1_OBJECT:
        return OBJ_cmp(a->value.object, b->value.object);
    case V_ASN1_BOOLEAN:
        // Booleans stored through ASN1_TYPE_set are 0 or 0xff, giving a difference of 0, 255 or
        // -255.
        return a->value.boolean - b->value.boolean;
    case V_ASN1_NULL:
        return 0;
    default:
        return ASN1_STRING_cmp(a->value.asn1_string, b->value.asn1_string);
    }
}

KORVID_API ASN1_TYPE *ASN1_TYPE_pack_sequence(const ASN1_ITEM *it, void *s, ASN1_TYPE **t)
{
    ASN1_OCTET_STRING *oct = ASN1_item_pack(s, it, nullptr);
    if (oct == nullptr)
        return nullptr;
    ASN1_TYPE *rt;
    // An existing *t is reused, and ASN1_TYPE_set frees its old value. Otherwise a new one is made
    // and stored in *t when t is given.
    if (t != nullptr && *t != nullptr) {
        rt = *t;
    } else {
        rt = ASN1_TYPE_new();
        if (rt == nullptr) {
            ASN1_STRING_free(oct);
            return nullptr;
        }
        if (t != nullptr)
            *t = rt;
    }
    // The bytes are retagged as SEQUENCE to match the type set next, which
    // ASN1_TYPE_unpack_sequence checks.
    oct->type = V_ASN1_SEQUENCE;
    ASN1_TYPE_set(rt, V_ASN1_SEQUENCE, oct);
    return rt;
}

KORVID_API void *ASN1_TYPE_unpack_sequence(const ASN1_ITEM *it, const ASN1_TYPE *t)
{
    if (t == nullptr || t->type != V_ASN1_SEQUENCE || t->value.sequence == nullptr)
        return nullptr;
    return ASN1_item_unpack(t->value.sequence, it);
}

KORVID_API ASN1_STRING *ASN1_item_pack(void *obj, const ASN1_ITEM *it, ASN1_STRING **oct)
{
    ASN1_STRING *octmp;
    // An existing *oct is reused; its old data is freed and cleared before encoding.
    if (oct == nullptr || *oct == nullptr) {
        if ((octmp = ASN1_STRING_new()) == nullptr)
            return nullptr;
    } else {
        octmp = *oct;
    }
    KORVID_free(octmp->data);
    octmp->data = nullptr;
    octmp->length = 0;
    int len = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(obj), &octmp->data, it);
    if (len <= 0) {
        // On encode failure only a string made here is freed, so a caller's *oct survives with
        // empty contents.
        if (oct == nullptr || *oct != octmp)
            ASN1_STRING_free(octmp);
        return nullptr;
    }
    octmp->length = len;
    if (oct != nullptr)
        *oct = octmp;
    return octmp;
}

KORVID_API void *ASN1_item_unpack(const ASN1_STRING *oct, const ASN1_ITEM *it)
{
    // p is a local copy, so decoding never moves oct->data.
    const unsigned char *p = oct->data;
    return ASN1_item_d2i(nullptr, &p, oct->length, it);
}
