// SPDX-License-Identifier: Apache-2.0
/*
 * The "legacy" provider: old digests and ciphers. Its implementations fetch
 * what they build on from the providers active in the caller's context,
 * through a child context that mirrors them.
 */
#include <korvid/core_dispatch.h>
#include <korvid/provider.h>

#include "crypto/internal/dispatch.h"
#include "providers/common/entry_points.h"
#include "providers/common/digestcommon.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/digests/digests.h"
#include "providers/implementations/kdfs/kdfs.h"

namespace {

/* The algorithm tables, per operation, from the provider's manifest. */
#include "providers/legacy_algorithms.inc"

// Returns the included table for digests, ciphers and KDFs, and nullptr for any other operation.
// no_cache is set to 0 in every case.
const KVD_ALGORITHM_DESC *legacy_query(void *, int operation_id, int *no_cache)
{
    *no_cache = 0;
    switch (operation_id) {
    case KVD_OP_DIGEST:
        return legacy_digest;
    case KVD_OP_CIPHER:
        return legacy_cipher;
    case KVD_OP_KDF:
        return legacy_kdf;
    default:
        return nullptr;
    }
}

const KVD_PARAM *legacy_gettable_params(void *)
{
    return kvd_prov_gettable_params();
}

int legacy_get_params(void *, KVD_PARAM params[])
{
    // The shared helper answers the requested parameters; only the provider name is supplied here.
    return kvd_prov_get_params("Korvid Legacy Provider", params);
}

// Releases in a fixed order: first the digest context cache is flushed, then the child library
// context created in init is freed, and last the provider context.
void legacy_teardown(void *provctx)
{
    kvd_digest_ctx_cache_flush();
    auto *ctx = static_cast<KVD_PROV_CTX *>(provctx);
    KVD_LIB_CTX_free(kvd_prov_ctx_get0_libctx(ctx));
    kvd_prov_ctx_free(ctx);
}

// Ends with the zero entry. Only these four functions are offered to the core.
const KVD_DISPATCH_ENTRY legacy_dispatch_table[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_TEARDOWN, legacy_teardown),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GETTABLE_PARAMS, legacy_gettable_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET_PARAMS, legacy_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, legacy_query),
    {0, nullptr},
};

} // namespace

extern "C" int kvd_legacy_provider_init(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in,
                                        const KVD_DISPATCH_ENTRY **out, void **provctx)
{
    KVD_PROV_CTX *ctx = kvd_prov_ctx_new();
    // The child library context is built from the core handle and the dispatch table, and only
    // once the provider context exists. Either failure frees the provider context and reports
    // failure.
    KVD_LIB_CTX *libctx = ctx != nullptr ? KVD_LIB_CTX_new_child(handle, in) : nullptr;
    if (libctx == nullptr) {
        kvd_prov_ctx_free(ctx);
        return 0;
    }
    // teardown later frees the library context stored here.
    kvd_prov_ctx_set0_libctx(ctx, libctx);
    kvd_prov_ctx_set0_handle(ctx, handle);
    *out = legacy_dispatch_table;
    *provctx = ctx;
    return 1;
}
