// SPDX-License-Identifier: Apache-2.0
/*
 * Thread-stop handlers: per-thread lists of functions run when a thread (or
 * the process) stops, reachable from a process-wide register at teardown.
 */
#include <atomic>

#include <korvid/crypto.h>
#include <korvid/stack.h>

#include "crypto/internal/thread_stop.h"
#include "crypto/internal/init.h"
#include "crypto/internal/lib_ctx.h"

namespace {

// One registered stop function: index names its owner for kvd_init_thread_deregister, arg is
// passed to fn and is what kvd_ctx_thread_stop matches, and next points at the handler registered
// before it.
struct Handler {
    const void *index;
    void *arg;
    void (*fn)(void *);
    Handler *next;
};

/* The cell stored under the key; holds the head of the thread's list. */
struct ThreadCell {
    // kvd_init_thread_start pushes at the front, so the list runs newest first; it is read and
    // changed only while reg.lock is held.
    Handler *head;
};

constinit CRYPTO_THREAD_LOCAL stop_key = 0;
/* Both read by every thread that stops or registers a handler. */
constinit std::atomic<bool> key_made = false;
// Set by thread_stop_cleanup and never cleared here; while it is true, current_cell yields no
// cell, so registering fails and stop calls do nothing.
constinit std::atomic<bool> stop_disabled = false;

/*
 * Every thread's list is changed under the register's lock: deregistering an
 * owner reaches into the lists of other threads.
 */
struct Register {
    CRYPTO_RWLOCK *lock;
    // Every ThreadCell made and not yet stopped, so teardown can free the lists of threads that
    // never called KORVID_thread_stop.
    KORVID_SK *cells;
};
constinit Register reg = {};
constinit CRYPTO_ONCE reg_once = CRYPTO_ONCE_STATIC_INIT;
// reg_once runs register_make at most once. If making failed, or after teardown reset reg,
// register_init keeps returning false.
constinit std::atomic<bool> reg_made = false;

void register_make()
{
    reg.lock = CRYPTO_THREAD_lock_new();
    reg.cells = KORVID_sk_new_null();
    if (reg.lock == nullptr || reg.cells == nullptr) {
        CRYPTO_THREAD_lock_free(reg.lock);
        KORVID_sk_free(reg.cells);
        reg = {};
        return;
    }
    reg_made.store(true, std::memory_order_release);
}

bool register_init()
{
    // The result of run_once alone does not show whether register_make succeeded, so reg_made
    // decides.
    return CRYPTO_THREAD_run_once(&reg_once, register_make) && reg_made.load(std::memory_order_acquire);
}

void free_list(Handler *h, bool call)
{
    while (h != nullptr) {
        Handler *next = h->next;
        if (call)
            h->fn(h->arg);
        KORVID_free(h);
        h = next;
    }
}

// The calling thread's cell, made and registered on first need when create is true. It is null
// when the key is not made, teardown has begun, or any step fails; each failure undoes the earlier
// steps.
ThreadCell *current_cell(bool create)
{
    if (!key_made.load(std::memory_order_acquire) || stop_disabled.load(std::memory_order_acquire))
        return nullptr;
    auto *cell = static_cast<ThreadCell *>(CRYPTO_THREAD_get_local(&stop_key));
    if (cell != nullptr || !create)
        return cell;
    if (!register_init())
        return nullptr;
    cell = static_cast<ThreadCell *>(KORVID_zalloc(sizeof(ThreadCell)));
    if (cell == nullptr)
        return nullptr;
    if (!CRYPTO_THREAD_set_local(&stop_key, cell)) {
        KORVID_free(cell);
        return nullptr;
    }
    // Pushed under the write lock because deregistration and teardown walk reg.cells.
    CRYPTO_THREAD_write_lock(reg.lock);
    const bool pushed = KORVID_sk_push(reg.cells, cell) > 0;
    CRYPTO_THREAD_unlock(reg.lock);
    if (!pushed) {
        CRYPTO_THREAD_set_local(&stop_key, nullptr);
        KORVID_free(cell);
        return nullptr;
    }
    return cell;
}

} // namespace

