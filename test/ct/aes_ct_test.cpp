// SPDX-License-Identifier: Apache-2.0
/*
 * The portable AES engine with its key and data poisoned: under valgrind
 * (ctest's ct.aes) any branch or address that depends on them fails the
 * run. Results are unpoisoned before they are compared, so a plain run
 * checks them too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <korvid/aes.h>

#include "crypto/internal/aes.h"
#include "crypto/internal/ct_check.h"
#include "support/cavp.h"
#include "support/engines.h"

namespace {

using kvd_test::from_hex;
using kvd_test::to_hex;

/* FIPS 197 appendix C: one plaintext under 128-, 192- and 256-bit keys. */
const struct {
    const char *key, *cipher;
} fips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

AES_KEY secret_schedule(const std::vector<uint8_t> &key)
{
    std::vector<uint8_t> k = key;
    KVD_CT_POISON(k.data(), k.size());
    AES_KEY ks;
    EXPECT_EQ(AES_set_encrypt_key(k.data(), static_cast<int>(8 * k.size()), &ks), 0);
    return ks;
}

TEST(CtAes, KeySetupAndSingleBlocks)
{
    const std::vector<uint8_t> plain = from_hex("00112233445566778899aabbccddeeff");
    for (const auto &c : fips197) {
        AES_KEY ks = secret_schedule(from_hex(c.key));
        uint8_t buf[16];
        std::memcpy(buf, plain.data(), 16);
        KVD_CT_POISON(buf, 16);
        AES_encrypt(buf, buf, &ks);
        KVD_CT_UNPOISON(buf, 16);
        EXPECT_EQ(to_hex(buf, 16), c.cipher);

        KVD_CT_POISON(buf, 16);
        AES_decrypt(buf, buf, &ks);
        KVD_CT_UNPOISON(buf, 16);
        EXPECT_EQ(to_hex(buf, 16), to_hex(plain));
    }
}

/* The bulk paths batch several blocks; each must agree with the block function on secret data. */
TEST(CtAes, BulkFunctions)
{
    kvd_test::Engine_scope portable(kvd_test::engine_portable(kvd::engine::Id::aes));
    const kvd::aes::Fns &f = kvd::aes::engine();
    AES_KEY ks = secret_schedule(from_hex(fips197[2].key));
    uint8_t data[16 * 7], iv[16], want[sizeof(data)], got[sizeof(data)];
    for (size_t i = 0; i < sizeof(data); i++)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memset(iv, 0x5A, sizeof(iv));

    KVD_CT_POISON(data, sizeof(data));
    for (size_t off = 0; off < sizeof(data); off += 16)
        AES_encrypt(data + off, want + off, &ks);
    f.ecb(data, got, sizeof(data), &ks, AES_ENCRYPT);
    KVD_CT_UNPOISON(want, sizeof(want));
    KVD_CT_UNPOISON(got, sizeof(got));
    EXPECT_EQ(to_hex(got, sizeof(got)), to_hex(want, sizeof(want)));

    /* CBC there and back, and the counter stream applied twice, give the data again. */
    uint8_t ivec[16];
    std::memcpy(ivec, iv, 16);
    f.cbc(data, got, sizeof(data), &ks, ivec, AES_ENCRYPT);
    std::memcpy(ivec, iv, 16);
    f.cbc(got, got, sizeof(got), &ks, ivec, AES_DECRYPT);
    f.ctr32(got, got, sizeof(got) / 16, &ks, iv);
    f.ctr32(got, got, sizeof(got) / 16, &ks, iv);
    KVD_CT_UNPOISON(got, sizeof(got));
    KVD_CT_UNPOISON(data, sizeof(data));
    for (size_t i = 0; i < sizeof(data); i++)
        ASSERT_EQ(got[i], static_cast<uint8_t>(i * 7 + 3)) << i;
}

} // namespace
