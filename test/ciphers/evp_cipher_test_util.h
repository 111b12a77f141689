// SPDX-License-Identifier: Apache-2.0
/* Small pieces the cipher interface tests share. */
#ifndef KORVID_TEST_EVP_CIPHER_UTIL_H
#define KORVID_TEST_EVP_CIPHER_UTIL_H

#include <vector>

#include <korvid/err.h>
#include <korvid/evp.h>

namespace kvd_test {

using CipherBytes = std::vector<unsigned char>;

/* The reason of the last queued error, clearing the queue. */
inline int last_cipher_reason()
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return ERR_GET_REASON(e);
}

/* A cipher context freed at scope end. */
struct CipherCtx {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx &) = delete;
    CipherCtx &operator=(const CipherCtx &) = delete;
};

} // namespace kvd_test

#endif
