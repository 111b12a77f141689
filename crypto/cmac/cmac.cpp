// SPDX-License-Identifier: Apache-2.0
/*
 * CMAC over a cipher context in CBC mode: the context's chaining does the
 * CBC-MAC, and only the last block (kept back for the subkey) is handled
 * here.
 */
#include <cstdint>
#include <cstring>

#include <korvid/cmac.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

namespace {

constexpr int max_block = EVP_MAX_BLOCK_LENGTH;
const unsigned char zero_iv[EVP_MAX_IV_LENGTH] = {};

/* x * L in GF(2^b): shift left one bit and reduce by the block size's polynomial. */
void double_block(unsigned char *out, const unsigned char *in, int bl)
{
    unsigned char carry = in[0] >> 7;
    for (int i = 0; i < bl - 1; i++)
        out[i] = static_cast<unsigned char>((in[i] << 1) | (in[i + 1] >> 7));
    /* The reduction is applied through a mask: the carry is secret. */
    unsigned char poly = bl == 16 ? 0x87 : 0x1B;
    out[bl - 1] = static_cast<unsigned char>((in[bl - 1] << 1) ^ (poly & (0 - carry)));
}

} // namespace

struct CMAC_CTX_st {
    EVP_CIPHER_CTX *cctx;
    unsigned char k1[max_block];
    unsigned char k2[max_block];
    unsigned char tbl[max_block]; /* the running chaining value */
    unsigned char last_block[max_block];
    int nlast_block; /* -1 while no key is set */
};

namespace {

int block_size(const CMAC_CTX *ctx)
{
    return EVP_CIPHER_CTX_get_block_size(ctx->cctx);
}

/* Runs whole blocks through the chaining, keeping the last output as the running value. */
bool chain(CMAC_CTX *ctx, const unsigned char *in, size_t len, int bl)
{
    unsigned char scratch[1024];
    size_t room = sizeof(scratch) - sizeof(scratch) % static_cast<size_t>(bl);
    while (len > 0) {
        size_t n = len < room ? len : room;
        if (EVP_Cipher(ctx->cctx, scratch, in, static_cast<unsigned int>(n)) <= 0)
            return false;
        std::memcpy(ctx->tbl, scratch + n - static_cast<size_t>(bl), static_cast<size_t>(bl));
        in += n;
        len -= n;
    }
    /* The outputs are intermediate CBC values of a MAC: not for anyone to find later. */
    KORVID_cleanse(scratch, sizeof(scratch));
    return true;
}

} // namespace

