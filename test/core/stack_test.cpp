// SPDX-License-Identifier: Apache-2.0
/*
 * The pointer stack and kvd_bsearch: editing, growth, lazy sorting with
 * duplicates, searching and copies, plus a randomised run against a model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>

#include "crypto/internal/bsearch.h"
#include "crypto/internal/ex_data.h"
#include "crypto/internal/err.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

/* Stable storage for the elements: the stack holds pointers to these; pool[i] == i. */
std::array<int, 64> pool = [] {
    // The pool holds 0..63 at fixed addresses. Equal values therefore always mean the same
    // pointer, which delete_ptr, pointer-identity find and the model test rely on.
    std::array<int, 64> a{};
    std::iota(a.begin(), a.end(), 0);
    return a;
}();

// v must be in 0..63.
const int *P(int v)
{
    return &pool[v];
}

/* The stack hands the comparison pointers to its slots. */
int cmp_int(const void *a, const void *b)
{
    // The stack passes pointers to its slots, so each side is dereferenced twice. (x > y) - (x <
    // y) gives -1, 0 or 1 without the overflow a subtraction could cause.
    int x = **static_cast<const int *const *>(a);
    int y = **static_cast<const int *const *>(b);
    return (x > y) - (x < y);
}

// Swapping the arguments reverses the order, so a stack sorted with this comparison runs from
// large to small.
int cmp_int_desc(const void *a, const void *b)
{
    return cmp_int(b, a);
}

// A negative value is pushed as a NULL element. With a comparison set, the stack's searches sort
// it first.
KORVID_SK *make(std::initializer_list<int> vals, KORVID_sk_compfunc cmp = nullptr)
{
    KORVID_SK *sk = KORVID_sk_new(cmp);
    for (int v : vals)
        KORVID_sk_push(sk, v < 0 ? nullptr : P(v));
    return sk;
}

/* Contents as values; -1 stands for a NULL element. */
std::vector<int> contents(const KORVID_SK *sk)
{
    std::vector<int> out;
    for (int i = 0; i < KORVID_sk_num(sk); i++) {
        auto *p = static_cast<const int *>(KORVID_sk_value(sk, i));
        out.push_back(p == nullptr ? -1 : *p);
    }
    return out;
}

// op returns long so one field can hold both counts and pointer results turned into values by
// val(). expect_ret is that return, and expect is the contents afterwards, with -1 for NULL.
struct EditCase {
    const char *name;
    std::vector<int> start;
    std::function<long(KORVID_SK *)> op;
    long expect_ret;
    std::vector<int> expect;
};

/* Pointer results are reported as the value they point at, -1 for NULL. */
long val(void *p)
{
    return p == nullptr ? -1 : *static_cast<int *>(p);
}

