// SPDX-License-Identifier: Apache-2.0
/*
 * The linear hash table: geometry through splits and merges, counters, the
 * statistics texts, string hashes, and a randomised run against a model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <korvid/lhash.h>

#include "crypto/internal/strhash.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

/* Items are small integers, hashed to themselves, so every bucket is known. */
unsigned long hash_int(const void *p)
{
    // The identity hash makes an item's bucket depend only on its integer value, so the tests can
    // predict where each item lands and which buckets split or merge.
    return static_cast<unsigned long>(*static_cast<const int *>(p));
}

int cmp_int(const void *a, const void *b)
{
    // Returns 0 only when the two integers are equal and 1 otherwise: the table uses the result
    // only as an equality test, never as an ordering.
    return *static_cast<const int *>(a) != *static_cast<const int *>(b);
}

/* ints[i] == i */
std::array<int, 512> ints = [] {
    // The items get fixed addresses for the whole run, so a pointer returned by insert, delete or
    // retrieve can be compared against &ints[i] to check that it is that exact item.
    std::array<int, 512> a{};
    std::iota(a.begin(), a.end(), 0);
    return a;
}();

// The print callback writes into a FILE backed by open_memstream. buf and len are only final after
// fclose, so the string must be built after the stream is closed, and the buffer is then released
// with free.
template <class Print>
std::string capture(const KORVID_LH *lh, Print print)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    print(lh, fp);
    std::fclose(fp);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

/* The statistics text as name -> value. */
std::map<std::string, unsigned long> stats(const KORVID_LH *lh)
{
    // Each line has the form "name   = value", with the name padded by spaces. For example,
    // "num_items             = 2" is split at " = ", the padding is trimmed, and the result is
    // num_items -> 2.
    std::map<std::string, unsigned long> out;
    std::string text = capture(lh, KORVID_LH_stats);
    size_t pos = 0;
    // Each line is expected to end in '\n', as every statistics text shown here does. pos then
    // moves past that newline to the next line.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        size_t eq = line.find(" = ");
        std::string name = line.substr(0, eq);
        name.erase(name.find_last_not_of(' ') + 1);
        out[name] = std::stoul(line.substr(eq + 3));
        pos = nl + 1;
    }
    return out;
}

struct Geometry {
    // These six counters fix the bucket layout: buckets in use, buckets allocated, splits, growths
    // of the bucket array, merges, and shrinks of the array.
    unsigned long nodes, alloc, expands, expand_reallocs, contracts, contract_reallocs;
};

Geometry geometry(const KORVID_LH *lh)
{
    // A counter absent from the text reads as 0, because map::operator[] inserts a zero value.
    auto s = stats(lh);
    return {s["num_nodes"],           s["num_alloc_nodes"], s["num_expands"],
            s["num_expand_reallocs"], s["num_contracts"],   s["num_contract_reallocs"]};
}

void expect_geometry(const KORVID_LH *lh, Geometry want)
{
    Geometry g = geometry(lh);
    // Each field is checked on its own, so a failure names the counter that differs instead of one
    // combined mismatch.
    EXPECT_EQ(g.nodes, want.nodes);
    EXPECT_EQ(g.alloc, want.alloc);
    EXPECT_EQ(g.expands, want.expands);
    EXPECT_EQ(g.expand_reallocs, want.expand_reallocs);
    EXPECT_EQ(g.contracts, want.contracts);
    EXPECT_EQ(g.contract_reallocs, want.contract_reallocs);
}

