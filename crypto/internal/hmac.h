// SPDX-License-Identifier: Apache-2.0
/* HMAC pieces the providers build on. */
#ifndef KVD_INTERNAL_HMAC_H
#define KVD_INTERNAL_HMAC_H

#include <cstddef>

#include <korvid/evp.h>

/* Bytes of the TLS record header a record MAC covers: sequence, type, version, length. */
#define KVD_TLS_RECORD_HEADER_LEN 13

extern "C" {
/*
 * HMAC(key, header || data[0..data_len)) for a CBC record whose true length
 * data_len is secret: time and memory accesses depend only on max_len (the
 * public record size; data must be readable up to it) and on the digest.
 * Supports the SHA-1 and SHA-2 digests. out gets the digest size in *outl.
 * 0 for another digest or data_len > max_len.
 */
int kvd_hmac_tls_record_mac(const EVP_MD *md, const unsigned char *key, size_t keylen,
                            const unsigned char header[KVD_TLS_RECORD_HEADER_LEN], const unsigned char *data,
                            size_t data_len, size_t max_len, unsigned char *out, size_t *outl);
}

#endif
