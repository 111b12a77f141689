// SPDX-License-Identifier: Apache-2.0
/*
 * The sparse array: size_t indexes to pointers, 4096-way nodes.
 */
#ifndef KVD_INTERNAL_SPARSE_ARRAY_H
#define KVD_INTERNAL_SPARSE_ARRAY_H

#include <cstddef>

extern "C" {
typedef struct kvd_sa_st KVD_SA;

KVD_SA *kvd_sa_new(void);
void kvd_sa_free(KVD_SA *sa);
/* Also frees every non-NULL value with KORVID_free. */
void kvd_sa_free_leaves(KVD_SA *sa);
size_t kvd_sa_num(const KVD_SA *sa);
void *kvd_sa_get(const KVD_SA *sa, size_t n);
int kvd_sa_set(KVD_SA *sa, size_t n, void *val);
void kvd_sa_doall(const KVD_SA *sa, void (*leaf)(size_t, void *));
void kvd_sa_doall_arg(const KVD_SA *sa, void (*leaf)(size_t, void *, void *), void *arg);
}

namespace kvd {
/* Typed view over a KVD_SA; the array does not own its values. */
template <class T>
struct SparseArray {
    KVD_SA *sa;
    T *get(size_t i) const { return static_cast<T *>(kvd_sa_get(sa, i)); }
    int set(size_t i, T *v) { return kvd_sa_set(sa, i, v); }
    size_t num() const { return kvd_sa_num(sa); }
};
}

#endif
