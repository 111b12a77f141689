// SPDX-License-Identifier: Apache-2.0
/*
 * Object identifiers: the built-in table of NIDs with their names and
 * encodings, run-time additions, the signature cross-reference and the
 * case-insensitive name registry used for legacy algorithm names.
 */
#ifndef KORVID_OBJECTS_H
#define KORVID_OBJECTS_H

#include <stddef.h>

#include <korvid/asn1.h>
#include <korvid/export.h>
#include <korvid/obj_mac.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

#define NID_undef NID_undefined

/* Name registry types; the alias bit is or-ed into the type argument. */
#define OBJ_NAME_TYPE_UNDEF 0x00
#define OBJ_NAME_TYPE_MD_METH 0x01
#define OBJ_NAME_TYPE_CIPHER_METH 0x02
#define OBJ_NAME_TYPE_PKEY_METH 0x03
#define OBJ_NAME_TYPE_COMP_METH 0x04
#define OBJ_NAME_TYPE_MAC_METH 0x05
#define OBJ_NAME_TYPE_KDF_METH 0x06
#define OBJ_NAME_TYPE_NUM 0x07
#define OBJ_NAME_ALIAS 0x8000

/* OBJ_bsearch_ex_ flags. */
#define OBJ_BSEARCH_VALUE_ON_NOMATCH 0x01
#define OBJ_BSEARCH_FIRST_VALUE_ON_MATCH 0x02

/* OBJ_create_objects reads lines of at most this many characters. */
#define OBJ_MAX_LINE 512

/* One name registry record; name and data are the caller's strings, never copied. */
typedef struct obj_name_st {
    int type;
    int alias;
    const char *name;
    const char *data;
} OBJ_NAME;

/* ---- NIDs, names, objects ---------------------------------------------- */

/* The table object (or a run-time one); NULL with "unknown nid". */
KORVID_API ASN1_OBJECT *OBJ_nid2obj(int n);
/* The object's names, borrowed from it (never freed); NULL with "unknown nid". */
KORVID_API const char *OBJ_nid2sn(int n);
KORVID_API const char *OBJ_nid2ln(int n);
/* The object's NID, found through its encoding when it carries none; 0 when unknown. */
KORVID_API int OBJ_obj2nid(const ASN1_OBJECT *o);
/* Case-sensitive; 0 when unknown, without an error. */
KORVID_API int OBJ_sn2nid(const char *s);
KORVID_API int OBJ_ln2nid(const char *s);
/*
 * A short or long name (unless no_name), else dotted text. Known encodings
 * give the shared object; unknown ones a new object the caller frees.
 */
KORVID_API ASN1_OBJECT *OBJ_txt2obj(const char *s, int no_name);
/* OBJ_obj2nid of OBJ_txt2obj(s, 0); NID_undef when unknown. */
KORVID_API int OBJ_txt2nid(const char *s);
/*
 * Writes at most buf_len - 1 characters and a zero byte; returns the length
 * the whole text needs, 0 for no object or no content, -1 for a malformed
 * encoding. Long name (or short name) unless no_name, else dotted decimal.
 */
KORVID_API int OBJ_obj2txt(char *buf, int buf_len, const ASN1_OBJECT *a, int no_name);

/* Table objects are returned as they are; dynamic ones are copied deeply. Free with ASN1_OBJECT_free. */
KORVID_API ASN1_OBJECT *OBJ_dup(const ASN1_OBJECT *a);
/* Length difference, else memcmp of the contents. */
KORVID_API int OBJ_cmp(const ASN1_OBJECT *a, const ASN1_OBJECT *b);
/* The content octets (no tag or length), borrowed from obj; 0 / NULL for NULL. */
KORVID_API size_t OBJ_length(const ASN1_OBJECT *obj);
KORVID_API const unsigned char *OBJ_get0_data(const ASN1_OBJECT *obj);

/* ---- Run-time additions ------------------------------------------------- */

/* The first of num fresh NIDs. */
KORVID_API int OBJ_new_nid(int num);
/* Enters a copy of o under its encoding, names and NID; the NID, or 0. */
KORVID_API int OBJ_add_object(const ASN1_OBJECT *o);
/* A new object from numeric dotted text; its NID, or 0 ("oid exists" when anything is known). */
KORVID_API int OBJ_create(const char *oid, const char *sn, const char *ln);
/* One object per line "OID [short name [long name]]"; the number created. */
KORVID_API int OBJ_create_objects(BIO *in);

/* ---- Binary search ------------------------------------------------------ */

KORVID_API const void *OBJ_bsearch_(const void *key, const void *base, int num, int size,
                                    int (*cmp)(const void *, const void *));
KORVID_API const void *OBJ_bsearch_ex_(const void *key, const void *base, int num, int size,
                                       int (*cmp)(const void *, const void *), int flags);

/* ---- Signature cross-reference ------------------------------------------ */

/* 1 and the digest and key NIDs (each output optional), or 0. */
KORVID_API int OBJ_find_sigid_algs(int signid, int *pdig_nid, int *ppkey_nid);
/* 1 and the signature NID of (digest, key), or 0. */
KORVID_API int OBJ_find_sigid_by_algs(int *psignid, int dig_nid, int pkey_nid);
/* 1, or 0 with "malloc failure". */
KORVID_API int OBJ_add_sigid(int signid, int dig_id, int pkey_id);
KORVID_API void OBJ_sigid_free(void);

/* ---- Name registry ------------------------------------------------------ */

/* Sets up the registry (the other calls do so themselves); 1, or 0 when out of memory. */
KORVID_API int OBJ_NAME_init(void);
/* A new type number (7 upward) with its own functions (NULL: the defaults); 0 on failure. */
KORVID_API int OBJ_NAME_new_index(unsigned long (*hash_func)(const char *),
                                  int (*cmp_func)(const char *, const char *),
                                  void (*free_func)(const char *, int, const char *));
/* Replaces a record of the same name and type; 1 or 0. */
KORVID_API int OBJ_NAME_add(const char *name, int type, const char *data);
/* Follows at most 10 aliases unless type has the alias bit; NULL when unknown. */
KORVID_API const char *OBJ_NAME_get(const char *name, int type);
/* 1 when a record was removed, else 0. */
KORVID_API int OBJ_NAME_remove(const char *name, int type);
KORVID_API void OBJ_NAME_do_all(int type, void (*fn)(const OBJ_NAME *, void *arg), void *arg);
/* As OBJ_NAME_do_all, in strcmp order of the names. */
KORVID_API void OBJ_NAME_do_all_sorted(int type, void (*fn)(const OBJ_NAME *, void *arg), void *arg);
/* Removes the records of type; a negative type removes everything and frees the registry. */
KORVID_API void OBJ_NAME_cleanup(int type);

/* Reasons of library ERR_LIB_OBJ. */
#define OBJ_R_UNKNOWN_NID 101
#define OBJ_R_OID_EXISTS 102
#define OBJ_R_UNKNOWN_OBJECT_NAME 103

KORVID_END_DECLS

#endif
