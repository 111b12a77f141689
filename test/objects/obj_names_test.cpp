// SPDX-License-Identifier: Apache-2.0
/*
 * The name registry (aliases, case, types with their own functions, removal,
 * sorted iteration, clean-up) and the signature cross-reference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/objects.h>

#include "crypto/internal/objects.h"
#include "support/fork.h"

namespace {

// TearDown clears every type with -1. Each test therefore starts with an empty registry and, as
// UsableAgainAfterFullCleanup shows, with new_index numbering back at 7, which
// OwnTypesHaveTheirOwnFunctions relies on.
class ObjName : public ::testing::Test {
protected:
    void TearDown() override { OBJ_NAME_cleanup(-1); }
};

TEST_F(ObjName, NamesAreCaseInsensitivePerType)
{
    ASSERT_TRUE(OBJ_NAME_add("SHA256", OBJ_NAME_TYPE_MD_METH, "sha256 digest"));
    ASSERT_TRUE(OBJ_NAME_add("SHA256", OBJ_NAME_TYPE_CIPHER_METH, "not a digest"));
    // Default types compare names without regard to case, so 'sha256' and 'Sha256' find records
    // stored as 'SHA256'. Each type keeps its own record under the same name.
    EXPECT_STREQ(OBJ_NAME_get("sha256", OBJ_NAME_TYPE_MD_METH), "sha256 digest");
    EXPECT_STREQ(OBJ_NAME_get("Sha256", OBJ_NAME_TYPE_CIPHER_METH), "not a digest");
    // A type with nothing under the name, and a null name, both give nullptr.
    EXPECT_EQ(OBJ_NAME_get("sha256", OBJ_NAME_TYPE_PKEY_METH), nullptr);
    EXPECT_EQ(OBJ_NAME_get(nullptr, OBJ_NAME_TYPE_MD_METH), nullptr);

    /* Same name and type: the record is replaced. */
    ASSERT_TRUE(OBJ_NAME_add("sha256", OBJ_NAME_TYPE_MD_METH, "replacement"));
    // The lower-case add replaced the record, so the upper-case lookup sees the new data.
    EXPECT_STREQ(OBJ_NAME_get("SHA256", OBJ_NAME_TYPE_MD_METH), "replacement");
}

TEST_F(ObjName, AliasesAreFollowedAtMostTenTimes)
{
    /* n0 is the real name; nK is an alias of n(K-1). */
    /* The registry keeps the caller's strings. */
    static const char *const names[] = {"n0", "n1", "n2", "n3", "n4",  "n5",
                                        "n6", "n7", "n8", "n9", "n10", "n11"};
    // n0 holds the data, and n1 to n11 each alias the one before, building a chain of eleven hops.
    ASSERT_TRUE(OBJ_NAME_add(names[0], OBJ_NAME_TYPE_MD_METH, "value"));
    for (int i = 1; i <= 11; i++)
        ASSERT_TRUE(OBJ_NAME_add(names[i], OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, names[i - 1]));
    EXPECT_STREQ(OBJ_NAME_get("n1", OBJ_NAME_TYPE_MD_METH), "value");
    // n10 is ten hops from n0 and resolves. n11 needs eleven hops, one over the limit, so it comes
    // back nullptr.
    EXPECT_STREQ(OBJ_NAME_get("n10", OBJ_NAME_TYPE_MD_METH), "value");
    EXPECT_EQ(OBJ_NAME_get("n11", OBJ_NAME_TYPE_MD_METH), nullptr);
    /* With the alias bit the record's own data comes back. */
    EXPECT_STREQ(OBJ_NAME_get("n11", OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS), "n10");
    // n0 is not an alias, so with the alias bit its own data comes back unchanged.
    EXPECT_STREQ(OBJ_NAME_get("n0", OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS), "value");
}

// A copy of what the free callback received, stored as std::string so the checks don't depend on
// the registry's pointers after the free.
struct Freed {
    std::string name;
    int type;
    std::string data;
};
// Global because the callback gets only name, type and data. It outlives each test, so the test
// clears it first.
std::vector<Freed> freed;

void record_free(const char *name, int type, const char *data)
{
    freed.push_back({name, type, data});
}

