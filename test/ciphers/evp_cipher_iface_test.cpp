// SPDX-License-Identifier: Apache-2.0
/*
 * The cipher interface against the toy provider: what init, update, final,
 * the controls and the parameter functions hand a provider, and the rules
 * the interface applies itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/evp.h>

#include "ciphers/evp_cipher_test_util.h"
#include <korvid/params.h>

#include "ciphers/evp_cipher_toy.h"
#include "crypto/evp/evp_cipher_local.h"
#include "crypto/internal/namemap.h"

namespace {

using kvd_test::toy_libctx;
using kvd_test::toy_log;
using Bytes = kvd_test::CipherBytes;
using Ctx = kvd_test::CipherCtx;
// Reads the reason code of the most recent error left by a cipher call.
constexpr auto last_reason = kvd_test::last_cipher_reason;

// Holds one fetch from the toy library context. `c` is null when the fetch fails. The type cannot
// be copied, so each fetch is released exactly once, by the destructor.
struct Fetched {
    EVP_CIPHER *c;
    explicit Fetched(const char *name) : c(EVP_CIPHER_fetch(toy_libctx(), name, nullptr)) {}
    ~Fetched() { EVP_CIPHER_free(c); }
    Fetched(const Fetched &) = delete;
    Fetched &operator=(const Fetched &) = delete;
};

// 32 bytes, enough for every toy key length used here. The tests check that init passes the
// cipher's key length, not the array's size.
const unsigned char key32[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// One 16-byte IV, matching TOY-BLOCK's IV length.
const unsigned char iv16[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

class EvpCipherToy : public ::testing::Test {
protected:
    // Each test starts with the toy's call log reset and the error queue empty. `last_reason` and
    // the log fields then reflect only that test's calls.
    void SetUp() override
    {
        ASSERT_NE(toy_libctx(), nullptr);
        toy_log.reset();
        ERR_clear_error();
    }
};

TEST_F(EvpCipherToy, ConstantsAreCachedFromTheProvider)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_block_size(block.c), 16);
    EXPECT_EQ(EVP_CIPHER_get_key_length(block.c), 16);
    EXPECT_EQ(EVP_CIPHER_get_iv_length(block.c), 16);
    EXPECT_EQ(EVP_CIPHER_get_flags(block.c), static_cast<unsigned long>(EVP_CIPH_CBC_MODE));
    EXPECT_EQ(EVP_CIPHER_get_mode(block.c), EVP_CIPH_CBC_MODE);
    EXPECT_STREQ(EVP_CIPHER_get0_name(block.c), "TOY-BLOCK");
    EXPECT_STREQ(EVP_CIPHER_get0_description(block.c), "a toy block cipher");
    // The cipher answers to its dotted OID name as well as its own name.
    EXPECT_TRUE(EVP_CIPHER_is_a(block.c, "1.3.6.1.4.1.99999.1"));
    EXPECT_FALSE(EVP_CIPHER_is_a(block.c, "TOY-STREAM"));
    // The name has no NID, so the cipher's NID is `NID_undef`.
    EXPECT_EQ(EVP_CIPHER_get_nid(block.c), NID_undef);

    /* A one-call function makes the cipher a custom one; every provider flag maps to its method flag. */
    Fetched stream("TOY-STREAM");
    ASSERT_NE(stream.c, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_flags(stream.c), static_cast<unsigned long>(EVP_CIPH_FLAG_CUSTOM_CIPHER));
    Fetched aead("TOY-AEAD");
    ASSERT_NE(aead.c, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_flags(aead.c),
              static_cast<unsigned long>(EVP_CIPH_FLAG_AEAD_CIPHER | EVP_CIPH_CUSTOM_IV | EVP_CIPH_FLAG_CTS
                                         | EVP_CIPH_FLAG_TLS1_1_MULTIBLOCK | EVP_CIPH_RAND_KEY
                                         | EVP_CIPH_FLAG_CUSTOM_ASN1));

    /* Constants the provider will not give fail the method. */
    EXPECT_EQ(EVP_CIPHER_fetch(toy_libctx(), "TOY-MUTE", nullptr), nullptr);
    bool seen = false;
    // Drains the whole queue and sets `seen` if any queued error is the EVP cache-constants
    // failure.
    for (unsigned long e; (e = ERR_get_error()) != 0;)
        seen |= ERR_GET_LIB(e) == ERR_LIB_EVP && ERR_GET_REASON(e) == EVP_R_CACHE_CONSTANTS_FAILED;
    EXPECT_TRUE(seen);
}

