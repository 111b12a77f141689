// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/provider.h>

#include "crypto/internal/core.h"
#include "crypto/internal/property.h"
#include "crypto/internal/provider.h"
#include "provider/test_provider.h"
#include "support/fork.h"

namespace {

/* A method that only counts its references, so releases can be checked. */
struct Counted {
    // Starts at 1 for the test's own reference; anything above that is held by the store or its
    // cache.
    int refs = 1;
};

// Returns the new count.
int counted_up(void *m)
{
    return ++static_cast<Counted *>(m)->refs;
}

// Only decrements and never frees, because the objects live on the test's stack.
void counted_free(void *m)
{
    --static_cast<Counted *>(m)->refs;
}

// Fixture with its own method store beside the context's store, built after both test providers
// are loaded.
struct Store {
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_PROVIDER *a = nullptr, *b = nullptr;
    KVD_METHOD_STORE *store = nullptr;
    Store()
    {
        KVD_PROVIDER_add_builtin(ctx, "test-a", kvd_test::test_a_init);
        KVD_PROVIDER_add_builtin(ctx, "test-b", kvd_test::test_b_init);
        a = KVD_PROVIDER_load(ctx, "test-a");
        b = KVD_PROVIDER_load(ctx, "test-b");
        store = kvd_method_store_new(ctx);
    }
    // The store is freed first so it releases its references while the providers are still loaded.
    ~Store()
    {
        kvd_method_store_free(store);
        KVD_PROVIDER_unload(a);
        KVD_PROVIDER_unload(b);
        KVD_LIB_CTX_free(ctx);
    }
    // The store takes a reference through counted_up when an add succeeds and releases through
    // counted_free.
    int add(const KVD_PROVIDER *p, int id, const char *def, Counted *m)
    {
        return kvd_method_store_add(store, p, id, def, m, counted_up, counted_free);
    }
    // Drops the reference the store handed out straight away, so refs counts only what the store
    // and cache hold, and the pointer is used for identity.
    Counted *fetch(int id, const char *q)
    {
        void *m = nullptr;
        if (!kvd_method_store_fetch(store, id, q, &m))
            return nullptr;
        // Without this each fetch would leave refs one higher and break the reference checks.
        counted_free(m);
        return static_cast<Counted *>(m);
    }
};

// Puts name number 7 above the low 8 bits, which hold the operation, so kId + 1 changes only the
// operation.
constexpr int kId = (7 << 8) | KVD_OP_DIGEST;

TEST(MethodStore, AddFetchRemove)
{
    Store s;
    ASSERT_NE(s.store, nullptr);
    ASSERT_NE(s.a, nullptr);
    Counted x, y, z;
    // A successful add takes a store reference, so x goes from 1 to 2.
    EXPECT_EQ(s.add(s.a, kId, "fips=no,x.bits=128", &x), 1);
    EXPECT_EQ(s.add(s.b, kId, "fips=yes,x.bits=128", &y), 1);
    // Same provider and definition as x: rejected, and the reference taken on z is given back,
    // leaving z.refs at 1.
    EXPECT_EQ(s.add(s.a, kId, "fips=no,x.bits=128", &z), 0) << "same provider and definition";
    EXPECT_EQ(z.refs, 1) << "the dropped duplicate is released";
    // An unparsable definition, a zero id and a null provider are each rejected.
    EXPECT_EQ(s.add(s.a, kId, "fips=", &z), 0) << "a definition that does not parse";
    EXPECT_EQ(s.add(s.a, 0, "", &z), 0);
    EXPECT_EQ(s.add(nullptr, kId, "", &z), 0);
    EXPECT_EQ(x.refs, 2);

    struct {
        const char *query;
        Counted *winner;
    } cases[] = {
        {nullptr, &x},
        {"", &x},
        {"fips=yes", &y},
        {"x.bits=128", &x},
        {"?fips=yes", &y},
        {"?x.bits=128", &x}, /* equal scores keep the earlier one */
        {"fips=other", nullptr},
        {"?fips=other,x.bits=128", &x}, /* optional terms never exclude */
        {"-fips", &x} /* overrides do not take part */,
        {"x.bits=256", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.query == nullptr ? "<null>" : c.query);
        // A required term that no entry satisfies, such as fips=other or x.bits=256, yields no
        // method.
        EXPECT_EQ(s.fetch(kId, c.query), c.winner);
    }
    // kId + 1 is a different operation, so nothing is stored under it.
    EXPECT_EQ(s.fetch(kId + 1, nullptr), nullptr) << "no entry for that id";

    std::vector<int> ids;
    Counted w;
    EXPECT_EQ(s.add(s.a, (3 << 8) | KVD_OP_CIPHER, "", &w), 1);
    // Visits every stored implementation; the expected vector lists the cipher entry first, then
    // the two digest entries x and y.
    kvd_method_store_do_all(
        s.store, [](int id, void *, void *arg) { static_cast<std::vector<int> *>(arg)->push_back(id); },
        &ids);
    EXPECT_EQ(ids, (std::vector<int>{(3 << 8) | KVD_OP_CIPHER, kId, kId}));

    // Removal releases the store's reference, taking x back to 1.
    EXPECT_EQ(kvd_method_store_remove(s.store, kId, &x), 1);
    EXPECT_EQ(x.refs, 1);
    // A second removal of the same method finds nothing and returns 0.
    EXPECT_EQ(kvd_method_store_remove(s.store, kId, &x), 0);
    EXPECT_EQ(s.fetch(kId, nullptr), &y);
    // A non-zero argument flushes the implementations as well as the cache: y and w drop to 1 and
    // the next fetch finds nothing.
    EXPECT_EQ(kvd_method_store_flush_cache(s.store, 1), 1);
    EXPECT_EQ(y.refs, 1);
    EXPECT_EQ(w.refs, 1);
    EXPECT_EQ(s.fetch(kId, nullptr), nullptr);
}

TEST(MethodStore, QueryCache)
{
    Store s;
    Counted x, y;
    ASSERT_EQ(s.add(s.a, kId, "", &x), 1);
    void *m = nullptr;
    // A null query is accepted (returns 1) but stores nothing.
    EXPECT_EQ(kvd_method_store_cache_set(s.store, kId, nullptr, &x, counted_up, counted_free), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), 0u) << "a null query is never cached";
    EXPECT_EQ(kvd_method_store_cache_get(s.store, kId, nullptr, &m), 0);
    // Returns 0 for an id with no stored implementation.
    EXPECT_EQ(kvd_method_store_cache_set(s.store, kId + 1, "", &x, counted_up, counted_free), 0);

