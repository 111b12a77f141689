// SPDX-License-Identifier: Apache-2.0
/*
 * CBC with ciphertext stealing. The cts128 forms always swap the last two
 * ciphertext blocks (CS3); the nistcts128 forms keep the order and steal only
 * from a partial last block (CS1). Each comes over a block function or a bulk
 * CBC function; one body serves both through a small adapter.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "crypto/internal/scope.h"
#include "crypto/modes/modes_local.h"

namespace {

struct Cipher {
    const void *key;
    block128_f block; /* one of block and cbc is set */
    cbc128_f cbc;

    void cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, unsigned char ivec[16]) const
    {
        if (cbc != nullptr)
            cbc(in, out, len, key, ivec, 1);
        else
            CRYPTO_cbc128_encrypt(in, out, len, key, ivec, block);
    }
    void cbc_decrypt(const unsigned char *in, unsigned char *out, size_t len, unsigned char ivec[16]) const
    {
        if (cbc != nullptr)
            cbc(in, out, len, key, ivec, 0);
        else
            CRYPTO_cbc128_decrypt(in, out, len, key, ivec, block);
    }
    /* The raw block transform (encryption or decryption, as the function given). */
    void one(const unsigned char in[16], unsigned char out[16]) const
    {
        if (block != nullptr) {
            block(in, out, key);
            return;
        }
        unsigned char zero[16] = {};
        cbc(in, out, 16, key, zero, 0);
    }
};

/* Encrypts the last residue bytes (after the whole blocks) with ivec as the chaining value. */
void encrypt_tail(const Cipher &c, const unsigned char *in, size_t residue, unsigned char out[16],
                  unsigned char ivec[16])
{
    unsigned char last[16] = {};
    std::memcpy(last, in, residue);
    if (c.cbc != nullptr) {
        c.cbc(last, out, 16, c.key, ivec, 1);
        return;
    }
    for (size_t n = 0; n < 16; n++)
        last[n] ^= ivec[n];
    c.block(last, out, c.key);
    std::memcpy(ivec, out, 16);
}

size_t cs3_encrypt(const Cipher &c, const unsigned char *in, unsigned char *out, size_t len,
                   unsigned char ivec[16])
{
    if (len <= 16)
        return 0;
    size_t residue = len % 16;
    if (residue == 0)
        residue = 16;
    len -= residue;
    c.cbc_encrypt(in, out, len, ivec);
    in += len;
    out += len;
    unsigned char tail[16] = {};
    std::memcpy(tail, in, residue); /* before out, which may be in, is written */
    std::memcpy(out, out - 16, residue);
    encrypt_tail(c, tail, residue, out - 16, ivec);
    return len + residue;
}

size_t cs1_encrypt(const Cipher &c, const unsigned char *in, unsigned char *out, size_t len,
                   unsigned char ivec[16])
{
    if (len < 16)
        return 0;
    const size_t residue = len % 16;
    len -= residue;
    c.cbc_encrypt(in, out, len, ivec);
    if (residue == 0)
        return len;
    in += len;
    out += len;
    unsigned char tail[16] = {}, last[16];
    std::memcpy(tail, in, residue);
    encrypt_tail(c, tail, residue, last, ivec);
    std::memcpy(out - 16 + residue, last, 16);
    return len + residue;
}

/*
 * The two final units: a whole block cn (the later block of the chain) and
 * residue bytes of the earlier one, cprev_part. Writes the earlier plaintext
 * block then the residue bytes of the last, and leaves cn in ivec.
 */
void decrypt_last_two(const Cipher &c, const unsigned char cn[16], const unsigned char *cprev_part,
                      size_t residue, unsigned char *out, unsigned char ivec[16])
{
    unsigned char x[16], cprev[16], p[16], saved_cn[16];
    kvd::scope_exit wipe([&] {
        KORVID_cleanse(x, sizeof(x));
        KORVID_cleanse(p, sizeof(p));
    });
    std::memcpy(saved_cn, cn, 16);
    c.one(cn, x);
    std::memcpy(cprev, cprev_part, residue);
    std::memcpy(cprev + residue, x + residue, 16 - residue);
    c.one(cprev, p);
    for (size_t n = 0; n < 16; n++)
        p[n] ^= ivec[n];
    for (size_t n = 0; n < residue; n++)
        out[16 + n] = x[n] ^ cprev[n];
    std::memcpy(out, p, 16);
    std::memcpy(ivec, saved_cn, 16);
}

size_t cs3_decrypt(const Cipher &c, const unsigned char *in, unsigned char *out, size_t len,
                   unsigned char ivec[16])
{
    if (len <= 16)
        return 0;
    size_t residue = len % 16;
    if (residue == 0)
        residue = 16;
    const size_t head = len - 16 - residue;
    c.cbc_decrypt(in, out, head, ivec);
    unsigned char cn[16], part[16];
    std::memcpy(cn, in + head, 16);
    std::memcpy(part, in + head + 16, residue);
    decrypt_last_two(c, cn, part, residue, out + head, ivec);
    return len;
}

size_t cs1_decrypt(const Cipher &c, const unsigned char *in, unsigned char *out, size_t len,
                   unsigned char ivec[16])
{
    if (len < 16)
        return 0;
    const size_t residue = len % 16;
    if (residue == 0) {
        c.cbc_decrypt(in, out, len, ivec);
        return len;
    }
    const size_t head = len - 16 - residue;
    c.cbc_decrypt(in, out, head, ivec);
    unsigned char cn[16], part[16];
    std::memcpy(part, in + head, residue);
    std::memcpy(cn, in + head + residue, 16);
    decrypt_last_two(c, cn, part, residue, out + head, ivec);
    return len;
}

} // namespace

extern "C" {

size_t CRYPTO_cts128_encrypt_block(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                                   unsigned char ivec[16], block128_f block)
{
    return cs3_encrypt({key, block, nullptr}, in, out, len, ivec);
}

size_t CRYPTO_cts128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                             unsigned char ivec[16], cbc128_f cbc)
{
    return cs3_encrypt({key, nullptr, cbc}, in, out, len, ivec);
}

size_t CRYPTO_cts128_decrypt_block(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                                   unsigned char ivec[16], block128_f block)
{
    return cs3_decrypt({key, block, nullptr}, in, out, len, ivec);
}

size_t CRYPTO_cts128_decrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                             unsigned char ivec[16], cbc128_f cbc)
{
    return cs3_decrypt({key, nullptr, cbc}, in, out, len, ivec);
}

size_t CRYPTO_nistcts128_encrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                       const void *key, unsigned char ivec[16], block128_f block)
{
    return cs1_encrypt({key, block, nullptr}, in, out, len, ivec);
}

size_t CRYPTO_nistcts128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                                 unsigned char ivec[16], cbc128_f cbc)
{
    return cs1_encrypt({key, nullptr, cbc}, in, out, len, ivec);
}

size_t CRYPTO_nistcts128_decrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                       const void *key, unsigned char ivec[16], block128_f block)
{
    return cs1_decrypt({key, block, nullptr}, in, out, len, ivec);
}

size_t CRYPTO_nistcts128_decrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                                 unsigned char ivec[16], cbc128_f cbc)
{
    return cs1_decrypt({key, nullptr, cbc}, in, out, len, ivec);
}

} // extern "C"