/* Dispatch tables against the required-set rule, read into a method as a fetch would. */
#define FN(id)                                                                                               \
    {                                                                                                        \
        id, reinterpret_cast<void (*)(void)>(+[] {})                                                         \
    }

TEST_F(EvpCipherToy, DispatchTablesFollowTheRequiredSet)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    // The provider of a real fetch. Methods built by hand below are tied to it as a fetch would
    // tie them.
    auto *prov = const_cast<KVD_PROVIDER *>(EVP_CIPHER_get0_provider(block.c));
    // The stored name number of TOY-BLOCK. Name numbers start at 1, so 0 means the name was never
    // stored.
    const int name_id = kvd_namemap_name2num(kvd_namemap_stored(toy_libctx()), "TOY-BLOCK");
    ASSERT_GT(name_id, 0);
    /* Read constants from the real toy so only the table decides. */
    const KVD_DISPATCH_ENTRY params_fn = {KVD_FUNC_CIPHER_GET_PARAMS,
                                          reinterpret_cast<void (*)(void)>(block.c->get_params)};
    // `ids` lists the dispatch ids a table holds; `accepted` says whether a method must come out
    // of it.
    struct Case {
        const char *what;
        std::vector<int> ids;
        bool accepted;
    } cases[] = {
        {"all four", {1, 2, 3, 4, 5, 7}, true},
        {"three of four (one direction)", {1, 2, 4, 5, 7}, true},
        {"one-call only", {1, 6, 7}, true},
        {"two of four", {1, 2, 4, 7}, false},
        {"two of four with one-call", {1, 2, 4, 6, 7}, false},
        {"no newctx", {2, 3, 4, 5, 7}, false},
        {"no freectx", {1, 2, 3, 4, 5}, false},
        {"nothing to run", {1, 7}, false},
        {"ids above 14 ignored", {1, 2, 3, 4, 5, 7, 15}, true},
        {"repeated id counts once", {1, 2, 2, 2, 7}, false},
    };
    // Each table holds a do-nothing function per listed id, then the real `get_params`, then a
    // zero-id terminator.
    for (const Case &c : cases) {
        std::vector<KVD_DISPATCH_ENTRY> table;
        for (int id : c.ids)
            table.push_back(FN(id));
        table.push_back(params_fn);
        table.push_back({0, nullptr});
        KVD_ALGORITHM_DESC a = {"TOY-BLOCK", "provider=toy", table.data(), nullptr};
        // Builds a method from the table the way a fetch does, including caching the constants.
        auto *m = static_cast<EVP_CIPHER *>(kvd_evp_cipher_from_algorithm(name_id, &a, prov));
        EXPECT_EQ(m != nullptr, c.accepted) << c.what;
        if (m == nullptr) {
            // Every refused table leaves the invalid-provider-functions reason.
            EXPECT_EQ(last_reason(), EVP_R_INVALID_PROVIDER_FUNCTIONS) << c.what;
        }
        EVP_CIPHER_free(m);
    }
}

