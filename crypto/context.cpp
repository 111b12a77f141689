// SPDX-License-Identifier: Apache-2.0
/*
 * Library contexts: the unit of isolation that owns every per-context
 * registry. Each registry is made on its first use and released in priority
 * order when its context goes.
 */
#include <atomic>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/provider.h>

#include "crypto/internal/bio.h"
#include "crypto/internal/core_standins.h"
#include "crypto/internal/ex_data.h"
#include "crypto/internal/thread_stop.h"
#include "crypto/internal/err.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/property.h"
#include "crypto/internal/provider.h"

namespace {

// One registered clean-up callback. kvd_lib_ctx_onfree pushes each new entry at the head, so
// context_deinit runs the callbacks in reverse order of registration, last registered first.
struct OnfreeEntry {
    kvd_lib_ctx_onfree_fn *fn;
    OnfreeEntry *next;
};

} // namespace

struct kvd_lib_ctx_st {
    CRYPTO_RWLOCK *lock;
    EX_DATA_RECORD data;
    kvd::ExDataGlobal *global;
    // Maps each fixed index to the ex-data index made for it on first use. It is -1 until then,
    // and it is read and written under lock.
    int dyn_indexes[KVD_LIB_CTX_MAX_INDEXES];
    // One lock per fixed index. kvd_lib_ctx_get_data holds it across the whole check-then-create
    // for that index, so only one thread makes its data while other indexes go on unhindered.
    CRYPTO_RWLOCK *index_locks[KVD_LIB_CTX_MAX_INDEXES];
    CRYPTO_RWLOCK *oncelock;
    // Per-slot flag and cached result of kvd_lib_ctx_run_once. Both arrays are only touched under
    // oncelock.
    int run_once_done[KVD_LIB_CTX_MAX_RUN_ONCE];
    int run_once_ret[KVD_LIB_CTX_MAX_RUN_ONCE];
    OnfreeEntry *onfreelist;
    /*
     * Each index's data once made, published for the lock-free read that
     * every fetch makes several times; it lives as long as the context.
     */
    std::atomic<void *> made[KVD_LIB_CTX_MAX_INDEXES];
    // Set only by KVD_LIB_CTX_new_child after the child provider set-up succeeds. KVD_LIB_CTX_free
    // uses it to decide whether to undo that set-up.
    unsigned int ischild : 1;
    /* Set while the per-index data is being released: nothing is created any more. */
    unsigned int freeing : 1;
};

