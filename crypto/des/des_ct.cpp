// SPDX-License-Identifier: Apache-2.0
/*
 * DES (FIPS 46-3) with no table index and no branch that depends on the
 * key or the data.
 *
 * The eight S-boxes are evaluated together by a multiplexer tree over one
 * table: each of its 64 entries holds the outputs of all eight boxes for one
 * input value, a nibble per box. Every input bit of every box is widened
 * into a nibble-wide mask, and the masks steer the tree, so each round reads
 * the whole table in the same order whatever the data. This costs about
 * three times a table-lookup DES per block; the key schedule costs about
 * the same as a table-driven one.
 *
 * The halves live in a layout chosen so that the expansion is two masked
 * rotations, the permutation P is eight, the initial and final permutations
 * are an 8x8 bit transpose followed by eight, and a round key is 23 masked
 * rotations of the rotating key halves. Every mask and rotation below is
 * derived at compile time from the published tables and that layout; the
 * layout itself (the order of each box's outputs in its nibble, where the
 * key halves sit) came from a search for the fewest rotations.
 */
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <korvid/des.h>

#include "crypto/internal/md_engine.h"

namespace {

/* The published tables; bits are numbered from 1 at the most significant end. */
constexpr uint8_t ip_table[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t p_table[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t pc1_table[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                   35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                   46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t pc2_table[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t key_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
/* Row-major: entry 16 * row + column. */
constexpr uint8_t sbox_table[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

/*
 * Layout of a half (L or R). Box n (0-7) takes bits 4n+1..4n+4 of R as the
 * middle of its input; they sit in nibble 7-n of the word, first bit lowest.
 */
constexpr int half_pos(int bit)
{
    const int n = (bit - 1) / 4, i = (bit - 1) % 4;
    return 4 * (7 - n) + i;
}

/*
 * The two outer input bits of box n (the last bit of the box before it and
 * the first of the box after it) are rotated into bits 1 and 3 of the same
 * nibble of a second word. Box 0 shows the rotation every box needs.
 */
constexpr int outer_first_at = 1, outer_last_at = 3;
constexpr int outer_first_rot = (4 * 7 + outer_first_at - half_pos(32)) & 31;
constexpr int outer_last_rot = (4 * 7 + outer_last_at - half_pos(5)) & 31;

/*
 * A round key is two words: the middle key bits of each box where the
 * middle bits of R sit, the outer ones where the outer bits are rotated to.
 * Input bit j (1-6) of box n as a position in the 64-bit pair (middle word
 * low, outer word high).
 */
constexpr int round_key_pos(int n, int j)
{
    const int nibble = 4 * (7 - n);
    if (j == 1)
        return 32 + nibble + outer_first_at;
    if (j == 6)
        return 32 + nibble + outer_last_at;
    return nibble + (j - 2);
}

/* Where each box puts its four outputs (first, most significant, output first) inside its nibble. */
constexpr uint8_t box_output_pos[8][4] = {{3, 2, 0, 1}, {3, 1, 2, 0}, {1, 3, 2, 0}, {0, 3, 2, 1},
                                          {1, 2, 3, 0}, {1, 2, 0, 3}, {3, 1, 2, 0}, {2, 1, 0, 3}};

/*
 * The 56 key bits after PC-1 as two 28-bit lanes: C in the low word, D in
 * the high one, index c of a lane at offset + (c * stride mod 28), so the
 * per-round rotation of the halves is a rotation of each lane.
 */
constexpr int c_offset = 0, c_stride = 1, d_offset = 2, d_stride = 5;
constexpr int lane_pos(int index) /* 0-55, C first */
{
    return index < 28 ? c_offset + (index * c_stride) % 28 : 32 + d_offset + ((index - 28) * d_stride) % 28;
}

/* ---- Bit permutations as groups of masked rotations. ---- */

template <class W>
struct RotGroup {
    int rot;
    W mask;
};

/* dst[src] is where bit src goes, or -1 when it is dropped. */
template <class W, size_t N>
constexpr size_t count_groups(const std::array<int, N> &dst)
{
    constexpr int bits = 8 * sizeof(W);
    bool used[bits] = {};
    size_t count = 0;
    for (size_t s = 0; s < N; s++) {
        if (dst[s] < 0)
            continue;
        const int rot = (dst[s] - static_cast<int>(s)) & (bits - 1);
        if (!used[rot])
            count++;
        used[rot] = true;
    }
    return count;
}

template <class W, size_t G, size_t N>
constexpr std::array<RotGroup<W>, G> make_groups(const std::array<int, N> &dst)
{
    constexpr int bits = 8 * sizeof(W);
    std::array<RotGroup<W>, G> groups{};
    size_t g = 0;
    for (int rot = 0; rot < bits; rot++) {
        W mask = 0;
        for (size_t s = 0; s < N; s++) {
            if (dst[s] >= 0 && ((dst[s] - static_cast<int>(s)) & (bits - 1)) == rot)
                mask |= W(1) << dst[s];
        }
        if (mask != 0)
            groups[g++] = {rot, mask};
    }
    return groups;
}

#define KVD_DES_GROUPS(W, map) make_groups<W, count_groups<W>(map)>(map)

template <class W, size_t G>
[[gnu::always_inline]] inline W permute(const std::array<RotGroup<W>, G> &groups, W x)
{
    W out = 0;
#pragma GCC unroll 32
    for (size_t g = 0; g < G; g++)
        out |= std::rotl(x, groups[g].rot) & groups[g].mask;
    return out;
}

/* Transposes the 8x8 bit matrix of a word (its bytes are the rows). Its own inverse. */
constexpr uint64_t transpose8x8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

constexpr int transposed(int pos)
{
    return std::countr_zero(transpose8x8(uint64_t(1) << pos));
}

/* The block as a big-endian word (bit 1 is bit 63) through the transpose, then into (L << 32) | R. */
constexpr auto ip_map = [] {
    std::array<int, 64> dst{};
    for (int j = 1; j <= 64; j++) {
        const int to = j <= 32 ? 32 + half_pos(j) : half_pos(j - 32);
        dst[transposed(64 - ip_table[j - 1])] = to;
    }
    return dst;
}();

/* (R16 << 32) | L16, the pre-output block, to the word that transposes into the big-endian result. */
constexpr auto fp_map = [] {
    std::array<int, 64> dst{};
    for (int j = 1; j <= 64; j++) {
        /* Output bit j is pre-output bit k, where IP moved input bit j to position k. */
        int k = 0;
        for (int i = 1; i <= 64; i++)
            if (ip_table[i - 1] == j)
                k = i;
        const int from = k <= 32 ? 32 + half_pos(k) : half_pos(k - 32);
        dst[from] = transposed(64 - j);
    }
    return dst;
}();

/* Box outputs to the half layout through P. */
constexpr auto p_map = [] {
    std::array<int, 32> dst{};
    for (int k = 1; k <= 32; k++) {
        const int q = p_table[k - 1] - 1;
        dst[4 * (7 - q / 4) + box_output_pos[q / 4][q % 4]] = half_pos(k);
    }
    return dst;
}();

/* The key as a big-endian word to the two lanes of C and D. */
constexpr auto pc1_map = [] {
    std::array<int, 64> dst{};
    for (auto &d : dst)
        d = -1;
    for (int i = 0; i < 56; i++)
        dst[64 - pc1_table[i]] = lane_pos(i);
    return dst;
}();

/* The lanes to a round key. */
constexpr auto pc2_map = [] {
    std::array<int, 64> dst{};
    for (auto &d : dst)
        d = -1;
    for (int t = 0; t < 48; t++)
        dst[lane_pos(pc2_table[t] - 1)] = round_key_pos(t / 6, t % 6 + 1);
    return dst;
}();

constexpr auto ip_groups = KVD_DES_GROUPS(uint64_t, ip_map);
constexpr auto fp_groups = KVD_DES_GROUPS(uint64_t, fp_map);
constexpr auto p_groups = KVD_DES_GROUPS(uint32_t, p_map);
constexpr auto pc1_groups = KVD_DES_GROUPS(uint64_t, pc1_map);
constexpr auto pc2_groups = KVD_DES_GROUPS(uint64_t, pc2_map);
/* What the layout search bought; a change to the layout shows here. */
static_assert(ip_groups.size() == 8 && fp_groups.size() == 8 && p_groups.size() == 8
              && pc2_groups.size() == 23);

/*
 * The multiplexer tree runs on 128-bit vectors of four 32-bit entries (the
 * compiler's generic vectors: SSE2 or NEON). Its table is indexed by the
 * six mask bits: bits 0-3 are input bits 2-5 of every box, bit 4 input bit
 * 1 and bit 5 input bit 6. Vector j holds the entries whose middle bits are
 * j and j + 8, each with bit 4 clear and set; the first level, steered by
 * bit 5, is folded into a base and a difference.
 */
using Vec = uint32_t __attribute__((vector_size(16)));

constexpr uint32_t mux_entry(int v)
{
    uint32_t entry = 0;
    for (int n = 0; n < 8; n++) {
        const int b1 = (v >> 4) & 1, b6 = (v >> 5) & 1;
        const int column = ((v & 1) << 3) | (((v >> 1) & 1) << 2) | (((v >> 2) & 1) << 1) | ((v >> 3) & 1);
        const int out = sbox_table[n][16 * (2 * b1 + b6) + column];
        for (int b = 0; b < 4; b++) {
            if ((out >> (3 - b)) & 1)
                entry |= uint32_t(1) << (4 * (7 - n) + box_output_pos[n][b]);
        }
    }
    return entry;
}

struct MuxTable {
    Vec base[8];
    Vec diff[8];
};

constexpr MuxTable mux = [] {
    MuxTable t{};
    for (int j = 0; j < 8; j++) {
        const int u[4] = {j, j | 16, j + 8, (j + 8) | 16};
        auto diff = [](int v) { return mux_entry(v) ^ mux_entry(v | 32); };
        t.base[j] = Vec{mux_entry(u[0]), mux_entry(u[1]), mux_entry(u[2]), mux_entry(u[3])};
        t.diff[j] = Vec{diff(u[0]), diff(u[1]), diff(u[2]), diff(u[3])};
    }
    return t;
}();

constexpr uint32_t nibble_lsb = 0x11111111u;

/* x has bits only at multiples of 4: fill each of those nibbles with that bit. */
template <class W>
[[gnu::always_inline]] inline W widen(W x)
{
    return (x << 4) - x;
}

/* The mask of mask bit `bit` of word x, in every lane. */
[[gnu::always_inline]] inline Vec lane_mask(uint32_t x, int bit)
{
    const uint32_t m = widen((x >> bit) & nibble_lsb);
    return Vec{m, m, m, m};
}

/* The round function f(R, K), returned in the half layout. */
[[gnu::always_inline]] inline uint32_t feistel(uint32_t r, const DES_key_schedule &ks, int round)
{
    const uint32_t middle = r ^ ks.ks[round].deslong[0];
    const uint32_t outer = ((std::rotl(r, outer_first_rot) & (nibble_lsb << outer_first_at))
                            | (std::rotl(r, outer_last_rot) & (nibble_lsb << outer_last_at)))
                           ^ ks.ks[round].deslong[1];
    Vec w[8];
    const Vec sel5 = lane_mask(outer, outer_last_at);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++)
        w[j] = mux.base[j] ^ (mux.diff[j] & sel5);
#pragma GCC unroll 3
    for (int bit = 2; bit >= 0; bit--) {
        const int half = 1 << bit;
        const Vec sel = lane_mask(middle, bit);
#pragma GCC unroll 4
        for (int j = 0; j < half; j++)
            w[j] ^= (w[j] ^ w[j + half]) & sel;
    }
    /* Middle bit 3 chooses between the vector's halves, then input bit 1 between neighbouring lanes. */
    Vec x = w[0] ^ ((w[0] ^ __builtin_shufflevector(w[0], w[0], 2, 3, 0, 1)) & lane_mask(middle, 3));
    x ^= (x ^ __builtin_shufflevector(x, x, 1, 0, 3, 2)) & lane_mask(outer, outer_first_at);
    return permute(p_groups, x[0]);
}

/* Sixteen rounds from (L0 << 32) | R0 to the pre-output (R16 << 32) | L16. */
uint64_t rounds(uint64_t lr, const DES_key_schedule &ks, bool encrypt)
{
    uint32_t l = static_cast<uint32_t>(lr >> 32), r = static_cast<uint32_t>(lr);
    if (encrypt) {
        for (int i = 0; i < 16; i += 2) {
            l ^= feistel(r, ks, i);
            r ^= feistel(l, ks, i + 1);
        }
    } else {
        for (int i = 15; i > 0; i -= 2) {
            l ^= feistel(r, ks, i);
            r ^= feistel(l, ks, i - 1);
        }
    }
    return uint64_t(r) << 32 | l;
}

uint64_t initial_permutation(uint64_t block)
{
    return permute(ip_groups, transpose8x8(block));
}

uint64_t final_permutation(uint64_t preoutput)
{
    return transpose8x8(permute(fp_groups, preoutput));
}

/* The block of DES_encrypt1's two words, which hold its bytes least significant first. */
uint64_t block_of(const DES_LONG *data)
{
    return uint64_t(__builtin_bswap32(data[0])) << 32 | __builtin_bswap32(data[1]);
}

void set_block(DES_LONG *data, uint64_t block)
{
    data[0] = __builtin_bswap32(static_cast<uint32_t>(block >> 32));
    data[1] = __builtin_bswap32(static_cast<uint32_t>(block));
}

/* Rotates the 28-bit lane at offset by amount (less than 28) towards its higher end. */
uint32_t rotate_lane(uint32_t word, int offset, int amount)
{
    const uint32_t lane = word >> offset;
    return (((lane << amount) | (lane >> (28 - amount))) & 0x0FFFFFFFu) << offset;
}

} // namespace

extern "C" {

void DES_set_key_unchecked(const_DES_cblock *key, DES_key_schedule *schedule)
{
    const uint64_t lanes = permute(pc1_groups, kvd::md::load_be64(*key));
    const uint32_t c = static_cast<uint32_t>(lanes), d = static_cast<uint32_t>(lanes >> 32);
    int shift = 0;
    for (int round = 0; round < 16; round++) {
        shift += key_shifts[round];
        /* A left shift of a half by s moves lane index c + s to index c. */
        const int c_rot = (28 - (shift * c_stride) % 28) % 28, d_rot = (28 - (shift * d_stride) % 28) % 28;
        const uint64_t rotated =
            rotate_lane(c, c_offset, c_rot) | uint64_t(rotate_lane(d, d_offset, d_rot)) << 32;
        const uint64_t k = permute(pc2_groups, rotated);
        schedule->ks[round].deslong[0] = static_cast<DES_LONG>(k);
        schedule->ks[round].deslong[1] = static_cast<DES_LONG>(k >> 32);
    }
}

void DES_encrypt2(DES_LONG *data, DES_key_schedule *ks, int enc)
{
    const uint64_t out = rounds(uint64_t(data[0]) << 32 | data[1], *ks, enc != 0);
    data[0] = static_cast<DES_LONG>(out >> 32);
    data[1] = static_cast<DES_LONG>(out);
}

void DES_encrypt1(DES_LONG *data, DES_key_schedule *ks, int enc)
{
    set_block(data, final_permutation(rounds(initial_permutation(block_of(data)), *ks, enc != 0)));
}

void DES_encrypt3(DES_LONG *data, DES_key_schedule *ks1, DES_key_schedule *ks2, DES_key_schedule *ks3)
{
    uint64_t x = initial_permutation(block_of(data));
    x = rounds(x, *ks1, true);
    x = rounds(x, *ks2, false);
    x = rounds(x, *ks3, true);
    set_block(data, final_permutation(x));
}

void DES_decrypt3(DES_LONG *data, DES_key_schedule *ks1, DES_key_schedule *ks2, DES_key_schedule *ks3)
{
    uint64_t x = initial_permutation(block_of(data));
    x = rounds(x, *ks3, false);
    x = rounds(x, *ks2, true);
    x = rounds(x, *ks1, false);
    set_block(data, final_permutation(x));
}

} // extern "C"
