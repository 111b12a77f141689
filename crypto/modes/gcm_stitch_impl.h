// SPDX-License-Identifier: Apache-2.0
/*
 * The frame every stitched AES-GCM loop shares (internal linkage: each
 * engine file includes it with its own target flags): the checks, the
 * partly used block before the loop, and the context's counters after it.
 */
#ifndef KVD_MODES_GCM_STITCH_IMPL_H
#define KVD_MODES_GCM_STITCH_IMPL_H

#include <cstddef>

#include "crypto/internal/modes.h"
#include "crypto/modes/modes_local.h"

namespace {

/*
 * Runs blocks(in, out, n, key, ctx) on the whole blocks after any partly
 * used one; blocks updates Xi and reads the counter from Yi, this frame
 * steps the counter and the message length.
 */
template <class Blocks>
size_t stitched_frame(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                      GCM128_CONTEXT *ctx, int enc, kvd::ghash::Layout layout, Blocks blocks)
{
    if (ctx->layout != layout || (key->rounds != 10 && key->rounds != 12 && key->rounds != 14))
        return 0;
    const long long pre = kvd::gcm::bulk_begin(ctx, in, out, len, enc);
    if (pre < 0)
        return 0;
    size_t done = static_cast<size_t>(pre);
    if (ctx->mres != 0)
        return done;
    const size_t n = (len - done) / 16;
    if (n == 0)
        return done;
    blocks(in + done, out + done, n, key, ctx);
    ctx->len.u[1] += 16 * uint64_t(n);
    kvd::modes::store_be32(ctx->Yi.c + 12, kvd::modes::load_be32(ctx->Yi.c + 12) + static_cast<uint32_t>(n));
    return done + 16 * n;
}

/* The entry point over Loop::blocks<rounds, Enc>, one instance per AES key size. */
template <class Loop, bool Enc>
size_t stitched_entry(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key,
                      GCM128_CONTEXT *ctx)
{
    return stitched_frame(
        in, out, len, key, ctx, Enc, Loop::layout,
        [](const unsigned char *i, unsigned char *o, size_t n, const AES_KEY *k, GCM128_CONTEXT *c) {
            if (k->rounds == 10)
                Loop::template blocks<10, Enc>(i, o, n, k, c);
            else if (k->rounds == 12)
                Loop::template blocks<12, Enc>(i, o, n, k, c);
            else
                Loop::template blocks<14, Enc>(i, o, n, k, c);
        });
}

} // namespace

#endif