/* Splits happen once the load reaches two items per bucket, merges once it falls to one. */
TEST(LHash, GeometryThroughGrowthAndShrink)
{
    KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
    // A new table uses 8 buckets out of 16 allocated.
    expect_geometry(lh, {8, 16, 0, 0, 0, 0});

    struct {
        int items;
        Geometry g;
    } const growth[] = {
        {16, {8, 16, 0, 0, 0, 0}},   {17, {9, 16, 1, 0, 0, 0}},    {18, {9, 16, 1, 0, 0, 0}},
        {19, {10, 16, 2, 0, 0, 0}},  {30, {15, 16, 7, 0, 0, 0}},   {31, {16, 32, 8, 1, 0, 0}},
        {63, {32, 64, 24, 2, 0, 0}}, {100, {50, 64, 42, 2, 0, 0}},
    };
    // n carries over from one step to the next, so each step inserts only the items between the
    // previous count and its own. Every row fits nodes = ceil(items / 2) and expands = nodes - 8:
    // for 100 items that gives 50 buckets and 42 splits. At 31 items the 16th bucket fills the 16
    // allocated, so the array doubles to 32; the same happens again at 63.
    int n = 0;
    for (const auto &step : growth) {
        SCOPED_TRACE(testing::Message() << step.items << " items");
        // nullptr from insert means the key was new, not that it replaced an item.
        for (; n < step.items; n++)
            ASSERT_EQ(KORVID_LH_insert(lh, &ints[n]), nullptr);
        EXPECT_EQ(KORVID_LH_num_items(lh), static_cast<unsigned long>(n));
        expect_geometry(lh, step.g);
    }

    /* Deleting from the top: merges start when items <= buckets, and stop at 16 buckets. */
    struct {
        int items;
        Geometry g;
    } const shrink[] = {
        {51, {50, 64, 42, 2, 0, 0}},  {50, {49, 64, 42, 2, 1, 0}},  {33, {32, 64, 42, 2, 18, 0}},
        {32, {31, 32, 42, 2, 19, 1}}, {17, {16, 32, 42, 2, 34, 1}}, {0, {16, 32, 42, 2, 34, 1}},
    };
    // Every row fits a merge happening whenever items <= buckets. At 50 items that gives 49
    // buckets and 1 merge; at 33 items it gives 32 buckets and 18 merges. Dropping to 31 buckets
    // out of 64 shrinks the array to 32, and from 17 items down to 0 the layout stays at 16
    // buckets.
    for (const auto &step : shrink) {
        SCOPED_TRACE(testing::Message() << step.items << " items");
        // Deleting from the top removes ints[n-1] each time, and delete must hand back that same
        // pointer.
        for (; n > step.items; n--)
            ASSERT_EQ(KORVID_LH_delete(lh, &ints[n - 1]), &ints[n - 1]);
        EXPECT_EQ(KORVID_LH_num_items(lh), static_cast<unsigned long>(n));
        expect_geometry(lh, step.g);
    }
    KORVID_LH_free(lh);
}

TEST(LHash, NewTableNeverContracts)
{
    KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
    // 16 items in 8 buckets is still not enough to split. Deleting them all afterwards leaves
    // every counter at its initial value, so a table that never grew performs no merge.
    for (int i = 0; i < 16; i++)
        KORVID_LH_insert(lh, &ints[i]);
    for (int i = 0; i < 16; i++)
        KORVID_LH_delete(lh, &ints[i]);
    expect_geometry(lh, {8, 16, 0, 0, 0, 0});
    KORVID_LH_free(lh);
}

TEST(LHash, DownLoadControlsMerging)
{
    KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
    // The down load defaults to 256 and can be set to 0, which is what this test checks.
    EXPECT_EQ(KORVID_LH_get_down_load(lh), 256UL);
    KORVID_LH_set_down_load(lh, 0);
    EXPECT_EQ(KORVID_LH_get_down_load(lh), 0UL);
    // 100 items give 50 buckets. After 60 deletes only 40 items remain, fewer than the buckets,
    // yet with a down load of 0 no merge happens.
    for (int i = 0; i < 100; i++)
        KORVID_LH_insert(lh, &ints[i]);
    for (int i = 0; i < 60; i++)
        KORVID_LH_delete(lh, &ints[i]);
    EXPECT_EQ(geometry(lh).contracts, 0UL);
    KORVID_LH_free(lh);
}

/* The order in which doall meets the items: buckets from the top, chains from their head. */
std::vector<int> walk_order(KORVID_LH *lh)
{
    std::vector<int> seen;
    // A captureless lambda converts to the plain function pointer that doall_arg expects, and
    // &seen comes back as its arg.
    KORVID_LH_doall_arg(
        lh,
        [](void *item, void *arg) {
            static_cast<std::vector<int> *>(arg)->push_back(*static_cast<int *>(item));
        },
        &seen);
    return seen;
}