TEST_F(ObjName, OwnTypesHaveTheirOwnFunctions)
{
    freed.clear();
    // Giving the type its own strcmp comparison makes its names case-sensitive. With the fixture's
    // reset, the first new index is 7 and the next is 8.
    int t = OBJ_NAME_new_index(
        nullptr, [](const char *a, const char *b) { return strcmp(a, b); }, record_free);
    EXPECT_EQ(t, 7);
    EXPECT_EQ(OBJ_NAME_new_index(nullptr, nullptr, nullptr), 8);

    ASSERT_TRUE(OBJ_NAME_add("Name", t, "first"));
    ASSERT_TRUE(OBJ_NAME_add("name", t, "second")) << "case matters for this type";
    EXPECT_STREQ(OBJ_NAME_get("Name", t), "first");
    EXPECT_EQ(OBJ_NAME_get("NAME", t), nullptr);
    // 'Name' and 'name' are distinct under strcmp, so neither add replaced anything.
    EXPECT_TRUE(freed.empty());

    ASSERT_TRUE(OBJ_NAME_add("Name", t, "third"));
    // Replacing 'Name' calls the type's free function once, with the old data 'first'.
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].name, "Name");
    EXPECT_EQ(freed[0].type, t);
    EXPECT_EQ(freed[0].data, "first");

    // The alias bit is stripped and the first remove succeeds. The second finds nothing and
    // returns 0, and only the first adds a free.
    EXPECT_EQ(OBJ_NAME_remove("Name", t | OBJ_NAME_ALIAS), 1) << "the alias bit is ignored";
    EXPECT_EQ(OBJ_NAME_remove("Name", t), 0);
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[1].data, "third");
    EXPECT_EQ(OBJ_NAME_get("Name", t), nullptr);

    /* Default types have no free function, so replacing there calls nothing. */
    ASSERT_TRUE(OBJ_NAME_add("x", OBJ_NAME_TYPE_MD_METH, "a"));
    ASSERT_TRUE(OBJ_NAME_add("X", OBJ_NAME_TYPE_MD_METH, "b"));
    // 'X' replaced 'x' under the case-insensitive type, yet freed stays at 2.
    EXPECT_EQ(freed.size(), 2u);

    /* Clearing everything frees the remaining record of the own type. */
    OBJ_NAME_cleanup(-1);
    // Only 'second' is left under t here, so full cleanup adds exactly one entry.
    ASSERT_EQ(freed.size(), 3u);
    EXPECT_EQ(freed[2].data, "second");
}

TEST_F(ObjName, IterationByTypeAndSortedByName)
{
    for (const char *n : {"delta", "Bravo", "alpha", "Charlie"})
        ASSERT_TRUE(OBJ_NAME_add(n, OBJ_NAME_TYPE_CIPHER_METH, n));
    ASSERT_TRUE(OBJ_NAME_add("echo", OBJ_NAME_TYPE_MD_METH, "echo"));

    std::vector<std::string> seen;
    auto collect = [](const OBJ_NAME *on, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(on->name);
    };
    OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_CIPHER_METH, collect, &seen);
    // Sorting is by byte value, so capitalised names come first: 'Bravo' and 'Charlie' precede
    // 'alpha' and 'delta'. 'echo' is under another type and isn't visited.
    EXPECT_EQ(seen, (std::vector<std::string>{"Bravo", "Charlie", "alpha", "delta"}));

    seen.clear();
    OBJ_NAME_do_all(OBJ_NAME_TYPE_CIPHER_METH, collect, &seen);
    // do_all gives no fixed order, so only the count is checked.
    EXPECT_EQ(seen.size(), 4u);

    /* Clearing one type keeps the others. */
    OBJ_NAME_cleanup(OBJ_NAME_TYPE_CIPHER_METH);
    seen.clear();
    OBJ_NAME_do_all(OBJ_NAME_TYPE_CIPHER_METH, collect, &seen);
    EXPECT_TRUE(seen.empty());
    // The MD record survives cleanup of the cipher type and is still found without regard to case.
    EXPECT_STREQ(OBJ_NAME_get("ECHO", OBJ_NAME_TYPE_MD_METH), "echo");
}

TEST_F(ObjName, UsableAgainAfterFullCleanup)
{
    ASSERT_TRUE(OBJ_NAME_add("before", OBJ_NAME_TYPE_MD_METH, "1"));
    OBJ_NAME_cleanup(-1);
    EXPECT_EQ(OBJ_NAME_get("before", OBJ_NAME_TYPE_MD_METH), nullptr);
    ASSERT_TRUE(OBJ_NAME_add("after", OBJ_NAME_TYPE_MD_METH, "2"));
    EXPECT_STREQ(OBJ_NAME_get("after", OBJ_NAME_TYPE_MD_METH), "2");
    // Numbering of new types starts again at 7 after full cleanup.
    EXPECT_EQ(OBJ_NAME_new_index(nullptr, nullptr, nullptr), 7);
}

