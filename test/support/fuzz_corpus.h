// SPDX-License-Identifier: Apache-2.0
/*
 * The committed fuzz corpora, for the tests that replay them through the
 * fuzz entry points so every input once found stays covered.
 */
#ifndef KORVID_TEST_FUZZ_CORPUS_H
#define KORVID_TEST_FUZZ_CORPUS_H

#include <string>
#include <vector>

namespace kvd_test {

struct CorpusFile {
    std::string name;
    std::string bytes;
};

/* Every file of fuzz/corpus/<corpus> in the source tree; empty when the folder is missing. */
std::vector<CorpusFile> fuzz_corpus(const std::string &corpus);

} // namespace kvd_test

#endif
