// SPDX-License-Identifier: Apache-2.0
/*
 * Thread-stop handlers: per-thread lists of functions run when a thread (or
 * the process) stops, reachable from a process-wide register at teardown.
 */
#include <korvid/crypto.h>
#include <korvid/stack.h>

#include "crypto/internal/thread_stop.h"
#include "crypto/internal/init.h"
#include "crypto/internal/lib_ctx.h"

namespace {

struct Handler {
    const void *index;
    void *arg;
    void (*fn)(void *);
    Handler *next;
};

/* The cell stored under the key; holds the head of the thread's list. */
struct ThreadCell {
    Handler *head;
};

constinit CRYPTO_THREAD_LOCAL stop_key = 0;
constinit bool key_made = false;
constinit bool stop_disabled = false;

struct Register {
    CRYPTO_RWLOCK *lock;
    KORVID_SK *cells;
};
constinit Register reg = {};
constinit bool reg_made = false;
constinit bool reg_failed = false;

bool register_init()
{
    if (reg_made)
        return true;
    if (reg_failed)
        return false;
    reg.lock = CRYPTO_THREAD_lock_new();
    reg.cells = KORVID_sk_new_null();
    if (reg.lock == nullptr || reg.cells == nullptr) {
        CRYPTO_THREAD_lock_free(reg.lock);
        KORVID_sk_free(reg.cells);
        reg = {};
        return false;
    }
    reg_made = true;
    return true;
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

ThreadCell *current_cell(bool create)
{
    if (!key_made || stop_disabled)
        return nullptr;
    auto *cell = static_cast<ThreadCell *>(CRYPTO_THREAD_get_local(&stop_key));
    if (cell != nullptr || !create)
        return cell;
    cell = static_cast<ThreadCell *>(KORVID_zalloc(sizeof(ThreadCell)));
    if (cell == nullptr)
        return nullptr;
    if (!CRYPTO_THREAD_set_local(&stop_key, cell)) {
        KORVID_free(cell);
        return nullptr;
    }
    if (!register_init() || KORVID_sk_push(reg.cells, cell) <= 0) {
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
    if (key_made)
        return true;
    key_made = CRYPTO_THREAD_init_local(&stop_key, nullptr) != 0;
    return key_made;
}

/* Teardown: every thread's handlers are discarded uncalled, and thread stop is over for good. */
void thread_stop_cleanup()
{
    if (reg_made) {
        for (int i = 0; i < KORVID_sk_num(reg.cells); i++) {
            auto *cell = static_cast<ThreadCell *>(KORVID_sk_value(reg.cells, i));
            if (cell != nullptr)
                free_list(cell->head, false);
            KORVID_free(cell);
        }
        KORVID_sk_free(reg.cells);
        CRYPTO_THREAD_lock_free(reg.lock);
        reg = {};
        reg_made = false;
    }
    if (key_made) {
        CRYPTO_THREAD_cleanup_local(&stop_key);
        key_made = false;
    }
    stop_disabled = true;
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
    h->next = cell->head;
    cell->head = h;
    return 1;
}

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

void kvd_ctx_thread_stop(void *arg)
{
    ThreadCell *cell = current_cell(false);
    if (cell == nullptr)
        return;
    Handler **link = &cell->head;
    while (*link != nullptr) {
        Handler *h = *link;
        if (arg == nullptr || h->arg == arg) {
            *link = h->next;
            h->fn(h->arg);
            KORVID_free(h);
        } else {
            link = &h->next;
        }
    }
}

KORVID_API void KORVID_thread_stop(void)
{
    ThreadCell *cell = current_cell(false);
    if (cell == nullptr)
        return;
    CRYPTO_THREAD_set_local(&stop_key, nullptr);
    Handler *h = cell->head;
    cell->head = nullptr;
    free_list(h, true);
    if (reg_made) {
        CRYPTO_THREAD_write_lock(reg.lock);
        KORVID_sk_delete_ptr(reg.cells, cell);
        CRYPTO_THREAD_unlock(reg.lock);
    }
    KORVID_free(cell);
}

KORVID_API void KORVID_thread_stop_ex(KVD_LIB_CTX *ctx)
{
    kvd_ctx_thread_stop(kvd_lib_ctx_get_concrete(ctx));
}

} // extern "C"
