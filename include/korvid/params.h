// SPDX-License-Identifier: Apache-2.0
/*
 * Parameter arrays: lookup, typed access with range- and exactness-checked
 * conversions, and whole-array duplication, merging and release.
 *
 * Getters and setters return 1 on success and 0 on failure and queue no
 * error for a type or range mismatch. A setter on an entry whose data is NULL
 * only reports the size it needs in return_size; a failed setter leaves the
 * needed size there so the caller can retry with a bigger buffer.
 */
#ifndef KORVID_PARAMS_H
#define KORVID_PARAMS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <korvid/bn.h>
#include <korvid/core.h>
#include <korvid/export.h>

KORVID_BEGIN_DECLS

/* ---- Static initialisers for arrays built in place ------------------- */

#define KVD_PARAM_DEFN(key, type, addr, sz)                                                                  \
    {                                                                                                        \
        (key), (type), (addr), (sz), KVD_PARAM_UNMODIFIED                                                    \
    }
#define KVD_PARAM_int(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_INTEGER, addr, sizeof(int))
#define KVD_PARAM_uint(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_UNSIGNED_INTEGER, addr, sizeof(unsigned int))
#define KVD_PARAM_long(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_INTEGER, addr, sizeof(long int))
#define KVD_PARAM_ulong(key, addr)                                                                           \
    KVD_PARAM_DEFN(key, KVD_PARAM_UNSIGNED_INTEGER, addr, sizeof(unsigned long int))
#define KVD_PARAM_int32(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_INTEGER, addr, sizeof(int32_t))
#define KVD_PARAM_uint32(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_UNSIGNED_INTEGER, addr, sizeof(uint32_t))
#define KVD_PARAM_int64(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_INTEGER, addr, sizeof(int64_t))
#define KVD_PARAM_uint64(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_UNSIGNED_INTEGER, addr, sizeof(uint64_t))
#define KVD_PARAM_size_t(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_UNSIGNED_INTEGER, addr, sizeof(size_t))
#define KVD_PARAM_time_t(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_INTEGER, addr, sizeof(time_t))
#define KVD_PARAM_double(key, addr) KVD_PARAM_DEFN(key, KVD_PARAM_REAL, addr, sizeof(double))
#define KVD_PARAM_BN(key, bn, sz) KVD_PARAM_DEFN(key, KVD_PARAM_UNSIGNED_INTEGER, bn, sz)
#define KVD_PARAM_utf8_string(key, addr, sz) KVD_PARAM_DEFN(key, KVD_PARAM_UTF8_STRING, addr, sz)
#define KVD_PARAM_octet_string(key, addr, sz) KVD_PARAM_DEFN(key, KVD_PARAM_OCTET_STRING, addr, sz)
#define KVD_PARAM_utf8_ptr(key, addr, sz) KVD_PARAM_DEFN(key, KVD_PARAM_UTF8_PTR, addr, sz)
#define KVD_PARAM_octet_ptr(key, addr, sz) KVD_PARAM_DEFN(key, KVD_PARAM_OCTET_PTR, addr, sz)
#define KVD_PARAM_END                                                                                        \
    {                                                                                                        \
        NULL, 0, NULL, 0, 0                                                                                  \
    }

/* ---- Lookup ----------------------------------------------------------- */

/* The first entry whose key equals key (strcmp), or NULL. */
KORVID_API KVD_PARAM *KVD_PARAM_locate(KVD_PARAM *p, const char *key);
KORVID_API const KVD_PARAM *KVD_PARAM_locate_const(const KVD_PARAM *p, const char *key);
/* True when a setter has written p's return size. */
KORVID_API int KVD_PARAM_modified(const KVD_PARAM *p);
KORVID_API void KVD_PARAM_set_all_unmodified(KVD_PARAM *p);

/* ---- Constructors (return size KVD_PARAM_UNMODIFIED) ----------------- */

