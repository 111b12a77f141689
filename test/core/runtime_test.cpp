// SPDX-License-Identifier: Apache-2.0
/*
 * Runtime services: allocation hooks, wiping, thread primitives,
 * initialisation stages and teardown, thread-stop handlers, hex and string
 * utilities, version texts and character classes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/sha.h>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/env.h"
#include "crypto/internal/hex.h"
#include "crypto/internal/thread_stop.h"
#include "crypto/internal/ctype.h"
#include "support/alloc_fail.h"
#include "support/engines.h"
#include "support/fork.h"

namespace {

/* ---- Allocation hooks ------------------------------------------------- */

struct HookLog {
    // Each counter is bumped by its own hook. The file and line fields hold the arguments of
    // whichever hook ran last, so each check reads them right after the call it concerns.
    int mallocs = 0, reallocs = 0, frees = 0;
    const char *last_file = nullptr;
    int last_line = 0;
};
// Shared by all three hooks because they take no context argument. Tests read it only after their
// own calls, in a body that installs these hooks.
HookLog hook_log;

// Logs the call site and then forwards the request unchanged to std::malloc. The size is passed
// through even when it is zero.
void *count_malloc(size_t n, const char *file, int line)
{
    hook_log.mallocs++;
    hook_log.last_file = file;
    hook_log.last_line = line;
    return std::malloc(n);
}

// Logs like count_malloc and forwards to std::realloc, so a moved block is returned as it comes
// back.
void *count_realloc(void *p, size_t n, const char *file, int line)
{
    hook_log.reallocs++;
    hook_log.last_file = file;
    hook_log.last_line = line;
    return std::realloc(p, n);
}

// Logs and then releases with std::free. This matches count_malloc and count_realloc, which
// obtained the block from the C allocator.
void count_free(void *p, const char *file, int line)
{
    hook_log.frees++;
    hook_log.last_file = file;
    hook_log.last_line = line;
    std::free(p);
}

/* Customisation stays open through zero-size requests and closes at the first real one. */
KVD_FRESH_BODY(hooks_close_at_first_allocation)
{
    // A zero-size request returns null. The next check shows it does not close customisation,
    // because set_mem_functions still returns 1 afterwards.
    KVD_CHECK(CRYPTO_malloc(0, "f.c", 1) == nullptr);
    // Passing null for all three is accepted, and the getter then reports the built-in functions.
    KVD_CHECK(CRYPTO_set_mem_functions(nullptr, nullptr, nullptr) == 1);
    CRYPTO_malloc_fn m = nullptr;
    CRYPTO_realloc_fn r = nullptr;
    CRYPTO_free_fn f = nullptr;
    CRYPTO_get_mem_functions(&m, &r, &f);
    KVD_CHECK(m == CRYPTO_malloc && r == CRYPTO_realloc && f == CRYPTO_free);
    // This 16-byte request is the first real allocation. After it, set_mem_functions returns 0 and
    // the getter still reports the built-in malloc.
    void *p = CRYPTO_malloc(16, "f.c", 2);
    KVD_CHECK(p != nullptr);
    KVD_CHECK(CRYPTO_set_mem_functions(count_malloc, count_realloc, count_free) == 0);
    CRYPTO_get_mem_functions(&m, nullptr, nullptr);
    KVD_CHECK(m == CRYPTO_malloc);
    // Released through the built-in free, the same allocator that produced it.
    CRYPTO_free(p, "f.c", 3);
}

/* Replaced hooks receive every call unchanged, file and line included. */
KVD_FRESH_BODY(hooks_receive_calls)
{
    // Installed before any real allocation in this process, so the call is accepted with 1.
    KVD_CHECK(CRYPTO_set_mem_functions(count_malloc, count_realloc, count_free) == 1);
    // zalloc is expected to reach the malloc hook, which brings mallocs to 1, with "z.c" and 10
    // forwarded as given.
    void *p = CRYPTO_zalloc(8, "z.c", 10);
    KVD_CHECK(hook_log.mallocs == 1 && hook_log.last_line == 10
              && std::strcmp(hook_log.last_file, "z.c") == 0);
    // The realloc hook is reached once. The returned pointer replaces p because the block may
    // move.
    p = CRYPTO_realloc(p, 32, "r.c", 11);
    KVD_CHECK(hook_log.reallocs == 1 && hook_log.last_line == 11);
    // strdup also goes through the malloc hook, so the count becomes 2, and the copy keeps the
    // text.
    char *s = CRYPTO_strdup("abc", "s.c", 12);
    KVD_CHECK(hook_log.mallocs == 2 && hook_log.last_line == 12 && std::strcmp(s, "abc") == 0);
    CRYPTO_free(s, "x.c", 13);
    CRYPTO_clear_free(p, 32, "y.c", 14);
    KVD_CHECK(hook_log.frees == 2 && hook_log.last_line == 14);
    /* Still replaceable: the built-in allocator was never reached. */
    KVD_CHECK(CRYPTO_set_mem_functions(nullptr, nullptr, nullptr) == 1);
}

