// SPDX-License-Identifier: Apache-2.0
/*
 * The ASN.1 codec's internal promises to the rest of the library: content
 * conversions of the primitive types and the template engine's helpers.
 */
#ifndef KVD_INTERNAL_ASN1_H
#define KVD_INTERNAL_ASN1_H

#include <korvid/asn1.h>
#include <korvid/asn1t.h>

#include <ctime>

/* Size of the streamable OCTET STRING item: its strings may be filled after encoding. */
#define ASN1_TPL_NDEF_STREAM_SIZE 2048

extern "C" {
/* INTEGER content <-> value. c2i: NULL with an ASN1 error; reuses *a when given. */
ASN1_INTEGER *kvd_c2i_ASN1_INTEGER(ASN1_INTEGER **a, const unsigned char **pp, long length);
/* Content octets of a; with pp NULL only the length. Advances *pp. */
int kvd_i2c_ASN1_INTEGER(const ASN1_INTEGER *a, unsigned char **pp);
/* INTEGER content as a 64-bit magnitude and sign; 1 or 0 with an ASN1 error. */
int kvd_c2i_uint64_int(uint64_t *ret, int *neg, const unsigned char **pp, long len);
/* Content octets of a magnitude and sign into p (NULL: length only). */
int kvd_i2c_uint64_int(unsigned char *p, uint64_t r, int neg);
ASN1_BIT_STRING *kvd_c2i_ASN1_BIT_STRING(ASN1_BIT_STRING **a, const unsigned char **pp, long length);
int kvd_i2c_ASN1_BIT_STRING(const ASN1_BIT_STRING *a, unsigned char **pp);

/* Template engine helpers shared with the types of other areas. */
int kvd_asn1_item_ex_new_intern(ASN1_VALUE **pval, const ASN1_ITEM *it, KVD_LIB_CTX *libctx,
                                const char *propq);
void kvd_asn1_item_embed_free(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed);
void kvd_asn1_template_free(ASN1_VALUE **pval, const ASN1_TPL *tt);
void kvd_asn1_primitive_free(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed);
int kvd_asn1_get_choice_selector(ASN1_VALUE **pval, const ASN1_ITEM *it);
int kvd_asn1_get_choice_selector_const(const ASN1_VALUE **pval, const ASN1_ITEM *it);
/* Writes the selector; returns the previous value. */
int kvd_asn1_set_choice_selector(ASN1_VALUE **pval, int value, const ASN1_ITEM *it);
ASN1_VALUE **kvd_asn1_get_field_ptr(ASN1_VALUE **pval, const ASN1_TPL *tt);
const ASN1_VALUE **kvd_asn1_get_const_field_ptr(const ASN1_VALUE **pval, const ASN1_TPL *tt);
/* The template an ANY DEFINED BY field resolves to; NULL (raised when nullerr) if none. */
const ASN1_TPL *kvd_asn1_do_adb(const ASN1_VALUE *val, const ASN1_TPL *tt, int nullerr);
/* Reference count: op 0 init, 1 up, -1 down; the new count, or -1 / 0 as documented. */
int kvd_asn1_do_lock(ASN1_VALUE **pval, int op, const ASN1_ITEM *it);
void kvd_asn1_enc_init(ASN1_VALUE **pval, const ASN1_ITEM *it);
void kvd_asn1_enc_free(ASN1_VALUE **pval, const ASN1_ITEM *it);
int kvd_asn1_enc_save(ASN1_VALUE **pval, const unsigned char *in, long inlen, const ASN1_ITEM *it);
/* 1 with the cached bytes copied (advancing *out) and *len set; 0 when no valid cache. */
int kvd_asn1_enc_restore(int *len, unsigned char **out, const ASN1_VALUE **pval, const ASN1_ITEM *it);
/* Times: parse (out NULL: check only), format (type -1: by year), print. */
int kvd_asn1_time_to_tm(struct tm *tm, const ASN1_TIME *d);
int kvd_asn1_utctime_to_tm(struct tm *tm, const ASN1_UTCTIME *d);
ASN1_TIME *kvd_asn1_time_from_tm(ASN1_TIME *s, struct tm *ts, int type);
int kvd_asn1_time_print_ex(BIO *bp, const ASN1_TIME *tm, unsigned long flags);
/* Joins the strings with sep (NULL: none); NULL when the result would exceed a positive max_len. */
char *kvd_sk_ASN1_UTF8STRING2text(KORVID_SK *text, const char *sep, size_t max_len);
/* Reads one BER/DER object from in into a new buffer (*pb); its length, or -1. */
int kvd_asn1_d2i_read_bio(BIO *in, BUF_MEM **pb);
}

namespace kvd {
/*
 * Calls the hooks callback of a SEQUENCE, CHOICE or NDEF SEQUENCE item for
 * an operation that does not change the value (the const callback with
 * HOOK_CONST_CB). 1 when the item has no callback.
 */
int asn1_const_hook(int operation, const ASN1_VALUE **pval, const ASN1_ITEM *it);
/* Frees a string; an embedded one (or embed true) only loses its data. */
void asn1_string_embed_free(ASN1_STRING *a, bool embed);
} // namespace kvd

#endif
