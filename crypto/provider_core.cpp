// SPDX-License-Identifier: Apache-2.0
/*
 * Provider objects and the per-context provider store: creation by name,
 * initialisation through the entry function with the core table, reference
 * and activation counts, fallback activation, iteration and operation bits.
 */
#include <atomic>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/params.h>
#include <korvid/stack.h>

#include "crypto/internal/dispatch.h"
#include "crypto/internal/bio.h"
#include "crypto/internal/core.h"
#include "crypto/internal/core_standins.h"
#include "crypto/internal/thread_stop.h"
#include "crypto/internal/err.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/provider.h"
#include "crypto/provider_local.h"

// One provider in one context. refcnt changes atomically; activatecnt and flag_activated change
// under flag_lock, with flag_activated set while activatecnt is above zero; the operation bits
// change under opbits_lock.
struct kvd_provider_st {
    // Set by provider_init once the entry function has succeeded, and cleared when the last
    // reference goes.
    unsigned int flag_initialized : 1;
    unsigned int flag_activated : 1;
    unsigned int flag_fallback : 1;
    CRYPTO_RWLOCK *flag_lock;
    int refcnt;
    int activatecnt;
    char *name;
    char *path;
    void *module;
    KVD_provider_init_fn *init_function;
    // A private deep copy of name/value pairs; core_get_params hands each one to the provider when
    // asked for it.
    KORVID_SK *parameters; /* of Infopair */
    KVD_LIB_CTX *libctx;
    // Null until the provider is pushed into a store. provider_activate treats null as meaning the
    // provider still needs initialising.
    struct ProviderStore *store;
    // The error library number taken for this provider's reason strings; it stays zero when the
    // provider gave none.
    int error_lib;
    ERR_STRING_ENTRY *error_strings;
    KVD_FUNC_provider_teardown_fn *teardown;
    KVD_FUNC_provider_gettable_params_fn *gettable_params;
    KVD_FUNC_provider_get_params_fn *get_params;
    KVD_FUNC_provider_get_capabilities_fn *get_capabilities;
    KVD_FUNC_provider_self_test_fn *self_test;
    KVD_FUNC_provider_query_operation_fn *query_operation;
    KVD_FUNC_provider_unquery_operation_fn *unquery_operation;
    // Bit n lives at bit n%8 of byte n/8. The array grows on demand, and bytes past
    // operation_bits_sz read as clear.
    unsigned char *operation_bits;
    size_t operation_bits_sz;
    /* Counts the clearings of the bits, so an asking that overlapped one does not set a stale bit. */
    uint64_t opbits_gen;
    CRYPTO_RWLOCK *opbits_lock;
    // For a mirror, the handle of the parent provider; kvd_provider_get_parent returns it.
    const KVD_CORE_HANDLE *handle;
    unsigned int ischild : 1;
    // Returned by the entry function. A mirror shares it, and dispatch, with its parent.
    void *provctx;
    const KVD_DISPATCH_ENTRY *dispatch;
};

namespace {

// One registration from a child context: the callbacks and their cbdata, keyed on prov, the handle
// of the provider that registered.
struct ChildProviderCallbacks {
    const KVD_CORE_HANDLE *prov;
    int (*create_cb)(const KVD_CORE_HANDLE *provider, void *cbdata);
    int (*remove_cb)(const KVD_CORE_HANDLE *provider, void *cbdata);
    int (*global_props_cb)(const char *props, void *cbdata);
    void *cbdata;
};

} // namespace

// The per-context provider registry. providers is ordered by provider_cmp. lock guards providers,
// child_cbs, provinfo and use_fallbacks; default_path has a lock of its own.
struct ProviderStore {
    KVD_LIB_CTX *libctx;
    /* Times every provider's operation bits were cleared (a method store flush). */
    std::atomic<uint64_t> bit_clearings;
    KORVID_SK *providers;
    KORVID_SK *child_cbs;
    CRYPTO_RWLOCK *default_path_lock;
    CRYPTO_RWLOCK *lock;
    char *default_path;
    // Builtins added with KVD_PROVIDER_add_builtin: numprovinfo entries in use out of provinfosz
    // slots.
    Builtin_provider_entry *provinfo;
    size_t numprovinfo;
    size_t provinfosz;
    // Starts set. It is cleared by an explicit load, by adding a provider without
    // retain_fallbacks, or once fallbacks have been activated.
    unsigned int use_fallbacks : 1;
    // Set before the providers are released, so provider_flush_store_cache skips the method store
    // flush while the context is being freed.
    unsigned int freeing : 1;
};

namespace {

// The number of slots provinfo grows by each time it fills up.
constexpr size_t builtins_step = 10;

// The core handle given to a provider is the KVD_PROVIDER itself (see provider_init), so casting
// it back yields the same object.
KVD_PROVIDER *as_prov(const KVD_CORE_HANDLE *h)
{
    return reinterpret_cast<KVD_PROVIDER *>(const_cast<KVD_CORE_HANDLE *>(h));
}

// Compares by name only, which is why a template with nothing but the name set is enough for
// KORVID_sk_find.
int provider_cmp(const void *a, const void *b)
{
    auto *pa = *static_cast<const KVD_PROVIDER *const *>(a);
    auto *pb = *static_cast<const KVD_PROVIDER *const *>(b);
    return std::strcmp(pa->name, pb->name);
}

void infopair_free(void *v)
{
    auto *pair = static_cast<Infopair *>(v);
    if (pair == nullptr)
        return;
    KORVID_free(pair->name);
    KORVID_free(pair->value);
    KORVID_free(pair);
}

// The copy function for KORVID_sk_deep_copy. If either string copy fails it frees the partial pair
// and returns null.
void *infopair_copy(const void *v)
{
    auto *src = static_cast<const Infopair *>(v);
    auto *dest = static_cast<Infopair *>(KORVID_zalloc(sizeof(Infopair)));
    if (dest == nullptr)
        return nullptr;
    dest->name = KORVID_strdup(src->name);
    dest->value = KORVID_strdup(src->value);
    if (dest->name == nullptr || dest->value == nullptr) {
        infopair_free(dest);
        return nullptr;
    }
    return dest;
}

// Creates the stack on the first pair. On any failure it frees the half-built pair and raises a
// malloc error; a stack made in this call stays in place.
int infopair_add(KORVID_SK **infopairsk, const char *name, const char *value)
{
    auto *pair = static_cast<Infopair *>(KORVID_zalloc(sizeof(Infopair)));
    if (pair != nullptr && (pair->name = KORVID_strdup(name)) != nullptr
        && (pair->value = KORVID_strdup(value)) != nullptr
        && (*infopairsk != nullptr || (*infopairsk = KORVID_sk_new_null()) != nullptr)
        && KORVID_sk_push(*infopairsk, pair) > 0)
        return 1;
    infopair_free(pair);
    KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
    return 0;
}

void provider_deactivate_free(void *v);

// freeing is set before the providers are deactivated and freed, so those deactivations do not
// flush the method store of a context that is going away.
void provider_store_free(void *vstore)
{
    auto *store = static_cast<ProviderStore *>(vstore);
    if (store == nullptr)
        return;
    store->freeing = 1;
    KORVID_free(store->default_path);
    KORVID_sk_pop_free(store->providers, provider_deactivate_free);
    KORVID_sk_pop_free(store->child_cbs, [](void *cb) { KORVID_free(cb); });
    CRYPTO_THREAD_lock_free(store->default_path_lock);
    CRYPTO_THREAD_lock_free(store->lock);
    for (size_t i = 0; i < store->numprovinfo; i++) {
        KORVID_free(const_cast<char *>(store->provinfo[i].name));
        KORVID_free(const_cast<char *>(store->provinfo[i].path));
        KORVID_sk_pop_free(store->provinfo[i].parameters, infopair_free);
    }
    KORVID_free(store->provinfo);
    KORVID_free(store);
}

// Any failed allocation frees the partly built store through provider_store_free and returns null.
void *provider_store_new(KVD_LIB_CTX *ctx)
{
    auto *store = static_cast<ProviderStore *>(KORVID_zalloc(sizeof(ProviderStore)));
    if (store == nullptr)
        return nullptr;
    if ((store->providers = KORVID_sk_new(provider_cmp)) == nullptr
        || (store->default_path_lock = CRYPTO_THREAD_lock_new()) == nullptr
        || (store->child_cbs = KORVID_sk_new_null()) == nullptr
        || (store->lock = CRYPTO_THREAD_lock_new()) == nullptr) {
        provider_store_free(store);
        return nullptr;
    }
    store->libctx = ctx;
    store->use_fallbacks = 1;
    return store;
}

constexpr KVD_LIB_CTX_METHOD provider_store_method = {KVD_LIB_CTX_METHOD_PRIORITY_1, provider_store_new,
                                                      provider_store_free};

} // namespace

