// SPDX-License-Identifier: Apache-2.0
/*
 * Digest method objects: built from a provider's algorithm entry by the
 * generic fetch, reference counted, and asked about their constants.
 */
#include <climits>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "crypto/evp/evp_local.h"
#include "crypto/internal/core.h"
#include "crypto/internal/err.h"
#include "crypto/internal/namemap.h"
#include "crypto/internal/provider.h"

namespace {

EVP_MD *md_new()
{
    return kvd::method_new<EVP_MD>();
}

/* The NID every name of the algorithm agrees on in the legacy name table: 0 none, -1 a clash. */
void set_legacy_nid(const char *name, void *vlegacy_nid)
{
    // Called once per name of the algorithm. A clash (-1) is final, and names missing from the
    // legacy table are skipped. Example: names mapping to NIDs 5 and 5 give 5, while 5 and 7 give
    // -1.
    int *legacy_nid = static_cast<int *>(vlegacy_nid);
    if (*legacy_nid == -1)
        return;
    const auto *legacy = reinterpret_cast<const EVP_MD *>(OBJ_NAME_get(name, OBJ_NAME_TYPE_MD_METH));
    if (legacy == nullptr)
        return;
    int nid = EVP_MD_get_type(legacy);
    if (*legacy_nid != NID_undef && *legacy_nid != nid) {
        *legacy_nid = -1;
        return;
    }
    *legacy_nid = nid;
}

// Asks the provider once for the block size, output size and two flags, and stores them so the
// getters never call the provider. Sizes above INT_MAX are rejected because the fields are int.
int cache_constants(EVP_MD *md)
{
    size_t blksz = 0, mdsize = 0;
    int xof = 0, algid_absent = 0;
    KVD_PARAM params[5];
    params[0] = KVD_PARAM_construct_size_t(KVD_DIGEST_PARAM_BLOCK_SIZE, &blksz);
    params[1] = KVD_PARAM_construct_size_t(KVD_DIGEST_PARAM_SIZE, &mdsize);
    params[2] = KVD_PARAM_construct_int(KVD_DIGEST_PARAM_XOF, &xof);
    params[3] = KVD_PARAM_construct_int(KVD_DIGEST_PARAM_ALGID_ABSENT, &algid_absent);
    params[4] = KVD_PARAM_construct_end();
    int ok = kvd_evp_md_get_params_int(md, params);
    // kvd_evp_md_get_params_int returns -1 for methods without a provider, so only a positive
    // result counts as success here.
    if (ok > 0 && blksz <= INT_MAX && mdsize <= INT_MAX) {
        md->block_size = static_cast<int>(blksz);
        md->md_size = static_cast<int>(mdsize);
        if (xof)
            md->flags |= EVP_MD_FLAG_XOF;
        if (algid_absent)
            md->flags |= EVP_MD_FLAG_DIGALGID_ABSENT;
        return 1;
    }
    KVD_RAISE(ERR_LIB_EVP, EVP_R_CACHE_CONSTANTS_FAILED);
    return 0;
}

// Maps each provider function id to the member it fills. Five entries carry true, matching the
// count of five that digest_table_complete accepts.
constexpr kvd::MethodSlot<EVP_MD> digest_slots[] = {
    kvd::slot<EVP_MD, &EVP_MD::newctx>(KVD_FUNC_DIGEST_NEWCTX, true),
    kvd::slot<EVP_MD, &EVP_MD::dinit>(KVD_FUNC_DIGEST_INIT, true),
    kvd::slot<EVP_MD, &EVP_MD::dupdate>(KVD_FUNC_DIGEST_UPDATE, true),
    kvd::slot<EVP_MD, &EVP_MD::dfinal>(KVD_FUNC_DIGEST_FINAL, true),
    kvd::slot<EVP_MD, &EVP_MD::digest>(KVD_FUNC_DIGEST_DIGEST),
    kvd::slot<EVP_MD, &EVP_MD::freectx>(KVD_FUNC_DIGEST_FREECTX, true),
    kvd::slot<EVP_MD, &EVP_MD::dupctx>(KVD_FUNC_DIGEST_DUPCTX),
    kvd::slot<EVP_MD, &EVP_MD::get_params>(KVD_FUNC_DIGEST_GET_PARAMS),
    kvd::slot<EVP_MD, &EVP_MD::set_ctx_params>(KVD_FUNC_DIGEST_SET_CTX_PARAMS),
    kvd::slot<EVP_MD, &EVP_MD::get_ctx_params>(KVD_FUNC_DIGEST_GET_CTX_PARAMS),
    kvd::slot<EVP_MD, &EVP_MD::gettable_params>(KVD_FUNC_DIGEST_GETTABLE_PARAMS),
    kvd::slot<EVP_MD, &EVP_MD::settable_ctx_params>(KVD_FUNC_DIGEST_SETTABLE_CTX_PARAMS),
    kvd::slot<EVP_MD, &EVP_MD::gettable_ctx_params>(KVD_FUNC_DIGEST_GETTABLE_CTX_PARAMS),
};

/* All five of the streaming functions, or none of them with a one-shot digest. */
bool digest_table_complete(const EVP_MD &md, int streaming)
{
    // Example: newctx, init, update, final and freectx together pass; a lone one-shot digest
    // passes; four of the five streaming functions fail.
    return streaming == 5 || (streaming == 0 && md.digest != nullptr);
}

constexpr kvd::MethodFamily<EVP_MD> digest_family = {digest_slots, digest_table_complete, ERR_LIB_EVP,
                                                     EVP_R_INVALID_PROVIDER_FUNCTIONS};

int md_up_ref(void *md)
{
    return EVP_MD_up_ref(static_cast<EVP_MD *>(md));
}

void md_free(void *md)
{
    EVP_MD_free(static_cast<EVP_MD *>(md));
}

} // namespace

