// SPDX-License-Identifier: Apache-2.0
/*
 * The frame of the x86 SHA-512 block routines. Two blocks go through
 * together: each YMM register holds the same two schedule words of both
 * blocks, one block per 128-bit half, so the schedule of the pair costs what
 * one block's would. The rounds are scalar (BMI2 rotates without a copy).
 *
 * Each step of the schedule waits on the one before, and that chain is
 * longer than the rounds' own. So the schedule runs a pair ahead: the
 * rounds of one pair of blocks read W+K from memory while the schedule of
 * the next pair is extended in between them.
 *
 * The including file supplies V, the schedule's sigma0 and sigma1 on four
 * lanes in its own instruction set. Everything here is private to that
 * file, so no inline copy built for one instruction set reaches the other.
 */
#ifndef KVD_SHA_SHA512_X86_PAIRS_H
#define KVD_SHA_SHA512_X86_PAIRS_H

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "crypto/internal/md_engine.h"
#include "crypto/sha/sha2_compress.h"

namespace kvd::sha {
namespace {

using md::settled;

/* K laid out as the schedule is stored: words 2j, 2j+1 for the first block, then again for the second. */
alignas(32) constexpr std::array<uint64_t, 160> k_pairs = [] {
    std::array<uint64_t, 160> k{};
    for (size_t j = 0; j < 40; j++) {
        k[4 * j] = k[4 * j + 2] = sha2::K512[2 * j];
        k[4 * j + 1] = k[4 * j + 3] = sha2::K512[2 * j + 1];
    }
    return k;
}();

/*
 * The ring of the last eight word pairs of both blocks, indexed by j & 7. It
 * is kept apart from the W+K buffers, which are wiped through their address:
 * an address that escapes would pin the ring to memory, and a store and a
 * reload in every step of the chain.
 */
struct Ring {
    __m256i x[8];
};

/*
 * Word pair j (words 2j, 2j + 1) of both blocks, with K added, into wk at
 * pair slot j, or at slot K when wk is a ring of eight pairs; K is j & 7,
 * its place in the ring.
 */
template <class V, int K, bool WkRing = false>
[[gnu::always_inline]] inline void extend(Ring &s, uint64_t *wk, int j)
{
    __m256i &w16 = s.x[K];
    const __m256i w15 = _mm256_alignr_epi8(s.x[(K + 1) & 7], w16, 8);
    const __m256i w7 = _mm256_alignr_epi8(s.x[(K + 5) & 7], s.x[(K + 4) & 7], 8);
    const __m256i w2 = s.x[(K + 7) & 7];
    /* Only sigma1 of the pair just made waits on the step before: it is added last. */
    w16 = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(w16, w7), V::sigma0(w15)), V::sigma1(w2));
    _mm256_store_si256(
        reinterpret_cast<__m256i *>(&wk[4 * (WkRing ? K : j)]),
        _mm256_add_epi64(w16, _mm256_load_si256(reinterpret_cast<const __m256i *>(&k_pairs[4 * j]))));
}

/*
 * One round, its sums ordered so that what each chain waits on comes last:
 * e' = (d + h + W+K) + Ch + Sigma1(e), a' = (T1 + (b & c)) + (a & (b ^ c))
 * + Sigma0(a), where the last two parts are Maj(a, b, c) split into halves
 * that never share a bit. Each chain then costs four adds' worth of latency
 * a round instead of five.
 */
[[gnu::always_inline]] inline void round(uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e,
                                         uint64_t f, uint64_t g, uint64_t &h, uint64_t wk)
{
    const uint64_t s1 = md::rotr64(e, 14) ^ md::rotr64(e, 18) ^ md::rotr64(e, 41);
    const uint64_t s0 = md::rotr64(a, 28) ^ md::rotr64(a, 34) ^ md::rotr64(a, 39);
    const uint64_t ch = g ^ (e & (f ^ g));
    const uint64_t hw = settled(h + wk);
    const uint64_t dhw = settled(d + hw);
    const uint64_t t1 = settled(settled(hw + ch) + s1);
    d = settled(dhw + ch) + s1;
    h = settled(settled(t1 + (b & c)) + (a & (b ^ c))) + s0;
}

struct State {
    uint64_t a, b, c, d, e, f, g, h;
};

/* Rounds 2J and 2J + 1 of the block whose words sit at offset Lane of each stored pair. */
template <int J, int Lane>
[[gnu::always_inline]] inline void two_rounds(State &v, const uint64_t *wk)
{
    /* The names rotate by two rounds per pair, so four pairs bring them back. */
    if constexpr (J % 4 == 0) {
        round(v.a, v.b, v.c, v.d, v.e, v.f, v.g, v.h, wk[4 * J + Lane]);
        round(v.h, v.a, v.b, v.c, v.d, v.e, v.f, v.g, wk[4 * J + Lane + 1]);
    } else if constexpr (J % 4 == 1) {
        round(v.g, v.h, v.a, v.b, v.c, v.d, v.e, v.f, wk[4 * J + Lane]);
        round(v.f, v.g, v.h, v.a, v.b, v.c, v.d, v.e, wk[4 * J + Lane + 1]);
    } else if constexpr (J % 4 == 2) {
        round(v.e, v.f, v.g, v.h, v.a, v.b, v.c, v.d, wk[4 * J + Lane]);
        round(v.d, v.e, v.f, v.g, v.h, v.a, v.b, v.c, wk[4 * J + Lane + 1]);
    } else {
        round(v.c, v.d, v.e, v.f, v.g, v.h, v.a, v.b, wk[4 * J + Lane]);
        round(v.b, v.c, v.d, v.e, v.f, v.g, v.h, v.a, wk[4 * J + Lane + 1]);
    }
}

