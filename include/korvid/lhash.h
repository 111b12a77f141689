// SPDX-License-Identifier: Apache-2.0
/*
 * The linear hash table. Items are untyped pointers the table never owns.
 */
#ifndef KORVID_LHASH_H
#define KORVID_LHASH_H

#include <stdio.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef unsigned long (*KORVID_LH_HASHFUNC)(const void *);
typedef int (*KORVID_LH_COMPFUNC)(const void *, const void *);
typedef void (*KORVID_LH_DOALL_FUNC)(void *);
typedef void (*KORVID_LH_DOALL_FUNCARG)(void *, void *);

/* NULL functions select strcmp and KORVID_LH_strhash. NULL on failure, no error queued. */
KORVID_API KORVID_LH *KORVID_LH_new(KORVID_LH_HASHFUNC h, KORVID_LH_COMPFUNC c);
/* Free the table / empty it, never the items; NULL does nothing. */
KORVID_API void KORVID_LH_free(KORVID_LH *lh);
KORVID_API void KORVID_LH_flush(KORVID_LH *lh);
/* The replaced item, or NULL; after NULL, KORVID_LH_error() tells a failure from a fresh insert. */
KORVID_API void *KORVID_LH_insert(KORVID_LH *lh, void *data);
/* The stored item equal to data (removed by delete), or NULL. */
KORVID_API void *KORVID_LH_delete(KORVID_LH *lh, const void *data);
KORVID_API void *KORVID_LH_retrieve(KORVID_LH *lh, const void *data);
/* Visits buckets from the last to the first; the callback may delete the item it is given. */
KORVID_API void KORVID_LH_doall(KORVID_LH *lh, KORVID_LH_DOALL_FUNC func);
KORVID_API void KORVID_LH_doall_arg(KORVID_LH *lh, KORVID_LH_DOALL_FUNCARG func, void *arg);
KORVID_API unsigned long KORVID_LH_num_items(const KORVID_LH *lh);
KORVID_API int KORVID_LH_error(KORVID_LH *lh);
KORVID_API unsigned long KORVID_LH_get_down_load(const KORVID_LH *lh);
KORVID_API void KORVID_LH_set_down_load(KORVID_LH *lh, unsigned long down_load);
KORVID_API unsigned long KORVID_LH_strhash(const char *c);

KORVID_API void KORVID_LH_stats(const KORVID_LH *lh, FILE *fp);
KORVID_API void KORVID_LH_node_stats(const KORVID_LH *lh, FILE *fp);
KORVID_API void KORVID_LH_node_usage_stats(const KORVID_LH *lh, FILE *fp);

/* The statistics printers, writing to a stream. */
KORVID_API void KORVID_LH_stats_bio(const KORVID_LH *lh, BIO *out);
KORVID_API void KORVID_LH_node_stats_bio(const KORVID_LH *lh, BIO *out);
KORVID_API void KORVID_LH_node_usage_stats_bio(const KORVID_LH *lh, BIO *out);

KORVID_END_DECLS

#endif
