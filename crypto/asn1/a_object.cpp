// SPDX-License-Identifier: Apache-2.0
/*
 * The OBJECT IDENTIFIER in DER: encoding, decoding and text output. The
 * value itself belongs to the object table (crypto/objects/obj_prim.cpp).
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"

KORVID_API int i2a_ASN1_OBJECT(BIO *bp, const ASN1_OBJECT *a)
{
    // A null object, or one without content, prints the text NULL.
    if (a == nullptr || a->data == nullptr)
        return BIO_write(bp, "NULL", 4);

    char buf[80];
    char *p = buf;
    // i2t_ASN1_OBJECT returns the full text length even when it truncates, so a result longer than
    // the 80-byte buffer leads to a heap buffer of i+1 bytes and a second call.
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
    // A non-positive length means the object has no text form; "<INVALID>" and a hex dump of its
    // content bytes are written instead, and the total written is returned.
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
    int objsize = ASN1_object_size(0, a->length, V_ASN1_OBJECT);
    // A null pp only asks for the encoded size, header plus content.
    if (pp == nullptr || objsize == -1)
        return objsize;

    unsigned char *p;
    unsigned char *allocated = nullptr;
    // When *pp is null a buffer is allocated and *pp receives its start; otherwise the encoding
    // goes at *pp and *pp moves past it.
    if (*pp == nullptr) {
        p = allocated = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(objsize)));
        if (p == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    } else {
        p = *pp;
    }
    ASN1_put_object(&p, 0, a->length, V_ASN1_OBJECT, V_ASN1_UNIVERSAL);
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
    int inf = ASN1_get_object(&p, &len, &tag, &xclass, length);
    // The 0x80 bit in the header result signals a parse error.
    if ((inf & 0x80) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
        return nullptr;
    }
    if (tag != V_ASN1_OBJECT) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_EXPECTING_AN_OBJECT);
        return nullptr;
    }
    // The content is decoded using the header's length, and *pp advances only on success.
    ASN1_OBJECT *ret = kvd_c2i_ASN1_OBJECT(a, &p, len);
    if (ret != nullptr)
        *pp = p;
    return ret;
}