extern "C" {

void *kvd_evp_md_from_algorithm(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov)
{
    // The steps run in order: resolve the NID, decode the function table, record the origin, then
    // cache the constants. Each failure frees the half-built object.
    EVP_MD *md = md_new();
    if (md == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    int legacy_nid = NID_undef;
    // A clash fails the build, so a provider method never carries an ambiguous NID. No legacy
    // match leaves NID_undef.
    if (!evp_names_do_all(prov, name_id, set_legacy_nid, &legacy_nid) || legacy_nid == -1) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        EVP_MD_free(md);
        return nullptr;
    }
    md->type = legacy_nid;
    if (!kvd::decode_dispatch(*md, algodef->implementation, digest_family)
        || !kvd::method_set_origin(*md, name_id, algodef, prov)) {
        EVP_MD_free(md);
        return nullptr;
    }
    if (!cache_constants(md)) {
        EVP_MD_free(md);
        return nullptr;
    }
    return md;
}

int kvd_evp_md_get_params_int(const EVP_MD *md, KVD_PARAM params[])
{
    if (md == nullptr)
        return 0;
    // Returns -1 rather than 0 for methods without a provider, so callers can tell "not
    // provider-backed" from a failed query.
    if (md->prov == nullptr)
        return -1;
    if (md->get_params == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CANNOT_GET_PARAMETERS);
        return 0;
    }
    return md->get_params(params);
}

EVP_MD *EVP_MD_fetch(KVD_LIB_CTX *ctx, const char *algorithm, const char *properties)
{
    // The generic fetch is given this file's constructor and its reference functions.
    return static_cast<EVP_MD *>(evp_generic_fetch(ctx, KVD_OP_DIGEST, algorithm, properties,
                                                   kvd_evp_md_from_algorithm, md_up_ref, md_free));
}

int EVP_MD_up_ref(EVP_MD *md)
{
    // Only dynamic, fetched objects are counted. Static and method-built ones report success
    // without counting.
    if (md->origin == EVP_ORIG_DYNAMIC)
        return kvd::method_up_ref(*md);
    return 1;
}

void EVP_MD_free(EVP_MD *md)
{
    // Objects that are not dynamic are ignored here; method-built ones are released through
    // EVP_MD_meth_free.
    if (md == nullptr || md->origin != EVP_ORIG_DYNAMIC)
        return;
    if (kvd::method_release(*md))
        KORVID_free(md);
}

