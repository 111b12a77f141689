// SPDX-License-Identifier: Apache-2.0
/*
 * CBC over any 128-bit block cipher.
 */
#include <cstring>

#include <korvid/modes.h>

#include "crypto/modes/modes_local.h"

using kvd::modes::xor_block;

extern "C" {

void CRYPTO_cbc128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], block128_f block)
{
    const unsigned char *iv = ivec;
    while (len >= 16) {
        xor_block(out, in, iv);
        block(out, out, key);
        iv = out;
        len -= 16;
        in += 16;
        out += 16;
    }
    if (len != 0) {
        /* A short last block is padded with the chaining value itself, i.e. zero plaintext. */
        unsigned char x[16];
        std::memcpy(x, iv, 16);
        for (size_t n = 0; n < len; n++)
            x[n] ^= in[n];
        block(x, out, key);
        iv = out;
    }
    if (iv != ivec)
        std::memcpy(ivec, iv, 16);
}

void CRYPTO_cbc128_decrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], block128_f block)
{
    unsigned char c[16], p[16];
    while (len >= 16) {
        /* Keep the ciphertext block first: out may be in. */
        std::memcpy(c, in, 16);
        block(c, p, key);
        xor_block(out, p, ivec);
        std::memcpy(ivec, c, 16);
        len -= 16;
        in += 16;
        out += 16;
    }
    if (len != 0) {
        std::memcpy(c, in, 16);
        block(c, p, key);
        for (size_t n = 0; n < len; n++)
            out[n] = p[n] ^ ivec[n];
        std::memcpy(ivec, c, 16);
    }
}

} // extern "C"