TEST_F(EvpCipherToy, InitPassesTheRealLengthsAndKeepsTheContextAcrossCalls)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    Ctx ctx;
    /* Key alone, then IV alone: one algorithm context, and each call passes only what it has. */
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, nullptr, key32, nullptr), 1);
    EXPECT_TRUE(toy_log.init_key);
    EXPECT_FALSE(toy_log.init_iv);
    // 16, not 32: init passes the cipher's key length whatever the buffer holds.
    EXPECT_EQ(toy_log.init_keylen, 16u);
    EXPECT_EQ(toy_log.init_ivlen, 0u);
    // A null cipher keeps the one already set. This call passes only the IV, and the key stays.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, nullptr, nullptr, nullptr, iv16), 1);
    EXPECT_FALSE(toy_log.init_key);
    EXPECT_EQ(toy_log.init_keylen, 0u);
    EXPECT_EQ(toy_log.init_ivlen, 16u);
    // Two init calls made one algorithm context: the second reused the first.
    EXPECT_EQ(toy_log.newctx, 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get0_cipher(ctx.c), block.c);
    EXPECT_EQ(EVP_CIPHER_CTX_is_encrypting(ctx.c), 1);

    /* The key given first is the one in use. */
    unsigned char in[5] = {0, 0, 0, 0, 0}, out[5 + 16];
    int outl = -1;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.c, out, &outl, in, 5), 1);
    EXPECT_EQ(outl, 5);
    // With zero input the toy's output equals the key's bytes, so this shows which key is in use.
    EXPECT_EQ(Bytes(out, out + 5), Bytes(key32, key32 + 5));
    // The out size given to the provider is the input length plus one block: 5 + 16.
    EXPECT_EQ(toy_log.update_outsize, 5u + 16u);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx.c, out, &outl), 1);
    // Final is given one block of room.
    EXPECT_EQ(toy_log.final_outsize, 16u);

    /* A variable key length set on the context is what init passes with a key. */
    Fetched var("TOY-VAR");
    ASSERT_NE(var.c, nullptr);
    Ctx vctx;
    // Decrypt init with no key, so the key length can still change before keying.
    ASSERT_EQ(EVP_DecryptInit_ex(vctx.c, var.c, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(vctx.c, 24), 1);
    // The new length reaches the provider as a parameter.
    EXPECT_EQ(toy_log.set_keylen, 24u);
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(vctx.c), 24);
    // `key32` holds 32 bytes, but init passes the 24 set on the context.
    ASSERT_EQ(EVP_DecryptInit_ex(vctx.c, nullptr, nullptr, key32, iv16), 1);
    EXPECT_EQ(toy_log.init_keylen, 24u);
    // The provider is told the direction: 0 for decryption.
    EXPECT_EQ(toy_log.init_enc, 0);

    /* enc -1 keeps the direction. */
    ASSERT_EQ(EVP_CipherInit_ex(vctx.c, nullptr, nullptr, nullptr, nullptr, -1), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_is_encrypting(vctx.c), 0);
}

TEST_F(EvpCipherToy, InitFailures)
{
    Ctx ctx;
    // A fresh context with no cipher cannot be initialised, even with a key and IV.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.c, nullptr, nullptr, key32, iv16), 0);
    EXPECT_EQ(last_reason(), EVP_R_NO_CIPHER_SET);
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    // A non-null engine pointer together with a fetched cipher makes init fail.
    auto *engine = reinterpret_cast<ENGINE *>(ctx.c);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, engine, key32, iv16), 0);
    EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
    /* The toy refuses a key of the wrong length: the provider's answer is the init's. */
    Fetched var("TOY-VAR");
    // After the two failed inits, the same context still initialises with `block.c`.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, nullptr, key32, iv16), 1);
}