/* 16 items in bucket 0; the 17th insert splits it first, moved entries keeping their order. */
TEST(LHash, SplitMovesEntriesInOrder)
{
    KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
    // Every value 8*i hashes to a multiple of 8, so all 16 items share bucket 0 and 16 items in 8
    // buckets trigger no split. The first 19 characters of the node statistics are exactly the
    // line for bucket 0.
    for (int i = 0; i < 16; i++)
        KORVID_LH_insert(lh, &ints[8 * i]);
    EXPECT_EQ(capture(lh, KORVID_LH_node_stats).substr(0, 19), "node      0 ->  16\n");

    // This 17th insert splits bucket 0 into buckets 0 and 8. The odd multiples of 8 (8, 24, …,
    // 120) move to bucket 8 and the multiples of 16 stay behind. Item 1 itself goes to bucket 1.
    KORVID_LH_insert(lh, &ints[1]);
    std::string want;
    // Items per bucket, from bucket 0 to bucket 8, after the split.
    const int chain[9] = {8, 1, 0, 0, 0, 0, 0, 0, 8};
    for (int b = 0; b < 9; b++) {
        char line[32];
        std::snprintf(line, sizeof(line), "node %6d -> %3d\n", b, chain[b]);
        want += line;
    }
    EXPECT_EQ(capture(lh, KORVID_LH_node_stats), want);
    // The walk visits bucket 8 first, then bucket 1, then bucket 0. Each moved chain keeps its
    // insertion order, ascending.
    EXPECT_EQ(walk_order(lh),
              (std::vector<int>{8, 24, 40, 56, 72, 88, 104, 120, 1, 0, 16, 32, 48, 64, 80, 96, 112}));
    KORVID_LH_free(lh);
}