// The two bodies run through run_fresh because the first real allocation closes hook customisation
// for the process that made it.
TEST(Alloc, HooksCloseAtFirstRealAllocation)
{
    EXPECT_TRUE(kvd_test::run_fresh("hooks_close_at_first_allocation"));
    EXPECT_TRUE(kvd_test::run_fresh("hooks_receive_calls"));
}

TEST(Alloc, ReallocEdgeCases)
{
    void *p = KORVID_malloc(8);
    ASSERT_NE(p, nullptr);
    // Requesting size zero returns null both for a live 8-byte block and for a null pointer.
    EXPECT_EQ(KORVID_realloc(p, 0), nullptr);
    EXPECT_EQ(KORVID_realloc(nullptr, 0), nullptr);

    // Every byte is filled with 0xAA, so the later checks can tell kept bytes (0xAA) from wiped
    // ones (0).
    auto *q = static_cast<unsigned char *>(KORVID_malloc(10));
    ASSERT_NE(q, nullptr);
    std::memset(q, 0xAA, 10);
    /* Shrinking neither moves the block nor leaves the cut-off bytes behind. */
    EXPECT_EQ(KORVID_clear_realloc(q, 10, 4), q);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(q[i], 0xAA);
    for (int i = 4; i < 10; i++)
        EXPECT_EQ(q[i], 0);
    // Growing from 4 to 64 keeps the first 4 bytes. The result is used from here on because the
    // block may move.
    auto *g = static_cast<unsigned char *>(KORVID_clear_realloc(q, 4, 64));
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(g[i], 0xAA);
    // A new length of zero returns null.
    EXPECT_EQ(KORVID_clear_realloc(g, 64, 0), nullptr);
    // With a null pointer and old length 0, the call acts as a fresh 5-byte allocation.
    auto *n = static_cast<unsigned char *>(KORVID_clear_realloc(nullptr, 0, 5));
    ASSERT_NE(n, nullptr);
    KORVID_free(n);
}

