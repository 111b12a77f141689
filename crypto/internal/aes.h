// SPDX-License-Identifier: Apache-2.0
/*
 * The AES engines as the cipher layer sees them: one set of functions per
 * engine, chosen by capability from the "aes" engine table. A key schedule
 * belongs to the engine that built it: take every function from one Fns.
 *
 * Key layout of the x86_aesni, x86_vaes256, x86_vaes512 and armv8 rows (the
 * stitched GCM kernels read it directly): rd_key holds rounds + 1 round keys
 * of 16 bytes, in the order aesenc/aesenclast consume them; a decryption
 * schedule holds them in aesdec order, the inner ones through aesimc.
 * rounds is 10, 12 or 14. The portable row's layout is its own.
 */
#ifndef KVD_INTERNAL_AES_H
#define KVD_INTERNAL_AES_H

#include <cstddef>

#include <korvid/aes.h>
#include <korvid/modes.h>

namespace kvd::aes {

/* Whole XTS data units: key1 on the data, key2 on the tweak iv. */
using xts_fn = void (*)(const unsigned char *in, unsigned char *out, size_t len, const AES_KEY *key1,
                        const AES_KEY *key2, const unsigned char iv[16]);

struct Fns {
    int (*set_encrypt_key)(const unsigned char *key, int bits, AES_KEY *ks);
    int (*set_decrypt_key)(const unsigned char *key, int bits, AES_KEY *ks);
    block128_f encrypt;
    block128_f decrypt;
    /* Bulk functions; null where the engine has none and the generic mode runs over the block function. */
    ecb128_f ecb;
    cbc128_f cbc;
    ctr128_f ctr32;
    xts_fn xts_encrypt;
    xts_fn xts_decrypt;
};

/* The engine in use for the current capability words. */
const Fns &engine();

} // namespace kvd::aes

#endif
