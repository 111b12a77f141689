// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-224 and SHA-256 (FIPS 180-4): one context whose output length picks
 * the variant.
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

struct Blocks_fns {
    // Uses the same signature for every row, so the portable compress needs a lambda to fit.
    void (*blocks)(uint32_t h[8], const unsigned char *p, size_t n);
};

constexpr kvd::engine::Row<Blocks_fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_shani", CPUCAP_SHA256, 0, 0}, {kvd::sha::sha256_blocks_x86_shani}},
#elif defined(__aarch64__)
    {{"armv8", CPUCAP_SHA256, 0, 0}, {kvd::sha::sha256_blocks_armv8}},
    {{"armv8_neon", CPUCAP_NEON, 0, 0}, {kvd::sha::sha256_blocks_armv8_neon}},
#endif
    {{"portable", 0, 0, 0},
     {[](uint32_t *h, const unsigned char *p, size_t n) { kvd::sha2::compress(h, p, n); }}},
};

constinit kvd::engine::Table<Blocks_fns> engines("sha256", rows);

struct Sha256 : kvd::md::Words32<SHA256_CTX, true> {
    // SHA256_CTX already keeps h as an array, so it is handed to the engine in place, with no
    // copy.
    static void blocks(Ctx &c, const unsigned char *p, size_t n) { engines.fns().blocks(c.h, p, n); }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        // Only 28 or 32 is accepted. Any other md_len makes final fail rather than write an
        // odd-sized digest.
        if (c.md_len != SHA224_DIGEST_LENGTH && c.md_len != SHA256_DIGEST_LENGTH)
            return false;
        // Writes c.md_len bytes of h big-endian. For SHA-224 that is seven of the eight words.
        kvd::md::emit_be(md, c.h, c.md_len);
        return true;
    }
};

using Engine = kvd::md::Engine<Sha256>;

// The IV and md_len are the only differences between the variants, so both share one update and
// final path.
int init(SHA256_CTX *c, const uint32_t (&iv)[8], unsigned int md_len)
{
    // Zeroing clears the byte count and the buffer before the IV goes in.
    std::memset(c, 0, sizeof(*c));
    std::memcpy(c->h, iv, sizeof(iv));
    c->md_len = md_len;
    return 1;
}

constexpr uint32_t iv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t iv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

} // namespace

const kvd::engine::Family &kvd::engine::sha256_engines()
{
    return engines;
}

extern "C" {

int SHA224_Init(SHA256_CTX *c)
{
    return init(c, iv224, SHA224_DIGEST_LENGTH);
}

int SHA256_Init(SHA256_CTX *c)
{
    return init(c, iv256, SHA256_DIGEST_LENGTH);
}

// Identical to SHA256_Update: the variant lives in the context, not in the call.
int SHA224_Update(SHA256_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int SHA256_Update(SHA256_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int SHA224_Final(unsigned char *md, SHA256_CTX *c)
{
    return Engine::final(md, c);
}

int SHA256_Final(unsigned char *md, SHA256_CTX *c)
{
    return Engine::final(md, c);
}

void SHA256_Transform(SHA256_CTX *c, const unsigned char *data)
{
    Engine::transform(c, data);
}

} // extern "C"
