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
#include "providers/implementations/digests/digests.h"

namespace {

/* The algorithm tables, per operation; each ends with a NULL name. */
const KVD_ALGORITHM_DESC deflt_digests[] = {
    {"SHA1:SHA-1:SSL3-SHA1:1.3.14.3.2.26", "provider=default", kvd_sha1_functions, nullptr},
    {"SHA2-224:SHA-224:SHA224:2.16.840.1.101.3.4.2.4", "provider=default", kvd_sha224_functions, nullptr},
    {"SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", "provider=default", kvd_sha256_functions, nullptr},
    {"SHA2-384:SHA-384:SHA384:2.16.840.1.101.3.4.2.2", "provider=default", kvd_sha384_functions, nullptr},
    {"SHA2-512:SHA-512:SHA512:2.16.840.1.101.3.4.2.3", "provider=default", kvd_sha512_functions, nullptr},
    {"SHA2-512/224:SHA-512/224:SHA512-224:2.16.840.1.101.3.4.2.5", "provider=default",
     kvd_sha512_224_functions, nullptr},
    {"SHA2-512/256:SHA-512/256:SHA512-256:2.16.840.1.101.3.4.2.6", "provider=default",
     kvd_sha512_256_functions, nullptr},
    {"SHA3-224:2.16.840.1.101.3.4.2.7", "provider=default", kvd_sha3_224_functions, nullptr},
    {"SHA3-256:2.16.840.1.101.3.4.2.8", "provider=default", kvd_sha3_256_functions, nullptr},
    {"SHA3-384:2.16.840.1.101.3.4.2.9", "provider=default", kvd_sha3_384_functions, nullptr},
    {"SHA3-512:2.16.840.1.101.3.4.2.10", "provider=default", kvd_sha3_512_functions, nullptr},
    {"KECCAK-KMAC-128:KECCAK-KMAC128", "provider=default", kvd_keccak_kmac_128_functions, nullptr},
    {"KECCAK-KMAC-256:KECCAK-KMAC256", "provider=default", kvd_keccak_kmac_256_functions, nullptr},
    {"SHAKE-128:SHAKE128:2.16.840.1.101.3.4.2.11", "provider=default", kvd_shake_128_functions, nullptr},
    {"SHAKE-256:SHAKE256:2.16.840.1.101.3.4.2.12", "provider=default", kvd_shake_256_functions, nullptr},
    {"BLAKE2S-256:BLAKE2s256:1.3.6.1.4.1.1722.12.2.2.8", "provider=default", kvd_blake2s256_functions,
     nullptr},
    {"BLAKE2B-512:BLAKE2b512:1.3.6.1.4.1.1722.12.2.1.16", "provider=default", kvd_blake2b512_functions,
     nullptr},
    {"SM3:1.2.156.10197.1.401", "provider=default", kvd_sm3_functions, nullptr},
    {"MD5:SSL3-MD5:1.2.840.113549.2.5", "provider=default", kvd_md5_functions, nullptr},
    {"MD5-SHA1", "provider=default", kvd_md5_sha1_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const KVD_ALGORITHM_DESC deflt_ciphers[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_macs[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_kdfs[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_rands[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_keymgmt[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_keyexch[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_signature[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_asym_cipher[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_asym_kem[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_encoder[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_decoder[] = {{nullptr, nullptr, nullptr, nullptr}};
const KVD_ALGORITHM_DESC deflt_store[] = {{nullptr, nullptr, nullptr, nullptr}};

const KVD_ALGORITHM_DESC *deflt_query(void *, int operation_id, int *no_cache)
{
    *no_cache = 0;
    switch (operation_id) {
    case KVD_OP_DIGEST:
        return deflt_digests;
    case KVD_OP_CIPHER:
        return deflt_ciphers;
    case KVD_OP_MAC:
        return deflt_macs;
    case KVD_OP_KDF:
        return deflt_kdfs;
    case KVD_OP_RAND:
        return deflt_rands;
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
    return kvd_prov_get_params("Korvid Default Provider", params);
}

void deflt_teardown(void *provctx)
{
    kvd_digest_ctx_cache_flush();
    auto *ctx = static_cast<KVD_PROV_CTX *>(provctx);
    BIO_meth_free(kvd_prov_ctx_get0_core_bio_method(ctx));
    kvd_prov_ctx_free(ctx);
}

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
    for (; in->function_id != 0; in++) {
        if (in->function_id < KVD_FUNC_GET_ENTROPY || in->function_id > KVD_FUNC_CLEANUP_NONCE)
            continue;
        /* Contexts in several threads may start the provider at once: the first to record wins. */
        std::atomic_ref<SeedFn> slot(seed_fns[in->function_id - KVD_FUNC_GET_ENTROPY]);
        SeedFn seen = nullptr;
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
    if (!kvd_prov_bio_from_dispatch(in))
        return 0;
    for (const KVD_DISPATCH_ENTRY *p = in; p->function_id != 0; p++) {
        if (p->function_id == KVD_FUNC_CORE_GET_LIBCTX)
            c_get_libctx = reinterpret_cast<KVD_FUNC_core_get_libctx_fn *>(p->function);
    }
    if (c_get_libctx == nullptr)
        return 0;
    KVD_PROV_CTX *ctx = kvd_prov_ctx_new();
    BIO_METH_TABLE *corebiometh = ctx != nullptr ? kvd_bio_prov_init_bio_method() : nullptr;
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
    if (!record_seed_functions(in))
        return 0;
    KVD_PROV_CTX *ctx = nullptr;
    if (!kvd::prov_init_common(handle, in, &ctx))
        return 0;
    *out = deflt_dispatch_table;
    *provctx = ctx;
    return 1;
}
