// SPDX-License-Identifier: Apache-2.0
/*
 * Self-contained arrays: the builder (every kind of push, reuse, the length
 * checks, secrets in the secure heap), duplication, merging, and the wiping
 * of both blocks when an array is freed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/param_build.h>
#include <korvid/params.h>
#include <korvid/stack.h>

#include "crypto/internal/err.h"
#include "crypto/internal/param_build_set.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tests for parameter arrays that own their own storage, checked through the getters,
// KVD_PARAM_dup, KVD_PARAM_merge and KVD_PARAM_free. A KVD_PARAM_BLD collects pushes in order, and
// KVD_PARAM_BLD_to_param turns them into one array that ends in a KVD_PARAM_ALLOCATED_END entry.
// That end entry's data points at the separate block of secret values, or is null when no pushed
// value was secret. Global state is replaced in two places, so those checks run apart from the
// others: the secure-heap test runs in a child process, and the allocator-replacing bodies run in
// a fresh process by name. all_zero reports whether every one of n bytes is zero; n of 0 gives
// true.
bool all_zero(const void *p, size_t n)
{
    auto *c = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (c[i] != 0)
            return false;
    return true;
}

// Steps to the entry whose key is null and returns that entry, not one past it, so callers can
// read the end marker's data_type, data and data_size. The array must be terminated.
const KVD_PARAM *terminator(const KVD_PARAM *p)
{
    while (p->key != nullptr)
        p++;
    return p;
}

// BN_hex2bn is handed the number already made here, so the secure or plain choice is what the
// builder later sees. A failed parse is reported through EXPECT_GT, and the number is still
// returned.
BIGNUM *bn_hex(const char *hex, bool secure = false)
{
    BIGNUM *b = secure ? BN_secure_new() : BN_new();
    EXPECT_GT(BN_hex2bn(&b, hex), 0);
    return b;
}

// Pushes one entry of every kind, with no secure numbers, so the terminator's data must come out
// null. The loop then checks order, key identity, the unmodified marker and 8-byte alignment for
// every value.
TEST(ParamBuild, EveryPushReadsBack)
{
    KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
    ASSERT_NE(bld, nullptr);
    BIGNUM *bn = bn_hex("0102030405060708090A");
    char text[] = "text value";
    unsigned char octets[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    ASSERT_TRUE(KVD_PARAM_BLD_push_int(bld, "int", -7));
    ASSERT_TRUE(KVD_PARAM_BLD_push_uint(bld, "uint", 7u));
    ASSERT_TRUE(KVD_PARAM_BLD_push_long(bld, "long", LONG_MIN));
    ASSERT_TRUE(KVD_PARAM_BLD_push_ulong(bld, "ulong", ULONG_MAX));
    ASSERT_TRUE(KVD_PARAM_BLD_push_int32(bld, "int32", INT32_MIN));
    ASSERT_TRUE(KVD_PARAM_BLD_push_uint32(bld, "uint32", UINT32_MAX));
    ASSERT_TRUE(KVD_PARAM_BLD_push_int64(bld, "int64", INT64_MAX));
    ASSERT_TRUE(KVD_PARAM_BLD_push_uint64(bld, "uint64", 1));
    ASSERT_TRUE(KVD_PARAM_BLD_push_size_t(bld, "size_t", 99));
    ASSERT_TRUE(KVD_PARAM_BLD_push_time_t(bld, "time_t", -99));
    ASSERT_TRUE(KVD_PARAM_BLD_push_double(bld, "double", 0.25));
    ASSERT_TRUE(KVD_PARAM_BLD_push_BN(bld, "bn", bn));
    ASSERT_TRUE(KVD_PARAM_BLD_push_BN_pad(bld, "bn_pad", bn, 16));
    ASSERT_TRUE(KVD_PARAM_BLD_push_BN(bld, "bn_null", nullptr));
    ASSERT_TRUE(KVD_PARAM_BLD_push_utf8_string(bld, "utf8", text, 0));
    // A length of 0 takes the text's full length. A length of 4 copies only "text", which must
    // still read back as a terminated string.
    ASSERT_TRUE(KVD_PARAM_BLD_push_utf8_string(bld, "utf8_part", text, 4));
    ASSERT_TRUE(KVD_PARAM_BLD_push_utf8_ptr(bld, "utf8_ptr", text, 0));
    ASSERT_TRUE(KVD_PARAM_BLD_push_octet_string(bld, "octets", octets, sizeof(octets)));
    ASSERT_TRUE(KVD_PARAM_BLD_push_octet_ptr(bld, "octet_ptr", octets, sizeof(octets)));
    KVD_PARAM *params = KVD_PARAM_BLD_to_param(bld);
    ASSERT_NE(params, nullptr);

    // Must list the keys in exactly the order they were pushed. The ASSERT_LT in the loop stops
    // the walk if the array holds more entries than this list.
    const char *order[] = {"int",    "uint",      "long",     "ulong",  "int32",    "uint32", "int64",
                           "uint64", "size_t",    "time_t",   "double", "bn",       "bn_pad", "bn_null",
                           "utf8",   "utf8_part", "utf8_ptr", "octets", "octet_ptr"};
    size_t n = 0;
    for (const KVD_PARAM *p = params; p->key != nullptr; p++, n++) {
        ASSERT_LT(n, std::size(order));
        EXPECT_STREQ(p->key, order[n]);
        // Pointer equality, not just equal text: the array keeps the caller's key pointers, so the
        // key strings must outlive the array.
        EXPECT_EQ(p->key, order[n]) << "keys are not copied";
        EXPECT_EQ(p->return_size, KVD_PARAM_UNMODIFIED);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->data) % 8, 0U) << p->key;
    }
    EXPECT_EQ(n, std::size(order));
    const KVD_PARAM *end = terminator(params);
    EXPECT_EQ(end->data_type, unsigned(KVD_PARAM_ALLOCATED_END));
    EXPECT_EQ(end->data, nullptr);

    auto find = [&](const char *k) { return KVD_PARAM_locate_const(params, k); };
    int i = 0;
    unsigned int ui = 0;
    long l = 0;
    unsigned long ul = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    size_t sz = 0;
    time_t t = 0;
    double d = 0;
    EXPECT_TRUE(KVD_PARAM_get_int(find("int"), &i) && i == -7);
    EXPECT_TRUE(KVD_PARAM_get_uint(find("uint"), &ui) && ui == 7u);
    EXPECT_TRUE(KVD_PARAM_get_long(find("long"), &l) && l == LONG_MIN);
    EXPECT_TRUE(KVD_PARAM_get_ulong(find("ulong"), &ul) && ul == ULONG_MAX);
    EXPECT_TRUE(KVD_PARAM_get_int32(find("int32"), &i32) && i32 == INT32_MIN);
    EXPECT_TRUE(KVD_PARAM_get_uint32(find("uint32"), &u32) && u32 == UINT32_MAX);
    EXPECT_TRUE(KVD_PARAM_get_int64(find("int64"), &i64) && i64 == INT64_MAX);
    EXPECT_TRUE(KVD_PARAM_get_uint64(find("uint64"), &u64) && u64 == 1);
    EXPECT_TRUE(KVD_PARAM_get_size_t(find("size_t"), &sz) && sz == 99);
    EXPECT_TRUE(KVD_PARAM_get_time_t(find("time_t"), &t) && t == -99);
    EXPECT_TRUE(KVD_PARAM_get_double(find("double"), &d) && d == 0.25);
    // The int entry takes 4 bytes. The long entry is expected at 8, which holds where long is 64
    // bits.
    EXPECT_EQ(find("int")->data_size, 4U);
    EXPECT_EQ(find("long")->data_size, 8U);
    EXPECT_EQ(find("double")->data_type, unsigned(KVD_PARAM_REAL));

    BIGNUM *back = nullptr;
    ASSERT_TRUE(KVD_PARAM_get_BN(find("bn"), &back));
    EXPECT_EQ(BN_cmp(back, bn), 0);
    // "0102030405060708090A" is 20 hex digits, which is 10 bytes. The plain push stores exactly
    // that, the padded push keeps the full 16, and a null number leaves a 0-byte entry.
    EXPECT_EQ(find("bn")->data_size, 10U);
    ASSERT_TRUE(KVD_PARAM_get_BN(find("bn_pad"), &back));
    EXPECT_EQ(BN_cmp(back, bn), 0);
    EXPECT_EQ(find("bn_pad")->data_size, 16U);
    EXPECT_EQ(find("bn_null")->data_size, 0U);
    BN_free(back);

    const char *s = nullptr;
    EXPECT_TRUE(KVD_PARAM_get_utf8_string_ptr(find("utf8"), &s));
    EXPECT_STREQ(s, "text value");
    // The string push copies the text into the array, so its address differs from text. The
    // pointer push below keeps the caller's address itself.
    EXPECT_NE(s, text);
    EXPECT_TRUE(KVD_PARAM_get_utf8_string_ptr(find("utf8_part"), &s));
    EXPECT_STREQ(s, "text");
    EXPECT_TRUE(KVD_PARAM_get_utf8_ptr(find("utf8_ptr"), &s));
    EXPECT_EQ(s, text);
    const void *o = nullptr;
    size_t used = 0;
    EXPECT_TRUE(KVD_PARAM_get_octet_string_ptr(find("octets"), &o, &used));
    EXPECT_EQ(Bytes(static_cast<const unsigned char *>(o), static_cast<const unsigned char *>(o) + used),
              Bytes(octets, octets + sizeof(octets)));
    EXPECT_TRUE(KVD_PARAM_get_octet_ptr(find("octet_ptr"), &o, &used));
    // An octet pointer entry hands back the caller's own buffer and length, with no copy made.
    EXPECT_EQ(o, octets);
    EXPECT_EQ(used, sizeof(octets));

    KVD_PARAM_free(params);
    BN_free(bn);
    KVD_PARAM_BLD_free(bld);
}

// to_param empties the builder. The second array holds only "b", and a third call with nothing
// pushed still allocates an array that is just the ALLOCATED_END terminator. Both free functions
// must accept null.
TEST(ParamBuild, ReusableAfterToParam)
{
    KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
    ASSERT_TRUE(KVD_PARAM_BLD_push_int(bld, "a", 1));
    KVD_PARAM *first = KVD_PARAM_BLD_to_param(bld);
    ASSERT_TRUE(KVD_PARAM_BLD_push_int(bld, "b", 2));
    KVD_PARAM *second = KVD_PARAM_BLD_to_param(bld);
    KVD_PARAM *empty = KVD_PARAM_BLD_to_param(bld);
    ASSERT_TRUE(first && second && empty);
    EXPECT_STREQ(first[0].key, "a");
    EXPECT_EQ(first[1].key, nullptr);
    EXPECT_STREQ(second[0].key, "b");
    EXPECT_EQ(second[1].key, nullptr);
    EXPECT_EQ(empty[0].key, nullptr);
    EXPECT_EQ(empty[0].data_type, unsigned(KVD_PARAM_ALLOCATED_END));
    KVD_PARAM_free(first);
    KVD_PARAM_free(second);
    KVD_PARAM_free(empty);
    KVD_PARAM_BLD_free(bld);
    KVD_PARAM_BLD_free(nullptr);
    KVD_PARAM_free(nullptr);
}

// 0x010203 needs 3 bytes, so a pad of 2 fails with TOO_SMALL_BUFFER and a pad of 3 succeeds. Every
// string or pointer push longer than INT_MAX is refused. Failed pushes must add nothing to the
// builder.
TEST(ParamBuild, LengthChecksQueueErrors)
{
    KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
    BIGNUM *bn = bn_hex("010203");
    ERR_clear_error();
    EXPECT_FALSE(KVD_PARAM_BLD_push_BN_pad(bld, "n", bn, 2));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CRYPTO_R_TOO_SMALL_BUFFER);
    EXPECT_TRUE(KVD_PARAM_BLD_push_BN_pad(bld, "n", bn, 3));
    const char dummy[] = "x";
    ERR_clear_error();
    EXPECT_FALSE(KVD_PARAM_BLD_push_utf8_string(bld, "s", dummy, size_t(INT_MAX) + 1));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CRYPTO_R_STRING_TOO_LONG);
    EXPECT_FALSE(KVD_PARAM_BLD_push_octet_string(bld, "o", dummy, size_t(INT_MAX) + 1));
    EXPECT_FALSE(KVD_PARAM_BLD_push_utf8_ptr(bld, "p", const_cast<char *>(dummy), size_t(INT_MAX) + 1));
    EXPECT_FALSE(KVD_PARAM_BLD_push_octet_ptr(bld, "q", const_cast<char *>(dummy), size_t(INT_MAX) + 1));
    ERR_clear_error();
    /* Only the successful push made it. */
    KVD_PARAM *params = KVD_PARAM_BLD_to_param(bld);
    ASSERT_NE(params, nullptr);
    EXPECT_STREQ(params[0].key, "n");
    EXPECT_EQ(params[1].key, nullptr);
    KVD_PARAM_free(params);
    KVD_PARAM_BLD_free(bld);
    BN_free(bn);
}

