// SPDX-License-Identifier: Apache-2.0
/*
 * Reading one encoded object from a stream, and writing encodings to streams.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"

namespace {

// Bytes topped up before each header parse; the next element's header is sought in them.
constexpr size_t header_size = 8;
/* A declared length is read in chunks from this size up, so a false one allocates little. */
constexpr size_t first_chunk = 16 * 1024;

} // namespace

// Reads one complete encoded object, nested indefinite-length content included, into a new buffer,
// giving its length and *pb, or -1 with nothing returned. len counts the bytes in b, off the bytes
// already parsed, and eos the indefinite-length constructions still open.
extern "C" int kvd_asn1_d2i_read_bio(BIO *in, BUF_MEM **pb)
{
    BUF_MEM *b = BUF_MEM_new();
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_BUF_LIB);
        return -1;
    }
    size_t len = 0; /* bytes read */
    size_t off = 0; /* bytes accounted for */
    uint32_t eos = 0;
    // The mark lets an expected TOO_LONG from header parsing be discarded without losing earlier
    // errors.
    ERR_set_mark();
    for (;;) {
        size_t diff = len - off;
        if (diff < header_size) {
            size_t want = header_size - diff;
            // len + want wrapping around is caught before the buffer grows.
            if (len + want < len || BUF_MEM_grow_clean(b, len + want) == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ERR_R_BUF_LIB);
                goto err;
            }
            int i = BIO_read(in, b->data + len, static_cast<int>(want));
            // A short read is fine while parsed bytes are still waiting; a failed read with
            // nothing pending ends the call.
            if (i < 0 && diff == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_NOT_ENOUGH_DATA);
                goto err;
            }
            if (i > 0) {
                if (len + static_cast<size_t>(i) < len) {
                    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
                    goto err;
                }
                len += static_cast<size_t>(i);
            }
        }
        // Nothing new past the last element: end of input, returned as -1.
        if (len == off)
            goto err; /* clean end of input */

        const unsigned char *p = reinterpret_cast<const unsigned char *>(b->data + off);
        const unsigned char *q = p;
        long slen;
        int tag;
        int xclass;
        diff = len - off;
        int inf = ASN1_get_object(&q, &slen, &tag, &xclass, static_cast<long>(diff));
        // TOO_LONG here only means the content runs past what is buffered, which the reads below
        // supply; any other error fails the call.
        if ((inf & 0x80) != 0) {
            unsigned long e = ERR_peek_last_error();
            if (ERR_GET_LIB(e) != ERR_LIB_ASN1 || ERR_GET_REASON(e) != ASN1_R_TOO_LONG)
                goto err;
            ERR_pop_to_mark();
            ERR_set_mark();
        }
        size_t hl = static_cast<size_t>(q - p);
        off += hl;
        // Indefinite length: one more level to close with an end-of-contents element.
        if ((inf & 1) != 0) {
            if (eos == UINT32_MAX) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG);
                goto err;
            }
            eos++;
        } else if (eos != 0 && slen == 0 && tag == V_ASN1_EOC) {
            eos--;
            if (eos == 0)
                break;
        } else {
            /* Definite length: read the content in growing chunks. */
            if (slen < 0 || static_cast<unsigned long>(slen) > INT_MAX) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
                goto err;
            }
            // Only the part not yet buffered is read. With 100000 bytes missing, the chunks are
            // 16384, 32768, then 50848; chunk_max doubles until it reaches 2^30.
            size_t want = static_cast<size_t>(slen);
            if (want > len - off) {
                size_t chunk_max = first_chunk;
                want -= len - off;
                while (want > 0) {
                    size_t chunk = want > chunk_max ? chunk_max : want;
                    if (BUF_MEM_grow_clean(b, len + chunk) == 0) {
                        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                        goto err;
                    }
                    while (chunk > 0) {
                        // BIO_read may return fewer bytes than asked; the loop reads until the
                        // chunk is filled, and running out of data fails.
                        int i = BIO_read(in, b->data + len, static_cast<int>(chunk));
                        if (i <= 0) {
                            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_NOT_ENOUGH_DATA);
                            goto err;
                        }
                        len += static_cast<size_t>(i);
                        chunk -= static_cast<size_t>(i);
                        want -= static_cast<size_t>(i);
                    }
                    if (chunk_max < (1u << 30))
                        chunk_max *= 2;
                }
            }
            if (off + static_cast<size_t>(slen) < off) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
                goto err;
            }
            off += static_cast<size_t>(slen);
            // A definite-length element at the top level is the whole object; inside an indefinite
            // one, parsing goes on.
            if (eos == 0)
                break;
        }
    }
    if (off > INT_MAX) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
        goto err;
    }
    ERR_clear_last_mark();
    *pb = b;
    // The length of the object alone, which can be less than len when the header top-up read
    // further.
    return static_cast<int>(off);