namespace {

// The process-wide default context. It is a zero-initialised static, set up once by
// default_context_do_init and never passed to KORVID_free.
constinit kvd_lib_ctx_st default_context_int = {};
constinit CRYPTO_ONCE default_context_init = CRYPTO_ONCE_STATIC_INIT;
// Per-thread slot holding the thread's chosen default context. Null means the global default.
constinit CRYPTO_THREAD_LOCAL default_context_thread_local = 0;
// Becomes true only after both the thread-local slot and context_init have succeeded. Until then
// get_thread_default_context and KVD_LIB_CTX_get0_global_default return null.
constinit bool default_context_inited = false;

// Also serves as the error path of context_init, so it must cope with a half-built,
// zero-initialised context. The order is: thread-stop handlers, onfree callbacks, then per-index
// data, and locks last, once no callback can still take them.
void context_deinit(KVD_LIB_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    kvd_ctx_thread_stop(ctx);
    for (OnfreeEntry *e = ctx->onfreelist; e != nullptr;) {
        OnfreeEntry *next = e->next;
        e->fn(ctx);
        KORVID_free(e);
        e = next;
    }
    ctx->onfreelist = nullptr;
    // Set before the ex-data release because a registry's free callback may fetch another
    // registry. kvd_lib_ctx_get_data then returns whatever is left, or null, instead of creating
    // data in a context being torn down.
    ctx->freeing = 1;
    // Cleared before the release so the lock-free fast path in kvd_lib_ctx_get_data stops handing
    // out pointers that are about to be freed.
    for (auto &m : ctx->made)
        m.store(nullptr, std::memory_order_relaxed);
    // When context_init failed before making the global table, no record was created, so there is
    // nothing to free.
    if (ctx->global != nullptr)
        CRYPTO_free_ex_data(CRYPTO_EX_INDEX_KVD_LIB_CTX, nullptr, &ctx->data);
    kvd::ex_data_global_free(ctx->global);
    ctx->global = nullptr;
    for (auto &l : ctx->index_locks) {
        CRYPTO_THREAD_lock_free(l);
        l = nullptr;
    }
    CRYPTO_THREAD_lock_free(ctx->oncelock);
    ctx->oncelock = nullptr;
    CRYPTO_THREAD_lock_free(ctx->lock);
    ctx->lock = nullptr;
}

// Expects zeroed memory: from KORVID_zalloc, or the static default. On failure it releases
// everything made so far, but the caller still owns the memory.
bool context_init(KVD_LIB_CTX *ctx)
{
    ctx->lock = CRYPTO_THREAD_lock_new();
    if (ctx->lock == nullptr)
        return false;
    ctx->oncelock = CRYPTO_THREAD_lock_new();
    if (ctx->oncelock == nullptr)
        goto err;
    for (int i = 0; i < KVD_LIB_CTX_MAX_INDEXES; i++) {
        // -1 marks that no ex-data index has been allocated for this slot yet.
        ctx->dyn_indexes[i] = -1;
        ctx->index_locks[i] = CRYPTO_THREAD_lock_new();
        if (ctx->index_locks[i] == nullptr)
            goto err;
    }
    ctx->global = kvd::ex_data_global_new();
    if (ctx->global == nullptr)
        goto err;
    if (!kvd_crypto_new_ex_data_ex(ctx, CRYPTO_EX_INDEX_KVD_LIB_CTX, nullptr, &ctx->data))
        goto err;
    if (!kvd_property_parse_init(ctx))
        goto err;
    return true;
err:
    context_deinit(ctx);
    return false;
}

// Reached only through CRYPTO_THREAD_run_once. On any failure it leaves default_context_inited
// false, and the thread-local slot is cleaned up again.
void default_context_do_init()
{
    if (!CRYPTO_THREAD_init_local(&default_context_thread_local, nullptr))
        return;
    if (!context_init(&default_context_int)) {
        CRYPTO_THREAD_cleanup_local(&default_context_thread_local);
        return;
    }
    default_context_inited = true;
}

// Returns the calling thread's chosen context. It returns null when none was set or when the
// default's set-up failed.
KVD_LIB_CTX *get_thread_default_context()
{
    if (!CRYPTO_THREAD_run_once(&default_context_init, default_context_do_init) || !default_context_inited)
        return nullptr;
    return static_cast<KVD_LIB_CTX *>(CRYPTO_THREAD_get_local(&default_context_thread_local));
}

// A thread with no context of its own falls back to the static global default.
KVD_LIB_CTX *get_default_context()
{
    KVD_LIB_CTX *current = get_thread_default_context();
    return current != nullptr ? current : &default_context_int;
}

// The global default is stored as null, so the slot only ever holds non-global contexts. Picking
// the global default therefore resets the thread to the fallback.
int set_default_context(KVD_LIB_CTX *defctx)
{
    if (defctx == &default_context_int)
        defctx = nullptr;
    return CRYPTO_THREAD_set_local(&default_context_thread_local, defctx);
}

/* The ex-data callbacks that create and release the data of one index. */
void index_new(void *, void *, EX_DATA_RECORD *ad, int index, long, void *argp)
{
    // argp is the KVD_LIB_CTX_METHOD that kvd_lib_ctx_get_data passed when it created this index.
    // If new_func fails, the slot stays empty and a later fetch retries.
    auto *meth = static_cast<const KVD_LIB_CTX_METHOD *>(argp);
    KVD_LIB_CTX *ctx = kvd_crypto_ex_data_get_kvd_lib_ctx(ad);
    void *ptr = meth->new_func(ctx);
    if (ptr == nullptr)
        return;
    /* The record's slots are shared by every index: readers of other indexes hold the context lock. */
    bool stored = CRYPTO_THREAD_write_lock(ctx->lock) != 0;
    if (stored) {
        stored = CRYPTO_set_ex_data(ad, index, ptr) != 0;
        CRYPTO_THREAD_unlock(ctx->lock);
    }
    // If locking or storing fails, the new object is freed at once, so nothing is leaked and the
    // slot stays empty.
    if (!stored)
        meth->free_func(ptr);
}

void index_free(void *, void *ptr, EX_DATA_RECORD *ad, int index, long, void *argp)
{
    auto *meth = static_cast<const KVD_LIB_CTX_METHOD *>(argp);
    if (ptr == nullptr)
        return;
    /* Later releases may still ask for this index: they find nothing rather than freed data. */
    CRYPTO_set_ex_data(ad, index, nullptr);
    meth->free_func(ptr);
}

} // namespace