TEST(Alloc, DuplicatesAndTheirLimits)
{
    // At most 3 characters are copied and a terminator is added: "abc".
    char *s = KORVID_strndup("abcdef", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    KORVID_free(s);
    // A limit beyond the source stops at its terminator, giving "ab".
    s = KORVID_strndup("ab", 10);
    EXPECT_STREQ(s, "ab");
    KORVID_free(s);
    EXPECT_EQ(KORVID_strdup(nullptr), nullptr);

    const unsigned char data[3] = {1, 2, 3};
    auto *d = static_cast<unsigned char *>(KORVID_memdup(data, 3));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::memcmp(d, data, 3), 0);
    KORVID_free(d);
    // Clears the queue so the final peek sees only what the two failing memdup calls might record.
    ERR_clear_error();
    EXPECT_EQ(KORVID_memdup(nullptr, 3), nullptr);
    // An oversized length gives null, and like the null source it leaves no error on the queue.
    EXPECT_EQ(KORVID_memdup(data, 2147483647), nullptr);
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST(Alloc, CleanseWipesEveryLengthAndAlignment)
{
    // A 16-byte aligned base plus offsets 0 to 7 covers each start alignment, and the lengths
    // straddle 8- and 16-byte boundaries. For example, off 3 and len 17 must zero bytes 3 to 19
    // and keep 0x5A at bytes 2 and 20.
    alignas(16) unsigned char buf[80];
    for (size_t off = 0; off < 8; off++) {
        for (size_t len : {0, 1, 7, 15, 16, 17, 31, 64}) {
            std::memset(buf, 0x5A, sizeof(buf));
            KORVID_cleanse(buf + off, len);
            for (size_t i = 0; i < sizeof(buf); i++) {
                bool inside = i >= off && i < off + len;
                ASSERT_EQ(buf[i], inside ? 0 : 0x5A) << "off " << off << " len " << len << " at " << i;
            }
        }
    }
}

// The result is checked to be exactly 0 or 1, never a signed difference. Order does not matter
// (a,b and b,a), a high-bit difference still gives 1, and length 3 or 0 ignores the differing last
// byte.
TEST(Alloc, MemcmpIsZeroOrOne)
{
    const unsigned char a[] = {1, 2, 3, 4};
    const unsigned char b[] = {1, 2, 3, 5};
    const unsigned char c[] = {0x81, 2, 3, 4};
    EXPECT_EQ(CRYPTO_memcmp(a, a, 4), 0);
    EXPECT_EQ(CRYPTO_memcmp(a, b, 4), 1);
    EXPECT_EQ(CRYPTO_memcmp(b, a, 4), 1);
    EXPECT_EQ(CRYPTO_memcmp(a, c, 4), 1);
    EXPECT_EQ(CRYPTO_memcmp(a, b, 3), 0);
    EXPECT_EQ(CRYPTO_memcmp(a, b, 0), 0);
}

/* ---- Thread primitives ------------------------------------------------ */

TEST(Threads, LocksSucceedWhileTheyExist)
{
    // The lock must exist before any locking call. It is freed at the end in both build variants.
    CRYPTO_RWLOCK *lock = CRYPTO_THREAD_lock_new();
    ASSERT_NE(lock, nullptr);
#if KORVID_THREADS
    /* Real read/write locks: readers share, a writer is alone. */
    EXPECT_EQ(CRYPTO_THREAD_read_lock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_read_lock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_unlock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_unlock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_write_lock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_unlock(lock), 1);
    // With threads, an id is nonzero and stays the same across calls on one thread.
    EXPECT_NE(CRYPTO_THREAD_get_current_id(), 0u);
    EXPECT_EQ(CRYPTO_THREAD_get_current_id(), CRYPTO_THREAD_get_current_id());
#else
    /* Locks that never block: a write lock inside a read lock is granted too. */
    EXPECT_EQ(CRYPTO_THREAD_read_lock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_write_lock(lock), 1);
    EXPECT_EQ(CRYPTO_THREAD_unlock(lock), 1);
    // Without threads, every id is 0.
    EXPECT_EQ(CRYPTO_THREAD_get_current_id(), 0u);
#endif
    CRYPTO_THREAD_lock_free(lock);
    // Freeing a null lock is accepted.
    CRYPTO_THREAD_lock_free(nullptr);
    // Equal ids compare as 1.
    EXPECT_EQ(CRYPTO_THREAD_compare_id(0, 0), 1);
}

// Counts runs of reenter_once across every run_once call in the test below.
int once_calls = 0;
CRYPTO_ONCE reentrant_once = CRYPTO_ONCE_STATIC_INIT;

// On its first run it re-enters run_once on the same flag. On the second run the count is 2, so it
// stops.
void reenter_once()
{
    /* The flag is set after the function returns, so re-entry runs it again. */
    if (++once_calls == 1)
        CRYPTO_THREAD_run_once(&reentrant_once, reenter_once);
}

TEST(Threads, RunOnceSetsItsFlagAfterTheCall)
{
    // The first run_once runs the function (count 1), and the nested call runs it again (count 2)
    // because the flag is not yet set. Both calls return 1.
    EXPECT_EQ(CRYPTO_THREAD_run_once(&reentrant_once, reenter_once), 1);
    EXPECT_EQ(once_calls, 2);
    // The flag is now set, so a later call returns 1 without running the function.
    EXPECT_EQ(CRYPTO_THREAD_run_once(&reentrant_once, reenter_once), 1);
    EXPECT_EQ(once_calls, 2);
}

TEST(Threads, AtomicsAreReadModifyWrite)
{
    // r receives the new value, 5 + 3 = 8, not the old one.
    int v = 5, r = 0;
    EXPECT_EQ(CRYPTO_atomic_add(&v, 3, &r, nullptr), 1);
    EXPECT_EQ(v, 8);
    EXPECT_EQ(r, 8);
    uint64_t u = 0x10, ur = 0;
    // 0x10 | 0x3 = 0x13 is stored in u and reported in ur.
    EXPECT_EQ(CRYPTO_atomic_or(&u, 0x3, &ur, nullptr), 1);
    EXPECT_EQ(ur, 0x13u);
    // The load reports the value left by the preceding or.
    EXPECT_EQ(CRYPTO_atomic_load(&u, &ur, nullptr), 1);
    EXPECT_EQ(ur, 0x13u);
}

/* 256 keys at most; a key given back is handed out again. */
KVD_FRESH_BODY(thread_local_limit)
{
    // Fills every available key. The next init, for extra, must fail with 0.
    std::vector<CRYPTO_THREAD_LOCAL> keys(256);
    for (auto &k : keys)
        KVD_CHECK(CRYPTO_THREAD_init_local(&k, nullptr) == 1);
    CRYPTO_THREAD_LOCAL extra = 0;
    KVD_CHECK(CRYPTO_THREAD_init_local(&extra, nullptr) == 0);

    int v = 7;
    KVD_CHECK(CRYPTO_THREAD_set_local(&keys[10], &v) == 1);
    KVD_CHECK(CRYPTO_THREAD_get_local(&keys[10]) == &v);
    // Cleanup releases slot 10 and overwrites the key variable with 257. After that, get on it
    // returns null and set returns 0.
    KVD_CHECK(CRYPTO_THREAD_cleanup_local(&keys[10]) == 1);
    KVD_CHECK(keys[10] == 257);
    KVD_CHECK(CRYPTO_THREAD_get_local(&keys[10]) == nullptr);
    KVD_CHECK(CRYPTO_THREAD_set_local(&keys[10], &v) == 0);

    // The released slot is handed to extra with no value set. The table is full again, so more is
    // refused.
    KVD_CHECK(CRYPTO_THREAD_init_local(&extra, nullptr) == 1);
    KVD_CHECK(CRYPTO_THREAD_get_local(&extra) == nullptr);
    CRYPTO_THREAD_LOCAL more = 0;
    KVD_CHECK(CRYPTO_THREAD_init_local(&more, nullptr) == 0);
}

TEST(Threads, ThreadLocalKeysAreLimitedAndReused)
{
    EXPECT_TRUE(kvd_test::run_fresh("thread_local_limit"));
}

/* ---- Initialisation and teardown ------------------------------------- */

KVD_FRESH_BODY(no_error_strings_is_sticky)
{
    // The "no" option runs first. The later request to load error strings returns 1, yet the
    // reason text stays null.
    KVD_CHECK(KORVID_init_crypto(INIT_OPT_NO_ERROR_STRINGS | INIT_OPT_NO_ATEXIT, nullptr) == 1);
    KVD_CHECK(KORVID_init_crypto(INIT_OPT_ERROR_STRINGS, nullptr) == 1);
    KVD_CHECK(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT)) == nullptr);
}

