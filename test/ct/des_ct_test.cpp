// SPDX-License-Identifier: Apache-2.0
/*
 * DES with its key and data poisoned: under valgrind (ctest's ct.des) any
 * branch or address that depends on them fails the run. Results are
 * unpoisoned before they are compared, so a plain run checks them too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <korvid/des.h>

#include "crypto/internal/ct_check.h"

namespace {

/* A block as the DES functions take it: two words, each read least significant byte first. */
void to_words(const uint8_t *b, DES_LONG *w)
{
    for (int i = 0; i < 2; i++)
        w[i] = DES_LONG(b[4 * i]) | DES_LONG(b[4 * i + 1]) << 8 | DES_LONG(b[4 * i + 2]) << 16
               | DES_LONG(b[4 * i + 3]) << 24;
}

void schedule(const uint8_t *key, DES_key_schedule *ks)
{
    DES_cblock k;
    std::memcpy(k, key, sizeof(k));
    KVD_CT_POISON(k, sizeof(k));
    DES_set_key_unchecked(&k, ks);
}

/* The worked example of FIPS 46's companion literature (key 133457799BBCDFF1), and an all-zero key. */
TEST(CtDes, SingleBlockBothWays)
{
    const struct {
        uint8_t key[8], plain[8], cipher[8];
    } cases[] = {
        {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}},
        {{0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0x8C, 0xA6, 0x4D, 0xE9, 0xC1, 0xB1, 0x23, 0xA7}},
    };
    for (const auto &c : cases) {
        DES_key_schedule ks;
        schedule(c.key, &ks);
        DES_LONG plain[2], cipher[2], data[2];
        to_words(c.plain, plain);
        to_words(c.cipher, cipher);

        std::memcpy(data, plain, sizeof(data));
        KVD_CT_POISON(data, sizeof(data));
        DES_encrypt1(data, &ks, DES_ENCRYPT);
        KVD_CT_UNPOISON(data, sizeof(data));
        EXPECT_EQ(data[0], cipher[0]);
        EXPECT_EQ(data[1], cipher[1]);

        KVD_CT_POISON(data, sizeof(data));
        DES_encrypt1(data, &ks, DES_DECRYPT);
        KVD_CT_UNPOISON(data, sizeof(data));
        EXPECT_EQ(data[0], plain[0]);
        EXPECT_EQ(data[1], plain[1]);
    }
}

/* Triple DES with three secret keys round-trips; with one key thrice it is single DES. */
TEST(CtDes, TripleBlock)
{
    const uint8_t k1[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t k2[8] = {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
    const uint8_t k3[8] = {0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    const uint8_t block[8] = {0x54, 0x68, 0x65, 0x20, 0x71, 0x75, 0x66, 0x63};
    DES_key_schedule ks1, ks2, ks3;
    schedule(k1, &ks1);
    schedule(k2, &ks2);
    schedule(k3, &ks3);
    DES_LONG plain[2], data[2], single[2];
    to_words(block, plain);

    std::memcpy(data, plain, sizeof(data));
    KVD_CT_POISON(data, sizeof(data));
    DES_encrypt3(data, &ks1, &ks2, &ks3);
    DES_decrypt3(data, &ks1, &ks2, &ks3);
    KVD_CT_UNPOISON(data, sizeof(data));
    EXPECT_EQ(data[0], plain[0]);
    EXPECT_EQ(data[1], plain[1]);

    std::memcpy(data, plain, sizeof(data));
    std::memcpy(single, plain, sizeof(single));
    KVD_CT_POISON(data, sizeof(data));
    KVD_CT_POISON(single, sizeof(single));
    DES_encrypt3(data, &ks1, &ks1, &ks1);
    DES_encrypt1(single, &ks1, DES_ENCRYPT);
    KVD_CT_UNPOISON(data, sizeof(data));
    KVD_CT_UNPOISON(single, sizeof(single));
    EXPECT_EQ(data[0], single[0]);
    EXPECT_EQ(data[1], single[1]);
    EXPECT_FALSE(data[0] == plain[0] && data[1] == plain[1]);
}

} // namespace
