// SPDX-License-Identifier: Apache-2.0
/*
 * Key checks and the ECB and CBC forms of DES and triple DES, over the
 * block functions of des_ct.cpp. Keys are secrets, so parity is computed by
 * folding rather than looked up, and the weak-key search reads every entry.
 */
#include <cstdint>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/des.h>

#include "crypto/internal/constant_time.h"
#include "crypto/internal/md_engine.h"

namespace {

/* The four weak and twelve semi-weak keys, with odd parity. */
constexpr uint64_t weak_keys[16] = {
    0x0101010101010101ull, 0xFEFEFEFEFEFEFEFEull, 0xE0E0E0E0F1F1F1F1ull, 0x1F1F1F1F0E0E0E0Eull,
    0x011F011F010E010Eull, 0x1F011F010E010E01ull, 0x01E001E001F101F1ull, 0xE001E001F101F101ull,
    0x01FE01FE01FE01FEull, 0xFE01FE01FE01FE01ull, 0x1FE01FE00EF10EF1ull, 0xE01FE01FF10EF10Eull,
    0x1FFE1FFE0EFE0EFEull, 0xFE1FFE1FFE0EFE0Eull, 0xE0FEE0FEF1FEF1FEull, 0xFEE0FEE0FEF1FEF1ull,
};

using kvd::md::load_be64;

/* The key with every byte's low bit replaced by its odd-parity bit. */
uint64_t with_odd_parity(uint64_t k)
{
    uint64_t p = k ^ (k >> 4);
    p ^= p >> 2;
    p ^= p >> 1;
    /* Bit 0 of each byte of p is now the parity of the whole byte. */
    constexpr uint64_t low_bits = 0x0101010101010101ull;
    const uint64_t upper_parity = (p ^ k) & low_bits;
    return (k & ~low_bits) | (upper_parity ^ low_bits);
}

/* Reads the eight bytes of a block into two words, the form DES_encrypt1 takes. */
void load_words(DES_LONG d[2], const unsigned char *p)
{
    d[0] = kvd::md::load_le32(p);
    d[1] = kvd::md::load_le32(p + 4);
}

void store_words(unsigned char *p, const DES_LONG d[2])
{
    kvd::md::store_le32(p, d[0]);
    kvd::md::store_le32(p + 4, d[1]);
}

/* Up to 8 bytes of a final partial block, zero-padded. */
void load_partial(DES_LONG d[2], const unsigned char *p, size_t n)
{
    unsigned char block[8] = {};
    std::memcpy(block, p, n);
    load_words(d, block);
    KORVID_cleanse(block, sizeof(block));
}

/*
 * CBC over any block function of the DES_encrypt1 form: whole blocks, then
 * a final partial one as the header describes.
 */
template <class Encrypt, class Decrypt>
void cbc(const unsigned char *in, unsigned char *out, long length, DES_cblock *ivec, int enc, Encrypt encrypt,
         Decrypt decrypt)
{
    DES_LONG iv[2], d[2];
    load_words(iv, *ivec);
    size_t left = length > 0 ? static_cast<size_t>(length) : 0;
    while (left > 0) {
        const size_t n = left < 8 ? left : 8;
        DES_LONG c[2];
        /* A ciphertext is whole blocks, so decryption always reads eight bytes. */
        if (n == 8 || !enc)
            load_words(c, in);
        else
            load_partial(c, in, n);
        if (enc) {
            d[0] = c[0] ^ iv[0];
            d[1] = c[1] ^ iv[1];
            encrypt(d);
            store_words(out, d);
            iv[0] = d[0];
            iv[1] = d[1];
        } else {
            d[0] = c[0];
            d[1] = c[1];
            decrypt(d);
            d[0] ^= iv[0];
            d[1] ^= iv[1];
            iv[0] = c[0];
            iv[1] = c[1];
            unsigned char block[8];
            store_words(block, d);
            std::memcpy(out, block, n);
            KORVID_cleanse(block, sizeof(block));
        }
        in += n;
        out += 8;
        left -= n;
    }
    store_words(*ivec, iv);
    KORVID_cleanse(d, sizeof(d));
}

} // namespace

extern "C" {

void DES_set_odd_parity(DES_cblock *key)
{
    kvd::md::store_be64(*key, with_odd_parity(load_be64(*key)));
}

int DES_check_key_parity(const_DES_cblock *key)
{
    const uint64_t k = load_be64(*key);
    return static_cast<int>(kvd::ct_eq(k, with_odd_parity(k)) & 1);
}

int DES_is_weak_key(const_DES_cblock *key)
{
    const uint64_t k = load_be64(*key);
    uint64_t found = 0;
    for (uint64_t weak : weak_keys)
        found |= kvd::ct_eq(k, weak);
    return static_cast<int>(found & 1);
}

int DES_set_key_checked(const_DES_cblock *key, DES_key_schedule *schedule)
{
    if (!DES_check_key_parity(key))
        return -1;
    if (DES_is_weak_key(key))
        return -2;
    DES_set_key_unchecked(key, schedule);
    return 0;
}

int DES_set_key(const_DES_cblock *key, DES_key_schedule *schedule)
{
    DES_set_key_unchecked(key, schedule);
    return 0;
}

int DES_key_sched(const_DES_cblock *key, DES_key_schedule *schedule)
{
    return DES_set_key(key, schedule);
}

void DES_ecb_encrypt(const_DES_cblock *input, DES_cblock *output, DES_key_schedule *ks, int enc)
{
    DES_LONG d[2];
    load_words(d, *input);
    DES_encrypt1(d, ks, enc);
    store_words(*output, d);
    KORVID_cleanse(d, sizeof(d));
}

void DES_ecb3_encrypt(const_DES_cblock *input, DES_cblock *output, DES_key_schedule *ks1,
                      DES_key_schedule *ks2, DES_key_schedule *ks3, int enc)
{
    DES_LONG d[2];
    load_words(d, *input);
    if (enc)
        DES_encrypt3(d, ks1, ks2, ks3);
    else
        DES_decrypt3(d, ks1, ks2, ks3);
    store_words(*output, d);
    KORVID_cleanse(d, sizeof(d));
}

void DES_ncbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                      DES_key_schedule *schedule, DES_cblock *ivec, int enc)
{
    cbc(
        input, output, length, ivec, enc, [schedule](DES_LONG *d) { DES_encrypt1(d, schedule, DES_ENCRYPT); },
        [schedule](DES_LONG *d) { DES_encrypt1(d, schedule, DES_DECRYPT); });
}

void DES_ede3_cbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                          DES_key_schedule *ks1, DES_key_schedule *ks2, DES_key_schedule *ks3,
                          DES_cblock *ivec, int enc)
{
    cbc(
        input, output, length, ivec, enc, [=](DES_LONG *d) { DES_encrypt3(d, ks1, ks2, ks3); },
        [=](DES_LONG *d) { DES_decrypt3(d, ks1, ks2, ks3); });
}

} // extern "C"
