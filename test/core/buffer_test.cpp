// SPDX-License-Identifier: Apache-2.0
/*
 * BUF_MEM: growth sizes, zeroing on growth, wiping by the clean variant and
 * on free, the size limit, and BUF_reverse.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

// Checks the half-open range from..to.
bool all_zero(const char *p, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

/* Each step grows (or shrinks) to len; max follows (len + 3) / 3 * 4 only when len passes it. */
TEST(Buffer, GrowthSizes)
{
    for (unsigned long flags : {0UL, static_cast<unsigned long>(BUF_MEM_FLAG_SECURE)}) {
        SCOPED_TRACE(flags);
        BUF_MEM *b = BUF_MEM_new_ex(flags);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->flags, flags);
        EXPECT_EQ(b->length, 0U);
        EXPECT_EQ(b->max, 0U);
        EXPECT_EQ(b->data, nullptr);
        // max becomes (len + 3) / 3 * 4 only when len exceeds it: 10 gives 16, 17 gives 24, 100
        // gives 136, 137 gives 184. Shrinking to 4 or 1 keeps max.
        struct {
            size_t len, max;
        } const steps[] = {{10, 16}, {16, 16},   {4, 16},    {17, 24},
                           {1, 24},  {100, 136}, {136, 136}, {137, 184}};
        for (const auto &s : steps) {
            SCOPED_TRACE(s.len);
            ASSERT_EQ(BUF_MEM_grow(b, s.len), s.len);
            EXPECT_EQ(b->length, s.len);
            EXPECT_EQ(b->max, s.max);
        }
        BUF_MEM_free(b);
    }
    BUF_MEM *b = BUF_MEM_new();
    ASSERT_EQ(BUF_MEM_grow(b, 1), 1U);
    // 1 gives (1 + 3) / 3 * 4 = 4.
    EXPECT_EQ(b->max, 4U);
    BUF_MEM_free(b);
    // Freeing null is accepted.
    BUF_MEM_free(nullptr);
}

TEST(Buffer, GrowZeroesNewBytesAndKeepsOldOnes)
{
    for (unsigned long flags : {0UL, static_cast<unsigned long>(BUF_MEM_FLAG_SECURE)}) {
        SCOPED_TRACE(flags);
        BUF_MEM *b = BUF_MEM_new_ex(flags);
        ASSERT_EQ(BUF_MEM_grow(b, 10), 10U);
        ASSERT_EQ(b->max, 16U);
        EXPECT_TRUE(all_zero(b->data, 0, 10));

        /* Shrinking leaves the bytes behind; growing inside max zeroes only from length to len. */
        std::memset(b->data, 'A', b->max);
        ASSERT_EQ(BUF_MEM_grow(b, 4), 4U);
        EXPECT_EQ(b->data[9], 'A');
        // Only bytes 4 to 11 are zeroed; bytes 12 to 15, beyond the new length, keep their 'A'.
        ASSERT_EQ(BUF_MEM_grow(b, 12), 12U);
        EXPECT_EQ(std::string(b->data, 4), "AAAA");
        EXPECT_TRUE(all_zero(b->data, 4, 12));
        EXPECT_EQ(std::string(b->data + 12, 4), "AAAA");

        /* Growing past max keeps the bytes in use and zeroes the rest up to len. */
        std::memset(b->data, 'B', 12);
        // 50 exceeds max 16, so the block is replaced with max (53 / 3) * 4 = 68.
        ASSERT_EQ(BUF_MEM_grow(b, 50), 50U);
        EXPECT_EQ(std::string(b->data, 12), std::string(12, 'B'));
        EXPECT_TRUE(all_zero(b->data, 12, 50));
        BUF_MEM_free(b);
    }
}