err:
    ERR_clear_last_mark();
    BUF_MEM_free(b);
    return -1;
}

// Decodes the buffered object with the item template, passing x as the object to reuse; the buffer
// is freed either way.
KORVID_API void *ASN1_item_d2i_bio_ex(const ASN1_ITEM *it, BIO *in, void *x, KVD_LIB_CTX *libctx,
                                      const char *propq)
{
    BUF_MEM *b = nullptr;
    int len = kvd_asn1_d2i_read_bio(in, &b);
    if (len < 0)
        return nullptr;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b->data);
    void *ret = ASN1_item_d2i_ex(static_cast<ASN1_VALUE **>(x), &p, len, it, libctx, propq);
    BUF_MEM_free(b);
    return ret;
}

KORVID_API void *ASN1_item_d2i_bio(const ASN1_ITEM *it, BIO *in, void *x)
{
    return ASN1_item_d2i_bio_ex(it, in, x, nullptr, nullptr);
}

KORVID_API void *ASN1_item_d2i_fp_ex(const ASN1_ITEM *it, FILE *in, void *x, KVD_LIB_CTX *libctx,
                                     const char *propq)
{
    BIO *b = BIO_new_fp(in, 0);
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_BUF_LIB);
        return nullptr;
    }
    void *ret = ASN1_item_d2i_bio_ex(it, b, x, libctx, propq);
    BIO_free(b);
    return ret;
}

KORVID_API void *ASN1_item_d2i_fp(const ASN1_ITEM *it, FILE *in, void *x)
{
    return ASN1_item_d2i_fp_ex(it, in, x, nullptr, nullptr);
}

// Reads one object and hands it to d2i together with x; xnew is not called.
KORVID_API void *ASN1_d2i_bio(void *(*xnew)(void), d2i_of_void *d2i, BIO *in, void **x)
{
    (void)xnew;
    BUF_MEM *b = nullptr;
    int len = kvd_asn1_d2i_read_bio(in, &b);
    if (len < 0)
        return nullptr;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b->data);
    void *ret = d2i(x, &p, len);
    BUF_MEM_free(b);
    return ret;
}

KORVID_API void *ASN1_d2i_fp(void *(*xnew)(void), d2i_of_void *d2i, FILE *in, void **x)
{
    BIO *b = BIO_new_fp(in, 0);
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_BUF_LIB);
        return nullptr;
    }
    void *ret = ASN1_d2i_bio(xnew, d2i, b, x);
    BIO_free(b);
    return ret;
}

/* ---- Writing ---- */

namespace {

// Repeats BIO_write until all n bytes are out; any write returning 0 or less fails the whole call.
int write_all(BIO *out, const unsigned char *b, int n)
{
    int j = 0;
    while (j < n) {
        int i = BIO_write(out, b + j, n - j);
        if (i <= 0)
            return 0;
        j += i;
    }
    return 1;
}

// Wraps a FILE in a BIO for one writer call; a and x pass through untouched.
int write_fp(FILE *out, int (*writer)(BIO *, const void *, const void *), const void *a, const void *x)
{
    BIO *b = BIO_new_fp(out, 0);
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_BUF_LIB);
        return 0;
    }
    int ret = writer(b, a, x);
    BIO_free(b);
    return ret;
}

} // namespace

KORVID_API int ASN1_item_i2d_bio(const ASN1_ITEM *it, BIO *out, const void *x)
{
    unsigned char *b = nullptr;
    int n = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(x), &b, it);
    // A null buffer means encoding failed.
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_ASN1_LIB);
        return 0;
    }
    int ret = write_all(out, b, n);
    KORVID_free(b);
    return ret;
}

KORVID_API int ASN1_i2d_bio(i2d_of_void *i2d, BIO *out, const void *x)
{
    // Two passes: the first gives the length, the second encodes into a buffer of that size.
    int n = i2d(x, nullptr);
    if (n <= 0)
        return 0;
    auto *b = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(n)));
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    unsigned char *p = b;
    i2d(x, &p);
    int ret = write_all(out, b, n);
    KORVID_free(b);
    return ret;
}

