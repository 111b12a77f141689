// SPDX-License-Identifier: Apache-2.0
#include "support/fuzz_corpus.h"

#include <dirent.h>

#include <fstream>
#include <iterator>

namespace kvd_test {

std::vector<CorpusFile> fuzz_corpus(const std::string &corpus)
{
    /* The vectors live at <source>/test/vectors; the corpora at <source>/fuzz/corpus. */
    std::string root = KORVID_TEST_VECTORS;
    // Drops the suffix: /src/test/vectors becomes /src, which gives /src/fuzz/corpus/<corpus>.
    root.resize(root.rfind("/test/vectors"));
    const std::string dir = root + "/fuzz/corpus/" + corpus;
    std::vector<CorpusFile> files;
    DIR *d = opendir(dir.c_str());
    // A missing folder gives an empty list, not a failure.
    if (d == nullptr)
        return files;
    while (dirent *e = readdir(d)) {
        // Skips . and .. and any hidden file.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
        // Each file is read whole as binary; the list is in directory order, not sorted.
        files.push_back(
            {e->d_name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    closedir(d);
    return files;
}

} // namespace kvd_test
