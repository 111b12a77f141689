// SPDX-License-Identifier: Apache-2.0
/*
 * Objects added at run time: creation and its refusals, reading definitions
 * from a stream, direct additions (including keys that collide), teardown,
 * and all of it under allocation failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/objects.h>

#include "crypto/internal/objects.h"
#include "obj_test_util.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

using obj_test::last_error;

/* Every case here changes the process-wide table, so each runs in a child. */

TEST(ObjRuntime, CreateAssignsFreshNidsAndRefusesKnownOnes)
{
    KVD_IN_CHILD({
        EXPECT_EQ(OBJ_create("1.2.3.4", "CN", "new long name"), 0);
        EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_OID_EXISTS));
        EXPECT_EQ(OBJ_create("1.2.3.4", "newShort", "commonName"), 0);
        EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_OID_EXISTS));
        EXPECT_EQ(OBJ_create("2.5.4.3", "newShort", "new long name"), 0);
        EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_OID_EXISTS));
        /* Names cannot stand in for the identifier. */
        EXPECT_EQ(OBJ_create("commonName", "newShort", "new long name"), 0);
        EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_ASN1, ASN1_R_FIRST_NUM_TOO_LARGE));

        ASSERT_EQ(OBJ_create("1.2.3.4", "newShort", "new long name"), 1248);
        EXPECT_EQ(OBJ_create("1.2.3.4", "otherShort", "other long name"), 0);
        EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_OID_EXISTS));
        EXPECT_EQ(OBJ_create("1.2.3.5", "newShort", nullptr), 0) << "short name taken";
        ERR_clear_error();

        EXPECT_EQ(OBJ_sn2nid("newShort"), 1248);
        EXPECT_EQ(OBJ_ln2nid("new long name"), 1248);
        EXPECT_EQ(OBJ_txt2nid("1.2.3.4"), 1248);
        EXPECT_STREQ(OBJ_nid2sn(1248), "newShort");
        EXPECT_STREQ(OBJ_nid2ln(1248), "new long name");

        /* Decoding its DER yields the entered object, whose names print. */
        const unsigned char der[] = {0x06, 0x03, 0x2A, 0x03, 0x04};
        const unsigned char *p = der;
        ASN1_OBJECT *o = d2i_ASN1_OBJECT(nullptr, &p, sizeof(der));
        EXPECT_EQ(o, OBJ_nid2obj(1248));
        char buf[32];
        EXPECT_EQ(OBJ_obj2txt(buf, sizeof(buf), o, 0), 13);
        EXPECT_STREQ(buf, "new long name");
        ASN1_OBJECT_free(o);
        EXPECT_STREQ(OBJ_nid2sn(1248), "newShort") << "entered objects are never freed by callers";

        /* Fresh NIDs continue after the ones handed out. */
        EXPECT_EQ(OBJ_new_nid(5), 1249);
        EXPECT_EQ(OBJ_create("1.2.3.6", nullptr, nullptr), 1254);
        EXPECT_EQ(OBJ_nid2sn(1254), nullptr);
        EXPECT_EQ(OBJ_nid2obj(1250), nullptr);
        EXPECT_EQ(last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID));

        /* Teardown forgets them all. */
        kvd::obj_cleanup();
        EXPECT_EQ(OBJ_sn2nid("newShort"), NID_undef);
        EXPECT_EQ(OBJ_nid2obj(1248), nullptr);
        EXPECT_EQ(OBJ_txt2nid("1.2.3.4"), NID_undef);
        ERR_clear_error();
    });
}

