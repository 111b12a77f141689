// SPDX-License-Identifier: Apache-2.0
/* Replays the base64 fuzz corpus, so every input once found stays covered. */
#include <gtest/gtest.h>

#include "fuzz/base64_fuzz.cpp"
#include "support/fuzz_corpus.h"

namespace {

TEST(Base64Fuzz, CorpusReplays)
{
    const auto files = kvd_test::fuzz_corpus("base64");
    ASSERT_FALSE(files.empty());
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(f.bytes.data()), f.bytes.size()),
                  0);
    }
}

} // namespace
