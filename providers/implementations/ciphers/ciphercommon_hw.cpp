// SPDX-License-Identifier: Apache-2.0
/* The raw mode functions of the generic cipher, over the block and bulk functions in the context. */
#include <cstring>

#include "providers/implementations/ciphers/ciphercommon.h"

namespace {

/* Large enough to be rare, small enough that a signed length never overflows. */
constexpr size_t max_chunk = size_t(1) << (sizeof(long) * 8 - 2);

// Splits len into pieces of at most max_chunk bytes and calls Fn on each, advancing in and out
// together. A failing piece stops the loop with 0, and the earlier pieces stay written. With len =
// max_chunk + 5, Fn runs twice, on max_chunk and then on 5 bytes. A len of 0 never calls Fn and
// returns 1.
template <auto Fn>
int chunked(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    while (len > 0) {
        // With a 64-bit long, max_chunk is 2^62; with a 32-bit long, it is 2^30.
        size_t chunk = len < max_chunk ? len : max_chunk;
        if (!Fn(dat, out, in, chunk))
            return 0;
        len -= chunk;
        in += chunk;
        out += chunk;
    }
    return 1;
}

} // namespace

extern "C" {

// A bulk routine in stream.cbc takes precedence and is given enc to pick the direction. Otherwise
// the generic CBC helpers run over the single-block function. Every call, including each chunked
// piece, is handed the same dat->iv.
int kvd_cipher_hw_generic_cbc(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    if (dat->stream.cbc != nullptr)
        dat->stream.cbc(in, out, len, dat->ks, dat->iv, dat->enc);
    else if (dat->enc)
        CRYPTO_cbc128_encrypt(in, out, len, dat->ks, dat->iv, dat->block);
    else
        CRYPTO_cbc128_decrypt(in, out, len, dat->ks, dat->iv, dat->block);
    return 1;
}

int kvd_cipher_hw_generic_ecb(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    size_t bl = dat->blocksize;
    // Less than one block produces no output but still reports success.
    if (len < bl)
        return 1;
    if (dat->stream.ecb != nullptr) {
        // Only whole blocks are passed: with bl 16 and len 40, that is 40 - 8 = 32 bytes, and the
        // trailing 8 are left untouched.
        dat->stream.ecb(in, out, len - len % bl, dat->ks, dat->enc);
        return 1;
    }
    // n = len - bl cannot wrap because len >= bl here. With bl 16 and len 40, n is 24, so i takes
    // 0 and 16, covering the same 32 bytes as the bulk path.
    for (size_t i = 0, n = len - bl; i <= n; i += bl)
        dat->block(in + i, out + i, dat->ks);
    return 1;
}

int kvd_cipher_hw_generic_ofb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len)
{
    // The library takes the offset as an int, so num goes through a local and is written back.
    // This lets the next call resume where this one stopped.
    int num = int(dat->num);
    CRYPTO_ofb128_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->block);
    dat->num = unsigned(num);
    return 1;
}

int kvd_cipher_hw_generic_cfb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len)
{
    // Same int round trip for num as in the OFB routine, plus enc for the direction.
    int num = int(dat->num);
    CRYPTO_cfb128_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->enc, dat->block);
    dat->num = unsigned(num);
    return 1;
}

int kvd_cipher_hw_generic_cfb8(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    int num = int(dat->num);
    CRYPTO_cfb128_8_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->enc, dat->block);
    dat->num = unsigned(num);
    return 1;
}

int kvd_cipher_hw_generic_cfb1(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    int num = int(dat->num);
    // With use_bits set, len is already a bit count and is passed unchanged.
    if (dat->use_bits) {
        CRYPTO_cfb128_1_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->enc, dat->block);
        dat->num = unsigned(num);
        return 1;
    }
    /* Lengths in bytes: a bit count must not overflow, so go in slices. */
    constexpr size_t max_bytes = size_t(1) << (sizeof(size_t) * 8 - 4);
    // With a 64-bit size_t, max_bytes is 2^60, and 2^60 * 8 = 2^63 still fits. The remainder left
    // after the loop is below 2^60, so len * 8 cannot wrap either.
    while (len >= max_bytes) {
        CRYPTO_cfb128_1_encrypt(in, out, max_bytes * 8, dat->ks, dat->iv, &num, dat->enc, dat->block);
        len -= max_bytes;
        out += max_bytes;
        in += max_bytes;
    }
    if (len > 0)
        CRYPTO_cfb128_1_encrypt(in, out, len * 8, dat->ks, dat->iv, &num, dat->enc, dat->block);
    dat->num = unsigned(num);
    return 1;
}

int kvd_cipher_hw_generic_ctr(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    // num is already unsigned, matching the counter helpers, so no cast is needed. dat->buf and
    // num travel together so a later call can continue inside the current block.
    unsigned int num = dat->num;
    // A counter bulk routine in stream.ctr is preferred; otherwise each block is produced with
    // dat->block.
    if (dat->stream.ctr != nullptr)
        CRYPTO_ctr128_encrypt_ctr32(in, out, len, dat->ks, dat->iv, dat->buf, &num, dat->stream.ctr);
    else
        CRYPTO_ctr128_encrypt(in, out, len, dat->ks, dat->iv, dat->buf, &num, dat->block);
    dat->num = num;
    return 1;
}

// Gives the same result as the generic routine, but no single call sees more than max_chunk bytes.
int kvd_cipher_hw_chunked_cbc(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    return chunked<kvd_cipher_hw_generic_cbc>(dat, out, in, len);
}

int kvd_cipher_hw_chunked_cfb8(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len)
{
    return chunked<kvd_cipher_hw_generic_cfb8>(dat, out, in, len);
}

int kvd_cipher_hw_chunked_cfb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len)
{
    return chunked<kvd_cipher_hw_generic_cfb128>(dat, out, in, len);
}

int kvd_cipher_hw_chunked_ofb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len)
{
    return chunked<kvd_cipher_hw_generic_ofb128>(dat, out, in, len);
}

} // extern "C"
