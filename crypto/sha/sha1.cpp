// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-1 (FIPS 180-4) and its SSLv3 master-secret control.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/sha.h>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/sha.h"
#include "crypto/internal/md_engine.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

namespace {

// Round constants, one per block of twenty rounds: K[Phase] serves rounds 20·Phase to 20·Phase +
// 19.
constexpr uint32_t K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// Phase 0 is the choose function written as d ^ (b & (c ^ d)), which equals (b & c) | (~b & d)
// without a NOT. Phase 2 is majority. Phases 1 and 3 share the parity form.
template <int Phase>
inline uint32_t f(uint32_t b, uint32_t c, uint32_t d)
{
    if constexpr (Phase == 0)
        return d ^ (b & (c ^ d));
    else if constexpr (Phase == 2)
        return (b & c) | (d & (b | c));
    else
        return b ^ c ^ d;
}

/* Word i of the schedule, kept in a ring of sixteen. */
inline uint32_t schedule(uint32_t *w, int i)
{
    // Calls must come in rising i. The first sixteen words are the block itself.
    if (i < 16)
        return w[i];
    // For i >= 16 the ring slots i+13, i+8, i+2 and i (mod 16) hold words i-3, i-8, i-14 and i-16.
    // At i = 16 that is slots 13, 8, 2 and 0.
    const uint32_t x = md::rotl32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    // Word i-16 is never read again, so word i overwrites its slot.
    w[i & 15] = x;
    return x;
}

template <int Phase>
inline void step(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t w)
{
    // Only e and b change. Instead of shifting five variables each round, the caller rotates which
    // argument plays which role.
    e += md::rotl32(a, 5) + f<Phase>(b, c, d) + K[Phase] + w;
    b = md::rotl32(b, 30);
}

template <int Phase>
inline void twenty(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e, uint32_t *w)
{
    // The roles come back to their starting places after five steps, so the loop advances by five
    // and each twenty-round phase ends with a, b, c, d, e in their named places.
    for (int i = 20 * Phase; i < 20 * (Phase + 1); i += 5) {
        step<Phase>(a, b, c, d, e, schedule(w, i));
        step<Phase>(e, a, b, c, d, schedule(w, i + 1));
        step<Phase>(d, e, a, b, c, schedule(w, i + 2));
        step<Phase>(c, d, e, a, b, schedule(w, i + 3));
        step<Phase>(b, c, d, e, a, schedule(w, i + 4));
    }
}

} // namespace

void sha1_blocks_portable(uint32_t h[5], const unsigned char *p, size_t n)
{
    // The lambda works on a copy of h and adds the result back into h after all eighty rounds.
    md::each_block<true>(p, n, [h](uint32_t *w) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        twenty<0>(a, b, c, d, e, w);
        twenty<1>(a, b, c, d, e, w);
        twenty<2>(a, b, c, d, e, w);
        twenty<3>(a, b, c, d, e, w);
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    });
}

namespace {

struct Blocks_fns {
    void (*blocks)(uint32_t h[5], const unsigned char *p, size_t n);
};

constexpr engine::Row<Blocks_fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_shani", CPUCAP_SHA1, 0, 0}, {sha1_blocks_x86_shani}},
#elif defined(__aarch64__)
    {{"armv8", CPUCAP_SHA1, 0, 0}, {sha1_blocks_armv8}},
#endif
    {{"portable", 0, 0, 0}, {sha1_blocks_portable}},
};

constinit engine::Table<Blocks_fns> engines("sha1", rows);

// SHA_CTX keeps the chaining value in five named fields. blocks copies them into an array for the
// engine function and writes them back afterwards.
struct Sha1 : md::Words32<SHA_CTX, true> {
    static void blocks(Ctx &c, const unsigned char *p, size_t n)
    {
        uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
        engines.fns().blocks(h, p, n);
        c.h0 = h[0], c.h1 = h[1], c.h2 = h[2], c.h3 = h[3], c.h4 = h[4];
    }

    static bool emit(const Ctx &c, unsigned char *md)
    {
        const uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
        // The five words are written big-endian, 20 bytes.
        md::emit_be(md, h, SHA_DIGEST_LENGTH);
        return true;
    }
};

using Engine = md::Engine<Sha1>;

/* SSLv3 pads run to 40 bytes for SHA-1 (48 for MD5). */
constexpr size_t ssl3_pad_len = 40;
constexpr int ssl3_ms_len = 48;

} // namespace
} // namespace kvd::sha

const kvd::engine::Family &kvd::engine::sha1_engines()
{
    return kvd::sha::engines;
}

using kvd::sha::Engine;

extern "C" {

int SHA1_Init(SHA_CTX *c)
{
    // Zeroing clears the byte count and the pending-block buffer along with the chaining value.
    std::memset(c, 0, sizeof(*c));
    c->h0 = 0x67452301;
    c->h1 = 0xefcdab89;
    c->h2 = 0x98badcfe;
    c->h3 = 0x10325476;
    c->h4 = 0xc3d2e1f0;
    return 1;
}

int SHA1_Update(SHA_CTX *c, const void *data, size_t len)
{
    return Engine::update(c, data, len);
}

int SHA1_Final(unsigned char *md, SHA_CTX *c)
{
    return Engine::final(md, c);
}

void SHA1_Transform(SHA_CTX *c, const unsigned char *data)
{
    Engine::transform(c, data);
}

// Returns -2 for any other command and 0 for a null context or a master secret that is not 48
// bytes. The inner hash covers whatever the context already held, then ms and forty 0x36 bytes.
// The context is then restarted with ms, forty 0x5c bytes and that inner digest, and left open for
// the caller to finish.
int kvd_sha1_ctrl(SHA_CTX *sha1, int cmd, int mslen, void *ms)
{
    using namespace kvd::sha;
    if (cmd != KVD_MD_CTRL_SSL3_MASTER_SECRET)
        return -2;
    if (sha1 == nullptr || mslen != ssl3_ms_len)
        return 0;

    unsigned char pad[ssl3_pad_len];
    unsigned char inner[SHA_DIGEST_LENGTH];
    std::memset(pad, 0x36, sizeof(pad));
    int ok = SHA1_Update(sha1, ms, ssl3_ms_len) && SHA1_Update(sha1, pad, sizeof(pad))
             && SHA1_Final(inner, sha1) && SHA1_Init(sha1) && SHA1_Update(sha1, ms, ssl3_ms_len);
    std::memset(pad, 0x5c, sizeof(pad));
    ok = ok && SHA1_Update(sha1, pad, sizeof(pad)) && SHA1_Update(sha1, inner, sizeof(inner));
    // This runs whether or not ok is set, because the short-circuited chain can stop partway.
    KORVID_cleanse(inner, sizeof(inner));
    return ok;
}

unsigned char *kvd_sha1(const unsigned char *d, size_t n, unsigned char *md)
{
    return Engine::oneshot<SHA_DIGEST_LENGTH>(SHA1_Init, d, n, md);
}

} // extern "C"
