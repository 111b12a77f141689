// SPDX-License-Identifier: Apache-2.0
/*
 * The object identifier value itself: allocation, content octets from dotted
 * text and from their encoding, and dotted text back. The object table owns
 * these so that it never calls into the DER codec; the codec wraps them in
 * their DER header.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"

namespace {

/*
 * Writes the base-128 groups of one arc (a small value, or a big one that is
 * consumed) at out[len], most significant first. The byte count, or -1.
 */
int emit_arc(unsigned char *out, int olen, int len, uint64_t l, kvd::BigArc *big)
{
    // Ten 7-bit groups hold any 64-bit value, since 64/7 rounds up to 10.
    unsigned char small[10];
    unsigned char *tmp = small;
    size_t i = 0;

    // Groups are collected least significant first and written out reversed.
    if (big == nullptr) {
        do {
            tmp[i++] = static_cast<unsigned char>(l & 0x7f);
            l >>= 7;
        } while (l != 0);
    } else {
        // A big arc has no size bound, so its groups go to a growing heap buffer; each division by
        // 128 consumes the value.
        size_t cap = 16;
        tmp = static_cast<unsigned char *>(KORVID_malloc(cap));
        if (tmp == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        do {
            if (i == cap) {
                auto *n = static_cast<unsigned char *>(KORVID_realloc(tmp, cap * 2));
                if (n == nullptr) {
                    KORVID_free(tmp);
                    KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                    return -1;
                }
                tmp = n;
                cap *= 2;
            }
            tmp[i++] = static_cast<unsigned char>(big->div_small(128));
        } while (!big->is_zero());
    }

    // With out null only the count is returned, which a2d_ASN1_OBJECT uses to measure.
    int ret = static_cast<int>(i);
    if (out != nullptr) {
        // The sum is taken in long long so a length near INT_MAX cannot overflow the check.
        if (len + static_cast<long long>(i) > olen) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BUFFER_TOO_SMALL);
            ret = -1;
        } else {
            // All bytes but the last carry the high bit. Example: 300 has groups 44 and 2 and is
            // written 0x82 0x2C.
            while (--i > 0)
                out[len++] = tmp[i] | 0x80;
            out[len++] = tmp[0];
        }
    }
    if (tmp != small)
        KORVID_free(tmp);
    return ret;
}

} // namespace

KORVID_API ASN1_OBJECT *ASN1_OBJECT_new(void)
{
    auto *ret = static_cast<ASN1_OBJECT *>(KORVID_zalloc(sizeof(ASN1_OBJECT)));
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // Only the struct is owned; names and content stay unowned until their flags are set.
    ret->flags = OBJ_FL_DYNAMIC;
    return ret;
}

KORVID_API void ASN1_OBJECT_free(ASN1_OBJECT *a)
{
    if (a == nullptr)
        return;
    // Each flag governs one allocation; an object with none of them is left untouched.
    if ((a->flags & OBJ_FL_DYNAMIC_STRINGS) != 0) {
        KORVID_free(const_cast<char *>(a->sn));
        KORVID_free(const_cast<char *>(a->ln));
        a->sn = a->ln = nullptr;
    }
    if ((a->flags & OBJ_FL_DYNAMIC_DATA) != 0) {
        KORVID_free(const_cast<unsigned char *>(a->data));
        a->data = nullptr;
        a->length = 0;
    }
    if ((a->flags & OBJ_FL_DYNAMIC) != 0)
        KORVID_free(a);
}

KORVID_API ASN1_OBJECT *ASN1_OBJECT_create(int nid, unsigned char *data, int len, const char *sn,
                                           const char *ln)
{
    ASN1_OBJECT o;
    o.sn = sn;
    o.ln = ln;
    o.data = data;
    o.nid = nid;
    o.length = len;
    // All three flags make OBJ_dup deep-copy the stack object, so the caller keeps its own
    // buffers.
    o.flags = OBJ_FL_DYNAMIC | OBJ_FL_DYNAMIC_STRINGS | OBJ_FL_DYNAMIC_DATA;
    return OBJ_dup(&o);
}

