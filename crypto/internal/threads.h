// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers over the thread primitives, the same in the threaded and the
 * single-threaded build.
 */
#ifndef KORVID_CRYPTO_INTERNAL_THREADS_H
#define KORVID_CRYPTO_INTERNAL_THREADS_H

#include <korvid/crypto.h>

/*
 * The lock in *slot, made on first use by whichever thread gets there first
 * and kept for the life of the process; null only when it cannot be made.
 */
CRYPTO_RWLOCK *kvd_lock_get_or_make(CRYPTO_RWLOCK **slot);

#endif