/* With the secure heap on, secret values go to one secure block that the free wipes and returns. */
TEST(ParamBuild, SecretsLandInTheSecureHeap)
{
    // Runs in a child because CRYPTO_secure_malloc_init changes the whole process. used_before is
    // taken after secret_text is allocated, so the final comparison counts only the builder's own
    // secure use. priv (9 bytes, padded to 16) and pass (7 characters plus a terminator, 8) share
    // the secure block that starts at priv's data, giving 24. The scan looks for the secret bytes
    // in reverse order, matching how numbers are stored least significant byte first. It skips the
    // first 16 bytes, which the heap reuses for its links.
    KVD_IN_CHILD({
        ASSERT_NE(CRYPTO_secure_malloc_init(4096, 16), 0);
        BIGNUM *secret = bn_hex("112233445566778899", true);
        BIGNUM *pub = bn_hex("AABB");
        char *secret_text = static_cast<char *>(KORVID_secure_malloc(8));
        std::strcpy(secret_text, "hunter2");
        size_t used_before = CRYPTO_secure_used();

        KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
        ASSERT_TRUE(KVD_PARAM_BLD_push_BN(bld, "priv", secret));
        ASSERT_TRUE(KVD_PARAM_BLD_push_BN(bld, "pub", pub));
        ASSERT_TRUE(KVD_PARAM_BLD_push_utf8_string(bld, "pass", secret_text, 0));
        ASSERT_TRUE(KVD_PARAM_BLD_push_int(bld, "bits", 72));
        KVD_PARAM *params = KVD_PARAM_BLD_to_param(bld);
        ASSERT_NE(params, nullptr);

        const KVD_PARAM *priv = KVD_PARAM_locate_const(params, "priv");
        const KVD_PARAM *pass = KVD_PARAM_locate_const(params, "pass");
        EXPECT_EQ(CRYPTO_secure_allocated(priv->data), 1);
        EXPECT_EQ(CRYPTO_secure_allocated(pass->data), 1);
        EXPECT_EQ(CRYPTO_secure_allocated(KVD_PARAM_locate_const(params, "pub")->data), 0);
        EXPECT_EQ(CRYPTO_secure_allocated(KVD_PARAM_locate_const(params, "bits")->data), 0);
        const KVD_PARAM *end = terminator(params);
        EXPECT_EQ(end->data_type, unsigned(KVD_PARAM_ALLOCATED_END));
        EXPECT_EQ(end->data, priv->data);
        EXPECT_EQ(end->data_size, 16U + 8U); /* 9 bytes and 7 + 1 bytes, in 8-byte blocks */
        EXPECT_STREQ(static_cast<const char *>(pass->data), "hunter2");

        /* A duplicate keeps the secrets in the secure heap too. */
        KVD_PARAM *dup = KVD_PARAM_dup(params);
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(CRYPTO_secure_allocated(KVD_PARAM_locate_const(dup, "priv")->data), 1);
        EXPECT_EQ(CRYPTO_secure_allocated(KVD_PARAM_locate_const(dup, "pub")->data), 0);
        BIGNUM *back = nullptr;
        ASSERT_TRUE(KVD_PARAM_get_BN(KVD_PARAM_locate_const(dup, "priv"), &back));
        EXPECT_EQ(BN_cmp(back, secret), 0);
        BN_free(back);
        KVD_PARAM_free(dup);

        /*
         * Freed secure memory stays mapped, so the wipe can be seen: nothing
         * of either secret is left (a free block's first 16 bytes hold its
         * free-list links, the rest is zero).
         */
        auto *secret_block = static_cast<const unsigned char *>(end->data);
        size_t secret_size = end->data_size;
        KVD_PARAM_free(params);
        const Bytes left(secret_block, secret_block + secret_size);
        const Bytes priv_bytes = {0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        const std::string pass_text = "hunter2";
        EXPECT_EQ(std::search(left.begin(), left.end(), priv_bytes.begin(), priv_bytes.end()), left.end());
        EXPECT_EQ(std::search(left.begin(), left.end(), pass_text.begin(), pass_text.end()), left.end());
        EXPECT_TRUE(all_zero(secret_block + 16, secret_size - 16));
        EXPECT_EQ(CRYPTO_secure_used(), used_before);

        KVD_PARAM_BLD_free(bld);
        KORVID_secure_free(secret_text);
        BN_free(secret);
        BN_free(pub);
    });
}

// Each kvd_param_build_set_* call takes either a builder or an array. With a null builder it
// writes into the array entry that has the given key. An absent key counts as success, and nothing
// is written for it.
TEST(ParamBuild, SetOrPush)
{
    /* Array form: sets present keys, ignores absent ones. */
    int64_t l = 0;
    int i = 0;
    char text[8] = {};
    unsigned char bnbuf[8];
    // The 0xEE fill shows which bytes a setter left untouched. With a pad of 4 the number 0x0A0B
    // is written as 0B 0A 00 00, the entry's size shrinks to 4, and the last four bytes stay 0xEE.
    std::memset(bnbuf, 0xEE, sizeof(bnbuf));
    KVD_PARAM ps[] = {KVD_PARAM_construct_int("i", &i), KVD_PARAM_construct_int64("l", &l),
                      KVD_PARAM_construct_utf8_string("s", text, sizeof(text)),
                      KVD_PARAM_construct_BN("n", bnbuf, sizeof(bnbuf)), KVD_PARAM_construct_end()};
    BIGNUM *bn = bn_hex("0A0B");
    EXPECT_TRUE(kvd_param_build_set_int(nullptr, ps, "i", 5));
    EXPECT_TRUE(kvd_param_build_set_long(nullptr, ps, "l", -6));
    EXPECT_TRUE(kvd_param_build_set_utf8_string(nullptr, ps, "s", "str"));
    EXPECT_TRUE(kvd_param_build_set_int(nullptr, ps, "absent", 1));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(l, -6);
    EXPECT_STREQ(text, "str");
    /* The padded form shrinks the entry to exactly the requested size, and refuses a bigger one. */
    EXPECT_FALSE(kvd_param_build_set_bn_pad(nullptr, ps, "n", bn, 9));
    EXPECT_TRUE(kvd_param_build_set_bn_pad(nullptr, ps, "n", bn, 4));
    EXPECT_EQ(ps[3].data_size, 4U);
    EXPECT_EQ(Bytes(bnbuf, bnbuf + 8), (Bytes{0x0B, 0x0A, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));

    /* Builder form pushes; the multi-key form pairs names with the stack until either ends. */
    KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
    KORVID_SK *nums = KORVID_sk_new_null();
    BIGNUM *b1 = bn_hex("01"), *b2 = bn_hex("02"), *b3 = bn_hex("03");
    KORVID_sk_push(nums, b1);
    KORVID_sk_push(nums, b2);
    KORVID_sk_push(nums, b3);
    // Two names against three numbers: pairing stops at the null name, so b3 is never pushed and
    // the builder ends with i, o, k1 and k2.
    const char *names[] = {"k1", "k2", nullptr};
    EXPECT_TRUE(kvd_param_build_set_int(bld, nullptr, "i", 1));
    EXPECT_TRUE(kvd_param_build_set_octet_string(bld, nullptr, "o",
                                                 reinterpret_cast<const unsigned char *>("xy"), 2));
    EXPECT_TRUE(kvd_param_build_set_multi_key_bn(bld, nullptr, names, nums));
    KVD_PARAM *built = KVD_PARAM_BLD_to_param(bld);
    ASSERT_NE(built, nullptr);
    std::vector<std::string> keys;
    for (const KVD_PARAM *p = built; p->key != nullptr; p++)
        keys.push_back(p->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"i", "o", "k1", "k2"}));
    BIGNUM *back = nullptr;
    EXPECT_TRUE(KVD_PARAM_get_BN(KVD_PARAM_locate_const(built, "k2"), &back));
    EXPECT_TRUE(BN_is_word(back, 2));

    /* Array form of the multi-key setter skips names the array lacks. */
    unsigned char k2buf[2] = {};
    // This array has no "k1", so the first number is skipped. The second is written into k2buf
    // least significant byte first, which puts the value 2 in its first byte.
    KVD_PARAM only_k2[] = {KVD_PARAM_construct_BN("k2", k2buf, 2), KVD_PARAM_construct_end()};
    EXPECT_TRUE(kvd_param_build_set_multi_key_bn(nullptr, only_k2, names, nums));
    EXPECT_EQ(k2buf[0], 2);

    BN_free(back);
    KVD_PARAM_free(built);
    KVD_PARAM_BLD_free(bld);
    KORVID_sk_free(nums);
    BN_free(b1);
    BN_free(b2);
    BN_free(b3);
    BN_free(bn);
}

