// SPDX-License-Identifier: Apache-2.0
/* The "null" provider: it offers nothing, so that loading only it makes every fetch fail. */
#include <korvid/core_dispatch.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/entry_points.h"
#include "providers/common/provider_ctx.h"

namespace {

const KVD_ALGORITHM_DESC *null_query(void *, int, int *no_cache)
{
    *no_cache = 0;
    return nullptr;
}

const KVD_PARAM *null_gettable_params(void *)
{
    return kvd_prov_gettable_params();
}

int null_get_params(void *, KVD_PARAM params[])
{
    return kvd_prov_get_params("Korvid Null Provider", params);
}

const KVD_DISPATCH_ENTRY null_dispatch_table[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GETTABLE_PARAMS, null_gettable_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET_PARAMS, null_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, null_query),
    {0, nullptr},
};

} // namespace

extern "C" int kvd_null_provider_init(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *,
                                      const KVD_DISPATCH_ENTRY **out, void **provctx)
{
    *out = null_dispatch_table;
    /* No state of its own: the handle serves as the provider context. */
    *provctx = const_cast<KVD_CORE_HANDLE *>(handle);
    return 1;
}
