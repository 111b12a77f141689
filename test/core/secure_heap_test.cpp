// SPDX-License-Identifier: Apache-2.0
/*
 * The secure heap: set-up checks, the buddy allocator's block sizes and
 * placement checked against its accounting, merging, wiping, teardown, the
 * protections of the mapping, and the fall-back to the ordinary allocator.
 * The heap is process-wide, so every case runs in its own child.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <korvid/crypto.h>

#include "crypto/internal/secure_heap.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

bool all_zero(const void *p, size_t n)
{
    auto *c = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (c[i] != 0)
            return false;
    return true;
}

/* The arena start: the one block of a whole-arena allocation. */
char *arena_start(size_t arena)
{
    auto *p = static_cast<char *>(KORVID_secure_malloc(arena));
    KORVID_secure_free(p);
    return p;
}

/* The VmFlags line of the mapping that holds addr, from /proc/self/smaps. */
std::string vm_flags_of(const void *addr)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool in_range = false;
    auto a = reinterpret_cast<uintptr_t>(addr);
    while (std::getline(smaps, line)) {
        unsigned long lo, hi;
        char dash;
        std::istringstream head(line);
        if (line.find(':') > line.find(' ') && (head >> std::hex >> lo >> dash >> hi) && dash == '-') {
            in_range = a >= lo && a < hi;
            continue;
        }
        if (in_range && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}

TEST(SecureHeap, InitValidatesSizes)
{
    struct Case {
        size_t size, minsize;
        bool ok;
    } const cases[] = {
        {65536, 0, true}, {4096, 16, true},  {64, 16, true}, /* four minimum blocks: the least allowed */
        {32, 16, false},  {1000, 16, false}, {0, 16, false}, {4096, 24, false}, {4096, 4096, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.minsize);
        KVD_IN_CHILD({
            int r = CRYPTO_secure_malloc_init(c.size, c.minsize);
            if (c.ok) {
                EXPECT_TRUE(r == 1 || r == 2) << r;
                EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 1);
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 0);
            }
        });
    }
}

TEST(SecureHeap, SecondInitFailsAndDoneAllowsAnother)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        EXPECT_EQ(CRYPTO_secure_malloc_init(4096, 16), 0);
        EXPECT_EQ(CRYPTO_secure_malloc_done(), 1);
        EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 0);
        EXPECT_NE(CRYPTO_secure_malloc_init(8192, 32), 0);
        void *p = KORVID_secure_malloc(1);
        EXPECT_EQ(CRYPTO_secure_actual_size(p), 32U);
        KORVID_secure_free(p);
        EXPECT_EQ(CRYPTO_secure_malloc_done(), 1);
    });
}

/* A minimum of 0 means 16: the 13 block sizes are 16 to 65536. */
TEST(SecureHeap, DefaultMinimumGivesThirteenLevels)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(65536, 0), 0);
        std::vector<size_t> sizes;
        for (size_t n = 1; n <= 65536; n *= 2) {
            void *p = KORVID_secure_malloc(n);
            ASSERT_NE(p, nullptr) << n;
            size_t actual = CRYPTO_secure_actual_size(p);
            if (sizes.empty() || sizes.back() != actual)
                sizes.push_back(actual);
            KORVID_secure_free(p);
        }
        EXPECT_EQ(sizes.size(), 13U);
        EXPECT_EQ(sizes.front(), 16U);
        EXPECT_EQ(sizes.back(), 65536U);
        EXPECT_EQ(KORVID_secure_malloc(65537), nullptr);
    });
}

TEST(SecureHeap, BlockSizesPlacementAndAccounting)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        char *arena = arena_start(4096);
        ASSERT_NE(arena, nullptr);
        EXPECT_EQ(CRYPTO_secure_used(), 0U);

        /* Splitting hands out upper halves first: the first small block is the arena's last. */
        char *a = static_cast<char *>(KORVID_secure_malloc(1));
        EXPECT_EQ(a, arena + 4080);
        EXPECT_EQ(CRYPTO_secure_actual_size(a), 16U);
        EXPECT_EQ(CRYPTO_secure_used(), 16U);
        /* Its buddy is next. */
        char *b = static_cast<char *>(KORVID_secure_malloc(16));
        EXPECT_EQ(b, arena + 4064);
        char *c = static_cast<char *>(KORVID_secure_malloc(17));
        EXPECT_EQ(CRYPTO_secure_actual_size(c), 32U);
        EXPECT_EQ(c, arena + 4032);
        char *d = static_cast<char *>(KORVID_secure_malloc(2048));
        EXPECT_EQ(d, arena);
        EXPECT_EQ(CRYPTO_secure_used(), 16U + 16U + 32U + 2048U);
        EXPECT_EQ(CRYPTO_secure_allocated(a), 1);
        EXPECT_EQ(CRYPTO_secure_allocated(d + 2047), 1);

        KORVID_secure_free(c);
        EXPECT_EQ(CRYPTO_secure_used(), 16U + 16U + 2048U);
        KORVID_secure_clear_free(d, 1);
        KORVID_secure_free(a);
        KORVID_secure_free(b);
        EXPECT_EQ(CRYPTO_secure_used(), 0U);
        EXPECT_EQ(KORVID_secure_malloc(4096), arena);
        KORVID_secure_free(arena);
    });
}

