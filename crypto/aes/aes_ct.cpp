// SPDX-License-Identifier: Apache-2.0
/*
 * Portable constant-time AES: four blocks at a time, bitsliced over eight
 * 64-bit words. Word b holds bit b of every state byte; within a word the
 * bit of block k, column c, row r sits at position k + 4c + 16r, so a row is
 * a 16-bit lane (ShiftRows rotates inside lanes, MixColumns rotates whole
 * words). The S-box is a Boolean circuit (Boyar and Peralta's, 113 gates),
 * so no memory is read and no branch taken at a secret index or value.
 *
 * The schedule keeps each round key in two words: plane b of the key,
 * one bit per column and row, at bit b % 4 of each nibble of word b / 4.
 * Spreading it across the four blocks is then a mask and a multiply. The
 * same schedule serves both directions.
 */
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <korvid/aes.h>
#include <korvid/crypto.h>

#include "crypto/aes/aes_local.h"
#include "crypto/aes/aes_schedule.h"

namespace {

using u64 = uint64_t;

inline u64 load_le64(const unsigned char *p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void store_le64(unsigned char *p, u64 v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

/* Positions whose index has bit i set and bit j clear (j < 0: no condition on j). */
constexpr u64 index_mask(int i, int j)
{
    u64 m = 0;
    for (int p = 0; p < 64; p++)
        if (((p >> i) & 1) != 0 && (j < 0 || ((p >> j) & 1) == 0))
            m |= u64(1) << p;
    return m;
}

/* Exchanges bit i of the in-word index with the bit that tells a from b (a: 0, b: 1). */
template <int I>
inline void swap_across(u64 &a, u64 &b)
{
    constexpr int s = 1 << I;
    constexpr u64 m = ~index_mask(I, -1);
    const u64 t = ((a >> s) ^ b) & m;
    b ^= t;
    a ^= t << s;
}

/* Exchanges bits I < J of the in-word index. */
template <int I, int J>
inline u64 swap_within(u64 x)
{
    constexpr int d = (1 << J) - (1 << I);
    constexpr u64 m = index_mask(I, J);
    const u64 t = (x ^ (x >> d)) & m;
    return x ^ t ^ (t << d);
}

/*
 * Four blocks in, bit planes out. Loaded, word k + 4h is half h of block k:
 * in-word index (bit, row, column bit 0), word index (block, column bit 1).
 * Three exchanges make the word index the bit number; three more put the
 * in-word index in the order block, column, row.
 */
void ortho(u64 q[8])
{
    for (int w = 0; w < 8; w += 2)
        swap_across<0>(q[w], q[w + 1]);
    for (int w : {0, 1, 4, 5})
        swap_across<1>(q[w], q[w + 2]);
    for (int w = 0; w < 4; w++)
        swap_across<2>(q[w], q[w + 4]);
    for (int b = 0; b < 8; b++)
        q[b] = swap_within<4, 5>(swap_within<3, 5>(swap_within<2, 5>(q[b])));
}

void unortho(u64 q[8])
{
    for (int b = 0; b < 8; b++)
        q[b] = swap_within<2, 5>(swap_within<3, 5>(swap_within<4, 5>(q[b])));
    for (int w = 0; w < 4; w++)
        swap_across<2>(q[w], q[w + 4]);
    for (int w : {0, 1, 4, 5})
        swap_across<1>(q[w], q[w + 2]);
    for (int w = 0; w < 8; w += 2)
        swap_across<0>(q[w], q[w + 1]);
}

/* n blocks (1..4) into planes; missing blocks are zero. */
void load_blocks(u64 q[8], const unsigned char *in, size_t n)
{
    for (size_t k = 0; k < 4; k++) {
        q[k] = k < n ? load_le64(in + 16 * k) : 0;
        q[k + 4] = k < n ? load_le64(in + 16 * k + 8) : 0;
    }
    ortho(q);
}

void store_blocks(unsigned char *out, u64 q[8], size_t n)
{
    unortho(q);
    for (size_t k = 0; k < n; k++) {
        store_le64(out + 16 * k, q[k]);
        store_le64(out + 16 * k + 8, q[k + 4]);
    }
}

/* The S-box on every byte: planes q[0] (least significant bit) to q[7]. */
void sub_bytes(u64 q[8])
{
    const u64 x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    /* Top linear layer. */
    const u64 y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
    const u64 t0 = x1 ^ x2, y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14;
    const u64 y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
    const u64 y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0;
    const u64 y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
    const u64 y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

    /* Inversion in GF(2^4)^2. */
    const u64 t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7;
    const u64 t6 = t5 ^ t2, t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7;
    const u64 t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
    const u64 t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14;
    const u64 t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20;
    const u64 t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;

    const u64 t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
    const u64 t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30;
    const u64 t33 = t32 ^ t24, t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35;
    const u64 t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39;

    const u64 t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37;
    const u64 t45 = t42 ^ t41;
    const u64 z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16;
    const u64 z4 = t40 & y1, z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17;
    const u64 z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
    const u64 z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
    const u64 z16 = t45 & y14, z17 = t41 & y8;

    /* Bottom linear layer, with the affine constant. */
    const u64 t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10;
    const u64 t50 = z2 ^ z12, t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3;
    const u64 t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48, t57 = t50 ^ t53;
    const u64 t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
    const u64 t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
    const u64 t66 = z1 ^ t63, t67 = t64 ^ t65;

    q[7] = t59 ^ t63;
    q[1] = t56 ^ ~t62;
    q[0] = t48 ^ ~t60;
    const u64 s3 = t53 ^ t66;
    q[4] = s3;
    q[3] = t51 ^ t66;
    q[2] = t47 ^ t65;
    q[6] = t64 ^ ~s3;
    q[5] = t55 ^ ~t67;
}

/* y -> A^-1 y + 0x05: undoes the S-box's affine map, so S^-1 = g S g. */
void inverse_affine(u64 q[8])
{
    u64 r[8];
    for (int i = 0; i < 8; i++)
        r[i] = q[(i + 2) & 7] ^ q[(i + 5) & 7] ^ q[(i + 7) & 7];
    r[0] = ~r[0];
    r[2] = ~r[2];
    std::memcpy(q, r, sizeof(r));
}

void inv_sub_bytes(u64 q[8])
{
    inverse_affine(q);
    sub_bytes(q);
    inverse_affine(q);
}

u64 shift_rows1(u64 x)
{
    return (x & 0x000000000000FFFF) | ((x & 0x00000000FFF00000) >> 4) | ((x & 0x00000000000F0000) << 12)
           | ((x & 0x0000FF0000000000) >> 8) | ((x & 0x000000FF00000000) << 8)
           | ((x & 0xF000000000000000) >> 12) | ((x & 0x0FFF000000000000) << 4);
}

u64 inv_shift_rows1(u64 x)
{
    return (x & 0x000000000000FFFF) | ((x & 0x000000000FFF0000) << 4) | ((x & 0x00000000F0000000) >> 12)
           | ((x & 0x0000FF0000000000) >> 8) | ((x & 0x000000FF00000000) << 8)
           | ((x & 0x000F000000000000) << 12) | ((x & 0xFFF0000000000000) >> 4);
}

void shift_rows(u64 q[8])
{
    for (int i = 0; i < 8; i++)
        q[i] = shift_rows1(q[i]);
}

void inv_shift_rows(u64 q[8])
{
    for (int i = 0; i < 8; i++)
        q[i] = inv_shift_rows1(q[i]);
}

/* Multiplication by x in GF(2^8), plane by plane. */
void xtime(u64 r[8], const u64 t[8])
{
    const u64 hi = t[7];
    r[7] = t[6];
    r[6] = t[5];
    r[5] = t[4];
    r[4] = t[3] ^ hi;
    r[3] = t[2] ^ hi;
    r[2] = t[1];
    r[1] = t[0] ^ hi;
    r[0] = hi;
}

/* Rotating a word by 16 brings row r + 1 to row r. */
void mix_columns(u64 q[8])
{
    u64 a1[8], t[8], t2[8];
    for (int i = 0; i < 8; i++) {
        a1[i] = std::rotr(q[i], 16);
        t[i] = q[i] ^ a1[i];
    }
    xtime(t2, t);
    /* 2a + 3a1 + a2 + a3 = 2(a + a1) + a1 + (a + a1) rotated by two rows. */
    for (int i = 0; i < 8; i++)
        q[i] = t2[i] ^ a1[i] ^ std::rotr(t[i], 32);
}

/* InvMixColumns = MixColumns after the map a_r += 4(a_r + a_{r+2}). */
void inv_mix_columns(u64 q[8])
{
    u64 s[8], s2[8], s4[8];
    for (int i = 0; i < 8; i++)
        s[i] = q[i] ^ std::rotr(q[i], 32);
    xtime(s2, s);
    xtime(s4, s2);
    for (int i = 0; i < 8; i++)
        q[i] ^= s4[i];
    mix_columns(q);
}

/* The round keys spread over the four blocks. */
struct Expanded {
    u64 rk[AES_MAXNR + 1][8];
    int rounds;

    explicit Expanded(const AES_KEY *key) : rounds(key->rounds)
    {
        constexpr u64 nibble_lsb = 0x1111111111111111;
        for (int r = 0; r <= rounds; r++) {
            u64 w[2];
            std::memcpy(w, key->rd_key + 4 * r, sizeof(w));
            for (int b = 0; b < 8; b++) {
                const u64 bits = (w[b >> 2] >> (b & 3)) & nibble_lsb;
                rk[r][b] = (bits << 4) - bits;
            }
        }
    }
    ~Expanded() { KORVID_cleanse(rk, sizeof(rk)); }
    Expanded(const Expanded &) = delete;
    Expanded &operator=(const Expanded &) = delete;
};

inline void add_round_key(u64 q[8], const u64 rk[8])
{
    for (int i = 0; i < 8; i++)
        q[i] ^= rk[i];
}

void encrypt_planes(u64 q[8], const Expanded &ks)
{
    add_round_key(q, ks.rk[0]);
    for (int r = 1; r < ks.rounds; r++) {
        sub_bytes(q);
        shift_rows(q);
        mix_columns(q);
        add_round_key(q, ks.rk[r]);
    }
    sub_bytes(q);
    shift_rows(q);
    add_round_key(q, ks.rk[ks.rounds]);
}

void decrypt_planes(u64 q[8], const Expanded &ks)
{
    add_round_key(q, ks.rk[ks.rounds]);
    for (int r = ks.rounds - 1; r > 0; r--) {
        inv_shift_rows(q);
        inv_sub_bytes(q);
        add_round_key(q, ks.rk[r]);
        inv_mix_columns(q);
    }
    inv_shift_rows(q);
    inv_sub_bytes(q);
    add_round_key(q, ks.rk[0]);
}

/* Planes that hold data are wiped on the way out like any other secret. */
struct Planes {
    u64 q[8];
    ~Planes() { KORVID_cleanse(q, sizeof(q)); }
};

/* The S-box on the four bytes of w, through the same circuit. */
uint32_t sub_word(uint32_t w)
{
    Planes p{};
    for (int b = 0; b < 8; b++)
        for (int n = 0; n < 4; n++)
            p.q[b] |= u64((w >> (8 * n + b)) & 1) << n;
    sub_bytes(p.q);
    uint32_t r = 0;
    for (int b = 0; b < 8; b++)
        for (int n = 0; n < 4; n++)
            r |= uint32_t((p.q[b] >> n) & 1) << (8 * n + b);
    return r;
}

/* One round key (16 bytes) into its two-word form. */
void compress_round_key(uint32_t *dst, const unsigned char rk[16])
{
    Planes p;
    for (int k = 0; k < 4; k++) {
        p.q[k] = load_le64(rk);
        p.q[k + 4] = load_le64(rk + 8);
    }
    ortho(p.q);
    u64 w[2];
    for (int h = 0; h < 2; h++) {
        const u64 *s = p.q + 4 * h;
        w[h] = (s[0] & 0x1111111111111111) | (s[1] & 0x2222222222222222) | (s[2] & 0x4444444444444444)
               | (s[3] & 0x8888888888888888);
    }
    std::memcpy(dst, w, sizeof(w));
    KORVID_cleanse(w, sizeof(w));
}

/* Whole blocks of ECB in batches of four. */
template <bool Encrypt>
void ecb_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const AES_KEY *key)
{
    const Expanded ks(key);
    Planes p;
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        load_blocks(p.q, in, n);
        if constexpr (Encrypt)
            encrypt_planes(p.q, ks);
        else
            decrypt_planes(p.q, ks);
        store_blocks(out, p.q, n);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
}

} // namespace

namespace kvd::aes {

void ct_ecb_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key, int enc)
{
    const auto *ks = static_cast<const AES_KEY *>(key);
    if (enc != 0)
        ecb_blocks<true>(in, out, len / 16, ks);
    else
        ecb_blocks<false>(in, out, len / 16, ks);
}

void ct_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                    unsigned char ivec[16], int enc)
{
    const Expanded ks(static_cast<const AES_KEY *>(key));
    Planes p;
    size_t blocks = len / 16;
    if (enc != 0) {
        /* Each block needs the one before: one block per pass. */
        unsigned char iv[16];
        std::memcpy(iv, ivec, 16);
        for (; blocks > 0; blocks--, in += 16, out += 16) {
            for (int i = 0; i < 16; i++)
                iv[i] ^= in[i];
            load_blocks(p.q, iv, 1);
            encrypt_planes(p.q, ks);
            store_blocks(iv, p.q, 1);
            std::memcpy(out, iv, 16);
        }
        std::memcpy(ivec, iv, 16);
        return;
    }
    unsigned char chain[16 * 5];
    std::memcpy(chain, ivec, 16);
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        /* Keep the ciphertext: out may be in. */
        std::memcpy(chain + 16, in, 16 * n);
        load_blocks(p.q, chain + 16, n);
        decrypt_planes(p.q, ks);
        store_blocks(out, p.q, n);
        for (size_t i = 0; i < 16 * n; i++)
            out[i] ^= chain[i];
        std::memcpy(chain, chain + 16 * n, 16);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    std::memcpy(ivec, chain, 16);
    KORVID_cleanse(chain, sizeof(chain));
}

