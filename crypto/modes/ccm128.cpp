// SPDX-License-Identifier: Apache-2.0
/*
 * CCM (RFC 3610, SP 800-38C): CBC-MAC over the formatted nonce, the AAD and
 * the message, and counter-mode encryption with the counter in the last L
 * bytes of the same block.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "crypto/internal/modes.h"
#include "crypto/internal/scope.h"
#include "crypto/modes/modes_local.h"

using kvd::modes::xor_block;

namespace {

/* Flag byte of B0: the Adata bit, (M - 2) / 2 and L - 1. */
constexpr unsigned char adata_flag = 0x40;

unsigned int length_size(const CCM128_CONTEXT *ctx)
{
    return (ctx->nonce.c[0] & 7u) + 1;
}

/* Adds n to the 64-bit big-endian counter at the end of the block. */
void ctr64_add(unsigned char *c, uint64_t n)
{
    uint64_t v = kvd::modes::load_be64(c + 8);
    kvd::modes::store_be64(c + 8, v + n);
}

/*
 * Starts the data phase: runs B0 through the MAC if no AAD did, checks the
 * length against the one setiv fixed and the key's block budget, and turns
 * the block into counter 1. The B0 flags are returned for finish().
 */
int begin(CCM128_CONTEXT *ctx, size_t len, unsigned char &flags0)
{
    const unsigned int L = length_size(ctx);
    flags0 = ctx->nonce.c[0];
    if ((flags0 & adata_flag) == 0) {
        ctx->block(ctx->nonce.c, ctx->cmac.c, ctx->key);
        ctx->blocks++;
    }
    ctx->nonce.c[0] = static_cast<unsigned char>(L - 1);
    uint64_t n = 0;
    for (unsigned int i = 16 - L; i < 16; i++) {
        n = (n << 8) | ctx->nonce.c[i];
        ctx->nonce.c[i] = 0;
    }
    ctx->nonce.c[15] = 1;
    if (n != len)
        return -1;
    /* Each message block costs two cipher calls; the key's budget is 2^61 of them. */
    ctx->blocks += ((uint64_t(len) + 15) >> 3) | 1;
    if (ctx->blocks > (uint64_t(1) << 61))
        return -2;
    return 0;
}

/* Folds the counter-0 keystream into the MAC and restores the B0 flags for the next message. */
void end(CCM128_CONTEXT *ctx, unsigned char flags0)
{
    const unsigned int L = length_size(ctx);
    unsigned char s0[16];
    for (unsigned int i = 16 - L; i < 16; i++)
        ctx->nonce.c[i] = 0;
    ctx->block(ctx->nonce.c, s0, ctx->key);
    xor_block(ctx->cmac.c, ctx->cmac.c, s0);
    KORVID_cleanse(s0, sizeof(s0));
    ctx->nonce.c[0] = flags0;
}

/* One message; the MAC covers the plaintext, so decryption hashes its own output. */
int crypt(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out, size_t len, bool enc,
          ccm128_f stream)
{
    unsigned char flags0;
    if (int r = begin(ctx, len, flags0); r != 0)
        return r;
    unsigned char ks[16], p[16];
    kvd::scope_exit wipe([&] {
        KORVID_cleanse(ks, sizeof(ks));
        KORVID_cleanse(p, sizeof(p));
    });
    if (stream != nullptr && len >= 16) {
        const size_t blocks = len / 16;
        stream(inp, out, blocks, ctx->key, ctx->nonce.c, ctx->cmac.c);
        ctr64_add(ctx->nonce.c, blocks);
        inp += blocks * 16;
        out += blocks * 16;
        len -= blocks * 16;
    }
    while (len >= 16) {
        ctx->block(ctx->nonce.c, ks, ctx->key);
        ctr64_add(ctx->nonce.c, 1);
        if (enc) {
            xor_block(ctx->cmac.c, ctx->cmac.c, inp);
            xor_block(out, inp, ks);
        } else {
            xor_block(out, inp, ks);
            xor_block(ctx->cmac.c, ctx->cmac.c, out);
        }
        ctx->block(ctx->cmac.c, ctx->cmac.c, ctx->key);
        inp += 16;
        out += 16;
        len -= 16;
    }
    if (len != 0) {
        ctx->block(ctx->nonce.c, ks, ctx->key);
        for (size_t i = 0; i < len; i++) {
            p[i] = enc ? inp[i] : static_cast<unsigned char>(inp[i] ^ ks[i]);
            out[i] = static_cast<unsigned char>(inp[i] ^ ks[i]);
            ctx->cmac.c[i] ^= p[i];
        }
        ctx->block(ctx->cmac.c, ctx->cmac.c, ctx->key);
    }
    end(ctx, flags0);
    return 0;
}

} // namespace

