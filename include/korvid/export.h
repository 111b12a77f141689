// SPDX-License-Identifier: Apache-2.0
/* Symbol visibility for the Korvid shared library. */
#ifndef KORVID_EXPORT_H
#define KORVID_EXPORT_H

#if defined(KORVID_BUILDING_LIBRARY)
#define KORVID_API __attribute__((visibility("default")))
#else
#define KORVID_API
#endif

#ifdef __cplusplus
#define KORVID_BEGIN_DECLS extern "C" {
#define KORVID_END_DECLS }
#else
#define KORVID_BEGIN_DECLS
#define KORVID_END_DECLS
#endif

/* Source position recorded by allocation and error macros. */
#define KORVID_FILE __FILE__
#define KORVID_LINE __LINE__
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define KORVID_FUNC __func__
#else
#define KORVID_FUNC "(unknown function)"
#endif

#endif
