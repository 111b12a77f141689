// SPDX-License-Identifier: Apache-2.0
/*
 * IGE (infinite garble extension) and its bidirectional form over the
 * portable engine. IGE chains both ways: each block is whitened before the
 * cipher with the previous ciphertext and after it with the previous
 * plaintext, so its state is a pair of blocks (ivec: ciphertext first).
 * Only whole blocks are processed.
 */
#include <cstring>

#include <korvid/aes.h>
#include <korvid/crypto.h>

namespace {

/*
 * One pass of IGE over blocks, forward (step 16) or backward (step -16).
 * x is the block XORed in before the cipher, y the one after; in and out
 * may be the same buffer.
 */
void ige_pass(const unsigned char *in, unsigned char *out, size_t blocks, const AES_KEY *key,
              const unsigned char *x0, const unsigned char *y0, bool encrypt, bool backward)
{
    unsigned char x[16], y[16], t[16], keep[16];
    std::memcpy(x, x0, 16);
    std::memcpy(y, y0, 16);
    for (size_t i = 0; i < blocks; i++) {
        const size_t off = 16 * (backward ? blocks - 1 - i : i);
        std::memcpy(keep, in + off, 16);
        for (int j = 0; j < 16; j++)
            t[j] = keep[j] ^ x[j];
        if (encrypt)
            AES_encrypt(t, t, key);
        else
            AES_decrypt(t, t, key);
        for (int j = 0; j < 16; j++)
            out[off + j] = t[j] ^ y[j];
        /* Either way this block's output goes in before the next cipher call and its input after. */
        std::memcpy(x, out + off, 16);
        std::memcpy(y, keep, 16);
    }
    KORVID_cleanse(x, sizeof(x));
    KORVID_cleanse(y, sizeof(y));
    KORVID_cleanse(t, sizeof(t));
    KORVID_cleanse(keep, sizeof(keep));
}

} // namespace

extern "C" {

void AES_ige_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                     unsigned char *ivec, const int enc)
{
    if (length % 16 != 0 || length == 0)
        return;
    const size_t blocks = length / 16;
    const bool encrypt = enc == AES_ENCRYPT;
    /* ivec is (previous ciphertext, previous plaintext) in both directions. */
    unsigned char last_in[16];
    std::memcpy(last_in, in + length - 16, 16);
    if (encrypt)
        ige_pass(in, out, blocks, key, ivec, ivec + 16, true, false);
    else
        ige_pass(in, out, blocks, key, ivec + 16, ivec, false, false);
    /* The chaining pair after the last block, for a following call. */
    std::memcpy(ivec, encrypt ? out + length - 16 : last_in, 16);
    std::memcpy(ivec + 16, encrypt ? last_in : out + length - 16, 16);
    KORVID_cleanse(last_in, sizeof(last_in));
}

void AES_bi_ige_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                        const AES_KEY *key2, const unsigned char *ivec, const int enc)
{
    if (length % 16 != 0 || length == 0)
        return;
    const size_t blocks = length / 16;
    /* A forward pass with key and the first IV pair, then a backward one with key2 and the second. */
    if (enc == AES_ENCRYPT) {
        ige_pass(in, out, blocks, key, ivec, ivec + 16, true, false);
        ige_pass(out, out, blocks, key2, ivec + 32, ivec + 48, true, true);
    } else {
        ige_pass(in, out, blocks, key2, ivec + 48, ivec + 32, false, true);
        ige_pass(out, out, blocks, key, ivec + 16, ivec, false, false);
    }
}

} // extern "C"
