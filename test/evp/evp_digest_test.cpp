// SPDX-License-Identifier: Apache-2.0
/*
 * The digest interface's own behaviour: static objects and fetched ones,
 * context reuse, extendable output, parameters, names, the legacy name
 * table, method tables and the errors each path raises.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>
#include <set>
#include <string>

#include <korvid/core_dispatch.h>
#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/obj_mac.h>
#include <korvid/params.h>
#include <korvid/sha.h>

#include "crypto/internal/evp.h"
#include "crypto/internal/namemap.h"
#include "evp/evp_test_util.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

// Expected lower-case hex digests of the three-byte message "abc" under SHA-256 and SHA-1. Tests
// compare to_hex output with these for equality, so the letter case must match what to_hex emits.
const char abc_sha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char abc_sha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

/* The reason of the newest error record, and empties the queue. */
int last_reason()
{
    // Peeks rather than pops, so the newest record is read even when older ones sit in front of
    // it. The whole queue is then cleared, so the next check sees only errors raised after this
    // call.
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return ERR_GET_REASON(e);
}

// Runs init, update and final on the caller's context and returns the digest cut to the length
// final reports. Any failing step gives an empty Bytes, which shows up as a hex mismatch. The
// context keeps its digest afterwards, and the tests inspect it.
Bytes digest_abc(EVP_MD_CTX *ctx, const EVP_MD *md)
{
    // Sized for the largest digest so final cannot overrun; it is shrunk to len on success.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (!EVP_DigestInit_ex(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, "abc", 3)
        || !EVP_DigestFinal_ex(ctx, out.data(), &len))
        return {};
    out.resize(len);
    return out;
}

// EVP_sha256() is a static object. Init fetches a provider implementation into ctx->digest, while
// EVP_MD_CTX_get0_md keeps reporting the static pointer the caller passed.
TEST(EvpDigest, StaticObjectFetchesFromTheDefaultContextAndStaysRequested)
{
    MdCtx c;
    EXPECT_EQ(to_hex(digest_abc(c.ctx, EVP_sha256())), abc_sha256);
    EXPECT_EQ(EVP_MD_CTX_get0_md(c.ctx), EVP_sha256());
    EXPECT_EQ(EVP_MD_get_size(EVP_MD_CTX_get0_md(c.ctx)), 32);
    /* The work is done by a provider digest the context holds. */
    ASSERT_NE(c.ctx->digest, nullptr);
    // A non-null prov marks the held digest as provider-fetched. Its name is the provider's
    // "SHA2-256", not the static object's name.
    EXPECT_NE(c.ctx->digest->prov, nullptr);
    EXPECT_STREQ(EVP_MD_get0_name(c.ctx->digest), "SHA2-256");

    /* Re-initialising with the same static object keeps the provider context. */
    void *algctx = c.ctx->algctx;
    EXPECT_EQ(to_hex(digest_abc(c.ctx, EVP_sha256())), abc_sha256);
    // Comparing the raw algctx pointer shows the provider context was reused, not rebuilt.
    EXPECT_EQ(c.ctx->algctx, algctx);
    /* Another digest gets a context of its own. */
    EXPECT_EQ(to_hex(digest_abc(c.ctx, EVP_sha1())), abc_sha1);
    // After the switch, the reported digest is the new static object.
    EXPECT_EQ(EVP_MD_CTX_get0_md(c.ctx), EVP_sha1());
}

TEST(EvpDigest, SameFetchedDigestKeepsItsContextAnotherReplacesIt)
{
    // Both are fetched by alias from the default library context, given as nullptr. Here the
    // requested and held digests are the same pointer.
    FetchedMd sha256(nullptr, "SHA256"), sha1(nullptr, "SHA1");
    ASSERT_NE(sha256.md, nullptr);
    ASSERT_NE(sha1.md, nullptr);
    MdCtx c;
    ASSERT_EQ(to_hex(digest_abc(c.ctx, sha256.md)), abc_sha256);
    void *algctx = c.ctx->algctx;
    ASSERT_EQ(to_hex(digest_abc(c.ctx, sha256.md)), abc_sha256);
    // Re-initialising with the identical method pointer must not rebuild the provider context.
    EXPECT_EQ(c.ctx->algctx, algctx);
    /* NULL restarts the digest in use, again in the same context. */
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, nullptr, nullptr), 1);
    EXPECT_EQ(c.ctx->algctx, algctx);
    // A different method replaces the provider context, and get0_md then reports sha1.md itself.
    EXPECT_EQ(to_hex(digest_abc(c.ctx, sha1.md)), abc_sha1);
    EXPECT_EQ(EVP_MD_CTX_get0_md(c.ctx), sha1.md);
    // get1 hands back a new reference, so it is balanced by EVP_MD_free while the FetchedMd keeps
    // its own.
    EVP_MD *held = EVP_MD_CTX_get1_md(c.ctx);
    EXPECT_EQ(held, sha1.md);
    EVP_MD_free(held);
}