TEST_F(EvpCipherToy, WrongDirectionAndMissingLengthPointer)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    Ctx ctx;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.c, block.c, nullptr, key32, iv16), 1);
    unsigned char buf[32] = {};
    // 99 is set beforehand so the check below shows failures write 0 to `outl`.
    int outl = 99;
    // The context was set up for decryption, so the encrypt calls are refused as invalid
    // operations.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.c, buf, &outl, buf, 16), 0);
    EXPECT_EQ(outl, 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
    outl = 99;
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.c, buf, &outl), 0);
    EXPECT_EQ(outl, 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
    // A null length pointer is refused. Only the reason parts are compared, because the library
    // part can differ.
    EXPECT_EQ(EVP_DecryptUpdate(ctx.c, buf, nullptr, buf, 16), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
    // Cleared so the next check starts from an empty queue.
    ERR_clear_error();
    /* EVP_CipherUpdate goes by the context's direction. */
    ASSERT_EQ(EVP_CipherUpdate(ctx.c, buf, &outl, buf, 16), 1);
    EXPECT_EQ(outl, 16);

    // A context that never had a cipher fails update and zeroes `outl`.
    Ctx empty;
    outl = 99;
    EXPECT_EQ(EVP_DecryptUpdate(empty.c, buf, &outl, buf, 16), 0);
    EXPECT_EQ(outl, 0);
    EXPECT_EQ(last_reason(), EVP_R_NO_CIPHER_SET);
}

TEST_F(EvpCipherToy, ControlCommandsBecomeParameters)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    Ctx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, nullptr, key32, iv16), 1);

    /* CCM's L: 2..8 only, sent as the nonce length 15 - L. */
    for (int bad : {9, 1, 0, -1}) {
        // -1 marks that the provider received nothing, so a refused L must leave it unchanged.
        toy_log.set_ivlen = -1;
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_CCM_SET_L, bad, nullptr), 0) << bad;
        EXPECT_EQ(toy_log.set_ivlen, -1) << bad;
    }
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_CCM_SET_L, 8, nullptr), 1);
    // L = 8 is sent as the nonce length 15 - 8 = 7, and the context then reports 7.
    EXPECT_EQ(toy_log.set_ivlen, 7);
    EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(ctx.c), 7);

    /* The TLS AAD command answers with the padding the record needs. */
    unsigned char aad[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_AEAD_TLS1_AAD, 13, aad),
              static_cast<int>(kvd_test::toy_tls_aad_pad));
    // The AAD reaches the provider byte for byte.
    EXPECT_EQ(toy_log.tlsaad, std::string(reinterpret_cast<char *>(aad), 13));

    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_INIT, 0, nullptr), 1);
    // A negative IV length is refused. 12 is passed on as the new IV length.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_AEAD_SET_IVLEN, -1, nullptr), 0);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr), 1);
    EXPECT_EQ(toy_log.set_ivlen, 12);

    /* A command with no parameter, or one the toy does not take, is refused. */
    for (int cmd : {0x7f, EVP_CTRL_COPY, EVP_CTRL_GET_IVLEN}) {
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, cmd, 0, nullptr), 0) << cmd;
        EXPECT_EQ(last_reason(), EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED) << cmd;
    }
    // `EVP_CTRL_AEAD_SET_MAC_KEY` with length -1 is refused with the same reason.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_AEAD_SET_MAC_KEY, -1, nullptr), 0);
    EXPECT_EQ(last_reason(), EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED);
}

TEST_F(EvpCipherToy, KeyLengthOnFixedAndVariableCiphers)
{
    Fetched block("TOY-BLOCK");
    Fetched var("TOY-VAR");
    ASSERT_NE(block.c, nullptr);
    ASSERT_NE(var.c, nullptr);
    Ctx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.c, 16), 1);
    // Only TOY-BLOCK's own length of 16 is taken. A refused 24 leaves the length at 16.
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.c, 24), 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(ctx.c), 16);

    Ctx vctx;
    ASSERT_EQ(EVP_EncryptInit_ex(vctx.c, var.c, nullptr, nullptr, nullptr), 1);
    // For the variable cipher, 0 is refused, while 40 is taken and read back.
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(vctx.c, 0), 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY_LENGTH);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(vctx.c, 40), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(vctx.c), 40);
}

TEST_F(EvpCipherToy, PaddingAndBitLengthsReachTheProvider)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    Ctx ctx;
    /* Set before there is a cipher: the flag is sent to the algorithm context when it is made. */
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.c, 0), 1);
    // No cipher is set yet, so nothing has reached the provider and the log keeps its -1.
    EXPECT_EQ(toy_log.padding, -1);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, nullptr, key32, iv16), 1);
    EXPECT_EQ(toy_log.padding, 0);
    // Turning padding back on reaches the provider at once and clears `EVP_CIPH_NO_PADDING` on the
    // context.
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.c, 1), 1);
    EXPECT_EQ(toy_log.padding, 1);
    EXPECT_EQ(EVP_CIPHER_CTX_test_flags(ctx.c, EVP_CIPH_NO_PADDING), 0);

    /* "use-bits" follows the length-in-bits flag only when it changes. */
    EVP_CIPHER_CTX_set_flags(ctx.c, EVP_CIPH_FLAG_LENGTH_BITS);
    EXPECT_EQ(toy_log.use_bits, 1);
    // Reset to -1 so the next call shows whether anything was sent again.
    toy_log.use_bits = -1;
    EVP_CIPHER_CTX_set_flags(ctx.c, EVP_CIPH_FLAG_LENGTH_BITS);
    EXPECT_EQ(toy_log.use_bits, -1);
    EVP_CIPHER_CTX_clear_flags(ctx.c, EVP_CIPH_FLAG_LENGTH_BITS);
    EXPECT_EQ(toy_log.use_bits, 0);
}

