// SPDX-License-Identifier: Apache-2.0
/*
 * Allocation-failure injection. The hooks can only be installed in a process
 * where the library has not allocated yet, so use these inside a
 * KVD_FRESH_BODY (support/fork.h).
 *
 *   KVD_FRESH_BODY(stream_creation_fails_cleanly)
 *   {
 *       KVD_CHECK(kvd_test::install_failing_allocator());
 *       KVD_CHECK(kvd_test::fail_every_allocation([] { return make_and_use() ? 1 : 0; }));
 *   }
 *
 * fail_every_allocation runs the body once with no failure (to warm process-wide
 * caches and count its allocations), then once per allocation N with the Nth one
 * failing. The body returns 1 on success and 0 on a clean failure; it must free
 * everything it made either way. Each run must leave as many live blocks as it
 * found, so a leak on any failure path is reported with its N.
 */
#ifndef KORVID_TEST_ALLOC_FAIL_H
#define KORVID_TEST_ALLOC_FAIL_H

#include <cstddef>
#include <functional>

namespace kvd_test {
bool install_failing_allocator();
/* 0 disables injection. Counting restarts at every call. */
void fail_allocation_at(long n);
long allocations_seen();
long live_blocks();
bool fail_every_allocation(const std::function<int()> &body);

/* Pass-through hooks, for tests that replace only the free hook to watch what is released. */
void *plain_malloc(size_t n, const char *file, int line);
void *plain_realloc(void *p, size_t n, const char *file, int line);
}

#endif
