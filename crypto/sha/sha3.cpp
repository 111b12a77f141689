/*
 * SHA-3, SHAKE and KECCAK-KMAC over the Keccak sponge: buffering, padding
 * and the output length.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/sha3.h"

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
    kvd_sha3_reset(ctx);
    return 1;
}

} // namespace

extern "C" {

void kvd_sha3_reset(KECCAK1600_CTX *ctx)
{
    std::memset(ctx->A, 0, sizeof(ctx->A));
    KORVID_cleanse(ctx->buf, sizeof(ctx->buf));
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
    /* With one byte of room the pad and the closing bit share it. */
    std::memset(ctx->buf + num, 0, bsz - num);
    ctx->buf[num] = ctx->pad;
    ctx->buf[bsz - 1] |= 0x80;
    SHA3_absorb(ctx->A, ctx->buf, bsz, bsz);
    KORVID_cleanse(ctx->buf, bsz);
    ctx->bufsz = 0;
    SHA3_squeeze(ctx->A, md, ctx->md_size, bsz);
    return 1;
}

} // extern "C"