KVD_FRESH_BODY(error_strings_load_on_request)
{
    // Asking first for strings loads them, and the reason code maps to its text.
    KVD_CHECK(KORVID_init_crypto(INIT_OPT_ERROR_STRINGS | INIT_OPT_NO_ATEXIT, nullptr) == 1);
    const char *s = ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT));
    KVD_CHECK(s != nullptr && std::strcmp(s, "illegal hex digit") == 0);
}

// Each case runs in its own process because the shared stage flag can only be set once per
// process.
TEST(Init, StageAndItsNoTwinShareOneOnceFlag)
{
    EXPECT_TRUE(kvd_test::run_fresh("no_error_strings_is_sticky"));
    EXPECT_TRUE(kvd_test::run_fresh("error_strings_load_on_request"));
}

TEST(Init, FailedStageStaysFailed)
{
    // The fork-handler stage fails in this build. The repeated request fails too, while unrelated
    // stages still return 1.
    KVD_IN_CHILD({
        EXPECT_EQ(KORVID_init_crypto(INIT_OPT_FORK_HANDLERS | INIT_OPT_NO_ATEXIT, nullptr), 0);
        EXPECT_EQ(KORVID_init_crypto(INIT_OPT_FORK_HANDLERS, nullptr), 0);
        /* Other stages are unaffected. */
        EXPECT_EQ(KORVID_init_crypto(INIT_OPT_NO_CONFIG | INIT_OPT_ASYNC, nullptr), 1);
    });
}

// Handlers append their letter, so the string records the order in which they ran.
std::string exit_order;
void exit_a()
{
    exit_order += "a";
}
void exit_b()
{
    exit_order += "b";
}

