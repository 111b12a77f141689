// SPDX-License-Identifier: Apache-2.0
/*
 * XTS over any 128-bit block cipher, with ciphertext stealing for a data
 * unit that ends in a partial block.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "crypto/internal/scope.h"
#include "crypto/modes/modes_local.h"

namespace {

/* The tweak times alpha in GF(2^128), little-endian, without a branch on its top bit. */
void mul_alpha(unsigned char t[16])
{
    const unsigned int carry = 0u - (t[15] >> 7);
    for (int i = 15; i > 0; i--)
        t[i] = static_cast<unsigned char>((t[i] << 1) | (t[i - 1] >> 7));
    t[0] = static_cast<unsigned char>((t[0] << 1) ^ (carry & 0x87));
}

void xts_block(const XTS128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
               const unsigned char t[16])
{
    unsigned char x[16];
    kvd::modes::xor_block(x, in, t);
    ctx->block1(x, x, ctx->key1);
    kvd::modes::xor_block(out, x, t);
}

} // namespace

extern "C" int CRYPTO_xts128_encrypt(const XTS128_CONTEXT *ctx, const unsigned char iv[16],
                                     const unsigned char *inp, unsigned char *out, size_t len, int enc)
{
    if (len < 16)
        return -1;
    unsigned char t[16], pp[16], cc[16];
    kvd::scope_exit wipe([&] {
        KORVID_cleanse(t, sizeof(t));
        KORVID_cleanse(pp, sizeof(pp));
        KORVID_cleanse(cc, sizeof(cc));
    });
    ctx->block2(iv, t, ctx->key2);
    const size_t residue = len % 16;
    /* Decrypting a stolen tail needs the last whole block under the next tweak: keep it back. */
    size_t whole = len - residue;
    if (!enc && residue != 0)
        whole -= 16;
    for (size_t done = 0; done < whole; done += 16) {
        xts_block(ctx, inp, out, t);
        mul_alpha(t);
        inp += 16;
        out += 16;
    }
    if (residue == 0)
        return 0;
    if (enc) {
        /* out - 16 holds the last whole ciphertext block: its head becomes the short final block. */
        std::memcpy(pp, inp, residue);
        std::memcpy(pp + residue, out - 16 + residue, 16 - residue);
        std::memcpy(out, out - 16, residue);
        xts_block(ctx, pp, out - 16, t);
        return 0;
    }
    unsigned char t_next[16];
    std::memcpy(t_next, t, 16);
    mul_alpha(t_next);
    xts_block(ctx, inp, pp, t_next);
    KORVID_cleanse(t_next, sizeof(t_next));
    std::memcpy(cc, inp + 16, residue);
    std::memcpy(cc + residue, pp + residue, 16 - residue);
    std::memcpy(out + 16, pp, residue);
    xts_block(ctx, cc, out, t);
    return 0;
}