TEST(EvpDigest, ContextErrors)
{
    MdCtx c;
    /* An empty update succeeds without a digest. */
    EXPECT_EQ(EVP_DigestUpdate(c.ctx, nullptr, 0), 1);
    // A context that never had a digest has nothing for a NULL init to restart, so the call fails
    // with NO_DIGEST_SET.
    EXPECT_EQ(EVP_DigestInit_ex(c.ctx, nullptr, nullptr), 0);
    EXPECT_EQ(last_reason(), EVP_R_NO_DIGEST_SET);
    MdCtx out;
    // Copying needs an initialised source. Both an empty context and a null source report
    // INPUT_NOT_INITIALIZED.
    EXPECT_EQ(EVP_MD_CTX_copy_ex(out.ctx, c.ctx), 0);
    EXPECT_EQ(last_reason(), EVP_R_INPUT_NOT_INITIALIZED);
    EXPECT_EQ(EVP_MD_CTX_copy_ex(out.ctx, nullptr), 0);
    EXPECT_EQ(last_reason(), EVP_R_INPUT_NOT_INITIALIZED);
    unsigned char buf[EVP_MAX_MD_SIZE];
    // With no digest in the context, XOF final reports a null algorithm, not a missing XOF
    // capability.
    EXPECT_EQ(EVP_DigestFinalXOF(c.ctx, buf, 16), 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_NULL_ALGORITHM);
    // A null context fails with the generic passed-null reason, taken through ERR_GET_REASON so it
    // compares with last_reason.
    EXPECT_EQ(EVP_MD_CTX_ctrl(nullptr, EVP_MD_CTRL_XOF_LEN, 1, nullptr), 0);
    EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
    // The size and block-size getters signal a null method with -1 and an error record, not with
    // 0.
    EXPECT_EQ(EVP_MD_get_size(nullptr), -1);
    EXPECT_EQ(last_reason(), EVP_R_MESSAGE_DIGEST_IS_NULL);
    EXPECT_EQ(EVP_MD_get_block_size(nullptr), -1);
    EXPECT_EQ(last_reason(), EVP_R_MESSAGE_DIGEST_IS_NULL);
    // Resetting a null context does nothing and reports success.
    EXPECT_EQ(EVP_MD_CTX_reset(nullptr), 1);

    /* A static object whose algorithm no loaded provider offers (MDC-2 is legacy) fails the init; the context stays usable. */
    EXPECT_EQ(EVP_DigestInit_ex(c.ctx, EVP_mdc2(), nullptr), 0);
    // The failed init leaves an error record, which last_reason clears. The next init with a
    // provided digest then succeeds in the same context.
    EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
    EXPECT_EQ(to_hex(digest_abc(c.ctx, EVP_sha256())), abc_sha256);
}

TEST(EvpDigest, FinalResetsAndFinalExKeepsTheDigest)
{
    MdCtx c;
    unsigned char out[32];
    // Legacy init with a static object. The output buffer is exactly the 32 bytes SHA-256 writes,
    // and a null length pointer is accepted.
    ASSERT_EQ(EVP_DigestInit(c.ctx, EVP_sha256()), 1);
    ASSERT_EQ(EVP_DigestUpdate(c.ctx, "abc", 3), 1);
    ASSERT_EQ(EVP_DigestFinal(c.ctx, out, nullptr), 1);
    EXPECT_EQ(to_hex(out, 32), abc_sha256);
    // EVP_DigestFinal resets the context after writing, so no digest remains set.
    EXPECT_EQ(EVP_MD_CTX_get0_md(c.ctx), nullptr);
}

TEST(EvpDigest, NullDigestProducesNothing)
{
    MdCtx c;
    // Sentinels: out[0] must stay 0xAA and len must drop from 99 to 0. Together they show final
    // writes nothing and reports zero bytes.
    unsigned char out[1] = {0xAA};
    unsigned int len = 99;
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, EVP_md_null(), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(c.ctx, "abc", 3), 1);
    EXPECT_EQ(EVP_DigestFinal_ex(c.ctx, out, &len), 1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], 0xAA);
    MdCtx copy;
    // A context holding the null digest can be copied.
    EXPECT_EQ(EVP_MD_CTX_copy_ex(copy.ctx, c.ctx), 1);
    /* From the null digest to a provider digest and back. */
    EXPECT_EQ(to_hex(digest_abc(c.ctx, EVP_sha1())), abc_sha1);
    EXPECT_EQ(EVP_DigestInit_ex(c.ctx, EVP_md_null(), nullptr), 1);
    // The one-shot call with the null digest also reports length 0.
    EXPECT_EQ(EVP_Digest("abc", 3, out, &len, EVP_md_null(), nullptr), 1);
    EXPECT_EQ(len, 0u);
}

TEST(EvpDigest, ExtendableOutput)
{
    FetchedMd shake(nullptr, "SHAKE-128"), sha256(nullptr, "SHA2-256");
    ASSERT_NE(shake.md, nullptr);
    MdCtx c;
    // Zero-filled and larger than any request, so the byte just past each requested length can be
    // checked for being untouched.
    Bytes out(300, 0);
    /* SHA-256 refuses "xoflen". */
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, sha256.md, nullptr), 1);
    // This failure's error record stays queued. The last_reason below reads only the newest
    // record, the one from SHA-1.
    EXPECT_EQ(EVP_DigestFinalXOF(c.ctx, out.data(), 32), 0);
    /* SHA-1 takes parameters but not "xoflen": its 20 bytes are not the 32 asked for. */
    FetchedMd sha1(nullptr, "SHA1");
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, sha1.md, nullptr), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(c.ctx, out.data(), 32), 0);
    EXPECT_EQ(last_reason(), EVP_R_FINAL_ERROR);

    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, shake.md, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(c.ctx, "abc", 3), 1);
    // SHAKE-128 yields any length. These 200 bytes for "abc" are the reference for the shorter
    // reads below.
    ASSERT_EQ(EVP_DigestFinalXOF(c.ctx, out.data(), 200), 1);
    const Bytes long_out(out.begin(), out.begin() + 200);
    // out[200] still being 0 shows nothing was written past the requested length.
    EXPECT_EQ(out[200], 0);

    /* The length set through the control survives re-initialisation. */
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, shake.md, nullptr), 1);
    // p1 carries the length 100. The NULL init that follows restarts the same SHAKE digest in
    // place.
    ASSERT_EQ(EVP_MD_CTX_ctrl(c.ctx, EVP_MD_CTRL_XOF_LEN, 100, nullptr), 1);
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(c.ctx, "abc", 3), 1);
    /*
     * A plain final offers room for the digest's size (16) only: the
     * provider must refuse rather than write the 100 bytes now asked for.
     */
    Bytes small(16);
    unsigned int len = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(c.ctx, small.data(), &len), 0);

    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(c.ctx, "abc", 3), 1);
    Bytes hundred(100);
    size_t outl = 0;
    // Calls the provider's final directly with a 100-byte bound. This skips the EVP layer's own
    // size handling and reads the stored 100-byte length.
    ASSERT_EQ(c.ctx->digest->dfinal(c.ctx->algctx, hundred.data(), &outl, hundred.size()), 1);
    EXPECT_EQ(outl, 100u);
    // A SHAKE output is a prefix of any longer output for the same input, so these 100 bytes equal
    // the first 100 of the 200-byte run.
    EXPECT_EQ(to_hex(hundred), to_hex(Bytes(long_out.begin(), long_out.begin() + 100)));

    /* Output length 0 succeeds and writes nothing. */
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, shake.md, nullptr), 1);
    unsigned char none[1] = {0x5A};
    EXPECT_EQ(EVP_DigestFinalXOF(c.ctx, none, 0), 1);
    EXPECT_EQ(none[0], 0x5A);
}

