// SPDX-License-Identifier: Apache-2.0
/*
 * Dispatch-table entries. A macro rather than a function: the cast inside a
 * function call would make every table a dynamically initialised global,
 * while written out in the initialiser the compiler lays the table down at
 * build time.
 */
#ifndef KVD_INTERNAL_DISPATCH_H
#define KVD_INTERNAL_DISPATCH_H

#include <korvid/core.h>

#define KVD_DISPATCH_FN(id, fn)                                                                              \
    {                                                                                                        \
        (id), reinterpret_cast<void (*)(void)>(fn)                                                           \
    }
#define KVD_DISPATCH_END                                                                                     \
    {                                                                                                        \
        0, nullptr                                                                                           \
    }

#endif
