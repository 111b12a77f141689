// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <korvid/core_dispatch.h>
#include <korvid/err.h>
#include <korvid/obj_mac.h>
#include <korvid/objects.h>
#include <korvid/provider.h>

#include "crypto/internal/namemap.h"
#include "support/fork.h"

namespace {

using AddSigid = int (*)(const KVD_CORE_HANDLE *, const char *, const char *, const char *);
using ObjCreate = int (*)(const KVD_CORE_HANDLE *, const char *, const char *, const char *);

// These three are filled in by capturing_init while the provider loads and are read by the test
// afterwards.
const KVD_CORE_HANDLE *handle;
AddSigid add_sigid;
ObjCreate obj_create;

// A dispatch table holding only the zero terminator: the provider offers no operations.
const KVD_DISPATCH_ENTRY nothing[] = {{0, nullptr}};

/* A provider that only keeps what the core offered it. */
int capturing_init(const KVD_CORE_HANDLE *h, const KVD_DISPATCH_ENTRY *in, const KVD_DISPATCH_ENTRY **out,
                   void **provctx)
{
    handle = h;
    // Walks the core's table up to the entry whose function_id is 0.
    for (; in->function_id != 0; in++) {
        // Only the two object-registration functions are kept; every other offered function is
        // ignored.
        if (in->function_id == KVD_FUNC_CORE_OBJ_ADD_SIGID)
            add_sigid = reinterpret_cast<AddSigid>(in->function);
        if (in->function_id == KVD_FUNC_CORE_OBJ_CREATE)
            obj_create = reinterpret_cast<ObjCreate>(in->function);
    }
    *out = nothing;
    *provctx = nullptr;
    // Returning 1 reports a successful init, so KVD_PROVIDER_load succeeds and the captured
    // pointers are set.
    return 1;
}

// obj_create registers a new OID under both names, returns 1 for an OID that already exists
// without adding the new names, and returns 0 when a short name is taken. add_sigid fails for an
// unknown signature, digest or key name, returns 1 for an already registered triple even with null
// names, and accepts the key as a dotted OID.
TEST(CoreObjects, ProvidersAddObjectsAndSignatureTriples)
{
    // Run in a child process because the created objects and signature triple land in process-wide
    // tables that would otherwise persist into other tests.
    KVD_IN_CHILD({
        KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
        ASSERT_EQ(KVD_PROVIDER_add_builtin(ctx, "capture", capturing_init), 1);
        KVD_PROVIDER *p = KVD_PROVIDER_load(ctx, "capture");
        ASSERT_NE(p, nullptr);
        ASSERT_NE(add_sigid, nullptr);
        ASSERT_NE(obj_create, nullptr);

        EXPECT_EQ(obj_create(handle, "1.3.6.1.4.1.61000.7.1", "kvdTestSig", "Korvid test signature"), 1);
        int sig = OBJ_sn2nid("kvdTestSig");
        EXPECT_NE(sig, NID_undef);
        EXPECT_EQ(OBJ_ln2nid("Korvid test signature"), sig);
        EXPECT_EQ(obj_create(handle, "1.3.6.1.4.1.61000.7.1", "other", "other"), 1)
            << "a known OID is success";
        EXPECT_EQ(OBJ_sn2nid("other"), NID_undef) << "and adds nothing";
        EXPECT_EQ(obj_create(handle, "1.3.6.1.4.1.61000.7.2", "CN", "clash"), 0) << "a name already taken";
        ERR_clear_error();

        EXPECT_EQ(add_sigid(handle, "no-such-signature", "SHA256", "rsaEncryption"), 0);
        EXPECT_EQ(add_sigid(handle, "sha256WithRSAEncryption", nullptr, nullptr), 1) << "already registered";
        EXPECT_EQ(add_sigid(handle, "kvdTestSig", "SHA256", "no-such-key"), 0);
        EXPECT_EQ(add_sigid(handle, "kvdTestSig", "no-such-digest", "rsaEncryption"), 0);
        EXPECT_EQ(OBJ_find_sigid_algs(sig, nullptr, nullptr), 0);
        EXPECT_EQ(add_sigid(handle, "kvdTestSig", "SHA256", "1.2.840.113549.1.1.1"), 1);
        int dig = 0, key = 0;
        EXPECT_EQ(OBJ_find_sigid_algs(sig, &dig, &key), 1);
        EXPECT_EQ(dig, NID_sha256);
        EXPECT_EQ(key, NID_rsaEncryption);

        KVD_PROVIDER_unload(p);
        KVD_LIB_CTX_free(ctx);
    });
}

// The stored name map takes names from the legacy OBJ_NAME entries: a name that is an object also
// maps by its OID and long name, an alias adds nothing, and a name with no object is skipped.
TEST(CoreObjects, StoredNameMapHarvestsLegacyNames)
{
    // In a child because OBJ_NAME_add changes global tables.
    KVD_IN_CHILD({
        static const char cipher[] = "cipher", digest[] = "digest";
        ASSERT_EQ(OBJ_NAME_add("AES-128-CBC", OBJ_NAME_TYPE_CIPHER_METH, cipher), 1);
        ASSERT_EQ(OBJ_NAME_add("aes128", OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS, "AES-128-CBC"), 1);
        ASSERT_EQ(OBJ_NAME_add("sha256", OBJ_NAME_TYPE_MD_METH, digest), 1);
        ASSERT_EQ(OBJ_NAME_add("not-an-object", OBJ_NAME_TYPE_MD_METH, digest), 1);

        KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
        KVD_NAMEMAP *map = kvd_namemap_stored(ctx);
        ASSERT_NE(map, nullptr);
        int aes = kvd_namemap_name2num(map, "AES-128-CBC");
        EXPECT_NE(aes, 0);
        EXPECT_EQ(kvd_namemap_name2num(map, "2.16.840.1.101.3.4.1.2"), aes);
        EXPECT_EQ(kvd_namemap_name2num(map, "aes128"), 0) << "aliases bring no names";
        int sha = kvd_namemap_name2num(map, "SHA256");
        EXPECT_NE(sha, 0);
        EXPECT_NE(sha, aes);
        EXPECT_EQ(kvd_namemap_name2num(map, "2.16.840.1.101.3.4.2.1"), sha) << "found by its long name";
        EXPECT_EQ(kvd_namemap_name2num(map, "not-an-object"), 0);
        KVD_LIB_CTX_free(ctx);
    });
}

} // namespace
