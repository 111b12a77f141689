// SPDX-License-Identifier: Apache-2.0
/*
 * The Merkle-Damgard engine behind SHA-1, SHA-2, MD4, MD5, RIPEMD-160, SM3
 * and Whirlpool: block buffering, the bit-length counter and the final
 * padding, written once over a traits type that supplies the compression
 * function and the byte order.
 *
 * Traits T:
 *   using Ctx;                      the context record (fields Nl, Nh, num)
 *   using Len;                      type of Nl/Nh: the counter is two of them
 *   static constexpr size_t block;  bytes per block
 *   static constexpr size_t len_field;  bytes the length takes in the last block
 *   static constexpr bool big_endian;   byte order of the length field
 *   static unsigned char *buffer(Ctx &);
 *   static void blocks(Ctx &, const unsigned char *, size_t n);   n whole blocks
 *   static bool emit(const Ctx &, unsigned char *md);  false for a bad output length
 */
#ifndef KVD_SHA_MD_ENGINE_H
#define KVD_SHA_MD_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <korvid/crypto.h>

/* Internal linkage: engine files compiled with extra instruction sets include this too. */
namespace kvd::md {
namespace {

inline uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> ((32 - n) & 31));
}
inline uint32_t rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << ((32 - n) & 31));
}
inline uint64_t rotl64(uint64_t x, int n)
{
    return (x << n) | (x >> ((64 - n) & 63));
}
inline uint64_t rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << ((64 - n) & 63));
}

/*
 * Stops the compiler from re-associating a sum through x, so a chain of adds
 * is formed in the order written: the rounds put the value they wait on last.
 * It emits no instruction.
 */
template <class W>
[[gnu::always_inline]] inline W settled(W x)
{
    asm("" : "+r"(x));
    return x;
}