TEST(ObjRuntime, CreatesObjectsFromLines)
{
    KVD_IN_CHILD({
        const char text[] = "1.2.3.10 shortA Long name A\n"
                            "1.2.3.11   shortB\n"
                            "1.2.3.12\n"
                            "1.2.3.13 shortD\tlong\tD\n"
                            "#stops here\n"
                            "1.2.3.14 shortE\n";
        BIO *in = BIO_new_mem_buf(text, -1);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(OBJ_create_objects(in), 4);
        BIO_free(in);

        int a = OBJ_txt2nid("1.2.3.10");
        EXPECT_STREQ(OBJ_nid2sn(a), "shortA");
        EXPECT_STREQ(OBJ_nid2ln(a), "Long name A");
        int b = OBJ_txt2nid("1.2.3.11");
        EXPECT_STREQ(OBJ_nid2sn(b), "shortB");
        EXPECT_EQ(OBJ_nid2ln(b), nullptr);
        int c = OBJ_txt2nid("1.2.3.12");
        EXPECT_NE(c, NID_undef);
        EXPECT_EQ(OBJ_nid2sn(c), nullptr);
        EXPECT_EQ(OBJ_nid2ln(c), nullptr) << "no long name left over from an earlier line";
        EXPECT_STREQ(OBJ_nid2ln(OBJ_sn2nid("shortD")), "long\tD");
        EXPECT_EQ(OBJ_sn2nid("shortE"), NID_undef);

        /* A failed creation stops the reading. */
        in = BIO_new_mem_buf("1.2.3.20 fresh\n1.2.3.10 again\n1.2.3.21 never\n", -1);
        EXPECT_EQ(OBJ_create_objects(in), 1);
        EXPECT_EQ(OBJ_sn2nid("never"), NID_undef);
        BIO_free(in);
        ERR_clear_error();
        kvd::obj_cleanup();
    });
}

TEST(ObjRuntime, AddingTableObjectsAndCollidingKeys)
{
    // Adding a built-in object returns its NID and leaves the shared object in place. Of two
    // separately built objects with the same NID, OID and names, the second replaces the first in
    // every lookup. The first pointer stays readable, and the caller's a and b can be freed
    // because the table keeps its own copies. Cleanup drops 5000 but keeps built-in entries.
    KVD_IN_CHILD({
        /* A table object is entered as a copy; the shared one is left alone. */
        ASN1_OBJECT *cn = OBJ_nid2obj(NID_commonName);
        EXPECT_EQ(OBJ_add_object(cn), NID_commonName);
        EXPECT_EQ(OBJ_nid2obj(NID_commonName), cn);
        EXPECT_EQ(OBJ_txt2obj("2.5.4.3", 1), cn);

        /* A later object with the same keys replaces the earlier in every index. */
        unsigned char content[] = {0x2A, 0x03, 0x07};
        ASN1_OBJECT *a = ASN1_OBJECT_create(5000, content, sizeof(content), "dupS", "dup L");
        ASN1_OBJECT *b = ASN1_OBJECT_create(5000, content, sizeof(content), "dupS", "dup L");
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_EQ(OBJ_add_object(a), 5000);
        ASN1_OBJECT *first = OBJ_nid2obj(5000);
        EXPECT_EQ(OBJ_add_object(b), 5000);
        ASN1_OBJECT *second = OBJ_nid2obj(5000);
        EXPECT_NE(first, second);
        EXPECT_STREQ(OBJ_nid2sn(5000), "dupS");
        EXPECT_STREQ(first->sn, "dupS") << "a replaced object stays valid for holders";
        ASN1_OBJECT_free(a);
        ASN1_OBJECT_free(b);

        kvd::obj_cleanup();
        EXPECT_EQ(OBJ_nid2obj(5000), nullptr);
        EXPECT_STREQ(OBJ_nid2sn(NID_commonName), "CN");
        ERR_clear_error();
    });
}

