// SPDX-License-Identifier: Apache-2.0
/*
 * Property definitions and queries: interned names and values, parsing,
 * matching, merging, the definition cache, and the method store.
 */
#ifndef KVD_INTERNAL_PROPERTY_H
#define KVD_INTERNAL_PROPERTY_H

#include <cstddef>
#include <cstdint>

#include <korvid/provider.h>

typedef struct kvd_property_definition_st KVD_PROPERTY_DEFINITION;
typedef struct kvd_property_list_st KVD_PROPERTY_LIST;
typedef struct kvd_method_store_st KVD_METHOD_STORE;

typedef int KVD_PROPERTY_IDX;

enum { KVD_PROPERTY_TYPE_STRING = 0, KVD_PROPERTY_TYPE_NUMBER = 1, KVD_PROPERTY_TYPE_VALUE_UNDEFINED = 2 };
enum { KVD_PROPERTY_OPER_EQ = 0, KVD_PROPERTY_OPER_NE = 1, KVD_PROPERTY_OVERRIDE = 2 };

/* Value indices of "yes" and "no": the first two values every context registers. */
#define KVD_PROPERTY_TRUE 1
#define KVD_PROPERTY_FALSE 2

struct kvd_property_definition_st {
    KVD_PROPERTY_IDX name_idx;
    int type;
    int oper;
    unsigned int optional : 1;
    union {
        int64_t int_val;
        KVD_PROPERTY_IDX str_val;
    } v;
};

struct kvd_property_list_st {
    int num_properties;
    unsigned int has_optional : 1;
    KVD_PROPERTY_DEFINITION properties[1];
};

extern "C" {
/* Interned texts: index from 1 in order of first use, 0 for unknown. */
KVD_PROPERTY_IDX kvd_property_name(KVD_LIB_CTX *ctx, const char *s, int create);
KVD_PROPERTY_IDX kvd_property_value(KVD_LIB_CTX *ctx, const char *s, int create);
const char *kvd_property_name_str(KVD_LIB_CTX *ctx, KVD_PROPERTY_IDX idx);
const char *kvd_property_value_str(KVD_LIB_CTX *ctx, KVD_PROPERTY_IDX idx);
/* Registers the predefined names and values of a new context. */
int kvd_property_parse_init(KVD_LIB_CTX *ctx);

KVD_PROPERTY_LIST *kvd_parse_property(KVD_LIB_CTX *ctx, const char *defn);
KVD_PROPERTY_LIST *kvd_parse_query(KVD_LIB_CTX *ctx, const char *s, int create_values);
void kvd_property_free(KVD_PROPERTY_LIST *p);
KVD_PROPERTY_LIST *kvd_property_merge(const KVD_PROPERTY_LIST *a, const KVD_PROPERTY_LIST *b);
/* Score of query against defn: the matched terms, or -1 when a required term fails. */
int kvd_property_match_count(const KVD_PROPERTY_LIST *query, const KVD_PROPERTY_LIST *defn);
int kvd_property_has_optional(const KVD_PROPERTY_LIST *query);
int kvd_property_is_enabled(KVD_LIB_CTX *ctx, const char *property_name, const KVD_PROPERTY_LIST *prop_list);
const KVD_PROPERTY_DEFINITION *kvd_property_find_property(const KVD_PROPERTY_LIST *list, KVD_LIB_CTX *libctx,
                                                          const char *name);
int kvd_property_get_type(const KVD_PROPERTY_DEFINITION *prop);
const char *kvd_property_get_string_value(KVD_LIB_CTX *libctx, const KVD_PROPERTY_DEFINITION *prop);
int64_t kvd_property_get_number_value(const KVD_PROPERTY_DEFINITION *prop);
/* Writes the list as text (cut to bufsize); returns the size needed with the terminator, 0 on failure. */
size_t kvd_property_list_to_string(KVD_LIB_CTX *ctx, const KVD_PROPERTY_LIST *list, char *buf,
                                   size_t bufsize);

/* Definition cache: text to parsed list, owned by the cache. */
KVD_PROPERTY_LIST *kvd_prop_defn_get(KVD_LIB_CTX *ctx, const char *prop);
int kvd_prop_defn_set(KVD_LIB_CTX *ctx, const char *prop, KVD_PROPERTY_LIST *pl);

/* The context's default query (an address to replace it through); NULL on failure. */
KVD_PROPERTY_LIST **kvd_ctx_global_properties(KVD_LIB_CTX *ctx, int loadconfig);
int kvd_global_properties_no_mirrored(KVD_LIB_CTX *libctx);
void kvd_global_properties_stop_mirroring(KVD_LIB_CTX *libctx);

/* ---- Method store ---- */
KVD_METHOD_STORE *kvd_method_store_new(KVD_LIB_CTX *ctx);
void kvd_method_store_free(KVD_METHOD_STORE *store);
int kvd_method_store_add(KVD_METHOD_STORE *store, const KVD_PROVIDER *prov, int nid, const char *properties,
                         void *method, int (*method_up_ref)(void *), void (*method_destruct)(void *));
int kvd_method_store_remove(KVD_METHOD_STORE *store, int nid, const void *method);
int kvd_method_store_fetch(KVD_METHOD_STORE *store, int nid, const char *prop_query, void **method);
void kvd_method_store_do_all(KVD_METHOD_STORE *store, void (*fn)(int id, void *method, void *arg),
                             void *fnarg);
int kvd_method_store_cache_get(KVD_METHOD_STORE *store, int nid, const char *prop_query, void **result);
int kvd_method_store_cache_set(KVD_METHOD_STORE *store, int nid, const char *prop_query, void *result,
                               int (*method_up_ref)(void *), void (*method_destruct)(void *));
int kvd_method_store_flush_cache(KVD_METHOD_STORE *store, int all);
/* Number of cached query results (for tests and statistics). */
size_t kvd_method_store_cache_count(const KVD_METHOD_STORE *store);
}

#endif
