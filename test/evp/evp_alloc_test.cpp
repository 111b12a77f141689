// SPDX-License-Identifier: Apache-2.0
/*
 * Every allocation of the digest paths failing in turn: fetch, context,
 * init, copy, extendable output and the static-object path must each fail
 * cleanly and leave nothing behind.
 */
#include <gtest/gtest.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/provider.h>

#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

// Each step is chained with && so the first failure skips the rest, while the three frees at the
// end run on every path; the result is true only if fetch, both contexts, init, update, copy,
// final and re-init all succeed.
bool digest_in(KVD_LIB_CTX *libctx, const char *name, size_t xoflen)
{
    EVP_MD *md = EVP_MD_fetch(libctx, name, nullptr);
    EVP_MD_CTX *a = md != nullptr ? EVP_MD_CTX_new() : nullptr;
    EVP_MD_CTX *b = a != nullptr ? EVP_MD_CTX_new() : nullptr;
    unsigned char out[64];
    bool ok = b != nullptr && EVP_DigestInit_ex(a, md, nullptr) && EVP_DigestUpdate(a, "abc", 3)
              && EVP_MD_CTX_copy_ex(b, a);
    // A nonzero xoflen selects the extendable-output finish with that many bytes (40 for SHAKE-128
    // below) and must not exceed the 64-byte out; zero uses the digest's fixed size.
    if (xoflen != 0)
        ok = ok && EVP_DigestFinalXOF(b, out, xoflen);
    else
        ok = ok && EVP_DigestFinal_ex(b, out, nullptr);
    // A null digest re-initialises a with the one it already holds.
    ok = ok && EVP_DigestInit_ex(a, nullptr, nullptr);
    EVP_MD_CTX_free(b);
    EVP_MD_CTX_free(a);
    EVP_MD_free(md);
    return ok;
}

bool own_context_digests()
{
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    if (ctx == nullptr)
        return false;
    KVD_PROVIDER *deflt = KVD_PROVIDER_load(ctx, "default");
    // The legacy provider is loaded only after the default one succeeds, and the digests run only
    // when both are loaded.
    KVD_PROVIDER *legacy = deflt != nullptr ? KVD_PROVIDER_load(ctx, "legacy") : nullptr;
    bool ok = legacy != nullptr && digest_in(ctx, "SHA2-256", 0) && digest_in(ctx, "SHAKE-128", 40)
              && digest_in(ctx, "RIPEMD-160", 0);
    KVD_PROVIDER_unload(legacy);
    KVD_PROVIDER_unload(deflt);
    KVD_LIB_CTX_free(ctx);
    return ok;
}

// Uses the built-in digest object rather than a fetch; success also needs the SHA-256 length of
// 32.
bool static_object_digest()
{
    unsigned char out[32];
    unsigned int len = 0;
    return EVP_Digest("abc", 3, out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

KVD_FRESH_BODY(evp_digest_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    for (auto stage : {own_context_digests, static_object_digest}) {
        // Per run, the error queue is cleared and the thread's state stopped, so nothing from a
        // failed attempt stays behind.
        KVD_CHECK(kvd_test::fail_every_allocation([stage] {
            const bool ok = stage();
            ERR_clear_error();
            KORVID_thread_stop();
            return ok ? 1 : 0;
        }));
    }
}

TEST(EvpFresh, AllocationFailuresFailCleanly)
{
    // The string must match the name given to KVD_FRESH_BODY.
    EXPECT_TRUE(kvd_test::run_fresh("evp_digest_allocation_failures"));
}

} // namespace