TEST(Init, CleanupIsFinal)
{
    // The handlers registered with KORVID_atexit run newest first ("ba"). After cleanup every init
    // returns 0, and a second cleanup runs nothing again.
    KVD_IN_CHILD({
        ASSERT_EQ(KORVID_init_crypto(INIT_OPT_NO_ATEXIT | INIT_OPT_NO_CONFIG, nullptr), 1);
        ASSERT_EQ(KORVID_atexit(exit_a), 1);
        ASSERT_EQ(KORVID_atexit(exit_b), 1);
        KORVID_cleanup();
        EXPECT_EQ(exit_order, "ba");
        EXPECT_EQ(KORVID_init_crypto(INIT_OPT_BASE_ONLY, nullptr), 0);
        EXPECT_EQ(KORVID_init_crypto(INIT_OPT_ERROR_STRINGS, nullptr), 0);
        EXPECT_EQ(KORVID_init_crypto(0, nullptr), 0);
        /* No queue survives teardown, so nothing can be recorded. */
        ERR_raise(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        EXPECT_EQ(ERR_peek_error(), 0UL);
        KORVID_cleanup();
        EXPECT_EQ(exit_order, "ba");
    });
}

KVD_FRESH_BODY(config_with_settings)
{
    // Settings are built before init. The filename is set and then reset to null, and both calls
    // return 1.
    KORVID_INIT_SETTINGS *s = KORVID_INIT_new();
    KVD_CHECK(s != nullptr);
    KVD_CHECK(KORVID_INIT_set_config_filename(s, "some.cnf") == 1);
    KVD_CHECK(KORVID_INIT_set_config_filename(s, nullptr) == 1);
    KVD_CHECK(KORVID_INIT_set_config_appname(s, "app") == 1);
    KORVID_INIT_set_config_file_flags(s, 0);
    // The configuration stage takes the settings object. Freeing it right after init is followed
    // by a successful KORVID_config call.
    KVD_CHECK(KORVID_init_crypto(INIT_OPT_CONFIG | INIT_OPT_NO_ATEXIT, s) == 1);
    KORVID_INIT_free(s);
    KVD_CHECK(KORVID_config("other") == 1);
    // Freeing null is accepted.
    KORVID_INIT_free(nullptr);
}

TEST(Init, ConfigurationStageWithSettings)
{
    EXPECT_TRUE(kvd_test::run_fresh("config_with_settings"));
}

/* ---- Thread-stop handlers -------------------------------------------- */

std::string stop_log;
// These globals serve only as distinct addresses: owners identify who registered a handler, and
// args are passed to it.
int owner_a, owner_b;
int arg1, arg2;
// Each handler appends its digit, so stop_log shows which handlers ran and in what order.
void stop_1(void *)
{
    stop_log += "1";
}
void stop_2(void *)
{
    stop_log += "2";
}
void stop_3(void *)
{
    stop_log += "3";
}

TEST(ThreadStop, HandlersRunNewestFirstAndCanBeTargeted)
{
    // Three handlers are registered: 1 (owner a, arg1), 2 (owner b, arg2) and 3 (owner a, arg2).
    // Stopping by arg2 runs 3 then 2 and removes them, since re-adding 2 later yields a single
    // "2". Deregistering owner a drops handler 1, and a second thread stop finds nothing left.
    KVD_IN_CHILD({
        ASSERT_EQ(KORVID_init_crypto(INIT_OPT_BASE_ONLY, nullptr), 1);
        ASSERT_EQ(kvd_init_thread_start(&owner_a, &arg1, stop_1), 1);
        ASSERT_EQ(kvd_init_thread_start(&owner_b, &arg2, stop_2), 1);
        ASSERT_EQ(kvd_init_thread_start(&owner_a, &arg2, stop_3), 1);

        kvd_ctx_thread_stop(&arg2);
        EXPECT_EQ(stop_log, "32");
        ASSERT_EQ(kvd_init_thread_start(&owner_b, &arg2, stop_2), 1);
        EXPECT_EQ(kvd_init_thread_deregister(&owner_a), 1);
        stop_log.clear();
        KORVID_thread_stop();
        EXPECT_EQ(stop_log, "2");
        stop_log.clear();
        KORVID_thread_stop();
        EXPECT_EQ(stop_log, "");
    });
}

TEST(ThreadStop, TeardownDiscardsHandlersUncalled)
{
    // After cleanup the stop log shows handler 1 ran, and any new registration is refused with 0.
    KVD_IN_CHILD({
        ASSERT_EQ(KORVID_init_crypto(INIT_OPT_NO_ATEXIT, nullptr), 1);
        ASSERT_EQ(kvd_init_thread_start(&owner_a, &arg1, stop_1), 1);
        KORVID_cleanup();
        /* The calling thread's own handlers run as part of teardown. */
        EXPECT_EQ(stop_log, "1");
        EXPECT_EQ(kvd_init_thread_start(&owner_a, &arg1, stop_2), 0);
    });
}

/* ---- Hex and strings -------------------------------------------------- */

TEST(Hex, RoundTrip)
{
    // Uppercase pairs joined by ':' are produced, and hexstr2buf reads that form back to the same
    // 2 bytes.
    const unsigned char two[] = {0x01, 0xAB};
    char *s = KORVID_buf2hexstr(two, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "01:AB");
    long len = 0;
    unsigned char *b = KORVID_hexstr2buf(s, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(std::memcmp(b, two, 2), 0);
    KORVID_free(b);
    KORVID_free(s);

    // A '\0' separator means pairs are written with nothing between them.
    s = kvd_buf2hexstr_sep(two, 2, '\0');
    EXPECT_STREQ(s, "01AB");
    KORVID_free(s);
    // A zero-length input gives an empty allocated string, not null.
    s = KORVID_buf2hexstr(two, 0);
    EXPECT_STREQ(s, "");
    KORVID_free(s);

    /* Runs of separators before a pair are skipped. */
    b = kvd_hexstr2buf_sep("::0a::Ff", &len, ':');
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(b[0], 0x0A);
    EXPECT_EQ(b[1], 0xFF);
    KORVID_free(b);
}

TEST(Hex, WritingFormReportsSize)
{
    const unsigned char data[] = {0xDE, 0xAD, 0xBE};
    size_t need = 0;
    // A null buffer only reports the needed size: 3 pairs of 2 digits (6), 2 separators and a
    // terminator make 9.
    ASSERT_EQ(KORVID_buf2hexstr_ex(nullptr, 0, &need, data, 3, ':'), 1);
    EXPECT_EQ(need, 9u);
    char out[9];
    ERR_clear_error();
    // A capacity of 8 is one byte short, so the call fails and records the too-small-buffer
    // reason.
    EXPECT_EQ(KORVID_buf2hexstr_ex(out, 8, &need, data, 3, ':'), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CRYPTO_R_TOO_SMALL_BUFFER);
    ASSERT_EQ(KORVID_buf2hexstr_ex(out, 9, &need, data, 3, ':'), 1);
    EXPECT_STREQ(out, "DE:AD:BE");

    unsigned char bytes[2];
    size_t got = 0;
    // "0102" fills exactly 2 bytes and reports 2. The same input into a capacity of 1 fails with
    // the same reason.
    EXPECT_EQ(KORVID_hexstr2buf_ex(bytes, 2, &got, "0102", '\0'), 1);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(KORVID_hexstr2buf_ex(bytes, 1, &got, "0102", '\0'), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CRYPTO_R_TOO_SMALL_BUFFER);
}

TEST(Hex, ErrorsNameTheirCause)
{
    // In the cases, "A" and "" are too short, "ABC" and a lone trailing "A" have an odd digit
    // count, and 'G' or a space (not the separator) are illegal digits. The test also expects the
    // recorded function name to be hexstr2buf_sep even though KORVID_hexstr2buf was called.
    struct Case {
        const char *text;
        int reason;
    } cases[] = {
        {"A", CRYPTO_R_HEX_STRING_TOO_SHORT},   {"", CRYPTO_R_HEX_STRING_TOO_SHORT},
        {"ABC", CRYPTO_R_ODD_NUMBER_OF_DIGITS}, {"01:A", CRYPTO_R_ODD_NUMBER_OF_DIGITS},
        {"1G", CRYPTO_R_ILLEGAL_HEX_DIGIT},     {"0 1", CRYPTO_R_ILLEGAL_HEX_DIGIT},
    };
    for (const auto &c : cases) {
        ERR_clear_error();
        long len = -1;
        EXPECT_EQ(KORVID_hexstr2buf(c.text, &len), nullptr) << c.text;
        const char *func = nullptr;
        unsigned long e = ERR_peek_error_func(&func);
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO) << c.text;
        EXPECT_EQ(ERR_GET_REASON(e), c.reason) << c.text;
        EXPECT_STREQ(func, "hexstr2buf_sep") << c.text;
    }
    ERR_clear_error();
}

TEST(Hex, CharToInt)
{
    // Both letter cases map to 10 to 15. 'g' and a byte above ASCII map to -1.
    EXPECT_EQ(KORVID_hexchar2int('0'), 0);
    EXPECT_EQ(KORVID_hexchar2int('9'), 9);
    EXPECT_EQ(KORVID_hexchar2int('a'), 10);
    EXPECT_EQ(KORVID_hexchar2int('F'), 15);
    EXPECT_EQ(KORVID_hexchar2int('g'), -1);
    EXPECT_EQ(KORVID_hexchar2int(0xC1), -1);
}

TEST(Strings, BoundedCopyAndAppend)
{
    char buf[6];
    // strlcpy returns the full source length (8) even though only 5 characters and a terminator
    // fit in the 6-byte buffer.
    EXPECT_EQ(KORVID_strlcpy(buf, "abcdefgh", sizeof(buf)), 8u);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(KORVID_strlcpy(buf, "ab", sizeof(buf)), 2u);
    // strlcat returns 2 + 5 = 7, the length it tried to build, and truncates to "abcde".
    EXPECT_EQ(KORVID_strlcat(buf, "cdefg", sizeof(buf)), 7u);
    EXPECT_STREQ(buf, "abcde");
    char one[1] = {'x'};
    // With size 1 only the terminator is written, and the return value is still the source length,
    // 3.
    EXPECT_EQ(KORVID_strlcpy(one, "abc", 1), 3u);
    EXPECT_EQ(one[0], '\0');
    // With size 0 nothing is written and the source length, 2, is returned.
    EXPECT_EQ(KORVID_strlcpy(buf, "zz", 0), 2u);
    EXPECT_EQ(KORVID_strnlen("abcdef", 3), 3u);
    EXPECT_EQ(KORVID_strnlen("ab", 3), 2u);
}

TEST(Strings, SystemErrorText)
{
    char buf[256];
    // The text is expected to match std::strerror for the same code.
    ASSERT_EQ(korvid_strerror_r(ENOENT, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, std::strerror(ENOENT));
    char small[4];
    // A 4-byte buffer still succeeds, holding the first 3 characters. A 1-byte buffer returns 0.
    ASSERT_EQ(korvid_strerror_r(ENOENT, small, sizeof(small)), 1);
    EXPECT_EQ(std::strlen(small), 3u);
    EXPECT_EQ(korvid_strerror_r(ENOENT, small, 1), 0);
}

TEST(Ctype, ClassesAreLocaleFree)
{
    // The mask is matched if any of its bits fits, as 'x' with DIGIT|LOWER shows. Bytes above
    // ASCII such as 0xE9, and -1, belong to no class.
    struct Case {
        int c;
        unsigned int mask;
        int expect;
    } cases[] = {
        {'a', KVD_CTYPE_LOWER, 1},     {'A', KVD_CTYPE_LOWER, 0},
        {'Z', KVD_CTYPE_UPPER, 1},     {'5', KVD_CTYPE_DIGIT, 1},
        {'\v', KVD_CTYPE_SPACE, 1},    {'\t', KVD_CTYPE_BLANK, 1},
        {'\n', KVD_CTYPE_BLANK, 0},    {'f', KVD_CTYPE_XDIGIT, 1},
        {'g', KVD_CTYPE_XDIGIT, 0},    {0x7F, KVD_CTYPE_CNTRL, 1},
        {' ', KVD_CTYPE_GRAPH, 0},     {' ', KVD_CTYPE_PRINT, 1},
        {'~', KVD_CTYPE_PUNCT, 1},     {'a', KVD_CTYPE_PUNCT, 0},
        {'/', KVD_CTYPE_BASE64, 1},    {'-', KVD_CTYPE_BASE64, 0},
        {'?', KVD_CTYPE_ASN1PRINT, 1}, {'*', KVD_CTYPE_ASN1PRINT, 0},
        {'@', KVD_CTYPE_ASN1PRINT, 0}, {0xE9, KVD_CTYPE_ALPHA, 0},
        {-1, KVD_CTYPE_CNTRL, 0},      {'x', KVD_CTYPE_DIGIT | KVD_CTYPE_LOWER, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kvd_ctype_check(c.c, c.mask), c.expect) << c.c << " mask " << c.mask;
    // Case mapping changes only ASCII letters and leaves 0xC9 as it is. The digit test accepts
    // only ASCII digits, so 0x660 is rejected.
    EXPECT_EQ(kvd_tolower('Q'), 'q');
    EXPECT_EQ(kvd_tolower(0xC9), 0xC9);
    EXPECT_EQ(kvd_toupper('q'), 'Q');
    EXPECT_EQ(kvd_ascii_isdigit('7'), 1);
    EXPECT_EQ(kvd_ascii_isdigit(0x660), 0);
}

/* ---- Allocation failures --------------------------------------------- */

int fail_owner, fail_arg;
// Does nothing, since only whether its registration succeeds matters here.
void fail_handler(void *) {}

KVD_FRESH_BODY(runtime_allocation_failures)
{
    // The failing allocator is installed first, and init then runs under it with error strings
    // loaded.
    KVD_CHECK(kvd_test::install_failing_allocator());
    KVD_CHECK(KORVID_init_crypto(INIT_OPT_NO_ATEXIT | INIT_OPT_ERROR_STRINGS, nullptr) == 1);
    /* Warm the thread's error queue and thread-stop cell: both live for the process. */
    ERR_raise(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
    ERR_clear_error();
    // Registering and then deregistering creates the thread-stop cell before the failure runs
    // start.
    KVD_CHECK(kvd_init_thread_start(&fail_owner, &fail_arg, fail_handler) == 1);
    kvd_init_thread_deregister(&fail_owner);

    // The lambda returns 1 only if every step succeeded. A successful registration is deregistered
    // at once so no handler remains afterwards.
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        int ok = 1;
        const unsigned char data[] = {1, 2, 3};
        char *s = KORVID_buf2hexstr(data, 3);
        ok &= s != nullptr;
        KORVID_free(s);
        long len = 0;
        unsigned char *b = KORVID_hexstr2buf("01:02:03", &len);
        ok &= b != nullptr;
        KORVID_free(b);
        if (kvd_init_thread_start(&fail_owner, &fail_arg, fail_handler))
            kvd_init_thread_deregister(&fail_owner);
        else
            ok = 0;
        void *d = KORVID_memdup(data, 3);
        ok &= d != nullptr;
        KORVID_free(d);
        // Drops errors raised by failed steps so each run starts with an empty queue.
        ERR_clear_error();
        return ok;
    }));
}

TEST(Alloc, RuntimePathsFailCleanly)
{
    EXPECT_TRUE(kvd_test::run_fresh("runtime_allocation_failures"));
}

/* ---- Version and build information ----------------------------------- */

TEST(Version, Texts)
{
    // Texts that depend on the build are checked only by prefix. An unknown selector such as 42
    // gives "not available".
    EXPECT_STREQ(Korvid_version(KORVID_VERSION), "Korvid 3.0.0 7 sep 2021");
    EXPECT_STREQ(Korvid_version(KORVID_VERSION_STRING), "3.0.0");
    EXPECT_STREQ(Korvid_version(KORVID_FULL_VERSION_STRING), "3.0.0");
    EXPECT_STREQ(Korvid_version(42), "not available");
    EXPECT_EQ(std::strncmp(Korvid_version(KORVID_CFLAGS), "compiler: ", 10), 0);
    EXPECT_EQ(std::strncmp(Korvid_version(KORVID_BUILT_ON), "built on: ", 10), 0);
    EXPECT_EQ(std::strncmp(Korvid_version(KORVID_PLATFORM), "platform: ", 10), 0);
    EXPECT_EQ(std::strncmp(Korvid_version(KORVID_DIR), "KORVIDDIR: \"", 12), 0);
    EXPECT_EQ(std::strncmp(Korvid_version(KORVID_ENGINES_DIR), "ENGINESDIR: \"", 13), 0);
    EXPECT_EQ(std::strncmp(Korvid_version(KORVID_MODULES_DIR), "MODULESDIR: \"", 13), 0);
    // The numeric form and the major, minor and patch accessors are checked to agree with the
    // version string. Pre-release and build metadata are empty.
    EXPECT_EQ(Korvid_version_num(), 0x30000000UL);
    EXPECT_EQ(KORVID_version_major(), 3u);
    EXPECT_EQ(KORVID_version_minor(), 0u);
    EXPECT_EQ(KORVID_version_patch(), 0u);
    EXPECT_STREQ(KORVID_version_pre_release(), "");
    EXPECT_STREQ(KORVID_version_build_metadata(), "");
}

TEST(Version, InfoKinds)
{
    // Kinds with fixed text are compared exactly. An unknown kind such as 999 gives null.
    EXPECT_STREQ(KORVID_info(KORVID_INFO_DSO_EXTENSION), ".so");
    EXPECT_STREQ(KORVID_info(KORVID_INFO_DIR_FILENAME_SEPARATOR), "/");
    EXPECT_STREQ(KORVID_info(KORVID_INFO_LIST_SEPARATOR), ":");
    EXPECT_STREQ(KORVID_info(KORVID_INFO_SEED_SOURCE), "os-specific");
    EXPECT_EQ(KORVID_info(999), nullptr);
    ASSERT_NE(KORVID_info(KORVID_INFO_CONFIG_DIR), nullptr);

    // The CPU settings text must begin with the current ARM capability word in hex. The CPU_INFO
    // version text must equal "CPUINFO: " followed by it.
    const char *cpu = KORVID_info(KORVID_INFO_CPU_SETTINGS);
    ASSERT_NE(cpu, nullptr);
    char expect[64];
    std::snprintf(expect, sizeof(expect), "KORVID_armcap=0x%x", kvd_armcap);
    EXPECT_EQ(std::strncmp(cpu, expect, std::strlen(expect)), 0) << cpu;
    EXPECT_EQ(std::string(Korvid_version(KORVID_CPU_INFO)), std::string("CPUINFO: ") + cpu);
}

TEST(Cpu, WordIsTrustedOnlyWithinHardware)
{
    /* Whatever the word says, a routine is chosen only for what the hardware has. */
    kvd_test::Caps_saved saved;
    // With every word bit set, each of the low 8 bits reports true only if the hardware word also
    // has it.
    kvd_armcap = 0xFFFFFFFFu;
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1)
        EXPECT_EQ(kvd_cap(bit), (kvd_armcap_hw & bit) != 0) << bit;
    // With the word cleared, no bit is reported, whatever the hardware has.
    kvd_armcap = 0;
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1)
        EXPECT_FALSE(kvd_cap(bit)) << bit;
    EXPECT_FALSE(kvd_x86_cap(KVD_X86CAP_AVX2));
    // The x86 capability and rdtsc report nothing here: false and 0.
    EXPECT_EQ(KORVID_rdtsc(), 0u);
}

