// SPDX-License-Identifier: Apache-2.0
/*
 * Per-object extra data. The registry is process-wide and indexes are never
 * reused, so every case runs in its own child process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/provider.h>
#include <korvid/err.h>

#include "crypto/internal/ex_data.h"
#include "crypto/internal/err.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

/* What the callbacks saw, as "kind:index:argl" texts in call order. */
std::vector<std::string> calls;
// Parent pointer most recently passed to new_cb. CallbacksOnNewAndFree uses it to check that the
// object pointer given to kvd_crypto_new_ex_data_ex reaches the callbacks unchanged.
void *last_parent = nullptr;

// Appends one "kind:index:argl" entry, so for example note("new", 2, 20) records "new:2:20". Tests
// compare whole vectors, which makes the order of entries part of each check.
void note(const char *kind, int idx, long argl)
{
    calls.push_back(std::string(kind) + ":" + std::to_string(idx) + ":" + std::to_string(argl));
}

// Records "new" when the slot it is called for holds no value yet, and "new-nonnull" otherwise.
// The tests expect only "new" entries, so each new callback sees an empty slot on a fresh record.
void new_cb(void *parent, void *ptr, EX_DATA_RECORD *, int idx, long argl, void *)
{
    last_parent = parent;
    note(ptr == nullptr ? "new" : "new-nonnull", idx, argl);
}

/* Stores its argp as the value, as an object's own allocator would. */
void new_store_cb(void *, void *, EX_DATA_RECORD *ad, int idx, long argl, void *argp)
{
    // argp is the value given when the index was registered, so storing it through the record
    // passed in is what lets AllocExData read s_a back at index 1.
    note("new-store", idx, argl);
    CRYPTO_set_ex_data(ad, idx, argp);
}

// Prints the value still stored in the slot, such as "free=b:2:20" when s_b sat at index 2. The
// temporary string lives until the end of the whole note call, so its c_str pointer stays valid
// while note copies it.
void free_cb(void *, void *ptr, EX_DATA_RECORD *, int idx, long argl, void *)
{
    note(ptr == nullptr ? "free" : ("free=" + std::string(static_cast<char *>(ptr))).c_str(), idx, argl);
}

// A non-null argp overwrites the value being copied. In Dup, index 2 was registered with s_c, so
// the copy gets s_c instead of s_a, while index 3 has a null argp and keeps s_b. Returning 1 lets
// the copy continue.
int dup_cb(EX_DATA_RECORD *, const EX_DATA_RECORD *, void **from_d, int idx, long argl, void *argp)
{
    note("dup", idx, argl);
    if (argp != nullptr)
        *from_d = argp;
    return 1;
}

// Returns 0 so that CRYPTO_dup_ex_data reports failure. Dup expects this to be the last callback
// recorded.
int dup_fail_cb(EX_DATA_RECORD *, const EX_DATA_RECORD *, void **, int idx, long argl, void *)
{
    note("dup-fail", idx, argl);
    return 0;
}

// Peeks at the queued error without removing it and checks its library, its reason and the
// function that raised it. It then clears the queue so the next check in the same loop starts with
// no error.
void expect_error(unsigned long reason, const char *func)
{
    const char *f = nullptr;
    unsigned long e = ERR_peek_error_func(&f);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
    EXPECT_EQ(static_cast<unsigned long>(ERR_GET_REASON(e)), reason);
    EXPECT_STREQ(f, func);
    ERR_clear_error();
}

// Writable strings whose addresses serve as stored values. free_cb prints their text, so "a", "b"
// or "c" shows which one a slot held.
char s_a[] = "a", s_b[] = "b", s_c[] = "c";

// Each class counts separately from 1, so all three classes hand out 1 and then 2. After index 2
// of the app class is freed, the next index for that class is 3, not 2 again.
TEST(ExData, IndexesStartAtOneAndAreNotReused)
{
    KVD_IN_CHILD({
        for (int cls : {CRYPTO_EX_INDEX_APP, CRYPTO_EX_INDEX_RSA, CRYPTO_EX_INDEX_EVP_PKEY}) {
            EXPECT_EQ(CRYPTO_get_ex_new_index(cls, 0, nullptr, nullptr, nullptr, nullptr), 1);
            EXPECT_EQ(CRYPTO_get_ex_new_index(cls, 0, nullptr, nullptr, nullptr, nullptr), 2);
        }
        EXPECT_EQ(CRYPTO_free_ex_index(CRYPTO_EX_INDEX_APP, 2), 1);
        EXPECT_EQ(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_APP, 0, nullptr, nullptr, nullptr, nullptr), 3);
        /* Index 0 and indexes never handed out have no record to free. */
        EXPECT_EQ(CRYPTO_free_ex_index(CRYPTO_EX_INDEX_APP, 0), 0);
        EXPECT_EQ(CRYPTO_free_ex_index(CRYPTO_EX_INDEX_APP, 4), 0);
        EXPECT_EQ(CRYPTO_free_ex_index(CRYPTO_EX_INDEX_APP, -1), 0);
        EXPECT_EQ(CRYPTO_free_ex_index(CRYPTO_EX_INDEX_BIO, 1), 0);
    });
}

