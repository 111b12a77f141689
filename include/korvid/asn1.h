// SPDX-License-Identifier: Apache-2.0
/*
 * ASN.1 types and their DER forms: identifier and length octets, the string
 * family (INTEGER, ENUMERATED, BIT STRING, OCTET STRING, character strings,
 * times), OBJECT IDENTIFIER values and the template codec's entry points.
 */
#ifndef KORVID_ASN1_H
#define KORVID_ASN1_H

#include <korvid/export.h>
#include <korvid/types.h>
#include <stdio.h>
#include <time.h>

#include <korvid/bn.h>
#include <korvid/stack.h>

KORVID_BEGIN_DECLS

typedef struct asn1_object_st ASN1_OBJECT;

/* Classes (identifier octet bits 0xc0) and the constructed bit. */
#define V_ASN1_UNIVERSAL 0x00
#define V_ASN1_APPLICATION 0x40
#define V_ASN1_CONTEXT_SPECIFIC 0x80
#define V_ASN1_PRIVATE 0xc0
#define V_ASN1_CONSTRUCTED 0x20
#define V_ASN1_PRIMITIVE_TAG 0x1f

/* Pseudo tags of the codec. */
#define V_ASN1_APP_CHOOSE -2
#define V_ASN1_OTHER -3
#define V_ASN1_ANY -4
#define V_ASN1_UNDEF -1
#define V_ASN1_NEG 0x100

/* Universal tags. */
#define V_ASN1_EOC 0
#define V_ASN1_BOOLEAN 1
#define V_ASN1_INTEGER 2
#define V_ASN1_BIT_STRING 3
#define V_ASN1_OCTET_STRING 4
#define V_ASN1_NULL 5
#define V_ASN1_OBJECT 6
#define V_ASN1_OBJECT_DESCRIPTOR 7
#define V_ASN1_EXTERNAL 8
#define V_ASN1_REAL 9
#define V_ASN1_ENUMERATED 10
#define V_ASN1_UTF8STRING 12
#define V_ASN1_SEQUENCE 16
#define V_ASN1_SET 17
#define V_ASN1_NUMERICSTRING 18
#define V_ASN1_PRINTABLESTRING 19
#define V_ASN1_T61STRING 20
#define V_ASN1_TELETEXSTRING 20
#define V_ASN1_VIDEOTEXSTRING 21
#define V_ASN1_IA5STRING 22
#define V_ASN1_UTCTIME 23
#define V_ASN1_GENERALIZEDTIME 24
#define V_ASN1_GRAPHICSTRING 25
#define V_ASN1_ISO64STRING 26
#define V_ASN1_VISIBLESTRING 26
#define V_ASN1_GENERALSTRING 27
#define V_ASN1_UNIVERSALSTRING 28
#define V_ASN1_BMPSTRING 30
#define V_ASN1_NEG_INTEGER (2 | V_ASN1_NEG)
#define V_ASN1_NEG_ENUMERATED (10 | V_ASN1_NEG)

/* Tag-mask bits (ASN1_tag2bit). */
#define B_ASN1_NUMERICSTRING 0x0001
#define B_ASN1_PRINTABLESTRING 0x0002
#define B_ASN1_T61STRING 0x0004
#define B_ASN1_TELETEXSTRING 0x0004
#define B_ASN1_VIDEOTEXSTRING 0x0008
#define B_ASN1_IA5STRING 0x0010
#define B_ASN1_GRAPHICSTRING 0x0020
#define B_ASN1_ISO64STRING 0x0040
#define B_ASN1_VISIBLESTRING 0x0040
#define B_ASN1_GENERALSTRING 0x0080
#define B_ASN1_UNIVERSALSTRING 0x0100
#define B_ASN1_OCTET_STRING 0x0200
#define B_ASN1_BIT_STRING 0x0400
#define B_ASN1_BMPSTRING 0x0800
#define B_ASN1_UNKNOWN 0x1000
#define B_ASN1_UTF8STRING 0x2000
#define B_ASN1_UTCTIME 0x4000
#define B_ASN1_GENERALIZEDTIME 0x8000
#define B_ASN1_SEQUENCE 0x10000
#define B_ASN1_TIME 0xc000
#define B_ASN1_DIRECTORYSTRING 0x2906
#define B_ASN1_DISPLAYTEXT 0x2850
#define B_ASN1_PRINTABLE 0x13d17

/* ASN1_STRING flags. */
#define ASN1_STRING_FLAG_BITS_LEFT 0x08
#define ASN1_STRING_FLAG_NDEF 0x010
#define ASN1_STRING_FLAG_MSTRING 0x040
#define ASN1_STRING_FLAG_EMBED 0x080
#define ASN1_STRING_FLAG_X509_TIME 0x100

/*
 * Every string-like value: INTEGER and ENUMERATED (magnitude, sign in the
 * type's 0x100 bit), BIT STRING (unused-bit count in flags when 0x08 is set),
 * OCTET STRING, character strings and times. data is owned unless
 * ASN1_STRING_FLAG_NDEF; the structure is freed alone unless ASN1_STRING_FLAG_EMBED.
 */
struct asn1_string_st {
    int length;
    int type;
    unsigned char *data;
    long flags;
};
typedef struct asn1_string_st ASN1_STRING;
typedef struct asn1_string_st ASN1_INTEGER;
typedef struct asn1_string_st ASN1_ENUMERATED;
typedef struct asn1_string_st ASN1_BIT_STRING;
typedef struct asn1_string_st ASN1_OCTET_STRING;
typedef struct asn1_string_st ASN1_PRINTABLESTRING;
typedef struct asn1_string_st ASN1_T61STRING;
typedef struct asn1_string_st ASN1_IA5STRING;
typedef struct asn1_string_st ASN1_GENERALSTRING;
typedef struct asn1_string_st ASN1_UNIVERSALSTRING;
typedef struct asn1_string_st ASN1_BMPSTRING;
typedef struct asn1_string_st ASN1_UTCTIME;
typedef struct asn1_string_st ASN1_TIME;
typedef struct asn1_string_st ASN1_GENERALIZEDTIME;
typedef struct asn1_string_st ASN1_VISIBLESTRING;
typedef struct asn1_string_st ASN1_UTF8STRING;
typedef int ASN1_BOOLEAN;
typedef int ASN1_NULL;

/* ---- Identifier and length octets ---- */

/*
 * Reads a header at *pp (omax bytes available). Result bits: 0x20
 * constructed, 0x01 indefinite length, 0x80 error. On success *pp points at
 * the content. A content length past the input raises "too long" and returns
 * the header bits | 0x80 with every output (and *pp) set.
 */