// A duplicate keeps each entry's key pointer, type, size and return_size, but gives every non-null
// value new storage. Changing the originals afterwards must not show through. A size-query entry
// with null data stays null in the copy.
TEST(ParamDup, CopiesValuesAndDescriptors)
{
    int32_t n = 42;
    char text[] = "abc";
    unsigned char raw[] = {1, 2, 3};
    const char *text_ptr = "pointed";
    KVD_PARAM src[] = {KVD_PARAM_construct_int32("n", &n), KVD_PARAM_construct_utf8_string("s", text, 3),
                       KVD_PARAM_construct_octet_string("o", raw, 3),
                       KVD_PARAM_construct_utf8_ptr("p", const_cast<char **>(&text_ptr), 7),
                       /* A size-query entry: no data to read. */
                       KVD_PARAM_construct_octet_string("query", nullptr, 16), KVD_PARAM_construct_end()};
    // A non-default return_size on the source shows that dup copies it rather than resetting it.
    src[0].return_size = 4;
    KVD_PARAM *dup = KVD_PARAM_dup(src);
    ASSERT_NE(dup, nullptr);
    // Covers the five data entries only; the copy's terminator is checked separately below.
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(src[i].key);
        EXPECT_EQ(dup[i].key, src[i].key);
        EXPECT_EQ(dup[i].data_type, src[i].data_type);
        EXPECT_EQ(dup[i].data_size, src[i].data_size);
        EXPECT_EQ(dup[i].return_size, src[i].return_size);
        if (src[i].data != nullptr) {
            EXPECT_NE(dup[i].data, src[i].data);
        }
    }
    EXPECT_EQ(dup[4].data, nullptr);
    n = 0;
    text[0] = 'X';
    int32_t v = 0;
    EXPECT_TRUE(KVD_PARAM_get_int32(&dup[0], &v));
    EXPECT_EQ(v, 42);
    EXPECT_STREQ(static_cast<const char *>(dup[1].data), "abc");
    EXPECT_EQ(std::memcmp(dup[2].data, raw, 3), 0);
    const char *p = nullptr;
    EXPECT_TRUE(KVD_PARAM_get_utf8_ptr(&dup[3], &p));
    // For a pointer entry the copy holds the same pointer value, so it still points at the
    // caller's text.
    EXPECT_EQ(p, text_ptr);
    EXPECT_EQ(terminator(dup)->data_type, unsigned(KVD_PARAM_ALLOCATED_END));
    KVD_PARAM_free(dup);
    EXPECT_EQ(KVD_PARAM_dup(nullptr), nullptr);
}

