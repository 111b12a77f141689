// SPDX-License-Identifier: Apache-2.0
#include "digests/digest_algos.h"

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
/* libgcrypt's id for the same function; MD5-SHA1 is composed of two. */
#define REF(name) GCRY_MD_##name
// With libgcrypt present, -1 marks MD5-SHA1 and MDC2. reference_digest builds their answers from
// libgcrypt's parts instead of passing an id. The tests treat any nonzero gcry as having a
// reference, so these two are still checked.
#define REF_COMPOSED (-1)
#else
/* No libgcrypt for this target: nothing has an independent reference here. */
#define REF(name) 0
// Without libgcrypt the composed digests get 0 like every other entry, so the reference suites
// pick none of them.
#define REF_COMPOSED 0
#endif

#include <cstring>

#include <korvid/md4.h>
#include <korvid/md5.h>
#include <korvid/mdc2.h>
#include <korvid/ripemd.h>
#include <korvid/sha.h>
#include <korvid/whrlpool.h>

#include "crypto/internal/blake2.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/md5_sha1.h"
#include "crypto/internal/sha3.h"
#include "crypto/internal/sm3.h"

namespace kvd_test {

namespace {

using kvd::engine::Id;

/* A Merkle-Damgard style triple of functions over one context type. */
template <class Ctx, int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, size_t),
          int (*Final)(unsigned char *, Ctx *)>
DigestAlgo fixed(const char *name, size_t block, size_t out, int gcry, Id family = Id::count)
{
    // Every test runs the typed context inside the fixed 512-byte, 16-aligned DigestCtx, so a
    // context that outgrew it would fail here at compile time rather than overrun at run time.
    static_assert(sizeof(Ctx) <= sizeof(DigestCtx));
    // The final wrapper drops its outlen argument because these functions always write exactly out
    // bytes; callers must pass out for them.
    return {name,
            sizeof(Ctx),
            block,
            out,
            false,
            gcry,
            family,
            [](void *c) { return Init(static_cast<Ctx *>(c)); },
            [](void *c, const void *d, size_t n) { return Update(static_cast<Ctx *>(c), d, n); },
            [](unsigned char *md, void *c, size_t) { return Final(md, static_cast<Ctx *>(c)); }};
}

// Pad is the domain byte handed to init, and Bits sets the capacity to 2*Bits. The block is the
// remaining rate: Bits 256 gives (1600-512)/8 = 136 bytes, Bits 224 gives 144.
template <unsigned char Pad, size_t Bits, bool Kmac>
DigestAlgo keccak(const char *name, bool xof, int gcry)
{
    static_assert(sizeof(KECCAK1600_CTX) <= sizeof(DigestCtx));
    // KMAC entries default to twice the strength, so 256 gives 64 bytes while SHA3-256 gives 32.
    constexpr size_t out = Kmac ? 2 * Bits / 8 : Bits / 8;
    return {name,
            sizeof(KECCAK1600_CTX),
            (1600 - 2 * Bits) / 8,
            out,
            xof,
            gcry,
            Id::keccak,
            [](void *c) {
                auto *k = static_cast<KECCAK1600_CTX *>(c);
                return Kmac ? kvd_keccak_kmac_init(k, Pad, Bits) : kvd_sha3_init(k, Pad, Bits);
            },
            [](void *c, const void *d, size_t n) {
                return kvd_sha3_update(static_cast<KECCAK1600_CTX *>(c), d, n);
            },
            [](unsigned char *md, void *c, size_t outlen) {
                auto *k = static_cast<KECCAK1600_CTX *>(c);
                // Storing outlen into md_size just before finishing lets one finalizer serve fixed
                // SHA-3, where outlen equals out, and the XOFs, whose callers pick any length.
                k->md_size = outlen;
                return kvd_sha3_final(md, k);
            }};
}

// Adapts BLAKE2b's parameterised init to the one-argument shape fixed needs, using the unkeyed
// parameter block that kvd_blake2b_param_init fills.
int blake2b_default(BLAKE2B_CTX *c)
{
    BLAKE2B_PARAM p;
    kvd_blake2b_param_init(&p);
    return kvd_blake2b_init(c, &p);
}

// The same adapter for BLAKE2s.
int blake2s_default(BLAKE2S_CTX *c)
{
    BLAKE2S_PARAM p;
    kvd_blake2s_param_init(&p);
    return kvd_blake2s_init(c, &p);
}

// Only casts the data pointer so the function's type matches fixed's Update template parameter.
int mdc2_update(MDC2_CTX *c, const void *d, size_t n)
{
    return MDC2_Update(c, static_cast<const unsigned char *>(d), n);
}

// Entries left at the default family Id::count (BLAKE2, SM3, MD5, MD4, MDC2, RIPEMD160, WHIRLPOOL)
// run under one engine config. MD5-SHA1 is filed under sha1, so it repeats under the SHA-1
// engines. The KMAC entries carry gcry 0 and so are compared only with their own one-shot.
std::vector<DigestAlgo> make_algos()
{
    return {
        fixed<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>("SHA1", 64, 20, REF(SHA1), Id::sha1),
        fixed<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final>("SHA224", 64, 28, REF(SHA224),
                                                                    Id::sha256),
        fixed<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>("SHA256", 64, 32, REF(SHA256),
                                                                    Id::sha256),
        fixed<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>("SHA384", 128, 48, REF(SHA384),
                                                                    Id::sha512),
        fixed<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>("SHA512", 128, 64, REF(SHA512),
                                                                    Id::sha512),
        fixed<SHA512_CTX, sha512_224_init, SHA512_Update, SHA512_Final>("SHA512-224", 128, 28,
                                                                        REF(SHA512_224), Id::sha512),
        fixed<SHA512_CTX, sha512_256_init, SHA512_Update, SHA512_Final>("SHA512-256", 128, 32,
                                                                        REF(SHA512_256), Id::sha512),
        keccak<0x06, 224, false>("SHA3-224", false, REF(SHA3_224)),
        keccak<0x06, 256, false>("SHA3-256", false, REF(SHA3_256)),
        keccak<0x06, 384, false>("SHA3-384", false, REF(SHA3_384)),
        keccak<0x06, 512, false>("SHA3-512", false, REF(SHA3_512)),
        keccak<0x1f, 128, false>("SHAKE128", true, REF(SHAKE128)),
        keccak<0x1f, 256, false>("SHAKE256", true, REF(SHAKE256)),
        keccak<0x04, 128, true>("KECCAK-KMAC-128", true, 0),
        keccak<0x04, 256, true>("KECCAK-KMAC-256", true, 0),
        fixed<BLAKE2B_CTX, blake2b_default, kvd_blake2b_update, kvd_blake2b_final>("BLAKE2B-512", 128, 64,
                                                                                   REF(BLAKE2B_512)),
        fixed<BLAKE2S_CTX, blake2s_default, kvd_blake2s_update, kvd_blake2s_final>("BLAKE2S-256", 64, 32,
                                                                                   REF(BLAKE2S_256)),
        fixed<SM3_CTX, kvd_sm3_init, kvd_sm3_update, kvd_sm3_final>("SM3", 64, 32, REF(SM3)),
        fixed<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>("MD5", 64, 16, REF(MD5)),
        fixed<MD5_SHA1_CTX, kvd_md5_sha1_init, kvd_md5_sha1_update, kvd_md5_sha1_final>(
            "MD5-SHA1", 64, 36, REF_COMPOSED, Id::sha1),
        fixed<MD4_CTX, MD4_Init, MD4_Update, MD4_Final>("MD4", 64, 16, REF(MD4)),
        fixed<MDC2_CTX, MDC2_Init, mdc2_update, MDC2_Final>("MDC2", 8, 16, REF_COMPOSED),
        fixed<RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>("RIPEMD160", 64, 20,
                                                                                REF(RMD160)),
        fixed<WHIRLPOOL_CTX, WHIRLPOOL_Init, WHIRLPOOL_Update, WHIRLPOOL_Final>("WHIRLPOOL", 64, 64,
                                                                                REF(WHIRLPOOL)),
    };
}

#if KORVID_TEST_HAVE_GCRYPT
void gcrypt_ready()
{
    // The lambda runs once, on the first call; later calls reuse the stored result.
    // gcry_check_version(nullptr) initialises the library, and secure memory must be disabled
    // before initialisation is declared finished.
    static const bool ready = [] {
        if (gcry_check_version(nullptr) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    // Every libgcrypt helper below calls this first, so a failed initialisation shows up in
    // whichever test first needs a reference.
    ASSERT_TRUE(ready);
}

// The key is applied only when non-empty, which is how the keyed BLAKE2 overload reuses this path.
Bytes gcrypt_digest(int algo, const uint8_t *msg, size_t len, size_t outlen, bool xof, const Bytes &key = {})
{
    gcrypt_ready();
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, algo, 0) != 0) {
        ADD_FAILURE() << "libgcrypt cannot open " << algo;
        return {};
    }
    if (!key.empty()) {
        EXPECT_EQ(gcry_md_setkey(h, key.data(), key.size()), 0u);
    }
    gcry_md_write(h, msg, len);
    Bytes out(outlen);
    // XOFs are read with gcry_md_extract, skipped for zero length. Fixed digests copy the first
    // outlen bytes of gcry_md_read's result.
    if (xof) {
        if (outlen != 0) {
            EXPECT_EQ(gcry_md_extract(h, algo, out.data(), outlen), 0u);
        }
    } else {
        std::memcpy(out.data(), gcry_md_read(h, algo), outlen);
    }
    gcry_md_close(h);
    return out;
}
#endif

} // namespace

