// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-384, SHA-512 and the truncated SHA-512/224 and SHA-512/256 (FIPS
 * 180-4): one context whose start value and output length pick the variant.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/sha.h>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/md_engine.h"
#include "crypto/sha/sha2_compress.h"
#include "crypto/sha/sha_local.h"

namespace {

// One row's routine: it folds n consecutive 128-byte blocks at p into the eight-word chaining
// value h, and every routine in rows shares this signature.
struct Blocks_fns {
    void (*blocks)(unsigned long long h[8], const unsigned char *p, size_t n);
};

// Each row pairs a name and the capability bits it needs with a routine; the portable row asks for
// none and is built on every target. The lambda fixes compress to 64-bit words, so it uses
// Params<8> and eighty rounds.
constexpr kvd::engine::Row<Blocks_fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_avx512", 0, KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL | KVD_X86CAP_BMI2, 0},
     {kvd::sha::sha512_blocks_x86_avx512}},
    {{"x86_avx2", 0, KVD_X86CAP_AVX2 | KVD_X86CAP_BMI2, 0}, {kvd::sha::sha512_blocks_x86_avx2}},
#elif defined(__aarch64__)
    {{"armv8_sha512", CPUCAP_SHA512, 0, 0}, {kvd::sha::sha512_blocks_armv8_sha512}},
#endif
    {{"portable", 0, 0, 0},
     {[](unsigned long long *h, const unsigned char *p, size_t n) { kvd::sha2::compress(h, p, n); }}},
};

// constinit makes the table constant-initialised, so it is ready before any dynamic initialiser
// could hash.
constinit kvd::engine::Table<Blocks_fns> engines("sha512", rows);

// The traits md::Engine is built on: the buffer, the block routine, the padding layout and the
// output.
struct Sha512 {
    using Ctx = SHA512_CTX;
    using Len = SHA_LONG64;
    static constexpr size_t block = SHA512_CBLOCK;
    // Sixteen bytes, because SHA-512 padding ends with a 128-bit message bit length.
    static constexpr size_t len_field = 16;
    static constexpr bool big_endian = true;

    static unsigned char *buffer(Ctx &c) { return c.u.p; }

    static void blocks(Ctx &c, const unsigned char *p, size_t n) { engines.fns().blocks(c.h, p, n); }

    // Accepts only the four lengths the init functions set and writes that many big-endian bytes
    // of h; any other md_len, zero included, gives false.
    static bool emit(const Ctx &c, unsigned char *md)
    {
        switch (c.md_len) {
        case SHA224_DIGEST_LENGTH:
        case SHA256_DIGEST_LENGTH:
        case SHA384_DIGEST_LENGTH:
        case SHA512_DIGEST_LENGTH:
            kvd::md::emit_be(md, c.h, c.md_len);
            return true;
        default:
            return false;
        }
    }
};

using Engine = kvd::md::Engine<Sha512>;

// Zeroes the whole context first, counts and buffer included, so the start value and md_len
// written after it survive.
int init(SHA512_CTX *c, const uint64_t (&iv)[8], unsigned int md_len)
{
    std::memset(c, 0, sizeof(*c));
    std::memcpy(c->h, iv, sizeof(iv));
    c->md_len = md_len;
    return 1;
}

constexpr uint64_t iv384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                               0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                               0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t iv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                               0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                               0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
// The truncated variants run SHA-512's rounds unchanged; only this start value and the shorter
// md_len set them apart.
constexpr uint64_t iv512_224[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                   0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                   0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr uint64_t iv512_256[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                   0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                   0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

} // namespace

// The table that block calls dispatch through, exposed under the engine Family interface.
const kvd::engine::Family &kvd::engine::sha512_engines()
{
    return engines;
}

extern "C" {

int SHA384_Init(SHA512_CTX *c)
{
    return init(c, iv384, SHA384_DIGEST_LENGTH);
}

int SHA512_Init(SHA512_CTX *c)
{
    return init(c, iv512, SHA512_DIGEST_LENGTH);
}

int sha512_224_init(SHA512_CTX *c)
{
    return init(c, iv512_224, SHA224_DIGEST_LENGTH);
}

int sha512_256_init(SHA512_CTX *c)
{
    return init(c, iv512_256, SHA256_DIGEST_LENGTH);
}

// The Update and Final pairs are identical: the variant lives in the context's h and md_len, which
// are set at init.
int SHA384_Update(SHA512_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int SHA512_Update(SHA512_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int SHA384_Final(unsigned char *md, SHA512_CTX *c)
{
    return Engine::final(md, c);
}

int SHA512_Final(unsigned char *md, SHA512_CTX *c)
{
    return Engine::final(md, c);
}

void SHA512_Transform(SHA512_CTX *c, const unsigned char *data)
{
    Engine::transform(c, data);
}

} // extern "C"