// Both the count value and -1 are rejected. Every entry point reports the error as raised in
// "get_and_lock", so they all pass through that check.
TEST(ExData, InvalidClass)
{
    KVD_IN_CHILD({
        ERR_clear_error();
        for (int cls : {CRYPTO_EX_INDEX__COUNT, -1}) {
            EXPECT_EQ(CRYPTO_get_ex_new_index(cls, 0, nullptr, nullptr, nullptr, nullptr), -1);
            expect_error(ERR_R_PASSED_INVALID_ARGUMENT, "get_and_lock");
            EXPECT_EQ(CRYPTO_free_ex_index(cls, 1), 0);
            expect_error(ERR_R_PASSED_INVALID_ARGUMENT, "get_and_lock");

            // The record is set up by hand rather than through the registry. CRYPTO_set_ex_data at
            // index 3 still succeeds because it works only on the record's own list.
            EX_DATA_RECORD ad = {nullptr, nullptr};
            EXPECT_EQ(CRYPTO_new_ex_data(cls, nullptr, &ad), 0);
            expect_error(ERR_R_PASSED_INVALID_ARGUMENT, "get_and_lock");
            /* Freeing still releases the values. */
            ASSERT_EQ(CRYPTO_set_ex_data(&ad, 3, s_a), 1);
            // Even with a bad class, the stored values are released and sk is emptied, but the
            // error is still queued.
            CRYPTO_free_ex_data(cls, nullptr, &ad);
            EXPECT_EQ(ad.sk, nullptr);
            expect_error(ERR_R_PASSED_INVALID_ARGUMENT, "get_and_lock");
        }
    });
}

// Callbacks are registered with priorities 0, 5, 0 and 9 through the last argument. New callbacks
// run in index order 1, 2, 4; index 3 is skipped because it has no new callback. Free callbacks
// run by descending priority and pass each stored value, so index 2 shows "b".
TEST(ExData, CallbacksOnNewAndFree)
{
    // After index 4 is freed, the second round expects five entries. These are two new callbacks,
    // for indexes 1 and 2, and three free callbacks, for indexes 1 to 3. Nothing is stored in that
    // round, so each free entry reads "free".
    KVD_IN_CHILD({
        const int cls = CRYPTO_EX_INDEX_X509;
        KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
        ASSERT_NE(ctx, nullptr);
        /* Priorities 0, 5, 0, 9: frees run 9, 5, then the two 0s in some order. */
        ASSERT_EQ(kvd_crypto_get_ex_new_index_ex(ctx, cls, 10, nullptr, new_cb, nullptr, free_cb, 0), 1);
        ASSERT_EQ(kvd_crypto_get_ex_new_index_ex(ctx, cls, 20, nullptr, new_cb, nullptr, free_cb, 5), 2);
        ASSERT_EQ(kvd_crypto_get_ex_new_index_ex(ctx, cls, 30, nullptr, nullptr, nullptr, free_cb, 0), 3);
        ASSERT_EQ(kvd_crypto_get_ex_new_index_ex(ctx, cls, 40, nullptr, new_cb, nullptr, free_cb, 9), 4);

        int parent = 0;
        EX_DATA_RECORD ad = {nullptr, nullptr};
        calls.clear();
        ASSERT_EQ(kvd_crypto_new_ex_data_ex(ctx, cls, &parent, &ad), 1);
        EXPECT_EQ(kvd_crypto_ex_data_get_kvd_lib_ctx(&ad), ctx);
        EXPECT_EQ(calls, (std::vector<std::string>{"new:1:10", "new:2:20", "new:4:40"}));
        EXPECT_EQ(last_parent, &parent);

        ASSERT_EQ(CRYPTO_set_ex_data(&ad, 2, s_b), 1);
        ASSERT_EQ(CRYPTO_set_ex_data(&ad, 3, s_c), 1);
        calls.clear();
        CRYPTO_free_ex_data(cls, &parent, &ad);
        ASSERT_EQ(calls.size(), 4U);
        EXPECT_EQ(calls[0], "free:4:40");
        EXPECT_EQ(calls[1], "free=b:2:20");
        EXPECT_TRUE((calls[2] == "free:1:10" && calls[3] == "free=c:3:30")
                    || (calls[2] == "free=c:3:30" && calls[3] == "free:1:10"));
        EXPECT_EQ(ad.sk, nullptr);
        EXPECT_EQ(ad.ctx, nullptr);

        /* A freed index keeps its slot but its callbacks do nothing. */
        ASSERT_EQ(kvd_crypto_free_ex_index_ex(ctx, cls, 4), 1);
        calls.clear();
        ASSERT_EQ(kvd_crypto_new_ex_data_ex(ctx, cls, &parent, &ad), 1);
        CRYPTO_free_ex_data(cls, &parent, &ad);
        EXPECT_EQ(calls.size(), 5U);
        for (const auto &c : calls)
            EXPECT_EQ(c.find(":4:"), std::string::npos) << c;
        KVD_LIB_CTX_free(ctx);
    });
}

