// SPDX-License-Identifier: Apache-2.0
/*
 * The pointer stack: an array of untyped pointers that grows by half its
 * capacity, sorts lazily and searches sorted contents by bisection.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>

#include "crypto/internal/bsearch.h"
#include "crypto/internal/err.h"

// Holds untyped pointers in a heap array. num counts the elements, num_alloc is the capacity, and
// growth adds half the capacity. sorted is cleared by every insert or set and set by
// KORVID_sk_sort. When comp is present, the find calls sort first and then bisect with
// kvd_bsearch; without it they compare pointers linearly. Inserts and deletes shift the tail with
// memmove, so element order is kept. Elements are freed only by KORVID_sk_pop_free, or by
// KORVID_sk_deep_copy when a copy fails.
struct korvid_stack_st {
    int num;
    const void **data;
    int sorted;
    int num_alloc;
    KORVID_sk_compfunc comp;
};

namespace {

// The smallest capacity any allocation uses.
constexpr int min_nodes = 4;
/* Past this, growing by half would overflow an int. */
constexpr int max_before_growth = INT_MAX / 3 * 2;

// Adds half of current until it reaches target, and returns INT_MAX rather than overflow. For
// example, capacity 6 needing 10 goes 6, 9, 13.
int compute_growth(int target, int current)
{
    while (current < target) {
        if (current > max_before_growth)
            return INT_MAX;
        current += current / 2;
    }
    return current;
}

/* Makes room for n more elements; exact sizes the array to num + n (at least 4). */
int sk_reserve(KORVID_SK *st, int n, bool exact)
{
    // Rejects an n that would push num past INT_MAX.
    if (n > INT_MAX - st->num)
        return 0;
    int target = st->num + n;
    if (target < min_nodes)
        target = min_nodes;

    // The first allocation is exact in either mode.
    if (st->data == nullptr) {
        st->data = static_cast<const void **>(KORVID_zalloc(sizeof(void *) * static_cast<size_t>(target)));
        if (st->data == nullptr) {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "sk_reserve");
            return 0;
        }
        st->num_alloc = target;
        return 1;
    }

    int num_alloc;
    // Exact mode can shrink as well as grow, to num + n.
    if (exact) {
        if (st->num_alloc == target)
            return 1;
        num_alloc = target;
    } else {
        if (st->num_alloc >= target)
            return 1;
        num_alloc = compute_growth(target, st->num_alloc);
    }
    auto *data =
        static_cast<const void **>(KORVID_realloc(st->data, sizeof(void *) * static_cast<size_t>(num_alloc)));
    // On failure the old array and capacity remain valid.
    if (data == nullptr)
        return 0;
    st->data = data;
    st->num_alloc = num_alloc;
    return 1;
}

void *delete_at(KORVID_SK *st, int loc)
{
    const void *ret = st->data[loc];
    // Shifts the tail down one place; removing the last element needs no move.
    if (loc != st->num - 1)
        std::memmove(&st->data[loc], &st->data[loc + 1],
                     sizeof(void *) * static_cast<size_t>(st->num - 1 - loc));
    st->num--;
    return const_cast<void *>(ret);
}

/*
 * The search behind find, find_ex and find_all. flags are the kvd_bsearch
 * flags; pnum, when given, receives the run of equal elements from the result.
 */
int find_impl(KORVID_SK *st, const void *data, int flags, int *pnum)
{
    if (pnum != nullptr)
        *pnum = 0;
    if (st == nullptr || st->num == 0)
        return -1;

    // Without a comparator, matches by pointer identity and returns the first match, counting one.
    if (st->comp == nullptr) {
        for (int i = 0; i < st->num; i++) {
            if (st->data[i] == data) {
                if (pnum != nullptr)
                    *pnum = 1;
                return i;
            }
        }
        return -1;
    }

    // Sorts before any bisection, and a null key is rejected only after the sort.
    KORVID_sk_sort(st);
    if (data == nullptr)
        return -1;
    const void *r = kvd_bsearch(&data, st->data, st->num, sizeof(void *), st->comp, flags);
    if (r == nullptr)
        return -1;
    // Converts the element address back into an index.
    int ret = static_cast<int>(static_cast<const void *const *>(r) - st->data);
    if (pnum != nullptr) {
        int end = ret;
        // Counts equal elements forward from the result. With FIRST_VALUE_ON_MATCH, this counts
        // the whole run.
        while (end < st->num && st->comp(&data, &st->data[end]) == 0)
            end++;
        *pnum = end - ret;
    }
    return ret;
}

/* The record of a copy: every field of st (none for a NULL st), without the array. */
KORVID_SK *copy_record(const KORVID_SK *st, const char *fn)
{
    // Copies num, sorted, comp and num_alloc. An empty source gets capacity 0 because no array is
    // made for it.
    auto *ret = static_cast<KORVID_SK *>(KORVID_zalloc(sizeof(KORVID_SK)));
    if (ret == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, fn);
        return nullptr;
    }
    if (st != nullptr) {
        *ret = *st;
        ret->data = nullptr;
        if (st->num == 0)
            ret->num_alloc = 0;
    }
    return ret;
}

} // namespace

