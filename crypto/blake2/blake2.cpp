// SPDX-License-Identifier: Apache-2.0
/*
 * BLAKE2b and BLAKE2s (RFC 7693): one template over the word size; the two
 * differ in rounds, rotations and start values only.
 *
 * There is no vector form. One stream is a single chain of dependent steps,
 * six per half of G and so 24 per round whatever the width, and on the
 * processors measured a vector add, xor or rotate takes two cycles where the
 * integer one takes one. An AVX-512VL form with the state in four row
 * registers, the message in two zmm registers and row b kept in place at the
 * diagonal step (so that no lane permute sits on the chain) still ran at 4.9
 * cycles a byte against 2.9 for this code.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include <korvid/crypto.h>

#include "crypto/internal/blake2.h"
#include "crypto/internal/md_engine.h"

namespace {

/* The message word order of each round; rounds 10 and 11 of BLAKE2b reuse the first two. */
constexpr uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

struct B {
    using Word = uint64_t;
    using Ctx = BLAKE2B_CTX;
    using Param = BLAKE2B_PARAM;
    static constexpr size_t block = BLAKE2B_BLOCKBYTES;
    static constexpr size_t outbytes = BLAKE2B_OUTBYTES;
    static constexpr int rounds = 12;
    static constexpr int rot[4] = {32, 24, 16, 63};
    static constexpr Word iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                   0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                   0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    static Word load(const uint8_t *p) { return kvd::md::load_le64(p); }
    static void store(uint8_t *p, Word v) { kvd::md::store_le64(p, v); }
    static Word rotr(Word x, int n) { return kvd::md::rotr64(x, n); }
};

struct S {
    using Word = uint32_t;
    using Ctx = BLAKE2S_CTX;
    using Param = BLAKE2S_PARAM;
    static constexpr size_t block = BLAKE2S_BLOCKBYTES;
    static constexpr size_t outbytes = BLAKE2S_OUTBYTES;
    static constexpr int rounds = 10;
    static constexpr int rot[4] = {16, 12, 8, 7};
    static constexpr Word iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static Word load(const uint8_t *p) { return kvd::md::load_le32(p); }
    static void store(uint8_t *p, Word v) { kvd::md::store_le32(p, v); }
    static Word rotr(Word x, int n) { return kvd::md::rotr32(x, n); }
};

template <class T>
struct Blake2 {
    using Word = typename T::Word;
    using Ctx = typename T::Ctx;
    using Param = typename T::Param;
    static constexpr size_t block = T::block;
    static_assert(sizeof(Param) == 8 * sizeof(Word));

    /*
     * The working state as sixteen named words: the compiler keeps named
     * words in registers where it leaves an indexed array partly in memory,
     * and that alone was worth about a tenth of the time.
     */
    struct State {
        Word v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15;
    };

    /* The message word goes in first, so that only the add of b waits for the step before. */
    [[gnu::always_inline]] static void g(Word &a, Word &b, Word &c, Word &d, Word x, Word y)
    {
        a += x;
        a += b;
        d = T::rotr(d ^ a, T::rot[0]);
        c += d;
        b = T::rotr(b ^ c, T::rot[1]);
        a += y;
        a += b;
        d = T::rotr(d ^ a, T::rot[2]);
        c += d;
        b = T::rotr(b ^ c, T::rot[3]);
    }

    template <int R>
    [[gnu::always_inline]] static void round(State &v, const uint8_t *p)
    {
        constexpr const uint8_t *s = sigma[R % 10];
        const auto m = [p](int i) { return T::load(p + i * sizeof(Word)); };
        g(v.v0, v.v4, v.v8, v.v12, m(s[0]), m(s[1]));
        g(v.v1, v.v5, v.v9, v.v13, m(s[2]), m(s[3]));
        g(v.v2, v.v6, v.v10, v.v14, m(s[4]), m(s[5]));
        g(v.v3, v.v7, v.v11, v.v15, m(s[6]), m(s[7]));
        g(v.v0, v.v5, v.v10, v.v15, m(s[8]), m(s[9]));
        g(v.v1, v.v6, v.v11, v.v12, m(s[10]), m(s[11]));
        g(v.v2, v.v7, v.v8, v.v13, m(s[12]), m(s[13]));
        g(v.v3, v.v4, v.v9, v.v14, m(s[14]), m(s[15]));
    }

