// SPDX-License-Identifier: Apache-2.0
/*
 * GCM from many threads at once: one shared key schedule, a context per
 * thread, the GHASH and stitched engine choices made concurrently on first
 * use. Every thread checks the NIST answers it computes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <korvid/modes.h>

#include "ciphers/modes_support.h"
#include "crypto/internal/modes.h"
#include "support/cavp.h"

namespace {

TEST(ModesThreads, GcmWithSharedKeysGivesTheVectors)
{
    struct Case {
        // Expanded once and then shared by every thread that takes this case.
        AES_KEY ks;
        modes_test::Bytes iv, aad, pt, ct, tag;
    };
    std::vector<Case> cases;
    for (const auto &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/cavp-gcm/gcmEncryptExtIV128.rsp"))) {
        // Keeps the first 24 records that have a full 16-byte tag; the assertion below needs the
        // file to hold that many.
        if (r.bytes("Tag").size() == 16 && cases.size() < 24)
            cases.push_back({modes_test::aes_key(r.bytes("Key")), r.bytes("IV"), r.bytes("AAD"),
                             r.bytes("PT"), r.bytes("CT"), r.bytes("Tag")});
    }
    ASSERT_EQ(cases.size(), 24u);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&cases, &failures, t] {
            for (int round = 0; round < 20; round++) {
                // Each of the 8 threads walks the cases from its own offset: thread 3 in round 5
                // takes case 8.
                const Case &c = cases[static_cast<size_t>(t + round) % cases.size()];
                GCM128_CONTEXT ctx;
                // The context is new in each iteration, while the key schedule it points at is
                // shared by every thread.
                CRYPTO_gcm128_init(&ctx, const_cast<AES_KEY *>(&c.ks), modes_test::aes_enc());
                CRYPTO_gcm128_setiv(&ctx, c.iv.data(), c.iv.size());
                modes_test::Bytes ct(c.pt.size());
                // Short-circuit order: the AAD goes in before the data, and finish is given the
                // expected tag and must return 0, but it runs only when the ciphertext already
                // matched.
                const bool ok = CRYPTO_gcm128_aad(&ctx, c.aad.data(), c.aad.size()) == 0
                                && CRYPTO_gcm128_encrypt(&ctx, c.pt.data(), ct.data(), ct.size()) == 0
                                && ct == c.ct && CRYPTO_gcm128_finish(&ctx, c.tag.data(), 16) == 0;
                (void)kvd::gcm::stitched();
                if (!ok)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