TEST(Stack, EditTable)
{
    // Inserts return the new count, and an index of -1 or one at or past num appends. set, delete,
    // shift, pop and value out of range return NULL and leave the contents alone. A negative
    // reserve returns 1 with nothing changed. Reserving 2147483647 with one element needs 1 +
    // 2147483647 slots, beyond INT_MAX, so it returns 0 and keeps the element.
    const EditCase cases[] = {
        {"push onto empty", {}, [](KORVID_SK *s) { return KORVID_sk_push(s, P(1)); }, 1, {1}},
        {"insert -1 appends",
         {1, 2},
         [](KORVID_SK *s) { return KORVID_sk_insert(s, P(9), -1); },
         3,
         {1, 2, 9}},
        {"insert at num appends",
         {1, 2},
         [](KORVID_SK *s) { return KORVID_sk_insert(s, P(9), 2); },
         3,
         {1, 2, 9}},
        {"insert past num appends",
         {1, 2},
         [](KORVID_SK *s) { return KORVID_sk_insert(s, P(9), 7); },
         3,
         {1, 2, 9}},
        {"insert middle shifts",
         {1, 2, 3},
         [](KORVID_SK *s) { return KORVID_sk_insert(s, P(9), 1); },
         4,
         {1, 9, 2, 3}},
        {"unshift", {1, 2}, [](KORVID_SK *s) { return KORVID_sk_unshift(s, P(9)); }, 3, {9, 1, 2}},
        {"push NULL element", {1}, [](KORVID_SK *s) { return KORVID_sk_push(s, nullptr); }, 2, {1, -1}},
        {"set", {1, 2}, [](KORVID_SK *s) { return val(KORVID_sk_set(s, 1, P(9))); }, 9, {1, 9}},
        {"set at num", {1, 2}, [](KORVID_SK *s) { return val(KORVID_sk_set(s, 2, P(9))); }, -1, {1, 2}},
        {"set negative", {1, 2}, [](KORVID_SK *s) { return val(KORVID_sk_set(s, -1, P(9))); }, -1, {1, 2}},
        {"delete middle", {1, 2, 3}, [](KORVID_SK *s) { return val(KORVID_sk_delete(s, 1)); }, 2, {1, 3}},
        {"delete last", {1, 2, 3}, [](KORVID_SK *s) { return val(KORVID_sk_delete(s, 2)); }, 3, {1, 2}},
        {"delete out of range", {1, 2}, [](KORVID_SK *s) { return val(KORVID_sk_delete(s, 2)); }, -1, {1, 2}},
        {"delete_ptr first of twins",
         {1, 2, 1},
         [](KORVID_SK *s) { return val(KORVID_sk_delete_ptr(s, P(1))); },
         1,
         {2, 1}},
        {"delete_ptr absent",
         {1, 2},
         [](KORVID_SK *s) { return val(KORVID_sk_delete_ptr(s, P(5))); },
         -1,
         {1, 2}},
        {"shift", {1, 2, 3}, [](KORVID_SK *s) { return val(KORVID_sk_shift(s)); }, 1, {2, 3}},
        {"pop", {1, 2, 3}, [](KORVID_SK *s) { return val(KORVID_sk_pop(s)); }, 3, {1, 2}},
        {"shift empty", {}, [](KORVID_SK *s) { return val(KORVID_sk_shift(s)); }, -1, {}},
        {"pop empty", {}, [](KORVID_SK *s) { return val(KORVID_sk_pop(s)); }, -1, {}},
        {"value out of range", {1}, [](KORVID_SK *s) { return val(KORVID_sk_value(s, 1)); }, -1, {1}},
        {"zero",
         {1, 2, 3},
         [](KORVID_SK *s) {
             // zero drops every element, so the count read back is 0.
             KORVID_sk_zero(s);
             return static_cast<long>(KORVID_sk_num(s));
         },
         0,
         {}},
        {"reserve negative",
         {1},
         [](KORVID_SK *s) { return static_cast<long>(KORVID_sk_reserve(s, -3)); },
         1,
         {1}},
        {"reserve exact",
         {1, 2},
         [](KORVID_SK *s) { return static_cast<long>(KORVID_sk_reserve(s, 10)); },
         1,
         {1, 2}},
        {"reserve past INT_MAX",
         {1},
         [](KORVID_SK *s) { return static_cast<long>(KORVID_sk_reserve(s, 2147483647)); },
         0,
         {1}},
    };
    // Every case starts from a fresh stack with no comparison, filled by pushes. Each push returns
    // the new count, so it must be positive.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KORVID_SK *sk = KORVID_sk_new_null();
        for (int v : c.start)
            ASSERT_GT(KORVID_sk_push(sk, P(v)), 0);
        EXPECT_EQ(c.op(sk), c.expect_ret);
        EXPECT_EQ(contents(sk), c.expect);
        KORVID_sk_free(sk);
    }
}

// A null stack counts as -1 and is reported sorted. push returns -1 on it while insert and unshift
// return 0. reserve fails with 0, and zero, sort, free and pop_free do nothing.
TEST(Stack, NullStack)
{
    EXPECT_EQ(KORVID_sk_num(nullptr), -1);
    EXPECT_EQ(KORVID_sk_value(nullptr, 0), nullptr);
    EXPECT_EQ(KORVID_sk_insert(nullptr, P(1), 0), 0);
    EXPECT_EQ(KORVID_sk_push(nullptr, P(1)), -1);
    EXPECT_EQ(KORVID_sk_unshift(nullptr, P(1)), 0);
    EXPECT_EQ(KORVID_sk_set(nullptr, 0, P(1)), nullptr);
    EXPECT_EQ(KORVID_sk_delete(nullptr, 0), nullptr);
    EXPECT_EQ(KORVID_sk_delete_ptr(nullptr, P(1)), nullptr);
    EXPECT_EQ(KORVID_sk_shift(nullptr), nullptr);
    EXPECT_EQ(KORVID_sk_pop(nullptr), nullptr);
    EXPECT_EQ(KORVID_sk_find(nullptr, P(1)), -1);
    EXPECT_EQ(KORVID_sk_find_ex(nullptr, P(1)), -1);
    EXPECT_EQ(KORVID_sk_is_sorted(nullptr), 1);
    EXPECT_EQ(KORVID_sk_reserve(nullptr, 1), 0);
    KORVID_sk_zero(nullptr);
    KORVID_sk_sort(nullptr);
    KORVID_sk_free(nullptr);
    KORVID_sk_pop_free(nullptr, std::free);
}

