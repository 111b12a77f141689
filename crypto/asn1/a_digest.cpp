// SPDX-License-Identifier: Apache-2.0
/*
 * Digests of DER encodings.
 */
#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/evp.h>

#include "crypto/internal/err.h"

namespace {

// Takes ownership of der: it is freed on every path, and wiped before freeing once digested. A
// failed encoding (null, or a length not above 0) returns 0.
int digest_encoding(unsigned char *der, int len, const EVP_MD *type, unsigned char *md, unsigned int *mdlen)
{
    if (der == nullptr || len <= 0) {
        KORVID_free(der);
        return 0;
    }
    int ok = EVP_Digest(der, static_cast<size_t>(len), md, mdlen, type, nullptr);
    KORVID_clear_free(der, static_cast<size_t>(len));
    return ok;
}

} // namespace

extern "C" {

/* A static digest object is fetched by name from the default context inside EVP_Digest. */
KORVID_API int ASN1_item_digest(const ASN1_ITEM *it, const EVP_MD *type, void *asn, unsigned char *md,
                                unsigned int *len)
{
    unsigned char *der = nullptr;
    // ASN1_item_i2d allocates der; digest_encoding frees it.
    int n = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(asn), &der, it);
    return digest_encoding(der, n, type, md, len);
}

// Sizes the encoding with a first i2d call, encodes with a second, and fails if the two lengths
// differ.
KORVID_API int ASN1_digest(i2d_of_void *i2d, const EVP_MD *type, char *data, unsigned char *md,
                           unsigned int *len)
{
    int n = i2d(data, nullptr);
    if (n <= 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    auto *der = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(n)));
    if (der == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    unsigned char *p = der;
    if (i2d(data, &p) != n) {
        KORVID_free(der);
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return digest_encoding(der, n, type, md, len);
}

} // extern "C"
