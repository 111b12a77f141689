// SPDX-License-Identifier: Apache-2.0
/*
 * Counter mode: the 128-bit counter over a block function, and the bulk
 * form whose function only steps the low 32 bits.
 */
#include <cstring>

#include <korvid/modes.h>

#include "crypto/modes/modes_local.h"

using namespace kvd::modes;

namespace {

/* Uses up what is left of the keystream block in ecount; returns the new position. */
unsigned int drain(const unsigned char *&in, unsigned char *&out, size_t &len, const unsigned char *ecount,
                   unsigned int n)
{
    while (n != 0 && len != 0) {
        *out++ = *in++ ^ ecount[n];
        --len;
        n = (n + 1) % 16;
    }
    return n;
}

} // namespace

extern "C" {

void CRYPTO_ctr128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int *num,
                           block128_f block)
{
    unsigned int n = drain(in, out, len, ecount_buf, *num % 16);
    while (len >= 16) {
        block(ivec, ecount_buf, key);
        be_increment(ivec, 16);
        xor_block(out, in, ecount_buf);
        len -= 16;
        in += 16;
        out += 16;
    }
    if (len != 0) {
        block(ivec, ecount_buf, key);
        be_increment(ivec, 16);
        for (; len != 0; --len, ++n)
            out[n] = in[n] ^ ecount_buf[n];
    }
    *num = n;
}

void CRYPTO_ctr128_encrypt_ctr32(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                                 unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int *num,
                                 ctr128_f ctr)
{
    unsigned int n = drain(in, out, len, ecount_buf, *num % 16);
    uint32_t ctr32 = load_be32(ivec + 12);
    while (len >= 16) {
        /* A bound per call keeps the bulk function's block count far from its counter's range. */
        size_t blocks = len / 16;
        if (blocks > (size_t(1) << 28))
            blocks = size_t(1) << 28;
        ctr32 += static_cast<uint32_t>(blocks);
        if (ctr32 < blocks) {
            /* The low word wraps inside this run: stop where it does and carry into the upper 96 bits. */
            blocks -= ctr32;
            ctr32 = 0;
        }
        ctr(in, out, blocks, key, ivec);
        store_be32(ivec + 12, ctr32);
        if (ctr32 == 0)
            be_increment(ivec, 12);
        blocks *= 16;
        len -= blocks;
        in += blocks;
        out += blocks;
    }
    if (len != 0) {
        std::memset(ecount_buf, 0, 16);
        ctr(ecount_buf, ecount_buf, 1, key, ivec);
        ++ctr32;
        store_be32(ivec + 12, ctr32);
        if (ctr32 == 0)
            be_increment(ivec, 12);
        for (; len != 0; --len, ++n)
            out[n] = in[n] ^ ecount_buf[n];
    }
    *num = n;
}

} // extern "C"
