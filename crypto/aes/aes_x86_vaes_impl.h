// SPDX-License-Identifier: Apache-2.0
/*
 * The VAES bulk routines, written once over the register width: included by
 * aes_x86_vaes256.cpp (AVX2) and aes_x86_vaes512.cpp (AVX-512), each of
 * which supplies the vector operations as a traits struct V and compiles
 * this with its own instruction sets. Everything here has internal linkage
 * so neither copy can stand in for the other.
 *
 * Each vector holds V::lanes blocks; the main loops keep four vectors in
 * flight. The key schedule is the AES-NI one: each round key is broadcast
 * to every lane once per call.
 */
#ifndef KVD_AES_AES_X86_VAES_IMPL_H
#define KVD_AES_AES_X86_VAES_IMPL_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include <korvid/aes.h>

#include "crypto/aes/aes_local.h"

namespace {

/* Multiplication by x in GF(2^128), XTS bit order, on bytes. */
inline void xts_double_bytes(unsigned char t[16])
{
    // Reads the 16 bytes as two 64-bit words in x86 byte order, so byte 0 is the lowest. The bit
    // shifted out of the top becomes an all-ones or all-zero mask through 0 - carry, so 0x87 is
    // folded into byte 0 without a branch: all zero bytes except byte 15 = 0x80 become byte 0 =
    // 0x87 and the rest zero.
    uint64_t lo, hi;
    std::memcpy(&lo, t, 8);
    std::memcpy(&hi, t + 8, 8);
    const uint64_t carry = hi >> 63;
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) ^ (0x87 & (0 - carry));
    std::memcpy(t, &lo, 8);
    std::memcpy(t + 8, &hi, 8);
}

// Every bulk routine runs a main loop of W vectors (W * L blocks, 16 at the 512-bit width), then
// single vectors, then at most one zero-padded partial vector.
template <class V>
struct Vaes {
    using vec = typename V::vec;
    static constexpr int L = V::lanes;
    static constexpr int W = 4; /* vectors in flight */

    // Expands the round keys once per call: rounds + 1 keys of 16 bytes each from rd_key, each
    // broadcast to all lanes.
    struct Keys {
        vec k[AES_MAXNR + 1];
        int rounds;
        explicit Keys(const void *key)
        {
            const auto *ks = static_cast<const AES_KEY *>(key);
            rounds = ks->rounds;
            for (int r = 0; r <= rounds; r++)
                k[r] = V::broadcast(reinterpret_cast<const unsigned char *>(ks->rd_key) + 16 * r);
        }
    };

    // Round 0 is the plain key XOR and the last round uses the enclast or declast form. Rounds run
    // in the outer loop and vectors in the inner one, so the N independent vectors overlap in the
    // pipeline. Decryption walks the keys in the same stored order as encryption.
    template <bool Encrypt, int N>
    static inline void crypt(vec (&b)[N], const Keys &ks)
    {
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            b[j] = V::xor_(b[j], ks.k[0]);
        for (int r = 1; r < ks.rounds; r++)
#pragma GCC unroll 16
            for (int j = 0; j < N; j++)
                b[j] = Encrypt ? V::enc(b[j], ks.k[r]) : V::dec(b[j], ks.k[r]);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            b[j] = Encrypt ? V::enclast(b[j], ks.k[ks.rounds]) : V::declast(b[j], ks.k[ks.rounds]);
    }

    // Runtime switch onto the two compiled variants, for ECB, whose direction arrives as an int.
    template <int N>
    static inline void crypt(vec (&b)[N], const Keys &ks, bool encrypt)
    {
        if (encrypt)
            crypt<true>(b, ks);
        else
            crypt<false>(b, ks);
    }

    /* Runs f over one vector of n < L blocks through a zero-padded copy. */
    template <class F>
    static inline void partial(const unsigned char *in, unsigned char *out, size_t n, F f)
    {
        // The zeroed buffer keeps the unused lanes defined; only 16 * n bytes of in are read and
        // of out written, so neither buffer is touched past its last block.
        alignas(64) unsigned char buf[16 * L] = {};
        std::memcpy(buf, in, 16 * n);
        V::store(buf, f(V::load(buf)));
        std::memcpy(out, buf, 16 * n);
    }