/* A merge appends the last bucket's chain to the end of the chain it joins. */
TEST(LHash, MergeAppendsChain)
{
    KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
    /* 36 items: 18 buckets in use, pmax 16, p 2; bucket 1 holds 1 and 33, bucket 17 holds 17. */
    for (int i = 0; i < 36; i++)
        KORVID_LH_insert(lh, &ints[i]);
    // ceil(36 / 2) = 18 buckets, so 2 buckets have already been split a second time beyond the
    // base 16.
    ASSERT_EQ(geometry(lh).nodes, 18UL);
    // Items 35 down to 18 are deleted, except 33, which leaves 19 items. Keeping 33 gives bucket 1
    // a two-entry chain that the merge must append after.
    for (int i = 35; i >= 18; i--) {
        if (i != 33)
            KORVID_LH_delete(lh, &ints[i]);
    }
    // 19 items against 18 buckets is still above the merge threshold, so nothing has merged yet.
    ASSERT_EQ(KORVID_LH_num_items(lh), 19UL);
    ASSERT_EQ(geometry(lh).contracts, 0UL);
    /* Down to 18 items in 18 buckets: bucket 17 merges into bucket 1, after 1 and 33. */
    KORVID_LH_delete(lh, &ints[16]);
    // Deleting 16 brings the count to 18 items in 18 buckets, which merges bucket 17. Deleting 0
    // brings it to 17 in 17, which merges again, down to 16 buckets.
    KORVID_LH_delete(lh, &ints[0]);
    ASSERT_EQ(geometry(lh).nodes, 16UL);
    std::vector<int> order = walk_order(lh);
    // at gives an item's position in the walk.
    auto at = [&](int v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    EXPECT_EQ(at(33), at(1) + 1);
    EXPECT_EQ(at(17), at(33) + 1);
    KORVID_LH_free(lh);
}

TEST(LHash, ReplaceRetrieveDeleteAndCounters)
{
    /* Default functions: items are strings, compared with strcmp. */
    KORVID_LH *lh = KORVID_LH_new(nullptr, nullptr);
    // a1 and a2 have the same text at different addresses, so a replacement shows up as a change
    // of pointer.
    char a1[] = "alpha", a2[] = "alpha", b[] = "beta";
    EXPECT_EQ(KORVID_LH_insert(lh, a1), nullptr);
    EXPECT_EQ(KORVID_LH_error(lh), 0);
    EXPECT_EQ(KORVID_LH_insert(lh, b), nullptr);
    // Inserting an equal key replaces the stored item and returns the old one, a1. From then on,
    // lookups return a2.
    EXPECT_EQ(KORVID_LH_insert(lh, a2), a1);
    EXPECT_EQ(KORVID_LH_num_items(lh), 2UL);
    EXPECT_EQ(KORVID_LH_retrieve(lh, "alpha"), a2);
    EXPECT_EQ(KORVID_LH_retrieve(lh, "gamma"), nullptr);
    EXPECT_EQ(KORVID_LH_delete(lh, "gamma"), nullptr);
    EXPECT_EQ(KORVID_LH_delete(lh, "beta"), b);
    EXPECT_EQ(KORVID_LH_retrieve(lh, "beta"), nullptr);
    // One hash call per operation: 3 inserts, 3 retrieves and 2 deletes make 8. The two retrieve
    // misses are "gamma" and "beta", the latter after it was deleted.
    auto s = stats(lh);
    EXPECT_EQ(s["num_insert"], 2UL);
    EXPECT_EQ(s["num_replace"], 1UL);
    EXPECT_EQ(s["num_retrieve"], 1UL);
    EXPECT_EQ(s["num_retrieve_miss"], 2UL);
    EXPECT_EQ(s["num_delete"], 1UL);
    EXPECT_EQ(s["num_no_delete"], 1UL);
    EXPECT_EQ(s["num_hash_calls"], 8UL);

    // flush empties the table, which stays usable for new inserts afterwards.
    KORVID_LH_flush(lh);
    EXPECT_EQ(KORVID_LH_num_items(lh), 0UL);
    EXPECT_EQ(KORVID_LH_retrieve(lh, "alpha"), nullptr);
    EXPECT_EQ(KORVID_LH_insert(lh, a1), nullptr);
    EXPECT_EQ(KORVID_LH_num_items(lh), 1UL);
    KORVID_LH_free(lh);

    // A null table counts 0 items. doall on it never calls the callback, or abort would fire.
    // Freeing it does nothing.
    EXPECT_EQ(KORVID_LH_num_items(nullptr), 0UL);
    KORVID_LH_doall(nullptr, [](void *) { std::abort(); });
    KORVID_LH_free(nullptr);
}

TEST(LHash, DoallCallbackMayDeleteItsItem)
{
    KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
    for (int i = 0; i < 300; i++)
        KORVID_LH_insert(lh, &ints[i]);
    std::set<int> seen;
    struct Ctx {
        KORVID_LH *lh;
        std::set<int> *seen;
    } ctx = {lh, &seen};
    // Each callback deletes the very item it is handed, and the walk must still reach all 300
    // items exactly once.
    KORVID_LH_doall_arg(
        lh,
        [](void *item, void *arg) {
            auto *c = static_cast<Ctx *>(arg);
            c->seen->insert(*static_cast<int *>(item));
            KORVID_LH_delete(c->lh, item);
        },
        &ctx);
    EXPECT_EQ(KORVID_LH_num_items(lh), 0UL);
    EXPECT_EQ(seen.size(), 300UL);
    // Deleting everything merges down to 16 buckets, the same floor the shrink test reaches.
    EXPECT_EQ(geometry(lh).nodes, 16UL);
    KORVID_LH_free(lh);
}

/* Hash 'first character', so the buckets and chain walks below are known. */
unsigned long hash_first(const void *p)
{
    // The first byte is read as unsigned char so bytes above 0x7F hash as positive values. 'a'
    // (97) mod 8 gives bucket 1, 'b' gives bucket 2, 'c' gives bucket 3, and "zz" ('z', 122) also
    // gives bucket 2.
    return static_cast<unsigned char>(*static_cast<const char *>(p));
}

int cmp_str(const void *a, const void *b)
{
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

TEST(LHash, StatisticsTexts)
{
    KORVID_LH *lh = KORVID_LH_new(hash_first, cmp_str);
    // An empty table prints no load line.
    EXPECT_EQ(capture(lh, KORVID_LH_node_usage_stats), "0 nodes used out of 8\n0 items\n");

    char a[] = "a", b[] = "b", c[] = "c", a2[] = "a";
    KORVID_LH_insert(lh, a);      /* bucket 1 */
    KORVID_LH_insert(lh, b);      /* bucket 2 */
    KORVID_LH_insert(lh, c);      /* bucket 3 */
    KORVID_LH_retrieve(lh, "a");  /* 1 entry visited, compared */
    KORVID_LH_retrieve(lh, "zz"); /* bucket 2: "b" visited, other hash */
    KORVID_LH_delete(lh, "b");    /* visited, compared */
    KORVID_LH_delete(lh, "q");    /* bucket 1: "a" visited, other hash */
    KORVID_LH_insert(lh, a2);     /* replaces "a": visited, compared */

    // Hash calls: 4 inserts, 2 retrieves and 2 deletes make 8. num_hash_comps is 5 because each
    // lookup meets exactly one entry, while the first three inserts find empty buckets. Only the 3
    // entries whose full hash matched were passed to cmp, which gives num_comp_calls 3.
    EXPECT_EQ(capture(lh, KORVID_LH_stats), "num_items             = 2\n"
                                            "num_nodes             = 8\n"
                                            "num_alloc_nodes       = 16\n"
                                            "num_expands           = 0\n"
                                            "num_expand_reallocs   = 0\n"
                                            "num_contracts         = 0\n"
                                            "num_contract_reallocs = 0\n"
                                            "num_hash_calls        = 8\n"
                                            "num_comp_calls        = 3\n"
                                            "num_insert            = 3\n"
                                            "num_replace           = 1\n"
                                            "num_delete            = 1\n"
                                            "num_no_delete         = 1\n"
                                            "num_retrieve          = 1\n"
                                            "num_retrieve_miss     = 1\n"
                                            "num_hash_comps        = 5\n");
    EXPECT_EQ(capture(lh, KORVID_LH_node_stats), "node      0 ->   0\n"
                                                 "node      1 ->   1\n"
                                                 "node      2 ->   0\n"
                                                 "node      3 ->   1\n"
                                                 "node      4 ->   0\n"
                                                 "node      5 ->   0\n"
                                                 "node      6 ->   0\n"
                                                 "node      7 ->   0\n");
    // load 0.25 is 2 items / 8 buckets. actual load 1.00 is 2 items / 2 buckets in use.
    EXPECT_EQ(capture(lh, KORVID_LH_node_usage_stats),
              "2 nodes used out of 8\n2 items\nload 0.25  actual load 1.00\n");

    // 'j' (106) lands in bucket 2. The six items then spread over buckets 1, 2 and 3: load 6/8 =
    // 0.75 and actual load 6/3 = 2.00, still too few items to split.
    char more[][2] = {"i", "q", "y", "j"}; /* 'i', 'q', 'y' share bucket 1 with "a" */
    for (auto &m : more)
        KORVID_LH_insert(lh, m);
    EXPECT_EQ(capture(lh, KORVID_LH_node_usage_stats),
              "3 nodes used out of 8\n6 items\nload 0.75  actual load 2.00\n");
    KORVID_LH_free(lh);
}

TEST(LHash, StringHashes)
{
    /* Worked out by hand from the definition (the last one overflows 32 bits on the way). */
    const std::string long_x(300, 'x');
    struct {
        const char *s;
        unsigned long h;
    } const cases[] = {
        {nullptr, 0},           {"", 0},
        {"a", 124608},          {"ab", 127839770},
        {"Korvid", 1347001279}, {long_x.c_str(), 7536809754},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s == nullptr ? "(null)" : c.s);
        // A null pointer and an empty string both hash to 0.
        EXPECT_EQ(KORVID_LH_strhash(c.s), c.h);
    }
    EXPECT_EQ(kvd_lh_strcasehash(nullptr), 0UL);
    // The case-folding hash of any spelling equals the plain hash of the lowercase text. The plain
    // hash itself is case-sensitive.
    EXPECT_EQ(kvd_lh_strcasehash("KoRVID"), KORVID_LH_strhash("korvid"));
    EXPECT_EQ(kvd_lh_strcasehash("korvid"), KORVID_LH_strhash("korvid"));
    EXPECT_NE(KORVID_LH_strhash("Korvid"), KORVID_LH_strhash("korvid"));
    /* Only ASCII letters fold. */
    EXPECT_NE(kvd_lh_strcasehash("\xC4"), kvd_lh_strcasehash("\xE4"));
}

/* Every allocation of inserts with splits and deletes with merges failing in turn. */
KVD_FRESH_BODY(lhash_allocation_failures)
{
    // The body runs in a fresh process started by run_fresh. Each run of the lambda returns 0 if
    // the table could not be created or an insert reported an error, -1 if the table contents
    // disagree with its item count, and 1 otherwise.
    KVD_CHECK(kvd_test::install_failing_allocator());
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        KORVID_LH *lh = KORVID_LH_new(hash_int, cmp_int);
        if (lh == nullptr)
            return 0;
        int ok = 1;
        for (int i = 0; i < 70; i++) {
            // Insert returns nullptr both for a new item and on failure. KORVID_LH_error is what
            // tells the two apart.
            if (KORVID_LH_insert(lh, &ints[i]) == nullptr && KORVID_LH_error(lh) != 0)
                ok = 0;
        }
        /* Failed inserts are simply absent; everything present must be retrievable and deletable. */
        unsigned long present = 0;
        // Every item that can be retrieved must be counted, and the count must match num_items
        // exactly.
        for (int i = 0; i < 70; i++) {
            if (KORVID_LH_retrieve(lh, &ints[i]) == &ints[i])
                present++;
        }
        if (present != KORVID_LH_num_items(lh))
            ok = -1;
        // Deleting all 70 items also drives merges under the same failing allocator.
        for (int i = 0; i < 70; i++)
            KORVID_LH_delete(lh, &ints[i]);
        if (KORVID_LH_num_items(lh) != 0)
            ok = -1;
        KORVID_LH_free(lh);
        return ok;
    }));
}