KORVID_API int ASN1_item_i2d_fp(const ASN1_ITEM *it, FILE *out, const void *x)
{
    return write_fp(
        out,
        [](BIO *b, const void *a, const void *v) {
            return ASN1_item_i2d_bio(static_cast<const ASN1_ITEM *>(a), b, v);
        },
        it, x);
}

KORVID_API int ASN1_i2d_fp(i2d_of_void *i2d, FILE *out, const void *x)
{
    return write_fp(
        out,
        [](BIO *b, const void *a, const void *v) {
            // The function pointer travels through the const void * parameter and is cast back
            // here.
            return ASN1_i2d_bio(reinterpret_cast<i2d_of_void *>(const_cast<void *>(a)), b, v);
        },
        reinterpret_cast<const void *>(i2d), x);
}

KORVID_API BIO *ASN1_item_i2d_mem_bio(const ASN1_ITEM *it, const ASN1_VALUE *val)
{
    if (it == nullptr || val == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    // A memory BIO that holds the encoding; it is freed again if writing fails.
    BIO *res = BIO_new(BIO_s_mem());
    if (res == nullptr)
        return nullptr;
    if (ASN1_item_i2d_bio(it, res, val) <= 0) {
        BIO_free(res);
        return nullptr;
    }
    return res;
}

/* ---- Duplication by re-encoding ---- */

KORVID_API void *ASN1_dup(i2d_of_void *i2d, d2i_of_void *d2i, const void *x)
{
    if (x == nullptr)
        return nullptr;
    int i = i2d(x, nullptr);
    if (i <= 0)
        return nullptr;
    // Encodes into a fresh buffer and decodes a new object from it, so the copy shares no storage
    // with x; the buffer is freed before returning.
    auto *b = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(i) + 10));
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    unsigned char *p = b;
    i = i2d(x, &p);
    const unsigned char *p2 = b;
    void *ret = d2i(nullptr, &p2, i);
    KORVID_free(b);
    return ret;
}

KORVID_API void *ASN1_item_dup(const ASN1_ITEM *it, const void *x)
{
    if (x == nullptr)
        return nullptr;
    ASN1_item_cb *asn1_cb = nullptr;
    KVD_LIB_CTX *libctx = nullptr;
    const char *propq = nullptr;
    // Only these kinds carry hooks in funcs.
    if (it->kind == ASN1_KIND_SEQUENCE || it->kind == ASN1_KIND_CHOICE
        || it->kind == ASN1_KIND_NDEF_SEQUENCE) {
        const auto *aux = static_cast<const ASN1_ITEM_HOOKS *>(it->funcs);
        asn1_cb = aux != nullptr ? aux->asn1_cb : nullptr;
    }
    auto **px = reinterpret_cast<ASN1_VALUE **>(const_cast<void **>(&x));
    if (asn1_cb != nullptr) {
        // The hooks may refuse the copy, and they supply the library context and property query
        // used for decoding.
        if (asn1_cb(ASN1_OP_DUP_PRE, px, it, nullptr) == 0
            || asn1_cb(ASN1_OP_GET0_LIBCTX, px, it, &libctx) == 0
            || asn1_cb(ASN1_OP_GET0_PROPQ, px, it, &propq) == 0) {
            KVD_RAISE_DATA(ERR_LIB_ASN1, ASN1_R_AUX_ERROR, "Type=%s", it->sname);
            return nullptr;
        }
    }
    unsigned char *b = nullptr;
    long i = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(x), &b, it);
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    const unsigned char *p = b;
    ASN1_VALUE *ret = ASN1_item_d2i_ex(nullptr, &p, i, it, libctx, propq);
    KORVID_free(b);
    // DUP_POST gets the original as its extra argument; if it fails, the new copy is freed.
    if (asn1_cb != nullptr && ret != nullptr
        && asn1_cb(ASN1_OP_DUP_POST, &ret, it, const_cast<void *>(x)) == 0) {
        ASN1_item_free(ret, it);
        KVD_RAISE_DATA(ERR_LIB_ASN1, ASN1_R_AUX_ERROR, "Type=%s", it->sname);
        return nullptr;
    }
    return ret;
}
