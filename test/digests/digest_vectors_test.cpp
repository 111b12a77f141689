// SPDX-License-Identifier: Apache-2.0
/*
 * Every digest against published vectors (NIST CAVP short, long, variable
 * output and Monte Carlo sets, the RFC and the algorithms' authors' sets),
 * repeated under every engine of its family the processor can run, each
 * alone, and with everything on.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <korvid/evp.h>
#include <korvid/provider.h>

#include "digests/digest_algos.h"
#include "support/cavp.h"
#include "support/hash_vectors.h"

namespace kvd_test {
namespace {

struct VectorFile {
    const char *algo;
    const char *path;
};

/* Listings show the file, not the record's bytes. */
void PrintTo(const VectorFile &f, std::ostream *os)
{
    *os << f.path;
}

/*
 * The known-answer files come from the providers' manifests, which name each
 * file beside the algorithm's canonical name; the low-level algorithm that
 * serves a row is the one the library itself knows by one of that name's
 * aliases.
 */
std::vector<VectorFile> known_answer_files()
{
    struct ManifestRow {
        const char *provider, *operation, *name, *path;
    };
    static const ManifestRow rows[] = {
#include "support/algorithm_vectors.inc"
    };
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_PROVIDER *deflt = KVD_PROVIDER_load(ctx, "default");
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(ctx, "legacy");
    std::vector<VectorFile> files;
    for (const ManifestRow &row : rows) {
        if (std::string_view(row.operation) != "digest")
            continue;
        EVP_MD *md = EVP_MD_fetch(ctx, row.name, nullptr);
        const char *algo = nullptr;
        for (const DigestAlgo &a : digest_algos()) {
            if (md != nullptr && EVP_MD_is_a(md, a.name))
                algo = a.name;
        }
        EVP_MD_free(md);
        /* A row no low-level algorithm serves shows up as a failing case, not as a silent gap. */
        files.push_back({algo != nullptr ? algo : row.name, row.path});
    }
    KVD_PROVIDER_unload(legacy);
    KVD_PROVIDER_unload(deflt);
    KVD_LIB_CTX_free(ctx);
    return files;
}

