/* Replays the base64 fuzz corpus, so every input once found stays covered. */
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/base64_fuzz.cpp"

namespace {

TEST(Base64Fuzz, CorpusReplays)
{
    std::string root = KORVID_TEST_VECTORS;
    root.resize(root.rfind("/test/vectors"));
    const std::string dir = root + "/fuzz/corpus/base64";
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
