/* Replays the property parser's fuzz corpus, so every input once found stays covered. */
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/property_fuzz.cpp"

namespace {

TEST(PropertyFuzz, CorpusReplays)
{
    /* The vectors live at <source>/test/vectors; the corpus at <source>/fuzz/corpus. */
    std::string root = KORVID_TEST_VECTORS;
    root.resize(root.rfind("/test/vectors"));
    const std::string dir = root + "/fuzz/corpus/property";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> files;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            files.push_back(dir + "/" + e->d_name);
    closedir(d);
    ASSERT_FALSE(files.empty());
    for (const auto &f : files) {
        SCOPED_TRACE(f);
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
}

} // namespace
