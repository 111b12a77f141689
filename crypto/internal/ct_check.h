// SPDX-License-Identifier: Apache-2.0
/*
 * Marks secrets for the constant-time test build. There, memory given to
 * KVD_CT_POISON is undefined as far as valgrind's memcheck knows, so any
 * branch or address computed from it is reported; KVD_CT_UNPOISON makes it
 * defined again (a result about to be compared, a value that is public by
 * contract). In every other build both are no-ops.
 *
 * The client requests come from valgrind's own public header: a magic
 * instruction sequence that does nothing on real hardware, so a ct build
 * also runs correctly outside valgrind.
 */
#ifndef KVD_INTERNAL_CT_CHECK_H
#define KVD_INTERNAL_CT_CHECK_H

#if defined(KORVID_CT_CHECK) && KORVID_CT_CHECK
#include <valgrind/memcheck.h>
#define KVD_CT_POISON(p, n) ((void)VALGRIND_MAKE_MEM_UNDEFINED((p), (n)))
#define KVD_CT_UNPOISON(p, n) ((void)VALGRIND_MAKE_MEM_DEFINED((p), (n)))
/* 1 when the program runs under valgrind (the checks only bite there). */
#define KVD_CT_CHECKING() (RUNNING_ON_VALGRIND != 0)
#else
#define KVD_CT_POISON(p, n) ((void)(p), (void)(n))
#define KVD_CT_UNPOISON(p, n) ((void)(p), (void)(n))
#define KVD_CT_CHECKING() 0
#endif

#if defined(__cplusplus)
namespace kvd {
/*
 * A value computed from secrets that the caller learns anyway because it
 * leaves through the interface (whether an inverse exists, whether a number
 * fits the bytes asked for): the code may branch on it. Never for anything
 * the interface keeps hidden.
 */
template <class T>
inline T ct_declassify(T v)
{
    KVD_CT_UNPOISON(&v, sizeof(v));
    return v;
}
} // namespace kvd
#endif

#endif