KORVID_API int ASN1_get_object(const unsigned char **pp, long *plength, int *ptag, int *pclass, long omax);
/* Writes a header at *pp and advances it; constructed 2 writes an indefinite length. */
KORVID_API void ASN1_put_object(unsigned char **pp, int constructed, int length, int tag, int xclass);
/* Writes an end-of-contents marker; returns 2. */
KORVID_API int ASN1_put_eoc(unsigned char **pp);
/* Header + content (+ 2 for indefinite form, constructed 2); -1 when negative or too large. */
KORVID_API int ASN1_object_size(int constructed, int length, int tag);
/* 1 when nothing is left or an end-of-contents marker was skipped (cursor advanced by 2), else 0. */
KORVID_API int ASN1_check_infinite_end(unsigned char **p, long len);
KORVID_API int ASN1_const_check_infinite_end(const unsigned char **p, long len);
/* The tag-mask bit of a universal tag; 0 above 30. */
KORVID_API unsigned long ASN1_tag2bit(int tag);
/* The display name of a universal tag; "(unknown)" outside 0-30. */
KORVID_API const char *ASN1_tag2str(int tag);

/* ---- Strings ---- */

/* A string of type OCTET STRING / of the given type; NULL with "malloc failure". */
KORVID_API ASN1_STRING *ASN1_STRING_new(void);
KORVID_API ASN1_STRING *ASN1_STRING_type_new(int type);
/* Frees data (unless NDEF) and the structure (unless embedded); NULL is ignored. */
KORVID_API void ASN1_STRING_free(ASN1_STRING *a);
/* As ASN1_STRING_free, wiping the data first. */
KORVID_API void ASN1_STRING_clear_free(ASN1_STRING *a);
/*
 * Copies len bytes (len < 0: strlen) and a trailing zero; NULL data only sets
 * the length. 1, or 0 with "too large" / "malloc failure" (old data kept).
 */
KORVID_API int ASN1_STRING_set(ASN1_STRING *str, const void *data, int len);
/* Takes ownership of data, freeing the old buffer. */
KORVID_API void ASN1_STRING_set0(ASN1_STRING *str, void *data, int len);
/* Copies type, bytes and flags (keeping dst's embedded bit). 1 or 0. */
KORVID_API int ASN1_STRING_copy(ASN1_STRING *dst, const ASN1_STRING *str);
/* A new copy, or NULL on failure (also for NULL). */
KORVID_API ASN1_STRING *ASN1_STRING_dup(const ASN1_STRING *a);
/* Length difference, else bytes, else type difference. */
KORVID_API int ASN1_STRING_cmp(const ASN1_STRING *a, const ASN1_STRING *b);
/* Accessors; the data pointer is borrowed from the string and changes when it is set again. */
KORVID_API int ASN1_STRING_length(const ASN1_STRING *x);
KORVID_API void ASN1_STRING_length_set(ASN1_STRING *x, int n);
KORVID_API int ASN1_STRING_type(const ASN1_STRING *x);
KORVID_API const unsigned char *ASN1_STRING_get0_data(const ASN1_STRING *x);
KORVID_API unsigned char *ASN1_STRING_data(ASN1_STRING *x);
KORVID_API ASN1_OCTET_STRING *ASN1_OCTET_STRING_dup(const ASN1_OCTET_STRING *a);
KORVID_API int ASN1_OCTET_STRING_cmp(const ASN1_OCTET_STRING *a, const ASN1_OCTET_STRING *b);
KORVID_API int ASN1_OCTET_STRING_set(ASN1_OCTET_STRING *str, const unsigned char *data, int len);

/* ---- INTEGER and ENUMERATED ---- */

/* Setters store the minimal magnitude and the sign; 1 or 0. */
KORVID_API int ASN1_INTEGER_set(ASN1_INTEGER *a, long v);
KORVID_API int ASN1_INTEGER_set_int64(ASN1_INTEGER *a, int64_t r);
KORVID_API int ASN1_INTEGER_set_uint64(ASN1_INTEGER *a, uint64_t r);
/* 0 for NULL, -1 on any error ("too large", "too small", "wrong integer type"). */
KORVID_API long ASN1_INTEGER_get(const ASN1_INTEGER *a);
/* 1, or 0 with "too large", "too small", "wrong integer type", "illegal negative value". */
KORVID_API int ASN1_INTEGER_get_int64(int64_t *pr, const ASN1_INTEGER *a);
KORVID_API int ASN1_INTEGER_get_uint64(uint64_t *pr, const ASN1_INTEGER *a);
KORVID_API int ASN1_ENUMERATED_set(ASN1_ENUMERATED *a, long v);
KORVID_API int ASN1_ENUMERATED_set_int64(ASN1_ENUMERATED *a, int64_t r);
KORVID_API long ASN1_ENUMERATED_get(const ASN1_ENUMERATED *a);
KORVID_API int ASN1_ENUMERATED_get_int64(int64_t *pr, const ASN1_ENUMERATED *a);
/* Into ai (or a new INTEGER); NULL with "nested asn1 error". */
KORVID_API ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai);
KORVID_API ASN1_ENUMERATED *BN_to_ASN1_ENUMERATED(const BIGNUM *bn, ASN1_ENUMERATED *ai);
/* Into bn (or a new number); NULL with "wrong integer type" or "bn lib". */
KORVID_API BIGNUM *ASN1_INTEGER_to_BN(const ASN1_INTEGER *ai, BIGNUM *bn);
KORVID_API BIGNUM *ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED *ai, BIGNUM *bn);
KORVID_API int ASN1_INTEGER_cmp(const ASN1_INTEGER *x, const ASN1_INTEGER *y);
KORVID_API ASN1_INTEGER *ASN1_INTEGER_dup(const ASN1_INTEGER *x);
/* Reads an INTEGER ignoring its sign (one leading zero dropped). */
KORVID_API ASN1_INTEGER *d2i_ASN1_UINTEGER(ASN1_INTEGER **a, const unsigned char **pp, long length);

/* ---- BIT STRING ---- */

/* Bit n is bit 7 - n % 8 of byte n / 8. 1, or 0 with "malloc failure". */
KORVID_API int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING *a, int n, int value);
KORVID_API int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING *a, int n);
/* 0 when a bit is set that flags (flags_len bytes) does not allow, else 1. */
KORVID_API int ASN1_BIT_STRING_check(const ASN1_BIT_STRING *a, const unsigned char *flags, int flags_len);

/* An empty dynamic object; NULL with "malloc failure". */
KORVID_API ASN1_OBJECT *ASN1_OBJECT_new(void);
/* Frees what the object's dynamic flags say it owns. NULL and table objects do nothing. */
KORVID_API void ASN1_OBJECT_free(ASN1_OBJECT *a);
/* A dynamic copy of (nid, content, names); NULL on failure. */
KORVID_API ASN1_OBJECT *ASN1_OBJECT_create(int nid, unsigned char *data, int len, const char *sn,
                                           const char *ln);