    static void ecb(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
    {
        const Keys ks(key);
        // Bytes past the last full block are ignored. With len = 400 (25 blocks) and L = 4: one
        // 16-block pass, two single-vector passes, then one block through partial.
        size_t blocks = len / 16;
        for (; blocks >= W * L; blocks -= W * L, in += 16 * W * L, out += 16 * W * L) {
            vec b[W];
#pragma GCC unroll 16
            for (int j = 0; j < W; j++)
                b[j] = V::load(in + 16 * L * j);
            crypt(b, ks, enc != 0);
#pragma GCC unroll 16
            for (int j = 0; j < W; j++)
                V::store(out + 16 * L * j, b[j]);
        }
        auto one = [&](vec x) {
            vec b[1] = {x};
            crypt(b, ks, enc != 0);
            return b[0];
        };
        for (; blocks >= L; blocks -= L, in += 16 * L, out += 16 * L)
            V::store(out, one(V::load(in)));
        if (blocks > 0)
            partial(in, out, blocks, one);
    }

    /* Decryption only: each ciphertext block is the next one's chaining value. */
    static void cbc_decrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                            unsigned char ivec[16])
    {
        const Keys ks(key);
        size_t blocks = len / 16;
        unsigned char iv[16];
        // Local chaining value; it is written back to ivec only at the end, so the next call
        // continues the chain.
        std::memcpy(iv, ivec, 16);
        for (; blocks >= W * L; blocks -= W * L, in += 16 * W * L, out += 16 * W * L) {
            vec b[W], prev[W];
            alignas(64) unsigned char first[16 * L];
            // Chaining values are the ciphertext shifted back one block: the first vector takes
            // the IV and then the first L - 1 ciphertext blocks, and the others load from one
            // block before their own start.
            std::memcpy(first, iv, 16);
            std::memcpy(first + 16, in, 16 * (L - 1));
            prev[0] = V::load(first);
#pragma GCC unroll 16
            for (int j = 0; j < W; j++) {
                b[j] = V::load(in + 16 * L * j);
                if (j > 0)
                    prev[j] = V::load(in + 16 * L * j - 16);
            }
            // The group's last ciphertext block is saved, and all loads finish before any store,
            // so in == out still decrypts correctly.
            std::memcpy(iv, in + 16 * (W * L - 1), 16);
            crypt<false>(b, ks);
#pragma GCC unroll 16
            for (int j = 0; j < W; j++)
                V::store(out + 16 * L * j, V::xor_(b[j], prev[j]));
        }
        for (; blocks > 0;) {
            const size_t n = blocks < static_cast<size_t>(L) ? blocks : L;
            // Holds the IV followed by n ciphertext blocks, zero-padded to L + 1 blocks so both
            // loads stay inside: loading at c + 16 gives the ciphertext, and loading at c gives it
            // shifted back one block.
            alignas(64) unsigned char c[16 * (L + 1)] = {};
            std::memcpy(c, iv, 16);
            std::memcpy(c + 16, in, 16 * n);
            vec b[1] = {V::load(c + 16)};
            const vec prev = V::load(c);
            crypt<false>(b, ks);
            alignas(64) unsigned char p[16 * L];
            V::store(p, V::xor_(b[0], prev));
            // The last real ciphertext block, at c + 16 * n, becomes the chaining value for the
            // next round.
            std::memcpy(iv, c + 16 * n, 16);
            std::memcpy(out, p, 16 * n);
            blocks -= n;
            in += 16 * n;
            out += 16 * n;
        }
        std::memcpy(ivec, iv, 16);
    }

    static void ctr32(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                      const unsigned char ivec[16])
    {
        const Keys ks(key);
        // Only the big-endian last word of ivec counts; it wraps modulo 2^32 and the first 12
        // bytes never change. ivec itself is not updated.
        uint32_t ctr =
            uint32_t(ivec[12]) << 24 | uint32_t(ivec[13]) << 16 | uint32_t(ivec[14]) << 8 | ivec[15];
        const vec base = V::broadcast(ivec);
        /* Counter blocks as little-endian words, so a lane-wise 32-bit add carries nothing upward. */
        auto counters = [&](uint32_t c) { return V::counter_blocks(base, c); };
        for (; blocks >= W * L; blocks -= W * L, in += 16 * W * L, out += 16 * W * L) {
            vec b[W];
#pragma GCC unroll 16
            for (int j = 0; j < W; j++)
                b[j] = counters(ctr + static_cast<uint32_t>(L * j));
            ctr += W * L;
            crypt<true>(b, ks);
#pragma GCC unroll 16
            for (int j = 0; j < W; j++)
                V::store(out + 16 * L * j, V::xor_(b[j], V::load(in + 16 * L * j)));
        }
        for (; blocks > 0;) {
            const size_t n = blocks < static_cast<size_t>(L) ? blocks : L;
            vec b[1] = {counters(ctr)};
            crypt<true>(b, ks);
            // Keystream lanes beyond n are computed and dropped; ctr then advances by n only.
            partial(in, out, n, [&](vec x) { return V::xor_(x, b[0]); });
            ctr += static_cast<uint32_t>(n);
            blocks -= n;
            in += 16 * n;
            out += 16 * n;
        }
    }

    /* Below this many bytes the wide registers cost more to set up than they save: AES-NI takes them. */
    static constexpr size_t short_input = 64;

