// SPDX-License-Identifier: Apache-2.0
/* PBKDF2 with HMAC, for the KDFs built on it. */
#ifndef KVD_PROVIDERS_KDFS_PBKDF2_H
#define KVD_PROVIDERS_KDFS_PBKDF2_H

#include <cstddef>
#include <cstdint>

#include <korvid/evp.h>

extern "C" {
/* 1, or 0 with the output wiped; keylen must stay below 2^32 - 1 digest blocks. */
int kvd_pbkdf2_hmac(const EVP_MD *md, const unsigned char *pass, size_t pass_len, const unsigned char *salt,
                    size_t salt_len, uint64_t iter, unsigned char *key, size_t keylen);
}

#endif