// Turns dotted text into content octets, or only measures when out is null. Returns the byte
// count, or 0 on error; num -1 takes the length from strlen.
KORVID_API int a2d_ASN1_OBJECT(unsigned char *out, int olen, const char *buf, int num)
{
    if (num == 0)
        return 0;
    if (num == -1)
        num = static_cast<int>(std::strlen(buf));

    const char *p = buf;
    int c = *p++;
    num--;
    // The first arc is a single digit 0, 1 or 2; the character after it must be a separator.
    if (c < '0' || c > '2') {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_FIRST_NUM_TOO_LARGE);
        return 0;
    }
    int first = c - '0';
    if (num <= 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MISSING_SECOND_NUMBER);
        return 0;
    }
    c = *p++;
    num--;

    kvd::BigArc big;
    int len = 0;
    for (;;) {
        if (num <= 0)
            break;
        if (c != '.' && c != ' ') {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_SEPARATOR);
            return 0;
        }
        uint64_t l = 0;
        bool use_big = false;
        for (;;) {
            if (num <= 0)
                break;
            num--;
            c = *p++;
            if (c == ' ' || c == '.')
                break;
            if (!kvd_isdigit(c)) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_DIGIT);
                return 0;
            }
            // The switch to BigArc happens while l*10+9 plus the first-arc 80 still fits in 64
            // bits.
            if (!use_big && l >= (UINT64_MAX - 80) / 10) {
                use_big = true;
                if (!big.set(l)) {
                    KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                    return 0;
                }
            }
            if (use_big) {
                if (!big.mul_add(10, static_cast<uint32_t>(c - '0'))) {
                    KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                    return 0;
                }
            } else {
                l = l * 10 + static_cast<uint64_t>(c - '0');
            }
        }
        // len 0 marks the second arc, which merges with the first as first*40+second; when the
        // first is 0 or 1, the second must be below 40. Example: 1.2.840 gives 0x2A, then 0x86
        // 0x48.
        if (len == 0) {
            if (first < 2 && l >= 40) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_SECOND_NUMBER_TOO_LARGE);
                return 0;
            }
            if (use_big) {
                if (!big.mul_add(1, static_cast<uint32_t>(first * 40))) {
                    KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                    return 0;
                }
            } else {
                l += static_cast<uint64_t>(first) * 40;
            }
        }
        int n = emit_arc(out, olen, len, l, use_big ? &big : nullptr);
        if (n < 0)
            return 0;
        len += n;
    }
    return len;
}

KORVID_API int i2t_ASN1_OBJECT(char *buf, int buf_len, const ASN1_OBJECT *a)
{
    return OBJ_obj2txt(buf, buf_len, a, 0);
}

extern "C" ASN1_OBJECT *kvd_c2i_ASN1_OBJECT(ASN1_OBJECT **a, const unsigned char **pp, long len)
{
    const unsigned char *p;
    // The last byte may not carry the high bit, or the final arc would be unfinished.
    if (len <= 0 || len > INT_MAX || pp == nullptr || (p = *pp) == nullptr || (p[len - 1] & 0x80) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING);
        return nullptr;
    }
    int length = static_cast<int>(len);

    /* A known encoding yields the shared object. */
    ASN1_OBJECT tobj;
    tobj.sn = tobj.ln = nullptr;
    tobj.nid = 0;
    tobj.data = p;
    tobj.length = length;
    // With nid and flags 0, OBJ_obj2nid searches by content.
    tobj.flags = 0;
    int nid = OBJ_obj2nid(&tobj);
    if (nid > 0) {
        ASN1_OBJECT *ret = OBJ_nid2obj(nid);
        if (a != nullptr) {
            // The caller's previous object is handed to ASN1_OBJECT_free and replaced by the
            // shared one.
            ASN1_OBJECT_free(*a);
            *a = ret;
        }
        *pp += len;
        return ret;
    }

    /* No subidentifier may start with a padding byte. */
    for (int i = 0; i < length; i++) {
        // 0x80 as the first byte of a subidentifier is a leading zero group, as in 0x80 0x01.
        if (p[i] == 0x80 && (i == 0 || (p[i - 1] & 0x80) == 0)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING);
            return nullptr;
        }
    }

    ASN1_OBJECT *ret;
    // A caller's object is reused only when dynamic; for a shared one, a new object is made
    // instead.
    if (a == nullptr || (ret = *a) == nullptr || (ret->flags & OBJ_FL_DYNAMIC) == 0) {
        if ((ret = ASN1_OBJECT_new()) == nullptr)
            return nullptr;
    }

    auto *data = const_cast<unsigned char *>(ret->data);
    ret->data = nullptr;
    if (data == nullptr || ret->length < length) {
        ret->length = 0;
        KORVID_free(data);
        data = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(length)));
        if (data == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            // Only an object made here is freed on failure, not the caller's.
            if (a == nullptr || ret != *a)
                ASN1_OBJECT_free(ret);
            return nullptr;
        }
        ret->flags |= OBJ_FL_DYNAMIC_DATA;
    }
    std::memcpy(data, p, static_cast<size_t>(length));
    // Names of a reused object are dropped, since they belonged to the old content.
    if ((ret->flags & OBJ_FL_DYNAMIC_STRINGS) != 0) {
        KORVID_free(const_cast<char *>(ret->sn));
        KORVID_free(const_cast<char *>(ret->ln));
        ret->flags &= ~OBJ_FL_DYNAMIC_STRINGS;
    }
    ret->data = data;
    ret->length = length;
    ret->sn = nullptr;
    ret->ln = nullptr;
    if (a != nullptr)
        *a = ret;
    *pp = p + length;
    return ret;
}
