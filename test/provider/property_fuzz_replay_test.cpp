// SPDX-License-Identifier: Apache-2.0
/* Replays the property parser's fuzz corpus, so every input once found stays covered. */
#include <gtest/gtest.h>

#include "fuzz/property_fuzz.cpp"
#include "support/fuzz_corpus.h"

namespace {

TEST(PropertyFuzz, CorpusReplays)
{
    const auto files = kvd_test::fuzz_corpus("property");
    ASSERT_FALSE(files.empty());
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(f.bytes.data()), f.bytes.size()),
                  0);
    }
}

} // namespace