    ASSERT_EQ(kvd_method_store_cache_set(s.store, kId, "", &x, counted_up, counted_free), 1);
    // A null lookup reads the entry stored under "".
    EXPECT_EQ(kvd_method_store_cache_get(s.store, kId, nullptr, &m), 1)
        << "a null lookup reads the \"\" entry";
    EXPECT_EQ(m, &x);
    counted_free(m);
    // Replacing the "" entry keeps one entry and releases the old result, so x.refs falls from 3
    // to 2: its own reference plus the store's.
    ASSERT_EQ(kvd_method_store_cache_set(s.store, kId, "", &y, counted_up, counted_free), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), 1u) << "replacing keeps the count";
    EXPECT_EQ(x.refs, 2) << "the replaced result is released";
    ASSERT_EQ(kvd_method_store_cache_get(s.store, kId, "", &m), 1);
    EXPECT_EQ(m, &y);
    counted_free(m);
    // Setting a null result removes the entry and releases y, leaving it at 1.
    ASSERT_EQ(kvd_method_store_cache_set(s.store, kId, "", nullptr, counted_up, counted_free), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), 0u);
    EXPECT_EQ(y.refs, 1);

    /* Adding a second implementation makes every cached answer stale. */
    ASSERT_EQ(kvd_method_store_cache_set(s.store, kId, "", &x, counted_up, counted_free), 1);
    // Adding y under the same id clears all cached answers, so the lookup below misses.
    ASSERT_EQ(s.add(s.b, kId, "", &y), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), 0u);
    EXPECT_EQ(kvd_method_store_cache_get(s.store, kId, "", &m), 0);
}

// 500 entries exactly fill the cache without a flush; x.refs is then 2 + 500: its own reference,
// the store's and one per cached entry.
TEST(MethodStore, CacheBoundDropsARandomHalf)
{
    Store s;
    Counted x;
    ASSERT_EQ(s.add(s.a, kId, "", &x), 1);
    char q[32];
    auto put = [&](int i) {
        std::snprintf(q, sizeof q, "n=%d", i);
        return kvd_method_store_cache_set(s.store, kId, q, &x, counted_up, counted_free);
    };
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(put(i), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), 500u) << "reaching the bound drops nothing yet";
    EXPECT_EQ(x.refs, 2 + 500);

    // The 501st entry crosses the bound: a random part of the cache is dropped and then the new
    // entry is added, so the kept count is only bounded, 175 to 325.
    ASSERT_EQ(put(500), 1);
    size_t kept = kvd_method_store_cache_count(s.store);
    EXPECT_GT(kept, 175u);
    EXPECT_LT(kept, 325u);
    EXPECT_EQ(x.refs, 2 + static_cast<int>(kept)) << "dropped results are released";
    size_t hits = 0;
    // Each of the 501 queries is tried; the number of hits must equal the reported count, which
    // ties the count to the entries actually held.
    for (int i = 0; i <= 500; i++) {
        void *m = nullptr;
        std::snprintf(q, sizeof q, "n=%d", i);
        if (kvd_method_store_cache_get(s.store, kId, q, &m)) {
            hits++;
            counted_free(m);
        }
    }
    EXPECT_EQ(hits, kept);
    void *m = nullptr;
    EXPECT_EQ(kvd_method_store_cache_get(s.store, kId, "n=500", &m), 1)
        << "the new result survives the flush";
    if (m != nullptr)
        counted_free(m);

    // Adding one more does not flush again: the count goes from kept to kept + 1.
    ASSERT_EQ(put(501), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), kept + 1) << "one flush per crossing";
    // With 0 only the cache is emptied; x keeps its store reference, so refs returns to 2.
    EXPECT_EQ(kvd_method_store_flush_cache(s.store, 0), 1);
    EXPECT_EQ(kvd_method_store_cache_count(s.store), 0u);
    EXPECT_EQ(x.refs, 2);
}

