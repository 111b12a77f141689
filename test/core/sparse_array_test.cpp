// SPDX-License-Identifier: Apache-2.0
/*
 * The sparse array: indexes across every level count, clearing, ordered
 * walks, freeing with and without the values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <korvid/crypto.h>

#include "crypto/internal/sparse_array.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

// Each value stored in the arrays is the address of one of these slots, so values compare by
// pointer identity. V(i) needs i below 16; the highest used is V(12).
char vals[16];

void *V(int i)
{
    return &vals[i];
}

using Pairs = std::vector<std::pair<size_t, void *>>;

// Collects the (index, value) pairs in the order kvd_sa_doall_arg visits them. The lambda captures
// nothing, so it converts to a plain function pointer and gets the vector through the arg pointer.
Pairs walk(const KVD_SA *sa)
{
    Pairs out;
    kvd_sa_doall_arg(
        sa, [](size_t i, void *v, void *arg) { static_cast<Pairs *>(arg)->emplace_back(i, v); }, &out);
    return out;
}

/* Indexes at each boundary of the level table: each odd one adds a level above the earlier ones. */
TEST(SparseArray, IndexesAtEveryLevel)
{
    // The entries pair the largest index under 2^12, 2^24, 2^36, 2^48 and 2^60 with that power
    // itself, then end at SIZE_MAX, so every step up crosses one boundary.
    const size_t idx[] = {
        0,
        0xFFF,
        0x1000,
        0xFFFFFF,
        0x1000000,
        0xFFFFFFFFF,
        0x1000000000,
        0xFFFFFFFFFFFF,
        0x1000000000000,
        0xFFFFFFFFFFFFFFF,
        0x1000000000000000,
        SIZE_MAX,
    };
    KVD_SA *sa = kvd_sa_new();
    // After each set, every earlier index must still read back, so growing the array upward must
    // keep the entries already stored.
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(kvd_sa_set(sa, idx[i], V(i)), 1);
        for (int j = 0; j <= i; j++)
            ASSERT_EQ(kvd_sa_get(sa, idx[j]), V(j)) << i << " " << j;
        // The guard keeps idx[i + 1] inside the twelve entries; the next boundary must still read
        // as empty before it is set.
        if (i + 1 < 12) {
            ASSERT_EQ(kvd_sa_get(sa, idx[i + 1]), nullptr);
        }
    }
    /* A small index set last lands in the deep tree. */
    ASSERT_EQ(kvd_sa_set(sa, 42, V(12)), 1);
    // The count is the twelve boundary indexes plus 42.
    EXPECT_EQ(kvd_sa_num(sa), 13U);
    // Neighbours of stored indexes, and indexes in the gaps between them, must read as empty.
    for (size_t i : {size_t{1}, size_t{0xFFE}, size_t{0x1001}, size_t{0x2000}, size_t{SIZE_MAX - 1}})
        EXPECT_EQ(kvd_sa_get(sa, i), nullptr) << i;

    // The walk is ascending, so 42 comes between 0 and 0xFFF and the boundary indexes follow in
    // table order.
    Pairs want = {{0, V(0)}, {42, V(12)}};
    for (int i = 1; i < 12; i++)
        want.emplace_back(idx[i], V(i));
    EXPECT_EQ(walk(sa), want);
    kvd_sa_free(sa);
}

// Index 5 is set while the array is small. Setting 4096 must grow it without losing 5. Then 4097
// and 8192, near 4096 and one step further on, must stay empty.
TEST(SparseArray, SecondLevelKeepsOldTopInSlotZero)
{
    KVD_SA *sa = kvd_sa_new();
    ASSERT_EQ(kvd_sa_set(sa, 5, V(1)), 1);
    EXPECT_EQ(kvd_sa_get(sa, 4096), nullptr);
    EXPECT_EQ(kvd_sa_get(sa, 6), nullptr);
    ASSERT_EQ(kvd_sa_set(sa, 4096, V(2)), 1);
    EXPECT_EQ(kvd_sa_get(sa, 5), V(1));
    EXPECT_EQ(kvd_sa_get(sa, 4096), V(2));
    EXPECT_EQ(kvd_sa_get(sa, 4097), nullptr);
    EXPECT_EQ(kvd_sa_get(sa, 8192), nullptr);
    kvd_sa_free(sa);
}

