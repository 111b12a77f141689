// SPDX-License-Identifier: Apache-2.0
/*
 * The parked provider digest contexts: a block comes back zeroed whatever
 * its last user left in it, a size nobody parked is allocated afresh, and a
 * full set of slots takes a new block by displacing one (ASan sees any block
 * lost or freed twice on the way).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "providers/common/digestcommon.h"

namespace {

bool all_zero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

TEST(DigestContextPool, BlocksComeBackZeroedAndFullSlotsDisplace)
{
    kvd_digest_ctx_cache_flush();
    void *a = kvd_digest_ctx_zalloc(96);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xA5, 96);
    kvd_digest_ctx_clear_free(a, 96);
    void *b = kvd_digest_ctx_zalloc(96);
    EXPECT_EQ(b, a); /* the parked block, wiped */
    EXPECT_TRUE(all_zero(b, 96));
    kvd_digest_ctx_clear_free(b, 96);

    /* More sizes than slots, each dirtied and parked; every one still comes back zeroed. */
    std::vector<size_t> sizes;
    for (size_t s = 40; s < 40 + 8 * 20; s += 8)
        sizes.push_back(s);
    for (int round = 0; round < 3; round++) {
        for (size_t s : sizes) {
            void *p = kvd_digest_ctx_zalloc(s);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(all_zero(p, s)) << s;
            std::memset(p, 0x5A, s);
            kvd_digest_ctx_clear_free(p, s);
        }
    }
    /* The block freed last is parked: it is what the same size gets next. */
    void *last = kvd_digest_ctx_zalloc(sizes.back());
    EXPECT_TRUE(all_zero(last, sizes.back()));
    kvd_digest_ctx_clear_free(last, sizes.back());
    EXPECT_EQ(kvd_digest_ctx_zalloc(sizes.back()), last);
    kvd_digest_ctx_clear_free(last, sizes.back());
    kvd_digest_ctx_cache_flush();
}

} // namespace