/* Sizes passed to the allocator, to watch the element array grow. */
std::vector<size_t> *alloc_sizes = nullptr;

// Each size requested is logged before being passed to the C allocator. alloc_sizes must be set
// before these functions are installed.
void *log_malloc(size_t n, const char *, int)
{
    alloc_sizes->push_back(n);
    return std::malloc(n);
}

void *log_realloc(void *p, size_t n, const char *, int)
{
    alloc_sizes->push_back(n);
    return std::realloc(p, n);
}

// Frees are not logged; only requested sizes matter to the growth checks.
void log_free(void *p, const char *, int)
{
    std::free(p);
}

/* The record comes alone; the first push allocates 4 slots, then capacity grows by half. */
KVD_FRESH_BODY(stack_growth_sizes)
{
    alloc_sizes = new std::vector<size_t>();
    KVD_CHECK(CRYPTO_set_mem_functions(log_malloc, log_realloc, log_free) == 1);
    KORVID_SK *sk = KORVID_sk_new_null();
    // Creating an empty stack makes one allocation, the record, and no element array yet.
    KVD_CHECK(alloc_sizes->size() == 1);
    alloc_sizes->clear();
    // Twenty pushes grow the capacity by half of itself each time, rounding down: 4, 4+2=6, 6+3=9,
    // 9+4=13, 13+6=19, 19+9=28. At 28 there is room for all 20, so six sizes are logged, each
    // times the pointer width w.
    for (int i = 0; i < 20; i++)
        KORVID_sk_push(sk, P(i));
    const size_t w = sizeof(void *);
    KVD_CHECK((*alloc_sizes == std::vector<size_t>{4 * w, 6 * w, 9 * w, 13 * w, 19 * w, 28 * w}));

    /* An exact reservation sets the capacity to num + n, shrinking if need be. */
    alloc_sizes->clear();
    // With 20 elements, reserve(1) sets the capacity to 21, shrinking from 28. The second call
    // asks for the same 21 and allocates nothing, hence one logged size.
    KVD_CHECK(KORVID_sk_reserve(sk, 1) == 1);
    KVD_CHECK(KORVID_sk_reserve(sk, 1) == 1);
    KVD_CHECK((*alloc_sizes == std::vector<size_t>{21 * w}));
    KORVID_sk_free(sk);

    /* new_reserve: the record, then exactly max(n, 4) slots. */
    for (int n : {2, 6}) {
        alloc_sizes->clear();
        sk = KORVID_sk_new_reserve(nullptr, n);
        // For n = 2 the array gets 4 slots and for n = 6 it gets 6. Entry 0 is the record.
        KVD_CHECK(alloc_sizes->size() == 2 && (*alloc_sizes)[1] == static_cast<size_t>(std::max(n, 4)) * w);
        KORVID_sk_free(sk);
    }
}

TEST(Stack, GrowthSizes)
{
    EXPECT_TRUE(kvd_test::run_fresh("stack_growth_sizes"));
}

