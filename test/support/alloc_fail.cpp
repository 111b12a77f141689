// SPDX-License-Identifier: Apache-2.0
#include "support/alloc_fail.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include <korvid/crypto.h>

namespace kvd_test {

namespace {

// fail_at set to 0 disables injection; seen counts the allocations and reallocations the hooks
// handle.
long fail_at = 0;
long seen = 0;
std::unordered_set<void *> *live = nullptr;

void *fail_malloc(size_t n, const char *, int)
{
    // A zero-size request returns nullptr without being counted, so it cannot be the failing
    // allocation.
    if (n == 0)
        return nullptr;
    ++seen;
    // The injected failure returns before malloc, so nothing is added to live.
    if (fail_at != 0 && seen == fail_at)
        return nullptr;
    void *p = std::malloc(n);
    if (p != nullptr)
        live->insert(p);
    return p;
}

void *fail_realloc(void *p, size_t n, const char *file, int line)
{
    // A null block becomes an allocation and is counted there, not here.
    if (p == nullptr)
        return fail_malloc(n, file, line);
    // A zero size frees the block and is not counted.
    if (n == 0) {
        live->erase(p);
        std::free(p);
        return nullptr;
    }
    ++seen;
    // On an injected failure the old block stays allocated and tracked.
    if (fail_at != 0 && seen == fail_at)
        return nullptr;
    void *q = std::realloc(p, n);
    if (q != nullptr) {
        live->erase(p);
        live->insert(q);
    }
    return q;
}

void fail_free(void *p, const char *, int)
{
    if (p == nullptr)
        return;
    live->erase(p);
    std::free(p);
}

} // namespace

bool install_failing_allocator()
{
    live = new std::unordered_set<void *>();
    return CRYPTO_set_mem_functions(fail_malloc, fail_realloc, fail_free) == 1;
}

void fail_allocation_at(long n)
{
    fail_at = n;
    seen = 0;
}

long allocations_seen()
{
    return seen;
}

long live_blocks()
{
    return live == nullptr ? 0 : static_cast<long>(live->size());
}

// If the clean run counts 3 allocations, the body runs again with allocation 1, then 2, then 3
// failing. Each run must return 0 or 1 and leave as many live blocks as it found.
bool fail_every_allocation(const std::function<int()> &body)
{
    fail_allocation_at(0);
    if (body() != 1) {
        std::fprintf(stderr, "body fails without any injected failure\n");
        return false;
    }
    long total = allocations_seen();
    bool ok = true;
    for (long n = 1; n <= total; n++) {
        long before = live_blocks();
        fail_allocation_at(n);
        int r = body();
        // Injection is switched off right after the body, so the checks that follow are not
        // affected.
        fail_allocation_at(0);
        if (r != 0 && r != 1) {
            std::fprintf(stderr, "allocation %ld failing: body returned %d\n", n, r);
            ok = false;
        }
        if (live_blocks() != before) {
            std::fprintf(stderr, "allocation %ld failing: %ld blocks leaked\n", n, live_blocks() - before);
            ok = false;
        }
    }
    return ok;
}

void *plain_malloc(size_t n, const char *, int)
{
    return std::malloc(n);
}

void *plain_realloc(void *p, size_t n, const char *, int)
{
    return std::realloc(p, n);
}

} // namespace kvd_test
