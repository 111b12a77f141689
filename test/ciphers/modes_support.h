// SPDX-License-Identifier: Apache-2.0
/*
 * What the mode tests share: the portable AES as the block cipher under
 * test, random bytes, input splits and the libgcrypt helpers.
 */
#ifndef KORVID_TEST_MODES_SUPPORT_H
#define KORVID_TEST_MODES_SUPPORT_H

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/aes.h>
#include <korvid/modes.h>

#if defined(KORVID_TEST_HAVE_GCRYPT)
#include <gcrypt.h>
#endif

namespace modes_test {

using Bytes = std::vector<uint8_t>;

/* A schedule of the portable AES engine from a key of 16, 24 or 32 bytes (it serves both directions). */
inline AES_KEY aes_key(const Bytes &key)
{
    AES_KEY ks;
    EXPECT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(8 * key.size()), &ks), 0);
    return ks;
}

inline block128_f aes_enc()
{
    return [](const unsigned char *in, unsigned char *out, const void *key) {
        AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
    };
}

inline block128_f aes_dec()
{
    return [](const unsigned char *in, unsigned char *out, const void *key) {
        AES_decrypt(in, out, static_cast<const AES_KEY *>(key));
    };
}

/* Blocks with a 32-bit counter, the bulk-function shape, built on the block function. */
inline void aes_ctr32(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                      const unsigned char ivec[16])
{
    unsigned char ctr[16], ks[16];
    std::memcpy(ctr, ivec, 16);
    for (size_t b = 0; b < blocks; b++) {
        AES_encrypt(ctr, ks, static_cast<const AES_KEY *>(key));
        for (int i = 0; i < 16; i++)
            out[16 * b + i] = in[16 * b + i] ^ ks[i];
        for (int i = 15; i >= 12; i--)
            if (++ctr[i] != 0)
                break;
    }
}

inline Bytes random_bytes(std::mt19937_64 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

/* Splits of n bytes into calls: one-shot, byte by byte, and a few uneven patterns. */
inline std::vector<std::vector<size_t>> splits(size_t n)
{
    std::vector<std::vector<size_t>> out;
    out.push_back({n});
    for (size_t step : {size_t(1), size_t(7), size_t(15), size_t(16), size_t(17), size_t(33)}) {
        std::vector<size_t> s;
        for (size_t done = 0; done < n; done += step)
            s.push_back(std::min(step, n - done));
        out.push_back(s);
    }
    return out;
}

#if defined(KORVID_TEST_HAVE_GCRYPT)
/* libgcrypt initialised once, without its secure memory. */
inline void gcrypt_ready()
{
    static const bool ready = [] {
        if (gcry_check_version(nullptr) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    ASSERT_TRUE(ready);
}

inline int gcrypt_aes(size_t key_len)
{
    return key_len == 16 ? GCRY_CIPHER_AES128 : key_len == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
}

/*
 * One AEAD message through libgcrypt's AES in mode: pre_iv and post_iv run
 * around the IV (tag length, CCM lengths); final marks the data as complete
 * first (OCB asks for it).
 */
inline std::pair<Bytes, Bytes> gcrypt_seal(int mode, const Bytes &key, const Bytes &iv, const Bytes &aad,
                                           const Bytes &pt, size_t taglen,
                                           const std::function<void(gcry_cipher_hd_t)> &pre_iv = {},
                                           const std::function<void(gcry_cipher_hd_t)> &post_iv = {},
                                           bool final = false)
{
    gcrypt_ready();
    gcry_cipher_hd_t h;
    Bytes ct(pt.size()), tag(taglen);
    EXPECT_EQ(gcry_cipher_open(&h, gcrypt_aes(key.size()), mode, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    if (pre_iv)
        pre_iv(h);
    EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
    if (post_iv)
        post_iv(h);
    EXPECT_EQ(gcry_cipher_authenticate(h, aad.data(), aad.size()), 0u);
    if (final) {
        EXPECT_EQ(gcry_cipher_final(h), 0u);
    }
    EXPECT_EQ(gcry_cipher_encrypt(h, ct.data(), ct.size(), pt.data(), pt.size()), 0u);
    EXPECT_EQ(gcry_cipher_gettag(h, tag.data(), tag.size()), 0u);
    gcry_cipher_close(h);
    return {ct, tag};
}
#endif

} // namespace modes_test

#endif