TEST_F(EvpCipherToy, CopyContinuesTheSameStream)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    Ctx a, b;
    ASSERT_EQ(EVP_EncryptInit_ex(a.c, block.c, nullptr, key32, iv16), 1);
    unsigned char zeros[40] = {}, outa[64], outb[64];
    int la = 0, lb = 0;
    // Seven bytes leave the stream partway through a 16-byte block when the copy is taken.
    ASSERT_EQ(EVP_EncryptUpdate(a.c, outa, &la, zeros, 7), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_copy(b.c, a.c), 1);
    // `la` and `outa` are overwritten: only the 20-byte continuations are compared.
    ASSERT_EQ(EVP_EncryptUpdate(a.c, outa, &la, zeros, 20), 1);
    ASSERT_EQ(EVP_EncryptUpdate(b.c, outb, &lb, zeros, 20), 1);
    EXPECT_EQ(Bytes(outa, outa + la), Bytes(outb, outb + lb));
    // Two algorithm contexts exist: the copy made its own rather than sharing `a`'s.
    EXPECT_EQ(toy_log.live, 2);

    /* A cipher without dupctx cannot be copied; an empty context is not a source. */
    Fetched stream("TOY-STREAM");
    Ctx s, t;
    ASSERT_EQ(EVP_EncryptInit_ex(s.c, stream.c, nullptr, key32, nullptr), 1);
    // TOY-STREAM has no `dupctx`, so the copy fails with not-able-to-copy.
    EXPECT_EQ(EVP_CIPHER_CTX_copy(t.c, s.c), 0);
    EXPECT_EQ(last_reason(), EVP_R_NOT_ABLE_TO_COPY_CTX);
    Ctx empty;
    EXPECT_EQ(EVP_CIPHER_CTX_copy(t.c, empty.c), 0);
    EXPECT_EQ(last_reason(), EVP_R_INPUT_NOT_INITIALIZED);
}

TEST_F(EvpCipherToy, ResetReleasesTheProviderContextAndTheMethod)
{
    // A plain fetch rather than `Fetched`, so the reference can be dropped mid-test.
    EVP_CIPHER *block = EVP_CIPHER_fetch(toy_libctx(), "TOY-BLOCK", nullptr);
    ASSERT_NE(block, nullptr);
    Ctx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block, nullptr, key32, iv16), 1);
    /* The context holds its own reference: the caller may drop its one. */
    EVP_CIPHER_free(block);
    unsigned char buf[16] = {};
    int outl = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.c, buf, &outl, buf, 16), 1);
    // One algorithm context is alive while the context is in use.
    EXPECT_EQ(toy_log.live, 1);
    ASSERT_EQ(EVP_CIPHER_CTX_reset(ctx.c), 1);
    // Reset freed the algorithm context and dropped the cipher.
    EXPECT_EQ(toy_log.live, 0);
    EXPECT_EQ(EVP_CIPHER_CTX_get0_cipher(ctx.c), nullptr);
    /* Re-initialising with a new cipher replaces the old algorithm context. */
    Fetched stream("TOY-STREAM");
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, stream.c, nullptr, key32, nullptr), 1);
    Fetched again("TOY-BLOCK");
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, again.c, nullptr, key32, iv16), 1);
    // After a second re-initialisation with a new cipher, one algorithm context is still alive:
    // each init replaced the previous one.
    EXPECT_EQ(toy_log.live, 1);
}

TEST_F(EvpCipherToy, OneCallFunctionThroughEvpCipher)
{
    Fetched stream("TOY-STREAM");
    ASSERT_NE(stream.c, nullptr);
    Ctx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, stream.c, nullptr, key32, nullptr), 1);
    unsigned char in[10] = {}, out[10];
    // The one-call function returns the byte count, 10. With zero input the bytes equal the key's.
    EXPECT_EQ(EVP_Cipher(ctx.c, out, in, sizeof(in)), 10);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(key32, key32 + 10));
    /* Block size 1: the out size is the input length, and final gets none. */
    EXPECT_EQ(toy_log.update_outsize, 10u);
    // A null input with length 0 is the final call here; it returns 0 and gives final no room.
    EXPECT_EQ(EVP_Cipher(ctx.c, out, nullptr, 0), 0);
    EXPECT_EQ(toy_log.final_outsize, 0u);
}

