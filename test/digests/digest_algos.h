// SPDX-License-Identifier: Apache-2.0
/*
 * Every low-level digest behind one type-erased face, so that one runner
 * serves them all, plus the engines the vector tests repeat under and the
 * libgcrypt reference used for differential runs.
 */
#ifndef KORVID_TEST_DIGEST_ALGOS_H
#define KORVID_TEST_DIGEST_ALGOS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/engines.h"

namespace kvd_test {

using Bytes = std::vector<uint8_t>;

struct DigestAlgo {
    const char *name;
    size_t ctx_size;
    size_t block; /* the unit the buffering works in */
    size_t out;   /* default output length */
    bool xof;     /* final takes any output length */
    int gcry; /* libgcrypt's id for the same function; 0 none (or no libgcrypt here), -1 built here from libgcrypt's parts */
    kvd::engine::Id family; /* the engine table its blocks go through; Id::count for none */
    int (*init)(void *ctx);
    int (*update)(void *ctx, const void *data, size_t len);
    /* Writes outlen bytes; outlen must be out unless xof. */
    int (*final)(unsigned char *md, void *ctx, size_t outlen);
};

const std::vector<DigestAlgo> &digest_algos();
const DigestAlgo &digest_algo(const std::string &name);

/* A context with room and alignment for any of them. */
struct DigestCtx {
    alignas(16) unsigned char bytes[512];
};

Bytes digest(const DigestAlgo &a, const uint8_t *msg, size_t len, size_t outlen);
inline Bytes digest(const DigestAlgo &a, const Bytes &msg, size_t outlen)
{
    return digest(a, msg.data(), msg.size(), outlen);
}

/* libgcrypt's answer for the same input (for MD5-SHA1 the two halves joined, for MDC-2 reference_mdc2 with pad type 1). */
Bytes reference_digest(const DigestAlgo &a, const uint8_t *msg, size_t len, size_t outlen);

/*
 * libgcrypt's digest gcry_algo of msg, keyed with key when it is not empty
 * (BLAKE2). A cross build may have no libgcrypt for its target: the cases
 * that call this are then compiled out (KORVID_TEST_HAVE_GCRYPT unset).
 */
Bytes gcrypt_digest(int gcry_algo, const Bytes &key, const Bytes &msg, size_t outlen);

/* MDC-2 of msg with pad type 1 or 2, built on libgcrypt's DES. */
Bytes reference_mdc2(Bytes msg, int pad_type);

/* One block in place through libgcrypt's DES (8-byte key) or triple DES (24-byte key), weak keys allowed. */
void gcrypt_des_ecb(const uint8_t *key, size_t keylen, uint8_t *block, bool encrypt);

bool all_zero(const void *p, size_t n);

/* Deterministic filler so a failure can be replayed. */
Bytes pattern(size_t len, uint32_t seed);

/*
 * The engines a digest's tests repeat under: everything on, then each
 * engine of its family this processor runs, alone (the portable one last).
 * A digest with no family runs once, everything on.
 */
using EngineConfig = Engine;
std::vector<EngineConfig> engine_configs(const DigestAlgo &a);

} // namespace kvd_test

#endif
