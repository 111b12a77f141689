// SPDX-License-Identifier: Apache-2.0
/*
 * The FIPS 197 key expansion, written once for every engine: each supplies
 * its own SubWord (a Boolean circuit, aeskeygenassist, AESE). The words are
 * little-endian, so the round keys come out as the bytes every engine's
 * instructions take. Internal linkage: each engine compiles its own copy
 * with its own instruction sets.
 */
#ifndef KVD_AES_AES_SCHEDULE_H
#define KVD_AES_AES_SCHEDULE_H

#include <bit>
#include <cstdint>
#include <cstring>

#include <korvid/aes.h>

namespace {

static_assert(std::endian::native == std::endian::little, "the schedule's words are little-endian");

/* The checks every set_*_key makes: 0, or the failure value to return. */
inline int aes_key_args(const unsigned char *key, int bits, const AES_KEY *ks)
{
    if (key == nullptr || ks == nullptr)
        return -1;
    if (bits != 128 && bits != 192 && bits != 256)
        return -2;
    return 0;
}

/* Fills w with 4 * (rounds + 1) words and returns rounds; bits must have passed aes_key_args. */
template <class SubWord>
inline int aes_expand_key(const unsigned char *key, int bits, uint32_t *w, SubWord sub_word)
{
    const int nk = bits / 32, rounds = nk + 6, total = 4 * (rounds + 1);
    std::memcpy(w, key, 4 * static_cast<size_t>(nk));
    uint32_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            /* RotWord on a little-endian word is a right rotation by 8. */
            t = sub_word((t >> 8) | (t << 24)) ^ rcon;
            rcon = (rcon << 1) ^ (0x11b & (0 - (rcon >> 7)));
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    return rounds;
}

} // namespace

#endif