extern "C" {

// Bisects num sorted elements of size bytes each. On a miss it returns the last probed element if
// VALUE_ON_NOMATCH is set, and null otherwise. On a hit with FIRST_VALUE_ON_MATCH it steps back to
// the first equal element. For example, searching 2 in 1,2,2,2,3 probes index 2 and then steps
// back to index 1.
const void *kvd_bsearch(const void *key, const void *base, int num, int size,
                        int (*cmp)(const void *, const void *), int flags)
{
    if (num <= 0)
        return nullptr;
    const auto *base_c = static_cast<const char *>(base);
    const char *p = nullptr;
    int c = -1;
    int lo = 0;
    int hi = num;
    while (lo < hi) {
        // Computing lo + (hi - lo) / 2 avoids the int overflow that lo + hi could cause.
        int mid = lo + (hi - lo) / 2;
        p = base_c + static_cast<size_t>(mid) * static_cast<size_t>(size);
        c = cmp(key, p);
        if (c < 0)
            hi = mid;
        else if (c > 0)
            lo = mid + 1;
        else
            break;
    }
    if (c != 0)
        return (flags & KVD_BSEARCH_VALUE_ON_NOMATCH) != 0 ? p : nullptr;
    if ((flags & KVD_BSEARCH_FIRST_VALUE_ON_MATCH) != 0) {
        while (p > base_c && cmp(key, p - size) == 0)
            p -= size;
    }
    return p;
}

KORVID_API KORVID_SK *KORVID_sk_new_null(void)
{
    return KORVID_sk_new_reserve(nullptr, 0);
}

KORVID_API KORVID_SK *KORVID_sk_new(KORVID_sk_compfunc cmp)
{
    return KORVID_sk_new_reserve(cmp, 0);
}

KORVID_API KORVID_SK *KORVID_sk_new_reserve(KORVID_sk_compfunc cmp, int n)
{
    auto *st = static_cast<KORVID_SK *>(KORVID_zalloc(sizeof(KORVID_SK)));
    if (st == nullptr)
        return nullptr;
    st->comp = cmp;
    // With n <= 0, data stays null until the first insert.
    if (n <= 0)
        return st;
    if (!sk_reserve(st, n, true)) {
        KORVID_sk_free(st);
        return nullptr;
    }
    return st;
}

KORVID_API int KORVID_sk_reserve(KORVID_SK *st, int n)
{
    if (st == nullptr)
        return 0;
    // A negative request succeeds without change; any other request sizes capacity to exactly num
    // + n, at least 4.
    if (n < 0)
        return 1;
    return sk_reserve(st, n, true);
}

KORVID_API void KORVID_sk_free(KORVID_SK *st)
{
    if (st == nullptr)
        return;
    KORVID_free(st->data);
    KORVID_free(st);
}

KORVID_API void KORVID_sk_pop_free(KORVID_SK *st, KORVID_sk_freefunc func)
{
    if (st == nullptr)
        return;
    // Null elements are skipped, so func is never called with null.
    for (int i = 0; i < st->num; i++) {
        if (st->data[i] != nullptr)
            func(const_cast<void *>(st->data[i]));
    }
    KORVID_sk_free(st);
}

KORVID_API void KORVID_sk_zero(KORVID_SK *st)
{
    if (st == nullptr || st->num == 0)
        return;
    // Clears only the used slots and keeps the capacity and the sorted flag.
    std::memset(st->data, 0, sizeof(void *) * static_cast<size_t>(st->num));
    st->num = 0;
}

KORVID_API int KORVID_sk_num(const KORVID_SK *st)
{
    return st == nullptr ? -1 : st->num;
}

KORVID_API void *KORVID_sk_value(const KORVID_SK *st, int i)
{
    if (st == nullptr || i < 0 || i >= st->num)
        return nullptr;
    return const_cast<void *>(st->data[i]);
}

KORVID_API void *KORVID_sk_set(KORVID_SK *st, int i, const void *data)
{
    if (st == nullptr || i < 0 || i >= st->num)
        return nullptr;
    st->data[i] = data;
    // Any store may break the order, so the sorted flag is cleared.
    st->sorted = 0;
    return const_cast<void *>(data);
}

KORVID_API int KORVID_sk_insert(KORVID_SK *st, const void *data, int where)
{
    if (st == nullptr || st->num == INT_MAX)
        return 0;
    if (!sk_reserve(st, 1, false))
        return 0;
    // A where that is negative or at least num appends.
    if (where < 0 || where >= st->num) {
        st->data[st->num] = data;
    } else {
        std::memmove(&st->data[where + 1], &st->data[where],
                     sizeof(void *) * static_cast<size_t>(st->num - where));
        st->data[where] = data;
    }
    st->num++;
    st->sorted = 0;
    return st->num;
}

KORVID_API int KORVID_sk_push(KORVID_SK *st, const void *data)
{
    if (st == nullptr)
        return -1;
    // Returns insert's result: the new count, or 0 on failure.
    return KORVID_sk_insert(st, data, st->num);
}

KORVID_API int KORVID_sk_unshift(KORVID_SK *st, const void *data)
{
    return KORVID_sk_insert(st, data, 0);
}

KORVID_API void *KORVID_sk_shift(KORVID_SK *st)
{
    if (st == nullptr || st->num == 0)
        return nullptr;
    return delete_at(st, 0);
}

KORVID_API void *KORVID_sk_pop(KORVID_SK *st)
{
    if (st == nullptr || st->num == 0)
        return nullptr;
    return delete_at(st, st->num - 1);
}

KORVID_API void *KORVID_sk_delete(KORVID_SK *st, int loc)
{
    if (st == nullptr || loc < 0 || loc >= st->num)
        return nullptr;
    return delete_at(st, loc);
}

KORVID_API void *KORVID_sk_delete_ptr(KORVID_SK *st, const void *p)
{
    if (st == nullptr)
        return nullptr;
    for (int i = 0; i < st->num; i++) {
        if (st->data[i] == p)
            return delete_at(st, i);
    }
    return nullptr;
}

KORVID_API int KORVID_sk_find(KORVID_SK *st, const void *data)
{
    return find_impl(st, data, KVD_BSEARCH_FIRST_VALUE_ON_MATCH, nullptr);
}

KORVID_API int KORVID_sk_find_ex(KORVID_SK *st, const void *data)
{
    return find_impl(st, data, KVD_BSEARCH_VALUE_ON_NOMATCH, nullptr);
}

KORVID_API int KORVID_sk_find_all(KORVID_SK *st, const void *data, int *pnum)
{
    return find_impl(st, data, KVD_BSEARCH_FIRST_VALUE_ON_MATCH, pnum);
}

KORVID_API void KORVID_sk_sort(KORVID_SK *st)
{
    // A stack without a comparator is never marked sorted.
    if (st == nullptr || st->sorted || st->comp == nullptr)
        return;
    if (st->num > 1)
        std::qsort(st->data, static_cast<size_t>(st->num), sizeof(void *), st->comp);
    st->sorted = 1;
}

KORVID_API int KORVID_sk_is_sorted(const KORVID_SK *st)
{
    return st == nullptr ? 1 : st->sorted;
}

KORVID_API KORVID_sk_compfunc KORVID_sk_set_cmp_func(KORVID_SK *sk, KORVID_sk_compfunc cmp)
{
    KORVID_sk_compfunc old = sk->comp;
    // Only a different comparator invalidates the order.
    if (sk->comp != cmp)
        sk->sorted = 0;
    sk->comp = cmp;
    return old;
}

KORVID_API KORVID_SK *KORVID_sk_dup(const KORVID_SK *sk)
{
    KORVID_SK *ret = copy_record(sk, "KORVID_sk_dup");
    // A null or empty source yields a new empty stack with no array.
    if (ret == nullptr || ret->num == 0)
        return ret;
    // The copy keeps the source's capacity and sorted flag.
    ret->data =
        static_cast<const void **>(KORVID_malloc(sizeof(void *) * static_cast<size_t>(sk->num_alloc)));
    if (ret->data == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "KORVID_sk_dup");
        KORVID_sk_free(ret);
        return nullptr;
    }
    std::memcpy(ret->data, sk->data, sizeof(void *) * static_cast<size_t>(sk->num));
    return ret;
}

