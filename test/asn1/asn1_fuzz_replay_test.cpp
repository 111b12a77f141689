/*
 * Replays the decoder fuzz corpus through the fuzz entry point: every file
 * must run to the end (the target aborts on a round-trip mismatch, the
 * sanitizers on memory faults).
 */
#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/err.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(Asn1Fuzz, CorpusReplays)
{
    std::string root = KORVID_TEST_VECTORS;
    root = root.substr(0, root.size() - std::string("/test/vectors").size());
    std::string dir = root + "/fuzz/corpus/asn1_decode";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int files = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
        std::vector<unsigned char> data{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
        SCOPED_TRACE(e->d_name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
        EXPECT_EQ(ERR_peek_error(), 0UL);
        files++;
    }
    closedir(d);
    EXPECT_GE(files, 10);
}