// Reads every value as an int, so it suits only arrays made entirely of int entries. A null array
// gives an empty list.
std::vector<std::pair<std::string, int>> entries(const KVD_PARAM *p)
{
    std::vector<std::pair<std::string, int>> r;
    for (; p != nullptr && p->key != nullptr; p++)
        r.emplace_back(p->key, *static_cast<const int *>(p->data));
    return r;
}

// merge sorts by key without regard to case, and a key in the second array replaces the same key
// in the first. That is why "B"=2 from a gives way to "b"=3 from b, and why "D" sorts after "c".
TEST(ParamMerge, SortedSecondWins)
{
    int one = 1, two = 2, three = 3, four = 4;
    KVD_PARAM a[] = {KVD_PARAM_construct_int("B", &two), KVD_PARAM_construct_int("a", &one),
                     KVD_PARAM_construct_int("c", &three), KVD_PARAM_construct_end()};
    KVD_PARAM b[] = {KVD_PARAM_construct_int("b", &three), KVD_PARAM_construct_int("D", &four),
                     KVD_PARAM_construct_end()};
    KVD_PARAM *m = KVD_PARAM_merge(a, b);
    using E = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(entries(m), (E{{"a", 1}, {"b", 3}, {"c", 3}, {"D", 4}}));
    /* Shallow: the merged entries share the inputs' data. */
    EXPECT_EQ(m[0].data, &one);
    KVD_PARAM_free(m);

    KVD_PARAM x[] = {KVD_PARAM_construct_int("a", &one), KVD_PARAM_construct_end()};
    KVD_PARAM y[] = {KVD_PARAM_construct_int("a", &two), KVD_PARAM_construct_end()};
    m = KVD_PARAM_merge(x, y);
    EXPECT_EQ(entries(m), (E{{"a", 2}}));
    KVD_PARAM_free(m);
    // With one side null, the other is simply sorted: a, B, c.
    m = KVD_PARAM_merge(nullptr, a);
    EXPECT_EQ(entries(m), (E{{"a", 1}, {"B", 2}, {"c", 3}}));
    KVD_PARAM_free(m);

    KVD_PARAM empty[] = {KVD_PARAM_construct_end()};
    EXPECT_EQ(KVD_PARAM_merge(nullptr, nullptr), nullptr);
    // Inputs with no entries give null rather than an empty array.
    EXPECT_EQ(KVD_PARAM_merge(empty, empty), nullptr);
    EXPECT_EQ(KVD_PARAM_merge(empty, nullptr), nullptr);
}