const std::vector<DigestAlgo> &digest_algos()
{
    // Built once on first use and never changed, so the references and name pointers handed out
    // stay valid for the whole run.
    static const std::vector<DigestAlgo> algos = make_algos();
    return algos;
}

// Linear search by exact name. On a miss it records a failure and still returns a real entry, the
// first one (SHA1), so the caller has an object to use.
const DigestAlgo &digest_algo(const std::string &name)
{
    for (const auto &a : digest_algos()) {
        if (name == a.name)
            return a;
    }
    ADD_FAILURE() << "no digest " << name;
    return digest_algos().front();
}

// Runs init, a single update and final on a stack context. Each step must return 1, and a failure
// is recorded without stopping the test.
Bytes digest(const DigestAlgo &a, const uint8_t *msg, size_t len, size_t outlen)
{
    DigestCtx c;
    Bytes out(outlen);
    EXPECT_EQ(a.init(c.bytes), 1);
    EXPECT_EQ(a.update(c.bytes, msg, len), 1);
    EXPECT_EQ(a.final(out.data(), c.bytes, outlen), 1);
    return out;
}

#if KORVID_TEST_HAVE_GCRYPT
Bytes reference_digest(const DigestAlgo &a, const uint8_t *msg, size_t len, size_t outlen)
{
    // MDC2 is compared against the pad-type-1 reference.
    if (std::string(a.name) == "MDC2")
        return reference_mdc2(Bytes(msg, msg + len), 1);
    if (std::string(a.name) == "MD5-SHA1") {
        // MD5's 16 bytes followed by SHA-1's 20 give the 36-byte out of MD5-SHA1.
        Bytes md = gcrypt_digest(GCRY_MD_MD5, msg, len, 16, false);
        const Bytes sha = gcrypt_digest(GCRY_MD_SHA1, msg, len, 20, false);
        md.insert(md.end(), sha.begin(), sha.end());
        return md;
    }
    return gcrypt_digest(a.gcry, msg, len, outlen, a.xof);
}