    static void ecb_entry(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
    {
        if (len < short_input)
            kvd::aes::aesni_ecb_encrypt(in, out, len, key, enc);
        else
            ecb(in, out, len, key, enc);
    }

    /* CBC encryption is serial and stays with AES-NI. */
    static void cbc_entry(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                          unsigned char ivec[16], int enc)
    {
        // Decryption below 64 bytes also goes to AES-NI.
        if (enc != 0 || len < short_input)
            kvd::aes::aesni_cbc_encrypt(in, out, len, key, ivec, enc);
        else
            cbc_decrypt(in, out, len, key, ivec);
    }

    static void ctr32_entry(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                            const unsigned char ivec[16])
    {
        // 64 bytes is four blocks.
        if (blocks < short_input / 16)
            kvd::aes::aesni_ctr32_encrypt_blocks(in, out, blocks, key, ivec);
        else
            ctr32(in, out, blocks, key, ivec);
    }

    template <bool Encrypt>
    static void xts_entry(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                          const AES_KEY *key2, const unsigned char iv[16])
    {
        if (len >= short_input)
            xts<Encrypt>(in, out, len, key1, key2, iv);
        else if (Encrypt)
            kvd::aes::aesni_xts_encrypt(in, out, len, key1, key2, iv);
        else
            kvd::aes::aesni_xts_decrypt(in, out, len, key1, key2, iv);
    }

    template <bool Encrypt>
    static void xts(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                    const AES_KEY *key2, const unsigned char iv[16])
    {
        // Below one full block nothing is written.
        if (len < 16)
            return;
        const Keys ks(key1);
        alignas(64) unsigned char first[16 * L];
        // The IV encrypted under key2 is the first tweak T; the other lanes take T·x, T·x², T·x³
        // by repeated doubling.
        V::block_encrypt(iv, first, key2);
        for (int j = 1; j < L; j++) {
            std::memcpy(first + 16 * j, first + 16 * (j - 1), 16);
            xts_double_bytes(first + 16 * j);
        }
        const size_t tail = len % 16;
        // With a partial tail, the last full block is held back for ciphertext stealing: len = 100
        // gives tail 4 and blocks 5, and the sixth block plus the 4 tail bytes go through the code
        // at the end.
        size_t blocks = len / 16 - (tail != 0 ? 1 : 0);

        /* Tweaks of L consecutive blocks per vector; each vector is L doublings past the one before. */
        vec t = V::load(first);
        for (; blocks >= W * L; blocks -= W * L, in += 16 * W * L, out += 16 * W * L) {
            vec tw[W], b[W];
#pragma GCC unroll 16
            for (int j = 0; j < W; j++) {
                tw[j] = t;
                t = V::tweak_advance(t);
                b[j] = V::xor_(V::load(in + 16 * L * j), tw[j]);
            }
            crypt<Encrypt>(b, ks);
#pragma GCC unroll 16
            for (int j = 0; j < W; j++)
                V::store(out + 16 * L * j, V::xor_(b[j], tw[j]));
        }
        auto one = [&](vec x, vec tweak) {
            vec b[1] = {V::xor_(x, tweak)};
            crypt<Encrypt>(b, ks);
            return V::xor_(b[0], tweak);
        };
        for (; blocks >= static_cast<size_t>(L); blocks -= L, in += 16 * L, out += 16 * L) {
            V::store(out, one(V::load(in), t));
            t = V::tweak_advance(t);
        }
        /* What is left goes through the first lane's tweak, one block at a time. */
        alignas(64) unsigned char tb[16 * L];
        // After the vector loops, lane 0 of t is the tweak of the next unprocessed block.
        V::store(tb, t);
        unsigned char cur[16];
        std::memcpy(cur, tb, 16);
        auto block = [&](const unsigned char *src, unsigned char *dst, const unsigned char *tweak) {
            // Pads one block and its tweak into full vectors; only lane 0 carries data.
            alignas(64) unsigned char buf[16 * L] = {}, twb[16 * L] = {};
            std::memcpy(buf, src, 16);
            std::memcpy(twb, tweak, 16);
            V::store(buf, one(V::load(buf), V::load(twb)));
            std::memcpy(dst, buf, 16);
        };
        for (; blocks > 0; blocks--, in += 16, out += 16) {
            block(in, out, cur);
            xts_double_bytes(cur);
        }
        if (tail == 0)
            return;
        // next is the tweak after cur, the one that belongs to the final partial block.
        unsigned char next[16];
        std::memcpy(next, cur, 16);
        xts_double_bytes(next);
        unsigned char cc[16], pp[16];
        // When encrypting, the last full block uses cur and the rebuilt block uses next;
        // decryption swaps them, since the stored last full block was produced with the later
        // tweak.
        block(in, cc, Encrypt ? cur : next);
        // The tail of in is copied into pp before out + 16 is written, so in-place calls still see
        // their input.
        std::memcpy(pp, in + 16, tail);
        std::memcpy(pp + tail, cc + tail, 16 - tail);
        // The first tail bytes of cc become the short final block; the rest of cc is stolen to
        // fill pp.
        std::memcpy(out + 16, cc, tail);
        block(pp, out, Encrypt ? next : cur);
    }
};

} // namespace

#endif
