// SPDX-License-Identifier: Apache-2.0
/*
 * The digest a MAC or KDF runs on, loaded from its "digest" and "properties"
 * parameters: fetched in the provider's library context, else a static digest
 * of the same name when the name fetches nothing.
 */
#ifndef KVD_PROVIDERS_PROV_DIGEST_H
#define KVD_PROVIDERS_PROV_DIGEST_H

#include <korvid/core.h>
#include <korvid/evp.h>

namespace kvd::prov {

struct Digest_holder {
    /* Zero (as the zeroed contexts that hold one start) means none. */
    const EVP_MD *md;
    EVP_MD *fetched; /* the reference held, when md was fetched */

    void reset();
    /* A second reference to the same digest. */
    [[nodiscard]] bool copy_from(const Digest_holder &src);
    /*
     * Applies "digest" (with "properties") when params has it: 1 when absent
     * or loaded, 0 when the name is unknown or not a string.
     */
    [[nodiscard]] int load_from_params(const KVD_PARAM params[], KVD_LIB_CTX *libctx);
    /* Fetches name directly (an algorithm fixed by the implementation). */
    [[nodiscard]] bool fetch(KVD_LIB_CTX *libctx, const char *name, const char *propq);
};

/* Reads an octet-string parameter into a fresh secure or plain allocation, replacing *buf. */
[[nodiscard]] int set_octets(unsigned char **buf, size_t *len, const KVD_PARAM *p, bool secure = false);
/* A copy of src (nothing when src is NULL) as set_octets would make it. */
[[nodiscard]] bool dup_octets(unsigned char **dst, size_t *dlen, const unsigned char *src, size_t slen,
                              bool secure = false);
/* Frees what set_octets made, wiping it. */
void free_octets(unsigned char **buf, size_t *len, bool secure = false);
/* Appends every "key" parameter's octets (each may repeat) to buf, up to max bytes in total. */
[[nodiscard]] int append_octets(unsigned char **buf, size_t *len, const KVD_PARAM params[], const char *key,
                                size_t max);
/* The library context of a provider context. */
KVD_LIB_CTX *libctx_of(void *provctx);

} // namespace kvd::prov

#endif
