// SPDX-License-Identifier: Apache-2.0
/*
 * OCB: the RFC 7253 vectors, streaming in every split (whole-block calls
 * before a final partial one), the bulk hook, context copies, tag checks,
 * and libgcrypt on random keys, nonces, tag lengths and messages.
 */
#include <gtest/gtest.h>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "ciphers/modes_support.h"
#include "crypto/internal/modes.h"
#include "support/cavp.h"

using namespace modes_test;
using kvd_test::CavpRecord;
using kvd_test::to_hex;

namespace {

// Both schedules come from aes_key, so dec is an encrypt schedule. aes_dec uses it as the portable
// AES allows.
struct Keys {
    AES_KEY enc, dec;
    explicit Keys(const Bytes &k) : enc(aes_key(k)), dec(aes_key(k)) {}
};

/* The bulk hook over the block functions: one call for many whole blocks. */
template <bool Enc>
void ocb_bulk(const unsigned char *in, unsigned char *out, size_t blocks, const void *key, size_t start,
              unsigned char offset[16], const unsigned char L[][16], unsigned char checksum[16])
{
    // Block b is number start + b. Its offset is XORed with L[ntz(start + b)], so start = 1 uses
    // L[0], L[1], L[0], L[2] for four blocks. Since __builtin_ctzll is undefined for zero, start
    // must be at least 1.
    for (size_t b = 0; b < blocks; b++, in += 16, out += 16) {
        const unsigned char *l = L[__builtin_ctzll(static_cast<unsigned long long>(start + b))];
        unsigned char x[16];
        for (int i = 0; i < 16; i++) {
            // The checksum covers plaintext. When encrypting that is the input, and when
            // decrypting it is the output, taken after the block is deciphered.
            offset[i] ^= l[i];
            if (Enc)
                checksum[i] ^= in[i];
            x[i] = in[i] ^ offset[i];
        }
        (Enc ? aes_enc() : aes_dec())(x, x, key);
        for (int i = 0; i < 16; i++) {
            out[i] = x[i] ^ offset[i];
            if (!Enc)
                checksum[i] ^= out[i];
        }
    }
}

struct Sealed {
    Bytes ct, tag;
};

/* Data goes in the given split; only the last piece may end in a partial block. */
Sealed ocb_seal(const Keys &k, const Bytes &nonce, const Bytes &aad, const Bytes &pt, size_t taglen,
                bool bulk, size_t piece = 0)
{
    OCB128_CONTEXT ctx;
    // Init returns 1 on success. With bulk set, whole blocks go through ocb_bulk instead of one
    // block call each.
    EXPECT_EQ(CRYPTO_ocb128_init(&ctx, const_cast<AES_KEY *>(&k.enc), const_cast<AES_KEY *>(&k.dec),
                                 aes_enc(), aes_dec(), bulk ? ocb_bulk<true> : nullptr),
              1);
    // The tag length is fixed here at setiv, and the tag call later asks for the same taglen.
    EXPECT_EQ(CRYPTO_ocb128_setiv(&ctx, nonce.data(), nonce.size(), taglen), 1);
    EXPECT_EQ(CRYPTO_ocb128_aad(&ctx, aad.data(), aad.size()), 1);
    Sealed s{Bytes(pt.size()), Bytes(taglen)};
    size_t done = 0;
    // While more than piece bytes remain, piece bytes go in per call, and the remainder goes last.
    // For 151 bytes and piece 48 that is 48, 48, 48, then 7. With piece 128 it is 128, then 23.
    if (piece != 0) {
        for (; pt.size() - done > piece; done += piece) {
            EXPECT_EQ(CRYPTO_ocb128_encrypt(&ctx, pt.data() + done, s.ct.data() + done, piece), 1);
        }
    }
    EXPECT_EQ(CRYPTO_ocb128_encrypt(&ctx, pt.data() + done, s.ct.data() + done, pt.size() - done), 1);
    EXPECT_EQ(CRYPTO_ocb128_tag(&ctx, s.tag.data(), taglen), 1);
    // Cleanup runs once the tag is out, so every context seal builds is cleaned up.
    CRYPTO_ocb128_cleanup(&ctx);
    return s;
}

bool ocb_open(const Keys &k, const Bytes &nonce, const Bytes &aad, const Bytes &ct, const Bytes &tag,
              bool bulk, Bytes &pt)
{
    OCB128_CONTEXT ctx;
    CRYPTO_ocb128_init(&ctx, const_cast<AES_KEY *>(&k.enc), const_cast<AES_KEY *>(&k.dec), aes_enc(),
                       aes_dec(), bulk ? ocb_bulk<false> : nullptr);
    // The tag length passed to setiv follows the tag under check, so truncated RFC tags verify at
    // their own length.
    EXPECT_EQ(CRYPTO_ocb128_setiv(&ctx, nonce.data(), nonce.size(), tag.size()), 1);
    CRYPTO_ocb128_aad(&ctx, aad.data(), aad.size());
    pt.assign(ct.size(), 0);
    EXPECT_EQ(CRYPTO_ocb128_decrypt(&ctx, ct.data(), pt.data(), ct.size()), 1);
    // finish returns 0 only when the tag matches. The plaintext in pt was written whether or not
    // it does.
    const bool ok = CRYPTO_ocb128_finish(&ctx, tag.data(), tag.size()) == 0;
    CRYPTO_ocb128_cleanup(&ctx);
    return ok;
}

TEST(Ocb, Rfc7253)
{
    size_t n = 0;
    for (const CavpRecord &r :
         kvd_test::read_cavp(kvd_test::vector_path("cipher/aes/rfc7253-ocb/rfc7253.txt"))) {
        // Records without a key are skipped.
        if (!r.has("Key"))
            continue;
        const Keys k(r.bytes("Key"));
        const Bytes nonce = r.bytes("Nonce"), aad = r.bytes("AAD"), pt = r.bytes("Plaintext"),
                    both = r.bytes("Ciphertext");
        // The RFC's Ciphertext field is the ciphertext followed by the tag, so the tag length is
        // its excess over the plaintext.
        const size_t taglen = both.size() - pt.size();
        for (bool bulk : {false, true}) {
            const Sealed s = ocb_seal(k, nonce, aad, pt, taglen, bulk);
            EXPECT_EQ(to_hex(s.ct) + to_hex(s.tag), to_hex(both)) << r.where;
            Bytes back;
            EXPECT_TRUE(ocb_open(k, nonce, aad, s.ct, s.tag, bulk, back)) << r.where;
            EXPECT_EQ(to_hex(back), to_hex(pt)) << r.where;
        }
        n++;
    }
    EXPECT_GT(n, 10u);
}

TEST(Ocb, SplitsCopiesAndTamper)
{
    std::mt19937_64 rng(3);
    // 16 * 9 + 7 = 151 bytes: nine whole blocks and a 7-byte partial one.
    const Keys k(random_bytes(rng, 16));
    const Bytes nonce = random_bytes(rng, 12), aad = random_bytes(rng, 37),
                pt = random_bytes(rng, 16 * 9 + 7);
    const Sealed one = ocb_seal(k, nonce, aad, pt, 16, false);
    // Every piece is a whole number of blocks, so only the final call of each seal has a partial
    // block.
    for (size_t piece : {16, 32, 48, 128})
        for (bool bulk : {false, true}) {
            const Sealed s = ocb_seal(k, nonce, aad, pt, 16, bulk, piece);
            EXPECT_EQ(to_hex(s.ct), to_hex(one.ct)) << piece;
            EXPECT_EQ(to_hex(s.tag), to_hex(one.tag)) << piece;
        }

    /* A copy taken mid-message finishes as the original does. */
    OCB128_CONTEXT a, b;
    CRYPTO_ocb128_init(&a, const_cast<AES_KEY *>(&k.enc), const_cast<AES_KEY *>(&k.dec), aes_enc(), aes_dec(),
                       nullptr);
    CRYPTO_ocb128_setiv(&a, nonce.data(), nonce.size(), 16);
    CRYPTO_ocb128_aad(&a, aad.data(), aad.size());
    Bytes ct(pt.size());
    CRYPTO_ocb128_encrypt(&a, pt.data(), ct.data(), 64);
    // a has taken 64 bytes, four whole blocks. b, copied from it, must finish the message and
    // produce the one-call ciphertext and tag.
    ASSERT_EQ(CRYPTO_ocb128_copy_ctx(&b, &a, nullptr, nullptr), 1);
    CRYPTO_ocb128_encrypt(&b, pt.data() + 64, ct.data() + 64, pt.size() - 64);
    EXPECT_EQ(to_hex(ct), to_hex(one.ct));
    EXPECT_EQ(CRYPTO_ocb128_finish(&b, one.tag.data(), 16), 0);

    Bytes out;
    // The first and last ciphertext bytes fall in the first block and the final partial block
    // respectively.
    for (size_t i : {size_t(0), pt.size() - 1}) {
        Bytes bad = one.ct;
        bad[i] ^= 1;
        EXPECT_FALSE(ocb_open(k, nonce, aad, bad, one.tag, false, out)) << i;
    }
    Bytes bad_tag = one.tag;
    bad_tag[15] ^= 1;
    EXPECT_FALSE(ocb_open(k, nonce, aad, one.ct, bad_tag, false, out));

    OCB128_CONTEXT c;
    CRYPTO_ocb128_init(&c, const_cast<AES_KEY *>(&k.enc), const_cast<AES_KEY *>(&k.dec), aes_enc(), aes_dec(),
                       nullptr);
    // setiv refuses a 16-byte nonce, an empty nonce and a tag length of 17, returning -1 for each.
    EXPECT_EQ(CRYPTO_ocb128_setiv(&c, nonce.data(), 16, 16), -1);
    EXPECT_EQ(CRYPTO_ocb128_setiv(&c, nonce.data(), 0, 16), -1);
    EXPECT_EQ(CRYPTO_ocb128_setiv(&c, nonce.data(), 12, 17), -1);
    // The heap context from CRYPTO_ocb128_new is cleaned up first and then freed with CRYPTO_free.
    OCB128_CONTEXT *heap = CRYPTO_ocb128_new(const_cast<AES_KEY *>(&k.enc), const_cast<AES_KEY *>(&k.dec),
                                             aes_enc(), aes_dec(), nullptr);
    ASSERT_NE(heap, nullptr);
    CRYPTO_ocb128_cleanup(heap);
    CRYPTO_free(heap, __FILE__, __LINE__);
}

#if defined(KORVID_TEST_HAVE_GCRYPT)
TEST(Ocb, MatchesLibgcrypt)
{
    std::mt19937_64 rng(77);
    for (int i = 0; i < 60; i++) {
        // The key length and tag length share i % 3. AES-128 always gets 16-byte tags, AES-192
        // 12-byte tags and AES-256 8-byte tags.
        const size_t key_len = 16 + 8 * (i % 3), taglen = i % 3 == 0 ? 16 : i % 3 == 1 ? 12 : 8;
        // Nonces run from 8 to 15 bytes, and even i also puts the seal through the bulk hook.
        const Bytes key = random_bytes(rng, key_len), nonce = random_bytes(rng, 8 + rng() % 8),
                    aad = random_bytes(rng, rng() % 70), pt = random_bytes(rng, rng() % 400);
        const Sealed s = ocb_seal(Keys(key), nonce, aad, pt, taglen, i % 2 == 0);
        /* libgcrypt takes nonces of 8 to 15 bytes; the shorter ones are covered by the RFC cases. */
        const auto [ct, tag] = gcrypt_seal(
            GCRY_CIPHER_MODE_OCB, key, nonce, aad, pt, taglen,
            [&](gcry_cipher_hd_t h) {
                // The tag length goes in through the pre-IV hook, so libgcrypt has it before the
                // nonce is set.
                int tl = static_cast<int>(taglen);
                EXPECT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_TAGLEN, &tl, sizeof(tl)), 0u);
            },
            {}, true);
        EXPECT_EQ(to_hex(s.ct), to_hex(ct)) << i;
        EXPECT_EQ(to_hex(s.tag), to_hex(tag)) << i;
    }
}
#endif

} // namespace