/* More entries than the merge takes fail instead of disappearing. */
TEST(ParamMerge, LimitIsEnforced)
{
    // The four-digit suffixes from 1000 make the names sort in push order and before "z". The
    // strings must live as long as big, because the entries keep pointers to them.
    std::vector<std::string> names;
    for (int i = 0; i < 129; i++)
        names.push_back("k" + std::to_string(1000 + i));
    int v = 0;
    std::vector<KVD_PARAM> big;
    for (const std::string &s : names)
        big.push_back(KVD_PARAM_construct_int(s.c_str(), &v));
    big.push_back(KVD_PARAM_construct_end());
    KVD_PARAM small[] = {KVD_PARAM_construct_int("z", &v), KVD_PARAM_construct_end()};

    ERR_clear_error();
    // One input with 129 entries makes the merge fail and queues TOO_MANY_RECORDS. This happens
    // whichever side the big input is on.
    EXPECT_EQ(KVD_PARAM_merge(big.data(), small), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CRYPTO_R_TOO_MANY_RECORDS);
    EXPECT_EQ(KVD_PARAM_merge(small, big.data()), nullptr);
    ERR_clear_error();

    // Dropping one entry leaves 128, and the merge then takes all 129 entries, with "z" sorting
    // last at index 128.
    big.erase(big.begin());
    KVD_PARAM *m = KVD_PARAM_merge(big.data(), small);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(entries(m).size(), 129U);
    EXPECT_STREQ(m[128].key, "z");
    KVD_PARAM_free(m);
}