/* More records than the local list holds: the heap copy must behave the same. */
TEST(ExData, ManyRecords)
{
    // Each index is registered with a priority equal to its number. New callbacks therefore run
    // from 1 up to 14 and free callbacks from 14 down to 1, and the checks walk calls in those two
    // orders.
    KVD_IN_CHILD({
        const int cls = CRYPTO_EX_INDEX_DH;
        for (int i = 1; i <= 14; i++)
            ASSERT_EQ(kvd_crypto_get_ex_new_index_ex(nullptr, cls, i, nullptr, new_cb, nullptr, free_cb, i),
                      i);
        EX_DATA_RECORD ad = {nullptr, nullptr};
        calls.clear();
        ASSERT_EQ(CRYPTO_new_ex_data(cls, nullptr, &ad), 1);
        ASSERT_EQ(calls.size(), 14U);
        for (int i = 1; i <= 14; i++)
            EXPECT_EQ(calls[static_cast<size_t>(i - 1)],
                      "new:" + std::to_string(i) + ":" + std::to_string(i));
        calls.clear();
        CRYPTO_free_ex_data(cls, nullptr, &ad);
        ASSERT_EQ(calls.size(), 14U);
        for (int i = 14; i >= 1; i--)
            EXPECT_EQ(calls[static_cast<size_t>(14 - i)],
                      "free:" + std::to_string(i) + ":" + std::to_string(i));
    });
}

// Setting index 5 on an empty record grows the list far enough to reach it, while 4 and 6 still
// read as null. Setting index -1 to null succeeds quietly, but a non-null value there fails with
// an error from CRYPTO_set_ex_data.
TEST(ExData, SetAndGet)
{
    KVD_IN_CHILD({
        EX_DATA_RECORD ad = {nullptr, nullptr};
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 0), nullptr);
        ASSERT_EQ(CRYPTO_set_ex_data(&ad, 5, s_a), 1);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 5), s_a);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 4), nullptr);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 6), nullptr);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, -1), nullptr);
        ASSERT_EQ(CRYPTO_set_ex_data(&ad, 2, s_b), 1);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 2), s_b);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 5), s_a);

        ERR_clear_error();
        EXPECT_EQ(CRYPTO_set_ex_data(&ad, -1, nullptr), 1);
        EXPECT_EQ(ERR_peek_error(), 0UL);
        EXPECT_EQ(CRYPTO_set_ex_data(&ad, -1, s_a), 0);
        expect_error(ERR_R_PASSED_INVALID_ARGUMENT, "CRYPTO_set_ex_data");
        CRYPTO_free_ex_data(CRYPTO_EX_INDEX_APP, nullptr, &ad);
        EXPECT_EQ(ad.sk, nullptr);
    });
}