void EVP_MD_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_MD *md, void *arg), void *arg)
{
    // Walk carries the callback and its argument through the generic walker's single void pointer.
    // The lambda captures nothing, so it converts to a plain function pointer.
    struct Walk {
        void (*fn)(EVP_MD *md, void *arg);
        void *arg;
    } walk{fn, arg};
    auto call = [](void *md, void *w) {
        auto *walk = static_cast<Walk *>(w);
        walk->fn(static_cast<EVP_MD *>(md), walk->arg);
    };
    evp_generic_do_all(libctx, KVD_OP_DIGEST, call, &walk, kvd_evp_md_from_algorithm, md_up_ref, md_free);
}

int EVP_MD_get_params(const EVP_MD *digest, KVD_PARAM params[])
{
    if (digest != nullptr && digest->get_params != nullptr)
        return digest->get_params(params);
    return 0;
}

const KVD_PARAM *EVP_MD_gettable_params(const EVP_MD *digest)
{
    if (digest != nullptr && digest->gettable_params != nullptr)
        return digest->gettable_params(kvd_provider_prov_ctx(digest->prov));
    return nullptr;
}

const KVD_PARAM *EVP_MD_settable_ctx_params(const EVP_MD *md)
{
    if (md != nullptr && md->settable_ctx_params != nullptr)
        return md->settable_ctx_params(nullptr, kvd_provider_prov_ctx(md->prov));
    return nullptr;
}

const KVD_PARAM *EVP_MD_gettable_ctx_params(const EVP_MD *md)
{
    if (md != nullptr && md->gettable_ctx_params != nullptr)
        return md->gettable_ctx_params(nullptr, kvd_provider_prov_ctx(md->prov));
    return nullptr;
}

int EVP_MD_get_type(const EVP_MD *md)
{
    return md->type;
}

int EVP_MD_get_pkey_type(const EVP_MD *md)
{
    return md->pkey_type;
}

int EVP_MD_get_size(const EVP_MD *md)
{
    if (md == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_MESSAGE_DIGEST_IS_NULL);
        return -1;
    }
    return md->md_size;
}

int EVP_MD_get_block_size(const EVP_MD *md)
{
    if (md == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_MESSAGE_DIGEST_IS_NULL);
        return -1;
    }
    return md->block_size;
}

unsigned long EVP_MD_get_flags(const EVP_MD *md)
{
    return md->flags;
}

const char *EVP_MD_get0_name(const EVP_MD *md)
{
    if (md == nullptr)
        return nullptr;
    // Falls back to the short name of the NID for methods with no stored name.
    if (md->type_name != nullptr)
        return md->type_name;
    return OBJ_nid2sn(EVP_MD_get_type(md));
}

const char *EVP_MD_get0_description(const EVP_MD *md)
{
    if (md->description != nullptr)
        return md->description;
    return OBJ_nid2ln(EVP_MD_get_type(md));
}

int EVP_MD_is_a(const EVP_MD *md, const char *name)
{
    // Provider methods are matched by name id, so any of their names matches. Others are matched
    // against their one name.
    if (md->prov != nullptr)
        return evp_is_a(md->prov, md->name_id, nullptr, name);
    return evp_is_a(nullptr, 0, EVP_MD_get0_name(md), name);
}

int EVP_MD_names_do_all(const EVP_MD *md, void (*fn)(const char *name, void *data), void *data)
{
    if (md->prov != nullptr)
        return evp_names_do_all(md->prov, md->name_id, fn, data);
    // A method without a provider reports success without calling fn.
    return 1;
}

const KVD_PROVIDER *EVP_MD_get0_provider(const EVP_MD *md)
{
    return md->prov;
}

/* Method-built objects. */

EVP_MD *EVP_MD_meth_new(int md_type, int pkey_type)
{
    EVP_MD *md = md_new();
    if (md != nullptr) {
        md->type = md_type;
        md->pkey_type = pkey_type;
        md->origin = EVP_ORIG_METH;
    }
    return md;
}

