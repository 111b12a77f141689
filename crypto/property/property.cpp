// SPDX-License-Identifier: Apache-2.0
/*
 * The method store: per method id, the implementations providers offered
 * with their parsed definitions, and a bounded cache of query results so a
 * repeated fetch costs one sparse-array lookup and one hash lookup.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/lhash.h>
#include <korvid/stack.h>

#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/provider.h"
#include "crypto/internal/sparse_array.h"
#include "crypto/property/property_local.h"

namespace {

/* Beyond this many cached results the next insertion drops a random half. */
constexpr size_t impl_cache_flush_threshold = 500;

// Each Impl and QueryEntry holds one reference to method. methodref_up takes that reference, and
// methodref_free drops it through the stored destructor.
struct MethodRef {
    void *method;
    int (*up_ref)(void *);
    void (*free)(void *);
};

// properties points into the definition cache and is not owned, so impl_free releases only the
// method. Two Impls share the same pointer when their definition texts match.
struct Impl {
    const KVD_PROVIDER *provider;
    const KVD_PROPERTY_LIST *properties;
    MethodRef method;
};

// This uses the same layout as PropDefnElem: query points at body, which is stretched by the
// query's length.
struct QueryEntry {
    const char *query;
    MethodRef method;
    char body[1];
};

// Insertion order of impls matters: kvd_method_store_fetch prefers the earliest implementation on
// equal scores.
struct Algorithm {
    int nid;
    KORVID_SK *impls; /* of Impl, in insertion order */
    KORVID_LH *cache; /* of QueryEntry */
};

struct GlobalProperties {
    KVD_PROPERTY_LIST *list;
    unsigned int no_mirrored : 1;
};

bool methodref_up(MethodRef *m)
{
    return m->up_ref(m->method) != 0;
}

void methodref_free(MethodRef *m)
{
    m->free(m->method);
}

void impl_free(void *v)
{
    auto *impl = static_cast<Impl *>(v);
    if (impl != nullptr) {
        methodref_free(&impl->method);
        KORVID_free(impl);
    }
}

void impl_cache_free(void *v)
{
    auto *elem = static_cast<QueryEntry *>(v);
    if (elem != nullptr) {
        methodref_free(&elem->method);
        KORVID_free(elem);
    }
}

unsigned long query_hash(const void *a)
{
    return KORVID_LH_strhash(static_cast<const QueryEntry *>(a)->query);
}

int query_cmp(const void *a, const void *b)
{
    return std::strcmp(static_cast<const QueryEntry *>(a)->query, static_cast<const QueryEntry *>(b)->query);
}

void *global_properties_new(KVD_LIB_CTX *)
{
    return KORVID_zalloc(sizeof(GlobalProperties));
}

void global_properties_free(void *vglobp)
{
    auto *globp = static_cast<GlobalProperties *>(vglobp);
    kvd_property_free(globp->list);
    KORVID_free(globp);
}

constexpr KVD_LIB_CTX_METHOD global_properties_method = {KVD_LIB_CTX_METHOD_DEFAULT_PRIORITY,
                                                         global_properties_new, global_properties_free};

GlobalProperties *global_properties(KVD_LIB_CTX *ctx)
{
    return static_cast<GlobalProperties *>(
        kvd_lib_ctx_get_data(ctx, KVD_LIB_CTX_GLOBAL_PROPERTIES, &global_properties_method));
}

} // namespace

// cache_nelem counts QueryEntry items over all algorithms. need_flush is set by
// kvd_method_store_cache_set once the count reaches the threshold, and is acted on at the next
// set. lock guards algs, the caches and both counters.
struct kvd_method_store_st {
    KVD_LIB_CTX *ctx;
    size_t cache_nelem;
    kvd::SparseArray<Algorithm> algs;
    int need_flush;
    CRYPTO_RWLOCK *lock;
};

