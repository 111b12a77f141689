// SPDX-License-Identifier: Apache-2.0
/*
 * The parameter builder: collects typed entries and turns them into one
 * self-contained array (two blocks when secret values sit in the secure heap).
 */
#ifndef KORVID_PARAM_BUILD_H
#define KORVID_PARAM_BUILD_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <korvid/bn.h>
#include <korvid/core.h>
#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct kvd_param_bld_st KVD_PARAM_BLD;

/* An empty builder; NULL with "malloc failure". */
KORVID_API KVD_PARAM_BLD *KVD_PARAM_BLD_new(void);
/* Frees the pending entries and the builder, not the values they point at. NULL does nothing. */
KORVID_API void KVD_PARAM_BLD_free(KVD_PARAM_BLD *bld);
/*
 * The array of every entry pushed so far, in push order; free it with
 * KVD_PARAM_free. The builder is emptied for reuse. NULL on failure.
 */
KORVID_API KVD_PARAM *KVD_PARAM_BLD_to_param(KVD_PARAM_BLD *bld);

/*
 * Pushes copy numbers now; strings, octets and big numbers are read when the
 * array is made, so they must live until KVD_PARAM_BLD_to_param. Keys are
 * never copied: they must outlive the array. 1 or 0.
 */
KORVID_API int KVD_PARAM_BLD_push_int(KVD_PARAM_BLD *bld, const char *key, int val);
KORVID_API int KVD_PARAM_BLD_push_uint(KVD_PARAM_BLD *bld, const char *key, unsigned int val);
KORVID_API int KVD_PARAM_BLD_push_long(KVD_PARAM_BLD *bld, const char *key, long int val);
KORVID_API int KVD_PARAM_BLD_push_ulong(KVD_PARAM_BLD *bld, const char *key, unsigned long int val);
KORVID_API int KVD_PARAM_BLD_push_int32(KVD_PARAM_BLD *bld, const char *key, int32_t val);
KORVID_API int KVD_PARAM_BLD_push_uint32(KVD_PARAM_BLD *bld, const char *key, uint32_t val);
KORVID_API int KVD_PARAM_BLD_push_int64(KVD_PARAM_BLD *bld, const char *key, int64_t val);
KORVID_API int KVD_PARAM_BLD_push_uint64(KVD_PARAM_BLD *bld, const char *key, uint64_t val);
KORVID_API int KVD_PARAM_BLD_push_size_t(KVD_PARAM_BLD *bld, const char *key, size_t val);
KORVID_API int KVD_PARAM_BLD_push_time_t(KVD_PARAM_BLD *bld, const char *key, time_t val);
KORVID_API int KVD_PARAM_BLD_push_double(KVD_PARAM_BLD *bld, const char *key, double val);
/* The number's magnitude in its own byte length; in the secure heap when the number is secure. */
KORVID_API int KVD_PARAM_BLD_push_BN(KVD_PARAM_BLD *bld, const char *key, const BIGNUM *bn);
/* As push_BN, zero-padded to sz bytes; fails when the number needs more. */
KORVID_API int KVD_PARAM_BLD_push_BN_pad(KVD_PARAM_BLD *bld, const char *key, const BIGNUM *bn, size_t sz);
/* bsize 0 means strlen(buf). A text in the secure heap is copied into the secure heap. */
KORVID_API int KVD_PARAM_BLD_push_utf8_string(KVD_PARAM_BLD *bld, const char *key, const char *buf,
                                              size_t bsize);
KORVID_API int KVD_PARAM_BLD_push_utf8_ptr(KVD_PARAM_BLD *bld, const char *key, char *buf, size_t bsize);
KORVID_API int KVD_PARAM_BLD_push_octet_string(KVD_PARAM_BLD *bld, const char *key, const void *buf,
                                               size_t bsize);
KORVID_API int KVD_PARAM_BLD_push_octet_ptr(KVD_PARAM_BLD *bld, const char *key, void *buf, size_t bsize);

KORVID_END_DECLS

#endif