/* Sorted view [1, 3, 3, 3, 7] built from an unsorted push order. */
TEST(Stack, LazySortWithDuplicates)
{
    // The stack has a comparison, but the pushes 3, 7, 3, 1, 3 leave it unsorted.
    KORVID_SK *sk = make({3, 7, 3, 1, 3}, cmp_int);
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 0);

    // find sorts first, giving [1, 3, 3, 3, 7], then reports the first of the three 3s, at index
    // 1.
    EXPECT_EQ(KORVID_sk_find(sk, P(3)), 1);
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 1);
    EXPECT_EQ(contents(sk), (std::vector<int>{1, 3, 3, 3, 7}));

    // find_all returns the first matching index and writes the run length through n. For an absent
    // key it returns -1 and writes 0.
    int n = -5;
    EXPECT_EQ(KORVID_sk_find_all(sk, P(3), &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(KORVID_sk_find_all(sk, P(7), &n), 4);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(KORVID_sk_find_all(sk, P(5), &n), -1);
    EXPECT_EQ(n, 0);

    // On no match, find_ex gives where the key falls: 5 sits before 7 at 3, and 0 at 0. A key
    // above every element gives the last index, 4, not 5. On a match it may return any of the
    // equal elements.
    EXPECT_EQ(KORVID_sk_find(sk, P(5)), -1);
    EXPECT_EQ(KORVID_sk_find_ex(sk, P(5)), 3);
    EXPECT_EQ(KORVID_sk_find_ex(sk, P(0)), 0);
    EXPECT_EQ(KORVID_sk_find_ex(sk, P(9)), 4);
    int found = KORVID_sk_find_ex(sk, P(3));
    EXPECT_TRUE(found >= 1 && found <= 3) << found;
    // A NULL key matches nothing.
    EXPECT_EQ(KORVID_sk_find(sk, nullptr), -1);

    /* Removals keep the order; additions and a new comparison drop it. */
    KORVID_sk_delete(sk, 0);
    KORVID_sk_pop(sk);
    KORVID_sk_shift(sk);
    KORVID_sk_delete_ptr(sk, P(3));
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 1);
    // set_cmp_func returns the previous comparison. Setting the same one keeps the stack sorted.
    EXPECT_EQ(KORVID_sk_set_cmp_func(sk, cmp_int), cmp_int);
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 1);

    // Traced from [3]: push 0, unshift 9, insert 4 at 1 and set index 0 to 2 each clear the flag.
    // The set leaves [2, 3, 4, 9], which is in order, yet the flag is still cleared. Changing to
    // the descending comparison clears it too, so the final sort gives [9, 4, 3, 2].
    const std::function<void(KORVID_SK *)> unsorters[] = {
        [](KORVID_SK *s) { KORVID_sk_push(s, P(0)); },
        [](KORVID_SK *s) { KORVID_sk_unshift(s, P(9)); },
        [](KORVID_SK *s) { KORVID_sk_insert(s, P(4), 1); },
        [](KORVID_SK *s) { KORVID_sk_set(s, 0, P(2)); },
        [](KORVID_SK *s) { KORVID_sk_set_cmp_func(s, cmp_int_desc); },
    };
    for (const auto &unsort : unsorters) {
        KORVID_sk_sort(sk);
        ASSERT_EQ(KORVID_sk_is_sorted(sk), 1);
        unsort(sk);
        EXPECT_EQ(KORVID_sk_is_sorted(sk), 0);
    }
    KORVID_sk_sort(sk);
    EXPECT_EQ(contents(sk), (std::vector<int>{9, 4, 3, 2}));

    /* zero keeps the sorted flag; a NULL key still triggers the sort. */
    KORVID_sk_zero(sk);
    // After zero the empty stack is still flagged sorted. The two pushes clear the flag, and the
    // NULL-key find sorts them by the descending comparison into [5, 2].
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 1);
    KORVID_sk_push(sk, P(5));
    KORVID_sk_push(sk, P(2));
    EXPECT_EQ(KORVID_sk_find(sk, nullptr), -1);
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 1);
    EXPECT_EQ(contents(sk), (std::vector<int>{5, 2}));
    KORVID_sk_free(sk);
}