namespace kvd {

bool thread_stop_key_init()
{
    if (key_made.load(std::memory_order_acquire))
        return true;
    /* Only the base initialisation stage gets here, once. */
    if (CRYPTO_THREAD_init_local(&stop_key, nullptr) == 0)
        return false;
    key_made.store(true, std::memory_order_release);
    return true;
}

/* Teardown: every thread's handlers are discarded uncalled, and thread stop is over for good. */
void thread_stop_cleanup()
{
    // Set first, so register and stop calls made from now on find no cell instead of reaching
    // lists that are being freed.
    stop_disabled.store(true, std::memory_order_release);
    if (reg_made.load(std::memory_order_acquire)) {
        for (int i = 0; i < KORVID_sk_num(reg.cells); i++) {
            auto *cell = static_cast<ThreadCell *>(KORVID_sk_value(reg.cells, i));
            if (cell != nullptr)
                free_list(cell->head, false);
            KORVID_free(cell);
        }
        KORVID_sk_free(reg.cells);
        CRYPTO_THREAD_lock_free(reg.lock);
        // reg_once is not reset, so register_init stays false and no new cell can be registered.
        reg = {};
        reg_made.store(false, std::memory_order_release);
    }
    if (key_made.load(std::memory_order_acquire)) {
        CRYPTO_THREAD_cleanup_local(&stop_key);
        key_made.store(false, std::memory_order_release);
    }
}

} // namespace kvd

extern "C" {

int kvd_init_thread_start(const void *index, void *arg, void (*handfn)(void *))
{
    ThreadCell *cell = current_cell(true);
    if (cell == nullptr)
        return 0;
    auto *h = static_cast<Handler *>(KORVID_malloc(sizeof(Handler)));
    if (h == nullptr)
        return 0;
    h->index = index;
    h->arg = arg;
    h->fn = handfn;
    CRYPTO_THREAD_write_lock(reg.lock);
    h->next = cell->head;
    cell->head = h;
    CRYPTO_THREAD_unlock(reg.lock);
    return 1;
}

// Removes every handler with this index from each registered thread's list, without calling it;
// returns 0 when the register cannot be made.
int kvd_init_thread_deregister(void *index)
{
    if (!register_init())
        return 0;
    CRYPTO_THREAD_write_lock(reg.lock);
    for (int i = 0; i < KORVID_sk_num(reg.cells); i++) {
        auto *cell = static_cast<ThreadCell *>(KORVID_sk_value(reg.cells, i));
        if (cell == nullptr) {
            CRYPTO_THREAD_unlock(reg.lock);
            return 0;
        }
        // Walking by the link that points at each node lets the head and inner nodes be unlinked
        // alike.
        Handler **link = &cell->head;
        while (*link != nullptr) {
            Handler *h = *link;
            if (h->index == index) {
                *link = h->next;
                KORVID_free(h);
            } else {
                link = &h->next;
            }
        }
    }
    CRYPTO_THREAD_unlock(reg.lock);
    return 1;
}

/* Matching entries are taken out under the lock and called after it, newest first. */
void kvd_ctx_thread_stop(void *arg)
{
    ThreadCell *cell = current_cell(false);
    if (cell == nullptr)
        return;
    // Matches are appended at the tail, keeping their newest-first order. With the list C, B, A
    // and arg matching C and A, taken is C, A and the cell keeps B. A null arg takes every
    // handler.
    Handler *taken = nullptr;
    Handler **tail = &taken;
    CRYPTO_THREAD_write_lock(reg.lock);
    Handler **link = &cell->head;
    while (*link != nullptr) {
        Handler *h = *link;
        if (arg == nullptr || h->arg == arg) {
            *link = h->next;
            h->next = nullptr;
            *tail = h;
            tail = &h->next;
        } else {
            link = &h->next;
        }
    }
    CRYPTO_THREAD_unlock(reg.lock);
    // The cell stays registered, so this thread can still register handlers and stop again.
    free_list(taken, true);
}

KORVID_API void KORVID_thread_stop(void)
{
    ThreadCell *cell = current_cell(false);
    if (cell == nullptr)
        return;
    // The key is cleared first, so a later current_cell on this thread no longer finds this cell,
    // which is freed below.
    CRYPTO_THREAD_set_local(&stop_key, nullptr);
    CRYPTO_THREAD_write_lock(reg.lock);
    Handler *h = cell->head;
    cell->head = nullptr;
    // Removed from reg.cells under the lock so that teardown cannot free it a second time.
    KORVID_sk_delete_ptr(reg.cells, cell);
    CRYPTO_THREAD_unlock(reg.lock);
    free_list(h, true);
    KORVID_free(cell);
}

KORVID_API void KORVID_thread_stop_ex(KVD_LIB_CTX *ctx)
{
    kvd_ctx_thread_stop(kvd_lib_ctx_get_concrete(ctx));
}

} // extern "C"
