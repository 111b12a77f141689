// SPDX-License-Identifier: Apache-2.0
/*
 * X.509 certificates and the pieces they are made of. For now this holds the
 * distinguished names: the X509_NAME type and its entries, comparison,
 * hashing, the one-line and escaped printers.
 */
#ifndef KORVID_X509_H
#define KORVID_X509_H

#include <stdio.h>

#include <korvid/asn1.h>
#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* ---- Types ---- */

/* One attribute of a name: object, value and the index of its RDN (set). */
typedef struct X509_name_entry_st X509_NAME_ENTRY;
/* A distinguished name: flattened entries, cached DER and canonical encoding. */
typedef struct X509_name_st X509_NAME;

/* ---- Distinguished names: items and encodings ---- */

KORVID_API const ASN1_ITEM *X509_NAME_ENTRY_it(void);
KORVID_API X509_NAME_ENTRY *d2i_X509_NAME_ENTRY(X509_NAME_ENTRY **a, const unsigned char **in, long len);
KORVID_API int i2d_X509_NAME_ENTRY(const X509_NAME_ENTRY *a, unsigned char **out);
KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_new(void);
KORVID_API void X509_NAME_ENTRY_free(X509_NAME_ENTRY *a);
/* A deep copy the caller frees; NULL on failure. */
KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_dup(const X509_NAME_ENTRY *a);

/*
 * A name decodes from at most 1 MiB of input (longer input is cut) and keeps
 * the bytes it was decoded from; it re-encodes them unchanged until an entry
 * is added or deleted.
 */
KORVID_API const ASN1_ITEM *X509_NAME_it(void);
KORVID_API X509_NAME *d2i_X509_NAME(X509_NAME **a, const unsigned char **in, long len);
KORVID_API int i2d_X509_NAME(const X509_NAME *a, unsigned char **out);
KORVID_API X509_NAME *X509_NAME_new(void);
KORVID_API void X509_NAME_free(X509_NAME *a);
/* A deep copy the caller frees; NULL on failure. */
KORVID_API X509_NAME *X509_NAME_dup(const X509_NAME *a);
/* The name's DER (owned by the name, re-encoded first when modified); 1 or 0. */
KORVID_API int X509_NAME_get0_der(const X509_NAME *nm, const unsigned char **pder, size_t *pderlen);

/* ---- Distinguished names: comparison and hashing ---- */

/*
 * Compares the canonical encodings (strings folded to lower-case UTF-8 with
 * white space collapsed): -1, 0 or 1; -2 when an encoding cannot be made.
 * A NULL b gives 1 for a present a (0 if both NULL); a NULL a gives -1.
 */
KORVID_API int X509_NAME_cmp(const X509_NAME *a, const X509_NAME *b);
/*
 * First four bytes, little-endian, of the SHA-1 ("SHA1" fetched in libctx
 * with propq) of the canonical encoding. 0 with *ok = 0 on failure.
 */
KORVID_API unsigned long X509_NAME_hash_ex(const X509_NAME *x, KVD_LIB_CTX *libctx, const char *propq,
                                           int *ok);
/* X509_NAME_hash_ex in the default context. */
KORVID_API unsigned long X509_NAME_hash(const X509_NAME *x);
/* As X509_NAME_hash_ex with MD5 ("-fips") over the DER; 0 on failure. */
KORVID_API unsigned long X509_NAME_hash_old(const X509_NAME *x);

/* ---- Distinguished names: entries ---- */

/* 0 for NULL. */
KORVID_API int X509_NAME_entry_count(const X509_NAME *name);
/* The entry at loc (borrowed), NULL when out of range. */
KORVID_API X509_NAME_ENTRY *X509_NAME_get_entry(const X509_NAME *name, int loc);
/* Index of the next entry after lastpos with the object: -1 none, -2 unknown nid. */
KORVID_API int X509_NAME_get_index_by_NID(const X509_NAME *name, int nid, int lastpos);
KORVID_API int X509_NAME_get_index_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, int lastpos);
/*
 * Copies the first value with the object into buf (len bytes with the
 * terminating zero; cut to fit): its length, the full length when buf is
 * NULL, -1 when there is no such entry.
 */
KORVID_API int X509_NAME_get_text_by_NID(const X509_NAME *name, int nid, char *buf, int len);
KORVID_API int X509_NAME_get_text_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, char *buf, int len);
/*
 * Inserts a copy of ne at loc (out of range: at the end). set -1 joins the
 * RDN before it, 0 starts a new RDN (later RDNs move up), any other value
 * joins the RDN now at loc (at the end: starts the next one). 1 or 0.
 */
KORVID_API int X509_NAME_add_entry(X509_NAME *name, const X509_NAME_ENTRY *ne, int loc, int set);
/* Builds the entry as X509_NAME_ENTRY_create_by_* and adds it; 1 or 0. */
KORVID_API int X509_NAME_add_entry_by_OBJ(X509_NAME *name, const ASN1_OBJECT *obj, int type,
                                          const unsigned char *bytes, int len, int loc, int set);
KORVID_API int X509_NAME_add_entry_by_NID(X509_NAME *name, int nid, int type, const unsigned char *bytes,
                                          int len, int loc, int set);
KORVID_API int X509_NAME_add_entry_by_txt(X509_NAME *name, const char *field, int type,
                                          const unsigned char *bytes, int len, int loc, int set);
/* Removes and returns the entry at loc (the caller frees it); NULL when out of range. */
KORVID_API X509_NAME_ENTRY *X509_NAME_delete_entry(X509_NAME *name, int loc);