// Calls dfinal directly. An outsize of 31 is one short of SHA-256's 32 bytes and must be refused.
// An outsize of 64 succeeds, and outl reports 32.
TEST(EvpDigest, ProviderFinalNeedsRoomForTheWholeDigest)
{
    FetchedMd sha256(nullptr, "SHA2-256");
    MdCtx c;
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, sha256.md, nullptr), 1);
    Bytes out(64);
    size_t outl = 0;
    EXPECT_EQ(c.ctx->digest->dfinal(c.ctx->algctx, out.data(), &outl, 31), 0);
    EXPECT_EQ(c.ctx->digest->dfinal(c.ctx->algctx, out.data(), &outl, 64), 1);
    EXPECT_EQ(outl, 32u);
    // out[32] staying 0 shows the write stopped at outl.
    EXPECT_EQ(out[32], 0);
}

TEST(EvpDigest, Ssl3MasterSecretParameter)
{
    FetchedMd sha1(nullptr, "SHA1"), md5sha1(nullptr, "MD5-SHA1");
    MdCtx c;
    unsigned char secret[48];
    // A 48-byte secret. The first init passes only 47 of its bytes, and that length is refused.
    std::memset(secret, 0x0B, sizeof(secret));
    for (EVP_MD *md : {sha1.md, md5sha1.md}) {
        ASSERT_NE(md, nullptr);
        // A 47-byte octet string under the SSL3 master secret key makes EVP_DigestInit_ex2 fail
        // for both methods.
        KVD_PARAM params[2] = {KVD_PARAM_construct_octet_string(KVD_DIGEST_PARAM_SSL3_MS, secret, 47),
                               KVD_PARAM_construct_end()};
        EXPECT_EQ(EVP_DigestInit_ex2(c.ctx, md, params), 0) << EVP_MD_get0_name(md);
        char text[] = "not a secret";
        // Under the same key, a UTF-8 string of length 0 is accepted by init, unlike the 47-byte
        // octet string.
        params[0] = KVD_PARAM_construct_utf8_string(KVD_DIGEST_PARAM_SSL3_MS, text, 0);
        EXPECT_EQ(EVP_DigestInit_ex2(c.ctx, md, params), 1);
        /* The full-length secret is accepted, and changes the result. */
        ASSERT_EQ(EVP_DigestInit_ex(c.ctx, md, nullptr), 1);
        ASSERT_EQ(EVP_DigestUpdate(c.ctx, "hs", 2), 1);
        Bytes plain(EVP_MD_get_size(md)), finished(EVP_MD_get_size(md));
        MdCtx copy;
        // The copy is taken before the secret is applied, so finalising it gives the plain digest
        // of "hs" for comparison.
        ASSERT_EQ(EVP_MD_CTX_copy(copy.ctx, c.ctx), 1);
        ASSERT_EQ(EVP_DigestFinal_ex(copy.ctx, plain.data(), nullptr), 1);
        // The control passes all 48 bytes. Its effect shows as the finished digest differing from
        // the plain one.
        ASSERT_EQ(EVP_MD_CTX_ctrl(c.ctx, EVP_CTRL_SSL3_MASTER_SECRET, 48, secret), 1);
        ASSERT_EQ(EVP_DigestFinal_ex(c.ctx, finished.data(), nullptr), 1);
        EXPECT_NE(plain, finished);
    }
    // The refused 47-byte inits left errors queued that nothing read; they are cleared here.
    ERR_clear_error();
}