/*
 * MDC-2 written out from ISO/IEC 10118-2 over libgcrypt's DES: the message
 * padded first, then per block two encryptions keyed by the chaining halves
 * (second and third bits of the first key byte forced to 10 and 01), each
 * xored with the block, with their right halves exchanged.
 */
Bytes reference_mdc2(Bytes msg, int pad_type)
{
    gcrypt_ready();
    // Pad type 2 appends 0x80 before zero filling; type 1 only zero fills.
    if (pad_type == 2)
        msg.push_back(0x80);
    // Rounds up to whole 8-byte blocks, so 13 bytes become 16. An empty message stays empty, the
    // loop never runs, and the result is the two starting halves joined.
    msg.resize((msg.size() + 7) / 8 * 8, 0);
    gcry_cipher_hd_t des = nullptr;
    EXPECT_EQ(gcry_cipher_open(&des, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0), 0u);
    Bytes h(8, 0x52), hh(8, 0x25);
    for (size_t off = 0; off < msg.size(); off += 8) {
        // The mask 0x9f clears the bits 0x60, and the next step sets 0x40 or 0x20. For the
        // starting bytes nothing changes: 0x52&0x9f|0x40 = 0x52 and 0x25&0x9f|0x20 = 0x25.
        h[0] = static_cast<uint8_t>((h[0] & 0x9f) | 0x40);
        hh[0] = static_cast<uint8_t>((hh[0] & 0x9f) | 0x20);
        uint8_t a[8], b[8];
        /* Those two bits keep both keys off libgcrypt's weak-key list. */
        EXPECT_EQ(gcry_cipher_setkey(des, h.data(), 8), 0u);
        EXPECT_EQ(gcry_cipher_encrypt(des, a, 8, &msg[off], 8), 0u);
        EXPECT_EQ(gcry_cipher_setkey(des, hh.data(), 8), 0u);
        EXPECT_EQ(gcry_cipher_encrypt(des, b, 8, &msg[off], 8), 0u);
        // Feed-forward: each ciphertext is xored with the plaintext block it came from.
        for (size_t i = 0; i < 8; i++) {
            a[i] ^= msg[off + i];
            b[i] ^= msg[off + i];
        }
        // h takes a's left half and b's right half; hh takes b's left and a's right.
        for (size_t i = 0; i < 4; i++) {
            h[i] = a[i], h[4 + i] = b[4 + i];
            hh[i] = b[i], hh[4 + i] = a[4 + i];
        }
    }
    gcry_cipher_close(des);
    // Output is h then hh, 16 bytes in all.
    h.insert(h.end(), hh.begin(), hh.end());
    return h;
}