    template <int... R>
    [[gnu::always_inline]] static void rounds(State &v, const uint8_t *p, std::integer_sequence<int, R...>)
    {
        (round<R>(v, p), ...);
    }

    /*
     * The portable routine. The message words are read where they lie, with
     * no copy to wipe afterwards (a keyed first block is wiped by its owner).
     */
    static void blocks(Ctx &c, const uint8_t *p, size_t n, size_t inc)
    {
        for (; n != 0; n--, p += block) {
            c.t[0] += static_cast<Word>(inc);
            c.t[1] += (c.t[0] < inc) ? 1 : 0;
            State v{c.h[0],
                    c.h[1],
                    c.h[2],
                    c.h[3],
                    c.h[4],
                    c.h[5],
                    c.h[6],
                    c.h[7],
                    T::iv[0],
                    T::iv[1],
                    T::iv[2],
                    T::iv[3],
                    static_cast<Word>(T::iv[4] ^ c.t[0]),
                    static_cast<Word>(T::iv[5] ^ c.t[1]),
                    static_cast<Word>(T::iv[6] ^ c.f[0]),
                    static_cast<Word>(T::iv[7] ^ c.f[1])};
            rounds(v, p, std::make_integer_sequence<int, T::rounds>{});
            c.h[0] ^= v.v0 ^ v.v8;
            c.h[1] ^= v.v1 ^ v.v9;
            c.h[2] ^= v.v2 ^ v.v10;
            c.h[3] ^= v.v3 ^ v.v11;
            c.h[4] ^= v.v4 ^ v.v12;
            c.h[5] ^= v.v5 ^ v.v13;
            c.h[6] ^= v.v6 ^ v.v14;
            c.h[7] ^= v.v7 ^ v.v15;
        }
    }

    static int param_init(Param *P)
    {
        std::memset(P, 0, sizeof(*P));
        P->digest_length = static_cast<uint8_t>(T::outbytes);
        P->fanout = 1;
        P->depth = 1;
        return 1;
    }

    static void set_field(uint8_t *field, size_t field_len, const uint8_t *src, size_t len)
    {
        const size_t n = std::min(len, field_len);
        if (n != 0)
            std::memcpy(field, src, n);
        std::memset(field + n, 0, field_len - n);
    }

    /*
     * Field by field, and the buffer in halves: g++ expands a memset of the
     * whole context, or of the whole buffer, into a string store, which costs
     * as much as the rest of a short message. The buffer is still cleared,
     * so nothing of an earlier message or key outlives a restart.
     */
    static int init(Ctx *c, const Param *P)
    {
        const auto *bytes = reinterpret_cast<const uint8_t *>(P);
        for (int i = 0; i < 8; i++)
            c->h[i] = T::iv[i] ^ T::load(bytes + i * sizeof(Word));
        c->t[0] = c->t[1] = 0;
        c->f[0] = c->f[1] = 0;
        std::memset(c->buf, 0, block / 2);
        std::memset(c->buf + block / 2, 0, block / 2);
        c->buflen = 0;
        c->outlen = P->digest_length;
        return 1;
    }

    static int init_key(Ctx *c, const Param *P, const void *key)
    {
        init(c, P);
        uint8_t first[block] = {};
        if (P->key_length != 0)
            std::memcpy(first, key, P->key_length);
        update(c, first, sizeof(first));
        KORVID_cleanse(first, sizeof(first));
        return 1;
    }

    /* The last block seen stays buffered: it may be the one to finish with. */
    static int update(Ctx *c, const void *data, size_t len)
    {
        if (len == 0)
            return 1;
        auto *in = static_cast<const uint8_t *>(data);
        if (const size_t fill = block - c->buflen; len > fill) {
            if (c->buflen != 0) {
                std::memcpy(c->buf + c->buflen, in, fill);
                Blake2::blocks(*c, c->buf, 1, block);
                c->buflen = 0;
                in += fill;
                len -= fill;
            }
            if (len > block) {
                const size_t n = (len - 1) / block;
                Blake2::blocks(*c, in, n, block);
                in += n * block;
                len -= n * block;
            }
        }
        std::memcpy(c->buf + c->buflen, in, len);
        c->buflen += len;
        return 1;
    }

