// SPDX-License-Identifier: Apache-2.0
/*
 * Thread primitives of the threaded build: read/write locks, run-once,
 * atomics and thread-local keys with one value per thread. The keys keep the
 * rules of the single-threaded build (256 of them, handed out from one
 * table), so a caller that uses one thread sees no difference.
 */
#include <atomic>
#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <korvid/crypto.h>

#include "crypto/internal/thread_stop.h"

namespace {

constexpr unsigned int max_thread_locals = 256;
constexpr unsigned int invalid_key = 257;

/*
 * A key's generation changes each time its index is handed out, so a value a
 * thread stored under a key that was since cleaned up and handed out again
 * is not seen by the new owner.
 */
struct KeyTable {
    pthread_mutex_t lock;
    bool used[max_thread_locals];
    std::atomic<uint32_t> generation[max_thread_locals];
};
constinit KeyTable keys = {PTHREAD_MUTEX_INITIALIZER, {}, {}};

struct ThreadValue {
    void *value;
    uint32_t generation;
};
constinit thread_local ThreadValue thread_values[max_thread_locals] = {};

/* Thread exit runs the thread's stop handlers, once it has stored anything under a key. */
constinit pthread_once_t exit_key_once = PTHREAD_ONCE_INIT;
constinit pthread_key_t exit_key = 0;
constinit bool exit_key_made = false;
constinit thread_local bool exit_armed = false;

void on_thread_exit(void *)
{
    /* A handler that stores again re-arms the key, and the C library calls this once more. */
    exit_armed = false;
    KORVID_thread_stop();
}

void make_exit_key()
{
    exit_key_made = pthread_key_create(&exit_key, on_thread_exit) == 0;
}

void arm_thread_exit()
{
    if (exit_armed)
        return;
    pthread_once(&exit_key_once, make_exit_key);
    if (exit_key_made && pthread_setspecific(exit_key, &exit_armed) == 0)
        exit_armed = true;
}

constinit thread_local CRYPTO_THREAD_ID current_id = 0;

/* Once words: 0 not run, 1 done, otherwise the running thread's id with the top bit set. */
constexpr unsigned int once_done = 1;
constexpr unsigned int once_running = 0x80000000u;

long futex(unsigned int *word, int op, unsigned int val)
{
    return syscall(SYS_futex, word, op, val, nullptr, nullptr, 0);
}

} // namespace

extern "C" {

KORVID_API CRYPTO_RWLOCK *CRYPTO_THREAD_lock_new(void)
{
    auto *lock = static_cast<pthread_rwlock_t *>(KORVID_zalloc(sizeof(pthread_rwlock_t)));
    if (lock == nullptr)
        return nullptr;
    if (pthread_rwlock_init(lock, nullptr) != 0) {
        KORVID_free(lock);
        return nullptr;
    }
    return lock;
}

KORVID_API int CRYPTO_THREAD_read_lock(CRYPTO_RWLOCK *lock)
{
    return lock != nullptr && pthread_rwlock_rdlock(static_cast<pthread_rwlock_t *>(lock)) == 0;
}

KORVID_API int CRYPTO_THREAD_write_lock(CRYPTO_RWLOCK *lock)
{
    return lock != nullptr && pthread_rwlock_wrlock(static_cast<pthread_rwlock_t *>(lock)) == 0;
}

KORVID_API int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK *lock)
{
    return lock != nullptr && pthread_rwlock_unlock(static_cast<pthread_rwlock_t *>(lock)) == 0;
}

KORVID_API void CRYPTO_THREAD_lock_free(CRYPTO_RWLOCK *lock)
{
    if (lock == nullptr)
        return;
    pthread_rwlock_destroy(static_cast<pthread_rwlock_t *>(lock));
    KORVID_free(lock);
}

/*
 * Other threads wait until the function has returned; the thread running it
 * runs it again when it re-enters, as the single-threaded build does.
 */
KORVID_API int CRYPTO_THREAD_run_once(CRYPTO_ONCE *once, void (*init)(void))
{
    std::atomic_ref<unsigned int> word(*once);
    if (word.load(std::memory_order_acquire) == once_done)
        return 1;
    const unsigned int mine = once_running | CRYPTO_THREAD_get_current_id();
    for (;;) {
        unsigned int state = word.load(std::memory_order_acquire);
        if (state == once_done)
            return 1;
        if (state == mine) {
            init();
            return 1;
        }
        if (state == 0) {
            if (!word.compare_exchange_strong(state, mine, std::memory_order_acquire))
                continue;
            init();
            word.store(once_done, std::memory_order_release);
            futex(once, FUTEX_WAKE_PRIVATE, INT_MAX);
            return 1;
        }
        futex(once, FUTEX_WAIT_PRIVATE, state);
    }
}

KORVID_API int CRYPTO_THREAD_init_local(CRYPTO_THREAD_LOCAL *key, void (*)(void *))
{
    pthread_mutex_lock(&keys.lock);
    for (unsigned int i = 0; i < max_thread_locals; i++) {
        if (!keys.used[i]) {
            keys.used[i] = true;
            keys.generation[i].fetch_add(1, std::memory_order_relaxed);
            pthread_mutex_unlock(&keys.lock);
            *key = i;
            return 1;
        }
    }
    pthread_mutex_unlock(&keys.lock);
    return 0;
}

KORVID_API void *CRYPTO_THREAD_get_local(CRYPTO_THREAD_LOCAL *key)
{
    const unsigned int i = *key;
    if (i >= max_thread_locals)
        return nullptr;
    const ThreadValue &v = thread_values[i];
    if (v.generation != keys.generation[i].load(std::memory_order_relaxed))
        return nullptr;
    return v.value;
}

KORVID_API int CRYPTO_THREAD_set_local(CRYPTO_THREAD_LOCAL *key, void *val)
{
    const unsigned int i = *key;
    if (i >= max_thread_locals)
        return 0;
    if (val != nullptr)
        arm_thread_exit();
    thread_values[i] = {val, keys.generation[i].load(std::memory_order_relaxed)};
    return 1;
}

KORVID_API int CRYPTO_THREAD_cleanup_local(CRYPTO_THREAD_LOCAL *key)
{
    if (*key < max_thread_locals) {
        pthread_mutex_lock(&keys.lock);
        keys.used[*key] = false;
        pthread_mutex_unlock(&keys.lock);
        thread_values[*key] = {};
    }
    *key = invalid_key;
    return 1;
}

/* The kernel's thread id: small, unique among live threads, and what debuggers show. */
KORVID_API CRYPTO_THREAD_ID CRYPTO_THREAD_get_current_id(void)
{
    if (current_id == 0)
        current_id = static_cast<CRYPTO_THREAD_ID>(syscall(SYS_gettid));
    return current_id;
}

KORVID_API int CRYPTO_atomic_add(int *val, int amount, int *ret, CRYPTO_RWLOCK *)
{
    *ret = std::atomic_ref<int>(*val).fetch_add(amount, std::memory_order_acq_rel) + amount;
    return 1;
}

KORVID_API int CRYPTO_atomic_or(uint64_t *val, uint64_t op, uint64_t *ret, CRYPTO_RWLOCK *)
{
    *ret = std::atomic_ref<uint64_t>(*val).fetch_or(op, std::memory_order_acq_rel) | op;
    return 1;
}

KORVID_API int CRYPTO_atomic_load(uint64_t *val, uint64_t *ret, CRYPTO_RWLOCK *)
{
    *ret = std::atomic_ref<uint64_t>(*val).load(std::memory_order_acquire);
    return 1;
}

} // extern "C"