TEST(ObjSigid, BuiltInRowsBothWays)
{
    int dig = -1, key = -1, sig = -1;
    // The forward lookup turns a signature NID into its digest and key NIDs. The reverse lookup
    // turns (digest, key) back into the signature NID.
    ASSERT_EQ(OBJ_find_sigid_algs(NID_sha256WithRSAEncryption, &dig, &key), 1);
    EXPECT_EQ(dig, 672);
    EXPECT_EQ(key, 6);
    ASSERT_EQ(OBJ_find_sigid_by_algs(&sig, 672, 6), 1);
    EXPECT_EQ(sig, 668);
    // A row may leave the digest as NID_undef, as this one does, and either output pointer may be
    // null.
    ASSERT_EQ(OBJ_find_sigid_algs(NID_ED25519, &dig, nullptr), 1);
    EXPECT_EQ(dig, NID_undef);
    EXPECT_EQ(OBJ_find_sigid_algs(NID_commonName, &dig, &key), 0);
    EXPECT_EQ(OBJ_find_sigid_by_algs(&sig, NID_sha256, NID_commonName), 0);
    EXPECT_EQ(OBJ_find_sigid_algs(NID_ecdsa_with_SHA384, nullptr, &key), 1);
    EXPECT_EQ(key, NID_id_ecPublicKey);
    EXPECT_EQ(OBJ_find_sigid_by_algs(&sig, NID_sm3, NID_sm2), 1);
    EXPECT_EQ(sig, NID_SM2_with_SM3);

    /* Every row that fixes its digest is found again from (digest, key). */
    int rows = 0, reversible = 0;
    // Scans every built-in NID below 1248. Rows whose digest is NID_undef are counted but get no
    // reverse check, so 49 rows minus the 5 without a digest leaves 44.
    for (int nid = 1; nid < 1248; nid++) {
        if (!OBJ_find_sigid_algs(nid, &dig, &key))
            continue;
        rows++;
        if (dig == NID_undef)
            continue;
        reversible++;
        ASSERT_EQ(OBJ_find_sigid_by_algs(&sig, dig, key), 1) << nid;
        EXPECT_EQ(sig, nid);
    }
    EXPECT_EQ(rows, 49);
    EXPECT_EQ(reversible, 44);
}

TEST(ObjSigid, RuntimeRowsComeFirst)
{
    // Added rows change process-wide state, so this runs in a child. A runtime row for an existing
    // signature NID takes precedence in both directions until OBJ_sigid_free drops the runtime
    // rows and the built-in digest answers again.
    KVD_IN_CHILD({
        int dig = 0, key = 0, sig = 0;
        ASSERT_EQ(OBJ_add_sigid(2000, 2001, 2002), 1);
        ASSERT_EQ(OBJ_add_sigid(1990, 1991, 1992), 1);
        ASSERT_EQ(OBJ_add_sigid(NID_sha256WithRSAEncryption, NID_sha384, NID_rsaEncryption), 1);
        EXPECT_EQ(OBJ_find_sigid_algs(2000, &dig, &key), 1);
        EXPECT_EQ(dig, 2001);
        EXPECT_EQ(key, 2002);
        EXPECT_EQ(OBJ_find_sigid_by_algs(&sig, 1991, 1992), 1);
        EXPECT_EQ(sig, 1990);
        EXPECT_EQ(OBJ_find_sigid_algs(NID_sha256WithRSAEncryption, &dig, nullptr), 1);
        EXPECT_EQ(dig, NID_sha384);
        EXPECT_EQ(OBJ_find_sigid_by_algs(&sig, NID_sha384, NID_rsaEncryption), 1);
        EXPECT_EQ(sig, NID_sha256WithRSAEncryption);

        OBJ_sigid_free();
        EXPECT_EQ(OBJ_find_sigid_algs(2000, &dig, &key), 0);
        EXPECT_EQ(OBJ_find_sigid_algs(NID_sha256WithRSAEncryption, &dig, nullptr), 1);
        EXPECT_EQ(dig, NID_sha256);
    });
}

} // namespace