TEST(ObjBsearch, FindsAndReportsPositions)
{
    // The input is sorted and holds three equal keys, so a plain search may land on any of v[1] to
    // v[3].
    const int v[] = {1, 3, 3, 3, 7};
    auto cmp = [](const void *a, const void *b) {
        return *static_cast<const int *>(a) - *static_cast<const int *>(b);
    };
    int key = 3;
    const auto *r = static_cast<const int *>(OBJ_bsearch_(&key, v, 5, sizeof(int), cmp));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, 3);
    r = static_cast<const int *>(
        OBJ_bsearch_ex_(&key, v, 5, sizeof(int), cmp, OBJ_BSEARCH_FIRST_VALUE_ON_MATCH));
    EXPECT_EQ(r, &v[1]);
    key = 5;
    // 5 falls between 3 and 7 and has no match.
    EXPECT_EQ(OBJ_bsearch_(&key, v, 5, sizeof(int), cmp), nullptr);
    /* Without a match the flag still yields a neighbour of the key. */
    r = static_cast<const int *>(OBJ_bsearch_ex_(&key, v, 5, sizeof(int), cmp, OBJ_BSEARCH_VALUE_ON_NOMATCH));
    ASSERT_NE(r, nullptr);
    // Which neighbour comes back isn't fixed, so either side is accepted.
    EXPECT_TRUE(*r == 3 || *r == 7);
}

/* One pass over everything that allocates: additions, lookups, rows, names, teardown. */
int runtime_round()
{
    // Each step runs only if every earlier one succeeded. The frees, cleanup and thread stop below
    // run either way, so an allocation that fails at any point still reaches teardown.
    bool ok = OBJ_create("1.2.3.4.5", "rtShort", "rt long") != 0;
    // The last arc has 30 digits, too large for a 64-bit integer.
    ok = ok && OBJ_create("1.2.123456789012345678901234567890", nullptr, "rt big") != 0;
    ok = ok && OBJ_txt2nid("rt long") != NID_undef;
    ASN1_OBJECT *o = OBJ_txt2obj("1.2.3.4.6", 1);
    ok = ok && o != nullptr;
    char buf[8];
    // buf holds only 8 bytes, yet the call is expected to return 9, the full length of '1.2.3.4.6'
    // rather than of what fit.
    ok = ok && OBJ_obj2txt(buf, sizeof(buf), o, 0) == 9;
    ASN1_OBJECT_free(o);
    unsigned char content[] = {0x2A, 0x03, 0x09};
    ASN1_OBJECT *c = ASN1_OBJECT_create(6000, content, sizeof(content), "rtC", nullptr);
    // Adding the same object twice takes the replacement path as well as the fresh one.
    ok = ok && c != nullptr && OBJ_add_object(c) == 6000 && OBJ_add_object(c) == 6000;
    ASN1_OBJECT_free(c);
    // find_sigid_by_algs is given a null output pointer and still reports whether the row exists.
    ok = ok && OBJ_add_sigid(7000, NID_sha256, 7001) && OBJ_find_sigid_by_algs(nullptr, NID_sha256, 7001);
    ok = ok && OBJ_NAME_add("rt-name", OBJ_NAME_TYPE_MD_METH, "data")
         && OBJ_NAME_add("rt-alias", OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, "rt-name")
         && OBJ_NAME_new_index(nullptr, nullptr, nullptr) != 0;
    // Looks up through the alias, without regard to case.
    ok = ok && OBJ_NAME_get("RT-ALIAS", OBJ_NAME_TYPE_MD_METH) != nullptr;
    OBJ_NAME_do_all_sorted(
        OBJ_NAME_TYPE_MD_METH, [](const OBJ_NAME *, void *) {}, nullptr);
    kvd::obj_cleanup();
    ERR_clear_error();
    KORVID_thread_stop();
    // Returns 1 only when every step succeeded.
    return ok ? 1 : 0;
}

KVD_FRESH_BODY(obj_runtime_allocation_failures)
{
    // The failing allocator is installed first, and then runtime_round runs under
    // fail_every_allocation.
    KVD_CHECK(kvd_test::install_failing_allocator());
    KVD_CHECK(kvd_test::fail_every_allocation(runtime_round));
}

TEST(ObjRuntime, AllocationFailuresLeaveNothingBehind)
{
    // run_fresh is given the same string as the KVD_FRESH_BODY name above, and the two must match.
    EXPECT_TRUE(kvd_test::run_fresh("obj_runtime_allocation_failures"));
}

} // namespace
