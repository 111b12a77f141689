// SPDX-License-Identifier: Apache-2.0
/*
 * Per-thread clean-up: handlers that run when a thread stops, and the
 * process identity that changes across fork.
 */
#ifndef KVD_INTERNAL_THREAD_STOP_H
#define KVD_INTERNAL_THREAD_STOP_H

#include <cstdint>

extern "C" {
/* Thread-stop handlers. index identifies the owner (may be NULL). */
int kvd_init_thread_start(const void *index, void *arg, void (*handfn)(void *));
int kvd_init_thread_deregister(void *index);
void kvd_ctx_thread_stop(void *arg);
uint32_t korvid_get_fork_id(void);
}

#endif
