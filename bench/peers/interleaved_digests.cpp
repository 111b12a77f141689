// SPDX-License-Identifier: Apache-2.0
/*
 * Korvid's shared library against the peer libraries in one process, on one
 * core, in short interleaved batches: whatever else the host runs slows every
 * library alike, so the ratios hold up where separate runs drift apart. Each
 * one-shot digest is timed in TSC cycles per byte; the minimum over batches
 * is the figure least touched by interference, the median is shown beside it.
 *
 *   interleaved_digests LIBKORVID.so [--op OP] [--no-header] [SIZE...]
 *
 * One digest a process (--op) keeps what one library's code leaves in the
 * caches and predictors from weighing on the next digest's figures.
 * Korvid is reached through EVP_Digest with a fetched method, the peers
 * through their own one-shot or stack-context calls.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <x86intrin.h>

#include <botan/hash.h>
#include <cryptopp/sha.h>
#include <cryptopp/sha3.h>
#include <gcrypt.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>
#include <sodium.h>

namespace {

using fetch_fn = void *(*)(void *, const char *, const char *);
using digest_fn = int (*)(const void *, size_t, unsigned char *, unsigned int *, const void *, void *);

// Every runner hashes a prefix of `in` and writes its digest to `out`. `in` is static and
// zero-filled, and its 16384 bytes match the largest default size. `out` holds 64 bytes, the
// longest digest in the table (SHA-512, BLAKE2b-512).
unsigned char in[16384], out[64];

// One library's one-shot digest of the first l bytes of `in`. `cpb` gets one cycles-per-byte
// figure per batch and is sorted afterwards, so cpb[0] is the minimum.
struct Runner {
    std::string lib;
    std::function<void(size_t)> run;
    std::vector<double> cpb;
};

// `op` is both the table label and the key that --op must match exactly. In every list the Korvid
// runner comes first, and each list has at least one peer.
struct Alg {
    const char *op;
    std::vector<Runner> runners;
};

// The hash object is made once, outside timing. It is held by shared_ptr because std::function
// needs a copyable callable, and the unique_ptr from create cannot be copied. Each call's final()
// both emits the digest and resets the object for the next update.
Runner botan(const char *name)
{
    std::shared_ptr<Botan::HashFunction> h(Botan::HashFunction::create(name).release());
    return {"botan",
            [h](size_t l) {
                h->update(in, l);
                h->final(out);
            },
            {}};
}

Runner gcrypt(int algo)
{
    return {"libgcrypt", [algo](size_t l) { gcry_md_hash_buffer(algo, out, in, l); }, {}};
}

// A fresh H is constructed inside every call, so its setup is counted in the timed figure.
template <class H>
Runner cryptopp()
{
    return {"cryptopp", [](size_t l) { H().CalculateDigest(out, in, l); }, {}};
}

// Expands to a Runner literal whose context lives on the lambda's stack and is initialised on
// every call. `size` is the digest length in bytes handed to the digest call.
#define NETTLE(ctx, init, update, digest, size)                                                              \
    Runner                                                                                                   \
    {                                                                                                        \
        "nettle", [](size_t l) {                                                                             \
            ctx c;                                                                                           \
            init(&c);                                                                                        \
            update(&c, l, in);                                                                               \
            digest(&c, size, out);                                                                           \
        },                                                                                                   \
        {}                                                                                                   \
    }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBKORVID.so [SIZE...]\n", argv[0]);
        return 2;
    }
    // RTLD_NOW makes an unresolved dependency fail here rather than mid-run. RTLD_LOCAL keeps the
    // library's EVP_* symbols out of the global scope, so they are reached only through dlsym.
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto fetch = reinterpret_cast<fetch_fn>(dlsym(h, "EVP_MD_fetch"));
    auto digest = reinterpret_cast<digest_fn>(dlsym(h, "EVP_Digest"));
    // The method is fetched once per algorithm during setup, so fetch cost stays out of the
    // timings. A zero return from EVP_Digest aborts, so a failing digest can never show up as a
    // fast one.
    auto korvid = [&](const char *name) {
        void *md = fetch(nullptr, name, nullptr);
        if (md == nullptr) {
            std::fprintf(stderr, "no %s in the library\n", name);
            std::exit(1);
        }
        return Runner{"korvid",
                      [=](size_t l) {
                          unsigned int n;
                          if (!digest(in, l, out, &n, md, nullptr))
                              std::abort();
                      },
                      {}};
    };
    // Both libraries must be initialised before any runner is called; gcry_check_version(nullptr)
    // is what initialises libgcrypt.
    if (sodium_init() < 0 || gcry_check_version(nullptr) == nullptr)
        return 1;

    std::vector<Alg> algs = {
        {"SHA-1",
         {korvid("SHA1"), NETTLE(sha1_ctx, sha1_init, sha1_update, sha1_digest, 20), gcrypt(GCRY_MD_SHA1),
          botan("SHA-1"), cryptopp<CryptoPP::SHA1>()}},
        {"SHA-256",
         {korvid("SHA2-256"),
          NETTLE(sha256_ctx, sha256_init, sha256_update, sha256_digest, 32),
          gcrypt(GCRY_MD_SHA256),
          botan("SHA-256"),
          cryptopp<CryptoPP::SHA256>(),
          {"libsodium", [](size_t l) { crypto_hash_sha256(out, in, l); }, {}}}},
        {"SHA-512",
         {korvid("SHA2-512"),
          NETTLE(sha512_ctx, sha512_init, sha512_update, sha512_digest, 64),
          gcrypt(GCRY_MD_SHA512),
          botan("SHA-512"),
          cryptopp<CryptoPP::SHA512>(),
          {"libsodium", [](size_t l) { crypto_hash_sha512(out, in, l); }, {}}}},
        {"SHA3-256",
         {korvid("SHA3-256"), NETTLE(sha3_256_ctx, sha3_256_init, sha3_256_update, sha3_256_digest, 32),
          gcrypt(GCRY_MD_SHA3_256), botan("SHA-3(256)"), cryptopp<CryptoPP::SHA3_256>()}},
        {"BLAKE2b-512",
         {korvid("BLAKE2B-512"),
          gcrypt(GCRY_MD_BLAKE2B_512),
          botan("BLAKE2b(512)"),
          {"libsodium", [](size_t l) { crypto_generichash_blake2b(out, 64, in, l, nullptr, 0); }, {}}}},
        {"MD5",
         {korvid("MD5"), NETTLE(md5_ctx, md5_init, md5_update, md5_digest, 16), gcrypt(GCRY_MD_MD5),
          botan("MD5")}},
    };

    std::vector<size_t> sizes;
    const char *only = nullptr;
    bool header = true;
    // --op takes the next argument only when one exists. Every other argument that is not a flag
    // is read as a decimal size.
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--op") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--no-header") == 0)
            header = false;
        else
            sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    if (sizes.empty())
        sizes = {16, 1024, 16384};
    // The match is exact and case-sensitive against labels such as "SHA-256". A name that matches
    // nothing empties `algs`, and only the header is printed.
    if (only != nullptr)
        std::erase_if(algs, [&](const Alg &a) { return std::strcmp(a.op, only) != 0; });

    if (header)
        std::printf("| op | size | korvid c/B | best peer c/B | ratio (min) | ratio (median) "
                    "|\n|---|---|---|---|---|---|\n");
    for (size_t len : sizes) {
        /* About 40 us a batch, so a batch rarely straddles a switch to another process. */
        const int per = static_cast<int>(std::max<size_t>(2, 32768 / (len + 16)));
        const int batches = 150;
        for (Alg &a : algs) {
            for (Runner &r : a.runners) {
                // Runners are reused for every size, so the figures from the previous size are
                // dropped first. Then 2*per untimed calls warm caches and any lazy setup.
                r.cpb.clear();
                for (int i = 0; i < 2 * per; i++)
                    r.run(len);
            }
            // Each batch runs every runner back to back, so interference from the host lands on
            // all of them within about the same window.
            for (int b = 0; b < batches; b++)
                for (Runner &r : a.runners) {
                    const unsigned long long t0 = __rdtsc();
                    for (int j = 0; j < per; j++)
                        r.run(len);
                    // Worked example: 1024 digests of 16 bytes that take 163840 ticks give
                    // 163840/1024/16 = 10 c/B.
                    r.cpb.push_back(static_cast<double>(__rdtsc() - t0) / per / static_cast<double>(len));
                }
            // The peer chosen is the one with the lowest minimum, not the lowest median.
            const Runner *k = nullptr, *best = nullptr;
            for (Runner &r : a.runners) {
                std::sort(r.cpb.begin(), r.cpb.end());
                if (r.lib == "korvid")
                    k = &r;
                else if (best == nullptr || r.cpb[0] < best->cpb[0])
                    best = &r;
            }
            // With 150 sorted batches, the median is element 75. The ratios divide the peer by
            // Korvid, so a value above 1 means Korvid is faster: a peer at 2.0 against Korvid at
            // 1.6 prints 1.25.
            const double kmed = k->cpb[k->cpb.size() / 2], bmed = best->cpb[best->cpb.size() / 2];
            std::printf("| %s | %zu | %.3f | %.3f (%s) | %.2f | %.2f |\n", a.op, len, k->cpb[0], best->cpb[0],
                        best->lib.c_str(), best->cpb[0] / k->cpb[0], bmed / kmed);
        }
    }
    return 0;
}
