/*
 * ASN.1 types and their DER forms. So far: the OBJECT IDENTIFIER value type
 * with its content encoding and dotted-text conversions.
 */
#ifndef KORVID_ASN1_H
#define KORVID_ASN1_H

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct asn1_object_st ASN1_OBJECT;

/* Universal tags. */
#define V_ASN1_UNIVERSAL 0x00
#define V_ASN1_OBJECT 6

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

/* Reasons of library ERR_LIB_ASN1 raised by the object code. */
#define ASN1_R_BAD_OBJECT_HEADER 102
#define ASN1_R_BUFFER_TOO_SMALL 107
#define ASN1_R_EXPECTING_AN_OBJECT 116
#define ASN1_R_FIRST_NUM_TOO_LARGE 122
#define ASN1_R_HEADER_TOO_LONG 123
#define ASN1_R_INVALID_DIGIT 130
#define ASN1_R_INVALID_SEPARATOR 131
#define ASN1_R_MISSING_SECOND_NUMBER 138
#define ASN1_R_SECOND_NUMBER_TOO_LARGE 147
#define ASN1_R_TOO_LONG 155
#define ASN1_R_INVALID_OBJECT_ENCODING 216
#define ASN1_R_TOO_SMALL 224
#define ASN1_R_LENGTH_TOO_LONG 231

KORVID_END_DECLS

#endif