namespace kvd {

// Raises an internal error when the context gives no store, so callers only need to return
// failure.
ProviderStore *get_provider_store(KVD_LIB_CTX *libctx)
{
    auto *store = static_cast<ProviderStore *>(
        kvd_lib_ctx_get_data(libctx, KVD_LIB_CTX_PROVIDER_STORE_INDEX, &provider_store_method));
    if (store == nullptr)
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR, "get_provider_store");
    return store;
}

} // namespace kvd

namespace {

// A provider that is not yet in a store is looked up through its context.
ProviderStore *store_of(const KVD_PROVIDER *prov)
{
    return prov->store != nullptr ? prov->store : kvd::get_provider_store(prov->libctx);
}

// Creates a provider that is neither activated nor stored. It has no store and no init yet;
// provider_activate initialises it on first use.
KVD_PROVIDER *provider_new(const char *name, KVD_provider_init_fn *init_function, KORVID_SK *parameters)
{
    auto *prov = static_cast<KVD_PROVIDER *>(KORVID_zalloc(sizeof(KVD_PROVIDER)));
    if (prov == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "provider_new");
        return nullptr;
    }
    // This first reference belongs to the creator; kvd_provider_add_to_store hands it over to the
    // store.
    prov->refcnt = 1;
    if ((prov->opbits_lock = CRYPTO_THREAD_lock_new()) == nullptr
        || (prov->flag_lock = CRYPTO_THREAD_lock_new()) == nullptr
        || (prov->name = KORVID_strdup(name)) == nullptr
        || (parameters != nullptr
            && (prov->parameters = KORVID_sk_deep_copy(parameters, infopair_copy, infopair_free))
                   == nullptr)) {
        // The half-made provider goes through kvd_provider_free, where refcnt reaches zero and
        // whatever was allocated is released.
        kvd_provider_free(prov);
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "provider_new");
        return nullptr;
    }
    prov->init_function = init_function;
    return prov;
}

/* ---- The core table handed to every provider -------------------------- */

