// SPDX-License-Identifier: Apache-2.0
/*
 * AES key wrap (RFC 3394) and key wrap with padding (RFC 5649) over any
 * 128-bit block cipher. Every check on unwrapped data runs in constant time
 * and a failed unwrap leaves no plaintext behind.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/scope.h"
#include "crypto/modes/modes_local.h"

namespace {

// The RFC 3394 default IV, and the RFC 5649 alternative IV prefix.
constexpr unsigned char default_iv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
constexpr unsigned char default_aiv[4] = {0xA6, 0x59, 0x59, 0xA6};
// Caps the key data at 2^31 bytes. This also keeps the 32-bit length field in the RFC 5649 AIV
// exact.
constexpr size_t max_len = size_t(1) << 31;

/* XORs the 64-bit step counter t into a, big-endian. */
void xor_step(unsigned char a[8], uint64_t t)
{
    // Touches only as many low bytes as t has. t = 0x102 XORs 0x02 into a[7] and 0x01 into a[6],
    // then stops.
    for (int i = 7; i >= 0 && t != 0; i--, t >>= 8)
        a[i] ^= static_cast<unsigned char>(t);
}

/* The six rounds backwards; writes inlen - 8 bytes to out and the recovered IV to iv. */
size_t unwrap_raw(void *key, unsigned char iv[8], unsigned char *out, const unsigned char *in, size_t inlen,
                  block128_f block)
{
    // Needs the IV plus at least two 64-bit blocks. The one-block RFC 5649 case is handled by the
    // caller.
    if (inlen < 24 || inlen % 8 != 0 || inlen - 8 > max_len)
        return 0;
    inlen -= 8;
    const size_t n = inlen / 8;
    unsigned char b[16];
    kvd::scope_exit wipe([&] { KORVID_cleanse(b, sizeof(b)); });
    std::memcpy(b, in, 8);
    // memmove, because out may overlap in.
    std::memmove(out, in + 8, inlen);
    // t starts at 6n, the number of the last wrap step, and counts down. For n = 2 it runs from 12
    // to 1.
    uint64_t t = 6 * uint64_t(n);
    for (int j = 0; j < 6; j++) {
        for (size_t i = n; i >= 1; i--, t--) {
            xor_step(b, t);
            std::memcpy(b + 8, out + 8 * (i - 1), 8);
            block(b, b, key);
            std::memcpy(out + 8 * (i - 1), b + 8, 8);
        }
    }
    // The IV is returned unchecked; each caller checks it in its own way.
    std::memcpy(iv, b, 8);
    return inlen;
}

} // namespace