// Without a comparison, find looks for the same pointer, so twin, which holds 3 at a different
// address, is not found.
TEST(Stack, WithoutComparisonFindsOnlyTheSamePointer)
{
    static const int twin = 3;
    KORVID_SK *sk = make({3, 1, 3});
    EXPECT_EQ(KORVID_sk_find(sk, P(3)), 0);
    EXPECT_EQ(KORVID_sk_find(sk, &twin), -1);
    EXPECT_EQ(KORVID_sk_find_ex(sk, &twin), -1);
    int n = -5;
    // Without a comparison, find_all stops at the first identical pointer: P(3) appears twice yet
    // the count written is 1.
    EXPECT_EQ(KORVID_sk_find_all(sk, P(3), &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(KORVID_sk_find_all(sk, &twin, &n), -1);
    EXPECT_EQ(n, 0);
    /* No comparison: never sorts. */
    EXPECT_EQ(KORVID_sk_is_sorted(sk), 0);
    // A sort without a comparison leaves the order unchanged.
    KORVID_sk_sort(sk);
    EXPECT_EQ(contents(sk), (std::vector<int>{3, 1, 3}));
    KORVID_sk_free(sk);
}

// The array is sorted. With no flags a key of 3 gives index 2, one of the three equal elements.
// FIRST_VALUE_ON_MATCH gives the first, index 1. VALUE_ON_NOMATCH changes nothing on a match. On
// no match it gives the next larger element, or the last element for a key above all of them (9
// gives 4). FIRST_VALUE_ON_MATCH alone still gives NULL for a missing key.
TEST(Stack, BsearchFlags)
{
    const int arr[] = {1, 3, 3, 3, 7};
    auto cmp = [](const void *k, const void *e) {
        int a = *static_cast<const int *>(k), b = *static_cast<const int *>(e);
        return (a > b) - (a < b);
    };
    struct {
        int key, flags, expect; /* index, or -1 for NULL */
    } const cases[] = {
        {3, 0, 2},
        {3, KVD_BSEARCH_FIRST_VALUE_ON_MATCH, 1},
        {3, KVD_BSEARCH_VALUE_ON_NOMATCH, 2},
        {1, 0, 0},
        {7, KVD_BSEARCH_FIRST_VALUE_ON_MATCH, 4},
        {5, 0, -1},
        {5, KVD_BSEARCH_VALUE_ON_NOMATCH, 3},
        {0, KVD_BSEARCH_VALUE_ON_NOMATCH, 0},
        {9, KVD_BSEARCH_VALUE_ON_NOMATCH, 4},
        {9, KVD_BSEARCH_FIRST_VALUE_ON_MATCH, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " flags " << c.flags);
        auto *r = static_cast<const int *>(kvd_bsearch(&c.key, arr, 5, sizeof(int), cmp, c.flags));
        // Found pointers are turned back into array indexes.
        EXPECT_EQ(r == nullptr ? -1 : static_cast<int>(r - arr), c.expect);
    }
    const int key = 1;
    // An empty array gives NULL even when a value on no match is asked for.
    EXPECT_EQ(kvd_bsearch(&key, arr, 0, sizeof(int), cmp, KVD_BSEARCH_VALUE_ON_NOMATCH), nullptr);
}

// pop_free calls the function on each non-NULL element in index order, skipping the NULL, then
// releases the stack itself. The lambda only records values, because the pool is static.
TEST(Stack, PopFreeVisitsNonNullInOrder)
{
    static std::vector<int> freed;
    freed.clear();
    KORVID_SK *sk = make({4, -1, 2, 8});
    KORVID_sk_pop_free(sk, [](void *p) { freed.push_back(*static_cast<int *>(p)); });
    EXPECT_EQ(freed, (std::vector<int>{4, 2, 8}));
}

// The copy of a sorted stack keeps its order, its sorted flag and its comparison. set_cmp_func(d,
// nullptr) returns cmp_int and clears the comparison on the copy alone.
TEST(Stack, Dup)
{
    KORVID_SK *sk = make({5, 1, 3}, cmp_int);
    KORVID_sk_sort(sk);
    KORVID_SK *d = KORVID_sk_dup(sk);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(contents(d), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(KORVID_sk_is_sorted(d), 1);
    EXPECT_EQ(KORVID_sk_set_cmp_func(d, nullptr), cmp_int);
    /* The copy is independent of the source. */
    KORVID_sk_push(d, P(7));
    EXPECT_EQ(KORVID_sk_num(sk), 3);
    KORVID_sk_free(d);

    // The copy of an emptied stack can still grow: the first push returns 1.
    KORVID_sk_zero(sk);
    d = KORVID_sk_dup(sk);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KORVID_sk_num(d), 0);
    EXPECT_EQ(KORVID_sk_push(d, P(2)), 1);
    KORVID_sk_free(d);
    KORVID_sk_free(sk);

    // Copying a null stack gives an empty stack with no comparison, not NULL.
    d = KORVID_sk_dup(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KORVID_sk_num(d), 0);
    EXPECT_EQ(KORVID_sk_set_cmp_func(d, nullptr), nullptr);
    KORVID_sk_free(d);
}

/* Copies are heap ints; the copy of pool[fail_on] fails. */
int fail_on = -1;

// Each copy is a fresh heap int holding the same value. Returning NULL for the value fail_on makes
// that element's copy fail.
void *copy_int(const void *p)
{
    int v = *static_cast<const int *>(p);
    if (v == fail_on)
        return nullptr;
    return KORVID_memdup(&v, sizeof(v));
}

std::vector<int> *freed_copies = nullptr;

// The value is recorded before it is released, but only while freed_copies points at a vector.
void free_int(void *p)
{
    if (freed_copies != nullptr)
        freed_copies->push_back(*static_cast<int *>(p));
    KORVID_free(p);
}

TEST(Stack, DeepCopy)
{
    fail_on = -1;
    KORVID_SK *sk = make({4, -1, 6});
    // The NULL element comes through as NULL, while indexes 0 and 2 get new pointers with the same
    // values.
    KORVID_SK *d = KORVID_sk_deep_copy(sk, copy_int, free_int);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(contents(d), (std::vector<int>{4, -1, 6}));
    for (int i : {0, 2})
        EXPECT_NE(KORVID_sk_value(d, i), KORVID_sk_value(sk, i));
    /* The copy has room for at least 4 elements and keeps growing. */
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(KORVID_sk_push(d, nullptr), 4 + i);
    KORVID_sk_pop_free(d, free_int);

    /* A failed copy releases the copies made so far, last first, and queues an error. */
    std::vector<int> freed;
    freed_copies = &freed;
    // The appended 8 is the fourth element and its copy fails. The copies of 4 and 6 are released
    // in reverse order, and the NULL slot is never passed to free_int.
    KORVID_sk_push(sk, P(8));
    fail_on = 8;
    ERR_clear_error();
    EXPECT_EQ(KORVID_sk_deep_copy(sk, copy_int, free_int), nullptr);
    EXPECT_EQ(freed, (std::vector<int>{6, 4}));
    const char *func = nullptr;
    unsigned long e = ERR_peek_error_func(&func);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_R_MALLOC_FAILURE);
    EXPECT_STREQ(func, "KORVID_sk_deep_copy");
    ERR_clear_error();
    freed_copies = nullptr;
    fail_on = -1;

    // Deep-copying a null stack also gives an empty stack.
    d = KORVID_sk_deep_copy(nullptr, copy_int, free_int);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KORVID_sk_num(d), 0);
    KORVID_sk_free(d);
    KORVID_sk_free(sk);
}

