// SPDX-License-Identifier: Apache-2.0
/*
 * Process-wide initialisation by option bits, teardown, exit functions and
 * the settings object.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/bio.h"
#include "crypto/internal/err.h"
#include "crypto/evp/evp_cipher_local.h"
#include "crypto/internal/evp.h"
#include "crypto/internal/init.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/objects.h"
#include "crypto/internal/secure_heap.h"
#include "crypto/internal/standins.h"

// filename and appname are allocated with strdup and released with free by the setters and
// KORVID_INIT_free.
struct korvid_init_settings_st {
    char *filename;
    char *appname;
    unsigned long flags;
};

namespace {

// Flags given to new settings objects and by KORVID_config, and reported for a null settings
// pointer.
constexpr unsigned long default_conf_flags = 0x32;

// A node of the singly linked exit list. KORVID_atexit pushes each node at the head, so cleanup
// calls handlers last registered first.
struct ExitEntry {
    void (*fn)(void);
    ExitEntry *next;
};

/* A stage and its "NO_" twin share one of these. */
struct Stage {
    // ok keeps the stage function's result. run_stage reads it after every once call, so an early
    // failure is returned again on every later call.
    CRYPTO_ONCE once;
    bool ok;
};

/* Read on every entry point, from any thread. */
constinit std::atomic<bool> base_inited = false;
// Set once by cleanup and never cleared, so any initialisation after cleanup fails.
constinit std::atomic<bool> stopped = false;
constinit CRYPTO_RWLOCK *init_lock = nullptr;
// The option bits whose initialisation call fully succeeded, read and or-ed atomically for the
// fast path.
constinit uint64_t completed = 0;
constinit std::atomic<ExitEntry *> exit_list = nullptr;

constinit Stage base_stage = {};
constinit Stage exit_stage = {};
// Whichever twin runs first decides the shared stage. For example, after
// INIT_OPT_NO_ERROR_STRINGS, a later INIT_OPT_ERROR_STRINGS reports success without loading
// strings.
constinit Stage strings_stage = {};
constinit Stage ciphers_stage = {};
constinit Stage digests_stage = {};
constinit Stage fork_stage = {};
constinit Stage config_stage = {};
constinit Stage async_stage = {};
constinit Stage engine_builtin_stage = {};
constinit Stage engine_rdrand_stage = {};
constinit Stage engine_dynamic_stage = {};

constinit bool strings_loaded = false;
constinit bool async_inited = false;
// Set only while KORVID_init_crypto holds init_lock around the config stage.
constinit const KORVID_INIT_SETTINGS *conf_settings = nullptr;
constinit bool config_loaded_once = false;

void do_base()
{
    init_lock = CRYPTO_THREAD_lock_new();
    // If the lock or the thread-stop key fails, ok stays false and base_inited unset. The once is
    // not rerun, so every later initialisation fails.
    if (init_lock == nullptr)
        return;
    KORVID_cpuid_setup();
    if (!kvd::thread_stop_key_init())
        return;
    base_inited.store(true, std::memory_order_release);
    base_stage.ok = true;
}

void do_register_atexit()
{
    // The stage fails if cleanup cannot be registered to run at process exit.
    exit_stage.ok = std::atexit(KORVID_cleanup) == 0;
}

void do_no_atexit()
{
    exit_stage.ok = true;
}

void do_load_strings()
{
    strings_stage.ok = kvd::err_load_all_strings() != 0;
    strings_loaded = strings_stage.ok;
}

void do_no_strings()
{
    strings_stage.ok = true;
}

void do_ciphers()
{
    ciphers_stage.ok = kvd_evp_add_all_ciphers() != 0;
}

void do_no_ciphers()
{
    ciphers_stage.ok = true;
}

void do_digests()
{
    digests_stage.ok = kvd_evp_add_all_digests() != 0;
}

void do_no_digests()
{
    digests_stage.ok = true;
}

/* This build has no way to make the library safe across fork. */
void do_fork_handlers()
{
    // Always fails, so any call that asks for fork handlers returns 0.
    fork_stage.ok = false;
}

void do_config()
{
    if (config_loaded_once) {
        config_stage.ok = true;
        return;
    }
    config_loaded_once = true;
    config_stage.ok = kvd::standin::load_config(conf_settings) != 0;
}

void do_no_config()
{
    config_loaded_once = true;
    config_stage.ok = true;
}

/* Asynchronous jobs and engines are not part of this library: their stages have nothing to set up. */
void do_async()
{
    async_inited = true;
    async_stage.ok = true;
}

