// SPDX-License-Identifier: Apache-2.0
/* Shared pieces of the EVP digest tests. */
#ifndef KORVID_TEST_EVP_UTIL_H
#define KORVID_TEST_EVP_UTIL_H

#include <korvid/evp.h>
#include <korvid/provider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvd_test {

using Bytes = std::vector<uint8_t>;

/* A library context with the default and legacy providers loaded, for every test of the suite. */
KVD_LIB_CTX *evp_test_libctx();

/* A fetched digest released at scope end. */
struct FetchedMd {
    EVP_MD *md = nullptr;
    FetchedMd(KVD_LIB_CTX *ctx, const char *name, const char *props = nullptr)
        : md(EVP_MD_fetch(ctx, name, props))
    {}
    ~FetchedMd() { EVP_MD_free(md); }
    FetchedMd(const FetchedMd &) = delete;
    FetchedMd &operator=(const FetchedMd &) = delete;
};

struct MdCtx {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
    MdCtx() = default;
    MdCtx(const MdCtx &) = delete;
    MdCtx &operator=(const MdCtx &) = delete;
};

/* The digest of msg in one EVP_Digest call (XOFs through EVP_DigestFinalXOF with outlen). */
Bytes evp_digest(const EVP_MD *md, const Bytes &msg, size_t outlen);

Bytes pattern_bytes(size_t len, uint32_t seed);

} // namespace kvd_test

#endif
