// SPDX-License-Identifier: Apache-2.0
/*
 * What the mode tests share: a small byte-wise reference AES used as the
 * block cipher under test (its schedule keeps the round keys as bytes in
 * order, which is also the layout the x86 stitched loops read), key set-up
 * helpers and random bytes.
 */
#ifndef KORVID_TEST_MODES_SUPPORT_H
#define KORVID_TEST_MODES_SUPPORT_H

#include <array>
#include <cstdint>
#include <cstring>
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

class Ref_aes {
public:
    static const Ref_aes &get()
    {
        static const Ref_aes t;
        return t;
    }

    static void set_key(const uint8_t *key, size_t bytes, AES_KEY *ks)
    {
        const Ref_aes &t = get();
        const int nk = static_cast<int>(bytes / 4), nr = nk + 6;
        uint8_t w[240];
        std::memcpy(w, key, bytes);
        uint8_t rcon = 1;
        for (int i = nk; i < 4 * (nr + 1); i++) {
            uint8_t tmp[4];
            std::memcpy(tmp, w + 4 * (i - 1), 4);
            if (i % nk == 0) {
                const uint8_t f = tmp[0];
                tmp[0] = static_cast<uint8_t>(t.sbox[tmp[1]] ^ rcon);
                tmp[1] = t.sbox[tmp[2]];
                tmp[2] = t.sbox[tmp[3]];
                tmp[3] = t.sbox[f];
                rcon = xtime(rcon);
            } else if (nk > 6 && i % nk == 4) {
                for (auto &b : tmp)
                    b = t.sbox[b];
            }
            for (int j = 0; j < 4; j++)
                w[4 * i + j] = w[4 * (i - nk) + j] ^ tmp[j];
        }
        std::memset(ks, 0, sizeof(*ks));
        std::memcpy(ks->rd_key, w, 16 * (nr + 1));
        ks->rounds = nr;
    }

    static void encrypt(const unsigned char *in, unsigned char *out, const void *key)
    {
        const Ref_aes &t = get();
        const auto *ks = static_cast<const AES_KEY *>(key);
        const auto *rk = reinterpret_cast<const uint8_t *>(ks->rd_key);
        uint8_t s[16];
        for (int i = 0; i < 16; i++)
            s[i] = in[i] ^ rk[i];
        for (int r = 1; r <= ks->rounds; r++) {
            uint8_t u[16];
            for (int c = 0; c < 4; c++)
                for (int row = 0; row < 4; row++)
                    u[4 * c + row] = t.sbox[s[4 * ((c + row) % 4) + row]];
            if (r != ks->rounds)
                for (int c = 0; c < 4; c++)
                    mix(u + 4 * c);
            for (int i = 0; i < 16; i++)
                s[i] = u[i] ^ rk[16 * r + i];
        }
        std::memcpy(out, s, 16);
    }

    static void decrypt(const unsigned char *in, unsigned char *out, const void *key)
    {
        const Ref_aes &t = get();
        const auto *ks = static_cast<const AES_KEY *>(key);
        const auto *rk = reinterpret_cast<const uint8_t *>(ks->rd_key);
        uint8_t s[16];
        for (int i = 0; i < 16; i++)
            s[i] = in[i] ^ rk[16 * ks->rounds + i];
        for (int r = ks->rounds - 1; r >= 0; r--) {
            uint8_t u[16];
            for (int c = 0; c < 4; c++)
                for (int row = 0; row < 4; row++)
                    u[4 * ((c + row) % 4) + row] = t.inv[s[4 * c + row]];
            for (int i = 0; i < 16; i++)
                u[i] ^= rk[16 * r + i];
            if (r != 0)
                for (int c = 0; c < 4; c++)
                    inv_mix(u + 4 * c);
            std::memcpy(s, u, 16);
        }
        std::memcpy(out, s, 16);
    }

private:
    Ref_aes()
    {
        uint8_t p = 1, q = 1;
        do {
            p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
            q ^= static_cast<uint8_t>(q << 1);
            q ^= static_cast<uint8_t>(q << 2);
            q ^= static_cast<uint8_t>(q << 4);
            if (q & 0x80)
                q ^= 0x09;
            const uint8_t x = static_cast<uint8_t>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4));
            sbox[p] = x ^ 0x63;
        } while (p != 1);
        sbox[0] = 0x63;
        for (int i = 0; i < 256; i++)
            inv[sbox[i]] = static_cast<uint8_t>(i);
    }
    static uint8_t rotl(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }
    static uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
    static uint8_t mul(uint8_t a, uint8_t b)
    {
        uint8_t r = 0;
        for (; b != 0; b >>= 1, a = xtime(a))
            if (b & 1)
                r ^= a;
        return r;
    }
    static void mix(uint8_t *c)
    {
        const uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
        c[0] = mul(a0, 2) ^ mul(a1, 3) ^ a2 ^ a3;
        c[1] = a0 ^ mul(a1, 2) ^ mul(a2, 3) ^ a3;
        c[2] = a0 ^ a1 ^ mul(a2, 2) ^ mul(a3, 3);
        c[3] = mul(a0, 3) ^ a1 ^ a2 ^ mul(a3, 2);
    }
    static void inv_mix(uint8_t *c)
    {
        const uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
        c[0] = mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9);
        c[1] = mul(a0, 9) ^ mul(a1, 14) ^ mul(a2, 11) ^ mul(a3, 13);
        c[2] = mul(a0, 13) ^ mul(a1, 9) ^ mul(a2, 14) ^ mul(a3, 11);
        c[3] = mul(a0, 11) ^ mul(a1, 13) ^ mul(a2, 9) ^ mul(a3, 14);
    }

    uint8_t sbox[256] = {}, inv[256] = {};
};

/* An encryption schedule (the stitched loops' layout) from a key of 16, 24 or 32 bytes. */
inline AES_KEY aes_key(const Bytes &key)
{
    AES_KEY ks;
    Ref_aes::set_key(key.data(), key.size(), &ks);
    return ks;
}

inline block128_f aes_enc()
{
    return Ref_aes::encrypt;
}

inline block128_f aes_dec()
{
    return Ref_aes::decrypt;
}

/* Blocks with a 32-bit counter, the bulk-function shape, built on the block function. */
inline void aes_ctr32(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                      const unsigned char ivec[16])
{
    unsigned char ctr[16], ks[16];
    std::memcpy(ctr, ivec, 16);
    for (size_t b = 0; b < blocks; b++) {
        Ref_aes::encrypt(ctr, ks, key);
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
#endif

} // namespace modes_test

#endif
