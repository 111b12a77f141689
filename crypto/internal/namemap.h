// SPDX-License-Identifier: Apache-2.0
/* The per-context map from algorithm names to numbers. */
#ifndef KVD_INTERNAL_NAMEMAP_H
#define KVD_INTERNAL_NAMEMAP_H

#include <cstddef>

#include <korvid/core.h>

typedef struct kvd_namemap_st KVD_NAMEMAP;

extern "C" {
KVD_NAMEMAP *kvd_namemap_stored(KVD_LIB_CTX *libctx);
KVD_NAMEMAP *kvd_namemap_new(void);
void kvd_namemap_free(KVD_NAMEMAP *namemap);
int kvd_namemap_empty(KVD_NAMEMAP *namemap);
int kvd_namemap_add_name(KVD_NAMEMAP *namemap, int number, const char *name);
int kvd_namemap_add_name_n(KVD_NAMEMAP *namemap, int number, const char *name, size_t name_len);
int kvd_namemap_name2num(const KVD_NAMEMAP *namemap, const char *name);
int kvd_namemap_name2num_n(const KVD_NAMEMAP *namemap, const char *name, size_t name_len);
const char *kvd_namemap_num2name(const KVD_NAMEMAP *namemap, int number, size_t idx);
int kvd_namemap_doall_names(const KVD_NAMEMAP *namemap, int number, void (*fn)(const char *name, void *data),
                            void *data);
int kvd_namemap_add_names(KVD_NAMEMAP *namemap, int number, const char *names, const char separator);
/* A copy of the text before the first ':' of algo's names; NULL on failure. */
char *kvd_algorithm_get1_first_name(const KVD_ALGORITHM_DESC *algo);
}

#endif
