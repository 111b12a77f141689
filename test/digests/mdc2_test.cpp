// SPDX-License-Identifier: Apache-2.0
/*
 * MDC-2 beyond the shared digest battery (which compares pad type 1 at every
 * length with an MDC-2 built on libgcrypt's DES): the ISO/IEC 10118-2
 * examples with both pad types, pad type 2 at every length around the block,
 * the empty message, the one-shot's static buffer, and the legacy provider's
 * row and "pad-type" parameter through EVP.
 */
#include <gtest/gtest.h>

#include <string>

#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/mdc2.h>
#include <korvid/obj_mac.h>
#include <korvid/params.h>
#include <korvid/provider.h>

#include "digests/digest_algos.h"
#include "support/cavp.h"
#include "support/fork.h"

namespace kvd_test {
namespace {

Bytes mdc2(const Bytes &msg, unsigned int pad_type)
{
    MDC2_CTX c;
    EXPECT_EQ(MDC2_Init(&c), 1);
    EXPECT_EQ(c.pad_type, 1u);
    c.pad_type = pad_type;
    EXPECT_EQ(MDC2_Update(&c, msg.data(), msg.size()), 1);
    Bytes out(MDC2_DIGEST_LENGTH);
    EXPECT_EQ(MDC2_Final(out.data(), &c), 1);
    /* Nothing of the message stays behind. */
    EXPECT_EQ(c.num, 0u);
    EXPECT_TRUE(all_zero(c.data, sizeof(c.data)));
    return out;
}

const std::string iso_message =
    "4e6f77206973207468652074696d6520666f7220616c6c20"; /* "Now is the time for all " */

TEST(Mdc2, IsoExamples)
{
    size_t checked = 0;
    for (const auto &r : read_cavp(vector_path("hash/mdc2/iso-10118-2.txt"))) {
        const auto pad = static_cast<unsigned int>(r.number("PadType"));
        EXPECT_EQ(to_hex(mdc2(r.bytes("Msg"), pad)), to_hex(r.bytes("MD"))) << r.where;
#if KORVID_TEST_HAVE_GCRYPT
        EXPECT_EQ(to_hex(reference_mdc2(r.bytes("Msg"), static_cast<int>(pad))), to_hex(r.bytes("MD")))
            << r.where;
#endif
        checked++;
    }
    EXPECT_EQ(checked, 2u);
}

TEST(Mdc2, PadTypes)
{
    /* Type 1 processes nothing for an empty message: the initial chaining value comes out. */
    EXPECT_EQ(to_hex(mdc2({}, 1)), "52525252525252522525252525252525");
    /* Type 2 always ends with a block: for the empty message, 0x80 and seven zeros. */
    EXPECT_EQ(to_hex(mdc2({}, 2)), to_hex(mdc2({0x80, 0, 0, 0, 0, 0, 0, 0}, 1)));
#if KORVID_TEST_HAVE_GCRYPT
    /* And at every length around the block, fed whole and byte by byte. */
    for (size_t len = 0; len <= 3 * MDC2_BLOCK + 1; len++) {
        const Bytes msg = pattern(len, static_cast<uint32_t>(len));
        const std::string want = to_hex(reference_mdc2(msg, 2));
        EXPECT_EQ(to_hex(mdc2(msg, 2)), want) << "length " << len;
        MDC2_CTX c;
        MDC2_Init(&c);
        c.pad_type = 2;
        for (uint8_t b : msg)
            ASSERT_EQ(MDC2_Update(&c, &b, 1), 1);
        Bytes out(MDC2_DIGEST_LENGTH);
        MDC2_Final(out.data(), &c);
        EXPECT_EQ(to_hex(out), want) << "length " << len;
    }
#endif
}

TEST(Mdc2, OneShot)
{
    const Bytes msg = from_hex(iso_message);
    unsigned char out[MDC2_DIGEST_LENGTH];
    EXPECT_EQ(MDC2(msg.data(), msg.size(), out), out);
    EXPECT_EQ(to_hex(out, sizeof(out)), "42e50cd224baceba760bdd2bd409281a");
    unsigned char *first = MDC2(msg.data(), msg.size(), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(to_hex(first, MDC2_DIGEST_LENGTH), "42e50cd224baceba760bdd2bd409281a");
    EXPECT_EQ(MDC2(nullptr, 0, nullptr), first); /* the same static buffer */
    EXPECT_EQ(to_hex(first, MDC2_DIGEST_LENGTH), "52525252525252522525252525252525");
}

/* A library context with the legacy provider, freed at the end. */
struct LegacyCtx {
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(ctx, "legacy");
    ~LegacyCtx()
    {
        KVD_PROVIDER_unload(legacy);
        KVD_LIB_CTX_free(ctx);
    }
};

std::string evp_digest(EVP_MD_CTX *mctx, const Bytes &msg, const KVD_PARAM *init_params = nullptr)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outl = 0;
    EXPECT_EQ(EVP_DigestInit_ex2(mctx, nullptr, init_params), 1);
    EXPECT_EQ(EVP_DigestUpdate(mctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(EVP_DigestFinal_ex(mctx, out, &outl), 1);
    return to_hex(out, outl);
}

TEST(Mdc2Evp, LegacyProviderRow)
{
    LegacyCtx lc;
    ASSERT_NE(lc.legacy, nullptr);
    for (const char *name : {"MDC2", "2.5.8.3.101"}) {
        EVP_MD *md = EVP_MD_fetch(lc.ctx, name, nullptr);
        ASSERT_NE(md, nullptr) << name;
        EXPECT_STREQ(EVP_MD_get0_name(md), "MDC2");
        EXPECT_STREQ(KVD_PROVIDER_get0_name(EVP_MD_get0_provider(md)), "legacy");
        EXPECT_EQ(EVP_MD_get_type(md), NID_mdc2);
        EXPECT_EQ(EVP_MD_get_size(md), 16);
        EXPECT_EQ(EVP_MD_get_block_size(md), 8);
        EXPECT_EQ(EVP_MD_get_flags(md), 0ul);
        const KVD_PARAM *settable = EVP_MD_settable_ctx_params(md);
        ASSERT_NE(settable, nullptr);
        const KVD_PARAM *pad = KVD_PARAM_locate_const(settable, KVD_DIGEST_PARAM_PAD_TYPE);
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->data_type, KVD_PARAM_UNSIGNED_INTEGER);
        EVP_MD_free(md);
    }
    EXPECT_EQ(EVP_MD_fetch(lc.ctx, "MDC2", "provider=default"), nullptr);
    ERR_clear_error();
}

TEST(Mdc2Evp, PadTypeParameter)
{
    LegacyCtx lc;
    EVP_MD *md = EVP_MD_fetch(lc.ctx, "MDC2", nullptr);
    ASSERT_NE(md, nullptr);
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex2(mctx, md, nullptr), 1);
    const Bytes msg = from_hex(iso_message);
    const std::string pad1 = "42e50cd224baceba760bdd2bd409281a", pad2 = "2e4679b5add9ca7535d87afeab33bee2";
    EXPECT_EQ(evp_digest(mctx, msg), pad1);

    unsigned int two = 2;
    const KVD_PARAM with_pad2[] = {KVD_PARAM_construct_uint(KVD_DIGEST_PARAM_PAD_TYPE, &two),
                                   KVD_PARAM_construct_end()};
    /* As an init parameter; a later init without it is back to type 1. */
    EXPECT_EQ(evp_digest(mctx, msg, with_pad2), pad2);
    EXPECT_EQ(evp_digest(mctx, msg), pad1);

    /* Set mid-stream, and carried by a copy. */
    ASSERT_EQ(EVP_DigestInit_ex2(mctx, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(mctx, msg.data(), 5), 1);
    ASSERT_EQ(EVP_MD_CTX_set_params(mctx, with_pad2), 1);
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, mctx), 1);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outl = 0;
    for (EVP_MD_CTX *c : {mctx, copy}) {
        ASSERT_EQ(EVP_DigestUpdate(c, msg.data() + 5, msg.size() - 5), 1);
        ASSERT_EQ(EVP_DigestFinal_ex(c, out, &outl), 1);
        EXPECT_EQ(to_hex(out, outl), pad2);
    }