/*
 * Without the secure heap, the free still wipes both blocks: the ordinary
 * one (array and values) and the block that stands in for secure memory.
 */
struct Watch {
    // Start of a block to check when it is freed.
    const void *block;
    // How many bytes from block must be zero.
    size_t len;
    // Result of the check made just before the block was released. It starts true when there is no
    // block to check.
    bool zero_at_free;
};
// Global, because the replaced free function gets no context from which to reach the test.
Watch watches[2];

// Installed as the library's free function. It compares each watched block's bytes while they are
// still readable, then releases the block.
void watching_free(void *p, const char *, int)
{
    for (Watch &w : watches)
        if (p != nullptr && p == w.block)
            w.zero_at_free = all_zero(p, w.len);
    std::free(p);
}

// Replaces the memory functions, so it only runs in a fresh process. It checks both an array made
// by to_param and a duplicate of one. BN_secure_new marks the number as secret even with no secure
// heap, so it still goes to the separate block.
KVD_FRESH_BODY(param_free_wipes_without_secure_heap)
{
    KVD_CHECK(CRYPTO_set_mem_functions(kvd_test::plain_malloc, kvd_test::plain_realloc, watching_free) == 1);
    for (bool use_dup : {false, true}) {
        BIGNUM *secret = BN_secure_new();
        KVD_CHECK(BN_hex2bn(&secret, "016EEEDED5894FFA98B19D3E") > 0);
        unsigned char key[] = {9, 9, 9, 9};
        KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
        KVD_CHECK(KVD_PARAM_BLD_push_BN(bld, "priv", secret));
        KVD_CHECK(KVD_PARAM_BLD_push_octet_string(bld, "key", key, sizeof(key)));
        KVD_PARAM *params = KVD_PARAM_BLD_to_param(bld);
        KVD_CHECK(params != nullptr);
        if (use_dup) {
            KVD_PARAM *d = KVD_PARAM_dup(params);
            KVD_PARAM_free(params);
            params = d;
        }
        const KVD_PARAM *end = terminator(params);
        // Covers every entry through the terminator, plus one 8-byte block past it, so the start
        // of the value area is checked too.
        watches[0] = {params,
                      size_t(reinterpret_cast<const unsigned char *>(end + 1)
                             - reinterpret_cast<const unsigned char *>(params))
                          + 8,
                      false};
        // The secret block from the terminator. If there is none, it counts as already wiped.
        watches[1] = {end->data, end->data_size, end->data == nullptr};
        KVD_PARAM_free(params);
        KVD_CHECK(watches[0].zero_at_free);
        KVD_CHECK(watches[1].zero_at_free);
        // Cleared so that a later free of a reused address is not taken for a watched block.
        watches[0] = watches[1] = {};
        KVD_PARAM_BLD_free(bld);
        BN_free(secret);
    }
}