EVP_MD *EVP_MD_meth_dup(const EVP_MD *md)
{
    // Only method-built or static objects can be duplicated. The copy keeps its own lock, starts
    // at refcount 1 and drops type_name.
    if (md->prov != nullptr || md->origin == EVP_ORIG_DYNAMIC)
        return nullptr;
    EVP_MD *to = EVP_MD_meth_new(md->type, md->pkey_type);
    if (to == nullptr)
        return nullptr;
    CRYPTO_RWLOCK *lock = to->lock;
    std::memcpy(to, md, sizeof(*to));
    to->lock = lock;
    to->origin = EVP_ORIG_METH;
    to->refcnt = 1;
    to->type_name = nullptr;
    return to;
}

void EVP_MD_meth_free(EVP_MD *md)
{
    // Only method-built objects are freed; static and fetched ones are left alone.
    if (md == nullptr || md->origin != EVP_ORIG_METH)
        return;
    CRYPTO_THREAD_lock_free(md->lock);
    KORVID_free(md);
}

} // extern "C"

namespace {

/* Each field may be set once: a setter refuses a field already set. */
template <class T>
int set_once(T &field, T value)
{
    // A zero value counts as unset. Example: set_result_size(md, 32) succeeds, then
    // set_result_size(md, 64) returns 0 and leaves 32, while setting a field to 0 can be followed
    // by another setter call.
    if (field != T{})
        return 0;
    field = value;
    return 1;
}

} // namespace

extern "C" {

int EVP_MD_meth_set_input_blocksize(EVP_MD *md, int blocksize)
{
    return set_once(md->block_size, blocksize);
}

int EVP_MD_meth_set_result_size(EVP_MD *md, int resultsize)
{
    return set_once(md->md_size, resultsize);
}

int EVP_MD_meth_set_app_datasize(EVP_MD *md, int datasize)
{
    return set_once(md->ctx_size, datasize);
}

int EVP_MD_meth_set_flags(EVP_MD *md, unsigned long flags)
{
    return set_once(md->flags, flags);
}

int EVP_MD_meth_set_init(EVP_MD *md, EVP_MD_init_fn init)
{
    return set_once(md->init, init);
}

int EVP_MD_meth_set_update(EVP_MD *md, EVP_MD_update_fn update)
{
    return set_once(md->update, update);
}

int EVP_MD_meth_set_final(EVP_MD *md, EVP_MD_final_fn final)
{
    return set_once(md->final, final);
}

int EVP_MD_meth_set_copy(EVP_MD *md, EVP_MD_copy_fn copy)
{
    return set_once(md->copy, copy);
}

int EVP_MD_meth_set_cleanup(EVP_MD *md, EVP_MD_cleanup_fn cleanup)
{
    return set_once(md->cleanup, cleanup);
}

int EVP_MD_meth_set_ctrl(EVP_MD *md, EVP_MD_ctrl_fn ctrl)
{
    return set_once(md->md_ctrl, ctrl);
}

int EVP_MD_meth_get_input_blocksize(const EVP_MD *md)
{
    return md->block_size;
}

int EVP_MD_meth_get_result_size(const EVP_MD *md)
{
    return md->md_size;
}

int EVP_MD_meth_get_app_datasize(const EVP_MD *md)
{
    return md->ctx_size;
}

unsigned long EVP_MD_meth_get_flags(const EVP_MD *md)
{
    return md->flags;
}

EVP_MD_init_fn EVP_MD_meth_get_init(const EVP_MD *md)
{
    return md->init;
}

EVP_MD_update_fn EVP_MD_meth_get_update(const EVP_MD *md)
{
    return md->update;
}

EVP_MD_final_fn EVP_MD_meth_get_final(const EVP_MD *md)
{
    return md->final;
}

EVP_MD_copy_fn EVP_MD_meth_get_copy(const EVP_MD *md)
{
    return md->copy;
}

EVP_MD_cleanup_fn EVP_MD_meth_get_cleanup(const EVP_MD *md)
{
    return md->cleanup;
}

EVP_MD_ctrl_fn EVP_MD_meth_get_ctrl(const EVP_MD *md)
{
    return md->md_ctrl;
}

} // extern "C"