void do_engine_builtin()
{
    engine_builtin_stage.ok = true;
}

void do_engine_rdrand()
{
    engine_rdrand_stage.ok = true;
}

void do_engine_dynamic()
{
    engine_dynamic_stage.ok = true;
}

bool run_stage(Stage &stage, void (*fn)(void))
{
    // True only when the once call succeeds and the stage function reported success, on this call
    // or an earlier one.
    return CRYPTO_THREAD_run_once(&stage.once, fn) && stage.ok;
}

} // namespace

namespace kvd {

bool init_base_done()
{
    return base_inited.load(std::memory_order_acquire);
}

bool init_stopped()
{
    return stopped.load(std::memory_order_acquire);
}

} // namespace kvd

extern "C" {

KORVID_API int KORVID_init_crypto(uint64_t opts, const KORVID_INIT_SETTINGS *settings)
{
    if (stopped.load(std::memory_order_acquire)) {
        // After cleanup every call returns 0, but a base-only request raises no error.
        if ((opts & INIT_OPT_BASE_ONLY) == 0)
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_INIT_FAIL, "KORVID_init_crypto");
        return 0;
    }

    uint64_t done = 0;
    CRYPTO_atomic_load(&completed, &done, nullptr);
    // Fast path: when every requested bit has already finished, no stage or lock is touched.
    if ((done & opts) == opts)
        return 1;

    if (!run_stage(base_stage, do_base))
        return 0;
    // A base-only request returns here, so its bit is never recorded in completed.
    if ((opts & INIT_OPT_BASE_ONLY) != 0)
        return 1;

    if ((opts & INIT_OPT_NO_ATEXIT) != 0) {
        if (!run_stage(exit_stage, do_no_atexit))
            return 0;
    } else if (!run_stage(exit_stage, do_register_atexit)) {
        return 0;
    }

    if ((opts & INIT_OPT_NO_ERROR_STRINGS) != 0 && !run_stage(strings_stage, do_no_strings))
        return 0;
    if ((opts & INIT_OPT_ERROR_STRINGS) != 0 && !run_stage(strings_stage, do_load_strings))
        return 0;
    if ((opts & INIT_OPT_NO_LEGACY_CIPHERS) != 0 && !run_stage(ciphers_stage, do_no_ciphers))
        return 0;
    if ((opts & INIT_OPT_LEGACY_CIPHERS) != 0 && !run_stage(ciphers_stage, do_ciphers))
        return 0;
    if ((opts & INIT_OPT_NO_LEGACY_DIGESTS) != 0 && !run_stage(digests_stage, do_no_digests))
        return 0;
    if ((opts & INIT_OPT_LEGACY_DIGESTS) != 0 && !run_stage(digests_stage, do_digests))
        return 0;
    if ((opts & INIT_OPT_FORK_HANDLERS) != 0 && !run_stage(fork_stage, do_fork_handlers))
        return 0;
    if ((opts & INIT_OPT_NO_CONFIG) != 0 && !run_stage(config_stage, do_no_config))
        return 0;
    if ((opts & INIT_OPT_CONFIG) != 0) {
        if (settings == nullptr) {
            if (!run_stage(config_stage, do_config))
                return 0;
        } else {
            /* The stage function reads the settings through a published pointer, under the lock. */
            CRYPTO_THREAD_write_lock(init_lock);
            conf_settings = settings;
            bool ok = run_stage(config_stage, do_config);
            conf_settings = nullptr;
            CRYPTO_THREAD_unlock(init_lock);
            if (!ok)
                return 0;
        }
    }
    if ((opts & INIT_OPT_ASYNC) != 0 && !run_stage(async_stage, do_async))
        return 0;
    if ((opts & INIT_OPT_ENGINE_BUILTIN) != 0 && !run_stage(engine_builtin_stage, do_engine_builtin))
        return 0;
    if ((opts & INIT_OPT_ENGINE_RDRAND) != 0 && !run_stage(engine_rdrand_stage, do_engine_rdrand))
        return 0;
    if ((opts & INIT_OPT_ENGINE_DYNAMIC) != 0 && !run_stage(engine_dynamic_stage, do_engine_dynamic))
        return 0;
    /* Registering loaded engines for their algorithms: there are no engines in this library. */

    uint64_t tmp = 0;
    // Bits are recorded only when every requested stage succeeded, and they are never cleared.
    CRYPTO_atomic_or(&completed, opts, &tmp, nullptr);
    return 1;
}