    static int final(unsigned char *md, Ctx *c)
    {
        c->f[0] = ~Word(0);
        std::memset(c->buf + c->buflen, 0, block - c->buflen);
        blocks(*c, c->buf, 1, c->buflen);

        const size_t whole = c->outlen / sizeof(Word);
        for (size_t i = 0; i < whole; i++)
            T::store(md + i * sizeof(Word), c->h[i]);
        if (const size_t rest = c->outlen % sizeof(Word); rest != 0) {
            uint8_t last[sizeof(Word)];
            T::store(last, c->h[whole]);
            std::memcpy(md + whole * sizeof(Word), last, rest);
            KORVID_cleanse(last, sizeof(last));
        }
        wipe(c);
        return 1;
    }

    /* In pieces of half a block at most, for the reason given at init. */
    static void wipe(Ctx *c)
    {
        auto *bytes = reinterpret_cast<unsigned char *>(c);
#pragma GCC unroll 4
        for (size_t off = 0; off < sizeof(*c); off += block / 2)
            KORVID_cleanse(bytes + off, std::min(block / 2, sizeof(*c) - off));
    }
};

using B2b = Blake2<B>;
using B2s = Blake2<S>;

} // namespace

extern "C" {

int kvd_blake2b_param_init(BLAKE2B_PARAM *P)
{
    return B2b::param_init(P);
}

void kvd_blake2b_param_set_digest_length(BLAKE2B_PARAM *P, uint8_t outlen)
{
    P->digest_length = outlen;
}

void kvd_blake2b_param_set_key_length(BLAKE2B_PARAM *P, uint8_t keylen)
{
    P->key_length = keylen;
}

void kvd_blake2b_param_set_personal(BLAKE2B_PARAM *P, const uint8_t *personal, size_t len)
{
    B2b::set_field(P->personal, sizeof(P->personal), personal, len);
}

void kvd_blake2b_param_set_salt(BLAKE2B_PARAM *P, const uint8_t *salt, size_t len)
{
    B2b::set_field(P->salt, sizeof(P->salt), salt, len);
}

int kvd_blake2b_init(BLAKE2B_CTX *c, const BLAKE2B_PARAM *P)
{
    return B2b::init(c, P);
}

int kvd_blake2b_init_key(BLAKE2B_CTX *c, const BLAKE2B_PARAM *P, const void *key)
{
    return B2b::init_key(c, P, key);
}

int kvd_blake2b_update(BLAKE2B_CTX *c, const void *data, size_t datalen)
{
    return B2b::update(c, data, datalen);
}

int kvd_blake2b_final(unsigned char *md, BLAKE2B_CTX *c)
{
    return B2b::final(md, c);
}

int kvd_blake2s_param_init(BLAKE2S_PARAM *P)
{
    return B2s::param_init(P);
}

void kvd_blake2s_param_set_digest_length(BLAKE2S_PARAM *P, uint8_t outlen)
{
    P->digest_length = outlen;
}

void kvd_blake2s_param_set_key_length(BLAKE2S_PARAM *P, uint8_t keylen)
{
    P->key_length = keylen;
}

void kvd_blake2s_param_set_personal(BLAKE2S_PARAM *P, const uint8_t *personal, size_t len)
{
    B2s::set_field(P->personal, sizeof(P->personal), personal, len);
}

void kvd_blake2s_param_set_salt(BLAKE2S_PARAM *P, const uint8_t *salt, size_t len)
{
    B2s::set_field(P->salt, sizeof(P->salt), salt, len);
}

int kvd_blake2s_init(BLAKE2S_CTX *c, const BLAKE2S_PARAM *P)
{
    return B2s::init(c, P);
}

int kvd_blake2s_init_key(BLAKE2S_CTX *c, const BLAKE2S_PARAM *P, const void *key)
{
    return B2s::init_key(c, P, key);
}

int kvd_blake2s_update(BLAKE2S_CTX *c, const void *data, size_t datalen)
{
    return B2s::update(c, data, datalen);
}

int kvd_blake2s_final(unsigned char *md, BLAKE2S_CTX *c)
{
    return B2s::final(md, c);
}

} // extern "C"