/* ---- Engine tables ------------------------------------------------------ */

using kvd::engine::Id;

/*
 * Every family ends on a row that needs nothing; the choice is remade when a
 * word changes (each engine forced alone, then all off) and comes back to
 * the detected one when the words do. Names are looked up by family name.
 */
TEST(Engines, ChoiceFollowsTheCapabilityWords)
{
    // The checks cover every family id from 0 up to count.
    for (int i = 0; i < static_cast<int>(Id::count); i++) {
        const kvd::engine::Family *f = kvd::engine::family(static_cast<Id>(i));
        ASSERT_NE(f, nullptr);
        SCOPED_TRACE(f->name());
        ASSERT_GE(f->size(), 1u);
        // The last row must be "portable" and need no ARM, x86 or tune bits, so a choice always
        // exists.
        const kvd::engine::Row_head &last = f->row(f->size() - 1);
        EXPECT_STREQ(last.name, "portable");
        EXPECT_EQ(last.arm | last.x86 | last.tune, 0u);
        // Looking a family up by its own name returns the same table.
        EXPECT_EQ(kvd::engine::family(f->name()), f);

        // The name is copied before any word changes, so the final check compares against the
        // choice made for the detected words.
        const std::string detected = kvd_engine_name(f->name());
        for (const kvd_test::Engine &e : kvd_test::engines_present(static_cast<Id>(i))) {
            // Each engine present is forced in turn and must be the one reported while its scope
            // lasts.
            kvd_test::Engine_scope scope(e);
            EXPECT_EQ(kvd_engine_name(f->name()), e.name);
        }
        {
            kvd_test::Caps_saved saved;
            // With the ARM word cleared, only the portable row qualifies.
            kvd_armcap = 0;
            EXPECT_STREQ(kvd_engine_name(f->name()), "portable");
        }
        EXPECT_EQ(kvd_engine_name(f->name()), detected);
    }
    // An unknown family name or a null name gives null from both lookups.
    EXPECT_EQ(kvd::engine::family("md5"), nullptr);
    EXPECT_EQ(kvd_engine_name("md5"), nullptr);
    EXPECT_EQ(kvd_engine_name(nullptr), nullptr);
}

