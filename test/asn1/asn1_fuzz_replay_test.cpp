// SPDX-License-Identifier: Apache-2.0
/*
 * Replays the decoder fuzz corpus through the fuzz entry point: every file
 * must run to the end (the target aborts on a round-trip mismatch, the
 * sanitizers on memory faults).
 */
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include <korvid/err.h>

#include "support/fuzz_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(Asn1Fuzz, CorpusReplays)
{
    const auto files = kvd_test::fuzz_corpus("asn1_decode");
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(f.bytes.data()), f.bytes.size()),
                  0);
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
    EXPECT_GE(files.size(), 10u);
}
