// SPDX-License-Identifier: Apache-2.0
/* The null cipher: output equals input. */
#include <cstring>

#include <korvid/obj_mac.h>

#include "crypto/evp/evp_cipher_static.h"

namespace {

int null_init(EVP_CIPHER_CTX *, const unsigned char *, const unsigned char *, int)
{
    return 1;
}

// memmove copes with overlapping buffers. The copy is skipped when working in place or on empty
// input.
int null_cipher(EVP_CIPHER_CTX *, unsigned char *out, const unsigned char *in, size_t len)
{
    if (out != in && len != 0)
        std::memmove(out, in, len);
    return 1;
}

constexpr kvd::evp_static::Legacy null_legacy = {null_init, null_cipher};

} // namespace

extern "C" {
// Block size 1, key and IV length 0, no NID, and an init that accepts anything.
KVD_STATIC_CIPHER(EVP_enc_null, NID_undef, 1, 0, 0, 0, null_legacy)
}