extern "C" {

CMAC_CTX *CMAC_CTX_new(void)
{
    auto *ctx = static_cast<CMAC_CTX *>(KORVID_zalloc(sizeof(CMAC_CTX)));
    if (ctx == nullptr)
        return nullptr;
    ctx->cctx = EVP_CIPHER_CTX_new();
    if (ctx->cctx == nullptr) {
        KORVID_free(ctx);
        return nullptr;
    }
    ctx->nlast_block = -1;
    return ctx;
}

void CMAC_CTX_cleanup(CMAC_CTX *ctx)
{
    EVP_CIPHER_CTX_reset(ctx->cctx);
    KORVID_cleanse(ctx->tbl, sizeof(ctx->tbl));
    KORVID_cleanse(ctx->k1, sizeof(ctx->k1));
    KORVID_cleanse(ctx->k2, sizeof(ctx->k2));
    KORVID_cleanse(ctx->last_block, sizeof(ctx->last_block));
    ctx->nlast_block = -1;
}

void CMAC_CTX_free(CMAC_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    CMAC_CTX_cleanup(ctx);
    EVP_CIPHER_CTX_free(ctx->cctx);
    KORVID_free(ctx);
}

EVP_CIPHER_CTX *CMAC_CTX_get0_cipher_ctx(CMAC_CTX *ctx)
{
    return ctx->cctx;
}

int CMAC_CTX_copy(CMAC_CTX *out, const CMAC_CTX *in)
{
    if (in->nlast_block == -1)
        return 0;
    if (!EVP_CIPHER_CTX_copy(out->cctx, in->cctx))
        return 0;
    int bl = EVP_CIPHER_CTX_get_block_size(in->cctx);
    if (bl <= 0 || bl > max_block)
        return 0;
    auto n = static_cast<size_t>(bl);
    std::memcpy(out->k1, in->k1, n);
    std::memcpy(out->k2, in->k2, n);
    std::memcpy(out->tbl, in->tbl, n);
    std::memcpy(out->last_block, in->last_block, n);
    out->nlast_block = in->nlast_block;
    return 1;
}

int CMAC_Init(CMAC_CTX *ctx, const void *key, size_t keylen, const EVP_CIPHER *cipher, ENGINE *impl)
{
    /* Everything null: the same key again. */
    if (key == nullptr && cipher == nullptr && impl == nullptr && keylen == 0) {
        if (ctx->nlast_block == -1)
            return 0;
        if (!EVP_EncryptInit_ex(ctx->cctx, nullptr, nullptr, nullptr, zero_iv))
            return 0;
        std::memset(ctx->tbl, 0, sizeof(ctx->tbl));
        ctx->nlast_block = 0;
        return 1;
    }
    if (cipher != nullptr) {
        ctx->nlast_block = -1;
        if (!EVP_EncryptInit_ex(ctx->cctx, cipher, impl, nullptr, nullptr))
            return 0;
    }
    if (key == nullptr)
        return 1;
    ctx->nlast_block = -1;
    if (EVP_CIPHER_CTX_get0_cipher(ctx->cctx) == nullptr)
        return 0;
    int bl = block_size(ctx);
    if (bl != 8 && bl != 16)
        return 0;
    if (keylen > INT32_MAX || !EVP_CIPHER_CTX_set_key_length(ctx->cctx, static_cast<int>(keylen)))
        return 0;
    if (!EVP_EncryptInit_ex(ctx->cctx, nullptr, nullptr, static_cast<const unsigned char *>(key), zero_iv))
        return 0;
    /* L = E_K(0); the subkeys are L doubled once and twice. */
    if (EVP_Cipher(ctx->cctx, ctx->tbl, zero_iv, static_cast<unsigned int>(bl)) <= 0) {
        KORVID_cleanse(ctx->tbl, sizeof(ctx->tbl));
        return 0;
    }
    double_block(ctx->k1, ctx->tbl, bl);
    double_block(ctx->k2, ctx->k1, bl);
    KORVID_cleanse(ctx->tbl, sizeof(ctx->tbl));
    if (!EVP_EncryptInit_ex(ctx->cctx, nullptr, nullptr, nullptr, zero_iv))
        return 0;
    ctx->nlast_block = 0;
    return 1;
}

int CMAC_Update(CMAC_CTX *ctx, const void *in, size_t dlen)
{
    if (ctx->nlast_block == -1)
        return 0;
    if (dlen == 0)
        return 1;
    const auto *data = static_cast<const unsigned char *>(in);
    int bl = block_size(ctx);
    auto b = static_cast<size_t>(bl);
    if (ctx->nlast_block > 0) {
        size_t nleft = b - static_cast<size_t>(ctx->nlast_block);
        if (dlen < nleft)
            nleft = dlen;
        std::memcpy(ctx->last_block + ctx->nlast_block, data, nleft);
        dlen -= nleft;
        ctx->nlast_block += static_cast<int>(nleft);
        /* A full pending block waits until more data shows it is not the last. */
        if (dlen == 0)
            return 1;
        data += nleft;
        if (!chain(ctx, ctx->last_block, b, bl))
            return 0;
    }
    /* Every whole block but the last, which may be the final one. */
    size_t whole = (dlen - 1) / b * b;
    if (whole > 0 && !chain(ctx, data, whole, bl))
        return 0;
    data += whole;
    dlen -= whole;
    std::memcpy(ctx->last_block, data, dlen);
    ctx->nlast_block = static_cast<int>(dlen);
    return 1;
}

int CMAC_Final(CMAC_CTX *ctx, unsigned char *out, size_t *poutlen)
{
    if (ctx->nlast_block == -1)
        return 0;
    int bl = block_size(ctx);
    if (bl <= 0)
        return 0;
    if (poutlen != nullptr)
        *poutlen = static_cast<size_t>(bl);
    if (out == nullptr)
        return 1;
    int lb = ctx->nlast_block;
    if (lb == bl) {
        for (int i = 0; i < bl; i++)
            out[i] = ctx->last_block[i] ^ ctx->k1[i];
    } else {
        ctx->last_block[lb] = 0x80;
        if (bl - lb > 1)
            std::memset(ctx->last_block + lb + 1, 0, static_cast<size_t>(bl - lb - 1));
        for (int i = 0; i < bl; i++)
            out[i] = ctx->last_block[i] ^ ctx->k2[i];
    }
    if (EVP_Cipher(ctx->cctx, out, out, static_cast<unsigned int>(bl)) <= 0) {
        KORVID_cleanse(out, static_cast<size_t>(bl));
        return 0;
    }
    return 1;
}

int CMAC_resume(CMAC_CTX *ctx)
{
    if (ctx->nlast_block == -1)
        return 0;
    /* The chaining value before the final is the IV the next blocks chain from. */
    return EVP_EncryptInit_ex(ctx->cctx, nullptr, nullptr, nullptr, ctx->tbl);
}

} // extern "C"
