// SPDX-License-Identifier: Apache-2.0
/*
 * The engines built on AES round instructions (AES-NI, the ARMv8
 * cryptography extension), written once over the instruction set: each
 * engine file supplies a traits struct V (its vector type, loads and
 * stores, V::crypt running N blocks through every round, InvMixColumns,
 * SubWord, the counter block and the XTS doubling) and compiles this with
 * its own flags. Internal linkage throughout, so no copy reaches a caller
 * of another engine.
 *
 * Schedules hold rounds + 1 round keys of 16 bytes in the order the round
 * instructions consume them; the decryption schedule is the encryption one
 * reversed, its inner keys through InvMixColumns. Bulk paths keep eight
 * independent blocks in flight; CBC encryption is serial by nature.
 */
#ifndef KVD_AES_AES_HW_IMPL_H
#define KVD_AES_AES_HW_IMPL_H

#include <cstdint>
#include <cstring>

#include <korvid/aes.h>

#include "crypto/aes/aes_schedule.h"

namespace {

template <class V>
struct Hw {
    using vec = typename V::vec;
    static constexpr int lanes = 8;

    static const unsigned char *round_keys(const void *key)
    {
        return reinterpret_cast<const unsigned char *>(static_cast<const AES_KEY *>(key)->rd_key);
    }
    static int rounds_of(const void *key) { return static_cast<const AES_KEY *>(key)->rounds; }

    template <bool Encrypt>
    static vec one(vec x, const void *key)
    {
        vec b[1] = {x};
        V::template crypt<Encrypt>(b, round_keys(key), rounds_of(key));
        return b[0];
    }

    static int set_encrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
    {
        if (const int r = aes_key_args(key, bits, ks); r != 0)
            return r;
        ks->rounds = aes_expand_key(key, bits, ks->rd_key, V::sub_word);
        return 0;
    }

    static int set_decrypt_key(const unsigned char *key, int bits, AES_KEY *ks)
    {
        if (const int r = set_encrypt_key(key, bits, ks); r != 0)
            return r;
        auto *rk = reinterpret_cast<unsigned char *>(ks->rd_key);
        const int n = ks->rounds;
        for (int i = 0, j = n; i < j; i++, j--) {
            const vec a = V::load(rk + 16 * i), b = V::load(rk + 16 * j);
            V::store(rk + 16 * i, b);
            V::store(rk + 16 * j, a);
        }
        for (int i = 1; i < n; i++)
            V::store(rk + 16 * i, V::imc(V::load(rk + 16 * i)));
        return 0;
    }

    template <bool Encrypt>
    static void block(const unsigned char *in, unsigned char *out, const void *key)
    {
        V::store(out, one<Encrypt>(V::load(in), key));
    }

    template <bool Encrypt>
    static void ecb_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key)
    {
        const unsigned char *rk = round_keys(key);
        const int rounds = rounds_of(key);
        for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
            vec b[lanes];
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++)
                b[j] = V::load(in + 16 * j);
            V::template crypt<Encrypt>(b, rk, rounds);
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++)
                V::store(out + 16 * j, b[j]);
        }
        for (; blocks > 0; blocks--, in += 16, out += 16)
            V::store(out, one<Encrypt>(V::load(in), key));
    }

    static void ecb(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
    {
        if (enc != 0)
            ecb_blocks<true>(in, out, len / 16, key);
        else
            ecb_blocks<false>(in, out, len / 16, key);
    }

    static void cbc(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                    unsigned char ivec[16], int enc)
    {
        size_t blocks = len / 16;
        vec iv = V::load(ivec);
        if (enc != 0) {
            for (; blocks > 0; blocks--, in += 16, out += 16) {
                iv = one<true>(V::xor_(iv, V::load(in)), key);
                V::store(out, iv);
            }
            V::store(ivec, iv);
            return;
        }
        const unsigned char *rk = round_keys(key);
        const int rounds = rounds_of(key);
        for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
            vec c[lanes], b[lanes];
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++)
                b[j] = c[j] = V::load(in + 16 * j);
            V::template crypt<false>(b, rk, rounds);
            V::store(out, V::xor_(b[0], iv));
#pragma GCC unroll 16
            for (int j = 1; j < lanes; j++)
                V::store(out + 16 * j, V::xor_(b[j], c[j - 1]));
            iv = c[lanes - 1];
        }
        for (; blocks > 0; blocks--, in += 16, out += 16) {
            const vec c = V::load(in);
            V::store(out, V::xor_(one<false>(c, key), iv));
            iv = c;
        }
        V::store(ivec, iv);
    }

    static void ctr32(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                      const unsigned char ivec[16])
    {
        const unsigned char *rk = round_keys(key);
        const int rounds = rounds_of(key);
        const vec iv = V::load(ivec);
        uint32_t ctr =
            uint32_t(ivec[12]) << 24 | uint32_t(ivec[13]) << 16 | uint32_t(ivec[14]) << 8 | ivec[15];
        for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
            vec b[lanes];
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++)
                b[j] = V::counter_block(iv, ctr + static_cast<uint32_t>(j));
            ctr += lanes;
            V::template crypt<true>(b, rk, rounds);
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++)
                V::store(out + 16 * j, V::xor_(b[j], V::load(in + 16 * j)));
        }
        for (; blocks > 0; blocks--, in += 16, out += 16, ctr++)
            V::store(out, V::xor_(one<true>(V::counter_block(iv, ctr), key), V::load(in)));
    }

    template <bool Encrypt>
    static void xts(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                    const AES_KEY *key2, const unsigned char iv[16])
    {
        if (len < 16)
            return;
        const unsigned char *rk = round_keys(key1);
        const int rounds = key1->rounds;
        vec t = one<true>(V::load(iv), key2);
        const size_t tail = len % 16;
        /* With a partial last block, the last whole block is left for the stealing step. */
        size_t blocks = len / 16 - (tail != 0 ? 1 : 0);

        for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
            vec tw[lanes], b[lanes];
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++) {
                tw[j] = t;
                t = V::xts_double(t);
                b[j] = V::xor_(V::load(in + 16 * j), tw[j]);
            }
            V::template crypt<Encrypt>(b, rk, rounds);
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++)
                V::store(out + 16 * j, V::xor_(b[j], tw[j]));
        }
        auto tweaked = [&](vec x, vec tweak) {
            return V::xor_(one<Encrypt>(V::xor_(x, tweak), key1), tweak);
        };
        for (; blocks > 0; blocks--, in += 16, out += 16) {
            V::store(out, tweaked(V::load(in), t));
            t = V::xts_double(t);
        }
        if (tail == 0)
            return;

        /* Ciphertext stealing: decryption takes the two last tweaks in the other order. */
        const vec t_last = V::xts_double(t);
        unsigned char cc[16], pp[16];
        V::store(cc, tweaked(V::load(in), Encrypt ? t : t_last));
        std::memcpy(pp, in + 16, tail);
        std::memcpy(pp + tail, cc + tail, 16 - tail);
        std::memcpy(out + 16, cc, tail);
        V::store(out, tweaked(V::load(pp), Encrypt ? t_last : t));
    }
};

} // namespace

#endif