TEST(LHash, AllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("lhash_allocation_failures"));
}

/* Random inserts, replacements, lookups and deletes against std::map. */
TEST(LHash, RandomisedAgainstModel)
{
    /* Two copies of every key, so a replacement is visible as a different pointer. */
    std::vector<std::string> keys[2];
    // Both vectors hold the same 300 texts at distinct addresses, so the model can record which
    // copy the table holds.
    for (auto &k : keys)
        for (int i = 0; i < 300; i++)
            k.push_back("key" + std::to_string(i));

    // A fixed seed makes the 5000 steps repeatable.
    std::mt19937 rng(77);
    KORVID_LH *lh = KORVID_LH_new(nullptr, nullptr);
    std::map<std::string, const char *> model;
    for (int step = 0; step < 5000; step++) {
        int k = static_cast<int>(rng() % 300);
        const char *item = keys[rng() % 2][static_cast<size_t>(k)].c_str();
        auto it = model.find(item);
        // stored is the pointer the table should currently hold for this key, or nullptr if the
        // key is absent.
        const char *stored = it == model.end() ? nullptr : it->second;
        // Cases 0 and 1 make inserts twice as frequent as retrieves or deletes, so the table keeps
        // growing enough to split.
        switch (rng() % 4) {
        case 0:
        case 1:
            // Inserting returns the previously stored copy, which may be the other copy of the
            // same text.
            ASSERT_EQ(KORVID_LH_insert(lh, const_cast<char *>(item)), stored);
            ASSERT_EQ(KORVID_LH_error(lh), 0);
            model[item] = item;
            break;
        case 2:
            ASSERT_EQ(KORVID_LH_retrieve(lh, item), stored);
            break;
        default:
            ASSERT_EQ(KORVID_LH_delete(lh, item), stored);
            model.erase(item);
            break;
        }
        ASSERT_EQ(KORVID_LH_num_items(lh), model.size());
        // Every 500 steps, starting at step 0, the full set of stored pointers is compared with
        // the model.
        if (step % 500 == 0) {
            std::set<const char *> all;
            KORVID_LH_doall_arg(
                lh,
                [](void *p, void *arg) {
                    static_cast<std::set<const char *> *>(arg)->insert(static_cast<char *>(p));
                },
                &all);
            std::set<const char *> want;
            for (const auto &kv : model)
                want.insert(kv.second);
            ASSERT_EQ(all, want);
        }
    }
    KORVID_LH_free(lh);
}

} // namespace
