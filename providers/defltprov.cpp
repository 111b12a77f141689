// SPDX-License-Identifier: Apache-2.0
/*
 * The "default" provider: every standard algorithm, and the fallback the
 * core activates when an application activated none.
 */
#include <atomic>
#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>

#include "crypto/internal/dispatch.h"
#include "crypto/internal/bio.h"
#include "providers/common/entry_points.h"
#include "providers/common/digestcommon.h"
#include "providers/common/provider_ctx.h"
#include "providers/implementations/ciphers/ciphers.h"
#include "providers/implementations/digests/digests.h"

namespace {

/* The algorithm tables, per operation, from the provider's manifest. */
#include "providers/default_algorithms.inc"

// Setting *no_cache to 0 lets the core keep the table it gets; an operation the provider lacks
// gets NULL.
const KVD_ALGORITHM_DESC *deflt_query(void *, int operation_id, int *no_cache)
{
    *no_cache = 0;
    switch (operation_id) {
    case KVD_OP_DIGEST:
        return deflt_digest;
    case KVD_OP_CIPHER:
        return deflt_cipher;
    case KVD_OP_MAC:
        return deflt_mac;
    case KVD_OP_KDF:
        return deflt_kdf;
    case KVD_OP_RAND:
        return deflt_rand;
    case KVD_OP_KEYMGMT:
        return deflt_keymgmt;
    case KVD_OP_KEYEXCH:
        return deflt_keyexch;
    case KVD_OP_SIGNATURE:
        return deflt_signature;
    case KVD_OP_ASYM_CIPHER:
        return deflt_asym_cipher;
    case KVD_OP_KEM:
        return deflt_asym_kem;
    case KVD_OP_ENCODER:
        return deflt_encoder;
    case KVD_OP_DECODER:
        return deflt_decoder;
    case KVD_OP_STORE:
        return deflt_store;
    default:
        return nullptr;
    }
}

const KVD_PARAM *deflt_gettable_params(void *)
{
    return kvd_prov_gettable_params();
}

int deflt_get_params(void *, KVD_PARAM params[])
{
    // The string passed here is what "name" reports; version, build info and status come from the
    // shared code.
    return kvd_prov_get_params("Korvid Default Provider", params);
}

void deflt_teardown(void *provctx)
{
    // The digest cache is thread-local, so this frees only the parked blocks of the thread running
    // teardown. The bio method is read out of the context before the context itself is freed.
    kvd_digest_ctx_cache_flush();
    auto *ctx = static_cast<KVD_PROV_CTX *>(provctx);
    BIO_meth_free(kvd_prov_ctx_get0_core_bio_method(ctx));
    kvd_prov_ctx_free(ctx);
}

// The zero entry ends the table, the same end marker the loops below look for in the core's table.
const KVD_DISPATCH_ENTRY deflt_dispatch_table[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_TEARDOWN, deflt_teardown),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GETTABLE_PARAMS, deflt_gettable_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET_PARAMS, deflt_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, deflt_query),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET_CAPABILITIES, kvd_prov_get_capabilities),
    {0, nullptr},
};

/* The seeding functions of the first core seen; a core offering different ones is refused. */
using SeedFn = void (*)(void);
constinit SeedFn seed_fns[4] = {};

bool record_seed_functions(const KVD_DISPATCH_ENTRY *in)
{
    // Only ids from KVD_FUNC_GET_ENTROPY through KVD_FUNC_CLEANUP_NONCE are kept, each at its
    // offset from the first.
    for (; in->function_id != 0; in++) {
        if (in->function_id < KVD_FUNC_GET_ENTROPY || in->function_id > KVD_FUNC_CLEANUP_NONCE)
            continue;
        /* Contexts in several threads may start the provider at once: the first to record wins. */
        std::atomic_ref<SeedFn> slot(seed_fns[in->function_id - KVD_FUNC_GET_ENTROPY]);
        SeedFn seen = nullptr;
        // An empty slot takes the function, and a slot already holding the same one passes. A
        // different one, e.g. a second core offering another entropy function, returns false and
        // init fails; slots filled earlier in the same call stay recorded.
        if (!slot.compare_exchange_strong(seen, in->function, std::memory_order_acq_rel)
            && seen != in->function)
            return false;
    }
    return true;
}

} // namespace

namespace kvd {

/* Shared by "default" and "base": the provider context with the core's stream bridge. */
int prov_init_common(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in, KVD_PROV_CTX **out)
{
    KVD_FUNC_core_get_libctx_fn *c_get_libctx = nullptr;
    // The bridge to the core's streams is set up first; if it fails, nothing has been allocated.
    if (!kvd_prov_bio_from_dispatch(in))
        return 0;
    // If the getter's id appears more than once, the last entry's function is used.
    for (const KVD_DISPATCH_ENTRY *p = in; p->function_id != 0; p++) {
        if (p->function_id == KVD_FUNC_CORE_GET_LIBCTX)
            c_get_libctx = reinterpret_cast<KVD_FUNC_core_get_libctx_fn *>(p->function);
    }
    if (c_get_libctx == nullptr)
        return 0;
    KVD_PROV_CTX *ctx = kvd_prov_ctx_new();
    BIO_METH_TABLE *corebiometh = ctx != nullptr ? kvd_bio_prov_init_bio_method() : nullptr;
    // The bio method is made only once the record exists, so one free of the record covers both
    // failure paths.
    if (ctx == nullptr || corebiometh == nullptr) {
        kvd_prov_ctx_free(ctx);
        return 0;
    }
    kvd_prov_ctx_set0_libctx(ctx, c_get_libctx(handle));
    kvd_prov_ctx_set0_handle(ctx, handle);
    kvd_prov_ctx_set0_core_bio_method(ctx, corebiometh);
    *out = ctx;
    return 1;
}

} // namespace kvd

extern "C" int kvd_default_provider_init(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in,
                                         const KVD_DISPATCH_ENTRY **out, void **provctx)
{
    // The seed functions are checked before prov_init_common, so a refused core costs no
    // allocation.
    if (!record_seed_functions(in))
        return 0;
    KVD_PROV_CTX *ctx = nullptr;
    if (!kvd::prov_init_common(handle, in, &ctx))
        return 0;
    *out = deflt_dispatch_table;
    *provctx = ctx;
    return 1;
}