namespace {

// This frees the implementations, dropping their method references, then the cached results, then
// the Algorithm. The slot is left set, so this only suits a walk that frees the whole array
// afterwards.
void alg_cleanup(size_t, void *v, void *)
{
    auto *a = static_cast<Algorithm *>(v);
    if (a == nullptr)
        return;
    KORVID_sk_pop_free(a->impls, impl_free);
    KORVID_LH_doall(a->cache, impl_cache_free);
    KORVID_LH_free(a->cache);
    KORVID_free(a);
}

/* Emptying slots in place allocates nothing, so flushing everything cannot fail half-way. */
void alg_remove(size_t idx, void *v, void *arg)
{
    alg_cleanup(idx, v, nullptr);
    static_cast<KVD_METHOD_STORE *>(arg)->algs.set(idx, nullptr);
}

// The cast relies on every public entry point rejecting nid <= 0 first.
Algorithm *method_store_retrieve(KVD_METHOD_STORE *store, int nid)
{
    return store->algs.get(static_cast<size_t>(nid));
}

// The count is reduced before the table empties. Entries are freed first, because flushing only
// unlinks them.
void method_cache_flush_alg(KVD_METHOD_STORE *store, Algorithm *alg)
{
    store->cache_nelem -= KORVID_LH_num_items(alg->cache);
    KORVID_LH_doall(alg->cache, impl_cache_free);
    KORVID_LH_flush(alg->cache);
}

void method_cache_flush(KVD_METHOD_STORE *store, int nid)
{
    Algorithm *alg = method_store_retrieve(store, nid);
    if (alg != nullptr)
        method_cache_flush_alg(store, alg);
}

void flush_alg_cache(size_t, void *v, void *arg)
{
    method_cache_flush_alg(static_cast<KVD_METHOD_STORE *>(arg), static_cast<Algorithm *>(v));
}

struct ImplCacheFlush {
    KORVID_LH *cache;
    size_t nelem;
    uint32_t seed;
};

/* xorshift32: a cheap random bit per entry, enough to drop about half. */
void impl_cache_flush_cache(void *v, void *varg)
{
    auto *c = static_cast<QueryEntry *>(v);
    auto *state = static_cast<ImplCacheFlush *>(varg);
    // This is xorshift32. From seed 1: 1 ^ (1<<13) = 8193; 8193 >> 17 is 0, so the value is
    // unchanged; 8193 ^ (8193<<5) = 270369. That is odd, so the first entry is dropped.
    uint32_t n = state->seed;
    n ^= n << 13;
    n ^= n >> 17;
    n ^= n << 5;
    state->seed = n;
    if ((n & 1) != 0)
        impl_cache_free(KORVID_LH_delete(state->cache, c));
    else
        state->nelem++;
}

void impl_cache_flush_one_alg(size_t, void *v, void *varg)
{
    // cache is switched per algorithm so that deletions in the callback hit the table being
    // walked. nelem accumulates survivors over all algorithms.
    auto *alg = static_cast<Algorithm *>(v);
    auto *state = static_cast<ImplCacheFlush *>(varg);
    state->cache = alg->cache;
    KORVID_LH_doall_arg(alg->cache, impl_cache_flush_cache, state);
}

void method_cache_flush_some(KVD_METHOD_STORE *store)
{
    // Cached results are being dropped, so the providers' operation bits are cleared too. A zero
    // seed becomes 1, because xorshift keeps 0 at 0 forever and would then drop nothing.
    ImplCacheFlush state = {};
    kvd_provider_clear_all_operation_bits(store->ctx);
    state.seed = KORVID_rdtsc();
    if (state.seed == 0)
        state.seed = 1;
    store->need_flush = 0;
    kvd_sa_doall_arg(store->algs.sa, impl_cache_flush_one_alg, &state);
    // After the walk the count is exactly the number of surviving entries.
    store->cache_nelem = state.nelem;
}

struct DoAllArg {
    void (*fn)(int id, void *method, void *arg);
    void *fnarg;
};

// This calls fn once per implementation, in insertion order, passing the algorithm's nid. No store
// lock is taken here or in kvd_method_store_do_all.
void alg_do_one(size_t, void *v, void *varg)
{
    auto *alg = static_cast<Algorithm *>(v);
    auto *a = static_cast<DoAllArg *>(varg);
    for (int i = 0; i < KORVID_sk_num(alg->impls); i++) {
        auto *impl = static_cast<Impl *>(KORVID_sk_value(alg->impls, i));
        a->fn(alg->nid, impl->method.method, a->fnarg);
    }
}

} // namespace