KORVID_API KVD_PARAM KVD_PARAM_construct_int(const char *key, int *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_uint(const char *key, unsigned int *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_long(const char *key, long int *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_ulong(const char *key, unsigned long int *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_int32(const char *key, int32_t *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_uint32(const char *key, uint32_t *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_int64(const char *key, int64_t *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_uint64(const char *key, uint64_t *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_size_t(const char *key, size_t *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_time_t(const char *key, time_t *buf);
KORVID_API KVD_PARAM KVD_PARAM_construct_double(const char *key, double *buf);
/* An unsigned big-number magnitude of bsize bytes, native byte order. */
KORVID_API KVD_PARAM KVD_PARAM_construct_BN(const char *key, unsigned char *buf, size_t bsize);
/* A bsize of 0 with a non-NULL buf means strlen(buf). */
KORVID_API KVD_PARAM KVD_PARAM_construct_utf8_string(const char *key, char *buf, size_t bsize);
KORVID_API KVD_PARAM KVD_PARAM_construct_utf8_ptr(const char *key, char **buf, size_t bsize);
KORVID_API KVD_PARAM KVD_PARAM_construct_octet_string(const char *key, void *buf, size_t bsize);
KORVID_API KVD_PARAM KVD_PARAM_construct_octet_ptr(const char *key, void **buf, size_t bsize);
KORVID_API KVD_PARAM KVD_PARAM_construct_end(void);

/* ---- Integers and reals ----------------------------------------------- */

KORVID_API int KVD_PARAM_get_int(const KVD_PARAM *p, int *val);
KORVID_API int KVD_PARAM_get_uint(const KVD_PARAM *p, unsigned int *val);
KORVID_API int KVD_PARAM_get_long(const KVD_PARAM *p, long int *val);
KORVID_API int KVD_PARAM_get_ulong(const KVD_PARAM *p, unsigned long int *val);
KORVID_API int KVD_PARAM_get_int32(const KVD_PARAM *p, int32_t *val);
KORVID_API int KVD_PARAM_get_uint32(const KVD_PARAM *p, uint32_t *val);
KORVID_API int KVD_PARAM_get_int64(const KVD_PARAM *p, int64_t *val);
KORVID_API int KVD_PARAM_get_uint64(const KVD_PARAM *p, uint64_t *val);
KORVID_API int KVD_PARAM_get_size_t(const KVD_PARAM *p, size_t *val);
KORVID_API int KVD_PARAM_get_time_t(const KVD_PARAM *p, time_t *val);
KORVID_API int KVD_PARAM_get_double(const KVD_PARAM *p, double *val);

KORVID_API int KVD_PARAM_set_int(KVD_PARAM *p, int val);
KORVID_API int KVD_PARAM_set_uint(KVD_PARAM *p, unsigned int val);
KORVID_API int KVD_PARAM_set_long(KVD_PARAM *p, long int val);
KORVID_API int KVD_PARAM_set_ulong(KVD_PARAM *p, unsigned long int val);
KORVID_API int KVD_PARAM_set_int32(KVD_PARAM *p, int32_t val);
KORVID_API int KVD_PARAM_set_uint32(KVD_PARAM *p, uint32_t val);
KORVID_API int KVD_PARAM_set_int64(KVD_PARAM *p, int64_t val);
KORVID_API int KVD_PARAM_set_uint64(KVD_PARAM *p, uint64_t val);
KORVID_API int KVD_PARAM_set_size_t(KVD_PARAM *p, size_t val);
KORVID_API int KVD_PARAM_set_time_t(KVD_PARAM *p, time_t val);
KORVID_API int KVD_PARAM_set_double(KVD_PARAM *p, double val);

/* ---- Big numbers (unsigned entries only) ------------------------------ */

/* Reuses *val when not NULL, else creates a number the caller frees. */
KORVID_API int KVD_PARAM_get_BN(const KVD_PARAM *p, BIGNUM **val);
/* Zero-padded to the entry's data size; negative numbers fail. */
KORVID_API int KVD_PARAM_set_BN(KVD_PARAM *p, const BIGNUM *val);

/* ---- Strings and pointers --------------------------------------------- */

/* With *val NULL, allocates the copy (free with KORVID_free); else max_len bounds it, terminator included. */
KORVID_API int KVD_PARAM_get_utf8_string(const KVD_PARAM *p, char **val, size_t max_len);
KORVID_API int KVD_PARAM_set_utf8_string(KVD_PARAM *p, const char *val);
/* val NULL: size query through used_len. *val NULL: allocates the copy (free with KORVID_free). */
KORVID_API int KVD_PARAM_get_octet_string(const KVD_PARAM *p, void **val, size_t max_len, size_t *used_len);
KORVID_API int KVD_PARAM_set_octet_string(KVD_PARAM *p, const void *val, size_t len);
KORVID_API int KVD_PARAM_get_utf8_ptr(const KVD_PARAM *p, const char **val);
KORVID_API int KVD_PARAM_set_utf8_ptr(KVD_PARAM *p, const char *val);
KORVID_API int KVD_PARAM_get_octet_ptr(const KVD_PARAM *p, const void **val, size_t *used_len);
KORVID_API int KVD_PARAM_set_octet_ptr(KVD_PARAM *p, const void *val, size_t used_len);
/* Borrow the text or bytes of either the string or the pointer form. */
KORVID_API int KVD_PARAM_get_utf8_string_ptr(const KVD_PARAM *p, const char **val);
KORVID_API int KVD_PARAM_get_octet_string_ptr(const KVD_PARAM *p, const void **val, size_t *used_len);

/* ---- Whole arrays ----------------------------------------------------- */

/* A self-contained deep copy (secret values stay in the secure heap); free with KVD_PARAM_free. */
KORVID_API KVD_PARAM *KVD_PARAM_dup(const KVD_PARAM *p);
/*
 * Entries of both arrays sorted by key (case-insensitive); p2 wins on equal
 * keys. Shares the data of the inputs. NULL when both are empty or when one
 * holds more than 128 entries. Free with KVD_PARAM_free.
 */
KORVID_API KVD_PARAM *KVD_PARAM_merge(const KVD_PARAM *p1, const KVD_PARAM *p2);
/* Frees an array made by the builder, KVD_PARAM_dup or KVD_PARAM_merge, wiping it first. */
KORVID_API void KVD_PARAM_free(KVD_PARAM *p);
/*
 * Fills *to from the definition of key in paramdefs and the value text (a key
 * prefixed "hex" takes hexadecimal). *to's data is a new buffer the caller
 * frees with KORVID_free.
 */
KORVID_API int KVD_PARAM_allocate_from_text(KVD_PARAM *to, const KVD_PARAM *paramdefs, const char *key,
                                            const char *value, size_t value_n, int *found);

KORVID_END_DECLS

#endif
