// SPDX-License-Identifier: Apache-2.0
/*
 * Every provider digest, fetched by its canonical name and run through the
 * EVP layer, against the published vectors.
 */
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/evp.h>

#include "evp/evp_test_util.h"
#include "support/cavp.h"
#include "support/hash_vectors.h"

namespace kvd_test {
namespace {

struct VectorFile {
    const char *provider;
    const char *operation;
    const char *name; /* the provider's canonical name */
    const char *path;
};

/* Every known-answer file the providers' manifests name. */
const VectorFile manifest_vectors[] = {
#include "support/algorithm_vectors.inc"
};

std::vector<VectorFile> digest_vector_files()
{
    std::vector<VectorFile> files;
    for (const VectorFile &f : manifest_vectors)
        if (std::string_view(f.operation) == "digest")
            files.push_back(f);
    return files;
}

void PrintTo(const VectorFile &f, std::ostream *os)
{
    *os << f.name << " " << f.path;
}

/* The algorithm and the file: "RIPEMD_160_authors", not just "authors". */
std::string test_name(const VectorFile &f)
{
    std::string n = f.path;
    n = n.substr(n.rfind('/') + 1);
    n = std::string(f.name) + "_" + n.substr(0, n.find('.'));
    for (auto &ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return n;
}

class EvpKnownAnswers : public ::testing::TestWithParam<VectorFile> {};

TEST_P(EvpKnownAnswers, File)
{
    const VectorFile &file = GetParam();
    FetchedMd md(evp_test_libctx(), file.name);
    ASSERT_NE(md.md, nullptr) << file.name;
    size_t checked = 0;
    for (const auto &r : read_cavp(vector_path(file.path))) {
        if (!r.has("Msg"))
            continue;
        const Bytes want = r.has("MD") ? r.bytes("MD") : r.bytes("Output");
        ASSERT_FALSE(want.empty()) << r.where;
        EXPECT_EQ(to_hex(evp_digest(md.md, hash_message(r), want.size())), to_hex(want)) << r.where;
        checked++;
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Digests, EvpKnownAnswers, ::testing::ValuesIn(digest_vector_files()),
                         [](const auto &info) { return test_name(info.param); });

/* The KECCAK-KMAC digests are the sponge under KMAC: with the framing added they give KMAC tags. */
TEST(EvpKeccakKmac, GivesKmacTagsWithTheFramingAdded)
{
    const struct {
        const char *name;
        const char *path;
        size_t rate;
    } cases[] = {
        {"KECCAK-KMAC-128", "hash/kmac/wycheproof-kmac128.txt", 168},
        {"KECCAK-KMAC-256", "hash/kmac/wycheproof-kmac256.txt", 136},
    };
    for (const auto &c : cases) {
        FetchedMd md(evp_test_libctx(), c.name);
        ASSERT_NE(md.md, nullptr) << c.name;
        size_t checked = 0;
        for (const auto &r : read_cavp(vector_path(c.path))) {
            if (!r.has("Tag"))
                continue;
            const Bytes tag = r.bytes("Tag");
            const Bytes in = kmac_sponge_input(r.bytes("Key"), r.bytes("Msg"), 8 * tag.size(), c.rate);
            EXPECT_EQ(to_hex(evp_digest(md.md, in, tag.size())), to_hex(tag)) << r.where;
            checked++;
        }
        EXPECT_GT(checked, 0u) << c.path;
    }
}

} // namespace
} // namespace kvd_test