extern "C" {

// The address is returned so callers can replace the list itself. With loadconfig, a failed
// configuration load returns null.
KVD_PROPERTY_LIST **kvd_ctx_global_properties(KVD_LIB_CTX *libctx, int loadconfig)
{
    if (loadconfig && !KORVID_init_crypto(INIT_OPT_CONFIG, nullptr))
        return nullptr;
    GlobalProperties *globp = global_properties(libctx);
    return globp != nullptr ? &globp->list : nullptr;
}

int kvd_global_properties_no_mirrored(KVD_LIB_CTX *libctx)
{
    GlobalProperties *globp = global_properties(libctx);
    return globp != nullptr && globp->no_mirrored ? 1 : 0;
}

void kvd_global_properties_stop_mirroring(KVD_LIB_CTX *libctx)
{
    GlobalProperties *globp = global_properties(libctx);
    if (globp != nullptr)
        globp->no_mirrored = 1;
}

KVD_METHOD_STORE *kvd_method_store_new(KVD_LIB_CTX *ctx)
{
    // Zeroed memory starts cache_nelem and need_flush at 0, and it leaves sa and lock null, so
    // kvd_method_store_free can take a half-built store.
    auto *res = static_cast<KVD_METHOD_STORE *>(KORVID_zalloc(sizeof(KVD_METHOD_STORE)));
    if (res == nullptr)
        return nullptr;
    res->ctx = ctx;
    res->algs.sa = kvd_sa_new();
    res->lock = CRYPTO_THREAD_lock_new();
    if (res->algs.sa == nullptr || res->lock == nullptr) {
        kvd_method_store_free(res);
        return nullptr;
    }
    return res;
}

void kvd_method_store_free(KVD_METHOD_STORE *store)
{
    if (store == nullptr)
        return;
    if (store->algs.sa != nullptr)
        kvd_sa_doall_arg(store->algs.sa, alg_cleanup, store);
    kvd_sa_free(store->algs.sa);
    CRYPTO_THREAD_lock_free(store->lock);
    KORVID_free(store);
}

// The store takes its own method reference before locking, and every failure path drops it through
// impl_free. A second add with the same provider and the same parsed list returns 0. The shared
// definition cache makes pointer equality enough for that test.
int kvd_method_store_add(KVD_METHOD_STORE *store, const KVD_PROVIDER *prov, int nid, const char *properties,
                         void *method, int (*method_up_ref)(void *), void (*method_destruct)(void *))
{
    if (nid <= 0 || method == nullptr || store == nullptr || prov == nullptr)
        return 0;
    if (properties == nullptr)
        properties = "";

    auto *impl = static_cast<Impl *>(KORVID_malloc(sizeof(Impl)));
    if (impl == nullptr)
        return 0;
    impl->method = {method, method_up_ref, method_destruct};
    if (!methodref_up(&impl->method)) {
        KORVID_free(impl);
        return 0;
    }
    impl->provider = prov;

    if (!CRYPTO_THREAD_write_lock(store->lock)) {
        impl_free(impl);
        return 0;
    }
    // On a miss the text is parsed and handed to the definition cache, which then owns pl. If
    // storing fails, pl is freed here instead.
    impl->properties = kvd_prop_defn_get(store->ctx, properties);
    if (impl->properties == nullptr) {
        KVD_PROPERTY_LIST *pl = kvd_parse_property(store->ctx, properties);
        if (pl == nullptr || !kvd_prop_defn_set(store->ctx, properties, pl)) {
            kvd_property_free(pl);
            CRYPTO_THREAD_unlock(store->lock);
            impl_free(impl);
            return 0;
        }
        impl->properties = pl;
    }

    Algorithm *alg = method_store_retrieve(store, nid);
    bool existed = alg != nullptr;
    if (alg == nullptr) {
        // Zeroed memory keeps impls and cache null until they are created, so the cleanup below
        // frees only what exists.
        alg = static_cast<Algorithm *>(KORVID_zalloc(sizeof(Algorithm)));
        if (alg == nullptr || (alg->impls = KORVID_sk_new_null()) == nullptr
            || (alg->cache = KORVID_LH_new(query_hash, query_cmp)) == nullptr
            || !store->algs.set(static_cast<size_t>(nid), alg)) {
            if (alg != nullptr) {
                KORVID_sk_free(alg->impls);
                KORVID_LH_free(alg->cache);
                KORVID_free(alg);
            }
            CRYPTO_THREAD_unlock(store->lock);
            impl_free(impl);
            return 0;
        }
        alg->nid = nid;
    }

    /* A duplicate changes nothing, so it need not cost a flush of the caches. */
    for (int i = 0; i < KORVID_sk_num(alg->impls); i++) {
        auto *tmpimpl = static_cast<Impl *>(KORVID_sk_value(alg->impls, i));
        if (tmpimpl->provider == impl->provider && tmpimpl->properties == impl->properties) {
            CRYPTO_THREAD_unlock(store->lock);
            impl_free(impl);
            return 0;
        }
    }
    if (KORVID_sk_push(alg->impls, impl) <= 0) {
        CRYPTO_THREAD_unlock(store->lock);
        impl_free(impl);
        return 0;
    }
    // A new algorithm has an empty cache, so only an existing one can hold results that the new
    // implementation could change.
    if (existed) {
        kvd_provider_clear_all_operation_bits(store->ctx);
        method_cache_flush_alg(store, alg);
    }
    CRYPTO_THREAD_unlock(store->lock);
    return 1;
}

int kvd_method_store_remove(KVD_METHOD_STORE *store, int nid, const void *method)
{
    if (nid <= 0 || method == nullptr || store == nullptr)
        return 0;
    if (!CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    // Caches and operation bits are cleared even when no implementation matches. The match is by
    // method pointer identity.
    kvd_provider_clear_all_operation_bits(store->ctx);
    method_cache_flush(store, nid);
    Algorithm *alg = method_store_retrieve(store, nid);
    if (alg != nullptr) {
        for (int i = 0; i < KORVID_sk_num(alg->impls); i++) {
            auto *impl = static_cast<Impl *>(KORVID_sk_value(alg->impls, i));
            if (impl->method.method == method) {
                KORVID_sk_delete(alg->impls, i);
                // The lock is released before impl_free, so the method's destructor runs outside
                // it.
                CRYPTO_THREAD_unlock(store->lock);
                impl_free(impl);
                return 1;
            }
        }
    }
    CRYPTO_THREAD_unlock(store->lock);
    return 0;
}

void kvd_method_store_do_all(KVD_METHOD_STORE *store, void (*fn)(int id, void *method, void *arg),
                             void *fnarg)
{
    if (store == nullptr)
        return;
    DoAllArg a = {fn, fnarg};
    /* The sparse array walks its indices in ascending order. */
    kvd_sa_doall_arg(store->algs.sa, alg_do_one, &a);
}

// Steps run in order: parse the query, merge it with the global properties, then pick an
// implementation. When no query is given, the global list itself serves as pq.
int kvd_method_store_fetch(KVD_METHOD_STORE *store, int nid, const char *prop_query, void **method)
{
    KORVID_init_crypto(INIT_OPT_CONFIG, nullptr);
    if (nid <= 0 || method == nullptr || store == nullptr)
        return 0;
    if (!CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    Algorithm *alg = method_store_retrieve(store, nid);
    if (alg == nullptr) {
        CRYPTO_THREAD_unlock(store->lock);
        return 0;
    }
    KVD_PROPERTY_LIST *pq = nullptr;
    if (prop_query != nullptr) {
        pq = kvd_parse_query(store->ctx, prop_query, 0);
        /*
         * A query that does not parse must not be answered as if none was
         * given: a mistyped "fips=yes" would return any implementation.
         */
        if (pq == nullptr) {
            CRYPTO_THREAD_unlock(store->lock);
            return 0;
        }
    }
    KVD_PROPERTY_LIST **plp = kvd_ctx_global_properties(store->ctx, 0);
    if (plp != nullptr && *plp != nullptr) {
        if (pq == nullptr) {
            pq = *plp;
        } else {
            KVD_PROPERTY_LIST *p2 = kvd_property_merge(pq, *plp);
            kvd_property_free(pq);
            if (p2 == nullptr) {
                CRYPTO_THREAD_unlock(store->lock);
                return 0;
            }
            pq = p2;
        }
    }

    Impl *best_impl = nullptr;
    // With neither a query nor global properties, the earliest implementation added wins.
    if (pq == nullptr) {
        best_impl = static_cast<Impl *>(KORVID_sk_value(alg->impls, 0));
    } else {
        // best starts at -1, so an implementation scoring below 0 is never picked. Without
        // optional properties, the first implementation scoring 0 or more ends the search.
        // Otherwise the scan continues, and only a strictly higher score replaces the current
        // pick, so ties keep the earlier one.
        int best = -1;
        bool optional = kvd_property_has_optional(pq);
        for (int j = 0; j < KORVID_sk_num(alg->impls); j++) {
            auto *impl = static_cast<Impl *>(KORVID_sk_value(alg->impls, j));
            int score = kvd_property_match_count(pq, impl->properties);
            if (score > best) {
                best_impl = impl;
                best = score;
                if (!optional)
                    break;
            }
        }
    }
    int ret = 0;
    // The caller receives its own reference and must release it.
    if (best_impl != nullptr && methodref_up(&best_impl->method)) {
        *method = best_impl->method.method;
        ret = 1;
    }
    CRYPTO_THREAD_unlock(store->lock);
    // pq is freed unless it is the global list, which stays owned by the context.
    if (plp == nullptr || pq != *plp)
        kvd_property_free(pq);
    return ret;
}

// With all set, whole algorithms are removed, implementations included, so later fetches find
// nothing until providers add again. Otherwise only the query caches are emptied.
int kvd_method_store_flush_cache(KVD_METHOD_STORE *store, int all)
{
    if (!CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    kvd_provider_clear_all_operation_bits(store->ctx);
    if (all) {
        kvd_sa_doall_arg(store->algs.sa, alg_remove, store);
    } else {
        kvd_sa_doall_arg(store->algs.sa, flush_alg_cache, store);
    }
    store->cache_nelem = 0;
    CRYPTO_THREAD_unlock(store->lock);
    return 1;
}

int kvd_method_store_cache_get(KVD_METHOD_STORE *store, int nid, const char *prop_query, void **method)
{
    if (nid <= 0 || store == nullptr)
        return 0;
    if (!CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    int res = 0;
    Algorithm *alg = method_store_retrieve(store, nid);
    if (alg != nullptr) {
        QueryEntry elem;
        // A null query is looked up as "". kvd_method_store_cache_set stores nothing for null, so
        // it hits only an entry that was set for "".
        elem.query = prop_query != nullptr ? prop_query : "";
        auto *r = static_cast<QueryEntry *>(KORVID_LH_retrieve(alg->cache, &elem));
        if (r != nullptr && methodref_up(&r->method)) {
            *method = r->method.method;
            res = 1;
        }
    }
    CRYPTO_THREAD_unlock(store->lock);
    return res;
}

// A null method deletes the cached entry for the query. Any pending random halving runs before
// this insertion. For example, the 500th counted entry sets need_flush, and the next call drops
// about half before adding its own.
int kvd_method_store_cache_set(KVD_METHOD_STORE *store, int nid, const char *prop_query, void *method,
                               int (*method_up_ref)(void *), void (*method_destruct)(void *))
{
    if (nid <= 0 || store == nullptr)
        return 0;
    if (prop_query == nullptr)
        return 1;
    if (!CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    int res = 1;
    Algorithm *alg = method_store_retrieve(store, nid);
    if (alg == nullptr) {
        res = 0;
        goto end;
    }
    if (store->need_flush)
        method_cache_flush_some(store);
    if (method == nullptr) {
        QueryEntry elem;
        elem.query = prop_query;
        QueryEntry *old = static_cast<QueryEntry *>(KORVID_LH_delete(alg->cache, &elem));
        if (old != nullptr) {
            impl_cache_free(old);
            store->cache_nelem--;
        }
        goto end;
    }
    {
        size_t len = std::strlen(prop_query);
        auto *p = static_cast<QueryEntry *>(KORVID_malloc(sizeof(QueryEntry) + len));
        if (p == nullptr) {
            res = 0;
            goto end;
        }
        p->query = p->body;
        p->method = {method, method_up_ref, method_destruct};
        std::memcpy(p->body, prop_query, len + 1);
        // If the reference cannot be taken, the raw element is freed without calling the
        // destructor.
        if (!methodref_up(&p->method)) {
            KORVID_free(p);
            res = 0;
            goto end;
        }
        auto *old = static_cast<QueryEntry *>(KORVID_LH_insert(alg->cache, p));
        // Replacing an existing entry for the same query leaves the count unchanged.
        if (old != nullptr) {
            impl_cache_free(old);
        } else if (KORVID_LH_error(alg->cache)) {
            impl_cache_free(p);
            res = 0;
        } else if (++store->cache_nelem >= impl_cache_flush_threshold) {
            store->need_flush = 1;
        }
    }
end:
    CRYPTO_THREAD_unlock(store->lock);
    return res;
}

size_t kvd_method_store_cache_count(const KVD_METHOD_STORE *store)
{
    // A null store counts as zero cached entries.
    return store != nullptr ? store->cache_nelem : 0;
}

} // extern "C"
