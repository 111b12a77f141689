// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/provider.h>

#include "crypto/internal/core.h"
#include "provider/test_provider.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

using kvd_test::TestMethod;

// Every fetch in this file goes through the digest operation with the test provider's method
// constructor, up-ref and free callbacks, so each stage below exercises the same generic path.
TestMethod *fetch(KVD_LIB_CTX *ctx, const char *name, const char *query)
{
    return static_cast<TestMethod *>(evp_generic_fetch(ctx, KVD_OP_DIGEST, name, query, kvd_test::make_method,
                                                       kvd_test::up_ref_method, kvd_test::free_method));
}

/* A context with two providers, fetched from: a miss, a cache hit and a property query. */
bool context_load_and_fetch()
{
    // Under the failing allocator even creating the context can fail; that must come back as
    // false, not a crash.
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    if (ctx == nullptr)
        return false;
    // Each later step is gated on ok, so a failure at any allocation skips the rest while the
    // unload and free calls at the end still run.
    bool ok = KVD_PROVIDER_add_builtin(ctx, "test-a", kvd_test::test_a_init) == 1
              && KVD_PROVIDER_add_builtin(ctx, "test-b", kvd_test::test_b_init) == 1;
    KVD_PROVIDER *a = ok ? KVD_PROVIDER_load(ctx, "test-a") : nullptr;
    KVD_PROVIDER *b = a != nullptr ? KVD_PROVIDER_load(ctx, "test-b") : nullptr;
    ok = ok && b != nullptr;
    for (const char *q : {"", "", "fips=yes", "?provider=test-b"}) {
        // Once ok is false no fetch is attempted and m stays nullptr, which is still passed to
        // free_method.
        TestMethod *m = ok ? fetch(ctx, "TD", q) : nullptr;
        ok = ok && m != nullptr;
        kvd_test::free_method(m);
    }
    // Setting the search path allocates too, so it is a further point where an injected failure
    // must be reported.
    ok = ok && KVD_PROVIDER_set_default_search_path(ctx, "/nowhere") == 1;
    // Unloaded in the reverse order of loading, before the context that owns them is freed.
    KVD_PROVIDER_unload(b);
    KVD_PROVIDER_unload(a);
    KVD_LIB_CTX_free(ctx);
    return ok;
}

/* The default context outlives each run; what a run loads it must release. */
bool default_context_fetch()
{
    // A null context selects the default context, where test-a was registered once before the
    // stages run.
    KVD_PROVIDER *a = KVD_PROVIDER_load(nullptr, "test-a");
    TestMethod *m = a != nullptr ? fetch(nullptr, "TEST-DIGEST", "") : nullptr;
    // Only counts as success if the offered digest was found and the unoffered name was refused.
    bool ok = m != nullptr && fetch(nullptr, "NOT-OFFERED", nullptr) == nullptr;
    kvd_test::free_method(m);
    KVD_PROVIDER_unload(a);
    return ok;
}

KVD_FRESH_BODY(provider_allocation_failures)
{
    // Installed first so that registration and every stage allocate through the failing allocator.
    KVD_CHECK(kvd_test::install_failing_allocator());
    // Registered outside the loop: the default context persists across runs, so only loading and
    // unloading belong to each run.
    KVD_CHECK(KVD_PROVIDER_add_builtin(nullptr, "test-a", kvd_test::test_a_init) == 1);
    for (auto stage : {context_load_and_fetch, default_context_fetch}) {
        KVD_CHECK(kvd_test::fail_every_allocation([stage] {
            // Clearing the error queue and stopping the thread release per-thread state, so a run
            // leaves nothing behind that would show up as a leak.
            const bool ok = stage();
            ERR_clear_error();
            KORVID_thread_stop();
            return ok ? 1 : 0;
        }));
    }
}

// The body runs in a fresh process located by the name given to KVD_FRESH_BODY, so the string must
// match it.
TEST(ProviderFresh, AllocationFailuresFailCleanly)
{
    EXPECT_TRUE(kvd_test::run_fresh("provider_allocation_failures"));
}

} // namespace

namespace {

/* A repeated fetch with the same query is answered from the cache: no parsing, no allocation. */
KVD_FRESH_BODY(cached_fetch_allocates_nothing)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_CHECK(KVD_PROVIDER_add_builtin(ctx, "test-a", kvd_test::test_a_init) == 1);
    KVD_PROVIDER *a = KVD_PROVIDER_load(ctx, "test-a");
    TestMethod *first = fetch(ctx, "TD", "provider=test-a");
    KVD_CHECK(first != nullptr);
    // Taken after the first fetch has filled the cache; a cache hit must not move it.
    int asked = kvd_test::queries;
    // From here allocation is armed to fail, and the count checked below must stay at zero, so any
    // allocation on the cached path is caught.
    kvd_test::fail_allocation_at(0);
    for (int i = 0; i < 3; i++) {
        TestMethod *again = fetch(ctx, "TD", "provider=test-a");
        // Each hit returns the same object with one more reference, which is why every iteration
        // frees once.
        KVD_CHECK(again == first);
        kvd_test::free_method(again);
    }
    KVD_CHECK(kvd_test::allocations_seen() == 0);
    KVD_CHECK(kvd_test::queries == asked);
    kvd_test::free_method(first);
    KVD_PROVIDER_unload(a);
    KVD_LIB_CTX_free(ctx);
}

TEST(ProviderFresh, CachedFetchAllocatesNothing)
{
    EXPECT_TRUE(kvd_test::run_fresh("cached_fetch_allocates_nothing"));
}

} // namespace