/*
 * Content octets of dotted (or space-separated) decimal text; num -1 means
 * strlen(buf). With out NULL only the length is computed. The length, or 0
 * with an ASN1 error.
 */
KORVID_API int a2d_ASN1_OBJECT(unsigned char *out, int olen, const char *buf, int num);
/* OBJ_obj2txt(buf, buf_len, a, 0). */
KORVID_API int i2t_ASN1_OBJECT(char *buf, int buf_len, const ASN1_OBJECT *a);
/* Writes the object's name or dotted text; characters written, or -1/0 on failure. */
KORVID_API int i2a_ASN1_OBJECT(BIO *bp, const ASN1_OBJECT *a);
/*
 * DER of the object (tag, length, content). With pp NULL only the length;
 * with *pp NULL a buffer is allocated and stored in *pp; else *pp advances.
 * 0 for an object without content or when the buffer cannot be allocated,
 * -1 when the encoding would not fit an int.
 */
KORVID_API int i2d_ASN1_OBJECT(const ASN1_OBJECT *a, unsigned char **pp);
/*
 * Decodes one OBJECT IDENTIFIER from *pp (at most length bytes) and advances
 * *pp. A known encoding gives the shared table object. NULL on failure.
 */
KORVID_API ASN1_OBJECT *d2i_ASN1_OBJECT(ASN1_OBJECT **a, const unsigned char **pp, long length);

/* ---- Template codec ---- */

typedef struct ASN1_VALUE_st ASN1_VALUE;
typedef struct ASN1_ITEM_st ASN1_ITEM;
/* The accessor of a type's item (T_it). */
typedef const ASN1_ITEM *ASN1_ITEM_EXP(void);

/* Lets a decoder try several alternatives against one header without parsing it again. */
typedef struct {
    char valid;
    int ret;
    long plen;
    int ptag;
    int pclass;
    int hdrlen;
} ASN1_HEADER_CACHE;

/* The bytes a structure was decoded from; modified 1 means stale. */
typedef struct {
    unsigned char *enc;
    long len;
    int modified;
} ASN1_SAVED_ENCODING;

/* ANY: type -1 when unset; BOOLEAN lives in the union, everything else by pointer. */
typedef struct asn1_type_st {
    int type;
    union {
        char *ptr;
        ASN1_BOOLEAN boolean;
        ASN1_STRING *asn1_string;
        ASN1_OBJECT *object;
        ASN1_INTEGER *integer;
        ASN1_ENUMERATED *enumerated;
        ASN1_BIT_STRING *bit_string;
        ASN1_OCTET_STRING *octet_string;
        ASN1_PRINTABLESTRING *printablestring;
        ASN1_T61STRING *t61string;
        ASN1_IA5STRING *ia5string;
        ASN1_GENERALSTRING *generalstring;
        ASN1_BMPSTRING *bmpstring;
        ASN1_UNIVERSALSTRING *universalstring;
        ASN1_UTCTIME *utctime;
        ASN1_GENERALIZEDTIME *generalizedtime;
        ASN1_VISIBLESTRING *visiblestring;
        ASN1_UTF8STRING *utf8string;
        ASN1_STRING *set;
        ASN1_STRING *sequence;
        ASN1_VALUE *asn1_value;
    } value;
} ASN1_TYPE;

/*
 * Decodes one value of item it from *in (len bytes): reuses **pval when
 * present, else creates one. On success advances *in and returns the value
 * (also stored in *pval); on failure frees it, stores and returns NULL.
 */
KORVID_API ASN1_VALUE *ASN1_item_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                                     const ASN1_ITEM *it);
KORVID_API ASN1_VALUE *ASN1_item_d2i_ex(ASN1_VALUE **pval, const unsigned char **in, long len,
                                        const ASN1_ITEM *it, KVD_LIB_CTX *libctx, const char *propq);
/* Inner entry: 1 decoded, -1 optional and absent, 0 error; frees *pval on 0 or -1. */
KORVID_API int ASN1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it,
                                int tag, int aclass, char opt, ASN1_HEADER_CACHE *ctx);
/*
 * Encodes val: out NULL gives the length; *out NULL allocates the exact
 * buffer (not advanced); else writes at *out and advances it. -1 on error.
 */
KORVID_API int ASN1_item_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it);
/* As ASN1_item_i2d, allowing indefinite lengths where the item permits them. */
KORVID_API int ASN1_item_ndef_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it);
KORVID_API int ASN1_item_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                                int aclass);
/* A default value of the item; NULL on failure. */
KORVID_API ASN1_VALUE *ASN1_item_new(const ASN1_ITEM *it);
KORVID_API ASN1_VALUE *ASN1_item_new_ex(const ASN1_ITEM *it, KVD_LIB_CTX *libctx, const char *propq);
KORVID_API int ASN1_item_ex_new(ASN1_VALUE **pval, const ASN1_ITEM *it);
/* Frees a value (NULL ignored). */
KORVID_API void ASN1_item_free(ASN1_VALUE *val, const ASN1_ITEM *it);
KORVID_API void ASN1_item_ex_free(ASN1_VALUE **pval, const ASN1_ITEM *it);
/* A copy made by encoding and decoding again; NULL on failure. */
KORVID_API void *ASN1_item_dup(const ASN1_ITEM *it, const void *x);
typedef int i2d_of_void(const void *, unsigned char **);
typedef void *d2i_of_void(void **, const unsigned char **, long);
KORVID_API void *ASN1_dup(i2d_of_void *i2d, d2i_of_void *d2i, const void *x);
/* Digests the DER encoding of a value; 1 on success, 0 (with an error queued) on failure. */
KORVID_API int ASN1_item_digest(const ASN1_ITEM *it, const EVP_MD *type, void *data, unsigned char *md,
                                unsigned int *len);
KORVID_API int ASN1_digest(i2d_of_void *i2d, const EVP_MD *type, char *data, unsigned char *md,
                           unsigned int *len);

/* Reads exactly one BER/DER object from a stream and decodes it; NULL on failure or clean end. */
KORVID_API void *ASN1_item_d2i_bio(const ASN1_ITEM *it, BIO *in, void *x);
KORVID_API void *ASN1_item_d2i_bio_ex(const ASN1_ITEM *it, BIO *in, void *x, KVD_LIB_CTX *libctx,
                                      const char *propq);
KORVID_API void *ASN1_item_d2i_fp(const ASN1_ITEM *it, FILE *in, void *x);
KORVID_API void *ASN1_item_d2i_fp_ex(const ASN1_ITEM *it, FILE *in, void *x, KVD_LIB_CTX *libctx,
                                     const char *propq);