TEST(SparseArray, ClearingAndReplacing)
{
    KVD_SA *sa = kvd_sa_new();
    EXPECT_EQ(kvd_sa_get(sa, 0), nullptr);
    EXPECT_EQ(kvd_sa_num(sa), 0U);

    /* Storing NULL over nothing changes no count. */
    ASSERT_EQ(kvd_sa_set(sa, 70000, nullptr), 1);
    EXPECT_EQ(kvd_sa_num(sa), 0U);
    // Replacing a value at the same index keeps the count at 1.
    ASSERT_EQ(kvd_sa_set(sa, 3, V(1)), 1);
    ASSERT_EQ(kvd_sa_set(sa, 3, V(2)), 1);
    EXPECT_EQ(kvd_sa_num(sa), 1U);
    EXPECT_EQ(kvd_sa_get(sa, 3), V(2));
    ASSERT_EQ(kvd_sa_set(sa, 9000, V(3)), 1);
    EXPECT_EQ(kvd_sa_num(sa), 2U);

    // Storing NULL over a present value removes it and lowers the count: two removals take it from
    // 2 back to 0.
    ASSERT_EQ(kvd_sa_set(sa, 3, nullptr), 1);
    ASSERT_EQ(kvd_sa_set(sa, 9000, nullptr), 1);
    EXPECT_EQ(kvd_sa_num(sa), 0U);
    for (size_t i : {size_t{0}, size_t{3}, size_t{9000}, size_t{70000}})
        EXPECT_EQ(kvd_sa_get(sa, i), nullptr);
    EXPECT_TRUE(walk(sa).empty());

    /* The array stays usable after being emptied. */
    ASSERT_EQ(kvd_sa_set(sa, 9000, V(4)), 1);
    EXPECT_EQ(kvd_sa_get(sa, 9000), V(4));
    kvd_sa_free(sa);
}

// The indexes are set in no particular order, and doall must still report them ascending.
TEST(SparseArray, DoallVisitsInAscendingOrder)
{
    KVD_SA *sa = kvd_sa_new();
    const size_t idx[] = {5000, 7, 1u << 30, 4095, 4096};
    for (int i = 0; i < 5; i++)
        kvd_sa_set(sa, idx[i], V(i));
    // The callback takes no argument pointer and the lambda cannot capture, so the results go into
    // a function-static vector. It is cleared before the walk.
    static std::vector<size_t> seen;
    seen.clear();
    kvd_sa_doall(sa, [](size_t i, void *) { seen.push_back(i); });
    EXPECT_EQ(seen, (std::vector<size_t>{7, 4095, 4096, 5000, 1u << 30}));
    kvd_sa_free(sa);
}

// A null array counts as 0 entries and reads as NULL. Setting into it returns 0, and both free
// calls accept it.
TEST(SparseArray, NullArray)
{
    EXPECT_EQ(kvd_sa_num(nullptr), 0U);
    EXPECT_EQ(kvd_sa_get(nullptr, 0), nullptr);
    EXPECT_EQ(kvd_sa_set(nullptr, 0, V(0)), 0);
    kvd_sa_free(nullptr);
    kvd_sa_free_leaves(nullptr);
}

/* The values are freed with the array; the leak checker sees any that are not. */
TEST(SparseArray, FreeLeavesFreesValues)
{
    // The three values come from KORVID_malloc and nothing else frees them, so kvd_sa_free_leaves
    // must release them along with the array.
    KVD_SA *sa = kvd_sa_new();
    for (size_t i : {size_t{1}, size_t{5000}, size_t{1} << 40})
        ASSERT_EQ(kvd_sa_set(sa, i, KORVID_malloc(8)), 1);
    kvd_sa_free_leaves(sa);
}

// The lambda returns 0 when creation or any set failed. It returns 1 when all four sets succeeded
// and read back with a count of 4. It returns -1 when all sets succeeded but the read-back or the
// count is wrong.
KVD_FRESH_BODY(sparse_array_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        KVD_SA *sa = kvd_sa_new();
        if (sa == nullptr)
            return 0;
        int ok = 1;
        // ok is combined with &=, so one failed set zeroes it while the remaining sets are still
        // attempted under the same failure.
        for (size_t i : {size_t{1}, size_t{0x12345}, size_t{1} << 40, size_t{2}})
            ok &= kvd_sa_set(sa, i, V(1));
        /* What failed to be set reads as empty; what succeeded reads back. */
        if (ok && (kvd_sa_get(sa, size_t{1} << 40) != V(1) || kvd_sa_num(sa) != 4))
            ok = -1;
        kvd_sa_free(sa);
        return ok;
    }));
}

// The body runs through run_fresh under the name it was registered with.
TEST(SparseArray, AllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("sparse_array_allocation_failures"));
}

} // namespace
