// SPDX-License-Identifier: Apache-2.0
/*
 * BUF_MEM, the growable byte buffer.
 */
#ifndef KORVID_BUFFER_H
#define KORVID_BUFFER_H

#include <stddef.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* The data lives in the secure heap. */
#define BUF_MEM_FLAG_SECURE 0x01

struct buf_mem_st {
    size_t length; /* bytes in use */
    char *data;
    size_t max; /* bytes allocated */
    unsigned long flags;
};

KORVID_API BUF_MEM *BUF_MEM_new(void);
KORVID_API BUF_MEM *BUF_MEM_new_ex(unsigned long flags);
/* Wipes the whole allocation before freeing it. NULL does nothing. */
KORVID_API void BUF_MEM_free(BUF_MEM *a);
/* The new length, or 0 on failure (the buffer is then unchanged). */
KORVID_API size_t BUF_MEM_grow(BUF_MEM *str, size_t len);
/* Like BUF_MEM_grow, but never leaves old contents behind in freed or unused memory. */
KORVID_API size_t BUF_MEM_grow_clean(BUF_MEM *str, size_t len);
/* Reverses in into out, or out in place when in is NULL. */
KORVID_API void BUF_reverse(unsigned char *out, const unsigned char *in, size_t siz);

KORVID_END_DECLS

#endif