// A keylen of 8 selects DES and any other length triple DES. Encryption and decryption work on
// block in place.
void gcrypt_des_ecb(const uint8_t *key, size_t keylen, uint8_t *block, bool encrypt)
{
    gcrypt_ready();
    gcry_cipher_hd_t h = nullptr;
    ASSERT_EQ(gcry_cipher_open(&h, keylen == 8 ? GCRY_CIPHER_DES : GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, 0),
              0u);
    /* Weak keys are keys like any other here: allowed, they are still reported, and used. */
    ASSERT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1), 0u);
    const gcry_error_t e = gcry_cipher_setkey(h, key, keylen);
    // Weak keys are let through and setkey still reports them as GPG_ERR_WEAK_KEY, so that code
    // counts as success here.
    EXPECT_TRUE(e == 0 || gcry_err_code(e) == GPG_ERR_WEAK_KEY) << gcry_strerror(e);
    if (encrypt) {
        EXPECT_EQ(gcry_cipher_encrypt(h, block, 8, nullptr, 0), 0u);
    } else {
        EXPECT_EQ(gcry_cipher_decrypt(h, block, 8, nullptr, 0), 0u);
    }
    gcry_cipher_close(h);
}

// Keyed overload: it forwards to the internal helper as a fixed-length read, with xof false.
Bytes gcrypt_digest(int gcry_algo, const Bytes &key, const Bytes &msg, size_t outlen)
{
    return gcrypt_digest(gcry_algo, msg.data(), msg.size(), outlen, false, key);
}
#else
// Reached only when a test asks for a reference in a build without libgcrypt. It records a failure
// and returns empty bytes.
Bytes reference_digest(const DigestAlgo &a, const uint8_t *, size_t, size_t)
{
    ADD_FAILURE() << "no libgcrypt in this build to check " << a.name << " against";
    return {};
}
#endif

// Returns true when n is 0.
bool all_zero(const void *p, size_t n)
{
    auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

// The same length and seed always give the same bytes. The seed is multiplied and incremented
// first, so seed 0 starts from state 1, not 0.
Bytes pattern(size_t len, uint32_t seed)
{
    Bytes b(len);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &v : b) {
        // Three shift-xor steps per byte, and each byte takes bits 11 to 18 of the updated state.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 11);
    }
    return b;
}

std::vector<EngineConfig> engine_configs(const DigestAlgo &a)
{
    // No family means one config with everything on; otherwise all-on plus each engine of the
    // family alone.
    if (a.family == Id::count)
        return {engine_all_on(a.family)};
    return engines_all_on_and_alone(a.family);
}

} // namespace kvd_test
