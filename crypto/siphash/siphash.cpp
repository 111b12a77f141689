// SPDX-License-Identifier: Apache-2.0
/* SipHash (Aumasson and Bernstein), with the 128-bit output variant. */
#include <bit>
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/siphash.h"

namespace {

// Computes keyed SipHash over streamed input, giving 8 or 16 bytes of output as hash_size selects.
// kvd_siphash_init loads the 16-byte key as two little-endian words into v0..v3.
// kvd_siphash_update absorbs each full 8-byte word with crounds of sipround and buffers up to
// seven trailing bytes in leavings. kvd_siphash_final folds those bytes in with the low byte of
// the total length, runs drounds and emits one or two words. kvd_siphash_set_hash_size may be
// called before or after init, and a hash_size of zero means 16.
uint64_t load_le64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

void store_le64(unsigned char *p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Each step of this add, rotate and xor sequence is fixed by SipHash, so reordering any of them
// changes every digest.
inline void sipround(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

// Maps zero, meaning unset, to the 16-byte size, so a zeroed context defaults to 128-bit output.
size_t adjusted(size_t hash_size)
{
    return hash_size == 0 ? SIPHASH_MAX_DIGEST_SIZE : hash_size;
}

} // namespace

extern "C" {

size_t kvd_siphash_hash_size(const SIPHASH *ctx)
{
    return ctx->hash_size;
}

int kvd_siphash_set_hash_size(SIPHASH *ctx, size_t hash_size)
{
    hash_size = adjusted(hash_size);
    // Only the two SipHash output sizes are accepted; any other value leaves the context unchanged
    // and returns 0.
    if (hash_size != SIPHASH_MIN_DIGEST_SIZE && hash_size != SIPHASH_MAX_DIGEST_SIZE)
        return 0;
    /* A keyed state carries the output form in v1: 0xee for 128 bits. */
    if (ctx->hash_size != 0 && hash_size != ctx->hash_size)
        ctx->v1 ^= 0xee;
    // The size is stored after the v1 toggle so the two stay in step: changing 8 to 16 xors 0xee
    // in, and changing back xors it out.
    ctx->hash_size = static_cast<unsigned int>(hash_size);
    return 1;
}

int kvd_siphash_init(SIPHASH *ctx, const unsigned char key[SIPHASH_KEY_SIZE], int crounds, int drounds)
{
    const uint64_t k0 = load_le64(key), k1 = load_le64(key + 8);
    // A size set before init is kept and an unset one becomes 16, so the 0xee mark below matches
    // it.
    ctx->hash_size = static_cast<unsigned int>(adjusted(ctx->hash_size));
    ctx->crounds = crounds <= 0 ? SIPHASH_C_ROUNDS : static_cast<unsigned int>(crounds);
    ctx->drounds = drounds <= 0 ? SIPHASH_D_ROUNDS : static_cast<unsigned int>(drounds);
    ctx->len = 0;
    ctx->total_inlen = 0;
    // k0 is mixed into v0 and v2, and k1 into v1 and v3.
    ctx->v0 = 0x736f6d6570736575ULL ^ k0;
    ctx->v1 = 0x646f72616e646f6dULL ^ k1;
    ctx->v2 = 0x6c7967656e657261ULL ^ k0;
    ctx->v3 = 0x7465646279746573ULL ^ k1;
    if (ctx->hash_size == SIPHASH_MAX_DIGEST_SIZE)
        ctx->v1 ^= 0xee;
    return 1;
}

void kvd_siphash_update(SIPHASH *ctx, const unsigned char *in, size_t inlen)
{
    uint64_t v0 = ctx->v0, v1 = ctx->v1, v2 = ctx->v2, v3 = ctx->v3;
    // Counting bytes before they are processed lets final fold in the total length, including
    // bytes still buffered.
    ctx->total_inlen += inlen;
    // Completes the buffered partial word first. If the input still cannot fill it, the bytes are
    // buffered and the state is left untouched.
    if (ctx->len != 0) {
        const size_t available = SIPHASH_BLOCK_SIZE - ctx->len;
        if (inlen < available) {
            std::memcpy(ctx->leavings + ctx->len, in, inlen);
            ctx->len += static_cast<unsigned int>(inlen);
            return;
        }
        std::memcpy(ctx->leavings + ctx->len, in, available);
        inlen -= available;
        in += available;
        const uint64_t m = load_le64(ctx->leavings);
        v3 ^= m;
        for (unsigned i = 0; i < ctx->crounds; i++)
            sipround(v0, v1, v2, v3);
        v0 ^= m;
        ctx->len = 0;
    }
    const unsigned crounds = ctx->crounds;
    for (; inlen >= SIPHASH_BLOCK_SIZE; in += SIPHASH_BLOCK_SIZE, inlen -= SIPHASH_BLOCK_SIZE) {
        const uint64_t m = load_le64(in);
        v3 ^= m;
        // Two rounds are unrolled as a fast path that gives the same result as the loop.
        if (crounds == 2) {
            sipround(v0, v1, v2, v3);
            sipround(v0, v1, v2, v3);
        } else {
            for (unsigned i = 0; i < crounds; i++)
                sipround(v0, v1, v2, v3);
        }
        v0 ^= m;
    }
    if (inlen > 0)
        std::memcpy(ctx->leavings, in, inlen);
    ctx->len = static_cast<unsigned int>(inlen);
    ctx->v0 = v0;
    ctx->v1 = v1;
    ctx->v2 = v2;
    ctx->v3 = v3;
}

int kvd_siphash_final(SIPHASH *ctx, unsigned char *out, size_t outlen)
{
    if (ctx->crounds == 0 || outlen == 0 || outlen != ctx->hash_size)
        return 0;
    uint64_t v0 = ctx->v0, v1 = ctx->v1, v2 = ctx->v2, v3 = ctx->v3;
    // The top byte holds the total length mod 256, with the leftover bytes below it in
    // little-endian order. For 11 input bytes, byte 7 is 0x0b and bytes 0..2 are the last three
    // input bytes.
    uint64_t b = ctx->total_inlen << 56;
    for (unsigned i = ctx->len; i > 0; i--)
        b |= static_cast<uint64_t>(ctx->leavings[i - 1]) << (8 * (i - 1));
    v3 ^= b;
    for (unsigned i = 0; i < ctx->crounds; i++)
        sipround(v0, v1, v2, v3);
    v0 ^= b;
    // The constant depends on the output form: 0xee for 16 bytes, 0xff for 8.
    v2 ^= ctx->hash_size == SIPHASH_MAX_DIGEST_SIZE ? 0xee : 0xff;
    for (unsigned i = 0; i < ctx->drounds; i++)
        sipround(v0, v1, v2, v3);
    store_le64(out, v0 ^ v1 ^ v2 ^ v3);
    if (ctx->hash_size == SIPHASH_MIN_DIGEST_SIZE)
        return 1;
    // The second output word comes from drounds more rounds after 0xdd is xored into v1.
    v1 ^= 0xdd;
    for (unsigned i = 0; i < ctx->drounds; i++)
        sipround(v0, v1, v2, v3);
    store_le64(out + 8, v0 ^ v1 ^ v2 ^ v3);
    return 1;
}

} // extern "C"
