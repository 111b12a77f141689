/*
 * The OBJECT IDENTIFIER value type: allocation, content octets from dotted
 * text, DER encoding and decoding, and text output.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"

namespace {

/*
 * Identifier and length octets. The general header reader and writer belong
 * to the ASN.1 codec; until it exists, these cover what an OBJECT IDENTIFIER
 * needs: reading any header by the codec's rules, writing tag 6.
 */

/* Size of the whole encoding; -1 when it does not fit an int. */
int object_size(int length)
{
    if (length < 0)
        return -1;
    long long ret = 2;
    if (length > 127) {
        for (int len = length; len > 0; len >>= 8)
            ret++;
    }
    ret += length;
    if (ret >= INT_MAX)
        return -1;
    return static_cast<int>(ret);
}

void put_header(unsigned char **pp, int length)
{
    unsigned char *p = *pp;
    *p++ = V_ASN1_UNIVERSAL | V_ASN1_OBJECT;
    if (length <= 127) {
        *p++ = static_cast<unsigned char>(length);
    } else {
        int n = 0;
        for (int l = length; l > 0; l >>= 8)
            n++;
        *p++ = static_cast<unsigned char>(0x80 | n);
        for (int k = n - 1; k >= 0; k--)
            *p++ = static_cast<unsigned char>(length >> (8 * k));
    }
    *pp = p;
}

/*
 * Reads identifier and length octets. Result bits: 0x20 constructed, 0x01
 * indefinite, 0x80 error. A content length beyond the input still sets the
 * outputs and the cursor (with "too long" raised).
 */
int read_header(const unsigned char **pp, long *plength, int *ptag, int *pclass, long omax)
{
    const unsigned char *p = *pp;
    long max = omax;
    if (omax <= 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
        return 0x80;
    }
    int ret = *p & 0x20;
    int xclass = *p & 0xc0;
    long tag = *p & 0x1f;
    p++;
    max--;
    if (tag == 0x1f) {
        tag = 0;
        for (;;) {
            if (max == 0)
                goto too_long;
            int c = *p++;
            max--;
            tag = (tag << 7) | (c & 0x7f);
            if ((c & 0x80) == 0)
                break;
            if (tag > (INT_MAX >> 7))
                goto too_long;
        }
    }
    if (max == 0)
        goto too_long;

    {
        long length = 0;
        int inf = 0;
        int c = *p++;
        max--;
        if (c == 0x80) {
            inf = 1;
        } else if ((c & 0x80) == 0) {
            length = c;
        } else {
            int n = c & 0x7f;
            if (max < n + 1)
                goto too_long;
            while (n > 0 && *p == 0) {
                p++;
                n--;
                max--;
            }
            if (n > static_cast<int>(sizeof(long)))
                goto too_long;
            unsigned long v = 0;
            while (n-- > 0) {
                v = (v << 8) | *p++;
                max--;
            }
            if (v > LONG_MAX)
                goto too_long;
            length = static_cast<long>(v);
        }
        if (inf && (ret & 0x20) == 0)
            goto too_long;
        *ptag = static_cast<int>(tag);
        *pclass = xclass;
        *plength = length;
        *pp = p;
        ret |= inf;
        if (length > max) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
            ret |= 0x80;
        }
        return ret;
    }

too_long:
    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG);
    return 0x80;
}

/*
 * Writes the base-128 groups of one arc (a small value, or a big one that is
 * consumed) at out[len], most significant first. The byte count, or -1.
 */
