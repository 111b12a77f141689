// SPDX-License-Identifier: Apache-2.0
/* The case-insensitive string hash the name tables share. */
#ifndef KVD_INTERNAL_STRHASH_H
#define KVD_INTERNAL_STRHASH_H

extern "C" {
unsigned long kvd_lh_strcasehash(const char *c);
}

#endif
