// SPDX-License-Identifier: Apache-2.0
/*
 * The Merkle-Damgard contexts around the compression functions: output
 * lengths the final refuses, what final leaves behind, the bit counter's
 * carry, the transforms, the one-shots and the SSLv3 master-secret control.
 */
#include <gtest/gtest.h>

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <cstring>

#include <korvid/md4.h>
#include <korvid/md5.h>
#include <korvid/ripemd.h>
#include <korvid/sha.h>
#include <korvid/whrlpool.h>

#include "crypto/internal/md5_sha1.h"
#include "crypto/internal/sha.h"
#include "crypto/internal/sm3.h"
#include "digests/digest_algos.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

// The lengths tried match no output either final knows (28 or 32 for the 256-bit context; 28, 32,
// 48 or 64 for the 512-bit one), so each final must return 0.
TEST(MdEngine, SharedFinalsRefuseAnOutputLengthTheyDoNotHave)
{
    unsigned char md[64];
    SHA256_CTX c256;
    for (unsigned int len : {0u, 20u, 31u, 64u}) {
        SHA256_Init(&c256);
        // md_len is written after Init, overwriting the length Init stored, and written again
        // before the second final so it also sees the bad length, whatever the first final left
        // behind.
        c256.md_len = len;
        EXPECT_EQ(SHA256_Final(md, &c256), 0) << len;
        c256.md_len = len;
        EXPECT_EQ(SHA224_Final(md, &c256), 0) << len;
    }
    SHA512_CTX c512;
    for (unsigned int len : {0u, 20u, 33u, 65u}) {
        SHA512_Init(&c512);
        c512.md_len = len;
        EXPECT_EQ(SHA512_Final(md, &c512), 0) << len;
        c512.md_len = len;
        EXPECT_EQ(SHA384_Final(md, &c512), 0) << len;
    }
#if KORVID_TEST_HAVE_GCRYPT
    /* The 224-bit init through the 256-bit final, and the reverse, follow the stored length. */
    const Bytes msg = pattern(77, 1);
    // SHA224_Init stores a 28-byte length, so SHA256_Final writes 28 bytes; only those are
    // compared with SHA-224.
    SHA224_Init(&c256);
    SHA256_Update(&c256, msg.data(), msg.size());
    ASSERT_EQ(SHA256_Final(md, &c256), 1);
    EXPECT_EQ(to_hex(md, 28), to_hex(gcrypt_digest(GCRY_MD_SHA224, {}, msg, 28)));
    SHA384_Init(&c512);
    SHA512_Update(&c512, msg.data(), msg.size());
    ASSERT_EQ(SHA512_Final(md, &c512), 1);
    EXPECT_EQ(to_hex(md, 48), to_hex(gcrypt_digest(GCRY_MD_SHA384, {}, msg, 48)));
#endif
}

// 10, 63 and 130 bytes: under a 64-byte block, one byte short of it, and two 64-byte blocks plus
// 2; for SHA-512's 128-byte block, 130 leaves 2 bytes. After each final, the buffer must be all
// zero and num zero.
TEST(MdEngine, FinalLeavesNoMessageBytesBehind)
{
    const Bytes msg = pattern(200, 2);
    unsigned char md[64];
    for (size_t len : {size_t(10), size_t(63), size_t(130)}) {
        SHA_CTX c1;
        SHA1_Init(&c1);
        SHA1_Update(&c1, msg.data(), len);
        ASSERT_EQ(SHA1_Final(md, &c1), 1);
        EXPECT_EQ(c1.num, 0u);
        EXPECT_TRUE(all_zero(c1.data, sizeof(c1.data))) << len;

        SHA512_CTX c5;
        SHA512_Init(&c5);
        SHA512_Update(&c5, msg.data(), len);
        ASSERT_EQ(SHA512_Final(md, &c5), 1);
        EXPECT_EQ(c5.num, 0u);
        EXPECT_TRUE(all_zero(c5.u.p, sizeof(c5.u.p))) << len;

        WHIRLPOOL_CTX cw;
        WHIRLPOOL_Init(&cw);
        WHIRLPOOL_Update(&cw, msg.data(), len);
        ASSERT_EQ(WHIRLPOOL_Final(md, &cw), 1);
        EXPECT_EQ(cw.num, 0u);
        EXPECT_TRUE(all_zero(cw.data, sizeof(cw.data))) << len;
    }
}

