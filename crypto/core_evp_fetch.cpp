// SPDX-License-Identifier: Apache-2.0
/*
 * The generic fetch behind every EVP method type, and the context's default
 * properties that every fetch merges in.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>

#include "crypto/internal/core.h"
#include "crypto/internal/err.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/namemap.h"
#include "crypto/internal/provider.h"

namespace {

void *evp_method_store_new(KVD_LIB_CTX *ctx)
{
    return kvd_method_store_new(ctx);
}

void evp_method_store_free(void *vstore)
{
    kvd_method_store_free(static_cast<KVD_METHOD_STORE *>(vstore));
}

// The priority fixes where this store falls in the order context_deinit releases per-index data.
constexpr KVD_LIB_CTX_METHOD evp_method_store_method = {KVD_LIB_CTX_METHOD_PRIORITY_2, evp_method_store_new,
                                                        evp_method_store_free};

// The store is made on first use through the context's index data. It is null if creation failed.
KVD_METHOD_STORE *get_evp_method_store(KVD_LIB_CTX *libctx)
{
    return static_cast<KVD_METHOD_STORE *>(
        kvd_lib_ctx_get_data(libctx, KVD_LIB_CTX_EVP_METHOD_STORE_INDEX, &evp_method_store_method));
}

// Per-fetch state, handed as the data argument to every construction callback below.
struct EvpMethodData {
    KVD_LIB_CTX *libctx;
    int operation_id;
    int name_id;
    const char *names;
    const char *propquery;
    // Made lazily by get_tmp_evp_method_store and freed by the public fetch functions once the
    // fetch is over.
    KVD_METHOD_STORE *tmp_store;
    evp_new_method_fn *method_from_algorithm;
    int (*refcnt_up_method)(void *);
    void (*destruct_method)(void *);
    // Set when a provider's entry fails to turn into a method. The error then reads as a fetch
    // failure rather than as unsupported.
    unsigned int flag_construct_error_occurred : 1;
};

void *get_tmp_evp_method_store(void *data)
{
    auto *methdata = static_cast<EvpMethodData *>(data);
    if (methdata->tmp_store == nullptr)
        methdata->tmp_store = kvd_method_store_new(methdata->libctx);
    return methdata->tmp_store;
}

/* The number of the first name of a colon-separated list, 0 when unknown. */
int first_name_number(KVD_NAMEMAP *namemap, const char *names)
{
    if (names == nullptr)
        return 0;
    // Only the text before the first colon counts. For "AES-128-CBC:AES128", length 11 is looked
    // up.
    const char *q = std::strchr(names, ':');
    size_t l = q == nullptr ? std::strlen(names) : static_cast<size_t>(q - names);
    return kvd_namemap_name2num_n(namemap, names, l);
}

// A name id of 0 is resolved from the first of the names. A method id of 0, from an unknown name
// or operation, means no lookup. A null store means the context's own store.
void *get_evp_method_from_store(void *store, void *data)
{
    auto *methdata = static_cast<EvpMethodData *>(data);
    int name_id = methdata->name_id;
    if (name_id == 0 && methdata->names != nullptr) {
        KVD_NAMEMAP *namemap = kvd_namemap_stored(methdata->libctx);
        name_id = first_name_number(namemap, methdata->names);
        if (name_id == 0)
            return nullptr;
    }
    int meth_id = kvd_method_id(name_id, methdata->operation_id);
    if (meth_id == 0)
        return nullptr;
    if (store == nullptr && (store = get_evp_method_store(methdata->libctx)) == nullptr)
        return nullptr;
    void *method = nullptr;
    if (!kvd_method_store_fetch(static_cast<KVD_METHOD_STORE *>(store), meth_id, methdata->propquery,
                                &method))
        return nullptr;
    return method;
}

int put_evp_method_in_store(void *store, void *method, const KVD_PROVIDER *prov, const char *names,
                            const char *propdef, void *data)
{
    auto *methdata = static_cast<EvpMethodData *>(data);
    KVD_NAMEMAP *namemap = kvd_namemap_stored(methdata->libctx);
    if (namemap == nullptr)
        return 0;
    // The method is filed under the first name of the provider's list, which construct_evp_method
    // registered together with all its synonyms.
    int meth_id = kvd_method_id(first_name_number(namemap, names), methdata->operation_id);
    if (meth_id == 0)
        return 0;
    if (store == nullptr && (store = get_evp_method_store(methdata->libctx)) == nullptr)
        return 0;
    return kvd_method_store_add(static_cast<KVD_METHOD_STORE *>(store), prov, meth_id, propdef, method,
                                methdata->refcnt_up_method, methdata->destruct_method);
}

