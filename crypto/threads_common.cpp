// SPDX-License-Identifier: Apache-2.0
/*
 * Thread helpers that both builds share: identifiers, the fork hooks (no-ops
 * in either build) and locks made on first use.
 */
#include <atomic>
#include <cstdint>
#include <unistd.h>

#include <korvid/crypto.h>

#include "crypto/internal/thread_stop.h"
#include "crypto/internal/threads.h"

extern "C" {

KORVID_API int CRYPTO_THREAD_compare_id(CRYPTO_THREAD_ID a, CRYPTO_THREAD_ID b)
{
    return a == b;
}

KORVID_API void KORVID_fork_prepare(void) {}
KORVID_API void KORVID_fork_parent(void) {}
KORVID_API void KORVID_fork_child(void) {}

uint32_t korvid_get_fork_id(void)
{
    return static_cast<uint32_t>(getpid());
}

} // extern "C"

CRYPTO_RWLOCK *kvd_lock_get_or_make(CRYPTO_RWLOCK **slot)
{
    std::atomic_ref<CRYPTO_RWLOCK *> current(*slot);
    CRYPTO_RWLOCK *lock = current.load(std::memory_order_acquire);
    if (lock != nullptr)
        return lock;
    CRYPTO_RWLOCK *made = CRYPTO_THREAD_lock_new();
    if (made == nullptr)
        return nullptr;
    if (current.compare_exchange_strong(lock, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    /* Another thread was first: its lock serves. */
    CRYPTO_THREAD_lock_free(made);
    return lock;
}