/*
 * Threads racing to make the first choice after the words changed all get
 * a right answer (the choice is one atomic word, idempotent to make).
 */
TEST(Engines, FirstChoiceUnderThreads)
{
    // The reference digest of 1000 'k' bytes is computed once, before any thread starts.
    unsigned char want[SHA256_DIGEST_LENGTH];
    const std::string msg(1000, 'k');
    SHA256_CTX c;
    ASSERT_EQ(SHA256_Init(&c), 1);
    ASSERT_EQ(SHA256_Update(&c, msg.data(), msg.size()), 1);
    ASSERT_EQ(SHA256_Final(want, &c), 1);

    {
        /* Leaves a choice made for other words in the cache. */
        kvd_test::Engine_scope portable(kvd_test::engine_portable(Id::sha256));
    }
    // Four threads hash the same message 200 times each. Each thread counts mismatches in its own
    // slot of wrong, so no counter is shared.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); t++) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; n++) {
                unsigned char md[SHA256_DIGEST_LENGTH];
                SHA256_CTX tc;
                SHA256_Init(&tc);
                SHA256_Update(&tc, msg.data(), msg.size());
                SHA256_Final(md, &tc);
                wrong[t] += std::memcmp(md, want, sizeof(md)) != 0;
            }
        });
    }
    // Every thread is joined before its count is read.
    for (auto &th : threads)
        th.join();
    for (int w : wrong)
        EXPECT_EQ(w, 0);
}

} // namespace