void *construct_evp_method(const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov, void *data)
{
    auto *methdata = static_cast<EvpMethodData *>(data);
    KVD_LIB_CTX *libctx = kvd_provider_libctx(prov);
    KVD_NAMEMAP *namemap = kvd_namemap_stored(libctx);
    // Adds all of the algorithm's colon-separated names as synonyms of one number, so that any of
    // them finds this method later.
    int name_id = kvd_namemap_add_names(namemap, 0, algodef->algorithm_names, ':');
    if (name_id == 0)
        return nullptr;
    void *method = methdata->method_from_algorithm(name_id, algodef, prov);
    if (method == nullptr)
        methdata->flag_construct_error_occurred = 1;
    return method;
}

void destruct_evp_method(void *method, void *data)
{
    static_cast<EvpMethodData *>(data)->destruct_method(method);
}

// First the context's cache is tried. On a miss, methods are built from the providers' tables
// through the callbacks in mcm, and the result is cached under the name and properties.
void *inner_evp_generic_fetch(EvpMethodData *methdata, KVD_PROVIDER *prov, int operation_id, int name_id,
                              const char *name, const char *properties, evp_new_method_fn *new_method,
                              int (*up_ref_method)(void *), void (*free_method)(void *))
{
    KVD_METHOD_STORE *store = get_evp_method_store(methdata->libctx);
    KVD_NAMEMAP *namemap = kvd_namemap_stored(methdata->libctx);
    if (store == nullptr || namemap == nullptr) {
        KVD_RAISE_FN(ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT, "inner_evp_generic_fetch");
        return nullptr;
    }
    // A name id and a name may not both be given. Giving neither is the do-all case, which builds
    // every method of the operation.
    if (operation_id <= 0 || (name_id != 0 && name != nullptr)) {
        KVD_RAISE_FN(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR, "inner_evp_generic_fetch");
        return nullptr;
    }
    // Still 0 when no loaded provider has registered the name yet. Construction below may register
    // it.
    if (name_id == 0)
        name_id = kvd_namemap_name2num(namemap, name);

    void *method = nullptr;
    int meth_id = 0;
    if (name_id != 0) {
        if ((meth_id = kvd_method_id(name_id, operation_id)) == 0) {
            KVD_RAISE_FN(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR, "inner_evp_generic_fetch");
            return nullptr;
        }
        if (kvd_method_store_cache_get(store, meth_id, properties, &method))
            return method;
    }

    KVD_METHOD_CONSTRUCT_METHOD mcm = {get_tmp_evp_method_store, get_evp_method_from_store,
                                       put_evp_method_in_store, construct_evp_method, destruct_evp_method};
    methdata->operation_id = operation_id;
    methdata->name_id = name_id;
    methdata->names = name;
    methdata->propquery = properties;
    methdata->method_from_algorithm = new_method;
    methdata->refcnt_up_method = up_ref_method;
    methdata->destruct_method = free_method;
    methdata->flag_construct_error_occurred = 0;
    (void)prov;
    if ((method = kvd_method_construct(methdata->libctx, operation_id, 0, &mcm, methdata)) != nullptr) {
        /* The providers' tables have registered the name by now. */
        if (name_id == 0)
            name_id = kvd_namemap_name2num(namemap, name);
        meth_id = kvd_method_id(name_id, operation_id);
        // Only named fetches are cached. The do-all case leaves the cache alone.
        if (name_id != 0)
            kvd_method_store_cache_set(store, meth_id, properties, method, up_ref_method, free_method);
    }

    // Unsupported unless some provider entry failed to construct.
    bool unsupported = !methdata->flag_construct_error_occurred;
    // Only a named fetch raises an error. The do-all case returns null silently.
    if ((name_id != 0 || name != nullptr) && method == nullptr) {
        int code = unsupported ? ERR_R_UNSUPPORTED : ERR_R_FETCH_FAILED;
        if (name == nullptr)
            name = kvd_namemap_num2name(namemap, name_id, 0);
        KVD_RAISE_DATA(ERR_LIB_EVP, code, "%s, Algorithm (%s : %d), Properties (%s)",
                       kvd_lib_ctx_get_descriptor(methdata->libctx), name == nullptr ? "<null>" : name,
                       name_id, properties == nullptr ? "<null>" : properties);
    }
    return method;
}

struct FilterData {
    int operation_id;
    void (*user_fn)(void *method, void *arg);
    void *user_arg;
};

