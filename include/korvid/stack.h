// SPDX-License-Identifier: Apache-2.0
/*
 * The pointer stack. Elements are untyped pointers the stack never owns;
 * typed stacks elsewhere are this type used with casts.
 */
#ifndef KORVID_STACK_H
#define KORVID_STACK_H

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* Receives pointers to two element slots. */
typedef int (*KORVID_sk_compfunc)(const void *, const void *);
typedef void (*KORVID_sk_freefunc)(void *);
typedef void *(*KORVID_sk_copyfunc)(const void *);

/* An empty stack (cmp may be NULL); NULL when out of memory. */
KORVID_API KORVID_SK *KORVID_sk_new(KORVID_sk_compfunc cmp);
KORVID_API KORVID_SK *KORVID_sk_new_null(void);
KORVID_API KORVID_SK *KORVID_sk_new_reserve(KORVID_sk_compfunc cmp, int n);
/* Exact reservation of n more slots; 0 on failure. */
KORVID_API int KORVID_sk_reserve(KORVID_SK *st, int n);
/* Frees the stack, not the elements; NULL does nothing. */
KORVID_API void KORVID_sk_free(KORVID_SK *st);
/* Calls func on every non-NULL element, then frees the stack. */
KORVID_API void KORVID_sk_pop_free(KORVID_SK *st, KORVID_sk_freefunc func);
/* Empties the stack without touching the elements. */
KORVID_API void KORVID_sk_zero(KORVID_SK *st);
/* -1 for a NULL stack. */
KORVID_API int KORVID_sk_num(const KORVID_SK *st);
/* The element at i, or NULL when i is out of range; set returns data, or NULL out of range. */
KORVID_API void *KORVID_sk_value(const KORVID_SK *st, int i);
KORVID_API void *KORVID_sk_set(KORVID_SK *st, int i, const void *data);
/* The new count, or 0 on failure; where < 0 or >= num appends. */
KORVID_API int KORVID_sk_insert(KORVID_SK *st, const void *data, int where);
/* The new count; 0 on failure, -1 for a NULL stack. */
KORVID_API int KORVID_sk_push(KORVID_SK *st, const void *data);
KORVID_API int KORVID_sk_unshift(KORVID_SK *st, const void *data);
/* The removal calls return the element removed (now the caller's), or NULL when there is none. */
KORVID_API void *KORVID_sk_shift(KORVID_SK *st);
KORVID_API void *KORVID_sk_pop(KORVID_SK *st);
KORVID_API void *KORVID_sk_delete(KORVID_SK *st, int loc);
KORVID_API void *KORVID_sk_delete_ptr(KORVID_SK *st, const void *p);
/* Index of the first equal element, or -1; sorts first when a comparison is set. */
KORVID_API int KORVID_sk_find(KORVID_SK *st, const void *data);
/* Like find, but a miss gives the index of a neighbour of where data would go. */
KORVID_API int KORVID_sk_find_ex(KORVID_SK *st, const void *data);
KORVID_API int KORVID_sk_find_all(KORVID_SK *st, const void *data, int *pnum);
KORVID_API void KORVID_sk_sort(KORVID_SK *st);
KORVID_API int KORVID_sk_is_sorted(const KORVID_SK *st);
/* Returns the previous comparison function. */
KORVID_API KORVID_sk_compfunc KORVID_sk_set_cmp_func(KORVID_SK *sk, KORVID_sk_compfunc cmp);
/*
 * dup shares the elements; deep_copy copies each with copy_func (a failure
 * frees the copies made with free_func). NULL on failure ("malloc failure").
 */
KORVID_API KORVID_SK *KORVID_sk_dup(const KORVID_SK *st);
KORVID_API KORVID_SK *KORVID_sk_deep_copy(const KORVID_SK *st, KORVID_sk_copyfunc copy_func,
                                          KORVID_sk_freefunc free_func);

KORVID_END_DECLS

#endif