std::string file_test_name(const char *path)
{
    std::string n = path;
    n = n.substr(n.rfind('/') + 1);
    n = n.substr(0, n.find('.'));
    for (auto &ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return n;
}

/* Each file under every engine of its digest's family, and everything on. */
template <class Files>
auto with_engines(const Files &files)
{
    using File = std::remove_cvref_t<decltype(*std::begin(files))>;
    std::vector<std::tuple<EngineConfig, File>> out;
    for (const auto &f : files) {
        for (const auto &config : engine_configs(digest_algo(f.algo)))
            out.emplace_back(config, f);
    }
    return out;
}

/* The file (which names the algorithm and the message sizes), then the engine. */
template <class Info>
std::string engine_file_name(const Info &info)
{
    return file_test_name(std::get<1>(info.param).path) + "_" + std::get<0>(info.param).name;
}

class KnownAnswers : public ::testing::TestWithParam<std::tuple<EngineConfig, VectorFile>> {};

TEST_P(KnownAnswers, File)
{
    const auto &[config, file] = GetParam();
    KVD_ENGINE_SCOPE(engine, config);
    const DigestAlgo &algo = digest_algo(file.algo);
    size_t checked = 0;
    for (const auto &r : read_cavp(vector_path(file.path))) {
        if (!r.has("Msg"))
            continue;
        const Bytes want = r.has("MD") ? r.bytes("MD") : r.bytes("Output");
        ASSERT_FALSE(want.empty()) << r.where;
        EXPECT_EQ(to_hex(digest(algo, hash_message(r), want.size())), to_hex(want)) << r.where;
        checked++;
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Digests, KnownAnswers, ::testing::ValuesIn(with_engines(known_answer_files())),
                         [](const auto &info) { return engine_file_name(info); });

/*
 * Monte Carlo: SHA-1/SHA-2 hash the last three digests joined, SHA-3 chains
 * each digest into the next, SHAKE also varies the output length with the
 * last two bytes of each output.
 */
enum class Monte { sha2, sha3, shake };

struct MonteFile {
    const char *algo;
    const char *path;
    Monte kind;
};

void PrintTo(const MonteFile &f, std::ostream *os)
{
    *os << f.path;
}

const MonteFile monte_files[] = {
    {"SHA1", "hash/cavp-sha1-sha2/SHA1Monte.rsp", Monte::sha2},
    {"SHA224", "hash/cavp-sha1-sha2/SHA224Monte.rsp", Monte::sha2},
    {"SHA256", "hash/cavp-sha1-sha2/SHA256Monte.rsp", Monte::sha2},
    {"SHA384", "hash/cavp-sha1-sha2/SHA384Monte.rsp", Monte::sha2},
    {"SHA512", "hash/cavp-sha1-sha2/SHA512Monte.rsp", Monte::sha2},
    {"SHA512-224", "hash/cavp-sha1-sha2/SHA512_224Monte.rsp", Monte::sha2},
    {"SHA512-256", "hash/cavp-sha1-sha2/SHA512_256Monte.rsp", Monte::sha2},
    {"SHA3-224", "hash/cavp-sha3/SHA3_224Monte.rsp", Monte::sha3},
    {"SHA3-256", "hash/cavp-sha3/SHA3_256Monte.rsp", Monte::sha3},
    {"SHA3-384", "hash/cavp-sha3/SHA3_384Monte.rsp", Monte::sha3},
    {"SHA3-512", "hash/cavp-sha3/SHA3_512Monte.rsp", Monte::sha3},
    {"SHAKE128", "hash/cavp-shake/SHAKE128Monte.rsp", Monte::shake},
    {"SHAKE256", "hash/cavp-shake/SHAKE256Monte.rsp", Monte::shake},
};

Bytes monte_sha2(const DigestAlgo &a, const Bytes &seed)
{
    Bytes md[3] = {seed, seed, seed};
    for (int i = 3; i < 1003; i++) {
        Bytes m = md[0];
        m.insert(m.end(), md[1].begin(), md[1].end());
        m.insert(m.end(), md[2].begin(), md[2].end());
        md[0] = std::move(md[1]);
        md[1] = std::move(md[2]);
        md[2] = digest(a, m, a.out);
    }
    return md[2];
}

Bytes monte_sha3(const DigestAlgo &a, Bytes md)
{
    for (int i = 0; i < 1000; i++)
        md = digest(a, md, a.out);
    return md;
}

/* outlen carries over from one checkpoint to the next, as the chain does. */
Bytes monte_shake(const DigestAlgo &a, Bytes out, size_t &outlen, size_t min, size_t max)
{
    for (int i = 0; i < 1000; i++) {
        Bytes msg(out.begin(), out.begin() + std::min<size_t>(out.size(), 16));
        msg.resize(16, 0);
        out = digest(a, msg, outlen);
        const size_t last16 = (size_t(out[out.size() - 2]) << 8) | out[out.size() - 1];
        outlen = min + last16 % (max - min + 1);
    }
    return out;
}

class MonteCarlo : public ::testing::TestWithParam<std::tuple<EngineConfig, MonteFile>> {};

TEST_P(MonteCarlo, File)
{
    const auto &[config, file] = GetParam();
    KVD_ENGINE_SCOPE(engine, config);
    const DigestAlgo &algo = digest_algo(file.algo);
    const auto records = read_cavp(vector_path(file.path));
    ASSERT_FALSE(records.empty());
    const CavpRecord &first = records.front();
    Bytes chain = first.bytes(file.kind == Monte::shake ? "Msg" : "Seed");
    ASSERT_FALSE(chain.empty()) << first.where;

    size_t min = 0, max = 0, outlen = 0;
    if (file.kind == Monte::shake) {
        min = static_cast<size_t>(first.number("Minimum Output Length (bits)")) / 8;
        max = static_cast<size_t>(first.number("Maximum Output Length (bits)")) / 8;
        ASSERT_LT(min, max);
        outlen = max;
    }
    size_t checked = 0;
    for (size_t i = 1; i < records.size(); i++) {
        const CavpRecord &r = records[i];
        switch (file.kind) {
        case Monte::sha2:
            chain = monte_sha2(algo, chain);
            break;
        case Monte::sha3:
            chain = monte_sha3(algo, chain);
            break;
        case Monte::shake:
            chain = monte_shake(algo, chain, outlen, min, max);
            break;
        }
        ASSERT_EQ(to_hex(chain), to_hex(r.bytes(file.kind == Monte::shake ? "Output" : "MD"))) << r.where;
        checked++;
    }
    EXPECT_EQ(checked, 100u);
}

INSTANTIATE_TEST_SUITE_P(Digests, MonteCarlo, ::testing::ValuesIn(with_engines(monte_files)),
                         [](const auto &info) { return engine_file_name(info); });

/*
 * KECCAK-KMAC against published KMAC tags: the KMAC framing (the "KMAC"
 * function name, the padded key, the output length) is laid around the
 * message here, so the raw sponge with its 0x04 pad is what is checked.
 */
class Kmac : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(Kmac, WycheproofTags)
{
    const auto &[algo_name, path] = GetParam();
    const DigestAlgo &algo = digest_algo(algo_name);
    size_t checked = 0;
    for (const auto &r : read_cavp(vector_path(path))) {
        const size_t taglen = static_cast<size_t>(r.number("TagLen"));
        const Bytes in = kmac_sponge_input(r.bytes("Key"), r.bytes("Msg"), taglen, algo.block);
        EXPECT_EQ(to_hex(digest(algo, in, taglen / 8)), to_hex(r.bytes("Tag"))) << r.where;
        checked++;
    }
    EXPECT_GT(checked, 50u);
}

INSTANTIATE_TEST_SUITE_P(Digests, Kmac,
                         ::testing::Values(std::make_tuple(std::string("KECCAK-KMAC-128"),
                                                           std::string("hash/kmac/wycheproof-kmac128.txt")),
                                           std::make_tuple(std::string("KECCAK-KMAC-256"),
                                                           std::string("hash/kmac/wycheproof-kmac256.txt"))),
                         [](const auto &info) { return std::get<0>(info.param).substr(12); });

} // namespace
} // namespace kvd_test