void filter_on_operation_id(int id, void *method, void *arg)
{
    auto *data = static_cast<FilterData *>(arg);
    // The low byte of a method id is compared with the operation id, so only this operation's
    // methods reach the user callback.
    if ((id & 0xFF) == data->operation_id)
        data->user_fn(method, data->user_arg);
}

// Takes ownership of def_prop only when it returns 1. On failure the caller still owns it and must
// free it, as both callers do.
int evp_set_parsed_default_properties(KVD_LIB_CTX *libctx, KVD_PROPERTY_LIST *def_prop, int loadconfig,
                                      int mirrored)
{
    KVD_METHOD_STORE *store = get_evp_method_store(libctx);
    KVD_PROPERTY_LIST **plp = kvd_ctx_global_properties(libctx, loadconfig);
    if (plp == nullptr || store == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    // A mirrored update, coming from the parent, is refused once this context has settings of its
    // own.
    if (mirrored) {
        if (kvd_global_properties_no_mirrored(libctx))
            return 0;
    } else {
        /* Once set here, the parent's settings no longer reach this context. */
        kvd_global_properties_stop_mirroring(libctx);
    }
    char *propstr = nullptr;
    // First call measures and second call fills. A size of 0 is treated as failure.
    size_t strsz = kvd_property_list_to_string(libctx, def_prop, nullptr, 0);
    if (strsz > 0)
        propstr = static_cast<char *>(KORVID_malloc(strsz));
    if (propstr == nullptr || kvd_property_list_to_string(libctx, def_prop, propstr, strsz) == 0) {
        KORVID_free(propstr);
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    // Providers learn the new default string before the old list is replaced.
    kvd_provider_default_props_update(libctx, propstr);
    KORVID_free(propstr);
    kvd_property_free(*plp);
    *plp = def_prop;
    // Cached methods were chosen under the old defaults, so the cache is emptied.
    return kvd_method_store_flush_cache(store, 0);
}

} // namespace

extern "C" {

void *evp_generic_fetch(KVD_LIB_CTX *libctx, int operation_id, const char *name, const char *properties,
                        evp_new_method_fn *new_method, int (*up_ref_method)(void *),
                        void (*free_method)(void *))
{
    EvpMethodData methdata = {};
    /* Resolved once: every lookup below would otherwise find the thread's default context again. */
    methdata.libctx = kvd_lib_ctx_get_concrete(libctx);
    void *method = inner_evp_generic_fetch(&methdata, nullptr, operation_id, 0, name, properties, new_method,
                                           up_ref_method, free_method);
    // The temporary store is freed even when the fetch succeeded.
    kvd_method_store_free(methdata.tmp_store);
    return method;
}

void *evp_generic_fetch_by_number(KVD_LIB_CTX *libctx, int operation_id, int name_id, const char *properties,
                                  evp_new_method_fn *new_method, int (*up_ref_method)(void *),
                                  void (*free_method)(void *))
{
    EvpMethodData methdata = {};
    methdata.libctx = kvd_lib_ctx_get_concrete(libctx);
    void *method = inner_evp_generic_fetch(&methdata, nullptr, operation_id, name_id, nullptr, properties,
                                           new_method, up_ref_method, free_method);
    kvd_method_store_free(methdata.tmp_store);
    return method;
}

// A fetch with no name builds every method of the operation into the stores. Both stores are then
// walked, with only that operation's methods passed on.
void evp_generic_do_all(KVD_LIB_CTX *libctx, int operation_id, void (*user_fn)(void *method, void *arg),
                        void *user_arg, evp_new_method_fn *new_method, int (*up_ref_method)(void *),
                        void (*free_method)(void *))
{
    EvpMethodData methdata = {};
    methdata.libctx = libctx;
    inner_evp_generic_fetch(&methdata, nullptr, operation_id, 0, nullptr, nullptr, new_method, up_ref_method,
                            free_method);
    FilterData data = {operation_id, user_fn, user_arg};
    if (methdata.tmp_store != nullptr)
        kvd_method_store_do_all(methdata.tmp_store, filter_on_operation_id, &data);
    kvd_method_store_do_all(get_evp_method_store(libctx), filter_on_operation_id, &data);
    kvd_method_store_free(methdata.tmp_store);
}

KVD_METHOD_STORE *evp_get_method_store(KVD_LIB_CTX *libctx)
{
    return get_evp_method_store(libctx);
}

int evp_method_store_flush(KVD_LIB_CTX *libctx)
{
    KVD_METHOD_STORE *store = get_evp_method_store(libctx);
    // Returns 1 when no store exists, since there is then nothing to flush.
    if (store != nullptr)
        return kvd_method_store_flush_cache(store, 1);
    return 1;
}

int evp_is_a(KVD_PROVIDER *prov, int number, const char *legacy_name, const char *name)
{
    KVD_LIB_CTX *libctx = kvd_provider_libctx(prov);
    KVD_NAMEMAP *namemap = kvd_namemap_stored(libctx);
    // With no provider, the legacy name's number takes the place of the passed one. A number of 0
    // never matches.
    if (prov == nullptr)
        number = kvd_namemap_name2num(namemap, legacy_name);
    return number != 0 && kvd_namemap_name2num(namemap, name) == number;
}

int evp_names_do_all(KVD_PROVIDER *prov, int number, void (*fn)(const char *name, void *data), void *data)
{
    KVD_NAMEMAP *namemap = kvd_namemap_stored(kvd_provider_libctx(prov));
    return kvd_namemap_doall_names(namemap, number, fn, data);
}

int evp_set_default_properties_int(KVD_LIB_CTX *libctx, const char *propq, int loadconfig, int mirrored)
{
    KVD_PROPERTY_LIST *pl = nullptr;
    // A null query passes a null list on. A query that fails to parse is an error.
    if (propq != nullptr && (pl = kvd_parse_query(libctx, propq, 1)) == nullptr) {
        KVD_RAISE_FN(ERR_LIB_EVP, EVP_R_DEFAULT_QUERY_PARSE_ERROR, "evp_set_default_properties_int");
        return 0;
    }
    if (!evp_set_parsed_default_properties(libctx, pl, loadconfig, mirrored)) {
        // Ownership passed only on success, so the parsed list is freed here on failure.
        kvd_property_free(pl);
        return 0;
    }
    return 1;
}

int evp_default_properties_enable_fips_int(KVD_LIB_CTX *libctx, int enable, int loadconfig)
{
    // The fips property is set to yes, or removed with the minus form.
    const char *query = enable != 0 ? "fips=yes" : "-fips";
    KVD_PROPERTY_LIST **plp = kvd_ctx_global_properties(libctx, loadconfig);
    // With no defaults yet, the query alone becomes the default list.
    if (plp == nullptr || *plp == nullptr)
        return evp_set_default_properties_int(libctx, query, 0, 0);
    KVD_PROPERTY_LIST *pl1 = kvd_parse_query(libctx, query, 1);
    if (pl1 == nullptr) {
        KVD_RAISE_FN(ERR_LIB_EVP, EVP_R_DEFAULT_QUERY_PARSE_ERROR, "evp_set_default_properties_int");
        return 0;
    }
    // pl1 is freed whatever the merge's outcome. Only the merged list can be handed over.
    KVD_PROPERTY_LIST *pl2 = kvd_property_merge(pl1, *plp);
    kvd_property_free(pl1);
    if (pl2 == nullptr) {
        KVD_RAISE_FN(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, "evp_default_properties_merge");
        return 0;
    }
    if (!evp_set_parsed_default_properties(libctx, pl2, 0, 0)) {
        kvd_property_free(pl2);
        return 0;
    }
    return 1;
}

// The returned string is the caller's to release with KORVID_free.
char *evp_get_global_properties_str(KVD_LIB_CTX *libctx, int loadconfig)
{
    KVD_PROPERTY_LIST **plp = kvd_ctx_global_properties(libctx, loadconfig);
    if (plp == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        return nullptr;
    }
    size_t sz = kvd_property_list_to_string(libctx, *plp, nullptr, 0);
    if (sz == 0) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        return nullptr;
    }
    auto *propstr = static_cast<char *>(KORVID_malloc(sz));
    if (propstr == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (kvd_property_list_to_string(libctx, *plp, propstr, sz) == 0) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        KORVID_free(propstr);
        return nullptr;
    }
    return propstr;
}

KORVID_API int EVP_set_default_properties(KVD_LIB_CTX *libctx, const char *propq)
{
    // The public entry points pass loadconfig 1 and are never mirrored.
    return evp_set_default_properties_int(libctx, propq, 1, 0);
}

KORVID_API int EVP_default_properties_enable_fips(KVD_LIB_CTX *libctx, int enable)
{
    return evp_default_properties_enable_fips_int(libctx, enable, 1);
}

KORVID_API int EVP_default_properties_is_fips_enabled(KVD_LIB_CTX *libctx)
{
    KVD_PROPERTY_LIST **plp = kvd_ctx_global_properties(libctx, 1);
    // Checks whether the fips property is enabled in the context's current default list.
    return plp != nullptr && kvd_property_is_enabled(libctx, "fips", *plp);
}

} // extern "C"