void ct_ctr32_encrypt_blocks(const unsigned char *in, unsigned char *out, size_t blocks, const void *key,
                             const unsigned char ivec[16])
{
    const Expanded ks(static_cast<const AES_KEY *>(key));
    Planes p;
    unsigned char ctr[64];
    uint32_t c = uint32_t(ivec[12]) << 24 | uint32_t(ivec[13]) << 16 | uint32_t(ivec[14]) << 8 | ivec[15];
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        for (size_t k = 0; k < n; k++, c++) {
            std::memcpy(ctr + 16 * k, ivec, 12);
            ctr[16 * k + 12] = static_cast<unsigned char>(c >> 24);
            ctr[16 * k + 13] = static_cast<unsigned char>(c >> 16);
            ctr[16 * k + 14] = static_cast<unsigned char>(c >> 8);
            ctr[16 * k + 15] = static_cast<unsigned char>(c);
        }
        load_blocks(p.q, ctr, n);
        encrypt_planes(p.q, ks);
        store_blocks(ctr, p.q, n);
        for (size_t i = 0; i < 16 * n; i++)
            out[i] = in[i] ^ ctr[i];
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    KORVID_cleanse(ctr, sizeof(ctr));
}

} // namespace kvd::aes

extern "C" {

const char *AES_options(void)
{
    return "aes(partial)";
}

int AES_set_encrypt_key(const unsigned char *userKey, const int bits, AES_KEY *key)
{
    if (const int r = aes_key_args(userKey, bits, key); r != 0)
        return r;
    uint32_t w[4 * (AES_MAXNR + 1)];
    const int rounds = aes_expand_key(userKey, bits, w, sub_word);
    for (int r = 0; r <= rounds; r++)
        compress_round_key(key->rd_key + 4 * r, reinterpret_cast<const unsigned char *>(w + 4 * r));
    key->rounds = rounds;
    KORVID_cleanse(w, sizeof(w));
    return 0;
}

int AES_set_decrypt_key(const unsigned char *userKey, const int bits, AES_KEY *key)
{
    return AES_set_encrypt_key(userKey, bits, key);
}

void AES_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key)
{
    kvd::aes::ct_ecb_encrypt(in, out, 16, key, AES_ENCRYPT);
}

void AES_decrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key)
{
    kvd::aes::ct_ecb_encrypt(in, out, 16, key, AES_DECRYPT);
}

} // extern "C"
