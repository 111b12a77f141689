// SPDX-License-Identifier: Apache-2.0
/*
 * A provider for the cipher interface's tests: toy ciphers that record what
 * the interface hands them (lengths, parameters, calls), so each rule of the
 * interface can be checked on its own.
 */
#ifndef KORVID_TEST_EVP_CIPHER_TOY_H
#define KORVID_TEST_EVP_CIPHER_TOY_H

#include <korvid/core.h>
#include <korvid/evp.h>
#include <korvid/provider.h>

#include <cstddef>
#include <string>

namespace kvd_test {

/*
 * Ciphers of the "toy" provider:
 *   TOY-BLOCK  block 16, key 16 (fixed), IV 16, CBC mode numbering, can be copied
 *   TOY-VAR    as TOY-BLOCK with a settable key length
 *   TOY-STREAM block 1, key 32, no IV, stream mode, one-call function, cannot be copied
 *   TOY-AEAD   stream, every constant flag set and "alg_id_param" gettable
 *   TOY-MUTE   its constants cannot be read
 * Their transformation XORs the data with the key, so decryption is encryption.
 */
KVD_provider_init_fn toy_provider_init;

/* What the last toy call received; reset() before a case. */
struct ToyLog {
    int newctx = 0;
    int freectx = 0;
    int live = 0; /* algorithm contexts not yet freed */
    size_t init_keylen = 0;
    size_t init_ivlen = 0;
    bool init_key = false;
    bool init_iv = false;
    int init_enc = -1;
    size_t update_outsize = 0;
    size_t final_outsize = 0;
    int padding = -1;  /* last "padding" set */
    int use_bits = -1; /* last "use-bits" set */
    long set_ivlen = -1;
    size_t set_keylen = 0;
    std::string tlsaad;
    void reset() { *this = ToyLog{}; }
};
extern ToyLog toy_log;

/* A library context with only the toy provider loaded. */
KVD_LIB_CTX *toy_libctx();

/* What TOY-VAR and friends report as "tlsaadpad" after "tlsaad". */
constexpr size_t toy_tls_aad_pad = 24;

} // namespace kvd_test

#endif
