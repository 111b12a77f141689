// SPDX-License-Identifier: Apache-2.0
/*
 * OCB (RFC 7253). The offsets L_i are all computed at init, so a context
 * needs no allocation beyond itself and copies with a plain copy.
 */
#include <bit>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "crypto/internal/err.h"
#include "crypto/internal/modes.h"
#include "crypto/internal/scope.h"
#include "crypto/modes/modes_local.h"

using kvd::modes::xor_block;

namespace {

/* Doubling in GF(2^128), big-endian, without a branch on the top bit. */
void dbl(unsigned char out[16], const unsigned char in[16])
{
    // carry is all ones when the top bit is set and zero otherwise. For in[0] = 0x80 the mask lets
    // 0x87, the reduction of x^128 = x^7 + x^2 + x + 1, into the last byte.
    const unsigned int carry = 0u - (in[0] >> 7);
    for (int i = 0; i < 15; i++)
        out[i] = static_cast<unsigned char>((in[i] << 1) | (in[i + 1] >> 7));
    out[15] = static_cast<unsigned char>((in[15] << 1) ^ (carry & 0x87));
}

const unsigned char *l_at(const OCB128_CONTEXT *ctx, uint64_t block_num)
{
    // Block i uses L_ntz(i), the index of its lowest set bit. Block 12 (binary 1100) takes l[2].
    // Callers number blocks from 1, so block_num is never zero.
    return ctx->l[std::countr_zero(block_num)];
}

/* Whole blocks through the block function; the bulk hook, when given, does the same faster. */
void crypt_blocks(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t blocks, bool enc)
{
    if (ctx->stream != nullptr) {
        // The hook gets the first block number and updates the offset and checksum through the
        // pointers. Only the counter is advanced here.
        ctx->stream(in, out, blocks, enc ? ctx->keyenc : ctx->keydec,
                    static_cast<size_t>(ctx->sess.blocks_processed + 1), ctx->sess.offset.c, ctx->l,
                    ctx->sess.checksum.c);
        ctx->sess.blocks_processed += blocks;
        return;
    }
    unsigned char x[16];
    for (size_t i = 0; i < blocks; i++, in += 16, out += 16) {
        // Pre-incremented, so the first block is block 1.
        const uint64_t num = ++ctx->sess.blocks_processed;
        xor_block(ctx->sess.offset.c, ctx->sess.offset.c, l_at(ctx, num));
        // On encrypt the checksum takes the plaintext before out is written, which keeps in == out
        // working. On decrypt it takes the recovered plaintext after.
        if (enc)
            xor_block(ctx->sess.checksum.c, ctx->sess.checksum.c, in);
        xor_block(x, in, ctx->sess.offset.c);
        if (enc)
            ctx->encrypt(x, x, ctx->keyenc);
        else
            ctx->decrypt(x, x, ctx->keydec);
        xor_block(out, x, ctx->sess.offset.c);
        if (!enc)
            xor_block(ctx->sess.checksum.c, ctx->sess.checksum.c, out);
    }
    KORVID_cleanse(x, sizeof(x));
}

int crypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len, bool enc)
{
    const size_t blocks = len / 16;
    crypt_blocks(ctx, in, out, blocks, enc);
    const size_t rest = len % 16;
    if (rest == 0)
        return 1;
    in += blocks * 16;
    out += blocks * 16;
    /* A final partial block: the pad is E(Offset_*), and the checksum takes the plaintext padded with 10*. */
    unsigned char pad[16], p[16] = {};
    // Offset_* = Offset_m XOR L_*, following the last whole block.
    xor_block(ctx->sess.offset.c, ctx->sess.offset.c, ctx->l_star.c);
    // The pad always comes from the encrypt direction, even when decrypting, because it serves as
    // a keystream.
    ctx->encrypt(ctx->sess.offset.c, pad, ctx->keyenc);
    for (size_t i = 0; i < rest; i++) {
        // The checksum needs plaintext. On encrypt that is the input; on decrypt it is the input
        // XOR pad.
        p[i] = enc ? in[i] : static_cast<unsigned char>(in[i] ^ pad[i]);
        out[i] = static_cast<unsigned char>(in[i] ^ pad[i]);
    }
    // p starts zeroed and rest is below 16, so this writes inside p and every later byte stays
    // zero.
    p[rest] = 0x80;
    xor_block(ctx->sess.checksum.c, ctx->sess.checksum.c, p);
    KORVID_cleanse(pad, sizeof(pad));
    KORVID_cleanse(p, sizeof(p));
    return 1;
}

