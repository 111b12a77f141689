// SPDX-License-Identifier: Apache-2.0
/*
 * The frame every fetched method family shares: a base with the reference
 * count, name number, description and provider, and a constexpr slot table
 * per family that one decoder reads into the family's function members.
 * A new family is its slot table, its required-set rule and its operations.
 */
#ifndef KVD_INTERNAL_METHOD_H
#define KVD_INTERNAL_METHOD_H

#include <span>
#include <type_traits>

#include <korvid/core.h>
#include <korvid/crypto.h>

#include "crypto/internal/err.h"
#include "crypto/internal/namemap.h"
#include "crypto/internal/provider.h"

namespace kvd {

/* What every method object carries, whichever operation it serves. */
struct MethodBase {
    int name_id;
    char *type_name;
    const char *description;
    KVD_PROVIDER *prov;
    int refcnt;
    CRYPTO_RWLOCK *lock;
};

using RawFunction = void (*)(void);

/* One dispatch id of a family: which member it fills and whether it counts toward the required set. */
template <class M>
struct MethodSlot {
    int function_id;
    /* Stores fn unless the member is already set (the first entry of an id wins); true when stored. */
    bool (*take)(M &m, RawFunction fn);
    bool required;
};

template <auto Member, class M>
bool take_slot(M &m, RawFunction fn)
{
    auto &field = m.*Member;
    if (field != nullptr)
        return false;
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(fn);
    return true;
}

/* A slot for member Member of M, filled by function_id. */
template <class M, auto Member>
constexpr MethodSlot<M> slot(int function_id, bool required = false)
{
    return {function_id, &take_slot<Member, M>, required};
}

template <class M>
struct MethodFamily {
    std::span<const MethodSlot<M>> slots;
    /* The family's rule on which functions a table must have, given how many required ones it gave. */
    bool (*complete)(const M &m, int required_given);
    int err_lib;
    int bad_table_reason;
};

/*
 * Reads a provider's dispatch table into m: unknown ids are ignored, a
 * repeated id keeps its first function. Raises the family's reason and
 * returns false when the table breaks the family's required-set rule.
 */
template <class M>
[[nodiscard]] bool decode_dispatch(M &m, const KVD_DISPATCH_ENTRY *fns, const MethodFamily<M> &family)
{
    int required_given = 0;
    for (; fns->function_id != 0; fns++) {
        for (const MethodSlot<M> &s : family.slots) {
            if (s.function_id != fns->function_id)
                continue;
            if (s.take(m, fns->function) && s.required)
                required_given++;
            break;
        }
    }
    if (!family.complete(m, required_given)) {
        KVD_RAISE(family.err_lib, family.bad_table_reason);
        return false;
    }
    return true;
}

/* A zeroed method object with its lock and one reference; NULL (nothing raised) on failure. */
template <class M>
M *method_new()
{
    static_assert(std::is_base_of_v<MethodBase, M>);
    auto *m = static_cast<M *>(KORVID_zalloc(sizeof(M)));
    if (m == nullptr)
        return nullptr;
    m->lock = CRYPTO_THREAD_lock_new();
    if (m->lock == nullptr) {
        KORVID_free(m);
        return nullptr;
    }
    m->refcnt = 1;
    return m;
}

/* Names, description and a provider reference from the algorithm entry. */
[[nodiscard]] inline bool method_set_origin(MethodBase &m, int name_id, const KVD_ALGORITHM_DESC *algodef,
                                            KVD_PROVIDER *prov)
{
    m.name_id = name_id;
    if ((m.type_name = kvd_algorithm_get1_first_name(algodef)) == nullptr)
        return false;
    m.description = algodef->algorithm_description;
    if (prov != nullptr && !kvd_provider_up_ref(prov))
        return false;
    m.prov = prov;
    return true;
}

inline int method_up_ref(MethodBase &m)
{
    int ref = 0;
    return CRYPTO_atomic_add(&m.refcnt, 1, &ref, m.lock);
}

/*
 * Drops one reference. On the last one releases what the base holds and
 * returns true: the caller then frees its own members and the object.
 */
inline bool method_release(MethodBase &m)
{
    int ref = 0;
    CRYPTO_atomic_add(&m.refcnt, -1, &ref, m.lock);
    if (ref > 0)
        return false;
    KORVID_free(m.type_name);
    m.type_name = nullptr;
    kvd_provider_free(m.prov);
    m.prov = nullptr;
    CRYPTO_THREAD_lock_free(m.lock);
    m.lock = nullptr;
    return true;
}

} // namespace kvd

#endif
