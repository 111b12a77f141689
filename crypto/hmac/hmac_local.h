// SPDX-License-Identifier: Apache-2.0
/* The HMAC context record. */
#ifndef KVD_HMAC_LOCAL_H
#define KVD_HMAC_LOCAL_H

#include <cstddef>

#include <korvid/evp.h>
#include <korvid/sha.h>

namespace kvd::hmac {

/* A digest's low-level functions, over a State. */
struct Direct {
    size_t size;
    size_t block;
    size_t ctx_size; /* bytes of the State member in use: a restart copies no more */
    int (*init)(void *c);
    int (*update)(void *c, const void *data, size_t len);
    int (*final)(unsigned char *md, void *c);
};

union State {
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
};

} // namespace kvd::hmac

struct hmac_ctx_st {
    const EVP_MD *md;
    EVP_MD_CTX *md_ctx; /* working */
    EVP_MD_CTX *i_ctx;  /* keyed with the inner pad */
    EVP_MD_CTX *o_ctx;  /* keyed with the outer pad */
    /* When set, the three states below stand in for the digest contexts. */
    const kvd::hmac::Direct *direct;
    kvd::hmac::State d_work, d_inner, d_outer;
};

#endif