TEST(MdEngine, BitCounterCarriesIntoTheHighWord)
{
    SHA_CTX c;
    SHA1_Init(&c);
    // Nl counts bits: 0xfffffff8 + 16 for "ab" is 0x100000008, so Nl wraps to 8 and 1 carries into
    // Nh. MD5 below: 0xfffffff0 + 24 is also 0x100000008, so Nh goes from 7 to 8. SHA-512: 2^64 -
    // 8 + 8 wraps Nl to 0 and Nh to 1.
    c.Nl = 0xfffffff8u;
    ASSERT_EQ(SHA1_Update(&c, "ab", 2), 1);
    EXPECT_EQ(c.Nl, 8u);
    EXPECT_EQ(c.Nh, 1u);

    MD5_CTX m;
    MD5_Init(&m);
    m.Nl = 0xfffffff0u;
    m.Nh = 7;
    ASSERT_EQ(MD5_Update(&m, "abc", 3), 1);
    EXPECT_EQ(m.Nl, 8u);
    EXPECT_EQ(m.Nh, 8u);

    SHA512_CTX s;
    SHA512_Init(&s);
    s.Nl = ~0ULL - 7;
    ASSERT_EQ(SHA512_Update(&s, "a", 1), 1);
    EXPECT_EQ(s.Nl, 0u);
    EXPECT_EQ(s.Nh, 1u);
}

/* A transform is one compression: the chaining value moves as a full-block update moves it, nothing else. */
template <class Ctx, class Init, class Update, class Transform, class State>
void check_transform(size_t block_size, Init init, Update update, Transform transform, State state)
{
    // The same single block goes through update on one context and through the transform on the
    // other. The chaining values must match, and the transform must leave the bit count and
    // buffered byte count at zero.
    const Bytes block = pattern(block_size, 3);
    Ctx by_update, by_transform;
    init(&by_update);
    init(&by_transform);
    update(&by_update, block.data(), block.size());
    transform(&by_transform, block.data());
    EXPECT_EQ(to_hex(state(by_transform)), to_hex(state(by_update)));
    EXPECT_EQ(by_transform.Nl, 0u);
    EXPECT_EQ(by_transform.num, 0u);
}

// Copies the array's bytes in host order; both sides of each comparison go through this, so the
// order only has to agree with itself.
template <class T, size_t N>
Bytes words(const T (&w)[N])
{
    return Bytes(reinterpret_cast<const uint8_t *>(w), reinterpret_cast<const uint8_t *>(w) + sizeof(w));
}

TEST(MdEngine, TransformRunsOneCompressionOutsideTheBuffering)
{
    // SHA-1 and SM3 keep their chaining words in separate fields, so the lambda gathers them into
    // an array first.
    check_transform<SHA_CTX>(64, SHA1_Init, SHA1_Update, SHA1_Transform, [](const SHA_CTX &c) {
        const uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
        return words(h);
    });
    check_transform<SHA256_CTX>(64, SHA256_Init, SHA256_Update, SHA256_Transform,
                                [](const SHA256_CTX &c) { return words(c.h); });
    check_transform<SHA512_CTX>(128, SHA512_Init, SHA512_Update, SHA512_Transform,
                                [](const SHA512_CTX &c) { return words(c.h); });
    check_transform<SM3_CTX>(64, kvd_sm3_init, kvd_sm3_update, kvd_sm3_transform, [](const SM3_CTX &c) {
        const uint32_t h[8] = {c.A, c.B, c.C, c.D, c.E, c.F, c.G, c.H};
        return words(h);
    });
}

#if KORVID_TEST_HAVE_GCRYPT
// Each one-shot must return the caller's buffer when given one. Given nullptr, it returns a
// library buffer.
TEST(MdEngine, OneShotsUseTheCallersBufferOrAStaticOne)
{
    struct Case {
        const char *name;
        unsigned char *(*fn)(const unsigned char *, size_t, unsigned char *);
        int gcry;
        size_t len;
    };
    // The captureless lambda converts to the plain function pointer that fn holds.
    const Case cases[] = {
        {"MD4", MD4, GCRY_MD_MD4, 16},
        {"MD5", MD5, GCRY_MD_MD5, 16},
        {"RIPEMD160", RIPEMD160, GCRY_MD_RMD160, 20},
        {"WHIRLPOOL", [](const unsigned char *d, size_t n, unsigned char *md) { return WHIRLPOOL(d, n, md); },
         GCRY_MD_WHIRLPOOL, 64},
        {"kvd_sha1", kvd_sha1, GCRY_MD_SHA1, 20},
    };
    const Bytes a = pattern(100, 4), b = pattern(3, 5);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char own[64];
        EXPECT_EQ(c.fn(a.data(), a.size(), own), own);
        EXPECT_EQ(to_hex(own, c.len), to_hex(gcrypt_digest(c.gcry, {}, a, c.len)));

        // The digest of a, written to the library buffer, is compared below with the caller-buffer
        // result.
        unsigned char *first = c.fn(a.data(), a.size(), nullptr);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(to_hex(first, c.len), to_hex(own, c.len));
        /* The same library buffer every time: the next call overwrites it. */
        EXPECT_EQ(c.fn(b.data(), b.size(), nullptr), first);
        EXPECT_EQ(to_hex(first, c.len), to_hex(gcrypt_digest(c.gcry, {}, b, c.len)));
    }
}

