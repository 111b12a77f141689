// SPDX-License-Identifier: Apache-2.0
/*
 * Child contexts: a context made for a provider mirrors the providers
 * activated in the provider's own context, through callbacks the parent's
 * core calls on every activation change.
 */
#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>

#include "crypto/internal/core.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/provider.h"

namespace {

// Per-context state of a child context, reached through globals_of. The function pointers are the
// parent's core functions, taken from the table given to kvd_provider_init_as_child, and every
// call this context makes back to the parent goes through them.
struct ChildProviderGlobals {
    // The core handle the parent gave to the provider that made this context; the parent keys
    // registration and deregistration of the callbacks on it.
    const KVD_CORE_HANDLE *handle;
    // The parent provider being mirrored. It is set only while provider_create_child_cb holds
    // lock, so that child_init_trampoline, which runs inside that call, can find it; it is null at
    // all other times.
    const KVD_CORE_HANDLE *curr_prov;
    // Set once the callbacks are registered; both child_prov_ctx_free and
    // kvd_provider_deinit_child deregister only while it is set.
    int isinited;
    // Serialises provider_create_child_cb calls, so only one of them uses curr_prov at a time;
    // kvd_provider_init_as_child creates it.
    CRYPTO_RWLOCK *lock;
    KVD_FUNC_core_get_libctx_fn *c_get_libctx;
    int (*c_prov_register_child_cb)(const KVD_CORE_HANDLE *, int (*)(const KVD_CORE_HANDLE *, void *),
                                    int (*)(const KVD_CORE_HANDLE *, void *), int (*)(const char *, void *),
                                    void *);
    void (*c_prov_deregister_child_cb)(const KVD_CORE_HANDLE *);
    const char *(*c_prov_name)(const KVD_CORE_HANDLE *);
    void *(*c_prov_get0_provider_ctx)(const KVD_CORE_HANDLE *);
    const KVD_DISPATCH_ENTRY *(*c_prov_get0_dispatch)(const KVD_CORE_HANDLE *);
    int (*c_prov_up_ref)(const KVD_CORE_HANDLE *, int);
    int (*c_prov_free)(const KVD_CORE_HANDLE *, int);
};

void *child_prov_ctx_new(KVD_LIB_CTX *)
{
    return KORVID_zalloc(sizeof(ChildProviderGlobals));
}

// Deregisters first while initialised, so the parent's core cannot call back into a context whose
// slot is freed.
void child_prov_ctx_free(void *vgbl)
{
    auto *gbl = static_cast<ChildProviderGlobals *>(vgbl);
    if (gbl->isinited && gbl->c_prov_deregister_child_cb != nullptr)
        gbl->c_prov_deregister_child_cb(gbl->handle);
    CRYPTO_THREAD_lock_free(gbl->lock);
    KORVID_free(gbl);
}

constexpr KVD_LIB_CTX_METHOD child_prov_ctx_method = {KVD_LIB_CTX_METHOD_LOW_PRIORITY, child_prov_ctx_new,
                                                      child_prov_ctx_free};

// Returns this context's slot, with child_prov_ctx_method supplying the functions that make and
// free it. The result may be null, and each caller checks for that.
ChildProviderGlobals *globals_of(KVD_LIB_CTX *ctx)
{
    return static_cast<ChildProviderGlobals *>(
        kvd_lib_ctx_get_data(ctx, KVD_LIB_CTX_CHILD_PROVIDER_INDEX, &child_prov_ctx_method));
}

/* The entry function of a mirror: it is the parent's provider, seen from this context. */
int child_init_trampoline(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in,
                          const KVD_DISPATCH_ENTRY **out, void **provctx)
{
    KVD_FUNC_core_get_libctx_fn *c_get_libctx = nullptr;
    // Only the core's libctx getter is needed, to reach this context's globals.
    for (; in->function_id != 0; in++) {
        if (in->function_id == KVD_FUNC_CORE_GET_LIBCTX)
            c_get_libctx = reinterpret_cast<KVD_FUNC_core_get_libctx_fn *>(in->function);
    }
    // Without that getter neither the context nor the parent provider can be found, so the
    // activation fails.
    if (c_get_libctx == nullptr)
        return 0;
    KVD_LIB_CTX *ctx = c_get_libctx(handle);
    ChildProviderGlobals *gbl = globals_of(ctx);
    // Outside provider_create_child_cb, curr_prov is null, so there is no parent provider to stand
    // for. Otherwise the mirror takes the parent's provider context and dispatch table as its own,
    // so calls on the mirror run the parent's code directly.
    if (gbl == nullptr || gbl->curr_prov == nullptr)
        return 0;
    *provctx = gbl->c_prov_get0_provider_ctx(gbl->curr_prov);
    *out = gbl->c_prov_get0_dispatch(gbl->curr_prov);
    return 1;
}

// The parent's core calls this for each parent provider that becomes active, and for each one
// already active at registration. Under lock it either re-activates an existing provider of that
// name or creates, initialises, marks and stores a new mirror.
int provider_create_child_cb(const KVD_CORE_HANDLE *prov, void *cbdata)
{
    auto *ctx = static_cast<KVD_LIB_CTX *>(cbdata);
    ChildProviderGlobals *gbl = globals_of(ctx);
    if (gbl == nullptr || !CRYPTO_THREAD_write_lock(gbl->lock))
        return 0;
    const char *provname = gbl->c_prov_name(prov);
    // This must be set before kvd_provider_new and the activation, because the activation runs
    // child_init_trampoline, which reads it.
    gbl->curr_prov = prov;
    int ret = 0;
    // noconfig is set, so looking up a default context from inside the parent's callback does not
    // start configuration loading.
    KVD_PROVIDER *cprov = kvd_provider_find(ctx, provname, 1);
    if (cprov != nullptr) {
        /* Loaded here already: only a mirror follows the parent. */
        kvd_provider_free(cprov);
        // The lookup's reference is already dropped, and the store's own reference keeps cprov
        // alive. Because aschild is set, a provider loaded directly in this context is left alone,
        // and that still counts as success.
        ret = kvd_provider_activate(cprov, 0, 1) ? 1 : 0;
    } else if ((cprov = kvd_provider_new(ctx, provname, child_init_trampoline, 1)) != nullptr) {
        // Activated without upcalls, because ischild is not set yet; provider_activate initialises
        // it here, since it has no store.
        if (!kvd_provider_activate(cprov, 0, 0)) {
            kvd_provider_free(cprov);
        } else if (!kvd_provider_set_child(cprov, prov) || !kvd_provider_add_to_store(cprov, nullptr, 0)) {
            kvd_provider_deactivate(cprov);
            kvd_provider_free(cprov);
        } else {
            ret = 1;
        }
    }
    // Cleared before unlocking, so a trampoline call made on any other path fails instead of
    // picking up this provider.
    gbl->curr_prov = nullptr;
    CRYPTO_THREAD_unlock(gbl->lock);
    return ret;
}

// The parent's core calls this when a parent provider's activation count reaches zero; it drops
// one activation of the mirror of that name. A provider of that name that was loaded directly here
// is left untouched.
int provider_remove_child_cb(const KVD_CORE_HANDLE *prov, void *cbdata)
{
    auto *ctx = static_cast<KVD_LIB_CTX *>(cbdata);
    ChildProviderGlobals *gbl = globals_of(ctx);
    if (gbl == nullptr)
        return 0;
    KVD_PROVIDER *cprov = kvd_provider_find(ctx, gbl->c_prov_name(prov), 1);
    if (cprov == nullptr)
        return 0;
    // The lookup's reference is released at once; the store's reference keeps cprov valid for the
    // deactivation that follows.
    kvd_provider_free(cprov);
    if (kvd_provider_is_child(cprov) && !kvd_provider_deactivate(cprov))
        return 0;
    return 1;
}

// Copies the parent's global properties into this context's defaults, at registration and at each
// kvd_provider_default_props_update in the parent.
int provider_global_props_cb(const char *props, void *cbdata)
{
    auto *ctx = static_cast<KVD_LIB_CTX *>(cbdata);
    return evp_set_default_properties_int(ctx, props, 0, 1);
}

} // namespace