[[gnu::always_inline]] inline State start(const unsigned long long *h)
{
    return State{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
}

[[gnu::always_inline]] inline void finish(unsigned long long *h, const State &v)
{
    h[0] += v.a, h[1] += v.b, h[2] += v.c, h[3] += v.d;
    h[4] += v.e, h[5] += v.f, h[6] += v.g, h[7] += v.h;
}

/* The first eight pairs of a pair of blocks into the ring, with K added into wk. */
[[gnu::always_inline]] inline void load_pair(Ring &s, uint64_t *wk, const unsigned char *p,
                                             const unsigned char *q)
{
    const __m256i bswap = _mm256_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL,
                                            0x0001020304050607LL);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
        const __m256i m = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(q + 16 * j),
                                              reinterpret_cast<const __m128i *>(p + 16 * j));
        s.x[j] = _mm256_shuffle_epi8(m, bswap);
        _mm256_store_si256(
            reinterpret_cast<__m256i *>(&wk[4 * j]),
            _mm256_add_epi64(s.x[j], _mm256_load_si256(reinterpret_cast<const __m256i *>(&k_pairs[4 * j]))));
    }
}

/*
 * Sixteen rounds of one block, pairs j0 .. j0 + 7, each pair followed, when
 * ext, by one step of a schedule: pair e0 + K into the buffer to, where e0
 * is a multiple of eight. The code is looped over such stretches rather
 * than unrolled whole: fully unrolled it outgrows the instruction caches and
 * short messages pay for fetching it each call.
 */
template <class V, int Lane, int... K>
[[gnu::always_inline]] inline void sixteen(State &v, const uint64_t *wk, Ring &s, uint64_t *to, int e0,
                                           bool ext, std::integer_sequence<int, K...>)
{
    ((two_rounds<K, Lane>(v, wk), ext ? extend<V, K>(s, to, e0 + K) : void()), ...);
}

/*
 * One block's eighty rounds; when ext, the thirty-two steps of a schedule
 * (pairs 8 .. 39 into to) go between the first sixty-four of them.
 */
template <class V, int Lane>
[[gnu::always_inline]] inline void block(State &v, const uint64_t *wk, Ring &s, uint64_t *to, bool ext)
{
    for (int j0 = 0; j0 < 40; j0 += 8)
        sixteen<V, Lane>(v, wk + 4 * j0, s, to, j0 + 8, ext && j0 < 32, std::make_integer_sequence<int, 8>{});
}

/*
 * A lone block: its schedule runs eight pairs ahead of the rounds through a
 * ring of eight W+K pairs, which is all there is to wipe afterwards. For a
 * short message that wipe, not the rounds, is what a full buffer would
 * add. (Both lanes carry the same block: the vector is as wide either way.)
 */
template <class V, int... K>
[[gnu::always_inline]] inline void lone_sixteen(State &v, uint64_t *wk, Ring &s, int e0, bool ext,
                                                std::integer_sequence<int, K...>)
{
    ((two_rounds<K, 0>(v, wk), ext ? extend<V, K, true>(s, wk, e0 + K) : void()), ...);
}

template <class V>
[[gnu::always_inline]] inline void lone_block(unsigned long long *h, const unsigned char *p)
{
    Ring s;
    alignas(32) uint64_t wk[32];
    load_pair(s, wk, p, p);
    State v = start(h);
    for (int j0 = 0; j0 < 40; j0 += 8)
        lone_sixteen<V>(v, wk, s, j0 + 8, j0 < 32, std::make_integer_sequence<int, 8>{});
    finish(h, v);
    std::memset(wk, 0, sizeof(wk));
    asm volatile("" : : "r"(wk) : "memory");
}

/*
 * The block routine over the schedule steps of V. The first block of the
 * first pair extends its own schedule eight pairs ahead of its rounds; from
 * then on the second block of each pair extends the next pair's, so the
 * first block of every later pair finds its W+K complete.
 */
template <class V>
[[gnu::always_inline]] inline void blocks_in_pairs(unsigned long long *h, const unsigned char *p, size_t n)
{
    if (n == 0)
        return;
    if (n == 1) {
        lone_block<V>(h, p);
        return;
    }
    /* With one pair the second buffer is never written, and wiping it costs a short message dearly. */
    const size_t used = n > 2 ? sizeof(uint64_t[2][160]) : sizeof(uint64_t[160]);
    Ring s;
    alignas(32) uint64_t wk[2][160]; /* the pair being hashed and the next, alternately */
    uint64_t *cur = wk[0], *next = wk[1];
    /* A lone last block is paired with itself; its second run is skipped. */
    load_pair(s, cur, p, n >= 2 ? p + 128 : p);
    bool first = true;
    for (;;) {
        State v = start(h);
        block<V, 0>(v, cur, s, cur, first);
        finish(h, v);
        if (n == 1)
            break;
        const bool more = n > 2;
        if (more) {
            const unsigned char *np = p + 256;
            load_pair(s, next, np, n >= 4 ? np + 128 : np);
        }
        v = start(h);
        block<V, 2>(v, cur, s, next, more);
        finish(h, v);
        if (!more)
            break;
        p += 256;
        n -= 2;
        first = false;
        uint64_t *t = cur;
        cur = next;
        next = t;
    }
    /* Plain stores the barrier keeps: a call would make the buffers escape into the loop. */
    std::memset(wk, 0, used);
    asm volatile("" : : "r"(wk) : "memory");
}

} // namespace
} // namespace kvd::sha

#endif