KORVID_API KORVID_SK *KORVID_sk_deep_copy(const KORVID_SK *sk, KORVID_sk_copyfunc copy_func,
                                          KORVID_sk_freefunc free_func)
{
    KORVID_SK *ret = copy_record(sk, "KORVID_sk_deep_copy");
    if (ret == nullptr || ret->num == 0)
        return ret;
    // Capacity is num, at least 4, rather than the source's capacity. Zeroed memory keeps null
    // source elements null in the copy.
    ret->num_alloc = sk->num > min_nodes ? sk->num : min_nodes;
    ret->data =
        static_cast<const void **>(KORVID_zalloc(sizeof(void *) * static_cast<size_t>(ret->num_alloc)));
    if (ret->data == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "KORVID_sk_deep_copy");
        KORVID_sk_free(ret);
        return nullptr;
    }
    for (int i = 0; i < ret->num; i++) {
        if (sk->data[i] == nullptr)
            continue;
        ret->data[i] = copy_func(sk->data[i]);
        if (ret->data[i] == nullptr) {
            // On a failed copy, frees the copies already made, in reverse order, and then the
            // stack itself.
            while (--i >= 0) {
                if (ret->data[i] != nullptr)
                    free_func(const_cast<void *>(ret->data[i]));
            }
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "KORVID_sk_deep_copy");
            KORVID_sk_free(ret);
            return nullptr;
        }
    }
    return ret;
}

} // extern "C"