int emit_arc(unsigned char *out, int olen, int len, uint64_t l, kvd::BigArc *big)
{
    unsigned char small[10];
    unsigned char *tmp = small;
    size_t i = 0;

    if (big == nullptr) {
        do {
            tmp[i++] = static_cast<unsigned char>(l & 0x7f);
            l >>= 7;
        } while (l != 0);
    } else {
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

    int ret = static_cast<int>(i);
    if (out != nullptr) {
        if (len + static_cast<long long>(i) > olen) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BUFFER_TOO_SMALL);
            ret = -1;
        } else {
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
    ret->flags = OBJ_FL_DYNAMIC;
    return ret;
}

KORVID_API void ASN1_OBJECT_free(ASN1_OBJECT *a)
{
    if (a == nullptr)
        return;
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
    o.flags = OBJ_FL_DYNAMIC | OBJ_FL_DYNAMIC_STRINGS | OBJ_FL_DYNAMIC_DATA;
    return OBJ_dup(&o);
}

KORVID_API int a2d_ASN1_OBJECT(unsigned char *out, int olen, const char *buf, int num)
{
    if (num == 0)
        return 0;
    if (num == -1)
        num = static_cast<int>(std::strlen(buf));

    const char *p = buf;
    int c = *p++;
    num--;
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

KORVID_API int i2a_ASN1_OBJECT(BIO *bp, const ASN1_OBJECT *a)
{
    if (a == nullptr || a->data == nullptr)
        return BIO_write(bp, "NULL", 4);

    char buf[80];
    char *p = buf;
    int i = i2t_ASN1_OBJECT(buf, sizeof(buf), a);
    if (i > static_cast<int>(sizeof(buf) - 1)) {
        if (i > INT_MAX - 1) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_LENGTH_TOO_LONG);
            return -1;
        }
        p = static_cast<char *>(KORVID_malloc(static_cast<size_t>(i) + 1));
        if (p == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        i2t_ASN1_OBJECT(p, i + 1, a);
    }
    if (i <= 0) {
        i = BIO_write(bp, "<INVALID>", 9);
        if (i > 0)
            i += BIO_dump(bp, a->data, a->length);
        return i;
    }
    BIO_write(bp, p, i);
    if (p != buf)
        KORVID_free(p);
    return i;
}

KORVID_API int i2d_ASN1_OBJECT(const ASN1_OBJECT *a, unsigned char **pp)
{
    if (a == nullptr || a->data == nullptr)
        return 0;
    int objsize = object_size(a->length);
    if (pp == nullptr || objsize == -1)
        return objsize;

    unsigned char *p;
    unsigned char *allocated = nullptr;
    if (*pp == nullptr) {
        p = allocated = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(objsize)));
        if (p == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    } else {
        p = *pp;
    }
    put_header(&p, a->length);
    std::memcpy(p, a->data, static_cast<size_t>(a->length));
    *pp = allocated != nullptr ? allocated : p + a->length;
    return objsize;
}

KORVID_API ASN1_OBJECT *d2i_ASN1_OBJECT(ASN1_OBJECT **a, const unsigned char **pp, long length)
{
    const unsigned char *p = *pp;
    long len = 0;
    int tag = 0;
    int xclass = 0;
    int inf = read_header(&p, &len, &tag, &xclass, length);
    if ((inf & 0x80) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
        return nullptr;
    }
    if (tag != V_ASN1_OBJECT) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_EXPECTING_AN_OBJECT);
        return nullptr;
    }
    ASN1_OBJECT *ret = kvd_c2i_ASN1_OBJECT(a, &p, len);
    if (ret != nullptr)
        *pp = p;
    return ret;
}

extern "C" ASN1_OBJECT *kvd_c2i_ASN1_OBJECT(ASN1_OBJECT **a, const unsigned char **pp, long len)
{
    const unsigned char *p;
    if (len <= 0 || len > INT_MAX || pp == nullptr || (p = *pp) == nullptr ||
        (p[len - 1] & 0x80) != 0) {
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
    tobj.flags = 0;
    int nid = OBJ_obj2nid(&tobj);
    if (nid > 0) {
        ASN1_OBJECT *ret = OBJ_nid2obj(nid);
        if (a != nullptr) {
            ASN1_OBJECT_free(*a);
            *a = ret;
        }
        *pp += len;
        return ret;
    }

    /* No subidentifier may start with a padding byte. */
    for (int i = 0; i < length; i++) {
        if (p[i] == 0x80 && (i == 0 || (p[i - 1] & 0x80) == 0)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING);
            return nullptr;
        }
    }

    ASN1_OBJECT *ret;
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
            if (a == nullptr || ret != *a)
                ASN1_OBJECT_free(ret);
            return nullptr;
        }
        ret->flags |= OBJ_FL_DYNAMIC_DATA;
    }
    std::memcpy(data, p, static_cast<size_t>(length));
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