TEST(Buffer, GrowCleanZeroesOnShrink)
{
    BUF_MEM *b = BUF_MEM_new();
    ASSERT_EQ(BUF_MEM_grow_clean(b, 10), 10U);
    std::memset(b->data, 'S', 10);
    // The clean variant wipes bytes 4 to 9 on shrinking, unlike the plain grow.
    ASSERT_EQ(BUF_MEM_grow_clean(b, 4), 4U);
    EXPECT_EQ(std::string(b->data, 4), "SSSS");
    EXPECT_TRUE(all_zero(b->data, 4, 10));
    ASSERT_EQ(BUF_MEM_grow_clean(b, 30), 30U);
    // 30 exceeds 16, giving (33 / 3) * 4 = 44.
    EXPECT_EQ(b->max, 44U);
    EXPECT_EQ(std::string(b->data, 4), "SSSS");
    EXPECT_TRUE(all_zero(b->data, 4, 30));
    // Shrinking to zero wipes every byte that had been in use.
    ASSERT_EQ(BUF_MEM_grow_clean(b, 0), 0U);
    EXPECT_TRUE(all_zero(b->data, 0, 30));
    BUF_MEM_free(b);

    BUF_MEM *e = BUF_MEM_new();
    // Growing an empty buffer to zero succeeds without needing data.
    EXPECT_EQ(BUF_MEM_grow_clean(e, 0), 0U);
    BUF_MEM_free(e);
}

TEST(Buffer, GrowBeyondLimitFails)
{
    struct {
        size_t (*grow)(BUF_MEM *, size_t);
        const char *func;
    } const variants[] = {{BUF_MEM_grow, "BUF_MEM_grow"}, {BUF_MEM_grow_clean, "BUF_MEM_grow_clean"}};
    for (const auto &v : variants) {
        SCOPED_TRACE(v.func);
        BUF_MEM *b = BUF_MEM_new();
        ASSERT_EQ(v.grow(b, 5), 5U);
        char *data = b->data;
        ERR_clear_error();
        // An oversized request fails with a malloc-failure reason that names the growing function.
        // Length, max (8, from (5 + 3) / 3 * 4) and the data pointer are left untouched.
        EXPECT_EQ(v.grow(b, 0x5FFFFFFDU), 0U);
        EXPECT_EQ(b->length, 5U);
        EXPECT_EQ(b->max, 8U);
        EXPECT_EQ(b->data, data);
        const char *func = nullptr;
        unsigned long e = ERR_peek_error_func(&func);
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BUF);
        EXPECT_EQ(ERR_GET_REASON(e), ERR_R_MALLOC_FAILURE);
        EXPECT_STREQ(func, v.func);
        ERR_clear_error();
        BUF_MEM_free(b);
    }
}

TEST(Buffer, Reverse)
{
    const std::string cases[] = {"", "a", "ab", "abc", "abcdefgh", "abcdefghi"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c);
        std::string want(c.rbegin(), c.rend());
        // out has one guard byte past the length, which must stay untouched. A null source then
        // reverses in in place.
        std::vector<unsigned char> in(c.begin(), c.end()), out(c.size() + 1, 0xEE);
        BUF_reverse(out.data(), in.data(), c.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.size())), want);
        EXPECT_EQ(out[c.size()], 0xEE);
        BUF_reverse(in.data(), nullptr, c.size());
        EXPECT_EQ(std::string(in.begin(), in.end()), want);
    }
}

/*
 * Hooks that look at the watched blocks as they are freed, so the wiping of
 * data blocks can be seen. dirty_frees counts those with a non-zero byte.
 */
std::map<void *, size_t> *blocks = nullptr;
// These live on the heap and are created only inside the fresh process that installs the hooks.
// blocks records every live allocation's size; watched holds the data blocks whose release is
// being checked.
std::set<void *> *watched = nullptr;
int dirty_frees = 0;

void *watch_malloc(size_t n, const char *, int)
{
    // The size is recorded so watch_free can scan the whole block.
    void *p = std::malloc(n);
    (*blocks)[p] = n;
    return p;
}

