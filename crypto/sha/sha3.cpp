// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-3, SHAKE and KECCAK-KMAC over the Keccak sponge: buffering, padding
 * and the output length.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/sha3.h"
#include "crypto/internal/md_engine.h"

namespace {

/*
 * The lane routines read and write the rate as whole 64-bit lanes, so a
 * rate must be a positive number of lanes no larger than the buffer.
 */
int setup(KECCAK1600_CTX *ctx, unsigned char pad, size_t bitlen, size_t md_size)
{
    if (bitlen >= KECCAK1600_WIDTH / 2)
        return 0;
    const size_t rate_bits = KECCAK1600_WIDTH - 2 * bitlen;
    if (rate_bits > 8 * KECCAK1600_MAX_RATE || rate_bits % 64 != 0)
        return 0;
    const size_t bsz = rate_bits / 8;
    ctx->block_size = bsz;
    ctx->md_size = md_size;
    ctx->pad = pad;
    /* The context may be fresh memory: everything goes, whatever bufsz says. */
    std::memset(ctx->A, 0, sizeof(ctx->A));
    KORVID_cleanse(ctx->buf, sizeof(ctx->buf));
    ctx->bufsz = 0;
    return 1;
}

} // namespace

extern "C" {

/* Message bytes live only in the first bufsz bytes of the buffer: update and final wipe what they absorb. */
void kvd_sha3_reset(KECCAK1600_CTX *ctx)
{
    std::memset(ctx->A, 0, sizeof(ctx->A));
    if (ctx->bufsz != 0)
        KORVID_cleanse(ctx->buf, ctx->bufsz);
    ctx->bufsz = 0;
}

int kvd_sha3_init(KECCAK1600_CTX *ctx, unsigned char pad, size_t bitlen)
{
    return setup(ctx, pad, bitlen, bitlen / 8);
}

int kvd_keccak_kmac_init(KECCAK1600_CTX *ctx, unsigned char pad, size_t bitlen)
{
    return setup(ctx, pad, bitlen, 2 * bitlen / 8);
}

int kvd_sha3_update(KECCAK1600_CTX *ctx, const void *inp_, size_t len)
{
    if (len == 0)
        return 1;
    auto *inp = static_cast<const unsigned char *>(inp_);
    const size_t bsz = ctx->block_size;

    if (size_t num = ctx->bufsz; num != 0) {
        const size_t rem = bsz - num;
        if (len < rem) {
            std::memcpy(ctx->buf + num, inp, len);
            ctx->bufsz += len;
            return 1;
        }
        std::memcpy(ctx->buf + num, inp, rem);
        inp += rem;
        len -= rem;
        SHA3_absorb(ctx->A, ctx->buf, bsz, bsz);
        KORVID_cleanse(ctx->buf, bsz);
        ctx->bufsz = 0;
    }
    const size_t rem = len >= bsz ? SHA3_absorb(ctx->A, inp, len, bsz) : len;
    if (rem != 0) {
        std::memcpy(ctx->buf, inp + len - rem, rem);
        ctx->bufsz = rem;
    }
    return 1;
}

int kvd_sha3_final(unsigned char *md, KECCAK1600_CTX *ctx)
{
    if (ctx->md_size == 0)
        return 1;
    const size_t bsz = ctx->block_size, num = ctx->bufsz;
    /*
     * The buffered bytes and the padding go straight into the state, so no
     * padded block is built and wiped. With one byte of room the pad and the
     * closing bit share it.
     */
    uint64_t *a = &ctx->A[0][0];
    size_t i = 0;
    for (; i + 8 <= num; i += 8)
        a[i / 8] ^= kvd::md::load_le64(ctx->buf + i);
    for (; i < num; i++)
        a[i / 8] ^= static_cast<uint64_t>(ctx->buf[i]) << (8 * (i % 8));
    a[num / 8] ^= static_cast<uint64_t>(ctx->pad) << (8 * (num % 8));
    a[(bsz - 1) / 8] ^= static_cast<uint64_t>(0x80) << (8 * ((bsz - 1) % 8));
    kvd_keccak_permute(ctx->A);
    if (num != 0)
        KORVID_cleanse(ctx->buf, num);
    ctx->bufsz = 0;
    SHA3_squeeze(ctx->A, md, ctx->md_size, bsz);
    return 1;
}

} // extern "C"