KORVID_API void *ASN1_d2i_bio(void *(*xnew)(void), d2i_of_void *d2i, BIO *in, void **x);
KORVID_API void *ASN1_d2i_fp(void *(*xnew)(void), d2i_of_void *d2i, FILE *in, void **x);
/* Encodes x and writes it all; 1 or 0. */
KORVID_API int ASN1_item_i2d_bio(const ASN1_ITEM *it, BIO *out, const void *x);
KORVID_API int ASN1_item_i2d_fp(const ASN1_ITEM *it, FILE *out, const void *x);
KORVID_API int ASN1_i2d_bio(i2d_of_void *i2d, BIO *out, const void *x);
KORVID_API int ASN1_i2d_fp(i2d_of_void *i2d, FILE *out, const void *x);
/* A new memory stream holding the encoding; NULL on failure. */
KORVID_API BIO *ASN1_item_i2d_mem_bio(const ASN1_ITEM *it, const ASN1_VALUE *val);

/* The item named name in the library's fixed list; NULL when unknown or not built. */
KORVID_API const ASN1_ITEM *ASN1_ITEM_lookup(const char *name);
/* The item at index i of that list (0-144); NULL beyond or when not built. */
KORVID_API const ASN1_ITEM *ASN1_ITEM_get(size_t i);

/* ---- Universal types ---- */

/*
 * For each type T: T_it is its item; d2i_T and i2d_T behave as ASN1_item_d2i
 * and ASN1_item_i2d with it (d2i: NULL on failure; i2d: the length, or <= 0);
 * T_new returns NULL on failure; T_free ignores NULL.
 */
KORVID_API const ASN1_ITEM *ASN1_OCTET_STRING_it(void);
KORVID_API ASN1_OCTET_STRING *d2i_ASN1_OCTET_STRING(ASN1_OCTET_STRING **a, const unsigned char **in,
                                                    long len);