extern "C" {

// A provider running in a parent context calls this with ctx, the context it made. It gathers the
// parent's core functions, then registers the mirroring callbacks, and registration at once
// mirrors every provider already active in the parent.
int kvd_provider_init_as_child(KVD_LIB_CTX *ctx, const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in)
{
    if (ctx == nullptr)
        return 0;
    ChildProviderGlobals *gbl = globals_of(ctx);
    if (gbl == nullptr || in == nullptr)
        return 0;
    gbl->handle = handle;
    for (; in->function_id != 0; in++) {
        auto *fn = in->function;
        switch (in->function_id) {
        case KVD_FUNC_CORE_GET_LIBCTX:
            gbl->c_get_libctx = reinterpret_cast<KVD_FUNC_core_get_libctx_fn *>(fn);
            break;
        case KVD_FUNC_PROVIDER_REGISTER_CHILD_CB:
            gbl->c_prov_register_child_cb = reinterpret_cast<decltype(gbl->c_prov_register_child_cb)>(fn);
            break;
        case KVD_FUNC_PROVIDER_DEREGISTER_CHILD_CB:
            gbl->c_prov_deregister_child_cb = reinterpret_cast<decltype(gbl->c_prov_deregister_child_cb)>(fn);
            break;
        case KVD_FUNC_PROVIDER_NAME:
            gbl->c_prov_name = reinterpret_cast<decltype(gbl->c_prov_name)>(fn);
            break;
        case KVD_FUNC_PROVIDER_GET0_PROVIDER_CTX:
            gbl->c_prov_get0_provider_ctx = reinterpret_cast<decltype(gbl->c_prov_get0_provider_ctx)>(fn);
            break;
        case KVD_FUNC_PROVIDER_GET0_DISPATCH:
            gbl->c_prov_get0_dispatch = reinterpret_cast<decltype(gbl->c_prov_get0_dispatch)>(fn);
            break;
        case KVD_FUNC_PROVIDER_UP_REF:
            gbl->c_prov_up_ref = reinterpret_cast<decltype(gbl->c_prov_up_ref)>(fn);
            break;
        case KVD_FUNC_PROVIDER_FREE:
            gbl->c_prov_free = reinterpret_cast<decltype(gbl->c_prov_free)>(fn);
            break;
        default:
            break;
        }
    }
    // Every function except the deregistration one is required; a table that lacks one fails
    // before anything is registered.
    if (gbl->c_get_libctx == nullptr || gbl->c_prov_register_child_cb == nullptr
        || gbl->c_prov_name == nullptr || gbl->c_prov_get0_provider_ctx == nullptr
        || gbl->c_prov_get0_dispatch == nullptr || gbl->c_prov_up_ref == nullptr
        || gbl->c_prov_free == nullptr)
        return 0;
    // A repeated call keeps the lock that already exists.
    if (gbl->lock == nullptr && (gbl->lock = CRYPTO_THREAD_lock_new()) == nullptr)
        return 0;
    // ctx is the cbdata every callback receives. Registration runs provider_create_child_cb for
    // the parent's active providers before it returns.
    if (!gbl->c_prov_register_child_cb(gbl->handle, provider_create_child_cb, provider_remove_child_cb,
                                       provider_global_props_cb, ctx))
        return 0;
    gbl->isinited = 1;
    return 1;
}

/*
 * Stops the parent's mirroring into this context before any of the context
 * goes: another thread may be loading a provider in the parent and calling
 * the callbacks at this moment.
 */
void kvd_provider_deinit_child(KVD_LIB_CTX *ctx)
{
    ChildProviderGlobals *gbl = globals_of(ctx);
    if (gbl == nullptr || !gbl->isinited)
        return;
    gbl->c_prov_deregister_child_cb(gbl->handle);
    // Cleared after deregistering, so a later child_prov_ctx_free does not deregister a second
    // time.
    gbl->isinited = 0;
}

// Takes a reference on the parent provider behind a mirror, plus an activation when activate is
// set, through the parent's core. kvd_provider_up_ref and provider_activate call it for children.
int kvd_provider_up_ref_parent(KVD_PROVIDER *prov, int activate)
{
    ChildProviderGlobals *gbl = globals_of(kvd_provider_libctx(prov));
    if (gbl == nullptr)
        return 0;
    return gbl->c_prov_up_ref(kvd_provider_get_parent(prov), activate);
}

// The reverse of kvd_provider_up_ref_parent: it drops one reference on the parent, or one
// activation when deactivate is set.
int kvd_provider_free_parent(KVD_PROVIDER *prov, int deactivate)
{
    ChildProviderGlobals *gbl = globals_of(kvd_provider_libctx(prov));
    if (gbl == nullptr)
        return 0;
    return gbl->c_prov_free(kvd_provider_get_parent(prov), deactivate);
}

} // extern "C"