/* Every allocation of the main paths failing in turn: clean results, nothing leaked. */
KVD_FRESH_BODY(stack_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    void *saved = nullptr;
    // The error state is set aside for the whole run and restored at the end, so errors queued by
    // the induced failures are dropped with the shelved state.
    KVD_CHECK(err_shelve_state(&saved) == 1);
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        KORVID_SK *sk = KORVID_sk_new(cmp_int);
        if (sk == nullptr)
            return 0;
        int ok = 1;
        // Values 11 down to 0 are inserted at the front when i is a multiple of 3, otherwise
        // appended. Each insert must return i + 1, and the loop stops at the first failure.
        for (int i = 0; i < 12 && ok; i++)
            ok = KORVID_sk_insert(sk, P(11 - i), i % 3 == 0 ? 0 : -1) == i + 1;
        KORVID_SK *d = ok ? KORVID_sk_dup(sk) : nullptr;
        KORVID_SK *c = ok ? KORVID_sk_deep_copy(sk, copy_int, free_int) : nullptr;
        // c holds heap copies, not pool pointers, so P(5) can only be found by value through the
        // comparison carried over from sk. Sorting 0..11 puts 5 at index 5.
        ok = ok && d != nullptr && c != nullptr && KORVID_sk_find(c, P(5)) == 5;
        // d or c may be NULL after a failure, which sk_free and sk_pop_free accept.
        KORVID_sk_free(d);
        KORVID_sk_pop_free(c, free_int);
        KORVID_sk_free(sk);
        return ok;
    }));
    err_unshelve_state(saved);
}

TEST(Stack, AllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("stack_allocation_failures"));
}