KORVID_API int i2d_ASN1_OCTET_STRING(const ASN1_OCTET_STRING *a, unsigned char **out);
KORVID_API ASN1_OCTET_STRING *ASN1_OCTET_STRING_new(void);
KORVID_API void ASN1_OCTET_STRING_free(ASN1_OCTET_STRING *a);
KORVID_API const ASN1_ITEM *ASN1_INTEGER_it(void);
KORVID_API ASN1_INTEGER *d2i_ASN1_INTEGER(ASN1_INTEGER **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_INTEGER(const ASN1_INTEGER *a, unsigned char **out);
KORVID_API ASN1_INTEGER *ASN1_INTEGER_new(void);
KORVID_API void ASN1_INTEGER_free(ASN1_INTEGER *a);
KORVID_API const ASN1_ITEM *ASN1_ENUMERATED_it(void);
KORVID_API ASN1_ENUMERATED *d2i_ASN1_ENUMERATED(ASN1_ENUMERATED **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_ENUMERATED(const ASN1_ENUMERATED *a, unsigned char **out);
KORVID_API ASN1_ENUMERATED *ASN1_ENUMERATED_new(void);
KORVID_API void ASN1_ENUMERATED_free(ASN1_ENUMERATED *a);
KORVID_API const ASN1_ITEM *ASN1_BIT_STRING_it(void);
KORVID_API ASN1_BIT_STRING *d2i_ASN1_BIT_STRING(ASN1_BIT_STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_BIT_STRING(const ASN1_BIT_STRING *a, unsigned char **out);
KORVID_API ASN1_BIT_STRING *ASN1_BIT_STRING_new(void);
KORVID_API void ASN1_BIT_STRING_free(ASN1_BIT_STRING *a);
KORVID_API const ASN1_ITEM *ASN1_UTF8STRING_it(void);
KORVID_API ASN1_UTF8STRING *d2i_ASN1_UTF8STRING(ASN1_UTF8STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_UTF8STRING(const ASN1_UTF8STRING *a, unsigned char **out);
KORVID_API ASN1_UTF8STRING *ASN1_UTF8STRING_new(void);
KORVID_API void ASN1_UTF8STRING_free(ASN1_UTF8STRING *a);
KORVID_API const ASN1_ITEM *ASN1_PRINTABLESTRING_it(void);
KORVID_API ASN1_PRINTABLESTRING *d2i_ASN1_PRINTABLESTRING(ASN1_PRINTABLESTRING **a, const unsigned char **in,
                                                          long len);
KORVID_API int i2d_ASN1_PRINTABLESTRING(const ASN1_PRINTABLESTRING *a, unsigned char **out);
KORVID_API ASN1_PRINTABLESTRING *ASN1_PRINTABLESTRING_new(void);
KORVID_API void ASN1_PRINTABLESTRING_free(ASN1_PRINTABLESTRING *a);
KORVID_API const ASN1_ITEM *ASN1_T61STRING_it(void);
KORVID_API ASN1_T61STRING *d2i_ASN1_T61STRING(ASN1_T61STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_T61STRING(const ASN1_T61STRING *a, unsigned char **out);
KORVID_API ASN1_T61STRING *ASN1_T61STRING_new(void);
KORVID_API void ASN1_T61STRING_free(ASN1_T61STRING *a);
KORVID_API const ASN1_ITEM *ASN1_IA5STRING_it(void);
KORVID_API ASN1_IA5STRING *d2i_ASN1_IA5STRING(ASN1_IA5STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_IA5STRING(const ASN1_IA5STRING *a, unsigned char **out);
KORVID_API ASN1_IA5STRING *ASN1_IA5STRING_new(void);
KORVID_API void ASN1_IA5STRING_free(ASN1_IA5STRING *a);
KORVID_API const ASN1_ITEM *ASN1_GENERALSTRING_it(void);
KORVID_API ASN1_GENERALSTRING *d2i_ASN1_GENERALSTRING(ASN1_GENERALSTRING **a, const unsigned char **in,
                                                      long len);
KORVID_API int i2d_ASN1_GENERALSTRING(const ASN1_GENERALSTRING *a, unsigned char **out);
KORVID_API ASN1_GENERALSTRING *ASN1_GENERALSTRING_new(void);
KORVID_API void ASN1_GENERALSTRING_free(ASN1_GENERALSTRING *a);
KORVID_API const ASN1_ITEM *ASN1_UTCTIME_it(void);
KORVID_API ASN1_UTCTIME *d2i_ASN1_UTCTIME(ASN1_UTCTIME **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_UTCTIME(const ASN1_UTCTIME *a, unsigned char **out);
KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_new(void);
KORVID_API void ASN1_UTCTIME_free(ASN1_UTCTIME *a);
KORVID_API const ASN1_ITEM *ASN1_GENERALIZEDTIME_it(void);
KORVID_API ASN1_GENERALIZEDTIME *d2i_ASN1_GENERALIZEDTIME(ASN1_GENERALIZEDTIME **a, const unsigned char **in,
                                                          long len);
KORVID_API int i2d_ASN1_GENERALIZEDTIME(const ASN1_GENERALIZEDTIME *a, unsigned char **out);
KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_new(void);
KORVID_API void ASN1_GENERALIZEDTIME_free(ASN1_GENERALIZEDTIME *a);
KORVID_API const ASN1_ITEM *ASN1_VISIBLESTRING_it(void);
KORVID_API ASN1_VISIBLESTRING *d2i_ASN1_VISIBLESTRING(ASN1_VISIBLESTRING **a, const unsigned char **in,
                                                      long len);
KORVID_API int i2d_ASN1_VISIBLESTRING(const ASN1_VISIBLESTRING *a, unsigned char **out);
KORVID_API ASN1_VISIBLESTRING *ASN1_VISIBLESTRING_new(void);
KORVID_API void ASN1_VISIBLESTRING_free(ASN1_VISIBLESTRING *a);
KORVID_API const ASN1_ITEM *ASN1_UNIVERSALSTRING_it(void);
KORVID_API ASN1_UNIVERSALSTRING *d2i_ASN1_UNIVERSALSTRING(ASN1_UNIVERSALSTRING **a, const unsigned char **in,
                                                          long len);
KORVID_API int i2d_ASN1_UNIVERSALSTRING(const ASN1_UNIVERSALSTRING *a, unsigned char **out);
KORVID_API ASN1_UNIVERSALSTRING *ASN1_UNIVERSALSTRING_new(void);
KORVID_API void ASN1_UNIVERSALSTRING_free(ASN1_UNIVERSALSTRING *a);
KORVID_API const ASN1_ITEM *ASN1_BMPSTRING_it(void);
KORVID_API ASN1_BMPSTRING *d2i_ASN1_BMPSTRING(ASN1_BMPSTRING **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_BMPSTRING(const ASN1_BMPSTRING *a, unsigned char **out);
KORVID_API ASN1_BMPSTRING *ASN1_BMPSTRING_new(void);
KORVID_API void ASN1_BMPSTRING_free(ASN1_BMPSTRING *a);
KORVID_API const ASN1_ITEM *ASN1_NULL_it(void);
KORVID_API ASN1_NULL *d2i_ASN1_NULL(ASN1_NULL **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_NULL(const ASN1_NULL *a, unsigned char **out);
KORVID_API ASN1_NULL *ASN1_NULL_new(void);
KORVID_API void ASN1_NULL_free(ASN1_NULL *a);
KORVID_API const ASN1_ITEM *ASN1_PRINTABLE_it(void);
KORVID_API ASN1_STRING *d2i_ASN1_PRINTABLE(ASN1_STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_PRINTABLE(const ASN1_STRING *a, unsigned char **out);
KORVID_API ASN1_STRING *ASN1_PRINTABLE_new(void);
KORVID_API void ASN1_PRINTABLE_free(ASN1_STRING *a);
KORVID_API const ASN1_ITEM *DISPLAYTEXT_it(void);
KORVID_API ASN1_STRING *d2i_DISPLAYTEXT(ASN1_STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_DISPLAYTEXT(const ASN1_STRING *a, unsigned char **out);
KORVID_API ASN1_STRING *DISPLAYTEXT_new(void);
KORVID_API void DISPLAYTEXT_free(ASN1_STRING *a);
KORVID_API const ASN1_ITEM *DIRECTORYSTRING_it(void);
KORVID_API ASN1_STRING *d2i_DIRECTORYSTRING(ASN1_STRING **a, const unsigned char **in, long len);
KORVID_API int i2d_DIRECTORYSTRING(const ASN1_STRING *a, unsigned char **out);
KORVID_API ASN1_STRING *DIRECTORYSTRING_new(void);
KORVID_API void DIRECTORYSTRING_free(ASN1_STRING *a);
KORVID_API const ASN1_ITEM *ASN1_TIME_it(void);
KORVID_API ASN1_TIME *d2i_ASN1_TIME(ASN1_TIME **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_TIME(const ASN1_TIME *a, unsigned char **out);
KORVID_API ASN1_TIME *ASN1_TIME_new(void);
KORVID_API void ASN1_TIME_free(ASN1_TIME *a);
KORVID_API const ASN1_ITEM *ASN1_OBJECT_it(void);
KORVID_API const ASN1_ITEM *ASN1_ANY_it(void);
KORVID_API const ASN1_ITEM *ASN1_SEQUENCE_it(void);
KORVID_API const ASN1_ITEM *ASN1_BOOLEAN_it(void);
KORVID_API const ASN1_ITEM *ASN1_TBOOLEAN_it(void);
KORVID_API const ASN1_ITEM *ASN1_FBOOLEAN_it(void);
KORVID_API const ASN1_ITEM *ASN1_OCTET_STRING_NDEF_it(void);
KORVID_API const ASN1_ITEM *ASN1_SEQUENCE_ANY_it(void);
KORVID_API const ASN1_ITEM *ASN1_SET_ANY_it(void);
KORVID_API const ASN1_ITEM *LONG_it(void);
KORVID_API const ASN1_ITEM *ZLONG_it(void);
KORVID_API const ASN1_ITEM *INT32_it(void);
KORVID_API const ASN1_ITEM *UINT32_it(void);
KORVID_API const ASN1_ITEM *ZINT32_it(void);
KORVID_API const ASN1_ITEM *ZUINT32_it(void);
KORVID_API const ASN1_ITEM *INT64_it(void);
KORVID_API const ASN1_ITEM *UINT64_it(void);
KORVID_API const ASN1_ITEM *ZINT64_it(void);
KORVID_API const ASN1_ITEM *ZUINT64_it(void);
KORVID_API const ASN1_ITEM *BIGNUM_it(void);
KORVID_API const ASN1_ITEM *CBIGNUM_it(void);
KORVID_API ASN1_TYPE *d2i_ASN1_TYPE(ASN1_TYPE **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_TYPE(const ASN1_TYPE *a, unsigned char **out);
KORVID_API ASN1_TYPE *ASN1_TYPE_new(void);
KORVID_API void ASN1_TYPE_free(ASN1_TYPE *a);
/* SEQUENCE OF ANY / SET OF ANY (output sorted, stack order kept) as stacks of ASN1_TYPE. */
KORVID_API KORVID_SK *d2i_ASN1_SEQUENCE_ANY(KORVID_SK **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_SEQUENCE_ANY(const KORVID_SK *a, unsigned char **out);
KORVID_API KORVID_SK *d2i_ASN1_SET_ANY(KORVID_SK **a, const unsigned char **in, long len);
KORVID_API int i2d_ASN1_SET_ANY(const KORVID_SK *a, unsigned char **out);
KORVID_API ASN1_OCTET_STRING *ASN1_OCTET_STRING_NDEF_dup(const ASN1_OCTET_STRING *a);
KORVID_API ASN1_TYPE *ASN1_TYPE_dup(const ASN1_TYPE *a);

/* ---- ANY ---- */

/* The type when BOOLEAN, NULL or a value is present, else 0. */
KORVID_API int ASN1_TYPE_get(const ASN1_TYPE *a);
/* Frees the old value and takes value (BOOLEAN: non-NULL is TRUE). */
KORVID_API void ASN1_TYPE_set(ASN1_TYPE *a, int type, void *value);
/* As ASN1_TYPE_set with a copy of strings and objects; 1 or 0. */
KORVID_API int ASN1_TYPE_set1(ASN1_TYPE *a, int type, const void *value);
/* 0 when equal; -1 for NULL arguments or different types. */
KORVID_API int ASN1_TYPE_cmp(const ASN1_TYPE *a, const ASN1_TYPE *b);

/* Encodes s as a SEQUENCE value in *t (or a new ANY); NULL on failure. */
KORVID_API ASN1_TYPE *ASN1_TYPE_pack_sequence(const ASN1_ITEM *it, void *s, ASN1_TYPE **t);
/* Decodes a SEQUENCE value as it into a new value the caller frees; NULL when t is not one or on failure. */
KORVID_API void *ASN1_TYPE_unpack_sequence(const ASN1_ITEM *it, const ASN1_TYPE *t);
/* The encoding of obj in an OCTET STRING (*oct reused when given); NULL on failure. */
KORVID_API ASN1_STRING *ASN1_item_pack(void *obj, const ASN1_ITEM *it, ASN1_STRING **oct);
/* Decodes the contents of oct as it into a new value the caller frees; NULL on failure. */
KORVID_API void *ASN1_item_unpack(const ASN1_STRING *oct, const ASN1_ITEM *it);

/* ---- Character forms, the string table and masks ---- */

#define MBSTRING_FLAG 0x1000
#define MBSTRING_UTF8 (MBSTRING_FLAG)
#define MBSTRING_ASC (MBSTRING_FLAG | 1)
#define MBSTRING_BMP (MBSTRING_FLAG | 2)
#define MBSTRING_UNIV (MBSTRING_FLAG | 4)

#define STABLE_FLAGS_MALLOC 0x01
#define STABLE_NO_MASK 0x02

typedef struct asn1_string_table_st {
    int nid;
    long minsize;
    long maxsize;
    unsigned long mask;
    unsigned long flags;
} ASN1_STRING_TABLE;

/*
 * Copies text of form inform into the first string type of mask that holds
 * every character; the type, or -1 with an ASN1 error. out NULL: type only.
 */
KORVID_API int ASN1_mbstring_copy(ASN1_STRING **out, const unsigned char *in, int len, int inform,
                                  unsigned long mask);
KORVID_API int ASN1_mbstring_ncopy(ASN1_STRING **out, const unsigned char *in, int len, int inform,
                                   unsigned long mask, long minsize, long maxsize);
/* The copy with the limits and mask of nid's table entry; NULL on failure. */
KORVID_API ASN1_STRING *ASN1_STRING_set_by_NID(ASN1_STRING **out, const unsigned char *in, int inlen,
                                               int inform, int nid);
KORVID_API ASN1_STRING_TABLE *ASN1_STRING_TABLE_get(int nid);
KORVID_API int ASN1_STRING_TABLE_add(int nid, long minsize, long maxsize, unsigned long mask,
                                     unsigned long flags);
KORVID_API void ASN1_STRING_TABLE_cleanup(void);
KORVID_API void ASN1_STRING_set_default_mask(unsigned long mask);
KORVID_API unsigned long ASN1_STRING_get_default_mask(void);
/* "MASK:<number>", "nombstr", "pkix", "utf8only" or "default"; 1 or 0. */
KORVID_API int ASN1_STRING_set_default_mask_asc(const char *p);
/* The string as UTF-8 in a new buffer (*out, free with KORVID_free); its length, or -1. */
KORVID_API int ASN1_STRING_to_UTF8(unsigned char **out, const ASN1_STRING *in);
/* PrintableString, IA5String or T61String: the narrowest type for the text. */
KORVID_API int ASN1_PRINTABLE_type(const unsigned char *s, int max);
/* Shrinks a UniversalString of one-byte characters; 1 or 0. */
KORVID_API int ASN1_UNIVERSALSTRING_to_string(ASN1_UNIVERSALSTRING *s);

/* ---- UTF-8 ---- */

/* Bytes used; 0 empty, -1 truncated, -2 bad lead byte or surrogate, -3 bad continuation, -4 overlong. */
KORVID_API int UTF8_getc(const unsigned char *str, int len, unsigned long *val);
/* Bytes written (str NULL: needed); -1 buffer too small, -2 not encodable. */
KORVID_API int UTF8_putc(unsigned char *str, int len, unsigned long value);

/* ---- Printing ---- */

#define ASN1_STRFLGS_ESC_2253 0x1
#define ASN1_STRFLGS_ESC_CTRL 0x2
#define ASN1_STRFLGS_ESC_MSB 0x4
#define ASN1_STRFLGS_ESC_QUOTE 0x8
#define ASN1_STRFLGS_UTF8_CONVERT 0x10
#define ASN1_STRFLGS_IGNORE_TYPE 0x20
#define ASN1_STRFLGS_SHOW_TYPE 0x40
#define ASN1_STRFLGS_DUMP_ALL 0x80
#define ASN1_STRFLGS_DUMP_UNKNOWN 0x100
#define ASN1_STRFLGS_DUMP_DER 0x200
#define ASN1_STRFLGS_ESC_2254 0x400
#define ASN1_STRFLGS_RFC2253                                                                                 \
    (ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_UTF8_CONVERT        \
     | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER)

/* Bytes as text, '.' for bytes outside 0x20-0x7E (CR and LF kept); 1 or 0. */
KORVID_API int ASN1_STRING_print(BIO *bp, const ASN1_STRING *v);
/* Escaped text of the string; the characters written (out NULL: counted), or -1. */
KORVID_API int ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str, unsigned long flags);
KORVID_API int ASN1_STRING_print_ex_fp(FILE *fp, const ASN1_STRING *str, unsigned long flags);
/* One line per element of the encoding; dump != 0 hex-dumps unknown contents. 1, or 0 on error. */
KORVID_API int ASN1_parse(BIO *bp, const unsigned char *pp, long len, int indent);
KORVID_API int ASN1_parse_dump(BIO *bp, const unsigned char *pp, long len, int indent, int dump);

/* ---- Printing values from their items ---- */

typedef struct asn1_pctx_st ASN1_PCTX;

#define ASN1_PCTX_FLAGS_SHOW_ABSENT 0x001
#define ASN1_PCTX_FLAGS_NO_ANY_TYPE 0x010
#define ASN1_PCTX_FLAGS_NO_FIELD_NAME 0x040
#define ASN1_PCTX_FLAGS_NO_STRUCT_NAME 0x100

/* A print context with every setting 0; NULL with "malloc failure". */
KORVID_API ASN1_PCTX *ASN1_PCTX_new(void);
KORVID_API void ASN1_PCTX_free(ASN1_PCTX *p);
KORVID_API unsigned long ASN1_PCTX_get_flags(const ASN1_PCTX *p);
KORVID_API void ASN1_PCTX_set_flags(ASN1_PCTX *p, unsigned long flags);
KORVID_API unsigned long ASN1_PCTX_get_nm_flags(const ASN1_PCTX *p);
KORVID_API void ASN1_PCTX_set_nm_flags(ASN1_PCTX *p, unsigned long flags);
KORVID_API unsigned long ASN1_PCTX_get_cert_flags(const ASN1_PCTX *p);
KORVID_API void ASN1_PCTX_set_cert_flags(ASN1_PCTX *p, unsigned long flags);
KORVID_API unsigned long ASN1_PCTX_get_oid_flags(const ASN1_PCTX *p);
KORVID_API void ASN1_PCTX_set_oid_flags(ASN1_PCTX *p, unsigned long flags);
KORVID_API unsigned long ASN1_PCTX_get_str_flags(const ASN1_PCTX *p);
KORVID_API void ASN1_PCTX_set_str_flags(ASN1_PCTX *p, unsigned long flags);
/*
 * Prints a value field by field from its item (pctx NULL: show absent
 * fields, names on); 1, or 0 on a write failure.
 */
KORVID_API int ASN1_item_print(BIO *out, const ASN1_VALUE *ifld, int indent, const ASN1_ITEM *it,
                               const ASN1_PCTX *pctx);

/* ---- Times ---- */

#define ASN1_DTFLGS_TYPE_MASK 0x0FUL
#define ASN1_DTFLGS_RFC822 0x00UL
#define ASN1_DTFLGS_ISO8601 0x01UL

/* Sets s (or a new time) to t + offsets: UTCTime for 1950-2049, else GeneralizedTime; NULL on failure. */
KORVID_API ASN1_TIME *ASN1_TIME_set(ASN1_TIME *s, time_t t);
KORVID_API ASN1_TIME *ASN1_TIME_adj(ASN1_TIME *s, time_t t, int offset_day, long offset_sec);
KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_set(ASN1_UTCTIME *s, time_t t);
KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_adj(ASN1_UTCTIME *s, time_t t, int offset_day, long offset_sec);
KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME *s, time_t t);
KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME *s, time_t t, int offset_day,
                                                          long offset_sec);
/* 1 when the time parses (strict rules when the string has ASN1_STRING_FLAG_X509_TIME). */
KORVID_API int ASN1_TIME_check(const ASN1_TIME *t);
KORVID_API int ASN1_UTCTIME_check(const ASN1_UTCTIME *a);
KORVID_API int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME *a);
/* Broken-down UTC time of s (NULL: now); 1 or 0. */
KORVID_API int ASN1_TIME_to_tm(const ASN1_TIME *s, struct tm *tm);
/* The time as GeneralizedTime, into *out when given (NULL time: now). */
KORVID_API ASN1_GENERALIZEDTIME *ASN1_TIME_to_generalizedtime(const ASN1_TIME *t, ASN1_GENERALIZEDTIME **out);
/* Accepts UTCTime, else GeneralizedTime text (lenient rules) and copies it unchanged. */
KORVID_API int ASN1_TIME_set_string(ASN1_TIME *s, const char *str);
/* Only the strict forms; 1950-2049 are stored as UTCTime. */
KORVID_API int ASN1_TIME_set_string_X509(ASN1_TIME *s, const char *str);
KORVID_API int ASN1_UTCTIME_set_string(ASN1_UTCTIME *s, const char *str);
KORVID_API int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME *s, const char *str);
/* Days and seconds from "from" to "to" (NULL: now); 1 or 0. */
KORVID_API int ASN1_TIME_diff(int *pday, int *psec, const ASN1_TIME *from, const ASN1_TIME *to);
/* -1, 0 or 1; -2 when a time does not parse. */
KORVID_API int ASN1_TIME_compare(const ASN1_TIME *a, const ASN1_TIME *b);
KORVID_API int ASN1_TIME_cmp_time_t(const ASN1_TIME *s, time_t t);
KORVID_API int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME *s, time_t t);
/* Rewrites s in the form ASN1_TIME_set would choose; 1 or 0. */
KORVID_API int ASN1_TIME_normalize(ASN1_TIME *s);
/* "Jan  2 03:04:05 2021 GMT", or ISO 8601 with ASN1_DTFLGS_ISO8601; "Bad time value" and 0 on failure. */
KORVID_API int ASN1_TIME_print(BIO *bp, const ASN1_TIME *tm);
KORVID_API int ASN1_TIME_print_ex(BIO *bp, const ASN1_TIME *tm, unsigned long flags);
KORVID_API int ASN1_UTCTIME_print(BIO *bp, const ASN1_UTCTIME *a);
KORVID_API int ASN1_GENERALIZEDTIME_print(BIO *bp, const ASN1_GENERALIZEDTIME *a);
KORVID_API ASN1_UTCTIME *ASN1_UTCTIME_dup(const ASN1_UTCTIME *a);
KORVID_API ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_dup(const ASN1_GENERALIZEDTIME *a);

/* Reasons of library ERR_LIB_ASN1. */
#define ASN1_R_ADDING_OBJECT 171
#define ASN1_R_AUX_ERROR 100
#define ASN1_R_BAD_OBJECT_HEADER 102
#define ASN1_R_BAD_TEMPLATE 230
#define ASN1_R_BMPSTRING_IS_WRONG_LENGTH 214
#define ASN1_R_BN_LIB 105
#define ASN1_R_BOOLEAN_IS_WRONG_LENGTH 106
#define ASN1_R_BUFFER_TOO_SMALL 107
#define ASN1_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER 108
#define ASN1_R_CONTEXT_NOT_INITIALISED 217
#define ASN1_R_DATA_IS_WRONG 109
#define ASN1_R_DECODE_ERROR 110
#define ASN1_R_DEPTH_EXCEEDED 174
#define ASN1_R_DIGEST_AND_KEY_TYPE_NOT_SUPPORTED 198
#define ASN1_R_ENCODE_ERROR 112
#define ASN1_R_ERROR_GETTING_TIME 173
#define ASN1_R_ERROR_LOADING_SECTION 172
#define ASN1_R_ERROR_SETTING_CIPHER_PARAMS 114
#define ASN1_R_EXPECTING_AN_INTEGER 115
#define ASN1_R_EXPECTING_AN_OBJECT 116
#define ASN1_R_EXPLICIT_LENGTH_MISMATCH 119
#define ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED 120
#define ASN1_R_FIELD_MISSING 121
#define ASN1_R_FIRST_NUM_TOO_LARGE 122
#define ASN1_R_GENERALIZEDTIME_IS_TOO_SHORT 232
#define ASN1_R_HEADER_TOO_LONG 123
#define ASN1_R_ILLEGAL_BITSTRING_FORMAT 175
#define ASN1_R_ILLEGAL_BOOLEAN 176
#define ASN1_R_ILLEGAL_CHARACTERS 124
#define ASN1_R_ILLEGAL_FORMAT 177
#define ASN1_R_ILLEGAL_HEX 178
#define ASN1_R_ILLEGAL_IMPLICIT_TAG 179
#define ASN1_R_ILLEGAL_INTEGER 180
#define ASN1_R_ILLEGAL_NEGATIVE_VALUE 226
#define ASN1_R_ILLEGAL_NESTED_TAGGING 181
#define ASN1_R_ILLEGAL_NULL 125
#define ASN1_R_ILLEGAL_NULL_VALUE 182
#define ASN1_R_ILLEGAL_OBJECT 183
#define ASN1_R_ILLEGAL_OPTIONAL_ANY 126
#define ASN1_R_ILLEGAL_OPTIONS_ON_ITEM_TEMPLATE 170
#define ASN1_R_ILLEGAL_PADDING 221
#define ASN1_R_ILLEGAL_TAGGED_ANY 127
#define ASN1_R_ILLEGAL_TIME_VALUE 184
#define ASN1_R_ILLEGAL_ZERO_CONTENT 222
#define ASN1_R_INTEGER_NOT_ASCII_FORMAT 185
#define ASN1_R_INTEGER_TOO_LARGE_FOR_LONG 128
#define ASN1_R_INVALID_BIT_STRING_BITS_LEFT 220
#define ASN1_R_INVALID_BMPSTRING_LENGTH 129
#define ASN1_R_INVALID_DIGIT 130
#define ASN1_R_INVALID_MIME_TYPE 205
#define ASN1_R_INVALID_MODIFIER 186
#define ASN1_R_INVALID_NUMBER 187
#define ASN1_R_INVALID_OBJECT_ENCODING 216
#define ASN1_R_INVALID_SCRYPT_PARAMETERS 227
#define ASN1_R_INVALID_SEPARATOR 131
#define ASN1_R_INVALID_STRING_TABLE_VALUE 218
#define ASN1_R_INVALID_UNIVERSALSTRING_LENGTH 133
#define ASN1_R_INVALID_UTF8STRING 134
#define ASN1_R_INVALID_VALUE 219
#define ASN1_R_LENGTH_TOO_LONG 231
#define ASN1_R_LIST_ERROR 188
#define ASN1_R_MIME_NO_CONTENT_TYPE 206
#define ASN1_R_MIME_PARSE_ERROR 207
#define ASN1_R_MIME_SIG_PARSE_ERROR 208
#define ASN1_R_MISSING_EOC 137
#define ASN1_R_MISSING_SECOND_NUMBER 138
#define ASN1_R_MISSING_VALUE 189
#define ASN1_R_MSTRING_NOT_UNIVERSAL 139
#define ASN1_R_MSTRING_WRONG_TAG 140
#define ASN1_R_NESTED_ASN1_STRING 197
#define ASN1_R_NESTED_TOO_DEEP 201
#define ASN1_R_NON_HEX_CHARACTERS 141
#define ASN1_R_NOT_ASCII_FORMAT 190
#define ASN1_R_NOT_ENOUGH_DATA 142
#define ASN1_R_NO_CONTENT_TYPE 209
#define ASN1_R_NO_MATCHING_CHOICE_TYPE 143
#define ASN1_R_NO_MULTIPART_BODY_FAILURE 210
#define ASN1_R_NO_MULTIPART_BOUNDARY 211
#define ASN1_R_NO_SIG_CONTENT_TYPE 212
#define ASN1_R_NULL_IS_WRONG_LENGTH 144
#define ASN1_R_OBJECT_NOT_ASCII_FORMAT 191
#define ASN1_R_ODD_NUMBER_OF_CHARS 145
#define ASN1_R_SECOND_NUMBER_TOO_LARGE 147
#define ASN1_R_SEQUENCE_LENGTH_MISMATCH 148
#define ASN1_R_SEQUENCE_NOT_CONSTRUCTED 149
#define ASN1_R_SEQUENCE_OR_SET_NEEDS_CONFIG 192
#define ASN1_R_SHORT_LINE 150
#define ASN1_R_SIG_INVALID_MIME_TYPE 213
#define ASN1_R_STREAMING_NOT_SUPPORTED 202
#define ASN1_R_STRING_TOO_LONG 151
#define ASN1_R_STRING_TOO_SHORT 152
#define ASN1_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD 154
#define ASN1_R_TIME_NOT_ASCII_FORMAT 193
#define ASN1_R_TOO_LARGE 223
#define ASN1_R_TOO_LONG 155
#define ASN1_R_TOO_SMALL 224
#define ASN1_R_TYPE_NOT_CONSTRUCTED 156
#define ASN1_R_TYPE_NOT_PRIMITIVE 195
#define ASN1_R_UNEXPECTED_EOC 159
#define ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH 215
#define ASN1_R_UNKNOWN_DIGEST 229
#define ASN1_R_UNKNOWN_FORMAT 160
#define ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM 161
#define ASN1_R_UNKNOWN_OBJECT_TYPE 162
#define ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE 163
#define ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM 199
#define ASN1_R_UNKNOWN_TAG 194
#define ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE 164
#define ASN1_R_UNSUPPORTED_CIPHER 228
#define ASN1_R_UNSUPPORTED_PUBLIC_KEY_TYPE 167
#define ASN1_R_UNSUPPORTED_TYPE 196
#define ASN1_R_UTCTIME_IS_TOO_SHORT 233
#define ASN1_R_WRONG_INTEGER_TYPE 225
#define ASN1_R_WRONG_PUBLIC_KEY_TYPE 200
#define ASN1_R_WRONG_TAG 168

KORVID_END_DECLS

#endif
