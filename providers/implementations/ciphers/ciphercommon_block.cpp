// SPDX-License-Identifier: Apache-2.0
/*
 * Block buffering, PKCS#7 padding, and the CBC record unpadding of TLS. Everything after
 * decryption runs in time that depends only on public lengths: a padding oracle would give the
 * plaintext away.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/rand.h>

#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/implementations/ciphers/ciphercommon.h"

namespace {

constexpr size_t max_mac_size = 64;
/* The last bytes of a record that may hold padding: 255 padding bytes and the length byte. */
constexpr size_t max_padding_scan = 256;

using kvd::ct_eq;
using kvd::ct_ge;
using kvd::ct_lt;
using kvd::ct_select;

/*
 * Copies the MAC that ends at origreclen - padding out of the record into mac, reading the same
 * bytes whatever the padding was: the last mac_size + 256 bytes are read into a rotating buffer,
 * which is then rotated into place with a fixed access pattern.
 */
void extract_mac_ct(unsigned char *mac, const unsigned char *rec, size_t origreclen, size_t reclen,
                    size_t mac_size)
{
    alignas(64) unsigned char rotated_mac[max_mac_size] = {};
    size_t mac_end = reclen;
    size_t mac_start = mac_end - mac_size;
    size_t scan_start = 0;
    if (origreclen > mac_size + max_padding_scan)
        scan_start = origreclen - (mac_size + max_padding_scan);

    size_t in_mac = 0;
    size_t rotate_offset = 0;
    for (size_t i = scan_start, j = 0; i < origreclen; i++) {
        size_t mac_started = ct_eq<size_t>(i, mac_start);
        size_t mac_ended = ct_lt<size_t>(i, mac_end);
        unsigned char b = rec[i];
        in_mac |= mac_started;
        in_mac &= mac_ended;
        rotate_offset |= j & mac_started;
        rotated_mac[j++] |= static_cast<unsigned char>(b & in_mac);
        j &= ct_lt<size_t>(j, mac_size);
    }

    /* Rotate by rotate_offset, touching every byte for every output position. */
    for (size_t i = 0; i < mac_size; i++) {
        unsigned char out = 0;
        for (size_t j = 0; j < mac_size; j++)
            out |= static_cast<unsigned char>(rotated_mac[j] & ct_eq<size_t>(j, rotate_offset));
        mac[i] = out;
        rotate_offset++;
        rotate_offset &= ct_lt<size_t>(rotate_offset, mac_size);
    }
    KORVID_cleanse(rotated_mac, sizeof(rotated_mac));
}

/*
 * With the padding verdict good (all ones or zero), strips the MAC: into a fresh buffer with a
 * random substitute when the padding was bad, so the record layer's MAC check fails in the same
 * time as a forged MAC.
 */
int ssl3_cbc_copy_mac(size_t *reclen, size_t origreclen, unsigned char *recdata, unsigned char **mac,
                      int *alloced, size_t block_size, size_t mac_size, size_t good, KVD_LIB_CTX *libctx)
{
    if (mac_size > max_mac_size || origreclen < mac_size)
        return 0;
    if (mac_size == 0)
        return good != 0 ? 1 : 0;

    *reclen -= mac_size;
    if (block_size == 1) {
        /* No padding: the MAC's position is public. */
        if (mac != nullptr)
            *mac = &recdata[*reclen];
        if (alloced != nullptr)
            *alloced = 0;
        return 1;
    }

    unsigned char randmac[max_mac_size];
    if (RAND_bytes_ex(libctx, randmac, mac_size, 0) <= 0)
        return 0;
    if (mac == nullptr || alloced == nullptr)
        return 0;
    auto *out = static_cast<unsigned char *>(KORVID_malloc(mac_size));
    if (out == nullptr)
        return 0;
    *mac = out;
    *alloced = 1;

    unsigned char extracted[max_mac_size];
    extract_mac_ct(extracted, recdata, origreclen, *reclen + mac_size, mac_size);
    for (size_t i = 0; i < mac_size; i++)
        out[i] = ct_select<unsigned char>(static_cast<unsigned char>(good), extracted[i], randmac[i]);
    KORVID_cleanse(extracted, sizeof(extracted));
    return 1;
}

} // namespace