/* Random edits against a std::vector model; the pool's pointers make equal values identical. */
TEST(Stack, RandomisedAgainstModel)
{
    // A fixed seed makes every run take the same steps.
    std::mt19937 rng(20240611);
    // pick(n) returns a value in 0..n-1, which is why n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    KORVID_SK *sk = KORVID_sk_new_null();
    std::vector<int> model;

    for (int step = 0; step < 4000; step++) {
        int v = pick(40);
        int n = static_cast<int>(model.size());
        // Ten choices: cases 0 to 8 and the default, 9.
        switch (pick(10)) {
        case 0:
            ASSERT_EQ(KORVID_sk_push(sk, P(v)), n + 1);
            model.push_back(v);
            break;
        case 1:
            ASSERT_EQ(KORVID_sk_unshift(sk, P(v)), n + 1);
            model.insert(model.begin(), v);
            break;
        case 2: {
            // where ranges over -1..n+1, so appending by -1, at n and past n is exercised as well
            // as true inserts.
            int where = pick(n + 3) - 1;
            ASSERT_EQ(KORVID_sk_insert(sk, P(v), where), n + 1);
            model.insert(where < 0 || where >= n ? model.end() : model.begin() + where, v);
            break;
        }
        case 3: {
            // i ranges over -1..n. Both ends are out of range and must return NULL with nothing
            // removed.
            int i = pick(n + 2) - 1;
            long got = val(KORVID_sk_delete(sk, i));
            if (i < 0 || i >= n) {
                ASSERT_EQ(got, -1);
            } else {
                ASSERT_EQ(got, model[static_cast<size_t>(i)]);
                model.erase(model.begin() + i);
            }
            break;
        }
        // delete_ptr removes the first identical pointer. Equal values share one pool pointer, so
        // erasing the model's first equal value keeps the two in step.
        case 4: {
            auto it = std::find(model.begin(), model.end(), v);
            ASSERT_EQ(val(KORVID_sk_delete_ptr(sk, P(v))), it == model.end() ? -1 : v);
            if (it != model.end())
                model.erase(it);
            break;
        }
        case 5:
            ASSERT_EQ(val(KORVID_sk_shift(sk)), n == 0 ? -1 : model.front());
            if (n != 0)
                model.erase(model.begin());
            break;
        case 6:
            ASSERT_EQ(val(KORVID_sk_pop(sk)), n == 0 ? -1 : model.back());
            if (n != 0)
                model.pop_back();
            break;
        case 7: {
            // i ranges over 0..n, and i == n is out of range.
            int i = pick(n + 1);
            ASSERT_EQ(val(KORVID_sk_set(sk, i, P(v))), i < n ? v : -1);
            if (i < n)
                model[static_cast<size_t>(i)] = v;
            break;
        }
        // With no comparison set, find gives the first identical pointer, which is the model's
        // first equal value.
        case 8: {
            auto it = std::find(model.begin(), model.end(), v);
            ASSERT_EQ(KORVID_sk_find(sk, P(v)),
                      it == model.end() ? -1 : static_cast<int>(it - model.begin()));
            break;
        }
        default: {
            /* Sort through a search, then compare the run of equal elements with the model's. */
            KORVID_sk_set_cmp_func(sk, cmp_int);
            std::sort(model.begin(), model.end());
            auto range = std::equal_range(model.begin(), model.end(), v);
            int cnt = -1;
            int idx = KORVID_sk_find_all(sk, P(v), &cnt);
            ASSERT_EQ(idx, range.first == range.second ? -1 : static_cast<int>(range.first - model.begin()));
            ASSERT_EQ(cnt, static_cast<int>(range.second - range.first));
            KORVID_sk_set_cmp_func(sk, nullptr);
            break;
        }
        }
        // After every step the whole contents must equal the model.
        ASSERT_EQ(contents(sk), model) << "step " << step;
    }
    KORVID_sk_free(sk);
}

} // namespace