void compute_tag(OCB128_CONTEXT *ctx, unsigned char tag[16])
{
    unsigned char x[16];
    // Tag = E(Checksum XOR Offset XOR L_$) XOR Sum. All data and AAD must be processed first. The
    // full 16 bytes are made, and callers truncate them.
    xor_block(x, ctx->sess.checksum.c, ctx->sess.offset.c);
    xor_block(x, x, ctx->l_dollar.c);
    ctx->encrypt(x, tag, ctx->keyenc);
    xor_block(tag, tag, ctx->sess.sum.c);
    KORVID_cleanse(x, sizeof(x));
}

} // namespace

extern "C" {

OCB128_CONTEXT *CRYPTO_ocb128_new(void *keyenc, void *keydec, block128_f encrypt, block128_f decrypt,
                                  ocb128_f stream)
{
    auto *ctx = static_cast<OCB128_CONTEXT *>(KORVID_malloc(sizeof(OCB128_CONTEXT)));
    if (ctx == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // The raw allocation is fully overwritten by init. On failure it is freed, so the caller gets
    // nullptr and owns nothing.
    if (!CRYPTO_ocb128_init(ctx, keyenc, keydec, encrypt, decrypt, stream)) {
        KORVID_free(ctx);
        return nullptr;
    }
    return ctx;
}

int CRYPTO_ocb128_init(OCB128_CONTEXT *ctx, void *keyenc, void *keydec, block128_f encrypt,
                       block128_f decrypt, ocb128_f stream)
{
    // The memset zeroes l_star first, so the next line makes L_* = E(0^128).
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->encrypt = encrypt;
    ctx->decrypt = decrypt;
    ctx->keyenc = keyenc;
    ctx->keydec = keydec;
    ctx->stream = stream;
    ctx->encrypt(ctx->l_star.c, ctx->l_star.c, keyenc);
    // L_$ = double(L_*) and L_0 = double(L_$). Each later L_i doubles the one before it.
    dbl(ctx->l_dollar.c, ctx->l_star.c);
    dbl(ctx->l[0], ctx->l_dollar.c);
    for (size_t i = 1; i < kvd_ocb_max_l; i++)
        dbl(ctx->l[i], ctx->l[i - 1]);
    return 1;
}

int CRYPTO_ocb128_copy_ctx(OCB128_CONTEXT *dest, OCB128_CONTEXT *src, void *keyenc, void *keydec)
{
    std::memcpy(dest, src, sizeof(*dest));
    // A null key argument keeps the source's key pointer, so both contexts then share that key
    // schedule.
    if (keyenc != nullptr)
        dest->keyenc = keyenc;
    if (keydec != nullptr)
        dest->keydec = keydec;
    return 1;
}

int CRYPTO_ocb128_setiv(OCB128_CONTEXT *ctx, const unsigned char *iv, size_t len, size_t taglen)
{
    // The nonce must be 1..15 bytes and the tag 1..16 bytes. On -1 the session is left untouched.
    if (len < 1 || len > 15 || taglen < 1 || taglen > 16)
        return -1;
    /* Nonce = taglen mod 128 (7 bits) || zeros || 1 || N, then Ktop = E(Nonce with its low 6 bits cleared). */
    unsigned char nonce[16] = {}, ktop[16], stretch[24];
    // (taglen * 8) mod 128 is shifted into the top seven bits of byte 0. A 12-byte tag gives 96 <<
    // 1 = 0xC0; a 16-byte tag gives 0.
    nonce[0] = static_cast<unsigned char>(((taglen * 8) % 128) << 1);
    // The single 1 bit sits in the byte just before the nonce. For len 12 that is nonce[3], and
    // the nonce fills bytes 4..15.
    nonce[15 - len] |= 1;
    std::memcpy(nonce + 16 - len, iv, len);
    // bottom is the last 6 bits of the nonce, 0..63.
    const unsigned int bottom = nonce[15] & 0x3F;
    nonce[15] &= 0xC0;
    ctx->encrypt(nonce, ktop, ctx->keyenc);
    std::memcpy(stretch, ktop, 16);
    // Stretch = Ktop || (Ktop[1..64] XOR Ktop[9..72]): bytes 16..23 are ktop[i] ^ ktop[i+1].
    for (int i = 0; i < 8; i++)
        stretch[16 + i] = ktop[i] ^ ktop[i + 1];
    /* Offset_0 = Stretch[1 + bottom .. 128 + bottom]: a shift by bottom bits. */
    const unsigned int byte = bottom / 8, bit = bottom % 8;
    for (int i = 0; i < 16; i++) {
        // For bottom = 19, byte is 2 and bit is 3, so output byte i is stretch[i+2] << 3 |
        // stretch[i+3] >> 5. The cast drops the bits shifted past eight. The highest index read is
        // 23.
        unsigned int v = stretch[i + byte] << bit;
        if (bit != 0)
            v |= stretch[i + byte + 1] >> (8 - bit);
        ctx->sess.offset.c[i] = static_cast<unsigned char>(v);
    }
    KORVID_cleanse(ktop, sizeof(ktop));
    KORVID_cleanse(stretch, sizeof(stretch));
    // Starts a new message: block counters, the AAD offset, the checksum and the sum all restart.
    // The key-derived L values are kept.
    ctx->sess.blocks_hashed = 0;
    ctx->sess.blocks_processed = 0;
    std::memset(ctx->sess.offset_aad.c, 0, 16);
    std::memset(ctx->sess.checksum.c, 0, 16);
    std::memset(ctx->sess.sum.c, 0, 16);
    ctx->sess.tag_len = static_cast<unsigned char>(taglen);
    return 1;
}

int CRYPTO_ocb128_aad(OCB128_CONTEXT *ctx, const unsigned char *aad, size_t len)
{
    unsigned char x[16];
    kvd::scope_exit wipe([&] { KORVID_cleanse(x, sizeof(x)); });
    for (; len >= 16; len -= 16, aad += 16) {
        // AAD blocks have their own numbering and offset, separate from the data blocks, so AAD
        // and data calls can be interleaved.
        const uint64_t num = ++ctx->sess.blocks_hashed;
        xor_block(ctx->sess.offset_aad.c, ctx->sess.offset_aad.c, l_at(ctx, num));
        xor_block(x, aad, ctx->sess.offset_aad.c);
        ctx->encrypt(x, x, ctx->keyenc);
        xor_block(ctx->sess.sum.c, ctx->sess.sum.c, x);
    }
    if (len == 0)
        return 1;
    // A partial AAD block uses Offset_* with 10* padding, like the final data block.
    xor_block(ctx->sess.offset_aad.c, ctx->sess.offset_aad.c, ctx->l_star.c);
    std::memset(x, 0, sizeof(x));
    std::memcpy(x, aad, len);
    x[len] = 0x80;
    xor_block(x, x, ctx->sess.offset_aad.c);
    ctx->encrypt(x, x, ctx->keyenc);
    xor_block(ctx->sess.sum.c, ctx->sess.sum.c, x);
    return 1;
}

int CRYPTO_ocb128_encrypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len)
{
    return crypt(ctx, in, out, len, true);
}

int CRYPTO_ocb128_decrypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len)
{
    return crypt(ctx, in, out, len, false);
}

int CRYPTO_ocb128_finish(OCB128_CONTEXT *ctx, const unsigned char *tag, size_t len)
{
    // The tag may be no longer than the taglen given to setiv. Only the first len bytes are
    // compared.
    if (len < 1 || len > 16 || len > ctx->sess.tag_len)
        return -1;
    unsigned char t[16];
    compute_tag(ctx, t);
    const int diff = CRYPTO_memcmp(t, tag, len);
    KORVID_cleanse(t, sizeof(t));
    // Returns 0 on a match and -1 otherwise, unlike the 1 returned by the other calls.
    return diff == 0 ? 0 : -1;
}

int CRYPTO_ocb128_tag(OCB128_CONTEXT *ctx, unsigned char *tag, size_t len)
{
    if (len < 1 || len > 16 || len > ctx->sess.tag_len)
        return -1;
    unsigned char t[16];
    compute_tag(ctx, t);
    std::memcpy(tag, t, len);
    KORVID_cleanse(t, sizeof(t));
    return 1;
}

void CRYPTO_ocb128_cleanup(OCB128_CONTEXT *ctx)
{
    // Wipes the context but does not release its memory.
    if (ctx != nullptr)
        KORVID_cleanse(ctx, sizeof(*ctx));
}

} // extern "C"