TEST(SecureHeap, WholeArenaOnceThenNothing)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        void *all = KORVID_secure_malloc(4096);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(CRYPTO_secure_used(), 4096U);
        EXPECT_EQ(KORVID_secure_malloc(1), nullptr);
        EXPECT_EQ(KORVID_secure_zalloc(16), nullptr);
        KORVID_secure_free(all);
        EXPECT_EQ(CRYPTO_secure_used(), 0U);
    });
}

/* Buddies merge back whichever is freed first; a block whose buddy is split stays apart. */
TEST(SecureHeap, BuddiesMergeInEitherOrder)
{
    for (bool low_first : {true, false}) {
        SCOPED_TRACE(low_first);
        KVD_IN_CHILD({
            ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
            void *hi = KORVID_secure_malloc(2048);
            void *lo = KORVID_secure_malloc(2048);
            ASSERT_TRUE(hi != nullptr && lo != nullptr);
            EXPECT_LT(lo, hi);
            KORVID_secure_free(low_first ? lo : hi);
            EXPECT_EQ(KORVID_secure_malloc(4096), nullptr);
            KORVID_secure_free(low_first ? hi : lo);
            void *all = KORVID_secure_malloc(4096);
            EXPECT_NE(all, nullptr);
            KORVID_secure_free(all);
        });
    }
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        /* Many small blocks freed in a scattered order all coalesce. */
        std::vector<void *> blocks;
        for (void *p; (p = KORVID_secure_malloc(48)) != nullptr;)
            blocks.push_back(p);
        EXPECT_EQ(blocks.size(), 64U);
        EXPECT_EQ(CRYPTO_secure_used(), 4096U);
        for (size_t step : {3U, 1U})
            for (size_t i = 0; i < blocks.size(); i++)
                if (blocks[i] != nullptr && (step == 1 || i % step == 0)) {
                    KORVID_secure_free(blocks[i]);
                    blocks[i] = nullptr;
                }
        EXPECT_EQ(CRYPTO_secure_used(), 0U);
        void *all = KORVID_secure_malloc(4096);
        EXPECT_NE(all, nullptr);
        KORVID_secure_free(all);
    });
}

/* Freed blocks are wiped and merged links cleared: the arena is all zero again. */
TEST(SecureHeap, FreedMemoryIsZeroAndZallocIsZero)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        std::vector<void *> blocks;
        for (size_t n : {16U, 100U, 1000U, 40U}) {
            void *p = KORVID_secure_malloc(n);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xAA, CRYPTO_secure_actual_size(p));
            blocks.push_back(p);
        }
        for (void *p : blocks)
            KORVID_secure_free(p);

        /* From the same state the same block comes back, zero. */
        void *p = KORVID_secure_malloc(100);
        std::memset(p, 0xBB, 128);
        KORVID_secure_free(p);
        void *q = KORVID_secure_zalloc(100);
        ASSERT_EQ(q, p);
        EXPECT_TRUE(all_zero(q, 128));
        KORVID_secure_free(q);

        void *all = KORVID_secure_malloc(4096);
        ASSERT_NE(all, nullptr);
        EXPECT_TRUE(all_zero(all, 4096));
        KORVID_secure_free(all);
    });
}

TEST(SecureHeap, DoneRefusedWhileInUse)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        void *p = KORVID_secure_malloc(10);
        EXPECT_EQ(CRYPTO_secure_malloc_done(), 0);
        EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 1);
        EXPECT_EQ(CRYPTO_secure_allocated(p), 1);
        KORVID_secure_free(p);
        EXPECT_EQ(CRYPTO_secure_malloc_done(), 1);
        EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 0);
        EXPECT_EQ(CRYPTO_secure_allocated(p), 0);
    });
    KVD_IN_CHILD({
        /* Library teardown goes through the same refusal. */
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        void *p = KORVID_secure_malloc(10);
        kvd::secure_heap_cleanup();
        EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 1);
        KORVID_secure_free(p);
        kvd::secure_heap_cleanup();
        EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 0);
    });
}