extern "C" {

size_t kvd_cipher_fillblock(unsigned char *buf, size_t *buflen, size_t blocksize, const unsigned char **in,
                            size_t *inlen)
{
    size_t blockmask = ~(blocksize - 1);
    size_t bufremain = blocksize - *buflen;
    if (*inlen < bufremain)
        bufremain = *inlen;
    std::memcpy(buf + *buflen, *in, bufremain);
    *in += bufremain;
    *inlen -= bufremain;
    *buflen += bufremain;
    return *inlen & blockmask;
}

int kvd_cipher_trailingdata(unsigned char *buf, size_t *buflen, size_t blocksize, const unsigned char **in,
                            size_t *inlen)
{
    if (*inlen == 0)
        return 1;
    if (*buflen + *inlen > blocksize) {
        KVD_RAISE(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    std::memcpy(buf + *buflen, *in, *inlen);
    *buflen += *inlen;
    *inlen = 0;
    return 1;
}

void kvd_cipher_padblock(unsigned char *buf, size_t *buflen, size_t blocksize)
{
    unsigned char pad = static_cast<unsigned char>(blocksize - *buflen);
    for (size_t i = *buflen; i < blocksize; i++)
        buf[i] = pad;
}

int kvd_cipher_unpadblock(unsigned char *buf, size_t *buflen, size_t blocksize)
{
    if (*buflen != blocksize || blocksize == 0 || blocksize > 256) {
        KVD_RAISE(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    /* Whether the padding is good is the one secret bit we reveal, and only at the end. */
    size_t pad = buf[blocksize - 1];
    size_t good = ~ct_eq<size_t>(pad, 0) & ~ct_lt<size_t>(blocksize, pad);
    for (size_t i = 0; i < blocksize; i++) {
        size_t in_pad = ct_lt<size_t>(blocksize - 1 - i, pad);
        good &= ~in_pad | ct_eq<size_t>(buf[i], pad);
    }
    good = kvd::value_barrier(good);
    KVD_CT_UNPOISON(&good, sizeof(good));
    if (good == 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_BAD_DECRYPT);
        return 0;
    }
    KVD_CT_UNPOISON(&pad, sizeof(pad));
    *buflen = blocksize - pad;
    return 1;
}

int ssl3_cbc_remove_padding_and_mac(size_t *reclen, size_t origreclen, unsigned char *recdata,
                                    unsigned char **mac, int *alloced, size_t block_size, size_t mac_size,
                                    KVD_LIB_CTX *libctx)
{
    if (mac_size + 1 > *reclen)
        return 0;
    size_t padding_length = recdata[*reclen - 1];
    size_t good = ct_ge<size_t>(*reclen, padding_length + 1 + mac_size);
    good &= ct_ge<size_t>(block_size, padding_length + 1);
    *reclen -= good & (padding_length + 1);
    return ssl3_cbc_copy_mac(reclen, origreclen, recdata, mac, alloced, block_size, mac_size, good, libctx);
}

int tls1_cbc_remove_padding_and_mac(size_t *reclen, size_t origreclen, unsigned char *recdata,
                                    unsigned char **mac, int *alloced, size_t block_size, size_t mac_size,
                                    int aead, KVD_LIB_CTX *libctx)
{
    size_t good = ~size_t(0);
    if (block_size != 1) {
        if (mac_size + 1 > *reclen)
            return 0;
        size_t padding_length = recdata[*reclen - 1];
        if (aead) {
            /* Padding is already checked by the AEAD's own tag. */
            *reclen -= padding_length + 1 + mac_size;
            return 1;
        }
        good = ct_ge<size_t>(*reclen, mac_size + padding_length + 1);
        /* The record's length is public until the padding is taken off: read it once. */
        const size_t end = *reclen;
        size_t to_check = max_padding_scan;
        if (to_check > end)
            to_check = end;
        for (size_t i = 0; i < to_check; i++) {
            /* Behind a barrier, or the compiler turns the masking into a branch on the padding byte. */
            const size_t mask = kvd::value_barrier(ct_ge<size_t>(padding_length, i)) & 0xff;
            /* The index behind a barrier too: left open, the compiler derives it from the padding length. */
            unsigned char b = recdata[kvd::value_barrier(end - 1 - i)];
            /* In the padding, each byte must equal the length byte. */
            good &= ~(mask & (padding_length ^ b));
        }
        /* Only the low byte of good carries the verdict so far; spread it over the word. */
        good = ct_eq<size_t>(good & 0xff, 0xff);
        *reclen -= good & (padding_length + 1);
    }
    return ssl3_cbc_copy_mac(reclen, origreclen, recdata, mac, alloced, block_size, mac_size, good, libctx);
}

int kvd_cipher_tlsunpadblock(KVD_LIB_CTX *libctx, unsigned int tlsversion, unsigned char *buf, size_t *buflen,
                             size_t blocksize, unsigned char **mac, int *alloced, size_t macsize, int aead)
{
    switch (tlsversion) {
    case KVD_SSL3_VERSION:
        return ssl3_cbc_remove_padding_and_mac(buflen, *buflen, buf, mac, alloced, blocksize, macsize,
                                               libctx);
    case KVD_TLS1_2_VERSION:
    case KVD_DTLS1_2_VERSION:
    case KVD_TLS1_1_VERSION:
    case KVD_DTLS1_VERSION:
    case KVD_DTLS1_BAD_VER:
        /* The explicit IV is the first block and is not part of the payload. */
        if (blocksize >= *buflen)
            return 0;
        buf += blocksize;
        *buflen -= blocksize;
        [[fallthrough]];
    case KVD_TLS1_VERSION:
        return tls1_cbc_remove_padding_and_mac(buflen, *buflen, buf, mac, alloced, blocksize, macsize, aead,
                                               libctx);
    default:
        return 0;
    }
}

} // extern "C"
