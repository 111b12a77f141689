// SPDX-License-Identifier: Apache-2.0
/*
 * Teardown hook of the secure heap, called once by library clean-up.
 */
#ifndef KVD_INTERNAL_SECURE_HEAP_H
#define KVD_INTERNAL_SECURE_HEAP_H

namespace kvd {
/* Tears the heap down when nothing is in use; a heap still in use is left mapped. */
void secure_heap_cleanup();
}

#endif
