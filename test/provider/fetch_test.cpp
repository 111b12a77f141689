// SPDX-License-Identifier: Apache-2.0
#include <string>

#include <gtest/gtest.h>

#include <korvid/core_dispatch.h>
#include <korvid/err.h>
#include <korvid/provider.h>

#include "crypto/internal/core.h"
#include "crypto/internal/provider.h"
#include "provider/test_provider.h"

namespace {

using kvd_test::TestMethod;

// Test fixture owning a context with test-a and test-b both loaded; the add and load results are
// not checked here, so tests assert a and b themselves.
struct Two {
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_PROVIDER *a = nullptr, *b = nullptr;
    Two()
    {
        KVD_PROVIDER_add_builtin(ctx, "test-a", kvd_test::test_a_init);
        KVD_PROVIDER_add_builtin(ctx, "test-b", kvd_test::test_b_init);
        a = KVD_PROVIDER_load(ctx, "test-a");
        b = KVD_PROVIDER_load(ctx, "test-b");
    }
    // Providers are unloaded before the context that owns them is freed.
    ~Two()
    {
        KVD_PROVIDER_unload(a);
        KVD_PROVIDER_unload(b);
        KVD_LIB_CTX_free(ctx);
    }
    // Defaults to the digest operation; the method returned holds a reference the caller must
    // release with free_method.
    TestMethod *fetch(const char *name, const char *q, int op = KVD_OP_DIGEST)
    {
        return static_cast<TestMethod *>(evp_generic_fetch(ctx, op, name, q, kvd_test::make_method,
                                                           kvd_test::up_ref_method, kvd_test::free_method));
    }
};

// The winning provider is read through the method's prov pointer so cases can be compared by
// provider name.
const char *provider_of(const TestMethod *m)
{
    return KVD_PROVIDER_get0_name(static_cast<const KVD_PROVIDER *>(m->prov));
}

// A null or empty query picks test-a, while a required or optional provider=test-b and a required
// fips=yes pick test-b, and ?fips=no picks test-a.
TEST(Fetch, WinnerSelection)
{
    Two t;
    ASSERT_NE(t.a, nullptr);
    ASSERT_NE(t.b, nullptr);
    struct {
        const char *query;
        const char *winner;
    } cases[] = {{nullptr, "test-a"},           {"", "test-a"},
                 {"provider=test-b", "test-b"}, {"?provider=test-b", "test-b"},
                 {"fips=yes", "test-b"},        {"?fips=no", "test-a"}};
    for (auto &c : cases) {
        // Labels any failure with the query, shown as <null> for a null pointer.
        SCOPED_TRACE(c.query == nullptr ? "<null>" : c.query);
        // Lower-case "td" is still expected to resolve.
        TestMethod *m = t.fetch("td", c.query);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(provider_of(m), c.winner);
        kvd_test::free_method(m);
    }
}

TEST(Fetch, CachesOnlyNonNullQueriesAndFailsOnBadQuery)
{
    Two t;
    TestMethod *m1 = t.fetch("TEST-DIGEST", "");
    // Recorded after the first fetch, so the second fetch with the same "" query must leave it
    // unchanged.
    int q = kvd_test::queries;
    TestMethod *m2 = t.fetch("TEST-DIGEST", "");
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(kvd_test::queries, q) << "a cache hit asks no provider";
    kvd_test::free_method(m1);
    kvd_test::free_method(m2);

    ERR_clear_error();
    // The trailing " x" makes the query fail to parse, so the fetch returns null rather than
    // ignoring the extra text.
    EXPECT_EQ(t.fetch("TEST-DIGEST", "fips=yes x"), nullptr) << "a query that does not parse never matches";
    ERR_clear_error();
}

TEST(Fetch, UnsupportedAndFetchFailed)
{
    Two t;
    ERR_clear_error();
    // An unknown name gives the unsupported reason, and its data names the context kind, the
    // algorithm with number 0 and the null properties.
    EXPECT_EQ(t.fetch("NOPE", nullptr), nullptr);
    const char *data = nullptr;
    unsigned long e = ERR_peek_last_error_data(&data, nullptr);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_PACK(ERR_LIB_EVP, 0, ERR_R_UNSUPPORTED)));
    EXPECT_STREQ(data, "Non-default library context, Algorithm (NOPE : 0), Properties (<null>)");

    ERR_clear_error();
    // A provider that is not loaded also gives unsupported, not fetch-failed.
    EXPECT_EQ(t.fetch("TEST-DIGEST", "provider=nobody"), nullptr);
    e = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_PACK(ERR_LIB_EVP, 0, ERR_R_UNSUPPORTED)));

    ERR_clear_error();
    // Under the cipher operation BROKEN is expected to give fetch-failed rather than unsupported,
    // which separates "nothing matched" from "a match could not be built".
    EXPECT_EQ(t.fetch("BROKEN", "", KVD_OP_CIPHER), nullptr);
    e = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_PACK(ERR_LIB_EVP, 0, ERR_R_FETCH_FAILED)));
    ERR_clear_error();
}

TEST(Fetch, ActivationChangesEmptyTheStore)
{
    Two t;
    TestMethod *m1 = t.fetch("TEST-DIGEST", "");
    // test-a is already active, so this load must keep the cached method: m2 equals m1.
    KVD_PROVIDER *again = KVD_PROVIDER_load(t.ctx, "test-a");
    TestMethod *m2 = t.fetch("TEST-DIGEST", "");
    EXPECT_EQ(m1, m2) << "a second activation keeps the store";
    KVD_PROVIDER_unload(again);
    // Loading base for the first time empties the store, so the next fetch builds a new method and
    // m3 differs from m1.
    KVD_PROVIDER *base = KVD_PROVIDER_load(t.ctx, "base");
    TestMethod *m3 = t.fetch("TEST-DIGEST", "");
    EXPECT_NE(m1, m3) << "a first activation empties the store";
    KVD_PROVIDER_unload(base);
    kvd_test::free_method(m1);
    kvd_test::free_method(m2);
    kvd_test::free_method(m3);
}

} // namespace