namespace kvd {

// A null context resolves to the calling thread's default, as it does in every entry point below.
ExDataGlobal *ex_data_global_of(KVD_LIB_CTX *ctx)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    return ctx != nullptr ? ctx->global : nullptr;
}

void ex_data_cleanup_default()
{
    kvd_lib_ctx_default_deinit();
}

} // namespace kvd

extern "C" {

// Null becomes the thread's default, or the global default when the thread has none.
KVD_LIB_CTX *kvd_lib_ctx_get_concrete(KVD_LIB_CTX *ctx)
{
    return ctx != nullptr ? ctx : get_default_context();
}

int kvd_lib_ctx_is_default(KVD_LIB_CTX *ctx)
{
    return ctx == nullptr || ctx == get_default_context();
}

// Also true for a null argument when the calling thread has no default of its own.
int kvd_lib_ctx_is_global_default(KVD_LIB_CTX *ctx)
{
    return kvd_lib_ctx_get_concrete(ctx) == &default_context_int;
}

int kvd_lib_ctx_is_child(KVD_LIB_CTX *ctx)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    return ctx != nullptr && ctx->ischild;
}

// Three stages. First, a lock-free read of made. Then a read of an existing slot under the locks.
// Last, creation under the index write lock. For example, on the first call for an index, made is
// null and dyn_indexes holds -1. The call registers an ex-data index with meth's callbacks and
// priority, allocates the data through index_new, and publishes it in made, so later calls return
// at the first stage.
void *kvd_lib_ctx_get_data(KVD_LIB_CTX *ctx, int index, const KVD_LIB_CTX_METHOD *meth)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    if (ctx == nullptr || index < 0 || index >= KVD_LIB_CTX_MAX_INDEXES)
        return nullptr;
    // The acquire load pairs with the release store after creation, so a reader that sees the
    // pointer also sees the finished object.
    if (void *made = ctx->made[index].load(std::memory_order_acquire); made != nullptr)
        return made;
    if (!CRYPTO_THREAD_read_lock(ctx->lock))
        return nullptr;
    // dyn_indexes is read under lock because a creating thread may be writing it.
    int dynidx = ctx->dyn_indexes[index];
    CRYPTO_THREAD_unlock(ctx->lock);

    if (dynidx != -1) {
        // Locks are taken as index lock then context lock, the same order as the creation path, so
        // the two paths cannot wait on each other crosswise.
        if (!CRYPTO_THREAD_read_lock(ctx->index_locks[index]))
            return nullptr;
        if (!CRYPTO_THREAD_read_lock(ctx->lock)) {
            CRYPTO_THREAD_unlock(ctx->index_locks[index]);
            return nullptr;
        }
        void *data = CRYPTO_get_ex_data(&ctx->data, dynidx);
        CRYPTO_THREAD_unlock(ctx->lock);
        CRYPTO_THREAD_unlock(ctx->index_locks[index]);
        /*
         * A creation that failed (allocation failure) is retried on the next
         * use, so one transient failure does not lose the registry for good.
         */
        if (data != nullptr || ctx->freeing)
            return data;
    }

    // The index write lock is held to the end, so at most one thread allocates this index's data.
    if (!CRYPTO_THREAD_write_lock(ctx->index_locks[index]))
        return nullptr;
    if (!CRYPTO_THREAD_write_lock(ctx->lock)) {
        CRYPTO_THREAD_unlock(ctx->index_locks[index]);
        return nullptr;
    }
    // Read again, because another thread may have registered the index between the unlock above
    // and these locks.
    dynidx = ctx->dyn_indexes[index];
    if (dynidx == -1) {
        // meth is passed as argp to index_new and index_free. Its priority decides the order in
        // which context_deinit releases the registries.
        dynidx = kvd_crypto_get_ex_new_index_ex(ctx, CRYPTO_EX_INDEX_KVD_LIB_CTX, 0,
                                                const_cast<KVD_LIB_CTX_METHOD *>(meth), index_new, nullptr,
                                                index_free, meth->priority);
        if (dynidx < 0) {
            CRYPTO_THREAD_unlock(ctx->lock);
            CRYPTO_THREAD_unlock(ctx->index_locks[index]);
            return nullptr;
        }
        ctx->dyn_indexes[index] = dynidx;
    }
    /* Another thread may have made it while this one waited for the locks. */
    void *data = CRYPTO_get_ex_data(&ctx->data, dynidx);
    // ctx->lock must be released before allocating, because index_new takes it as writer to store
    // the new object.
    CRYPTO_THREAD_unlock(ctx->lock);
    if (data != nullptr) {
        CRYPTO_THREAD_unlock(ctx->index_locks[index]);
        return data;
    }
    /* Nothing is stored under this index yet, and its write lock is held. */
    if (!ctx->freeing
        && kvd_crypto_alloc_ex_data_intern(CRYPTO_EX_INDEX_KVD_LIB_CTX, nullptr, &ctx->data, dynidx)
        && CRYPTO_THREAD_read_lock(ctx->lock)) {
        // Read back under lock, since index_new stores under it. The result is null if new_func
        // failed; made then stays empty and the next call retries.
        data = CRYPTO_get_ex_data(&ctx->data, dynidx);
        CRYPTO_THREAD_unlock(ctx->lock);
        if (data != nullptr)
            ctx->made[index].store(data, std::memory_order_release);
    }
    CRYPTO_THREAD_unlock(ctx->index_locks[index]);
    return data;
}