TEST(ParamFree, WipesBothBlocksWithoutSecureHeap)
{
    // Runs the registered body by its name in a fresh process.
    EXPECT_TRUE(kvd_test::run_fresh("param_free_wipes_without_secure_heap"));
}

/* Every allocation of building, duplicating, merging and text conversion may fail, cleanly. */
KVD_FRESH_BODY(param_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    void *saved = nullptr;
    KVD_CHECK(err_shelve_state(&saved) == 1);
    // Each stage runs only if the stages before it succeeded, and every object is released
    // whatever point was reached. An allocation failure anywhere therefore ends in the same frees,
    // and the lambda reports whether all steps succeeded.
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        // Definitions for the text conversions. The "hex" key prefix names "o" with hex input, and
        // "i" has size 0, so its size comes from the value.
        static const KVD_PARAM defs[] = {{"o", KVD_PARAM_OCTET_STRING, nullptr, 0, 0},
                                         {"i", KVD_PARAM_INTEGER, nullptr, 0, 0},
                                         KVD_PARAM_END};
        char text[] = "text";
        KVD_PARAM_BLD *bld = KVD_PARAM_BLD_new();
        BIGNUM *bn = nullptr;
        int ok = bld != nullptr && BN_hex2bn(&bn, "016EEEDED5894FFA98B19D3E0D0E0F10") > 0
                 && KVD_PARAM_BLD_push_int(bld, "n", 1) && KVD_PARAM_BLD_push_BN(bld, "bn", bn)
                 && KVD_PARAM_BLD_push_utf8_string(bld, "s", text, 0);
        KVD_PARAM *built = ok ? KVD_PARAM_BLD_to_param(bld) : nullptr;
        KVD_PARAM *dup = built != nullptr ? KVD_PARAM_dup(built) : nullptr;
        KVD_PARAM *merged = dup != nullptr ? KVD_PARAM_merge(built, dup) : nullptr;
        KVD_PARAM oct = {}, num = {};
        void *copy = nullptr;
        // The integer text is beyond the 64-bit range, so it needs more than eight bytes.
        // get_octet_string with a null destination and a capacity of 0 allocates a copy.
        ok = merged != nullptr && KVD_PARAM_allocate_from_text(&oct, defs, "hexo", "01:02:03", 0, nullptr)
             && KVD_PARAM_allocate_from_text(&num, defs, "i", "-12345678901234567890", 0, nullptr)
             && KVD_PARAM_get_octet_string(&oct, &copy, 0, nullptr);
        KORVID_free(copy);
        KORVID_free(oct.data);
        KORVID_free(num.data);
        KVD_PARAM_free(merged);
        KVD_PARAM_free(dup);
        KVD_PARAM_free(built);
        BN_free(bn);
        KVD_PARAM_BLD_free(bld);
        return ok;
    }));
    err_unshelve_state(saved);
}

TEST(ParamBuild, AllocationFailures)
{
    // Runs the allocation-failure body by name in a fresh process.
    EXPECT_TRUE(kvd_test::run_fresh("param_allocation_failures"));
}

} // namespace