extern "C" {

void CRYPTO_ccm128_init(CCM128_CONTEXT *ctx, unsigned int M, unsigned int L, void *key, block128_f block)
{
    std::memset(ctx->nonce.c, 0, sizeof(ctx->nonce.c));
    ctx->nonce.c[0] = static_cast<unsigned char>((((M - 2) / 2) & 7) << 3 | ((L - 1) & 7));
    std::memset(ctx->cmac.c, 0, sizeof(ctx->cmac.c));
    ctx->blocks = 0;
    ctx->block = block;
    ctx->key = key;
}

int CRYPTO_ccm128_setiv(CCM128_CONTEXT *ctx, const unsigned char *nonce, size_t nlen, size_t mlen)
{
    const unsigned int L = length_size(ctx);
    if (nlen < 15 - L)
        return -1;
    if (L < 8 && (uint64_t(mlen) >> (8 * L)) != 0)
        return -1;
    ctx->nonce.c[0] &= static_cast<unsigned char>(~adata_flag);
    std::memcpy(ctx->nonce.c + 1, nonce, 15 - L);
    uint64_t m = mlen;
    for (unsigned int i = 15; i >= 16 - L; i--, m >>= 8)
        ctx->nonce.c[i] = static_cast<unsigned char>(m);
    std::memset(ctx->cmac.c, 0, sizeof(ctx->cmac.c));
    return 0;
}

void CRYPTO_ccm128_aad(CCM128_CONTEXT *ctx, const unsigned char *aad, size_t alen)
{
    if (alen == 0)
        return;
    ctx->nonce.c[0] |= adata_flag;
    ctx->block(ctx->nonce.c, ctx->cmac.c, ctx->key);
    ctx->blocks++;
    /* The length prefix: two bytes, or a marker and four or eight bytes. */
    unsigned int i = 0;
    if (alen < 0xFF00) {
        ctx->cmac.c[0] ^= static_cast<unsigned char>(alen >> 8);
        ctx->cmac.c[1] ^= static_cast<unsigned char>(alen);
        i = 2;
    } else {
        const unsigned int width = (uint64_t(alen) >> 32) != 0 ? 8 : 4;
        ctx->cmac.c[0] ^= 0xFF;
        ctx->cmac.c[1] ^= width == 8 ? 0xFF : 0xFE;
        for (unsigned int k = 0; k < width; k++)
            ctx->cmac.c[2 + k] ^= static_cast<unsigned char>(uint64_t(alen) >> (8 * (width - 1 - k)));
        i = 2 + width;
    }
    while (alen != 0) {
        for (; i < 16 && alen != 0; i++, alen--)
            ctx->cmac.c[i] ^= *aad++;
        ctx->block(ctx->cmac.c, ctx->cmac.c, ctx->key);
        ctx->blocks++;
        i = 0;
    }
}

int CRYPTO_ccm128_encrypt(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out, size_t len)
{
    return crypt(ctx, inp, out, len, true, nullptr);
}

int CRYPTO_ccm128_decrypt(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out, size_t len)
{
    return crypt(ctx, inp, out, len, false, nullptr);
}

int CRYPTO_ccm128_encrypt_ccm64(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out, size_t len,
                                ccm128_f stream)
{
    return crypt(ctx, inp, out, len, true, stream);
}

int CRYPTO_ccm128_decrypt_ccm64(CCM128_CONTEXT *ctx, const unsigned char *inp, unsigned char *out, size_t len,
                                ccm128_f stream)
{
    return crypt(ctx, inp, out, len, false, stream);
}

size_t CRYPTO_ccm128_tag(CCM128_CONTEXT *ctx, unsigned char *tag, size_t len)
{
    const size_t M = ((ctx->nonce.c[0] >> 3) & 7u) * 2 + 2;
    if (len != M)
        return 0;
    std::memcpy(tag, ctx->cmac.c, M);
    return M;
}

} // extern "C"