// Double-checked once per context and slot. The first result, success or failure, is cached and
// returned to every later caller without running the function again.
int kvd_lib_ctx_run_once(KVD_LIB_CTX *ctx, unsigned int idx, kvd_lib_ctx_run_once_fn run_once_fn)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    // idx is unsigned, so this single bound check rejects every out-of-range value.
    if (ctx == nullptr || idx >= KVD_LIB_CTX_MAX_RUN_ONCE)
        return 0;
    if (!CRYPTO_THREAD_read_lock(ctx->oncelock))
        return 0;
    int done = ctx->run_once_done[idx];
    int ret = ctx->run_once_ret[idx];
    CRYPTO_THREAD_unlock(ctx->oncelock);
    if (done)
        return ret;
    if (!CRYPTO_THREAD_write_lock(ctx->oncelock))
        return 0;
    // Checked again under the write lock, because another thread may have run the function between
    // the read unlock and this lock.
    if (ctx->run_once_done[idx]) {
        ret = ctx->run_once_ret[idx];
        CRYPTO_THREAD_unlock(ctx->oncelock);
        return ret;
    }
    // run_once_fn runs with oncelock held as writer, so any other run-once call on this context
    // waits until it finishes.
    ret = run_once_fn(ctx);
    ctx->run_once_done[idx] = 1;
    ctx->run_once_ret[idx] = ret;
    CRYPTO_THREAD_unlock(ctx->oncelock);
    return ret;
}

// The callbacks run in context_deinit, before any per-index data is released, while the registries
// can still be reached.
int kvd_lib_ctx_onfree(KVD_LIB_CTX *ctx, kvd_lib_ctx_onfree_fn onfreefn)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    if (ctx == nullptr)
        return 0;
    auto *e = static_cast<OnfreeEntry *>(KORVID_malloc(sizeof(OnfreeEntry)));
    if (e == nullptr)
        return 0;
    e->fn = onfreefn;
    e->next = ctx->onfreelist;
    ctx->onfreelist = e;
    return 1;
}