const KVD_PARAM param_types[] = {
    {KVD_PROV_PARAM_CORE_VERSION, KVD_PARAM_UTF8_PTR, nullptr, 0, KVD_PARAM_UNMODIFIED},
    {KVD_PROV_PARAM_CORE_PROV_NAME, KVD_PARAM_UTF8_PTR, nullptr, 0, KVD_PARAM_UNMODIFIED},
    {KVD_PROV_PARAM_CORE_MODULE_FILENAME, KVD_PARAM_UTF8_PTR, nullptr, 0, KVD_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

const KVD_PARAM *core_gettable_params(const KVD_CORE_HANDLE *)
{
    return param_types;
}

// Fills each core parameter the caller asked for, then each configured name/value pair. Pairs come
// last, so a pair with the same name as a core parameter overrides it.
int core_get_params(const KVD_CORE_HANDLE *handle, KVD_PARAM param_array[])
{
    KVD_PROVIDER *prov = as_prov(handle);
    KVD_PARAM *p;
    if ((p = KVD_PARAM_locate(param_array, KVD_PROV_PARAM_CORE_VERSION)) != nullptr)
        KVD_PARAM_set_utf8_ptr(p, "3.0.0");
    if ((p = KVD_PARAM_locate(param_array, KVD_PROV_PARAM_CORE_PROV_NAME)) != nullptr)
        KVD_PARAM_set_utf8_ptr(p, prov->name);
    if ((p = KVD_PARAM_locate(param_array, KVD_PROV_PARAM_CORE_MODULE_FILENAME)) != nullptr) {
        /* No module handle: the module layer reports the missing handle. */
        if (prov->module == nullptr)
            KVD_RAISE(ERR_LIB_DSO, ERR_R_PASSED_NULL_PARAMETER);
        KVD_PARAM_set_utf8_ptr(p, nullptr);
    }
    for (int i = 0; i < KORVID_sk_num(prov->parameters); i++) {
        auto *pair = static_cast<Infopair *>(KORVID_sk_value(prov->parameters, i));
        if ((p = KVD_PARAM_locate(param_array, pair->name)) != nullptr)
            KVD_PARAM_set_utf8_ptr(p, pair->value);
    }
    return 1;
}

int core_thread_start(const KVD_CORE_HANDLE *handle, void (*handfn)(void *), void *arg)
{
    return kvd_init_thread_start(as_prov(handle), arg, handfn);
}

KVD_LIB_CTX *core_get_libctx(const KVD_CORE_HANDLE *handle)
{
    return kvd_provider_libctx(as_prov(handle));
}

void core_new_error(const KVD_CORE_HANDLE *)
{
    ERR_new();
}

void core_set_error_debug(const KVD_CORE_HANDLE *, const char *file, int line, const char *func)
{
    ERR_set_debug(file, line, func);
}

// A reason that carries its own library part is used as it is. A bare reason gets the provider's
// library number from load_reason_strings, or ERR_LIB_NONE when the provider has none.
void core_vset_error(const KVD_CORE_HANDLE *handle, uint32_t reason, const char *fmt, va_list args)
{
    KVD_PROVIDER *prov = as_prov(handle);
    if (ERR_GET_LIB(reason) != 0)
        ERR_vset_error(ERR_GET_LIB(reason), ERR_GET_REASON(reason), fmt, args);
    else
        ERR_vset_error(prov->error_lib != 0 ? prov->error_lib : ERR_LIB_NONE, static_cast<int>(reason), fmt,
                       args);
}

int core_set_error_mark(const KVD_CORE_HANDLE *)
{
    return ERR_set_mark();
}

int core_clear_last_error_mark(const KVD_CORE_HANDLE *)
{
    return ERR_clear_last_mark();
}

int core_pop_error_to_mark(const KVD_CORE_HANDLE *)
{
    return ERR_pop_to_mark();
}

/* Names given by a provider: short or long names, or dotted OID text. */
int nid_of(const char *name)
{
    return name == nullptr ? NID_undef : OBJ_txt2nid(name);
}

// Fails when the signature name is unknown. A signature that is already registered succeeds before
// the digest and key names are even looked up.
int core_obj_add_sigid(const KVD_CORE_HANDLE *, const char *sign_name, const char *digest_name,
                       const char *pkey_name)
{
    int sign_nid = nid_of(sign_name);
    if (sign_nid == NID_undef)
        return 0;
    /* Providers register the same triple on every load; a known one is not an error. */
    if (OBJ_find_sigid_algs(sign_nid, nullptr, nullptr))
        return 1;
    int digest_nid = nid_of(digest_name);
    int pkey_nid = nid_of(pkey_name);
    if (digest_nid == NID_undef || pkey_nid == NID_undef)
        return 0;
    return OBJ_add_sigid(sign_nid, digest_nid, pkey_nid);
}

// An OID that is already known counts as created.
int core_obj_create(const KVD_CORE_HANDLE *, const char *oid, const char *sn, const char *ln)
{
    if (nid_of(oid) != NID_undef)
        return 1;
    return OBJ_create(oid, sn, ln) != NID_undef ? 1 : 0;
}

void core_self_test_get_callback(KVD_LIB_CTX *libctx, void (**cb)(void), void **cbarg)
{
    kvd::standin::self_test_get_callback(libctx, cb, cbarg);
}

// With activate set this is a full activation with upcalls, so a parent that is itself a mirror
// passes it further up; otherwise it only takes a reference.
int core_provider_up_ref_intern(const KVD_CORE_HANDLE *prov, int activate)
{
    return activate ? kvd_provider_activate(as_prov(prov), 1, 0) : kvd_provider_up_ref(as_prov(prov));
}

// The reverse of core_provider_up_ref_intern: it drops either an activation, with upcalls, or a
// reference.
int core_provider_free_intern(const KVD_CORE_HANDLE *prov, int deactivate)
{
    if (deactivate)
        return kvd_provider_deactivate(as_prov(prov));
    kvd_provider_free(as_prov(prov));
    return 1;
}

const char *core_provider_name(const KVD_CORE_HANDLE *prov)
{
    return kvd_provider_name(as_prov(prov));
}

void *core_provider_ctx(const KVD_CORE_HANDLE *prov)
{
    return kvd_provider_prov_ctx(as_prov(prov));
}

const KVD_DISPATCH_ENTRY *core_provider_dispatch(const KVD_CORE_HANDLE *prov)
{
    return kvd_provider_get0_dispatch(as_prov(prov));
}

// The table passed to every entry function. It ends with the zero entry that provider-side loops
// stop at.
const KVD_DISPATCH_ENTRY core_dispatch_[] = {
    KVD_DISPATCH_FN(KVD_FUNC_CORE_GETTABLE_PARAMS, core_gettable_params),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_GET_PARAMS, core_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_THREAD_START, core_thread_start),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_GET_LIBCTX, core_get_libctx),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_NEW_ERROR, core_new_error),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_SET_ERROR_DEBUG, core_set_error_debug),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_VSET_ERROR, core_vset_error),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_SET_ERROR_MARK, core_set_error_mark),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_CLEAR_LAST_ERROR_MARK, core_clear_last_error_mark),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_POP_ERROR_TO_MARK, core_pop_error_to_mark),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_OBJ_ADD_SIGID, core_obj_add_sigid),
    KVD_DISPATCH_FN(KVD_FUNC_CORE_OBJ_CREATE, core_obj_create),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_MALLOC, CRYPTO_malloc),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_ZALLOC, CRYPTO_zalloc),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_FREE, CRYPTO_free),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_CLEAR_FREE, CRYPTO_clear_free),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_REALLOC, CRYPTO_realloc),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_CLEAR_REALLOC, CRYPTO_clear_realloc),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_SECURE_MALLOC, CRYPTO_secure_malloc),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_SECURE_ZALLOC, CRYPTO_secure_zalloc),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_SECURE_FREE, CRYPTO_secure_free),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_SECURE_CLEAR_FREE, CRYPTO_secure_clear_free),
    KVD_DISPATCH_FN(KVD_FUNC_CRYPTO_SECURE_ALLOCATED, CRYPTO_secure_allocated),
    KVD_DISPATCH_FN(KVD_FUNC_KORVID_CLEANSE, KORVID_cleanse),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_NEW_FILE, kvd_core_bio_new_file),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_NEW_MEMBUF, kvd_core_bio_new_mem_buf),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_READ_EX, kvd_core_bio_read_ex),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_WRITE_EX, kvd_core_bio_write_ex),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_UP_REF, kvd_core_bio_up_ref),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_FREE, kvd_core_bio_free),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_VPRINTF, kvd_core_bio_vprintf),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_VSNPRINTF, BIO_vsnprintf),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_PUTS, kvd_core_bio_puts),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_GETS, kvd_core_bio_gets),
    KVD_DISPATCH_FN(KVD_FUNC_BIO_CTRL, kvd_core_bio_ctrl),
    KVD_DISPATCH_FN(KVD_FUNC_SELF_TEST_CB, core_self_test_get_callback),
    KVD_DISPATCH_FN(KVD_FUNC_GET_ENTROPY, kvd::standin::get_entropy),
    KVD_DISPATCH_FN(KVD_FUNC_CLEANUP_ENTROPY, kvd::standin::cleanup_entropy),
    KVD_DISPATCH_FN(KVD_FUNC_GET_NONCE, kvd::standin::get_nonce),
    KVD_DISPATCH_FN(KVD_FUNC_CLEANUP_NONCE, kvd::standin::cleanup_nonce),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_REGISTER_CHILD_CB, kvd_provider_register_child_cb),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_DEREGISTER_CHILD_CB, kvd_provider_deregister_child_cb),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_NAME, core_provider_name),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET0_PROVIDER_CTX, core_provider_ctx),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET0_DISPATCH, core_provider_dispatch),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_UP_REF, core_provider_up_ref_intern),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_FREE, core_provider_free_intern),
    {0, nullptr},
};

/* ---- Initialisation, activation ------------------------------------------ */

bool load_reason_strings(KVD_PROVIDER *prov, KVD_FUNC_provider_get_reason_strings_fn *get_reason_strings)
{
    // Counts the entries up to the first one with a null text; a null list counts as zero.
    const KVD_ITEM *reasons = get_reason_strings(prov->provctx);
    size_t cnt = 0;
    for (const KVD_ITEM *r = reasons; r != nullptr && r->ptr != nullptr; r++) {
        if (r->id > 0x7FFFFF)
            return false;
        cnt++;
    }
    // A provider with no reason strings keeps error_lib at zero, so core_vset_error falls back to
    // ERR_LIB_NONE.
    if (cnt == 0)
        return true;
    /* Only a provider with texts of its own takes one of the scarce library numbers. */
    prov->error_lib = ERR_get_next_error_library();
    prov->error_strings =
        static_cast<ERR_STRING_ENTRY *>(KORVID_zalloc(sizeof(ERR_STRING_ENTRY) * (cnt + 2)));
    if (prov->error_strings == nullptr)
        return false;
    prov->error_strings[0].error = ERR_PACK(prov->error_lib, 0, 0);
    prov->error_strings[0].string = prov->name;
    // Example with cnt 2: entry 0 names the library, entries 1 and 2 hold the reasons, and entry 3
    // stays zeroed as the end marker left by the cnt + 2 allocation.
    for (size_t i = 0; i < cnt; i++) {
        prov->error_strings[i + 1].error = reasons[i].id;
        prov->error_strings[i + 1].string = static_cast<const char *>(reasons[i].ptr);
    }
    ERR_load_strings(prov->error_lib, prov->error_strings);
    return true;
}

