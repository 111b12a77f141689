// SPDX-License-Identifier: Apache-2.0
/*
 * Error queue internals shared by the files of crypto/err: the per-thread
 * ring, the string-table helpers and the per-library loaders.
 */
#ifndef KVD_ERR_LOCAL_H
#define KVD_ERR_LOCAL_H

#include <cstddef>

#include <korvid/err.h>

#include "crypto/internal/err.h"

/* 16 slots, one always free, so at most 15 records are held. */
#define KVD_ERR_NUM_ERRORS 16
/* Slot flag: dropped by the next retrieval (set without branching). */
#define KVD_ERR_FLAG_CLEAR 0x02
/* One printed error line; a record's data is kept short enough to fit in it. */
#define KVD_ERR_PRINT_BUF_SIZE 4096
#define KVD_ERR_MAX_DATA_LEN (KVD_ERR_PRINT_BUF_SIZE - 100)

struct err_state_st {
    struct Slot {
        int flags;
        int marks;
        unsigned long code;
        char *data;
        size_t data_size;
        int data_flags;
        char *file;
        int line;
        char *func;
    };
    Slot slots[KVD_ERR_NUM_ERRORS];
    int top;
    int bottom;
};

namespace kvd {
/* The calling thread's queue, created on first use; null when errors cannot be recorded. */
ERR_THREAD_STATE *err_get_state();
/* Teardown: releases the thread-local key of the queues. */
void err_cleanup_key();
/* Writes the "error:..." text of e with func as the function text, falling back to "err:...". */
void err_string(unsigned long e, const char *func, char *buf, size_t len);
} // namespace kvd

#endif