KORVID_API void KORVID_cleanup(void)
{
    // The exchange lets only one caller tear down. A process that never initialised has nothing to
    // release.
    if (!base_inited.load(std::memory_order_acquire) || stopped.exchange(true))
        return;

    KORVID_thread_stop();

    // Pops the head, runs its handler and frees the node until the list is empty, newest
    // registration first.
    while (ExitEntry *e = exit_list.load(std::memory_order_acquire)) {
        exit_list.store(e->next, std::memory_order_relaxed);
        e->fn();
        KORVID_free(e);
    }

    CRYPTO_THREAD_lock_free(init_lock);
    init_lock = nullptr;

    /* Compression and asynchronous jobs have nothing to tear down in this library. */
    async_inited = false;
    if (strings_loaded)
        kvd::err_release_strings();

    kvd::standin::rand_cleanup();
    kvd::standin::conf_modules_cleanup();
    /* Engines: none. */
    kvd::standin::store_cleanup();
    kvd_lib_ctx_default_deinit();
    kvd::thread_stop_cleanup();
    kvd::bio_cleanup();
    kvd::standin::evp_names_cleanup();
    kvd::obj_cleanup();
    kvd::err_cleanup();
    kvd::secure_heap_cleanup();
    /* The certificate-management log and tracing are not part of this library. */

    base_inited.store(false, std::memory_order_release);
}

// Pushes a node at the head with compare-exchange. When the exchange fails, e->next is reloaded
// with the current head and the push is retried.
KORVID_API int KORVID_atexit(void (*handler)(void))
{
    auto *e = static_cast<ExitEntry *>(KORVID_malloc(sizeof(ExitEntry)));
    if (e == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    e->fn = handler;
    e->next = exit_list.load(std::memory_order_relaxed);
    while (
        !exit_list.compare_exchange_weak(e->next, e, std::memory_order_release, std::memory_order_relaxed)) {}
    return 1;
}

// Does nothing; initialisation happens in KORVID_init_crypto.
KORVID_API void KORVID_init(void) {}

KORVID_API int KORVID_config(const char *appname)
{
    // The settings live on the stack with the default flags, a copied appname and no filename.
    // KORVID_init_crypto uses them only during the call, so the copy is freed straight afterwards.
    KORVID_INIT_SETTINGS settings = {};
    settings.flags = default_conf_flags;
    if (appname != nullptr) {
        settings.appname = ::strdup(appname);
        if (settings.appname == nullptr)
            return 0;
    }
    int ret = KORVID_init_crypto(INIT_OPT_CONFIG, &settings);
    std::free(settings.appname);
    return ret;
}

/* The settings object uses the C library's allocator so it can be made before initialisation. */
KORVID_API KORVID_INIT_SETTINGS *KORVID_INIT_new(void)
{
    auto *s = static_cast<KORVID_INIT_SETTINGS *>(std::calloc(1, sizeof(KORVID_INIT_SETTINGS)));
    if (s != nullptr)
        s->flags = default_conf_flags;
    return s;
}

static int replace_text(char **slot, const char *text)
{
    // The new text is duplicated first, so a failed allocation keeps the old string. A null text
    // frees and clears the slot.
    char *copy = nullptr;
    if (text != nullptr) {
        copy = ::strdup(text);
        if (copy == nullptr)
            return 0;
    }
    std::free(*slot);
    *slot = copy;
    return 1;
}

KORVID_API int KORVID_INIT_set_config_filename(KORVID_INIT_SETTINGS *settings, const char *filename)
{
    return replace_text(&settings->filename, filename);
}

KORVID_API int KORVID_INIT_set_config_appname(KORVID_INIT_SETTINGS *settings, const char *appname)
{
    return replace_text(&settings->appname, appname);
}

KORVID_API void KORVID_INIT_set_config_file_flags(KORVID_INIT_SETTINGS *settings, unsigned long flags)
{
    settings->flags = flags;
}

KORVID_API void KORVID_INIT_free(KORVID_INIT_SETTINGS *settings)
{
    if (settings == nullptr)
        return;
    std::free(settings->filename);
    std::free(settings->appname);
    std::free(settings);
}

} // extern "C"

namespace kvd {

// These accessors accept null settings, giving null strings and the default flags, as when
// configuration runs with no settings.
const char *init_settings_filename(const KORVID_INIT_SETTINGS *s)
{
    return s != nullptr ? s->filename : nullptr;
}

const char *init_settings_appname(const KORVID_INIT_SETTINGS *s)
{
    return s != nullptr ? s->appname : nullptr;
}

unsigned long init_settings_flags(const KORVID_INIT_SETTINGS *s)
{
    return s != nullptr ? s->flags : default_conf_flags;
}

} // namespace kvd