// Runs the entry function once, then records the optional functions from the table it returned.
// Calling it on a provider that is already initialised raises an internal error.
int provider_init(KVD_PROVIDER *prov)
{
    const KVD_DISPATCH_ENTRY *provider_dispatch = nullptr;
    void *tmp_provctx = nullptr;
    KVD_FUNC_provider_get_reason_strings_fn *p_get_reason_strings = nullptr;

    if (prov->flag_initialized) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    /*
     * A provider without an entry function would come from a module file;
     * this build has no dynamic loader, so none can be found.
     */
    if (prov->init_function == nullptr
        || !prov->init_function(reinterpret_cast<const KVD_CORE_HANDLE *>(prov), core_dispatch_,
                                &provider_dispatch, &tmp_provctx)) {
        KVD_RAISE_DATA(ERR_LIB_CRYPTO, ERR_R_INIT_FAIL, "name=%s", prov->name);
        return 0;
    }
    prov->provctx = tmp_provctx;
    // Stored before the scan advances provider_dispatch, so prov->dispatch keeps the start of the
    // table.
    prov->dispatch = provider_dispatch;
    for (; provider_dispatch->function_id != 0; provider_dispatch++) {
        auto *fn = provider_dispatch->function;
        switch (provider_dispatch->function_id) {
        case KVD_FUNC_PROVIDER_TEARDOWN:
            prov->teardown = reinterpret_cast<KVD_FUNC_provider_teardown_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_GETTABLE_PARAMS:
            prov->gettable_params = reinterpret_cast<KVD_FUNC_provider_gettable_params_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_GET_PARAMS:
            prov->get_params = reinterpret_cast<KVD_FUNC_provider_get_params_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_SELF_TEST:
            prov->self_test = reinterpret_cast<KVD_FUNC_provider_self_test_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_GET_CAPABILITIES:
            prov->get_capabilities = reinterpret_cast<KVD_FUNC_provider_get_capabilities_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_GET_REASON_STRINGS:
            p_get_reason_strings = reinterpret_cast<KVD_FUNC_provider_get_reason_strings_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_QUERY_OPERATION:
            prov->query_operation = reinterpret_cast<KVD_FUNC_provider_query_operation_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_UNQUERY_OPERATION:
            prov->unquery_operation = reinterpret_cast<KVD_FUNC_provider_unquery_operation_fn *>(fn);
            break;
        default:
            break;
        }
    }
    if (p_get_reason_strings != nullptr && !load_reason_strings(prov, p_get_reason_strings)) {
        /* The provider did start: let it release what it made before the activation fails. */
        if (prov->teardown != nullptr)
            prov->teardown(prov->provctx);
        KORVID_free(prov->error_strings);
        prov->error_strings = nullptr;
        return 0;
    }
    prov->flag_initialized = 1;
    return 1;
}

// Asks each registered child context to mirror prov. Every callback runs even after one fails, and
// the result is the AND of all the results.
int create_provider_children(KVD_PROVIDER *prov)
{
    ProviderStore *store = prov->store;
    int ret = 1;
    for (int i = 0; i < KORVID_sk_num(store->child_cbs); i++) {
        auto *cb = static_cast<ChildProviderCallbacks *>(KORVID_sk_value(store->child_cbs, i));
        ret &= cb->create_cb(reinterpret_cast<const KVD_CORE_HANDLE *>(prov), cb->cbdata);
    }
    return ret;
}

/* The new activation count, or -1. */
int provider_activate(KVD_PROVIDER *prov, int lock, int upcalls)
{
    // A null store means the provider was never added, so it is initialised here and lock is
    // forced off, because there is no store lock to take.
    ProviderStore *store = prov->store;
    if (store == nullptr) {
        lock = 0;
        if (!provider_init(prov))
            return -1;
    }
    // A mirror activated with upcalls activates its parent first, and each failure below undoes
    // that before returning.
    if (prov->ischild && upcalls && !kvd_provider_up_ref_parent(prov, 1))
        return -1;
    if (lock && !CRYPTO_THREAD_read_lock(store->lock)) {
        if (prov->ischild && upcalls)
            kvd_provider_free_parent(prov, 1);
        return -1;
    }
    if (lock && !CRYPTO_THREAD_write_lock(prov->flag_lock)) {
        CRYPTO_THREAD_unlock(store->lock);
        if (prov->ischild && upcalls)
            kvd_provider_free_parent(prov, 1);
        return -1;
    }
    // Example: a new provider goes from 0 to 1. Children are created only on that step and only
    // once the provider is in a store; a provider activated before kvd_provider_add_to_store gets
    // its children there instead.
    int count = ++prov->activatecnt;
    prov->flag_activated = 1;
    int ret = 1;
    if (count == 1 && store != nullptr)
        ret = create_provider_children(prov);
    if (lock) {
        CRYPTO_THREAD_unlock(prov->flag_lock);
        CRYPTO_THREAD_unlock(store->lock);
    }
    return ret ? count : -1;
}

/* The new activation count, or -1. */
int provider_deactivate(KVD_PROVIDER *prov, int upcalls, int removechildren)
{
    // Returns the new count. Both locks are held while the count and the children change.
    ProviderStore *store = store_of(prov);
    if (store == nullptr)
        return -1;
    if (!CRYPTO_THREAD_read_lock(store->lock))
        return -1;
    if (!CRYPTO_THREAD_write_lock(prov->flag_lock)) {
        CRYPTO_THREAD_unlock(store->lock);
        return -1;
    }
    int count = --prov->activatecnt;
    // Decided under the lock from the new count; the parent is released only after both locks are
    // dropped.
    bool freeparent = count >= 1 && prov->ischild && upcalls;
    if (count < 1)
        prov->flag_activated = 0;
    // Once the count is zero and removechildren is set, each child context is told to drop its
    // mirror.
    if (count < 1 && removechildren) {
        for (int i = 0; i < KORVID_sk_num(store->child_cbs); i++) {
            auto *cb = static_cast<ChildProviderCallbacks *>(KORVID_sk_value(store->child_cbs, i));
            cb->remove_cb(reinterpret_cast<const KVD_CORE_HANDLE *>(prov), cb->cbdata);
        }
    }
    CRYPTO_THREAD_unlock(prov->flag_lock);
    CRYPTO_THREAD_unlock(store->lock);
    if (freeparent)
        kvd_provider_free_parent(prov, 1);
    return count;
}