/* The arena is fenced by inaccessible pages and kept out of core dumps (and locked, when allowed). */
TEST(SecureHeap, MappingProtections)
{
    KVD_IN_CHILD({
        int r = CRYPTO_secure_malloc_init(16384, 16);
        ASSERT_NE(r, 0);
        char *arena = arena_start(16384);
        std::string flags = vm_flags_of(arena);
        ASSERT_FALSE(flags.empty());
        EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
        if (r == 1) {
            EXPECT_TRUE(flags.find(" lo") != std::string::npos || flags.find(" lf") != std::string::npos)
                << flags;
        } else {
            std::printf("memory lock refused here: CRYPTO_secure_malloc_init gave 2\n");
        }
        EXPECT_DEATH(*reinterpret_cast<volatile char *>(arena - 1) = 1, "");
        EXPECT_DEATH(*reinterpret_cast<volatile char *>(arena + 16384) = 1, "");
    });
}

/* A second free, or a pointer into the middle of a block, trips the heap's consistency checks. */
TEST(SecureHeap, MisuseIsDetected)
{
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        char *keep = static_cast<char *>(KORVID_secure_malloc(64));
        char *p = static_cast<char *>(KORVID_secure_malloc(64));
        ASSERT_TRUE(keep != nullptr && p != nullptr);
        /* With its buddy in use the block stays apart: its in-use bit catches the second free. */
        EXPECT_DEATH(
            {
                KORVID_secure_free(p);
                KORVID_secure_free(p);
            },
            "Korvid internal error");
        /* Once merged away, the pointer no longer starts any block. */
        EXPECT_DEATH(
            {
                KORVID_secure_free(p);
                KORVID_secure_free(keep);
                KORVID_secure_free(p);
            },
            "Korvid internal error");
        EXPECT_DEATH(KORVID_secure_free(p + 16), "Korvid internal error");
        EXPECT_DEATH(CRYPTO_secure_actual_size(p + 32), "Korvid internal error");
        EXPECT_EQ(CRYPTO_secure_used(), 128U);

        /* A pointer from the ordinary allocator is not the heap's and goes back there. */
        void *ordinary = KORVID_malloc(32);
        EXPECT_EQ(CRYPTO_secure_allocated(ordinary), 0);
        KORVID_secure_clear_free(ordinary, 32);
        EXPECT_EQ(CRYPTO_secure_used(), 128U);
        KORVID_secure_free(keep);
        KORVID_secure_free(p);
    });
}

TEST(SecureHeap, WithoutHeapTheOrdinaryAllocatorServes)
{
    EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 0);
    auto *p = static_cast<unsigned char *>(KORVID_secure_zalloc(40));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, 40));
    EXPECT_EQ(CRYPTO_secure_allocated(p), 0);
    EXPECT_EQ(CRYPTO_secure_actual_size(p), 0U);
    EXPECT_EQ(CRYPTO_secure_used(), 0U);
    KORVID_secure_free(p);
    KORVID_secure_free(nullptr);
    KORVID_secure_clear_free(nullptr, 10);
    EXPECT_EQ(CRYPTO_secure_malloc_done(), 1);
}

/* Outside the heap the clearing free wipes n bytes before handing the block to the free hook. */
unsigned char seen_at_free[64];
size_t seen_len = 0;

void recording_free(void *p, const char *, int)
{
    if (p != nullptr && seen_len != 0)
        std::memcpy(seen_at_free, p, seen_len);
    std::free(p);
}

KVD_FRESH_BODY(secure_clear_free_wipes_without_heap)
{
    KVD_CHECK(CRYPTO_set_mem_functions(kvd_test::plain_malloc, kvd_test::plain_realloc, recording_free) == 1);
    auto *p = static_cast<unsigned char *>(KORVID_secure_malloc(48));
    KVD_CHECK(p != nullptr);
    std::memset(p, 0x5C, 48);
    seen_len = 48;
    KORVID_secure_clear_free(p, 48);
    KVD_CHECK(all_zero(seen_at_free, 48));
}

TEST(SecureHeap, ClearFreeWipesWithoutHeap)
{
    EXPECT_TRUE(kvd_test::run_fresh("secure_clear_free_wipes_without_heap"));
}

} // namespace
