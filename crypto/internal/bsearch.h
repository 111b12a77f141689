// SPDX-License-Identifier: Apache-2.0
/* Binary search over sorted arrays, with the library's match rules. */
#ifndef KVD_INTERNAL_BSEARCH_H
#define KVD_INTERNAL_BSEARCH_H

#define KVD_BSEARCH_VALUE_ON_NOMATCH 0x01
#define KVD_BSEARCH_FIRST_VALUE_ON_MATCH 0x02

extern "C" {
const void *kvd_bsearch(const void *key, const void *base, int num, int size,
                        int (*cmp)(const void *, const void *), int flags);
}

#endif