// Flushes the context's method store so that cached lookups see the provider's change of state.
// While the store is being freed it skips the flush and reports success.
int provider_flush_store_cache(const KVD_PROVIDER *prov)
{
    ProviderStore *store = store_of(prov);
    if (store == nullptr || !CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    bool freeing = store->freeing;
    CRYPTO_THREAD_unlock(store->lock);
    return freeing ? 1 : evp_method_store_flush(prov->libctx);
}

// Used when the store is torn down: it drops one activation if the provider is still active, then
// the store's reference.
void provider_deactivate_free(void *v)
{
    auto *prov = static_cast<KVD_PROVIDER *>(v);
    if (prov->flag_activated)
        kvd_provider_deactivate(prov);
    kvd_provider_free(prov);
}

// Loads the builtin entries marked as fallbacks, the first time providers are needed and only if
// nothing has turned fallbacks off. The flag is read under the read lock, then checked again under
// the write lock, because another thread may have loaded them in between.
int provider_activate_fallbacks(ProviderStore *store)
{
    if (!CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    bool use_fallbacks = store->use_fallbacks;
    CRYPTO_THREAD_unlock(store->lock);
    if (!use_fallbacks)
        return 1;
    if (!CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    if (!store->use_fallbacks) {
        CRYPTO_THREAD_unlock(store->lock);
        return 1;
    }
    int activated_fallback_count = 0;
    int ret = 0;
    for (const Builtin_provider_entry *p = kvd_predefined_providers; p->name != nullptr; p++) {
        if (!p->is_fallback)
            continue;
        // Each fallback entry becomes a provider with no parameters.
        KVD_PROVIDER *prov = provider_new(p->name, p->init, nullptr);
        if (prov == nullptr)
            goto err;
        prov->libctx = store->libctx;
        // Activated before it is pushed, while store is still null, so provider_activate
        // initialises it and creates no children.
        if (provider_activate(prov, 0, 0) < 0) {
            kvd_provider_free(prov);
            goto err;
        }
        prov->store = store;
        if (KORVID_sk_push(store->providers, prov) == 0) {
            kvd_provider_free(prov);
            goto err;
        }
        activated_fallback_count++;
    }
    // use_fallbacks is cleared only when at least one fallback came up; if none were activated,
    // ret stays 0.
    if (activated_fallback_count > 0) {
        store->use_fallbacks = 0;
        ret = 1;
    }
err:
    CRYPTO_THREAD_unlock(store->lock);
    return ret;
}

} // namespace

extern "C" {

// Returns the named provider with a new reference that the caller must free, or null. For the
// default context, configuration is loaded first unless noconfig is set.
KVD_PROVIDER *kvd_provider_find(KVD_LIB_CTX *libctx, const char *name, int noconfig)
{
    if (!noconfig && kvd_lib_ctx_is_default(libctx))
        KORVID_init_crypto(INIT_OPT_CONFIG, nullptr);
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr || name == nullptr)
        return nullptr;
    // A template with only the name set, which provider_cmp matches.
    KVD_PROVIDER tmpl = {};
    tmpl.name = const_cast<char *>(name);
    KVD_PROVIDER *prov = nullptr;
    if (!CRYPTO_THREAD_write_lock(store->lock))
        return nullptr;
    int i = KORVID_sk_find(store->providers, &tmpl);
    if (i != -1)
        prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(store->providers, i));
    CRYPTO_THREAD_unlock(store->lock);
    // The reference is taken after unlocking. For a mirror it also takes one on the parent, and if
    // that fails the result is null, as if nothing was found.
    if (prov != nullptr && !kvd_provider_up_ref(prov))
        prov = nullptr;
    return prov;
}

// Creates a provider that is neither activated nor stored; one that already exists under that name
// is an error. Without init_function it searches the builtin table, then the context's added
// builtins, and takes init, parameters and path from the match.
KVD_PROVIDER *kvd_provider_new(KVD_LIB_CTX *libctx, const char *name, KVD_provider_init_fn *init_function,
                               int noconfig)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr)
        return nullptr;
    KVD_PROVIDER *prov = kvd_provider_find(libctx, name, noconfig);
    if (prov != nullptr) {
        kvd_provider_free(prov);
        KVD_RAISE_DATA(ERR_LIB_CRYPTO, CRYPTO_R_PROVIDER_ALREADY_EXISTS, "name=%s", name);
        return nullptr;
    }
    const Builtin_provider_entry *tmpl = nullptr;
    Builtin_provider_entry copy = {};
    if (init_function == nullptr) {
        for (const Builtin_provider_entry *p = kvd_predefined_providers; p->name != nullptr; p++) {
            if (std::strcmp(p->name, name) == 0) {
                tmpl = p;
                break;
            }
        }
        if (tmpl == nullptr) {
            if (!CRYPTO_THREAD_read_lock(store->lock))
                return nullptr;
            for (size_t i = 0; i < store->numprovinfo; i++) {
                if (std::strcmp(store->provinfo[i].name, name) == 0) {
                    // Copied by value under the read lock, because KVD_PROVIDER_add_builtin may
                    // realloc provinfo once the lock is dropped.
                    copy = store->provinfo[i];
                    tmpl = &copy;
                    break;
                }
            }
            CRYPTO_THREAD_unlock(store->lock);
        }
        if (tmpl != nullptr)
            init_function = tmpl->init;
    }
    prov = provider_new(name, init_function, tmpl != nullptr ? tmpl->parameters : nullptr);
    if (prov == nullptr)
        return nullptr;
    if (tmpl != nullptr && tmpl->path != nullptr && !kvd_provider_set_module_path(prov, tmpl->path)) {
        kvd_provider_free(prov);
        return nullptr;
    }
    prov->libctx = libctx;
    return prov;
}

// For a mirror, each reference beyond the first also holds one on the parent. If that upcall
// fails, the new reference is dropped again and 0 is returned.
int kvd_provider_up_ref(KVD_PROVIDER *prov)
{
    int ref = std::atomic_ref<int>(prov->refcnt).fetch_add(1, std::memory_order_relaxed) + 1;
    if (prov->ischild && !kvd_provider_up_ref_parent(prov, 0)) {
        kvd_provider_free(prov);
        return 0;
    }
    return ref;
}

// At zero, an initialised provider is torn down (except a mirror, whose provctx belongs to the
// parent), its reason strings are unloaded and its bits freed, then all else goes. A mirror's drop
// that leaves references releases one parent reference, matching kvd_provider_up_ref.
void kvd_provider_free(KVD_PROVIDER *prov)
{
    if (prov == nullptr)
        return;
    int ref = std::atomic_ref<int>(prov->refcnt).fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (ref == 0) {
        if (prov->flag_initialized) {
            if (!prov->ischild)
                kvd_provider_teardown(prov);
            if (prov->error_strings != nullptr) {
                ERR_unload_strings(prov->error_lib, prov->error_strings);
                KORVID_free(prov->error_strings);
                prov->error_strings = nullptr;
            }
            KORVID_free(prov->operation_bits);
            prov->operation_bits = nullptr;
            prov->operation_bits_sz = 0;
            prov->flag_initialized = 0;
        }
        kvd_init_thread_deregister(prov);
        KORVID_free(prov->name);
        KORVID_free(prov->path);
        KORVID_sk_pop_free(prov->parameters, infopair_free);
        CRYPTO_THREAD_lock_free(prov->opbits_lock);
        CRYPTO_THREAD_lock_free(prov->flag_lock);
        KORVID_free(prov);
    } else if (prov->ischild) {
        kvd_provider_free_parent(prov, 0);
    }
}

// Null clears the path.
int kvd_provider_set_module_path(KVD_PROVIDER *prov, const char *module_path)
{
    KORVID_free(prov->path);
    prov->path = nullptr;
    if (module_path == nullptr)
        return 1;
    if ((prov->path = KORVID_strdup(module_path)) != nullptr)
        return 1;
    KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
    return 0;
}

int kvd_provider_add_parameter(KVD_PROVIDER *prov, const char *name, const char *value)
{
    return infopair_add(&prov->parameters, name, value);
}

int kvd_provider_set_fallback(KVD_PROVIDER *prov)
{
    if (prov == nullptr)
        return 0;
    prov->flag_fallback = 1;
    return 1;
}

// Stops provider_activate_fallbacks from loading fallbacks in this context.
int kvd_provider_disable_fallback_loading(KVD_LIB_CTX *libctx)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr || !CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    store->use_fallbacks = 0;
    CRYPTO_THREAD_unlock(store->lock);
    return 1;
}

// Returns 1 on success. With aschild set on a provider that is not a mirror it does nothing, so a
// provider loaded directly keeps its own state. The activation that makes the count 1 flushes the
// method store so the new methods can be found.
int kvd_provider_activate(KVD_PROVIDER *prov, int upcalls, int aschild)
{
    if (prov == nullptr)
        return 0;
    if (aschild && !prov->ischild)
        return 1;
    int count = provider_activate(prov, 1, upcalls);
    if (count > 0)
        return count == 1 ? provider_flush_store_cache(prov) : 1;
    return 0;
}