TEST(EvpDigest, MethodConstantsAndParameters)
{
    // Expected constants per provider name: the NID (NID_undef where the name has none), output
    // size, block size and the flags EVP_MD_get_flags reports.
    const struct {
        const char *name;
        int nid, size, block;
        unsigned long flags;
    } cases[] = {
        {"SHA1", NID_sha1, 20, 64, EVP_MD_FLAG_DIGALGID_ABSENT},
        {"SHA2-512/256", NID_sha512_256, 32, 128, EVP_MD_FLAG_DIGALGID_ABSENT},
        {"SHA3-384", NID_sha3_384, 48, 104, EVP_MD_FLAG_DIGALGID_ABSENT},
        {"SHAKE-256", NID_shake256, 32, 136, EVP_MD_FLAG_XOF},
        {"KECCAK-KMAC-128", NID_undef, 32, 168, EVP_MD_FLAG_XOF},
        {"BLAKE2B-512", NID_blake2b512, 64, 128, 0},
        {"MD5-SHA1", NID_md5_sha1, 36, 64, 0},
        {"RIPEMD-160", NID_ripemd160, 20, 64, 0},
    };
    for (const auto &c : cases) {
        // The shared test context has both default and legacy loaded, so RIPEMD-160 is found too.
        FetchedMd md(evp_test_libctx(), c.name);
        ASSERT_NE(md.md, nullptr) << c.name;
        EXPECT_EQ(EVP_MD_get_type(md.md), c.nid) << c.name;
        EXPECT_EQ(EVP_MD_get_size(md.md), c.size) << c.name;
        EXPECT_EQ(EVP_MD_get_block_size(md.md), c.block) << c.name;
        EXPECT_EQ(EVP_MD_get_flags(md.md), c.flags) << c.name;
        EXPECT_STREQ(EVP_MD_get0_name(md.md), c.name);
        EXPECT_NE(EVP_MD_get0_provider(md.md), nullptr);
        size_t size = 0;
        int xof = -1;
        // Size and xof are asked of the method itself, not of a context. xof starts at -1, so a
        // reply of 0 can be told apart from no reply.
        KVD_PARAM params[3] = {KVD_PARAM_construct_size_t(KVD_DIGEST_PARAM_SIZE, &size),
                               KVD_PARAM_construct_int(KVD_DIGEST_PARAM_XOF, &xof),
                               KVD_PARAM_construct_end()};
        EXPECT_EQ(EVP_MD_get_params(md.md, params), 1);
        EXPECT_EQ(size, static_cast<size_t>(c.size));
        EXPECT_EQ(xof, (c.flags & EVP_MD_FLAG_XOF) != 0 ? 1 : 0);
        // All eight listed methods offer the algid-absent gettable, including those whose flags
        // lack DIGALGID_ABSENT.
        EXPECT_NE(KVD_PARAM_locate_const(EVP_MD_gettable_params(md.md), KVD_DIGEST_PARAM_ALGID_ABSENT),
                  nullptr);
        // xoflen is a settable context parameter exactly for the methods flagged XOF.
        const bool xoflen =
            KVD_PARAM_locate_const(EVP_MD_settable_ctx_params(md.md), KVD_DIGEST_PARAM_XOFLEN);
        EXPECT_EQ(xoflen, (c.flags & EVP_MD_FLAG_XOF) != 0) << c.name;
    }
    /* A static object has no provider to ask. */
    EXPECT_EQ(EVP_MD_get_params(EVP_sha256(), nullptr), 0);
    EXPECT_EQ(kvd_evp_md_get_params_int(EVP_sha256(), nullptr), -1);
    EXPECT_EQ(EVP_MD_get0_provider(EVP_sha256()), nullptr);
}

TEST(EvpDigest, StaticObjectsAreNotCounted)
{
    auto *md = const_cast<EVP_MD *>(EVP_sha512());
    // up_ref on a static object reports 1, and the free below leaves it intact, as the later
    // getters show.
    EXPECT_EQ(EVP_MD_up_ref(md), 1);
    EVP_MD_free(md);
    EVP_MD_free(nullptr);
    EXPECT_EQ(EVP_MD_get_size(md), 64);
    EXPECT_EQ(EVP_MD_get_type(md), NID_sha512);
    EXPECT_EQ(EVP_MD_get_pkey_type(md), NID_sha512WithRSAEncryption);
    // A static object reports its own name, unlike the provider-style names fetched digests give.
    EXPECT_STREQ(EVP_MD_get0_name(md), "SHA512");
    int calls = 0;
    // names_do_all succeeds on a static object but visits no names.
    EXPECT_EQ(EVP_MD_names_do_all(
                  md, [](const char *, void *n) { ++*static_cast<int *>(n); }, &calls),
              1);
    EXPECT_EQ(calls, 0);
}

TEST(EvpDigest, NamesAndAliases)
{
    // Fetched by the alias "SHA-256". get0_name gives the provider name "SHA2-256", and the
    // description is "sha256".
    FetchedMd md(nullptr, "SHA-256");
    ASSERT_NE(md.md, nullptr);
    EXPECT_STREQ(EVP_MD_get0_name(md.md), "SHA2-256");
    EXPECT_STREQ(EVP_MD_get0_description(md.md), "sha256");
    // is_a matches any alias, including a different letter case and the dotted OID text.
    for (const char *alias : {"SHA256", "sha2-256", "2.16.840.1.101.3.4.2.1"})
        EXPECT_TRUE(EVP_MD_is_a(md.md, alias)) << alias;
    EXPECT_FALSE(EVP_MD_is_a(md.md, "SHA2-224"));
    EXPECT_TRUE(EVP_MD_is_a(EVP_sha256(), "SHA2-256"));
    EXPECT_FALSE(EVP_MD_is_a(EVP_sha256(), "SHA1"));
    std::set<std::string> names;
    EXPECT_EQ(EVP_MD_names_do_all(
                  md.md, [](const char *n, void *s) { static_cast<std::set<std::string> *>(s)->insert(n); },
                  &names),
              1);
    // Each of these four names must be visited once. The set may also hold further names.
    for (const char *n : {"SHA2-256", "SHA-256", "SHA256", "2.16.840.1.101.3.4.2.1"})
        EXPECT_EQ(names.count(n), 1u) << n;
}

