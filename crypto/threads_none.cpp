// SPDX-License-Identifier: Apache-2.0
/*
 * Thread primitives of a build without threads: locks are flags that never
 * block, thread-local values live in one process-wide table.
 */
#include <cstdint>

#include <korvid/crypto.h>

#include "crypto/internal/thread_stop.h"

namespace {

// Number of keys in the table. Get and set reject any key at or above it, so a key left at
// invalid_key reads as NULL and cannot be stored under.
constexpr unsigned int max_thread_locals = 256;
constexpr unsigned int invalid_key = 257;

// One value per key for the whole process, since there is only one thread to hold it.
constinit void *thread_local_slots[max_thread_locals] = {};
/* Slot in use; freed slots are handed out again so contexts can come and go for ever. */
constinit bool slot_used[max_thread_locals] = {};

} // namespace

extern "C" {

// A lock is a heap word set to 1. Lock and unlock calls only check that word and never wait.
KORVID_API CRYPTO_RWLOCK *CRYPTO_THREAD_lock_new(void)
{
    auto *lock = static_cast<unsigned int *>(KORVID_zalloc(sizeof(unsigned int)));
    if (lock == nullptr)
        return nullptr;
    *lock = 1;
    return lock;
}

KORVID_API int CRYPTO_THREAD_read_lock(CRYPTO_RWLOCK *lock)
{
    return lock != nullptr && *static_cast<unsigned int *>(lock) == 1;
}

KORVID_API int CRYPTO_THREAD_write_lock(CRYPTO_RWLOCK *lock)
{
    return lock != nullptr && *static_cast<unsigned int *>(lock) == 1;
}

KORVID_API int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK *lock)
{
    return lock != nullptr && *static_cast<unsigned int *>(lock) == 1;
}

KORVID_API void CRYPTO_THREAD_lock_free(CRYPTO_RWLOCK *lock)
{
    if (lock == nullptr)
        return;
    *static_cast<unsigned int *>(lock) = 0;
    KORVID_free(lock);
}

// The word is set only after init returns, so a call made from inside init runs init again instead
// of treating it as done.
KORVID_API int CRYPTO_THREAD_run_once(CRYPTO_ONCE *once, void (*init)(void))
{
    if (*once != 0)
        return 1;
    init();
    *once = 1;
    return 1;
}

// Takes the lowest free slot and clears its old value. Returns 0 once all 256 slots are in use.
// The destructor argument is not kept.
KORVID_API int CRYPTO_THREAD_init_local(CRYPTO_THREAD_LOCAL *key, void (*)(void *))
{
    for (unsigned int i = 0; i < max_thread_locals; i++) {
        if (!slot_used[i]) {
            slot_used[i] = true;
            thread_local_slots[i] = nullptr;
            *key = i;
            return 1;
        }
    }
    return 0;
}

KORVID_API void *CRYPTO_THREAD_get_local(CRYPTO_THREAD_LOCAL *key)
{
    if (*key >= max_thread_locals)
        return nullptr;
    return thread_local_slots[*key];
}

KORVID_API int CRYPTO_THREAD_set_local(CRYPTO_THREAD_LOCAL *key, void *val)
{
    if (*key >= max_thread_locals)
        return 0;
    thread_local_slots[*key] = val;
    return 1;
}

// The key becomes invalid_key, so a second cleanup of the same key does nothing and a later get
// returns NULL.
KORVID_API int CRYPTO_THREAD_cleanup_local(CRYPTO_THREAD_LOCAL *key)
{
    if (*key < max_thread_locals) {
        slot_used[*key] = false;
        thread_local_slots[*key] = nullptr;
    }
    *key = invalid_key;
    return 1;
}

// The only thread always has id 0.
KORVID_API CRYPTO_THREAD_ID CRYPTO_THREAD_get_current_id(void)
{
    return 0;
}

// Plain arithmetic: with one thread no lock is taken, and the lock argument is ignored.
KORVID_API int CRYPTO_atomic_add(int *val, int amount, int *ret, CRYPTO_RWLOCK *)
{
    *val += amount;
    *ret = *val;
    return 1;
}

KORVID_API int CRYPTO_atomic_or(uint64_t *val, uint64_t op, uint64_t *ret, CRYPTO_RWLOCK *)
{
    *val |= op;
    *ret = *val;
    return 1;
}

KORVID_API int CRYPTO_atomic_load(uint64_t *val, uint64_t *ret, CRYPTO_RWLOCK *)
{
    *ret = *val;
    return 1;
}

} // extern "C"
