// SPDX-License-Identifier: Apache-2.0
/*
 * The name registry: names of legacy digests, ciphers and other types, with
 * aliases, looked up case-insensitively unless a type brings its own
 * functions.
 */
#include <atomic>
#include <algorithm>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/lhash.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "crypto/internal/scope.h"
#include "crypto/internal/strhash.h"
#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"
#include "crypto/internal/threads.h"

namespace {

/* At most this many aliases are followed before a lookup gives up. */
constexpr int MAX_ALIAS_HOPS = 10;

// Per-type overrides for the registry. free_func may be null, in which case only the record itself
// is freed.
struct NameFuncs {
    unsigned long (*hash_func)(const char *);
    int (*cmp_func)(const char *, const char *);
    void (*free_func)(const char *, int, const char *);
};

constinit KORVID_LH *names_lh = nullptr;
constinit KORVID_SK *name_funcs_stack = nullptr;
constinit CRYPTO_RWLOCK *obj_lock = nullptr;
// The next type number to hand out. Types below the start have no entry unless the stack was
// padded for them.
constinit int names_type_num = OBJ_NAME_TYPE_NUM;
/* Serialises the making of the registry; kept for the life of the process. */
constinit CRYPTO_RWLOCK *init_guard_lock = nullptr;

// The lock is made on first use and never freed, so it survives OBJ_NAME_cleanup.
CRYPTO_RWLOCK *init_guard()
{
    return kvd_lock_get_or_make(&init_guard_lock);
}

/* ASCII folding, matching the case-insensitive hash whatever the locale. */
int name_casecmp(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = kvd_tolower(static_cast<unsigned char>(*a));
        int cb = kvd_tolower(static_cast<unsigned char>(*b));
        // Stops at the first difference or at the shared terminator, and returns the difference of
        // the folded characters.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

const NameFuncs *funcs_of(int type)
{
    // nullptr means the type has no entry, and callers fall back to the case-insensitive defaults.
    if (name_funcs_stack == nullptr || type < 0 || type >= KORVID_sk_num(name_funcs_stack))
        return nullptr;
    return static_cast<const NameFuncs *>(KORVID_sk_value(name_funcs_stack, type));
}

unsigned long obj_name_hash(const void *p)
{
    const auto *a = static_cast<const OBJ_NAME *>(p);
    const NameFuncs *f = funcs_of(a->type);
    unsigned long ret = f != nullptr ? f->hash_func(a->name) : kvd_lh_strcasehash(a->name);
    // The type is mixed into the hash, so one name under different types need not share a bucket.
    // obj_name_cmp also tells them apart by type.
    return ret ^ static_cast<unsigned long>(a->type);
}

int obj_name_cmp(const void *pa, const void *pb)
{
    const auto *a = static_cast<const OBJ_NAME *>(pa);
    const auto *b = static_cast<const OBJ_NAME *>(pb);
    int ret = a->type - b->type;
    if (ret != 0)
        return ret;
    const NameFuncs *f = funcs_of(a->type);
    return f != nullptr ? f->cmp_func(a->name, b->name) : name_casecmp(a->name, b->name);
}

void release_record(OBJ_NAME *onp)
{
    const NameFuncs *f = funcs_of(onp->type);
    // free_func gets the name, type and data before the record itself is freed.
    if (f != nullptr && f->free_func != nullptr)
        f->free_func(onp->name, onp->type, onp->data);
    KORVID_free(onp);
}

void free_name_funcs(void *p)
{
    KORVID_free(p);
}

struct DoAllArg {
    int type;
    void (*fn)(const OBJ_NAME *, void *);
    void *arg;
};

void do_all_fn(void *item, void *p)
{
    const auto *name = static_cast<const OBJ_NAME *>(item);
    const auto *d = static_cast<const DoAllArg *>(p);
    if (name->type == d->type)
        d->fn(name, d->arg);
}

struct SortedArg {
    const OBJ_NAME **names;
    int n;
};

void collect_fn(const OBJ_NAME *name, void *p)
{
    auto *d = static_cast<SortedArg *>(p);
    // Writes without a bound. The array is sized from the count of all entries, which bounds the
    // entries of any one type.
    d->names[d->n++] = name;
}

void cleanup_fn(void *item, void *p)
{
    const auto *onp = static_cast<const OBJ_NAME *>(item);
    int type = *static_cast<const int *>(p);
    // A negative type matches every entry.
    if (onp->type == type || type < 0)
        OBJ_NAME_remove(onp->name, onp->type);
}

} // namespace

KORVID_API int OBJ_NAME_init(void)
{
    /* Made again after a full clean-up, so the registry never points at freed memory. */
    if (std::atomic_ref<KORVID_LH *>(names_lh).load(std::memory_order_acquire) != nullptr)
        return 1;
    CRYPTO_RWLOCK *guard = init_guard();
    if (!CRYPTO_THREAD_write_lock(guard))
        return 0;
    auto unlock = kvd::scope_exit([guard] { CRYPTO_THREAD_unlock(guard); });
    // Checked again under the guard, in case another thread built the table meanwhile.
    if (names_lh != nullptr)
        return 1;
    // The lock is made before the table, and freed if the table cannot be made.
    obj_lock = CRYPTO_THREAD_lock_new();
    KORVID_LH *lh = obj_lock != nullptr ? KORVID_LH_new(obj_name_hash, obj_name_cmp) : nullptr;
    if (lh == nullptr) {
        CRYPTO_THREAD_lock_free(obj_lock);
        obj_lock = nullptr;
        return 0;
    }
    /* Published last: a thread that sees the table sees its lock too. */
    std::atomic_ref<KORVID_LH *>(names_lh).store(lh, std::memory_order_release);
    return 1;
}

KORVID_API int OBJ_NAME_new_index(unsigned long (*hash_func)(const char *),
                                  int (*cmp_func)(const char *, const char *),
                                  void (*free_func)(const char *, int, const char *))
{
    if (!OBJ_NAME_init())
        return 0;
    if (!CRYPTO_THREAD_write_lock(obj_lock))
        return 0;

    int ret = 0;
    if (name_funcs_stack == nullptr && (name_funcs_stack = KORVID_sk_new_null()) == nullptr) {
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
        goto out;
    }
    // The returned value is the new type number.
    ret = names_type_num++;
    // Pads the stack with default entries so that the stack index equals the type. The first call
    // also fills entries for every type below the new one.
    for (int i = KORVID_sk_num(name_funcs_stack); i < names_type_num; i++) {
        auto *nf = static_cast<NameFuncs *>(KORVID_zalloc(sizeof(NameFuncs)));
        if (nf == nullptr) {
            KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
            ret = 0;
            goto out;
        }
        nf->hash_func = kvd_lh_strcasehash;
        nf->cmp_func = name_casecmp;
        if (!KORVID_sk_push(name_funcs_stack, nf)) {
            KORVID_free(nf);
            KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
            ret = 0;
            goto out;
        }
    }
    {
        // Only non-null arguments replace the defaults.
        auto *nf = static_cast<NameFuncs *>(KORVID_sk_value(name_funcs_stack, ret));
        if (hash_func != nullptr)
            nf->hash_func = hash_func;
        if (cmp_func != nullptr)
            nf->cmp_func = cmp_func;
        if (free_func != nullptr)
            nf->free_func = free_func;
    }
out:
    CRYPTO_THREAD_unlock(obj_lock);
    return ret;
}

KORVID_API int OBJ_NAME_add(const char *name, int type, const char *data)
{
    if (!OBJ_NAME_init())
        return 0;
    // The alias flag travels in the type argument and is split off here.
    int alias = type & OBJ_NAME_ALIAS;
    type &= ~OBJ_NAME_ALIAS;

    auto *onp = static_cast<OBJ_NAME *>(KORVID_malloc(sizeof(OBJ_NAME)));
    if (onp == nullptr)
        return 0;
    // name and data are stored as pointers, not copied, so they must outlive the entry.
    onp->name = name;
    onp->alias = alias;
    onp->type = type;
    onp->data = data;

    if (!CRYPTO_THREAD_write_lock(obj_lock)) {
        KORVID_free(onp);
        return 0;
    }
    int ok = 1;
    // The insert returns the record it replaced, which is released. A null result with an error
    // set means the insert failed.
    auto *ret = static_cast<OBJ_NAME *>(KORVID_LH_insert(names_lh, onp));
    if (ret != nullptr) {
        release_record(ret);
    } else if (KORVID_LH_error(names_lh)) {
        KORVID_free(onp);
        ok = 0;
    }
    CRYPTO_THREAD_unlock(obj_lock);
    return ok;
}

KORVID_API const char *OBJ_NAME_get(const char *name, int type)
{
    if (name == nullptr)
        return nullptr;
    if (!OBJ_NAME_init())
        return nullptr;
    if (!CRYPTO_THREAD_read_lock(obj_lock))
        return nullptr;

    int alias = type & OBJ_NAME_ALIAS;
    OBJ_NAME on{};
    on.type = type & ~OBJ_NAME_ALIAS;
    on.name = name;
    const char *value = nullptr;
    // Aliases are followed unless the caller sets OBJ_NAME_ALIAS. An alias's data is the name it
    // points to. Past MAX_ALIAS_HOPS the lookup gives nullptr, so a loop like a to b to a ends.
    for (int hops = 0;;) {
        const auto *ret = static_cast<const OBJ_NAME *>(KORVID_LH_retrieve(names_lh, &on));
        if (ret == nullptr)
            break;
        if (ret->alias && !alias) {
            if (++hops > MAX_ALIAS_HOPS)
                break;
            on.name = ret->data;
        } else {
            value = ret->data;
            break;
        }
    }
    CRYPTO_THREAD_unlock(obj_lock);
    return value;
}

KORVID_API int OBJ_NAME_remove(const char *name, int type)
{
    if (!OBJ_NAME_init())
        return 0;
    if (!CRYPTO_THREAD_write_lock(obj_lock))
        return 0;
    OBJ_NAME on{};
    on.type = type & ~OBJ_NAME_ALIAS;
    on.name = name;
    // Only the record itself is removed. Aliases that point at it stay and then resolve to
    // nothing.
    auto *ret = static_cast<OBJ_NAME *>(KORVID_LH_delete(names_lh, &on));
    if (ret != nullptr)
        release_record(ret);
    CRYPTO_THREAD_unlock(obj_lock);
    return ret != nullptr ? 1 : 0;
}

KORVID_API void OBJ_NAME_do_all(int type, void (*fn)(const OBJ_NAME *, void *arg), void *arg)
{
    // Walks without taking obj_lock.
    if (names_lh == nullptr)
        return;
    DoAllArg d{type, fn, arg};
    KORVID_LH_doall_arg(names_lh, do_all_fn, &d);
}

KORVID_API void OBJ_NAME_do_all_sorted(int type, void (*fn)(const OBJ_NAME *, void *arg), void *arg)
{
    if (names_lh == nullptr)
        return;
    // The count covers all types, so it is enough for any single type.
    unsigned long n = KORVID_LH_num_items(names_lh);
    if (n == 0)
        return;
    SortedArg d{static_cast<const OBJ_NAME **>(KORVID_malloc(sizeof(OBJ_NAME *) * n)), 0};
    /* The walk has no way to report a failure. */
    if (d.names == nullptr)
        return;
    OBJ_NAME_do_all(type, collect_fn, &d);
    // Sorted with strcmp, which is case-sensitive, even though lookups ignore case.
    std::sort(d.names, d.names + d.n,
              [](const OBJ_NAME *a, const OBJ_NAME *b) { return std::strcmp(a->name, b->name) < 0; });
    for (int i = 0; i < d.n; i++)
        fn(d.names[i], arg);
    KORVID_free(d.names);
}

KORVID_API void OBJ_NAME_cleanup(int type)
{
    if (names_lh == nullptr)
        return;
    unsigned long down_load = KORVID_LH_get_down_load(names_lh);
    // A down-load of zero keeps the table from shrinking while cleanup_fn deletes entries during
    // the walk. The old value is restored afterwards.
    KORVID_LH_set_down_load(names_lh, 0);
    KORVID_LH_doall_arg(names_lh, cleanup_fn, &type);
    // A negative type frees everything and restarts the type numbering. The next OBJ_NAME_init
    // then builds a new table.
    if (type < 0) {
        KORVID_LH_free(names_lh);
        KORVID_sk_pop_free(name_funcs_stack, free_name_funcs);
        CRYPTO_THREAD_lock_free(obj_lock);
        names_lh = nullptr;
        name_funcs_stack = nullptr;
        obj_lock = nullptr;
        names_type_num = OBJ_NAME_TYPE_NUM;
    } else {
        KORVID_LH_set_down_load(names_lh, down_load);
    }
}
