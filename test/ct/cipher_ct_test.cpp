// SPDX-License-Identifier: Apache-2.0
/*
 * Cipher padding checks with the decrypted bytes poisoned: under valgrind (ctest's ct.cipher)
 * a branch or an address that depends on the padding or the MAC position fails the run. The
 * verdicts are unpoisoned before they are compared, so a plain run checks them too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <korvid/crypto.h>

#include "crypto/internal/ct_check.h"
#include "providers/implementations/ciphers/ciphercommon.h"

namespace {

/* Good and bad PKCS#7 blocks: the check runs the same code for both. */
TEST(CtCipher, PkcsUnpadding)
{
    const struct {
        uint8_t last;
        int corrupt;
        bool good;
    } cases[] = {{1, -1, true},  {16, -1, true},  {7, -1, true},
                 {0, -1, false}, {17, -1, false}, {7, 10, false}};
    for (const auto &c : cases) {
        unsigned char block[16];
        std::memset(block, c.last, sizeof(block));
        if (c.corrupt >= 0)
            block[c.corrupt] ^= 0x40;
        size_t len = sizeof(block);
        KVD_CT_POISON(block, sizeof(block));
        int ok = kvd_cipher_unpadblock(block, &len, sizeof(block));
        KVD_CT_UNPOISON(&len, sizeof(len));
        EXPECT_EQ(ok == 1, c.good) << int(c.last);
        if (c.good)
            EXPECT_EQ(len, 16u - c.last);
    }
}

/* A TLS 1.0 record after decryption: payload, MAC, padding; the MAC is taken out by rotation. */
TEST(CtCipher, TlsRecordUnpaddingAndMac)
{
    constexpr size_t mac_size = 20;
    for (size_t payload : {0, 5, 16, 33, 300}) {
        for (bool bad : {false, true}) {
            std::vector<unsigned char> rec(payload);
            for (size_t i = 0; i < payload; i++)
                rec[i] = static_cast<unsigned char>(i * 7);
            unsigned char mac[mac_size];
            for (size_t i = 0; i < mac_size; i++)
                mac[i] = static_cast<unsigned char>(0xC0 + i);
            rec.insert(rec.end(), mac, mac + mac_size);
            size_t pad = 16 - rec.size() % 16;
            rec.insert(rec.end(), pad, static_cast<unsigned char>(pad - 1));
            if (bad)
                rec[rec.size() - pad] ^= 1;

            size_t len = rec.size();
            unsigned char *got = nullptr;
            int alloced = 0;
            KVD_CT_POISON(rec.data(), rec.size());
            int ok = tls1_cbc_remove_padding_and_mac(&len, rec.size(), rec.data(), &got, &alloced, 16,
                                                     mac_size, 0, nullptr);
            ASSERT_EQ(ok, 1);
            ASSERT_NE(got, nullptr);
            KVD_CT_UNPOISON(&len, sizeof(len));
            KVD_CT_UNPOISON(got, mac_size);
            const bool same = std::memcmp(got, mac, mac_size) == 0;
            if (bad) {
                EXPECT_FALSE(same) << payload;
            } else {
                EXPECT_TRUE(same) << payload;
                EXPECT_EQ(len, payload);
            }
            if (alloced)
                KORVID_free(got);
        }
    }
}

} // namespace