using kvd_test::TestMethod;

// Fetches through the context's own method store, as opposed to the fixture's standalone store.
TestMethod *fetch(KVD_LIB_CTX *ctx, const char *name, const char *q)
{
    return static_cast<TestMethod *>(evp_generic_fetch(ctx, KVD_OP_DIGEST, name, q, kvd_test::make_method,
                                                       kvd_test::up_ref_method, kvd_test::free_method));
}

// With test-b unloaded only test-a answers. The first fetch asks it once; a null query caches
// nothing; another name of the same algorithm returns the same stored object; an unknown name does
// not ask test-a again; a "" query then caches one entry.
TEST(Fetch, NullQueryIsNotCachedAndTablesAreAskedOnce)
{
    Store s;
    KVD_PROVIDER_unload(s.b);
    s.b = nullptr;
    int asked = kvd_test::queries;
    TestMethod *m1 = fetch(s.ctx, "TEST-DIGEST", nullptr);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(kvd_test::queries, asked + 1);
    EXPECT_EQ(kvd_method_store_cache_count(evp_get_method_store(s.ctx)), 0u) << "a null query caches nothing";
    TestMethod *m2 = fetch(s.ctx, "1.2.3.4", nullptr);
    EXPECT_EQ(m2, m1) << "found in the store under another of its names";
    EXPECT_EQ(fetch(s.ctx, "NOT-THERE", nullptr), nullptr);
    EXPECT_EQ(kvd_test::queries, asked + 1) << "a provider already asked for digests is skipped";
    ERR_clear_error();
    TestMethod *m3 = fetch(s.ctx, "TEST-DIGEST", "");
    EXPECT_EQ(m3, m1);
    EXPECT_EQ(kvd_method_store_cache_count(evp_get_method_store(s.ctx)), 1u);

    // Loading test-b again makes do_all count two TEST-DIGEST methods, one from each provider.
    s.b = KVD_PROVIDER_load(s.ctx, "test-b");
    int n = 0;
    evp_generic_do_all(
        s.ctx, KVD_OP_DIGEST, [](void *, void *arg) { ++*static_cast<int *>(arg); }, &n,
        kvd_test::make_method, kvd_test::up_ref_method, kvd_test::free_method);
    EXPECT_EQ(n, 2) << "both providers' TEST-DIGEST";

    // The name number of m1 lets the fetch by number select test-b's method through the
    // provider=test-b query.
    int id = m1->name_id;
    TestMethod *m4 = static_cast<TestMethod *>(
        evp_generic_fetch_by_number(s.ctx, KVD_OP_DIGEST, id, "provider=test-b", kvd_test::make_method,
                                    kvd_test::up_ref_method, kvd_test::free_method));
    ASSERT_NE(m4, nullptr);
    EXPECT_STREQ(KVD_PROVIDER_get0_name(static_cast<const KVD_PROVIDER *>(m4->prov)), "test-b");
    // evp_is_a matches the name number against "td" and rejects BROKEN, a name it does not carry.
    EXPECT_TRUE(evp_is_a(s.a, id, nullptr, "td"));
    EXPECT_FALSE(evp_is_a(s.a, id, nullptr, "BROKEN"));
    for (TestMethod *m : {m1, m2, m3, m4})
        kvd_test::free_method(m);
}

// Run in a child because a fetch in the default context activates the default provider and leaves
// it active for the rest of the process.
TEST(Fetch, UnknownNameInTheDefaultContext)
{
    KVD_IN_CHILD({
        ERR_clear_error();
        /* The real digest constructor: the default provider's digests all build, so none is "fetch failed". */
        EXPECT_EQ(EVP_MD_fetch(nullptr, "NO-SUCH-DIGEST", nullptr), nullptr);
        const char *data = nullptr;
        unsigned long e = ERR_peek_last_error_data(&data, nullptr);
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
        EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_PACK(ERR_LIB_EVP, 0, ERR_R_UNSUPPORTED)));
        EXPECT_STREQ(data,
                     "Global default library context, Algorithm (NO-SUCH-DIGEST : 0), Properties (<null>)");
        EXPECT_EQ(KVD_PROVIDER_available(nullptr, "default"), 1) << "the fallback was activated on the way";
    });
}

} // namespace