extern "C" {

size_t CRYPTO_128_wrap(void *key, const unsigned char *iv, unsigned char *out, const unsigned char *in,
                       size_t inlen, block128_f block)
{
    // At least two 64-bit blocks. out needs inlen + 8 bytes.
    if (inlen < 16 || inlen % 8 != 0 || inlen > max_len)
        return 0;
    const size_t n = inlen / 8;
    unsigned char b[16];
    kvd::scope_exit wipe([&] { KORVID_cleanse(b, sizeof(b)); });
    std::memcpy(b, iv != nullptr ? iv : default_iv, 8);
    // The data moves up 8 bytes to leave room for the IV at out[0..7]. memmove lets out == in,
    // which wrap_pad uses.
    std::memmove(out + 8, in, inlen);
    // t numbers every step from 1 to 6n across all six rounds.
    uint64_t t = 1;
    for (int j = 0; j < 6; j++) {
        for (size_t i = 1; i <= n; i++, t++) {
            std::memcpy(b + 8, out + 8 * i, 8);
            block(b, b, key);
            xor_step(b, t);
            std::memcpy(out + 8 * i, b + 8, 8);
        }
    }
    std::memcpy(out, b, 8);
    return inlen + 8;
}

size_t CRYPTO_128_unwrap(void *key, const unsigned char *iv, unsigned char *out, const unsigned char *in,
                         size_t inlen, block128_f block)
{
    unsigned char got[8];
    const size_t ret = unwrap_raw(key, got, out, in, inlen, block);
    if (ret == 0)
        return 0;
    const int bad = CRYPTO_memcmp(got, iv != nullptr ? iv : default_iv, 8);
    // On a mismatch the output is wiped, so an unverified key is never left in out.
    if (kvd::ct_declassify(bad) != 0) {
        KORVID_cleanse(out, ret);
        return 0;
    }
    return ret;
}

size_t CRYPTO_128_wrap_pad(void *key, const unsigned char *icv, unsigned char *out, const unsigned char *in,
                           size_t inlen, block128_f block)
{
    if (inlen == 0 || inlen >= max_len)
        return 0;
    // Rounds up to a multiple of 8: 5 gives 8 and 9 gives 16.
    const size_t padded = (inlen + 7) & ~size_t(7);
    unsigned char aiv[8];
    std::memcpy(aiv, icv != nullptr ? icv : default_aiv, 4);
    // AIV = 4-byte constant || inlen as 32 bits, big-endian.
    kvd::modes::store_be32(aiv + 4, static_cast<uint32_t>(inlen));
    if (padded == 8) {
        /* One block of key data: the IV and it are a single cipher block. */
        std::memmove(out + 8, in, inlen);
        std::memcpy(out, aiv, 8);
        std::memset(out + 8 + inlen, 0, padded - inlen);
        block(out, out, key);
        return 16;
    }
    std::memmove(out, in, inlen);
    std::memset(out + inlen, 0, padded - inlen);
    // Wraps the padded data in place, with the AIV as the IV.
    return CRYPTO_128_wrap(key, aiv, out, out, padded, block);
}

size_t CRYPTO_128_unwrap_pad(void *key, const unsigned char *icv, unsigned char *out, const unsigned char *in,
                             size_t inlen, block128_f block)
{
    if (inlen < 16 || inlen % 8 != 0 || inlen - 8 > max_len)
        return 0;
    unsigned char aiv[8];
    size_t padded;
    // Exactly one cipher block: a single block call recovers the AIV and 8 bytes of data.
    if (inlen == 16) {
        unsigned char b[16];
        block(in, b, key);
        std::memcpy(aiv, b, 8);
        std::memcpy(out, b + 8, 8);
        KORVID_cleanse(b, sizeof(b));
        padded = 8;
    } else {
        padded = unwrap_raw(key, aiv, out, in, inlen, block);
        if (padded == 0)
            return 0;
    }
    /* The IV constant, the stated length (within the last eight bytes) and the zero padding. */
    const unsigned char *want = icv != nullptr ? icv : default_aiv;
    // ok stays nonzero only while every check passes. The checks join with & instead of branches.
    size_t ok = kvd::ct_eq<size_t>(static_cast<size_t>(CRYPTO_memcmp(aiv, want, 4)), 0);
    const size_t plen = kvd::modes::load_be32(aiv + 4);
    // The stated length must satisfy padded - 8 < plen <= padded. For padded = 16 that allows
    // 9..16.
    ok &= kvd::ct_lt<size_t>(padded - 8, plen) & ~kvd::ct_lt<size_t>(padded, plen);
    unsigned char nonzero = 0;
    // Only the last eight bytes can be padding, and every byte at or past plen must be zero. For
    // plen 13 and padded 16, bytes 13..15 are checked.
    for (size_t i = padded - 8; i < padded; i++) {
        const size_t in_pad = kvd::ct_ge<size_t>(i, plen);
        nonzero |= static_cast<unsigned char>(out[i] & in_pad);
    }
    ok &= kvd::ct_is_zero<size_t>(nonzero);
    KORVID_cleanse(aiv, sizeof(aiv));
    if (kvd::ct_declassify(ok) == 0) {
        KORVID_cleanse(out, padded);
        return 0;
    }
    // Returns the unpadded length; the bytes of out past plen are zero.
    return plen;
}

} // extern "C"