    /* A value that is not an unsigned integer is refused. */
    char text[] = "2";
    const KVD_PARAM as_text[] = {KVD_PARAM_construct_utf8_string(KVD_DIGEST_PARAM_PAD_TYPE, text, 0),
                                 KVD_PARAM_construct_end()};
    ERR_clear_error();
    EXPECT_EQ(EVP_MD_CTX_set_params(mctx, as_text), 0);
    const char *func = nullptr;
    const unsigned long err = ERR_peek_last_error_func(&func);
    EXPECT_EQ(ERR_GET_LIB(err), ERR_LIB_PROV);
    EXPECT_EQ(ERR_GET_REASON(err), 103);
    EXPECT_STREQ(func, "mdc2_set_ctx_params");
    ERR_clear_error();

    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(mctx);
    EVP_MD_free(md);
}

/* The static object resolves through the default context, so the legacy provider is loaded there: own process. */
TEST(Mdc2Evp, StaticObjectWithLegacyInTheDefaultContext)
{
    KVD_IN_CHILD({
        ASSERT_NE(KVD_PROVIDER_load(nullptr, "legacy"), nullptr);
        const Bytes msg = from_hex(iso_message);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int outl = 0;
        ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), out, &outl, EVP_mdc2(), nullptr), 1);
        EXPECT_EQ(to_hex(out, outl), "42e50cd224baceba760bdd2bd409281a");
        EXPECT_EQ(EVP_get_digestbyname("MDC2"), EVP_mdc2());
        size_t len = 0;
        ASSERT_EQ(EVP_Q_digest(nullptr, "MDC2", nullptr, msg.data(), msg.size(), out, &len), 1);
        EXPECT_EQ(to_hex(out, len), "42e50cd224baceba760bdd2bd409281a");
    });
}

} // namespace
} // namespace kvd_test
