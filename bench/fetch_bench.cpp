// SPDX-License-Identifier: Apache-2.0
/*
 * Fetching a method that is already cached: the price every operation pays
 * per call when it fetches by name and query instead of keeping the method.
 */
#include <benchmark/benchmark.h>

#include <korvid/core.h>
#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>
#include <korvid/provider.h>

#include "crypto/internal/core.h"
#include "crypto/internal/dispatch.h"

namespace {

/* A one-digest provider, so the fetch path is measured without any real algorithm behind it. */
const KVD_DISPATCH_ENTRY no_functions[] = {{0, nullptr}};
const KVD_ALGORITHM_DESC digests[] = {
    {"BENCH-DIGEST:BD", "provider=bench", no_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const KVD_ALGORITHM_DESC *query(void *, int operation_id, int *no_cache)
{
    *no_cache = 0;
    return operation_id == KVD_OP_DIGEST ? digests : nullptr;
}

const KVD_DISPATCH_ENTRY dispatch[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, query),
    {0, nullptr},
};

int bench_init(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *, const KVD_DISPATCH_ENTRY **out,
               void **provctx)
{
    *out = dispatch;
    *provctx = nullptr;
    return 1;
}

struct Method {
    int refs;
};

void *make_method(int, const KVD_ALGORITHM_DESC *, KVD_PROVIDER *)
{
    auto *m = static_cast<Method *>(KORVID_malloc(sizeof(Method)));
    if (m != nullptr)
        m->refs = 1;
    return m;
}

int up_ref(void *m)
{
    return ++static_cast<Method *>(m)->refs;
}

void free_method(void *m)
{
    auto *mm = static_cast<Method *>(m);
    if (mm != nullptr && --mm->refs == 0)
        KORVID_free(mm);
}

void *fetch(KVD_LIB_CTX *ctx, const char *name, const char *q)
{
    return evp_generic_fetch(ctx, KVD_OP_DIGEST, name, q, make_method, up_ref, free_method);
}

void BM_FetchCached(benchmark::State &state, const char *q)
{
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_PROVIDER_add_builtin(ctx, "bench", bench_init);
    KVD_PROVIDER *prov = KVD_PROVIDER_load(ctx, "bench");
    void *warm = fetch(ctx, "BENCH-DIGEST", q);
    if (warm == nullptr) {
        state.SkipWithError("the bench provider's digest cannot be fetched");
    } else {
        for (auto _ : state) {
            void *m = fetch(ctx, "BENCH-DIGEST", q);
            benchmark::DoNotOptimize(m);
            free_method(m);
        }
    }
    free_method(warm);
    KVD_PROVIDER_unload(prov);
    KVD_LIB_CTX_free(ctx);
}

} // namespace

/* A non-null query: one sparse-array lookup and one hash lookup. */
BENCHMARK_CAPTURE(BM_FetchCached, query_hit, "provider=bench");
/* A null query is never cached: the store is searched on each call instead. */
BENCHMARK_CAPTURE(BM_FetchCached, null_query_store, nullptr);
