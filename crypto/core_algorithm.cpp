// SPDX-License-Identifier: Apache-2.0
/* Walking the algorithm tables of activated providers, operation by operation. */
#include "crypto/internal/core.h"
#include "crypto/internal/provider.h"

namespace {

// The caller's callbacks and argument, bundled so a single pointer can pass through the provider
// walk.
struct AlgorithmData {
    KVD_LIB_CTX *libctx;
    int operation_id;
    int (*pre)(KVD_PROVIDER *, int operation_id, void *data, int *result);
    void (*fn)(KVD_PROVIDER *, const KVD_ALGORITHM_DESC *, int no_store, void *data);
    int (*post)(KVD_PROVIDER *, int operation_id, int no_store, void *data, int *result);
    void *data;
};

/* 1 to go on, 0 to stop; the overall result is tracked in cbdata. */
struct WalkState {
    AlgorithmData *d;
    // Starts at 1 and drops to 0 once any post callback reports failure. That report does not stop
    // the walk.
    int result;
};

// Operation id 0 means every operation from 1 to KVD_OP__HIGHEST. pre can skip one operation by
// setting its result to 0, or abort the whole walk by returning 0; post can abort the walk in the
// same way.
int algorithm_do_this(KVD_PROVIDER *provider, void *cbdata)
{
    auto *st = static_cast<WalkState *>(cbdata);
    AlgorithmData *d = st->d;
    int first_operation = d->operation_id != 0 ? d->operation_id : 1;
    int last_operation = d->operation_id != 0 ? d->operation_id : KVD_OP__HIGHEST;
    bool ok = true;

    for (int cur_operation = first_operation; cur_operation <= last_operation; cur_operation++) {
        int no_store = 0;
        int ret = 1;
        if (d->pre != nullptr && !d->pre(provider, cur_operation, d->data, &ret))
            return 0;
        if (ret == 0)
            continue;
        const KVD_ALGORITHM_DESC *map = kvd_provider_query_operation(provider, cur_operation, &no_store);
        if (map != nullptr) {
            // The table ends at the first entry whose algorithm_names is null.
            for (const KVD_ALGORITHM_DESC *thismap = map; thismap->algorithm_names != nullptr; thismap++)
                d->fn(provider, thismap, no_store, d->data);
        }
        // Every query is paired with an unquery, even when the table was null.
        kvd_provider_unquery_operation(provider, cur_operation, map);
        ret = 1;
        if (d->post != nullptr && !d->post(provider, cur_operation, no_store, d->data, &ret))
            return 0;
        if (!ret)
            ok = false;
    }
    if (!ok)
        st->result = 0;
    return 1;
}

} // namespace

extern "C" int kvd_algorithm_do_all(
    KVD_LIB_CTX *libctx, int operation_id, KVD_PROVIDER *provider,
    int (*pre)(KVD_PROVIDER *, int operation_id, void *data, int *result),
    void (*fn)(KVD_PROVIDER *provider, const KVD_ALGORITHM_DESC *algo, int no_store, void *data),
    int (*post)(KVD_PROVIDER *, int operation_id, int no_store, void *data, int *result), void *data)
{
    AlgorithmData cbdata = {libctx, operation_id, pre, fn, post, data};
    WalkState st = {&cbdata, 1};
    // A given provider is walked alone; otherwise every activated provider of the context is.
    int walked = provider == nullptr ? kvd_provider_doall_activated(libctx, algorithm_do_this, &st)
                                     : algorithm_do_this(provider, &st);
    // Returns 1 only if the walk ran to the end and no post callback reported failure.
    return walked && st.result;
}