// The flush happens when the count reaches zero, which drops the cached methods of the provider. A
// null provider or a failed deactivation gives 0.
int kvd_provider_deactivate(KVD_PROVIDER *prov)
{
    int count;
    if (prov == nullptr || (count = provider_deactivate(prov, 1, 1)) < 0)
        return 0;
    return count == 0 ? provider_flush_store_cache(prov) : 1;
}

// Adds an activated provider under the store lock, unless one of that name is already there. A new
// entry gets its store and its mirrors in child contexts, and is taken out again if mirroring
// fails. actualprov, if given, receives whichever provider is stored, with a reference of its own.
int kvd_provider_add_to_store(KVD_PROVIDER *prov, KVD_PROVIDER **actualprov, int retain_fallbacks)
{
    ProviderStore *store = kvd::get_provider_store(prov->libctx);
    if (store == nullptr || !CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    KVD_PROVIDER tmpl = {};
    tmpl.name = prov->name;
    int idx = KORVID_sk_find(store->providers, &tmpl);
    KVD_PROVIDER *actualtmp =
        idx == -1 ? prov : static_cast<KVD_PROVIDER *>(KORVID_sk_value(store->providers, idx));
    if (idx == -1) {
        if (KORVID_sk_push(store->providers, prov) == 0) {
            CRYPTO_THREAD_unlock(store->lock);
            return 0;
        }
        prov->store = store;
        if (!create_provider_children(prov)) {
            KORVID_sk_delete_ptr(store->providers, prov);
            prov->store = nullptr;
            CRYPTO_THREAD_unlock(store->lock);
            return 0;
        }
        if (!retain_fallbacks)
            store->use_fallbacks = 0;
    }
    CRYPTO_THREAD_unlock(store->lock);
    if (actualprov != nullptr) {
        // The caller gets a reference of its own, while the store keeps the one from creation.
        if (!kvd_provider_up_ref(actualtmp)) {
            KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        *actualprov = actualtmp;
    }
    if (idx >= 0) {
        /* Someone else added one of that name first: the caller gets that one. */
        provider_deactivate(prov, 0, 0);
        kvd_provider_free(prov);
    }
    return 1;
}

// Runs cb on each activated provider, after loading configuration for the default context and any
// fallbacks. It stops at the first cb that returns 0, and then returns 0.
int kvd_provider_doall_activated(KVD_LIB_CTX *ctx, int (*cb)(KVD_PROVIDER *provider, void *cbdata),
                                 void *cbdata)
{
    if (kvd_lib_ctx_is_default(ctx))
        KORVID_init_crypto(INIT_OPT_CONFIG, nullptr);
    ProviderStore *store = kvd::get_provider_store(ctx);
    if (store == nullptr)
        return 1;
    if (!provider_activate_fallbacks(store))
        return 0;
    if (!CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    // Works on a copy, so the callbacks run without the store lock.
    KORVID_SK *provs = KORVID_sk_dup(store->providers);
    if (provs == nullptr) {
        CRYPTO_THREAD_unlock(store->lock);
        return 0;
    }
    /* Hold every activated provider (a reference and an activation) through the callbacks. */
    int max = KORVID_sk_num(provs);
    // Walks from the end so that deleting an inactive entry does not shift entries still to be
    // visited. Example: with three providers and index 1 inactive, index 1 is deleted and max
    // drops to 2.
    for (int curr = max - 1; curr >= 0; curr--) {
        auto *prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(provs, curr));
        if (!CRYPTO_THREAD_write_lock(prov->flag_lock))
            goto err_unlock;
        if (prov->flag_activated) {
            std::atomic_ref<int>(prov->refcnt).fetch_add(1, std::memory_order_relaxed);
            // lock is 0 because flag_lock is already held here. The provider is active, so the
            // count goes to 2 or more and no children are created.
            if (provider_activate(prov, 0, 0) < 0) {
                std::atomic_ref<int>(prov->refcnt).fetch_sub(1, std::memory_order_relaxed);
                CRYPTO_THREAD_unlock(prov->flag_lock);
                goto err_unlock;
            }
        } else {
            KORVID_sk_delete(provs, curr);
            max--;
        }
        CRYPTO_THREAD_unlock(prov->flag_lock);
    }
    CRYPTO_THREAD_unlock(store->lock);
    {
        int ret = 1;
        for (int curr = 0; curr < max; curr++) {
            auto *prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(provs, curr));
            if (!cb(prov, cbdata)) {
                ret = 0;
                break;
            }
        }
        for (int curr = 0; curr < max; curr++) {
            auto *prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(provs, curr));
            // removechildren takes effect only if deactivations by other threads in the meantime
            // make this one the last.
            provider_deactivate(prov, 0, 1);
            kvd_provider_free(prov);
        }
        KORVID_sk_free(provs);
        return ret;
    }
err_unlock:
    CRYPTO_THREAD_unlock(store->lock);
    /* Entries above the failing one were already held: release them. */
    KORVID_sk_free(provs);
    return 0;
}

const char *kvd_provider_name(const KVD_PROVIDER *prov)
{
    return prov->name;
}

// Always null, as is kvd_provider_module_path below.
const char *kvd_provider_module_name(const KVD_PROVIDER *)
{
    return nullptr;
}

const char *kvd_provider_module_path(const KVD_PROVIDER *)
{
    return nullptr;
}

void *kvd_provider_prov_ctx(const KVD_PROVIDER *prov)
{
    return prov != nullptr ? prov->provctx : nullptr;
}

const KVD_DISPATCH_ENTRY *kvd_provider_get0_dispatch(const KVD_PROVIDER *prov)
{
    return prov != nullptr ? prov->dispatch : nullptr;
}

KVD_LIB_CTX *kvd_provider_libctx(const KVD_PROVIDER *prov)
{
    return prov != nullptr ? prov->libctx : nullptr;
}

// Mirrors are never torn down here, because their provctx belongs to the parent.
void kvd_provider_teardown(const KVD_PROVIDER *prov)
{
    if (prov->teardown != nullptr && !prov->ischild)
        prov->teardown(prov->provctx);
}

const KVD_PARAM *kvd_provider_gettable_params(const KVD_PROVIDER *prov)
{
    return prov->gettable_params == nullptr ? nullptr : prov->gettable_params(prov->provctx);
}

int kvd_provider_get_params(const KVD_PROVIDER *prov, KVD_PARAM params[])
{
    return prov->get_params == nullptr ? 0 : prov->get_params(prov->provctx, params);
}

// A provider without a self test passes. A failed test flushes the method store, so cached methods
// from it are not reused without a new lookup.
int kvd_provider_self_test(const KVD_PROVIDER *prov)
{
    if (prov->self_test == nullptr)
        return 1;
    int ret = prov->self_test(prov->provctx);
    if (ret == 0)
        provider_flush_store_cache(prov);
    return ret;
}

int kvd_provider_get_capabilities(const KVD_PROVIDER *prov, const char *capability, KVD_CALLBACK *cb,
                                  void *arg)
{
    // A provider without the function reports success and lists nothing.
    return prov->get_capabilities == nullptr ? 1 : prov->get_capabilities(prov->provctx, capability, cb, arg);
}

const KVD_ALGORITHM_DESC *kvd_provider_query_operation(const KVD_PROVIDER *prov, int operation_id,
                                                       int *no_cache)
{
    return prov->query_operation == nullptr ? nullptr
                                            : prov->query_operation(prov->provctx, operation_id, no_cache);
}

void kvd_provider_unquery_operation(const KVD_PROVIDER *prov, int operation_id,
                                    const KVD_ALGORITHM_DESC *algs)
{
    if (prov->unquery_operation != nullptr)
        prov->unquery_operation(prov->provctx, operation_id, algs);
}

