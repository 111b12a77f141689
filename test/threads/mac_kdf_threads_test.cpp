// SPDX-License-Identifier: Apache-2.0
/*
 * MACs and KDFs in several threads at once, each thread fetching its own
 * methods (so the store and its cache are shared) and sharing one fetched
 * method between them as well. Every result is compared with the one the
 * main thread computed first; the workers count mismatches.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/evp.h>
#include <korvid/hmac.h>
#include <korvid/params.h>

namespace {

constexpr int thread_count = 4;
constexpr int rounds = 40;

using Bytes = std::vector<unsigned char>;

struct Mac_job {
    const char *name;
    const char *digest;
    size_t keylen;
};

// The first job must stay HMAC with SHA256: the workers compare the one-shot HMAC against
// shared[0] given this job's digest.
const Mac_job mac_jobs[] = {{"HMAC", "SHA256", 32},
                            {"KMAC128", nullptr, 32},
                            {"POLY1305", nullptr, 32},
                            {"SIPHASH", nullptr, 16},
                            {"BLAKE2BMAC", nullptr, 64}};

Bytes run_mac(EVP_MAC *mac, const Mac_job &job, const Bytes &msg)
{
    // Key bytes are 0x42, or 'k' for a one-byte key so it matches the key the workers pass to the
    // one-shot HMAC; 64 bytes leave room for the output.
    Bytes key(job.keylen, job.keylen == 1 ? static_cast<unsigned char>('k') : 0x42), out(64);
    // Two end markers, so the digest can replace params[0] and the list still ends.
    KVD_PARAM params[2] = {KVD_PARAM_construct_end(), KVD_PARAM_construct_end()};
    if (job.digest != nullptr)
        params[0] = KVD_PARAM_construct_utf8_string(KVD_MAC_PARAM_DIGEST, const_cast<char *>(job.digest), 0);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    size_t outl = 0;
    bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params)
              && EVP_MAC_update(ctx, msg.data(), msg.size())
              && EVP_MAC_final(ctx, out.data(), &outl, out.size());
    EVP_MAC_CTX_free(ctx);
    // An empty result marks a failure, and the callers check for it.
    out.resize(ok ? outl : 0);
    return out;
}

Bytes run_kdf(const char *name, int which)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX *ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    char sha256[] = "SHA256";
    unsigned char secret[32] = {1, 2, 3}, salt[16] = {4, 5, 6};
    // iter is used by PBKDF2 only; n and r are used by SCRYPT only.
    uint64_t iter = 50, n = 64, r = 4;
    KVD_PARAM params[6];
    size_t i = 0;
    // which 0 is HKDF with digest and key, 1 is PBKDF2 with digest, password and iteration count,
    // and 2 is SCRYPT with password, N and r but no digest; all take the salt, and at most five
    // slots are filled, end marker included.
    if (which != 2)
        params[i++] = KVD_PARAM_construct_utf8_string(KVD_KDF_PARAM_DIGEST, sha256, 0);
    params[i++] = KVD_PARAM_construct_octet_string(which == 0 ? KVD_KDF_PARAM_KEY : KVD_KDF_PARAM_PASSWORD,
                                                   secret, sizeof(secret));
    params[i++] = KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, sizeof(salt));
    if (which == 1)
        params[i++] = KVD_PARAM_construct_uint64(KVD_KDF_PARAM_ITER, &iter);
    if (which == 2) {
        params[i++] = KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_N, &n);
        params[i++] = KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_R, &r);
    }
    params[i] = KVD_PARAM_construct_end();
    Bytes out(40);
    bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (!ok)
        out.clear();
    return out;
}

// Indexed by the same number run_kdf takes as which, so the two orders must match.
const char *kdf_names[] = {"HKDF", "PBKDF2", "SCRYPT"};

TEST(MacKdfThreads, FetchedMethodsAgreeAcrossThreads)
{
    std::vector<Bytes> msgs;
    // Each message repeats its length as a byte: 5 bytes of 5, and 1000 bytes of 232, since the
    // byte keeps only the low 8 bits.
    for (size_t len : {0, 5, 64, 1000})
        msgs.emplace_back(len, static_cast<unsigned char>(len));
    /* The expected results, and one method per MAC shared by every thread. */
    std::vector<EVP_MAC *> shared;
    std::vector<std::vector<Bytes>> mac_expected;
    for (const Mac_job &job : mac_jobs) {
        EVP_MAC *m = EVP_MAC_fetch(nullptr, job.name, nullptr);
        ASSERT_NE(m, nullptr) << job.name;
        shared.push_back(m);
        mac_expected.emplace_back();
        for (const Bytes &msg : msgs) {
            mac_expected.back().push_back(run_mac(m, job, msg));
            ASSERT_FALSE(mac_expected.back().back().empty()) << job.name;
        }
    }
    std::vector<Bytes> kdf_expected;
    for (int k = 0; k < 3; k++) {
        kdf_expected.push_back(run_kdf(kdf_names[k], k));
        ASSERT_FALSE(kdf_expected.back().empty()) << kdf_names[k];
    }

    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < thread_count; t++) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; round++) {
                // Adding t staggers the jobs, so in any round the four threads run different MACs.
                const size_t j = static_cast<size_t>(t + round) % std::size(mac_jobs);
                const size_t m = static_cast<size_t>(round) % msgs.size();
                /* Alternately the shared method and one fetched here. */
                EVP_MAC *own = round % 2 == 0 ? EVP_MAC_fetch(nullptr, mac_jobs[j].name, nullptr) : nullptr;
                if (run_mac(own != nullptr ? own : shared[j], mac_jobs[j], msgs[m]) != mac_expected[j][m])
                    wrong++;
                EVP_MAC_free(own);
                // Each thread derives in 5 of its 40 rounds (round t, t+8, and so on up to t+32),
                // and k changes across them.
                if (round % 8 == t % 8) {
                    const int k = (t + round) % 3;
                    if (run_kdf(kdf_names[k], k) != kdf_expected[static_cast<size_t>(k)])
                        wrong++;
                }
                unsigned char out[32];
                unsigned int outl = 0;
                const Bytes &msg = msgs[m];
                // The one-shot HMAC with key k must agree with the shared fetched HMAC method
                // given the same one-byte key.
                if (HMAC(EVP_sha256(), "k", 1, msg.data(), msg.size(), out, &outl) == nullptr
                    || Bytes(out, out + outl) != run_mac(shared[0], Mac_job{"HMAC", "SHA256", 1}, msg))
                    wrong++;
            }
        });
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
    // The shared methods are freed only after every worker has joined.
    for (EVP_MAC *m : shared)
        EVP_MAC_free(m);
}

} // namespace
