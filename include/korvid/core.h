// SPDX-License-Identifier: Apache-2.0
/*
 * Types shared between the library core and providers: the parameter record.
 */
#ifndef KORVID_CORE_H
#define KORVID_CORE_H

#include <stddef.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/*
 * One typed parameter. Arrays end with an entry whose key is NULL. Neither
 * key nor data is owned by the entry.
 */
typedef struct kvd_param_st {
    const char *key;        /* compared case-sensitively */
    unsigned int data_type; /* KVD_PARAM_INTEGER ... */
    void *data;             /* the value's buffer; NULL asks setters for the size only */
    size_t data_size;       /* bytes at data, not counting a string terminator */
    size_t return_size;     /* written by setters; KVD_PARAM_UNMODIFIED until then */
} KVD_PARAM;

/* Return size of an entry no setter has written yet. */
#define KVD_PARAM_UNMODIFIED ((size_t)-1)

/* Data types. */
#define KVD_PARAM_INTEGER 1          /* native two's complement, any size */
#define KVD_PARAM_UNSIGNED_INTEGER 2 /* native unsigned, any size; also big numbers */
#define KVD_PARAM_REAL 3             /* a C double */
#define KVD_PARAM_UTF8_STRING 4
#define KVD_PARAM_OCTET_STRING 5
#define KVD_PARAM_UTF8_PTR 6  /* data points at a pointer to text */
#define KVD_PARAM_OCTET_PTR 7 /* data points at a pointer to bytes */
/*
 * Terminator of an array made by the builder or by duplication. Its data and
 * data_size describe the secure block freed with the array; its return_size
 * holds the byte size of the array's own block, so that KVD_PARAM_free can
 * wipe it too.
 */
#define KVD_PARAM_ALLOCATED_END 127

/* ---- Provider interface: dispatch tables, algorithm tables, handles ---- */

/* One function of a dispatch table; a table ends with function_id 0. */
typedef struct kvd_dispatch_st {
    int function_id;
    void (*function)(void);
} KVD_DISPATCH_ENTRY;

/* One implementation a provider publishes; a table ends with names == NULL. */
typedef struct kvd_algorithm_st {
    const char *algorithm_names;     /* colon-separated; the first is the canonical one */
    const char *property_definition; /* e.g. "provider=default" */
    const KVD_DISPATCH_ENTRY *implementation;
    const char *algorithm_description;
} KVD_ALGORITHM_DESC;

/* A reason of a provider's own error table; the table ends with id 0. */
typedef struct kvd_item_st {
    unsigned int id;
    void *ptr;
} KVD_ITEM;

/* What the core hands a provider to identify it; opaque. */
typedef struct kvd_core_handle_st KVD_CORE_HANDLE;

/* A provider's entry function. */
typedef int(KVD_provider_init_fn)(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in,
                                  const KVD_DISPATCH_ENTRY **out, void **provctx);

typedef int(KVD_CALLBACK)(const KVD_PARAM params[], void *arg);

KORVID_END_DECLS

#endif