namespace {

/* Sets the bit while the clearing count is still gen (any count when gen is null). */
int set_operation_bit(KVD_PROVIDER *provider, size_t bitnum, const uint64_t *gen)
{
    // Example: bitnum 19 gives byte 2 and mask 0x08. With operation_bits_sz at 1, the array grows
    // to 3 bytes, bytes 1 and 2 are zeroed, and then bit 3 of byte 2 is set.
    size_t byte = bitnum / 8;
    auto bit = static_cast<unsigned char>(1u << (bitnum % 8));
    if (!CRYPTO_THREAD_write_lock(provider->opbits_lock))
        return 0;
    // A clearing happened since the caller read gen, so the bit is left unset, and this still
    // counts as success.
    if (gen != nullptr && *gen != provider->opbits_gen) {
        CRYPTO_THREAD_unlock(provider->opbits_lock);
        return 1;
    }
    if (provider->operation_bits_sz <= byte) {
        auto *tmp = static_cast<unsigned char *>(KORVID_realloc(provider->operation_bits, byte + 1));
        if (tmp == nullptr) {
            CRYPTO_THREAD_unlock(provider->opbits_lock);
            KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        provider->operation_bits = tmp;
        std::memset(provider->operation_bits + provider->operation_bits_sz, 0,
                    byte + 1 - provider->operation_bits_sz);
        provider->operation_bits_sz = byte + 1;
    }
    provider->operation_bits[byte] |= bit;
    CRYPTO_THREAD_unlock(provider->opbits_lock);
    return 1;
}

} // namespace

int kvd_provider_set_operation_bit(KVD_PROVIDER *provider, size_t bitnum)
{
    return set_operation_bit(provider, bitnum, nullptr);
}

// For callers that read gen from kvd_provider_test_operation_bit_gen before querying the provider.
int kvd_provider_set_operation_bit_since(KVD_PROVIDER *provider, size_t bitnum, uint64_t gen)
{
    return set_operation_bit(provider, bitnum, &gen);
}

// Reads the bit and the clearing count under one lock, so that a later
// kvd_provider_set_operation_bit_since can tell whether a clearing came in between. A byte past
// the array reads as clear.
int kvd_provider_test_operation_bit_gen(KVD_PROVIDER *provider, size_t bitnum, int *result, uint64_t *gen)
{
    if (result == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    size_t byte = bitnum / 8;
    auto bit = static_cast<unsigned char>(1u << (bitnum % 8));
    *result = 0;
    if (!CRYPTO_THREAD_read_lock(provider->opbits_lock))
        return 0;
    if (provider->operation_bits_sz > byte)
        *result = (provider->operation_bits[byte] & bit) != 0;
    if (gen != nullptr)
        *gen = provider->opbits_gen;
    CRYPTO_THREAD_unlock(provider->opbits_lock);
    return 1;
}

int kvd_provider_test_operation_bit(KVD_PROVIDER *provider, size_t bitnum, int *result)
{
    return kvd_provider_test_operation_bit_gen(provider, bitnum, result, nullptr);
}

// Clears every provider's bits and advances each opbits_gen, so pending set_since calls that carry
// an older count do nothing. The store read lock keeps the provider list fixed meanwhile.
int kvd_provider_clear_all_operation_bits(KVD_LIB_CTX *libctx)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr || !CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    store->bit_clearings.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < KORVID_sk_num(store->providers); i++) {
        auto *prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(store->providers, i));
        if (!CRYPTO_THREAD_write_lock(prov->opbits_lock)) {
            CRYPTO_THREAD_unlock(store->lock);
            return 0;
        }
        if (prov->operation_bits != nullptr)
            std::memset(prov->operation_bits, 0, prov->operation_bits_sz);
        prov->opbits_gen++;
        CRYPTO_THREAD_unlock(prov->opbits_lock);
    }
    CRYPTO_THREAD_unlock(store->lock);
    return 1;
}

// Returns 0 when the context has no store.
uint64_t kvd_provider_bit_clearings(KVD_LIB_CTX *libctx)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    return store == nullptr ? 0 : store->bit_clearings.load(std::memory_order_acquire);
}

int kvd_provider_activation_count(const KVD_PROVIDER *prov)
{
    return prov->activatecnt;
}

int kvd_provider_reference_count(const KVD_PROVIDER *prov)
{
    return std::atomic_ref<int>(const_cast<KVD_PROVIDER *>(prov)->refcnt).load(std::memory_order_relaxed);
}

int kvd_provider_is_child(const KVD_PROVIDER *prov)
{
    return prov->ischild;
}

// Marks a mirror. From then on, reference and activation changes made with upcalls reach the
// parent through handle.
int kvd_provider_set_child(KVD_PROVIDER *prov, const KVD_CORE_HANDLE *handle)
{
    prov->handle = handle;
    prov->ischild = 1;
    return 1;
}

const KVD_CORE_HANDLE *kvd_provider_get_parent(const KVD_PROVIDER *prov)
{
    return prov->handle;
}

// A child context calls this through the core table. Under the store write lock it sends the
// current global properties, calls create_cb for each activated provider, then keeps the callbacks
// for later activations; on failure it removes the mirrors again and keeps nothing.
int kvd_provider_register_child_cb(const KVD_CORE_HANDLE *handle,
                                   int (*create_cb)(const KVD_CORE_HANDLE *provider, void *cbdata),
                                   int (*remove_cb)(const KVD_CORE_HANDLE *provider, void *cbdata),
                                   int (*global_props_cb)(const char *props, void *cbdata), void *cbdata)
{
    KVD_PROVIDER *thisprov = as_prov(handle);
    KVD_LIB_CTX *libctx = thisprov->libctx;
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr)
        return 0;
    auto *child_cb = static_cast<ChildProviderCallbacks *>(KORVID_malloc(sizeof(ChildProviderCallbacks)));
    if (child_cb == nullptr)
        return 0;
    *child_cb = {handle, create_cb, remove_cb, global_props_cb, cbdata};
    if (!CRYPTO_THREAD_write_lock(store->lock)) {
        KORVID_free(child_cb);
        return 0;
    }
    int ret = 1;
    // Properties are sent only when the context has a global property list set.
    KVD_PROPERTY_LIST **plp = kvd_ctx_global_properties(libctx, 0);
    if (plp != nullptr && *plp != nullptr) {
        char *propsstr = evp_get_global_properties_str(libctx, 0);
        ret = propsstr != nullptr && global_props_cb(propsstr, cbdata);
        KORVID_free(propsstr);
    }
    int max = KORVID_sk_num(store->providers);
    int i = 0;
    for (; ret && i < max; i++) {
        auto *prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(store->providers, i));
        if (prov->flag_activated)
            ret = create_cb(reinterpret_cast<const KVD_CORE_HANDLE *>(prov), cbdata);
    }
    if (ret)
        ret = KORVID_sk_push(store->child_cbs, child_cb) > 0;
    if (!ret) {
        /* Undo the mirrors made so far, the failing one included. */
        for (i = i < max ? i : max - 1; i >= 0; i--) {
            auto *prov = static_cast<KVD_PROVIDER *>(KORVID_sk_value(store->providers, i));
            if (prov->flag_activated)
                remove_cb(reinterpret_cast<const KVD_CORE_HANDLE *>(prov), cbdata);
        }
        KORVID_free(child_cb);
    }
    CRYPTO_THREAD_unlock(store->lock);
    return ret;
}