void *watch_realloc(void *p, size_t n, const char *, int)
{
    // realloc may move the block, so the record moves to the address returned.
    blocks->erase(p);
    void *q = std::realloc(p, n);
    (*blocks)[q] = n;
    return q;
}

void watch_free(void *p, const char *, int)
{
    if (p == nullptr)
        return;
    auto it = blocks->find(p);
    // Only watched blocks the hooks know are scanned; every block is removed from both sets before
    // freeing.
    if (watched->count(p) != 0 && it != blocks->end() && !all_zero(static_cast<char *>(p), 0, it->second))
        dirty_frees++;
    watched->erase(p);
    blocks->erase(p);
    std::free(p);
}

/* Fills the data block, grows past max, then frees: both released blocks must be wiped. */
void grow_and_free(BUF_MEM *b, size_t (*grow)(BUF_MEM *, size_t))
{
    KVD_CHECK(grow(b, 10) == 10);
    std::memset(b->data, 'S', b->max);
    watched->insert(b->data);
    // 100 exceeds max 16, so the old 'S' block is released. An empty watched set proves it passed
    // through watch_free, and a non-zero byte there would have been counted as a dirty free.
    KVD_CHECK(grow(b, 100) == 100);
    KVD_CHECK(watched->empty());
    // The 10 bytes in use survive the move.
    KVD_CHECK(std::memcmp(b->data, "SSSSSSSSSS", 10) == 0);
    std::memset(b->data, 'T', b->max);
    watched->insert(b->data);
    BUF_MEM_free(b);
    KVD_CHECK(watched->empty());
}

// Runs through run_fresh, in a process of its own, because it replaces the library's allocator for
// that whole process.
KVD_FRESH_BODY(buffer_wipes_released_blocks)
{
    blocks = new std::map<void *, size_t>();
    watched = new std::set<void *>();
    KVD_CHECK(CRYPTO_set_mem_functions(watch_malloc, watch_realloc, watch_free) == 1);
    // A plain buffer wipes only through the clean variant.
    grow_and_free(BUF_MEM_new(), BUF_MEM_grow_clean);
    /* A secure buffer's growth wipes the old block even through the plain grow. */
    grow_and_free(BUF_MEM_new_ex(BUF_MEM_FLAG_SECURE), BUF_MEM_grow);
    KVD_CHECK(dirty_frees == 0);
}

TEST(Buffer, WipesReleasedBlocks)
{
    EXPECT_TRUE(kvd_test::run_fresh("buffer_wipes_released_blocks"));
}

/* A failed growth leaves the buffer as it was. */
KVD_FRESH_BODY(buffer_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    void *saved = nullptr;
    KVD_CHECK(err_shelve_state(&saved) == 1);
    for (unsigned long flags : {0UL, static_cast<unsigned long>(BUF_MEM_FLAG_SECURE)}) {
        // The lambda returns 1 when every growth succeeds, 0 when some growth failed but left
        // length and max unchanged, and -1 when a failed growth altered them.
        KVD_CHECK(kvd_test::fail_every_allocation([flags] {
            BUF_MEM *b = BUF_MEM_new_ex(flags);
            if (b == nullptr)
                return 0;
            int ok = 1;
            for (size_t len : {size_t{7}, size_t{40}, size_t{3}, size_t{200}}) {
                // The odd lengths 7 and 3 use the clean variant, and the even lengths 40 and 200
                // the plain one.
                size_t (*grow)(BUF_MEM *, size_t) = len % 2 ? BUF_MEM_grow_clean : BUF_MEM_grow;
                size_t old_len = b->length, old_max = b->max;
                if (grow(b, len) == len)
                    continue;
                ok = 0;
                if (b->length != old_len || b->max != old_max)
                    ok = -1;
            }
            BUF_MEM_free(b);
            return ok;
        }));
    }
    err_unshelve_state(saved);
}

TEST(Buffer, AllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("buffer_allocation_failures"));
}

} // namespace