int kvd_lib_ctx_read_lock(KVD_LIB_CTX *ctx)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    return ctx != nullptr && CRYPTO_THREAD_read_lock(ctx->lock);
}

int kvd_lib_ctx_write_lock(KVD_LIB_CTX *ctx)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    return ctx != nullptr && CRYPTO_THREAD_write_lock(ctx->lock);
}

int kvd_lib_ctx_unlock(KVD_LIB_CTX *ctx)
{
    ctx = kvd_lib_ctx_get_concrete(ctx);
    return ctx != nullptr && CRYPTO_THREAD_unlock(ctx->lock);
}

const char *kvd_lib_ctx_get_descriptor(KVD_LIB_CTX *ctx)
{
    // The global check must come first, because kvd_lib_ctx_is_default is also true for the global
    // default. For example, null on a thread with no default yields the global descriptor.
    if (kvd_lib_ctx_is_global_default(ctx))
        return "Global default library context";
    if (kvd_lib_ctx_is_default(ctx))
        return "Thread-local default library context";
    return "Non-default library context";
}

// The flag makes a second call a no-op. The static object stays in place, with its locks and
// tables released.
void kvd_lib_ctx_default_deinit(void)
{
    if (!default_context_inited)
        return;
    context_deinit(&default_context_int);
    CRYPTO_THREAD_cleanup_local(&default_context_thread_local);
    default_context_inited = false;
}

KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_new(void)
{
    // Zeroed memory is required: context_init and context_deinit rely on null locks, a zero
    // ischild and freeing flag, empty made slots and unset run-once flags.
    auto *ctx = static_cast<KVD_LIB_CTX *>(KORVID_zalloc(sizeof(KVD_LIB_CTX)));
    if (ctx == nullptr)
        return nullptr;
    if (!context_init(ctx)) {
        KORVID_free(ctx);
        return nullptr;
    }
    return ctx;
}

KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_new_from_dispatch(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *in)
{
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    if (ctx == nullptr)
        return nullptr;
    // With no dispatch table, the context is returned without the core BIO set-up.
    if (in != nullptr && !kvd_bio_init_core(ctx, in)) {
        KVD_LIB_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_new_child(const KVD_CORE_HANDLE *handle, const KVD_DISPATCH_ENTRY *in)
{
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new_from_dispatch(handle, in);
    if (ctx == nullptr)
        return nullptr;
    if (!kvd_provider_init_as_child(ctx, handle, in)) {
        KVD_LIB_CTX_free(ctx);
        return nullptr;
    }
    // Set only on success, so the failure path above frees the context without undoing a child
    // set-up that never happened.
    ctx->ischild = 1;
    return ctx;
}

KORVID_API int KVD_LIB_CTX_load_config(KVD_LIB_CTX *ctx, const char *config_file)
{
    // Turns the loader's positive result into 1 and anything else into 0.
    return kvd::standin::conf_load_file(ctx, config_file) > 0;
}

KORVID_API void KVD_LIB_CTX_free(KVD_LIB_CTX *ctx)
{
    /* The global default is a static object: it goes only with the process-wide clean-up. */
    if (ctx == nullptr || kvd_lib_ctx_is_default(ctx) || ctx == &default_context_int)
        return;
    if (ctx->ischild)
        kvd_provider_deinit_child(ctx);
    context_deinit(ctx);
    KORVID_free(ctx);
}

KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_get0_global_default(void)
{
    if (!CRYPTO_THREAD_run_once(&default_context_init, default_context_do_init) || !default_context_inited)
        return nullptr;
    return &default_context_int;
}

// Returns the default in force before the call. A null argument only queries it. Passing the
// global default clears the thread's own choice.
KORVID_API KVD_LIB_CTX *KVD_LIB_CTX_set0_default(KVD_LIB_CTX *libctx)
{
    KVD_LIB_CTX *current = get_default_context();
    if (current == nullptr)
        return nullptr;
    if (libctx != nullptr)
        set_default_context(libctx);
    return current;
}

} // extern "C"