// Index 1 has no dup callback, yet its value is still copied as it is; only indexes with a dup
// callback produce entries in calls. The failing callback is registered as index 4 after the first
// copy, so it runs only in the second copy.
TEST(ExData, Dup)
{
    KVD_IN_CHILD({
        const int cls = CRYPTO_EX_INDEX_EC_KEY;
        ASSERT_EQ(CRYPTO_get_ex_new_index(cls, 1, nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(CRYPTO_get_ex_new_index(cls, 2, s_c, nullptr, dup_cb, nullptr), 2);
        ASSERT_EQ(CRYPTO_get_ex_new_index(cls, 3, nullptr, nullptr, dup_cb, nullptr), 3);

        EX_DATA_RECORD from = {nullptr, nullptr}, to = {nullptr, nullptr};
        ASSERT_EQ(CRYPTO_new_ex_data(cls, nullptr, &from), 1);
        ASSERT_EQ(CRYPTO_new_ex_data(cls, nullptr, &to), 1);
        /* Nothing stored: nothing to copy. */
        calls.clear();
        EXPECT_EQ(CRYPTO_dup_ex_data(cls, &to, &from), 1);
        EXPECT_TRUE(calls.empty());

        /* Values beyond the registered indexes are not copied; dup may replace a value. */
        ASSERT_EQ(CRYPTO_set_ex_data(&from, 1, s_a), 1);
        ASSERT_EQ(CRYPTO_set_ex_data(&from, 2, s_a), 1);
        ASSERT_EQ(CRYPTO_set_ex_data(&from, 3, s_b), 1);
        ASSERT_EQ(CRYPTO_set_ex_data(&from, 7, s_b), 1);
        EXPECT_EQ(CRYPTO_dup_ex_data(cls, &to, &from), 1);
        EXPECT_EQ(calls, (std::vector<std::string>{"dup:2:2", "dup:3:3"}));
        EXPECT_EQ(CRYPTO_get_ex_data(&to, 1), s_a);
        EXPECT_EQ(CRYPTO_get_ex_data(&to, 2), s_c);
        EXPECT_EQ(CRYPTO_get_ex_data(&to, 3), s_b);
        EXPECT_EQ(CRYPTO_get_ex_data(&to, 7), nullptr);
        CRYPTO_free_ex_data(cls, nullptr, &to);

        /* A failing dup callback fails the copy. */
        ASSERT_EQ(CRYPTO_get_ex_new_index(cls, 4, nullptr, nullptr, dup_fail_cb, nullptr), 4);
        ASSERT_EQ(CRYPTO_set_ex_data(&from, 4, s_c), 1);
        ASSERT_EQ(CRYPTO_new_ex_data(cls, nullptr, &to), 1);
        calls.clear();
        EXPECT_EQ(CRYPTO_dup_ex_data(cls, &to, &from), 0);
        EXPECT_EQ(calls.back(), "dup-fail:4:4");
        CRYPTO_free_ex_data(cls, nullptr, &to);
        CRYPTO_free_ex_data(cls, nullptr, &from);
    });
}

// Index 1's new callback already stored s_a while the record was being created. Resetting that
// slot to null is what makes the first CRYPTO_alloc_ex_data call new_store_cb again.
// kvd_crypto_alloc_ex_data_intern also returns 0 for index 2.
TEST(ExData, AllocExData)
{
    KVD_IN_CHILD({
        const int cls = CRYPTO_EX_INDEX_BIO;
        ASSERT_EQ(CRYPTO_get_ex_new_index(cls, 1, s_a, new_store_cb, nullptr, nullptr), 1);
        ASSERT_EQ(CRYPTO_get_ex_new_index(cls, 2, nullptr, nullptr, nullptr, nullptr), 2);
        EX_DATA_RECORD ad = {nullptr, nullptr};
        ASSERT_EQ(CRYPTO_new_ex_data(cls, nullptr, &ad), 1);
        ASSERT_EQ(CRYPTO_set_ex_data(&ad, 1, nullptr), 1);

        calls.clear();
        EXPECT_EQ(CRYPTO_alloc_ex_data(cls, nullptr, &ad, 1), 1);
        EXPECT_EQ(calls, (std::vector<std::string>{"new-store:1:1"}));
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 1), s_a);
        /* Already there: no callback. */
        EXPECT_EQ(CRYPTO_alloc_ex_data(cls, nullptr, &ad, 1), 1);
        EXPECT_EQ(calls.size(), 1U);
        /* A record without a new callback cannot allocate. */
        EXPECT_EQ(CRYPTO_alloc_ex_data(cls, nullptr, &ad, 2), 0);
        EXPECT_EQ(kvd_crypto_alloc_ex_data_intern(cls, nullptr, &ad, 2), 0);
        /* Nor can the reserved index 0 or one never handed out, which have no record at all. */
        EXPECT_EQ(CRYPTO_alloc_ex_data(cls, nullptr, &ad, 0), 0);
        EXPECT_EQ(CRYPTO_alloc_ex_data(cls, nullptr, &ad, 99), 0);
        CRYPTO_free_ex_data(cls, nullptr, &ad);
    });
}

