// SPDX-License-Identifier: Apache-2.0
/*
 * The portable GHASH and the key-unwrap checks with their secrets poisoned:
 * under valgrind (ctest's ct.ghash and ct.wrap) any branch or table index
 * that depends on them fails the run. Results are unpoisoned and compared,
 * so a plain run checks them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <korvid/modes.h>

#include "ciphers/modes_support.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/modes.h"
#include "support/cavp.h"
#include "support/engines.h"

namespace {

using modes_test::Bytes;

/*
 * The AES outputs GCM needs for one message (the hash key and the counter
 * blocks), computed beforehand and handed out poisoned: the block function
 * itself does no secret-dependent work, so what the checker sees is GHASH.
 */
struct Precomputed {
    std::vector<std::pair<Bytes, Bytes>> blocks; /* public input, secret output */
};

void lookup(const unsigned char *in, unsigned char *out, const void *key)
{
    const auto *p = static_cast<const Precomputed *>(key);
    for (const auto &[i, o] : p->blocks)
        if (std::memcmp(i.data(), in, 16) == 0) {
            std::memcpy(out, o.data(), 16);
            KVD_CT_POISON(out, 16);
            return;
        }
    ADD_FAILURE() << "block not precomputed";
}

TEST(CtGhash, PortableGcmOverNistVectors)
{
    kvd_test::Engine_scope portable(kvd_test::engine_portable(kvd::engine::Id::ghash), true);
    size_t n = 0;
    for (const auto &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/cavp-gcm/gcmEncryptExtIV128.rsp"))) {
        const Bytes iv = r.bytes("IV"), pt = r.bytes("PT"), aad = r.bytes("AAD"), tag = r.bytes("Tag");
        if (iv.size() != 12 || pt.size() < 16 || aad.empty() || tag.size() != 16 || n == 4)
            continue;
        const AES_KEY ks = modes_test::aes_key(r.bytes("Key"));
        Precomputed pre;
        Bytes in(16, 0), out(16);
        modes_test::aes_enc()(in.data(), out.data(), &ks);
        pre.blocks.push_back({in, out});
        std::memcpy(in.data(), iv.data(), 12);
        for (uint32_t ctr = 1; ctr <= 2 + pt.size() / 16; ctr++) {
            in[12] = static_cast<unsigned char>(ctr >> 24);
            in[13] = static_cast<unsigned char>(ctr >> 16);
            in[14] = static_cast<unsigned char>(ctr >> 8);
            in[15] = static_cast<unsigned char>(ctr);
            modes_test::aes_enc()(in.data(), out.data(), &ks);
            pre.blocks.push_back({in, out});
        }
        GCM128_CONTEXT ctx;
        CRYPTO_gcm128_init(&ctx, &pre, lookup);
        CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
        Bytes secret_aad = aad, secret_pt = pt, ct(pt.size());
        KVD_CT_POISON(secret_aad.data(), secret_aad.size());
        KVD_CT_POISON(secret_pt.data(), secret_pt.size());
        ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, secret_aad.data(), secret_aad.size()), 0);
        ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, secret_pt.data(), ct.data(), 7), 0);
        ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, secret_pt.data() + 7, ct.data() + 7, pt.size() - 7), 0);
        unsigned char got[16];
        CRYPTO_gcm128_tag(&ctx, got, 16);
        KVD_CT_UNPOISON(got, 16);
        KVD_CT_UNPOISON(ct.data(), ct.size());
        EXPECT_EQ(kvd_test::to_hex(got, 16), kvd_test::to_hex(tag)) << r.where;
        EXPECT_EQ(kvd_test::to_hex(ct), kvd_test::to_hex(r.bytes("CT"))) << r.where;

        /* The tag comparison of decryption: equal and unequal take the same path. */
        CRYPTO_gcm128_setiv(&ctx, iv.data(), iv.size());
        ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, secret_aad.data(), secret_aad.size()), 0);
        Bytes back(pt.size());
        ASSERT_EQ(CRYPTO_gcm128_decrypt(&ctx, ct.data(), back.data(), ct.size()), 0);
        int diff = CRYPTO_gcm128_finish(&ctx, tag.data(), 16);
        KVD_CT_UNPOISON(&diff, sizeof(diff));
        EXPECT_EQ(diff, 0) << r.where;
        n++;
    }
    EXPECT_EQ(n, 4u);
}

/* A constant-time stand-in cipher (XOR with the key block): the checks around it are what is measured. */
void xor_block(const unsigned char *in, unsigned char *out, const void *key)
{
    const auto *k = static_cast<const unsigned char *>(key);
    for (int i = 0; i < 16; i++)
        out[i] = in[i] ^ k[i];
}

TEST(CtWrap, UnwrapChecksOnSecretData)
{
    unsigned char key[16];
    for (int i = 0; i < 16; i++)
        key[i] = static_cast<unsigned char>(0x3C + 7 * i);
    for (size_t len : {size_t(5), size_t(8), size_t(13), size_t(24)}) {
        Bytes msg(len);
        for (size_t i = 0; i < len; i++)
            msg[i] = static_cast<unsigned char>(i * 29 + 1);
        for (bool pad : {false, true}) {
            if (!pad && len % 8 != 0)
                continue;
            Bytes wrapped(len + 16);
            const size_t wn =
                pad ? CRYPTO_128_wrap_pad(key, nullptr, wrapped.data(), msg.data(), len, xor_block)
                    : CRYPTO_128_wrap(key, nullptr, wrapped.data(), msg.data(), len, xor_block);
            if (!pad && len < 16) {
                EXPECT_EQ(wn, 0u);
                continue;
            }
            ASSERT_GT(wn, 0u) << len;
            for (bool tamper : {false, true}) {
                Bytes in(wrapped.begin(), wrapped.begin() + wn), out(wn, 0);
                /* The toy block function has no diffusion: tamper where the check looks, the integrity block. */
                if (tamper)
                    in[0] ^= 0x40;
                unsigned char k[16];
                std::memcpy(k, key, 16);
                KVD_CT_POISON(k, sizeof(k));
                KVD_CT_POISON(in.data(), in.size());
                size_t n = pad ? CRYPTO_128_unwrap_pad(k, nullptr, out.data(), in.data(), wn, xor_block)
                               : CRYPTO_128_unwrap(k, nullptr, out.data(), in.data(), wn, xor_block);
                KVD_CT_UNPOISON(&n, sizeof(n));
                KVD_CT_UNPOISON(out.data(), out.size());
                if (tamper) {
                    EXPECT_EQ(n, 0u) << len << (pad ? " pad" : "");
                    EXPECT_EQ(kvd_test::to_hex(out.data(), wn - 8), kvd_test::to_hex(Bytes(wn - 8, 0)));
                } else {
                    ASSERT_EQ(n, len) << len << (pad ? " pad" : "");
                    EXPECT_EQ(kvd_test::to_hex(out.data(), len), kvd_test::to_hex(msg));
                }
            }
        }
    }
}

} // namespace
