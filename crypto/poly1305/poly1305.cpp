// SPDX-License-Identifier: Apache-2.0
/*
 * Poly1305 (RFC 8439): message buffering around the engine's block
 * function. The portable engine works in radix 2^44 (three limbs, 128-bit
 * products), the shape the vector engines widen.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/engine.h"
#include "crypto/internal/poly1305.h"
#include "crypto/poly1305/poly1305_local.h"

namespace {

using kvd::poly1305::Radix44;

// The opaque area of the context holds a Radix44 here. radix44_init clamps r from the first 16 key
// bytes, precomputes r*20 for the wrap of 2^130 to 5, and zeroes the accumulator.
void portable_init(void *state, const unsigned char key[16])
{
    kvd::poly1305::radix44_init(static_cast<Radix44 *>(state), key);
}

// padbit is 1 for whole message blocks, adding 2^128 to each block, and 0 for the padded final
// block, which already carries its 0x01 byte. Any len % 16 tail is left unprocessed, so callers
// pass whole blocks.
void portable_blocks(void *state, const unsigned char *in, size_t len, uint32_t padbit)
{
    kvd::poly1305::radix44_blocks(static_cast<Radix44 *>(state), in, len, padbit);
}

void portable_emit(void *state, unsigned char mac[16], const uint32_t nonce[4])
{
    kvd::poly1305::emit_radix44(static_cast<const Radix44 *>(state)->h, mac, nonce);
}

// The x86_64 build lists the IFMA engine ahead of the portable row, which needs no capability
// bits. Both rows share portable_emit, since both keep h in the same Radix44 layout.
constexpr kvd::engine::Row<kvd::poly1305::Fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_ifma", CPUCAP_NEON, KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL | KVD_X86CAP_AVX512IFMA, 0},
     {kvd::poly1305::x86_ifma_init, kvd::poly1305::x86_ifma_blocks, portable_emit}},
#endif
    {{"portable", 0, 0, 0}, {portable_init, portable_blocks, portable_emit}},
};

constinit kvd::engine::Table<kvd::poly1305::Fns> engines("poly1305", rows);

} // namespace

namespace kvd::poly1305 {

// The two full carry rounds fold each carry out of bit 130 back into h0 times 5, because 2^130 = 5
// mod p. After the second round every limb fits its width, so the compare with p below sees a
// value under 2p.
void emit_radix44(const uint64_t hin[3], unsigned char mac[16], const uint32_t nonce[4])
{
    uint64_t h0 = hin[0], h1 = hin[1], h2 = hin[2], c;
    c = h1 >> 44;
    h1 &= m44;
    h2 += c;
    c = h2 >> 42;
    h2 &= m42;
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= m44;
    h1 += c;
    c = h1 >> 44;
    h1 &= m44;
    h2 += c;
    c = h2 >> 42;
    h2 &= m42;
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= m44;
    h1 += c;

    /* h + 5 - 2^130: kept when it does not borrow, that is when h >= p. */
    uint64_t g0 = h0 + 5;
    c = g0 >> 44;
    g0 &= m44;
    uint64_t g1 = h1 + c;
    c = g1 >> 44;
    g1 &= m44;
    const uint64_t g2 = h2 + c - (uint64_t(1) << 42);
    // g2 wraps when h + 5 < 2^130, which sets bit 63 and makes keep_g zero, so h is kept. For
    // example, h = p = 2^130 - 5 gives g = 2^130, so g2 = 0 and keep_g is all ones, and g = 0 is
    // used. The select uses masks and does not branch on h.
    const uint64_t keep_g = (g2 >> 63) - 1;
    h0 = (h0 & ~keep_g) | (g0 & keep_g);
    h1 = (h1 & ~keep_g) | (g1 & keep_g);
    h2 = (h2 & ~keep_g) | (g2 & keep_g);

    // The nonce s is added mod 2^128. The final h2 &= m42 drops bits above 130, and the two stores
    // write bits 0-63 and 64-127 only.
    const uint64_t t0 = uint64_t(nonce[0]) | (uint64_t(nonce[1]) << 32);
    const uint64_t t1 = uint64_t(nonce[2]) | (uint64_t(nonce[3]) << 32);
    h0 += t0 & m44;
    c = h0 >> 44;
    h0 &= m44;
    h1 += (((t0 >> 44) | (t1 << 20)) & m44) + c;
    c = h1 >> 44;
    h1 &= m44;
    h2 += ((t1 >> 24) & m42) + c;
    h2 &= m42;
    store_le64(mac, h0 | (h1 << 44));
    store_le64(mac + 8, (h1 >> 20) | (h2 << 24));
}

const Fns &engine()
{
    return engines.fns();
}

} // namespace kvd::poly1305

namespace kvd::engine {
const Family &poly1305_engines()
{
    return engines;
}
} // namespace kvd::engine

extern "C" {

size_t kvd_poly1305_ctx_size(void)
{
    return sizeof(POLY1305);
}

void kvd_poly1305_init(POLY1305 *ctx, const unsigned char key[POLY1305_KEY_SIZE])
{
    // fns is fixed here, so every later update and final on this ctx uses the same engine as the
    // one that laid out opaque. Key bytes 16-31 become the nonce.
    ctx->fns = &kvd::poly1305::engine();
    ctx->fns->init(ctx->opaque, key);
    for (int i = 0; i < 4; i++)
        ctx->nonce[i] = kvd::poly1305::load_le32(key + 16 + 4 * i);
    ctx->num = 0;
}

void kvd_poly1305_update(POLY1305 *ctx, const unsigned char *inp, size_t len)
{
    // A partial block is completed first. For example, num = 10 and len = 20 give rem = 6; the
    // block is hashed, and the 14 bytes left go back into data.
    if (ctx->num != 0) {
        const size_t rem = POLY1305_BLOCK_SIZE - ctx->num;
        if (len < rem) {
            std::memcpy(ctx->data + ctx->num, inp, len);
            ctx->num += len;
            return;
        }
        std::memcpy(ctx->data + ctx->num, inp, rem);
        ctx->fns->blocks(ctx->opaque, ctx->data, POLY1305_BLOCK_SIZE, 1);
        inp += rem;
        len -= rem;
        ctx->num = 0;
    }
    // This masks len down to a multiple of 16, which holds only because the block size is a power
    // of two.
    const size_t whole = len & ~size_t(POLY1305_BLOCK_SIZE - 1);
    if (whole > 0) {
        ctx->fns->blocks(ctx->opaque, inp, whole, 1);
        inp += whole;
        len -= whole;
    }
    if (len > 0) {
        std::memcpy(ctx->data, inp, len);
        ctx->num = len;
    }
}

void kvd_poly1305_final(POLY1305 *ctx, unsigned char mac[POLY1305_DIGEST_SIZE])
{
    if (ctx->num != 0) {
        // The 0x01 byte after the tail takes the role of the 2^128 bit, so this block passes
        // padbit 0. With num = 0, no block is hashed, and an empty message yields the tag s alone.
        ctx->data[ctx->num] = 1;
        std::memset(ctx->data + ctx->num + 1, 0, POLY1305_BLOCK_SIZE - ctx->num - 1);
        ctx->fns->blocks(ctx->opaque, ctx->data, POLY1305_BLOCK_SIZE, 0);
    }
    ctx->fns->emit(ctx->opaque, mac, ctx->nonce);
    // Wiping erases r, h and the nonce. The ctx must be passed to kvd_poly1305_init again before
    // any reuse.
    KORVID_cleanse(ctx, sizeof(*ctx));
}

} // extern "C"