/* hash(ms || pad2 || hash(handshake || ms || pad1)), the SSLv3 certificate-verify construction. */
Bytes ssl3_expected(int gcry, size_t pad_len, const Bytes &handshake, const Bytes &ms, size_t outlen)
{
    // The inner hash takes the handshake, the master secret and pad_len bytes of 0x36. The outer
    // hash takes the master secret, pad_len bytes of 0x5c and the inner digest. The tests pass 48
    // for MD5 and 40 for SHA-1.
    Bytes inner_in = handshake;
    inner_in.insert(inner_in.end(), ms.begin(), ms.end());
    inner_in.insert(inner_in.end(), pad_len, 0x36);
    const Bytes inner = gcrypt_digest(gcry, {}, inner_in, outlen);
    Bytes outer_in = ms;
    outer_in.insert(outer_in.end(), pad_len, 0x5c);
    outer_in.insert(outer_in.end(), inner.begin(), inner.end());
    return gcrypt_digest(gcry, {}, outer_in, outlen);
}

TEST(Ssl3MasterSecret, Sha1AndMd5Sha1FinishTheHandshakeHash)
{
    const Bytes handshake = pattern(300, 6);
    Bytes ms = pattern(48, 7);

    SHA_CTX s;
    SHA1_Init(&s);
    SHA1_Update(&s, handshake.data(), handshake.size());
    // The control comes after the handshake bytes and before final; the final then yields the
    // outer hash, not the plain SHA-1.
    ASSERT_EQ(kvd_sha1_ctrl(&s, KVD_MD_CTRL_SSL3_MASTER_SECRET, 48, ms.data()), 1);
    unsigned char md[MD5_SHA1_DIGEST_LENGTH];
    ASSERT_EQ(SHA1_Final(md, &s), 1);
    EXPECT_EQ(to_hex(md, 20), to_hex(ssl3_expected(GCRY_MD_SHA1, 40, handshake, ms, 20)));

    MD5_SHA1_CTX m;
    kvd_md5_sha1_init(&m);
    kvd_md5_sha1_update(&m, handshake.data(), handshake.size());
    ASSERT_EQ(kvd_md5_sha1_ctrl(&m, KVD_MD_CTRL_SSL3_MASTER_SECRET, 48, ms.data()), 1);
    ASSERT_EQ(kvd_md5_sha1_final(md, &m), 1);
    // The combined context's 36-byte output is the 16-byte MD5 result followed by the 20-byte
    // SHA-1 result, each built with its own pad length.
    Bytes want = ssl3_expected(GCRY_MD_MD5, 48, handshake, ms, 16);
    const Bytes sha = ssl3_expected(GCRY_MD_SHA1, 40, handshake, ms, 20);
    want.insert(want.end(), sha.begin(), sha.end());
    EXPECT_EQ(to_hex(md, sizeof(md)), to_hex(want));
}
#endif

TEST(Ssl3MasterSecret, RefusesOtherCommandsContextsAndLengths)
{
    // Holds 49 bytes, so the length-49 call below reads only bytes that exist.
    Bytes ms = pattern(49, 8);
    SHA_CTX s;
    MD5_SHA1_CTX m;
    SHA1_Init(&s);
    kvd_md5_sha1_init(&m);
    const SHA_CTX s_before = s;

    // An unknown command gives -2, a null context gives 0, and any length but 48 gives 0.
    EXPECT_EQ(kvd_sha1_ctrl(&s, 3, 48, ms.data()), -2);
    EXPECT_EQ(kvd_md5_sha1_ctrl(&m, 3, 48, ms.data()), -2);
    EXPECT_EQ(kvd_sha1_ctrl(nullptr, KVD_MD_CTRL_SSL3_MASTER_SECRET, 48, ms.data()), 0);
    EXPECT_EQ(kvd_md5_sha1_ctrl(nullptr, KVD_MD_CTRL_SSL3_MASTER_SECRET, 48, ms.data()), 0);
    for (int len : {0, 47, 49}) {
        EXPECT_EQ(kvd_sha1_ctrl(&s, KVD_MD_CTRL_SSL3_MASTER_SECRET, len, ms.data()), 0) << len;
        EXPECT_EQ(kvd_md5_sha1_ctrl(&m, KVD_MD_CTRL_SSL3_MASTER_SECRET, len, ms.data()), 0) << len;
    }
    /* A refused call leaves the handshake hash as it was. */
    EXPECT_EQ(std::memcmp(&s, &s_before, sizeof(s)), 0);
}

} // namespace
} // namespace kvd_test
