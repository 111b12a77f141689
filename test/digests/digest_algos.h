// SPDX-License-Identifier: Apache-2.0
/*
 * Every low-level digest behind one type-erased face, so that one runner
 * serves them all, plus the capability configurations the vector tests
 * repeat under and the libgcrypt reference used for differential runs.
 */
#ifndef KORVID_TEST_DIGEST_ALGOS_H
#define KORVID_TEST_DIGEST_ALGOS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvd_test {

using Bytes = std::vector<uint8_t>;

struct DigestAlgo {
    const char *name;
    size_t ctx_size;
    size_t block; /* the unit the buffering works in */
    size_t out;   /* default output length */
    bool xof;     /* final takes any output length */
    int gcry; /* libgcrypt's id for the same function; 0 none (or no libgcrypt here), -1 built here from libgcrypt's parts */
    uint32_t caps; /* capability bits whose routines it may run */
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
 * A setting of the capability word: every routine on, one accelerated
 * routine alone, everything portable. Configurations needing hardware the
 * machine lacks are skipped.
 */
struct EngineConfig {
    const char *name;
    uint32_t bits; /* the word to run with; all_on keeps the detected one */
    bool all_on;
    uint32_t x86_off = 0; /* x86 features hidden meanwhile, to reach the routine for lesser processors */
};
std::vector<EngineConfig> engine_configs();
/* Whether the configuration picks other routines for a than every routine on does. */
bool engine_config_matters(const EngineConfig &c, const DigestAlgo &a);
std::string engine_config_name(const ::testing::TestParamInfo<EngineConfig> &info);

/* Installs a configuration for its lifetime; the detected word comes back afterwards. */
class EngineScope {
public:
    explicit EngineScope(const EngineConfig &c);
    ~EngineScope();
    EngineScope(const EngineScope &) = delete;
    EngineScope &operator=(const EngineScope &) = delete;
    /* False when the processor lacks what the configuration selects (nothing was changed). */
    bool supported() const { return supported_; }

private:
    uint32_t saved_;
    uint32_t saved_x86_;
    bool supported_ = true;
};

/* Skips the test when the configuration cannot run here. */
#define KVD_ENGINE_SCOPE(var, config)                                                                        \
    ::kvd_test::EngineScope var(config);                                                                     \
    if (!var.supported())                                                                                    \
    GTEST_SKIP() << "this processor lacks the routine " << (config).name << " selects"

} // namespace kvd_test

#endif