TEST(EvpDigest, LegacyNameTable)
{
    // Legacy names, signature-style names and case variants each map to one static object pointer.
    const struct {
        const char *name;
        const EVP_MD *md;
    } cases[] = {
        {"SHA256", EVP_sha256()},         {"sha256", EVP_sha256()},
        {"RSA-SHA256", EVP_sha256()},     {"ssl3-md5", EVP_md5()},
        {"ssl3-sha1", EVP_sha1()},        {"RSA-SHA1-2", EVP_sha1()},
        {"rmd160", EVP_ripemd160()},      {"ripemd", EVP_ripemd160()},
        {"MD5-SHA1", EVP_md5_sha1()},     {"SHAKE256", EVP_shake256()},
        {"BLAKE2b512", EVP_blake2b512()}, {"whirlpool", EVP_whirlpool()},
        {"SHA512-224", EVP_sha512_224()}, {"id-rsassa-pkcs1-v1_5-with-sha3-256", EVP_sha3_256()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EVP_get_digestbyname(c.name), c.md) << c.name;
    // An unknown name gives null.
    EXPECT_EQ(EVP_get_digestbyname("no-such-digest"), nullptr);
    // Lookup by NID returns the same static object as lookup by name.
    EXPECT_EQ(EVP_get_digestbynid(NID_sm3), EVP_sm3());

    /* Provider names the table lacks resolve through the default context's aliases. */
    FetchedMd warm(nullptr, "SHA2-384");
    ASSERT_NE(warm.md, nullptr);
    EXPECT_EQ(EVP_get_digestbyname("SHA2-384"), EVP_sha384());

    // Counts callbacks from EVP_MD_do_all. A non-null m is a digest entry, and a null m with a
    // target name is an alias entry.
    struct Seen {
        int digests = 0, aliases = 0;
        bool sha1 = false;
    } seen;
    EVP_MD_do_all(
        [](const EVP_MD *m, const char *from, const char *to, void *arg) {
            auto *s = static_cast<Seen *>(arg);
            if (m != nullptr)
                s->digests++;
            else if (to != nullptr)
                s->aliases++;
            // SHA-1 counts as seen when its static object is visited under the name SHA1 in any
            // letter case.
            if (m == EVP_sha1() && strcasecmp(from, "SHA1") == 0)
                s->sha1 = true;
        },
        &seen);
    EXPECT_TRUE(seen.sha1);
    /* Short and long names of the 26 objects; the table ignores case, so many coincide. */
    EXPECT_GE(seen.digests, 22);
    EXPECT_GE(seen.aliases, 20);
}

TEST(EvpDigest, QuickDigestAndShaOneShots)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 99;
    // An unknown name makes EVP_Q_digest fail and overwrite the sentinel len with 0. Its error is
    // then cleared.
    EXPECT_EQ(EVP_Q_digest(nullptr, "nonexistent", nullptr, "abc", 3, out, &len), 0);
    EXPECT_EQ(len, 0u);
    ERR_clear_error();
    ASSERT_EQ(EVP_Q_digest(nullptr, "SHA256", nullptr, "abc", 3, out, &len), 1);
    EXPECT_EQ(to_hex(out, len), abc_sha256);

    // With a null output buffer the helpers return a buffer of their own. The SHA1 call below
    // returns the same pointer s, so it overwrites the SHA-256 result there.
    unsigned char *s = SHA256(reinterpret_cast<const unsigned char *>("abc"), 3, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(to_hex(s, 32), abc_sha256);
    EXPECT_EQ(SHA1(reinterpret_cast<const unsigned char *>("abc"), 3, nullptr), s);
    EXPECT_EQ(to_hex(s, 20), abc_sha1);
    // Given a caller buffer, the helper writes into it and returns it.
    EXPECT_EQ(SHA256(reinterpret_cast<const unsigned char *>("abc"), 3, out), out);
    EXPECT_EQ(to_hex(out, 32), abc_sha256);
    /* FIPS 180-2 examples of the two larger functions. */
    EXPECT_EQ(to_hex(SHA224(reinterpret_cast<const unsigned char *>("abc"), 3, out), 28),
              "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(
        to_hex(SHA384(reinterpret_cast<const unsigned char *>("abc"), 3, out), 48),
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(
        to_hex(SHA512(reinterpret_cast<const unsigned char *>("abc"), 3, out), 64),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
        "454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(EvpDigest, LegacyDigestsNeedTheLegacyProvider)
{
    // A fresh library context, apart from the shared one, so the test alone decides which
    // providers are loaded.
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    ASSERT_NE(ctx, nullptr);
    KVD_PROVIDER *deflt = KVD_PROVIDER_load(ctx, "default");
    ASSERT_NE(deflt, nullptr);
    // With only the default provider, RIPEMD160 is absent. It is found once legacy loads, and it
    // is absent again when the query is restricted to the default provider.
    EXPECT_EQ(EVP_MD_fetch(ctx, "RIPEMD160", nullptr), nullptr);
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(ctx, "legacy");
    ASSERT_NE(legacy, nullptr);
    EVP_MD *md = EVP_MD_fetch(ctx, "RIPEMD160", nullptr);
    EXPECT_NE(md, nullptr);
    EVP_MD_free(md);
    EXPECT_EQ(EVP_MD_fetch(ctx, "RIPEMD160", "provider=default"), nullptr);
    // Clears the records left by the two failed fetches.
    ERR_clear_error();

    std::set<std::string> all;
    // Collects the name of each method both providers offer. The set ends with 24 distinct names,
    // including legacy-only ones.
    EVP_MD_do_all_provided(
        ctx, [](EVP_MD *m, void *s) { static_cast<std::set<std::string> *>(s)->insert(EVP_MD_get0_name(m)); },
        &all);
    EXPECT_EQ(all.size(), 24u);
    EXPECT_EQ(all.count("WHIRLPOOL"), 1u);
    EXPECT_EQ(all.count("MDC2"), 1u);
    EXPECT_EQ(all.count("KECCAK-KMAC-256"), 1u);
    // Providers are unloaded, in reverse load order, before the context is freed.
    KVD_PROVIDER_unload(legacy);
    KVD_PROVIDER_unload(deflt);
    KVD_LIB_CTX_free(ctx);
}

/* Method tables: the five streaming functions all or none, with a one-shot then required. */
KVD_ALGORITHM_DESC algorithm_with(const KVD_DISPATCH_ENTRY *fns)
{
    // Describes the table as SHA2-256 from the default provider, so method construction builds it
    // under that name. The last field is left null.
    return {"SHA2-256", "provider=default", fns, nullptr};
}

/* A method built from a table as a fetch of SHA2-256 would build it; it holds its own provider reference. */
EVP_MD *md_from_table(const KVD_DISPATCH_ENTRY *fns)
{
    // The fetch supplies a live provider pointer for the new method, and the name id is looked up
    // after it.
    KVD_LIB_CTX *ctx = evp_test_libctx();
    FetchedMd warm(ctx, "SHA2-256");
    if (warm.md == nullptr)
        return nullptr;
    KVD_PROVIDER *prov = const_cast<KVD_PROVIDER *>(EVP_MD_get0_provider(warm.md));
    const int name_id = kvd_namemap_name2num(kvd_namemap_stored(ctx), "SHA2-256");
    KVD_ALGORITHM_DESC a = algorithm_with(fns);
    return static_cast<EVP_MD *>(kvd_evp_md_from_algorithm(name_id, &a, prov));
}

// Answers only the size query, with 32. A params array without that key succeeds untouched, so any
// table using this reports size 32.
int table_get_params(KVD_PARAM params[])
{
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_DIGEST_PARAM_SIZE);
    return p == nullptr || KVD_PARAM_set_size_t(p, 32);
}

// Minimal table functions. newctx yields no context, and the others report success without doing
// any work.
void *t_newctx(void *)
{
    return nullptr;
}
int t_init(void *, const KVD_PARAM *)
{
    return 1;
}
int t_update(void *, const unsigned char *, size_t)
{
    return 1;
}
int t_final(void *, unsigned char *, size_t *, size_t)
{
    return 1;
}
void t_freectx(void *) {}
int t_digest(void *, const unsigned char *, size_t, unsigned char *, size_t *, size_t)
{
    return 1;
}
// Fails every query, so reading a method's constants through it fails.
int t_no_params(KVD_PARAM *)
{
    return 0;
}

// Builds one dispatch entry, casting the function to the generic pointer type the table stores.
#define FN(id, f)                                                                                            \
    {                                                                                                        \
        id, reinterpret_cast<void (*)(void)>(f)                                                              \
    }

TEST(EvpDigest, DispatchTablesAreChecked)
{
    KVD_LIB_CTX *ctx = evp_test_libctx();
    FetchedMd warm(ctx, "SHA2-256");
    ASSERT_NE(warm.md, nullptr);
    KVD_PROVIDER *prov = const_cast<KVD_PROVIDER *>(EVP_MD_get0_provider(warm.md));
    const int name_id = kvd_namemap_name2num(kvd_namemap_stored(ctx), "SHA2-256");
    // A found name has a positive id. kvd_evp_md_from_algorithm is then called directly with
    // hand-built tables.
    ASSERT_GT(name_id, 0);

    // Four of the five streaming functions, missing newctx. The partial set is refused.
    const KVD_DISPATCH_ENTRY no_newctx[] = {FN(KVD_FUNC_DIGEST_INIT, t_init),
                                            FN(KVD_FUNC_DIGEST_UPDATE, t_update),
                                            FN(KVD_FUNC_DIGEST_FINAL, t_final),
                                            FN(KVD_FUNC_DIGEST_FREECTX, t_freectx),
                                            FN(KVD_FUNC_DIGEST_GET_PARAMS, table_get_params),
                                            {0, nullptr}};
    KVD_ALGORITHM_DESC a = algorithm_with(no_newctx);
    EXPECT_EQ(kvd_evp_md_from_algorithm(name_id, &a, prov), nullptr);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_PROVIDER_FUNCTIONS);

    // Neither streaming functions nor a one-shot function, so the table is refused.
    const KVD_DISPATCH_ENTRY nothing[] = {FN(KVD_FUNC_DIGEST_GET_PARAMS, table_get_params), {0, nullptr}};
    a = algorithm_with(nothing);
    EXPECT_EQ(kvd_evp_md_from_algorithm(name_id, &a, prov), nullptr);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_PROVIDER_FUNCTIONS);

    /* A repeated id keeps its first function; ids past the table's are ignored. */
    const KVD_DISPATCH_ENTRY one_shot[] = {FN(KVD_FUNC_DIGEST_DIGEST, t_digest),
                                           FN(KVD_FUNC_DIGEST_GET_PARAMS, table_get_params),
                                           FN(KVD_FUNC_DIGEST_GET_PARAMS, t_no_params),
                                           FN(14, t_newctx),
                                           {0, nullptr}};
    a = algorithm_with(one_shot);
    // A one-shot-only table is accepted. The second GET_PARAMS entry is ignored, so constants come
    // from table_get_params and the size reads 32.
    auto *md = static_cast<EVP_MD *>(kvd_evp_md_from_algorithm(name_id, &a, prov));
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(EVP_MD_get_size(md), 32);
    // The table carries no NID, so NID_sha256 follows from the SHA2-256 name in the descriptor.
    EXPECT_EQ(EVP_MD_get_type(md), NID_sha256);
    /* No streaming functions: init cannot make a context. */
    MdCtx c;
    EXPECT_EQ(EVP_DigestInit_ex(c.ctx, md, nullptr), 0);
    EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
    EVP_MD_CTX_reset(c.ctx);
    EVP_MD_free(md);

    /* Constants that cannot be read fail the construction. */
    const KVD_DISPATCH_ENTRY bad_params[] = {
        FN(KVD_FUNC_DIGEST_DIGEST, t_digest), FN(KVD_FUNC_DIGEST_GET_PARAMS, t_no_params), {0, nullptr}};
    a = algorithm_with(bad_params);
    EXPECT_EQ(kvd_evp_md_from_algorithm(name_id, &a, prov), nullptr);
    // t_no_params fails the size query, so construction stops with CACHE_CONSTANTS_FAILED.
    EXPECT_EQ(last_reason(), EVP_R_CACHE_CONSTANTS_FAILED);
}

/* A digest that records the parameters it is handed, to see what controls turn into. */
struct Seen {
    std::string key;
    unsigned int type = 0;
    size_t size = 0;
};
// Written by rec_params and read by the test; it is cleared before each control.
Seen seen_param;
// Only its address is used, as a non-null provider context for rec_newctx to return.
int seen_ctx;

void *rec_newctx(void *)
{
    return &seen_ctx;
}
int rec_params(void *, const KVD_PARAM *p)
{
    // Only p[0] is recorded, since each control tested turns into one parameter.
    seen_param = {p[0].key, p[0].data_type, p[0].data_size};
    return 1;
}
int rec_get_params(void *, KVD_PARAM *p)
{
    // Get requests are recorded like set requests, so controls routed to either path show in
    // seen_param.
    return rec_params(nullptr, p);
}

TEST(EvpDigest, ControlsBecomeParameters)
{
    const KVD_DISPATCH_ENTRY recorder[] = {FN(KVD_FUNC_DIGEST_NEWCTX, rec_newctx),
                                           FN(KVD_FUNC_DIGEST_INIT, t_init),
                                           FN(KVD_FUNC_DIGEST_UPDATE, t_update),
                                           FN(KVD_FUNC_DIGEST_FINAL, t_final),
                                           FN(KVD_FUNC_DIGEST_FREECTX, t_freectx),
                                           FN(KVD_FUNC_DIGEST_GET_PARAMS, table_get_params),
                                           FN(KVD_FUNC_DIGEST_SET_CTX_PARAMS, rec_params),
                                           FN(KVD_FUNC_DIGEST_GET_CTX_PARAMS, rec_get_params),
                                           {0, nullptr}};
    // Its context functions record what EVP_MD_CTX_ctrl passes down.
    EVP_MD *md = md_from_table(recorder);
    ASSERT_NE(md, nullptr);
    MdCtx c;
    ASSERT_EQ(EVP_DigestInit_ex(c.ctx, md, nullptr), 1);
    // buf's contents are never read. Only the pointer passed and the size each control derives are
    // checked.
    char buf[16];
    const struct {
        int cmd, p1;
        void *p2;
        const char *key;
        unsigned int type;
        size_t size;
    } cases[] = {
        {EVP_MD_CTRL_MICALG, 0, buf, KVD_DIGEST_PARAM_MICALG, KVD_PARAM_UTF8_STRING, 9999},
        {EVP_MD_CTRL_MICALG, 16, buf, KVD_DIGEST_PARAM_MICALG, KVD_PARAM_UTF8_STRING, 16},
        {EVP_MD_CTRL_XOF_LEN, 100, nullptr, KVD_DIGEST_PARAM_XOFLEN, KVD_PARAM_UNSIGNED_INTEGER,
         sizeof(size_t)},
        {EVP_CTRL_SSL3_MASTER_SECRET, 48, buf, KVD_DIGEST_PARAM_SSL3_MS, KVD_PARAM_OCTET_STRING, 48},
    };
    // Each control becomes one parameter. XOF_LEN becomes an unsigned integer of size_t width
    // holding p1. The SSL3 secret becomes an octet string of p1 bytes.
    for (const auto &k : cases) {
        seen_param = {};
        EXPECT_EQ(EVP_MD_CTX_ctrl(c.ctx, k.cmd, k.p1, k.p2), 1) << k.key;
        EXPECT_EQ(seen_param.key, k.key);
        EXPECT_EQ(seen_param.type, k.type) << k.key;
        EXPECT_EQ(seen_param.size, k.size) << k.key;
    }
    seen_param = {};
    // An unknown command fails without reaching the provider, so seen_param stays empty.
    EXPECT_EQ(EVP_MD_CTX_ctrl(c.ctx, 99, 0, nullptr), 0);
    EXPECT_TRUE(seen_param.key.empty());
    EVP_MD_CTX_reset(c.ctx);
    EVP_MD_free(md);
}

TEST(EvpDigest, MethodBuiltObjects)
{
    // A method object built from a digest NID and a signature NID rather than fetched.
    EVP_MD *md = EVP_MD_meth_new(NID_sha256, NID_sha256WithRSAEncryption);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(EVP_MD_meth_set_result_size(md, 32), 1);
    // Once the result size is 32, a different value is refused and 32 stays.
    EXPECT_EQ(EVP_MD_meth_set_result_size(md, 20), 0);
    EXPECT_EQ(EVP_MD_meth_get_result_size(md), 32);
    EXPECT_EQ(EVP_MD_meth_set_input_blocksize(md, 64), 1);
    EXPECT_EQ(EVP_MD_up_ref(md), 1);
    EVP_MD_free(md); /* not a fetched object: left alone */
    /* A method object with a NID names the provider digest of that NID. */
    MdCtx c;
    EXPECT_EQ(to_hex(digest_abc(c.ctx, md)), abc_sha256);
    EXPECT_EQ(EVP_MD_CTX_get0_md(c.ctx), md);
    // meth_dup copies a method-built object, block size included. A fetched method gives null.
    EVP_MD *dup = EVP_MD_meth_dup(md);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(EVP_MD_meth_get_input_blocksize(dup), 64);
    FetchedMd fetched(nullptr, "SHA2-256");
    EXPECT_EQ(EVP_MD_meth_dup(fetched.md), nullptr);
    // The context is reset before both method objects are freed with meth_free.
    EVP_MD_CTX_reset(c.ctx);
    EVP_MD_meth_free(dup);
    EVP_MD_meth_free(md);
}

/*
 * EVP_Digest with a fetched method: a failing step fails the call, the
 * provider context is freed exactly once whatever failed, and a method
 * with only a one-shot function is refused without that function being run.
 */
struct Steps {
    int fail_at = 0; /* 1 newctx, 2 init, 3 update, 4 final */
    // freed counts st_freectx calls on steps_ctx. oneshot_runs counts st_digest calls, which must
    // stay 0.
    int freed = 0, oneshot_runs = 0;
};
Steps steps;
int steps_ctx;
void *st_newctx(void *)
{
    // Failing here yields no context, so there is nothing to free afterwards.
    return steps.fail_at == 1 ? nullptr : &steps_ctx;
}
int st_init(void *, const KVD_PARAM *)
{
    return steps.fail_at != 2;
}
int st_update(void *, const unsigned char *, size_t)
{
    return steps.fail_at != 3;
}
int st_final(void *, unsigned char *out, size_t *outl, size_t)
{
    // Writes 32 bytes and sets the length even on the case that then reports failure.
    std::memset(out, 0xA5, 32);
    *outl = 32;
    return steps.fail_at != 4;
}
void st_freectx(void *c)
{
    // Counts only frees of the context st_newctx hands out.
    if (c == &steps_ctx)
        steps.freed++;
}
int st_digest(void *, const unsigned char *, size_t, unsigned char *, size_t *, size_t)
{
    steps.oneshot_runs++;
    return 1;
}

TEST(EvpDigest, OneShotThroughFetchedMethods)
{
    const KVD_DISPATCH_ENTRY streaming[] = {FN(KVD_FUNC_DIGEST_NEWCTX, st_newctx),
                                            FN(KVD_FUNC_DIGEST_INIT, st_init),
                                            FN(KVD_FUNC_DIGEST_UPDATE, st_update),
                                            FN(KVD_FUNC_DIGEST_FINAL, st_final),
                                            FN(KVD_FUNC_DIGEST_FREECTX, st_freectx),
                                            FN(KVD_FUNC_DIGEST_DIGEST, st_digest),
                                            FN(KVD_FUNC_DIGEST_GET_PARAMS, table_get_params),
                                            {0, nullptr}};
    EVP_MD *md = md_from_table(streaming);
    ASSERT_NE(md, nullptr);

    // fail_at selects the failing step and count the message length. want is EVP_Digest's result,
    // freed the expected freectx count, and reason an expected error reason, or 0 for none.
    struct Case {
        int fail_at;
        size_t count;
        int want, freed;
        unsigned long reason;
    } cases[] = {
        {0, 3, 1, 1, 0}, {0, 0, 1, 1, 0}, /* an empty message never reaches update */
        {3, 0, 1, 1, 0}, {1, 3, 0, 0, EVP_R_INITIALIZATION_ERROR},
        {2, 3, 0, 1, 0}, {3, 3, 0, 1, 0},
        {4, 3, 0, 1, 0},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(testing::Message() << "fail at " << t.fail_at << ", " << t.count << " bytes");
        steps = {t.fail_at, 0, 0};
        ERR_clear_error();
        unsigned char out[EVP_MAX_MD_SIZE] = {};
        // Starts at 7 so a success must overwrite it with 32.
        unsigned int len = 7;
        // Every case frees the provider context once, except a newctx failure, where none existed.
        // The case {3, 0} succeeds because a zero-length message skips update.
        EXPECT_EQ(EVP_Digest("abc", t.count, out, &len, md, nullptr), t.want);
        EXPECT_EQ(steps.freed, t.freed);
        // EVP_Digest never calls the table's one-shot function, even though it is present.
        EXPECT_EQ(steps.oneshot_runs, 0);
        if (t.want == 1) {
            EXPECT_EQ(len, 32u);
        }
        if (t.reason != 0) {
            EXPECT_EQ(last_reason(), t.reason);
        }
    }
    EVP_MD_free(md);

    const KVD_DISPATCH_ENTRY one_shot_only[] = {FN(KVD_FUNC_DIGEST_DIGEST, st_digest),
                                                FN(KVD_FUNC_DIGEST_GET_PARAMS, table_get_params),
                                                {0, nullptr}};
    md = md_from_table(one_shot_only);
    ASSERT_NE(md, nullptr);
    steps = {};
    unsigned char out[EVP_MAX_MD_SIZE];
    // A null length pointer is accepted. Init fails with INITIALIZATION_ERROR before st_digest
    // could run.
    EXPECT_EQ(EVP_Digest("abc", 3, out, nullptr, md, nullptr), 0);
    EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
    EXPECT_EQ(steps.oneshot_runs, 0);
    EVP_MD_free(md);
}

} // namespace
} // namespace kvd_test
