// SPDX-License-Identifier: Apache-2.0
/* The "base" provider: key encoders, key decoders and the file store loader only. */
#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/entry_points.h"
#include "providers/common/provider_ctx.h"

namespace kvd {
// Shared setup for the provider, defined elsewhere; it stores the new context in *out and returns
// nonzero on success, as its use in kvd_base_provider_init relies on.
int prov_init_common(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in, KVD_PROV_CTX **out);
}

namespace {

// Each of these three tables holds only the all-null terminating entry, so a query for encoders,
// decoders or stores gets an empty list.
const KVD_ALGORITHM_DESC base_encoder[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC base_decoder[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC base_store[] = {{nullptr, nullptr, nullptr, nullptr}};

// Sets *no_cache to 0 so the core may keep the answer, then picks the table by operation; any
// other operation, such as digests, gets nullptr, meaning this provider offers nothing for it.
const KVD_ALGORITHM_DESC *base_query(void *, int operation_id, int *no_cache)
{
    *no_cache = 0;
    switch (operation_id) {
    case KVD_OP_ENCODER:
        return base_encoder;
    case KVD_OP_DECODER:
        return base_decoder;
    case KVD_OP_STORE:
        return base_store;
    default:
        return nullptr;
    }
}

const KVD_PARAM *base_gettable_params(void *)
{
    return kvd_prov_gettable_params();
}

int base_get_params(void *, KVD_PARAM params[])
{
    return kvd_prov_get_params("Korvid Base Provider", params);
}

// The BIO method is read out of the context and freed before the context itself, because it can no
// longer be reached once kvd_prov_ctx_free has run.
void base_teardown(void *provctx)
{
    auto *ctx = static_cast<KVD_PROV_CTX *>(provctx);
    BIO_meth_free(kvd_prov_ctx_get0_core_bio_method(ctx));
    kvd_prov_ctx_free(ctx);
}

// The {0, nullptr} entry ends the table; the core reads entries until it.
const KVD_DISPATCH_ENTRY base_dispatch_table[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_TEARDOWN, base_teardown),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GETTABLE_PARAMS, base_gettable_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET_PARAMS, base_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, base_query),
    {0, nullptr},
};

} // namespace

// On failure returns 0 and leaves *out and *provctx untouched; on success hands over the static
// table and the new context, which base_teardown frees later.
extern "C" int kvd_base_provider_init(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in,
                                      const KVD_DISPATCH_ENTRY **out, void **provctx)
{
    KVD_PROV_CTX *ctx = nullptr;
    if (!kvd::prov_init_common(handle, in, &ctx))
        return 0;
    *out = base_dispatch_table;
    *provctx = ctx;
    return 1;
}