// A lambda with no captures converts to the callback function pointer type. That is why registered
// is static: the lambda can reach it without capturing anything.
TEST(ExData, CallbacksMayUseTheRegistry)
{
    KVD_IN_CHILD({
        static int registered = -1;
        const int cls = CRYPTO_EX_INDEX_UI;
        ASSERT_EQ(CRYPTO_get_ex_new_index(
                      cls, 0, nullptr,
                      [](void *, void *, EX_DATA_RECORD *ad, int idx, long, void *) {
                          // Registers a second index in the same class while CRYPTO_new_ex_data is
                          // still running this callback. The test passes only if that call
                          // returns, and returns 2.
                          registered = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI, 0, nullptr, nullptr,
                                                               nullptr, nullptr);
                          // Stores a value in the slot this callback was invoked for, which the
                          // test then reads back as index 1.
                          CRYPTO_set_ex_data(ad, idx, s_a);
                      },
                      nullptr, nullptr),
                  1);
        EX_DATA_RECORD ad = {nullptr, nullptr};
        ASSERT_EQ(CRYPTO_new_ex_data(cls, nullptr, &ad), 1);
        EXPECT_EQ(registered, 2);
        EXPECT_EQ(CRYPTO_get_ex_data(&ad, 1), s_a);
        CRYPTO_free_ex_data(cls, nullptr, &ad);
    });
}

/* Creating, filling, copying and freeing records with every allocation failing in turn. */
KVD_FRESH_BODY(ex_data_allocation_failures)
{
    // The failing allocator is installed first, so that every later allocation in this body can be
    // made to fail on demand.
    KVD_CHECK(kvd_test::install_failing_allocator());
    void *saved = nullptr;
    // The error state is shelved here and restored by err_unshelve_state at the end, using the
    // same saved pointer.
    KVD_CHECK(err_shelve_state(&saved) == 1);
    /* Indexes stay registered for good, so they are made before counting starts. */
    const int cls = CRYPTO_EX_INDEX_RSA;
    // Twelve indexes are registered with dup_cb and a null argp, so each copy keeps the source
    // value instead of replacing it.
    for (int i = 1; i <= 12; i++)
        KVD_CHECK(CRYPTO_get_ex_new_index(cls, i, nullptr, nullptr, dup_cb, nullptr) == i);
    // Values are set at indexes 1, 4, 7 and 10, so index 10 shows whether the copy reached the
    // last one. The lambda returns 1 on success, 0 when a step failed, and -1 when the copy
    // claimed success but lost the value.
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        EX_DATA_RECORD a = {nullptr, nullptr}, b = {nullptr, nullptr};
        int ok = CRYPTO_new_ex_data(cls, nullptr, &a) && CRYPTO_new_ex_data(cls, nullptr, &b);
        for (int i = 1; i <= 12 && ok; i += 3)
            ok = CRYPTO_set_ex_data(&a, i, s_a);
        ok = ok && CRYPTO_dup_ex_data(cls, &b, &a);
        if (ok && CRYPTO_get_ex_data(&b, 10) != s_a)
            ok = -1;
        // Both records are freed on every path, including ones left half-built by a failed
        // allocation.
        CRYPTO_free_ex_data(cls, nullptr, &a);
        CRYPTO_free_ex_data(cls, nullptr, &b);
        return ok;
    }));
    err_unshelve_state(saved);
}

TEST(ExData, AllocationFailures)
{
    // The string must match the name given to KVD_FRESH_BODY above.
    EXPECT_TRUE(kvd_test::run_fresh("ex_data_allocation_failures"));
}

/* After teardown the registry is gone and nothing can be registered. */
TEST(ExData, GoneAfterCleanup)
{
    // An index is registered before the cleanup runs. Afterwards, registering returns -1 and
    // creating data returns 0 for that same class.
    KVD_IN_CHILD({
        ASSERT_EQ(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_APP, 0, nullptr, new_cb, nullptr, free_cb), 1);
        kvd::ex_data_cleanup_default();
        EXPECT_EQ(CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_APP, 0, nullptr, nullptr, nullptr, nullptr), -1);
        EX_DATA_RECORD ad = {nullptr, nullptr};
        EXPECT_EQ(CRYPTO_new_ex_data(CRYPTO_EX_INDEX_APP, nullptr, &ad), 0);
    });
}

} // namespace
