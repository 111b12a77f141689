// SPDX-License-Identifier: Apache-2.0
/*
 * Output and cipher feedback: OFB and CFB-128 keep their place in the
 * current block in num across calls; CFB-8 and CFB-1 shift the register by
 * one byte or one bit per step.
 */
#include <cstring>

#include <korvid/modes.h>

namespace {

/* One CFB step of nbits (1..128) through the shift register ivec. */
void cfb_step(const unsigned char *in, unsigned char *out, unsigned int nbits, const void *key,
              unsigned char ivec[16], int enc, block128_f block)
{
    // The old register fills bytes 0 to 15 and the new feedback bytes follow from byte 16, so the
    // next register is the 128 bits that start nbits into reg.
    unsigned char reg[33] = {}; /* old register, then the new feedback bits */
    std::memcpy(reg, ivec, 16);
    // The register is encrypted in place to give the keystream, once a copy has been kept in reg.
    block(ivec, ivec, key);
    const unsigned int bytes = (nbits + 7) / 8;
    for (unsigned int n = 0; n < bytes; n++) {
        // The feedback is always the ciphertext: the output when encrypting, the input when
        // decrypting.
        const unsigned char c = enc ? static_cast<unsigned char>(in[n] ^ ivec[n]) : in[n];
        out[n] = static_cast<unsigned char>(in[n] ^ ivec[n]);
        reg[16 + n] = c;
    }
    // With nbits = 8, shift is 1 and rem is 0, so the register drops its first byte and ends with
    // the new ciphertext byte. With nbits = 1, each byte takes its neighbour's top bit, and byte
    // 15 takes the top bit of reg[16].
    const unsigned int shift = nbits / 8, rem = nbits % 8;
    if (rem == 0) {
        std::memcpy(ivec, reg + shift, 16);
        return;
    }
    for (unsigned int n = 0; n < 16; n++)
        ivec[n] = static_cast<unsigned char>((reg[n + shift] << rem) | (reg[n + shift + 1] >> (8 - rem)));
}

} // namespace

extern "C" {

void CRYPTO_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], int *num, block128_f block)
{
    // n is the position in the current keystream block. A new block is made only when n is zero,
    // so a call can resume mid-block and *num carries the position to the next call.
    unsigned int n = static_cast<unsigned int>(*num) % 16;
    while (len != 0) {
        if (n == 0)
            block(ivec, ivec, key);
        *out++ = *in++ ^ ivec[n];
        --len;
        n = (n + 1) % 16;
    }
    *num = static_cast<int>(n);
}

void CRYPTO_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], int *num, int enc, block128_f block)
{
    unsigned int n = static_cast<unsigned int>(*num) % 16;
    while (len != 0) {
        if (n == 0)
            block(ivec, ivec, key);
        const unsigned char c = *in++;
        *out++ = ivec[n] ^ c;
        // The register byte just used becomes the ciphertext byte, ready to feed the next block.
        ivec[n] = enc ? static_cast<unsigned char>(ivec[n] ^ c) : c;
        --len;
        n = (n + 1) % 16;
    }
    *num = static_cast<int>(n);
}

void CRYPTO_cfb128_8_encrypt(const unsigned char *in, unsigned char *out, size_t length, const void *key,
                             unsigned char ivec[16], int *num, int enc, block128_f block)
{
    (void)num;
    // Each byte costs one block call through an eight-bit shift, and num plays no part.
    for (size_t n = 0; n < length; n++)
        cfb_step(in + n, out + n, 8, key, ivec, enc, block);
}

void CRYPTO_cfb128_1_encrypt(const unsigned char *in, unsigned char *out, size_t bits, const void *key,
                             unsigned char ivec[16], int *num, int enc, block128_f block)
{
    (void)num;
    for (size_t n = 0; n < bits; n++) {
        // Bits are taken most significant first within each byte. The bit is moved to the top so
        // that cfb_step's one-bit shift feeds exactly it.
        const unsigned int bit = 0x80u >> (n % 8);
        unsigned char c[1] = {static_cast<unsigned char>((in[n / 8] & bit) != 0 ? 0x80 : 0)};
        unsigned char d[1];
        cfb_step(c, d, 1, key, ivec, enc, block);
        // Only bit n of out changes, and its other bits keep their values, so in-place use still
        // reads later bits of the same byte intact.
        out[n / 8] = static_cast<unsigned char>((out[n / 8] & ~bit) | ((d[0] & 0x80) >> (n % 8)));
    }
}

} // extern "C"