namespace {

/* Fails the nth allocation from now on (0: none). */
void fail_at(long n)
{
    // Passes n on to the test allocator.
    kvd_test::fail_allocation_at(n);
}

/*
 * Where the containers queue "malloc failure", and with which function text:
 * each case makes the given allocation fail and reports whether the call failed.
 */
KVD_FRESH_BODY(container_malloc_failure_errors)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    /* The error queue and the ex-data registry exist before counting starts. */
    ERR_raise(ERR_LIB_NONE, 0);
    ERR_clear_error();
    // The ten DSA registrations are made here, before any allocation is set to fail, so the later
    // ex-data cases only allocate what the call under test itself needs.
    KVD_CHECK(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_APP, 0, nullptr, nullptr, nullptr, nullptr) == 1);
    for (int i = 0; i < 10; i++)
        CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_DSA, 0, nullptr, nullptr, nullptr, nullptr);

    // func is the function text expected on the queued error, and lib is its library. run returns
    // true when the call reported failure.
    struct Case {
        const char *func;
        int lib;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"sk_reserve", ERR_LIB_CRYPTO,
         [] {
             // The first push onto an empty stack allocates the element array. The error is
             // expected from sk_reserve, not from the push.
             KORVID_SK *sk = KORVID_sk_new_null();
             fail_at(1);
             bool failed = KORVID_sk_push(sk, P(1)) == 0;
             KORVID_sk_free(sk);
             return failed;
         }},
        {"KORVID_sk_dup", ERR_LIB_CRYPTO,
         [] {
             // The first allocation, the new record, succeeds and the second, its element array,
             // fails.
             KORVID_SK *sk = make({1, 2});
             fail_at(2);
             bool failed = KORVID_sk_dup(sk) == nullptr;
             KORVID_sk_free(sk);
             return failed;
         }},
        {"KORVID_sk_deep_copy", ERR_LIB_CRYPTO,
         [] {
             KORVID_SK *sk = make({1, 2});
             fail_at(2);
             bool failed = KORVID_sk_deep_copy(sk, copy_int, free_int) == nullptr;
             KORVID_sk_free(sk);
             return failed;
         }},
        {"BUF_MEM_new", ERR_LIB_BUF,
         [] {
             fail_at(1);
             return BUF_MEM_new() == nullptr;
         }},
        {"BUF_MEM_grow", ERR_LIB_BUF,
         [] {
             // Growing to 5 first means the later grow to 100 must allocate, and that allocation
             // is the one made to fail.
             BUF_MEM *b = BUF_MEM_new();
             BUF_MEM_grow(b, 5);
             fail_at(1);
             bool failed = BUF_MEM_grow(b, 100) == 0;
             BUF_MEM_free(b);
             return failed;
         }},
        {"BUF_MEM_grow_clean", ERR_LIB_BUF,
         [] {
             BUF_MEM *b = BUF_MEM_new();
             BUF_MEM_grow_clean(b, 5);
             fail_at(1);
             bool failed = BUF_MEM_grow_clean(b, 100) == 0;
             BUF_MEM_free(b);
             return failed;
         }},
        {"CRYPTO_set_ex_data", ERR_LIB_CRYPTO,
         [] {
             // The record starts empty, so storing into index 1 must allocate.
             EX_DATA_RECORD ad = {nullptr, nullptr};
             fail_at(1);
             return CRYPTO_set_ex_data(&ad, 1, &pool[1]) == 0;
         }},
        {"kvd_crypto_get_ex_new_index_ex", ERR_LIB_CRYPTO,
         [] {
             fail_at(1);
             return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr) == -1;
         }},
        {"kvd_crypto_new_ex_data_ex", ERR_LIB_CRYPTO,
         [] {
             EX_DATA_RECORD ad = {nullptr, nullptr};
             fail_at(1);
             return CRYPTO_new_ex_data(CRYPTO_EX_INDEX_DSA, nullptr, &ad) == 0;
         }},
        {"CRYPTO_dup_ex_data", ERR_LIB_CRYPTO,
         [] {
             // from holds a value at index 10, so the copy has to allocate. Failures are switched
             // off before the frees so the cleanup itself cannot fail.
             EX_DATA_RECORD from = {nullptr, nullptr}, to = {nullptr, nullptr};
             CRYPTO_set_ex_data(&from, 10, &pool[1]);
             fail_at(1);
             bool failed = CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_DSA, &to, &from) == 0;
             fail_at(0);
             CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DSA, nullptr, &from);
             CRYPTO_free_ex_data(CRYPTO_EX_INDEX_DSA, nullptr, &to);
             return failed;
         }},
    };
    // Every case starts with an empty queue and ends with failures switched off. The last queued
    // error is read with its function text.
    for (const auto &c : cases) {
        ERR_clear_error();
        bool failed = c.run();
        fail_at(0);
        const char *func = nullptr;
        unsigned long e = ERR_peek_last_error_func(&func);
        // On any mismatch the case's function text, the result and the error found are printed
        // first, so a failed check shows which case went wrong.
        if (!failed || ERR_GET_LIB(e) != c.lib || ERR_GET_REASON(e) != ERR_R_MALLOC_FAILURE || func == nullptr
            || std::strcmp(func, c.func) != 0)
            std::fprintf(stderr, "case %s: failed=%d error %lx from %s\n", c.func, failed, e,
                         func ? func : "-");
        KVD_CHECK(failed && ERR_GET_LIB(e) == c.lib && ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE);
        KVD_CHECK(func != nullptr && std::strcmp(func, c.func) == 0);
    }
}

TEST(ContainerErrors, MallocFailuresRaiseWithFunctionText)
{
    EXPECT_TRUE(kvd_test::run_fresh("container_malloc_failure_errors"));
}

} // namespace