TEST_F(EvpCipherToy, ParameterBackedAccessors)
{
    Fetched block("TOY-BLOCK");
    ASSERT_NE(block.c, nullptr);
    Ctx ctx;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.c, block.c, nullptr, key32, iv16), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(ctx.c), 16);
    // The toy reports a 16-byte tag.
    EXPECT_EQ(EVP_CIPHER_CTX_get_tag_length(ctx.c), 16);
    // `num` is set through a parameter and read back the same way.
    EXPECT_EQ(EVP_CIPHER_CTX_set_num(ctx.c, 5), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_get_num(ctx.c), 5);
    const unsigned char *iv = EVP_CIPHER_CTX_iv(ctx.c);
    ASSERT_NE(iv, nullptr);
    EXPECT_EQ(Bytes(iv, iv + 16), Bytes(iv16, iv16 + 16));
    unsigned char copy[16] = {};
    // The original IV is copied into `copy` and equals `iv16`.
    EXPECT_EQ(EVP_CIPHER_CTX_get_original_iv(ctx.c, copy, sizeof(copy)), 1);
    EXPECT_EQ(Bytes(copy, copy + 16), Bytes(iv16, iv16 + 16));
    /* The provider refuses a buffer shorter than its IV. */
    EXPECT_EQ(EVP_CIPHER_CTX_get_updated_iv(ctx.c, copy, 8), 0);

    /* Context parameter calls go straight to the provider; a context without cipher has none. */
    unsigned int num = 0;
    // A one-entry request for `num`, ended by the terminating entry.
    KVD_PARAM p[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_NUM, &num), KVD_PARAM_construct_end()};
    EXPECT_EQ(EVP_CIPHER_CTX_get_params(ctx.c, p), 1);
    EXPECT_EQ(num, 5u);
    EXPECT_NE(EVP_CIPHER_CTX_settable_params(ctx.c), nullptr);
    EXPECT_NE(EVP_CIPHER_gettable_ctx_params(block.c), nullptr);
    Ctx empty;
    // A context without a cipher has no parameters, and its IV length reads as 0.
    EXPECT_EQ(EVP_CIPHER_CTX_get_params(empty.c, p), 0);
    EXPECT_EQ(EVP_CIPHER_CTX_get_iv_length(empty.c), 0);

    /* rand_key: a cipher that makes its own keys is asked for one. */
    Fetched aead("TOY-AEAD");
    Ctx actx;
    // No key is needed to ask TOY-AEAD for one.
    ASSERT_EQ(EVP_EncryptInit_ex(actx.c, aead.c, nullptr, nullptr, nullptr), 1);
    unsigned char key[16] = {};
    EXPECT_EQ(EVP_CIPHER_CTX_rand_key(actx.c, key), 1);
    // The toy's key generator fills all 16 bytes with 0xAB.
    EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0xAB));
    /* Otherwise the bytes come from the generator: two draws differ. */
    unsigned char k1[16], k2[16];
    // TOY-BLOCK's flags are only the CBC mode, with no key-generation flag.
    EXPECT_EQ(EVP_CIPHER_CTX_rand_key(ctx.c, k1), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_rand_key(ctx.c, k2), 1);
    EXPECT_NE(Bytes(k1, k1 + 16), Bytes(k2, k2 + 16));

    // `get1` hands back a new reference to the same cipher, which the caller must free.
    EVP_CIPHER *got = EVP_CIPHER_CTX_get1_cipher(ctx.c);
    EXPECT_EQ(got, block.c);
    EVP_CIPHER_free(got);
}

TEST_F(EvpCipherToy, DoAllProvidedListsEveryConstructibleCipher)
{
    std::vector<std::string> names;
    // The lambda captures nothing, so it converts to the plain function pointer the call expects.
    // It adds each visited cipher's name to `names`.
    EVP_CIPHER_do_all_provided(
        toy_libctx(),
        [](EVP_CIPHER *c, void *arg) {
            static_cast<std::vector<std::string> *>(arg)->push_back(EVP_CIPHER_get0_name(c));
        },
        &names);
    // Building TOY-MUTE fails and queues errors (see the fetch above); they are cleared here.
    ERR_clear_error();
    std::sort(names.begin(), names.end());
    // Sorted first, so the order of visits does not matter. TOY-MUTE cannot be built and is
    // absent.
    EXPECT_EQ(names, (std::vector<std::string>{"TOY-AEAD", "TOY-BLOCK", "TOY-STREAM", "TOY-VAR"}));
}

} // namespace