inline uint32_t load_be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t load_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_be64(const unsigned char *p)
{
    return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4);
}
inline uint64_t load_le64(const unsigned char *p)
{
    return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32);
}
inline void store_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void store_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void store_be64(unsigned char *p, uint64_t v)
{
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}
inline void store_le64(unsigned char *p, uint64_t v)
{
    store_le32(p, static_cast<uint32_t>(v));
    store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

template <class W>
inline void store_be(unsigned char *p, W v)
{
    if constexpr (sizeof(W) == 4)
        store_be32(p, v);
    else
        store_be64(p, v);
}
template <class W>
inline void store_le(unsigned char *p, W v)
{
    if constexpr (sizeof(W) == 4)
        store_le32(p, v);
    else
        store_le64(p, v);
}

/* Big-endian output of n bytes of words (n may end inside a word, as SHA-512/224 does). */
template <class W>
inline void emit_be(unsigned char *md, const W *h, size_t n)
{
    size_t i = 0;
    for (; (i + 1) * sizeof(W) <= n; i++)
        store_be(md + i * sizeof(W), h[i]);
    if (size_t rest = n - i * sizeof(W); rest != 0) {
        unsigned char tmp[sizeof(W)];
        store_be(tmp, h[i]);
        std::memcpy(md + i * sizeof(W), tmp, rest);
    }
}

/* Little-endian output of whole 32-bit words. */
inline void emit_le32(unsigned char *md, const uint32_t *h, size_t words)
{
    for (size_t i = 0; i < words; i++)
        store_le32(md + 4 * i, h[i]);
}

/*
 * The shape shared by the contexts with 64-byte blocks of 32-bit words: the
 * bit counter in Nl/Nh, the block in data[16], its fill in num. A traits
 * type derives from it and adds blocks() and emit().
 */
template <class C, bool BigEndian>
struct Words32 {
    using Ctx = C;
    using Len = uint32_t;
    static constexpr size_t block = 64;
    static constexpr size_t len_field = 8;
    static constexpr bool big_endian = BigEndian;
    static unsigned char *buffer(Ctx &c) { return reinterpret_cast<unsigned char *>(c.data); }
};

/*
 * Runs compress over n 64-byte blocks, each read as sixteen words in the
 * given byte order; the words are scratch that compress may overwrite.
 */
template <bool BigEndian, class F>
inline void each_block(const unsigned char *p, size_t n, F &&compress)
{
    uint32_t x[16];
    for (; n != 0; n--, p += 64) {
        for (int i = 0; i < 16; i++)
            x[i] = BigEndian ? load_be32(p + 4 * i) : load_le32(p + 4 * i);
        compress(x);
    }
    KORVID_cleanse(x, sizeof(x));
}

template <class T>
struct Engine {
    using Ctx = typename T::Ctx;
    using Len = typename T::Len;
    static constexpr size_t block = T::block;
    static_assert(T::len_field >= 2 * sizeof(Len) && T::len_field < block);

    /* The counter is in bits and spans Nh:Nl; a carry out of Nl goes to Nh. */
    static void count(Ctx &c, size_t len)
    {
        constexpr int word_bits = 8 * sizeof(Len);
        const Len lo = static_cast<Len>(c.Nl + (static_cast<Len>(len) << 3));
        if (lo < c.Nl)
            c.Nh++;
        c.Nh += static_cast<Len>(static_cast<uint64_t>(len) >> (word_bits - 3));
        c.Nl = lo;
    }

    static int update(Ctx *c, const void *data_, size_t len)
    {
        if (len == 0)
            return 1;
        auto *data = static_cast<const unsigned char *>(data_);
        unsigned char *p = T::buffer(*c);
        count(*c, len);

        if (size_t n = c->num; n != 0) {
            if (len < block - n) {
                std::memcpy(p + n, data, len);
                c->num += static_cast<unsigned int>(len);
                return 1;
            }
            std::memcpy(p + n, data, block - n);
            T::blocks(*c, p, 1);
            data += block - n;
            len -= block - n;
            c->num = 0;
            std::memset(p, 0, block);
        }
        /* Long runs of blocks go down in one call, where accelerated routines pay off. */
        if (size_t n = len / block; n != 0) {
            T::blocks(*c, data, n);
            data += n * block;
            len -= n * block;
        }
        if (len != 0) {
            std::memcpy(p, data, len);
            c->num = static_cast<unsigned int>(len);
        }
        return 1;
    }

    /*
     * The buffer past num is always zero: init clears it, and update and
     * final wipe every block they hand on. So the padding needs no zeroes
     * written, except over a first padded block that the length did not fit.
     */
    static int final(unsigned char *md, Ctx *c)
    {
        unsigned char *p = T::buffer(*c);
        size_t n = c->num;
        p[n++] = 0x80;
        if (n > block - T::len_field) {
            T::blocks(*c, p, 1);
            std::memset(p, 0, n);
        }
        if constexpr (T::big_endian) {
            store_be(p + block - 2 * sizeof(Len), c->Nh);
            store_be(p + block - sizeof(Len), c->Nl);
        } else {
            store_le(p + block - T::len_field, c->Nl);
            store_le(p + block - T::len_field + sizeof(Len), c->Nh);
        }
        T::blocks(*c, p, 1);
        c->num = 0;
        KORVID_cleanse(p, block);
        return T::emit(*c, md) ? 1 : 0;
    }

    static void transform(Ctx *c, const unsigned char *data) { T::blocks(*c, data, 1); }

    /* The legacy one-shots: a stack context, wiped afterwards; md NULL means a static buffer. */
    template <size_t OutLen>
    static unsigned char *oneshot(int (*init)(Ctx *), const void *d, size_t n, unsigned char *md)
    {
        static unsigned char static_md[OutLen];
        if (md == nullptr)
            md = static_md;
        Ctx c;
        init(&c);
        update(&c, d, n);
        final(md, &c);
        KORVID_cleanse(&c, sizeof(c));
        return md;
    }
};

} // namespace
} // namespace kvd::md

#endif