/*
 * An entry of the object (by text, NID or object) with the value set as
 * X509_NAME_ENTRY_set_data; fills *ne when given (reusing an entry there).
 * NULL on failure ("invalid field name", "unknown nid").
 */
KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_txt(X509_NAME_ENTRY **ne, const char *field, int type,
                                                          const unsigned char *bytes, int len);
KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_NID(X509_NAME_ENTRY **ne, int nid, int type,
                                                          const unsigned char *bytes, int len);
KORVID_API X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_OBJ(X509_NAME_ENTRY **ne, const ASN1_OBJECT *obj,
                                                          int type, const unsigned char *bytes, int len);
/* Replaces the entry's object with a copy of obj; 1 or 0. */
KORVID_API int X509_NAME_ENTRY_set_object(X509_NAME_ENTRY *ne, const ASN1_OBJECT *obj);
/*
 * Sets the value: a MBSTRING_* type converts the text with the string table
 * entry of the entry's object; otherwise the bytes are copied (len -1:
 * strlen) and the type set (V_ASN1_APP_CHOOSE picks the narrowest printable
 * type, V_ASN1_UNDEF keeps the type). 1 or 0.
 */
KORVID_API int X509_NAME_ENTRY_set_data(X509_NAME_ENTRY *ne, int type, const unsigned char *bytes, int len);
/* Borrowed from the entry: valid while it is unchanged. */
KORVID_API ASN1_OBJECT *X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY *ne);
KORVID_API ASN1_STRING *X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY *ne);
/* The index of the RDN the entry belongs to. */
KORVID_API int X509_NAME_ENTRY_set(const X509_NAME_ENTRY *ne);

/* ---- Distinguished names: text ---- */

/*
 * "/CN=x/O=y" ("+" inside a multi-valued RDN; '/' and '+' escaped, other
 * bytes outside 0x20-0x7E as \xhh). buf NULL: an allocated string the caller
 * frees; otherwise at most size bytes, dropping entries that do not fit.
 * NULL on failure ("name too long" past 1 MiB) or when size is 0.
 */
KORVID_API char *X509_NAME_oneline(const X509_NAME *a, char *buf, int size);
/* The one-line text with ", " between RDNs instead of "/"; 1 or 0. */
KORVID_API int X509_NAME_print(BIO *bp, const X509_NAME *name, int obase);

/* X509_NAME_print_ex flags, or-ed with the ASN1_STRFLGS_* string flags. */
#define XNFL_SEP_MASK (0xf << 16)
#define XNFL_SEP_COMMA_PLUS (1 << 16)
#define XNFL_SEP_CPLUS_SPC (2 << 16)
#define XNFL_SEP_SPLUS_SPC (3 << 16)
#define XNFL_SEP_MULTILINE (4 << 16)
#define XNFL_DN_REV (1 << 20)
#define XNFL_FN_MASK (0x3 << 21)
#define XNFL_FN_SN 0
#define XNFL_FN_LN (1 << 21)
#define XNFL_FN_OID (2 << 21)
#define XNFL_FN_NONE (3 << 21)
#define XNFL_SPC_EQ (1 << 23)
#define XNFL_DUMP_UNKNOWN_FIELDS (1 << 24)
#define XNFL_FN_ALIGN (1 << 25)

/*
 * Prints the name after indent spaces: separators by mode, field names,
 * values escaped as ASN1_STRING_print_ex. The characters written (out NULL:
 * counted only), -1 for a bad separator mode or a write failure. Flags 0
 * select X509_NAME_print (result 1 or 0).
 */
KORVID_API int X509_NAME_print_ex(BIO *out, const X509_NAME *nm, int indent, unsigned long flags);
KORVID_API int X509_NAME_print_ex_fp(FILE *fp, const X509_NAME *nm, int indent, unsigned long flags);

/* ---- Reasons of library ERR_LIB_X509 ---- */

#define X509_R_BAD_X509_FILETYPE 100
#define X509_R_LOADING_CERT_DIR 103
#define X509_R_LOADING_DEFAULTS 104
#define X509_R_NO_CERT_SET_FOR_US_TO_VERIFY 105
#define X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY 108
#define X509_R_UNKNOWN_NID 109
#define X509_R_UNSUPPORTED_ALGORITHM 111
#define X509_R_WRONG_LOOKUP_TYPE 112
#define X509_R_INVALID_DIRECTORY 113
#define X509_R_KEY_TYPE_MISMATCH 115
#define X509_R_KEY_VALUES_MISMATCH 116
#define X509_R_UNKNOWN_KEY_TYPE 117
#define X509_R_BASE64_DECODE_ERROR 118
#define X509_R_INVALID_FIELD_NAME 119
#define X509_R_UNKNOWN_TRUST_ID 120
#define X509_R_UNKNOWN_PURPOSE_ID 121
#define X509_R_WRONG_TYPE 122
#define X509_R_INVALID_TRUST 123
#define X509_R_METHOD_NOT_SUPPORTED 124
#define X509_R_PUBLIC_KEY_ENCODE_ERROR 126
#define X509_R_NAME_TOO_LONG 134
#define X509_R_NO_CERTIFICATE_OR_CRL_FOUND 136
#define X509_R_INVALID_ATTRIBUTES 138
#define X509_R_ERROR_GETTING_MD_BY_NID 141
#define X509_R_ERROR_USING_SIGINF_SET 142
#define X509_R_INVALID_DISTPOINT 143
#define X509_R_UNKNOWN_SIGID_ALGS 144

KORVID_END_DECLS

#endif