// Removes the first registration made with this handle, so later activations are no longer
// mirrored to it.
void kvd_provider_deregister_child_cb(const KVD_CORE_HANDLE *handle)
{
    ProviderStore *store = store_of(as_prov(handle));
    if (store == nullptr || !CRYPTO_THREAD_write_lock(store->lock))
        return;
    for (int i = 0; i < KORVID_sk_num(store->child_cbs); i++) {
        auto *cb = static_cast<ChildProviderCallbacks *>(KORVID_sk_value(store->child_cbs, i));
        if (cb->prov == handle) {
            KORVID_sk_delete(store->child_cbs, i);
            KORVID_free(cb);
            break;
        }
    }
    CRYPTO_THREAD_unlock(store->lock);
}

// Passes new default properties to every registered child; their results are ignored.
int kvd_provider_default_props_update(KVD_LIB_CTX *libctx, const char *props)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr || !CRYPTO_THREAD_read_lock(store->lock))
        return 0;
    for (int i = 0; i < KORVID_sk_num(store->child_cbs); i++) {
        auto *cb = static_cast<ChildProviderCallbacks *>(KORVID_sk_value(store->child_cbs, i));
        cb->global_props_cb(props, cb->cbdata);
    }
    CRYPTO_THREAD_unlock(store->lock);
    return 1;
}

/* ---- Public interface ---------------------------------------------------- */

KORVID_API KVD_PROVIDER *KVD_PROVIDER_try_load(KVD_LIB_CTX *libctx, const char *name, int retain_fallbacks)
{
    // Returns the provider with a reference for the caller. An existing provider is just activated
    // again; a new one is created, activated with upcalls, then stored, where another thread's
    // provider of the same name may be returned instead.
    KVD_PROVIDER *prov = kvd_provider_find(libctx, name, 0);
    bool isnew = false;
    if (prov == nullptr) {
        if ((prov = kvd_provider_new(libctx, name, nullptr, 0)) == nullptr)
            return nullptr;
        isnew = true;
    }
    if (!kvd_provider_activate(prov, 1, 0)) {
        kvd_provider_free(prov);
        return nullptr;
    }
    KVD_PROVIDER *actual = prov;
    if (isnew && !kvd_provider_add_to_store(prov, &actual, retain_fallbacks)) {
        kvd_provider_deactivate(prov);
        kvd_provider_free(prov);
        return nullptr;
    }
    return actual;
}

KORVID_API KVD_PROVIDER *KVD_PROVIDER_load(KVD_LIB_CTX *libctx, const char *name)
{
    /* An explicit load means the application chooses: no implicit "default" any more. */
    if (!kvd_provider_disable_fallback_loading(libctx))
        return nullptr;
    return KVD_PROVIDER_try_load(libctx, name, 0);
}

// Undoes one load: first an activation, then the caller's reference.
KORVID_API int KVD_PROVIDER_unload(KVD_PROVIDER *prov)
{
    if (!kvd_provider_deactivate(prov))
        return 0;
    kvd_provider_free(prov);
    return 1;
}

// Fallbacks are activated first, so a fallback provider counts as available. The lookup's
// reference is dropped before returning.
KORVID_API int KVD_PROVIDER_available(KVD_LIB_CTX *libctx, const char *name)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr || !provider_activate_fallbacks(store))
        return 0;
    KVD_PROVIDER *prov = kvd_provider_find(libctx, name, 0);
    if (prov == nullptr)
        return 0;
    int available = 0;
    if (CRYPTO_THREAD_read_lock(prov->flag_lock)) {
        available = prov->flag_activated;
        CRYPTO_THREAD_unlock(prov->flag_lock);
    }
    kvd_provider_free(prov);
    return available;
}

KORVID_API int KVD_PROVIDER_do_all(KVD_LIB_CTX *ctx, int (*cb)(KVD_PROVIDER *provider, void *cbdata),
                                   void *cbdata)
{
    return kvd_provider_doall_activated(ctx, cb, cbdata);
}

KORVID_API const KVD_PARAM *KVD_PROVIDER_gettable_params(const KVD_PROVIDER *prov)
{
    return kvd_provider_gettable_params(prov);
}

KORVID_API int KVD_PROVIDER_get_params(const KVD_PROVIDER *prov, KVD_PARAM params[])
{
    return kvd_provider_get_params(prov, params);
}

KORVID_API int KVD_PROVIDER_self_test(const KVD_PROVIDER *prov)
{
    return kvd_provider_self_test(prov);
}

KORVID_API int KVD_PROVIDER_get_capabilities(const KVD_PROVIDER *prov, const char *capability,
                                             KVD_CALLBACK *cb, void *arg)
{
    return kvd_provider_get_capabilities(prov, capability, cb, arg);
}

KORVID_API const KVD_ALGORITHM_DESC *KVD_PROVIDER_query_operation(const KVD_PROVIDER *prov, int operation_id,
                                                                  int *no_cache)
{
    return kvd_provider_query_operation(prov, operation_id, no_cache);
}

KORVID_API void KVD_PROVIDER_unquery_operation(const KVD_PROVIDER *prov, int operation_id,
                                               const KVD_ALGORITHM_DESC *algs)
{
    kvd_provider_unquery_operation(prov, operation_id, algs);
}

KORVID_API void *KVD_PROVIDER_get0_provider_ctx(const KVD_PROVIDER *prov)
{
    return kvd_provider_prov_ctx(prov);
}

KORVID_API const KVD_DISPATCH_ENTRY *KVD_PROVIDER_get0_dispatch(const KVD_PROVIDER *prov)
{
    return kvd_provider_get0_dispatch(prov);
}

KORVID_API const char *KVD_PROVIDER_get0_name(const KVD_PROVIDER *prov)
{
    return kvd_provider_name(prov);
}

// Records name and init_fn so that kvd_provider_new can find them by name. Example: the first call
// grows provinfo to 10 slots, and the eleventh call grows it to 20.
KORVID_API int KVD_PROVIDER_add_builtin(KVD_LIB_CTX *libctx, const char *name, KVD_provider_init_fn *init_fn)
{
    if (name == nullptr || init_fn == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr || !CRYPTO_THREAD_write_lock(store->lock))
        return 0;
    int ret = 0;
    char *copy = KORVID_strdup(name);
    if (copy == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
    } else {
        if (store->numprovinfo == store->provinfosz) {
            size_t newsz = store->provinfosz + builtins_step;
            auto *tmp = static_cast<Builtin_provider_entry *>(
                KORVID_realloc(store->provinfo, sizeof(Builtin_provider_entry) * newsz));
            if (tmp != nullptr) {
                store->provinfo = tmp;
                store->provinfosz = newsz;
            }
        }
        // False only when the growth above failed, in which case the copy is freed and a malloc
        // error raised.
        if (store->numprovinfo < store->provinfosz) {
            Builtin_provider_entry &e = store->provinfo[store->numprovinfo++];
            e = {};
            e.name = copy;
            e.init = init_fn;
            ret = 1;
        } else {
            KORVID_free(copy);
            KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        }
    }
    CRYPTO_THREAD_unlock(store->lock);
    return ret;
}

// The copy is made before locking, and a null path clears the setting. The lock taken is
// default_path_lock, not the store lock.
KORVID_API int KVD_PROVIDER_set_default_search_path(KVD_LIB_CTX *libctx, const char *path)
{
    ProviderStore *store = kvd::get_provider_store(libctx);
    if (store == nullptr)
        return 0;
    char *p = nullptr;
    if (path != nullptr && (p = KORVID_strdup(path)) == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!CRYPTO_THREAD_write_lock(store->default_path_lock)) {
        KORVID_free(p);
        return 0;
    }
    KORVID_free(store->default_path);
    store->default_path = p;
    CRYPTO_THREAD_unlock(store->default_path_lock);
    return 1;
}

} // extern "C"
