// SPDX-License-Identifier: Apache-2.0
/*
 * Engine tables: each algorithm family lists its implementations once, best
 * first, as {name, capability bits, function pointers}; the last row needs
 * nothing and is the portable code. The choice is made on first use and
 * cached with the capability words it was made from, so it is re-made only
 * when a word changes (the environment override, a test forcing an engine),
 * never decided again call by call.
 *
 * Platform conditionals decide which rows a table has; code that runs an
 * engine only ever calls through the chosen row.
 */
#ifndef KVD_INTERNAL_ENGINE_H
#define KVD_INTERNAL_ENGINE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/internal/cpucap.h"

namespace kvd::engine {

/*
 * Library tuning flags: a choice between engines that the capability bits
 * both allow, made from what the processor is rather than what it can run.
 */
inline constexpr uint32_t tune_armv8_rsa_neon = 0x1;

/* What the engines may use right now: the capability words as every routine reads them. */
struct Caps {
    uint32_t arm;  /* kvd_armcap within the hardware's bits */
    uint32_t x86;  /* kvd_x86cap, empty unless the SIMD baseline is allowed */
    uint32_t tune; /* tune_* flags */
};

inline Caps caps_now()
{
    const uint32_t arm = kvd_armcap & kvd_armcap_hw;
    return {arm, (arm & CPUCAP_NEON) != 0 ? kvd_x86cap : 0u,
            kvd_armv8_rsa_neon != 0 ? tune_armv8_rsa_neon : 0u};
}

/* One 32-bit key for a Caps: the capability bits any row can name fit in it whole. */
inline uint32_t caps_key(const Caps &c)
{
    return (c.arm & 0xFFu) | ((c.tune & 0xFu) << 8) | ((c.x86 & 0xFFFFFu) << 12);
}

/* The part of a row every family shares; enumerating tables needs nothing else. */
struct Row_head {
    const char *name; /* the engine's name: the strategy it runs ("x86_shani", "portable") */
    uint32_t arm;     /* kvd_armcap bits it needs (within the hardware's) */
    uint32_t x86;     /* kvd_x86cap bits it needs (honoured only with CPUCAP_NEON) */
    uint32_t tune;    /* tune_* flags it needs */

    constexpr bool usable(const Caps &c) const
    {
        return (c.arm & arm) == arm && (c.x86 & x86) == x86 && (c.tune & tune) == tune;
    }
};

template <class Fns>
struct Row : Row_head {
    Fns fns;
};

/*
 * A family's table and its cached choice. The cache holds the key of the
 * words the choice was made from (high half) and the row index plus one (low
 * half; 0: nothing chosen yet), in one word, so a reader never pairs a key
 * with another key's row. Choosing is idempotent, so racing threads at most
 * choose twice and store the same thing.
 */
class Family {
public:
    template <class R, size_t N>
    constexpr Family(const char *name, const R (&rows)[N])
        : name_(name), rows_(rows), count_(N), row_at_(&row_at<R>)
    {
        static_assert(N >= 1 && N < 255);
    }
    Family(const Family &) = delete;
    Family &operator=(const Family &) = delete;

    const char *name() const { return name_; }
    size_t size() const { return count_; }
    const Row_head &row(size_t i) const { return row_at_(rows_, i); }

    /* Index of the row in use for the current capability words. */
    size_t chosen() const
    {
        const Caps caps = caps_now();
        const uint32_t key = caps_key(caps);
        const uint64_t c = cache_.load(std::memory_order_relaxed);
        if (static_cast<uint32_t>(c >> 32) == key && static_cast<uint32_t>(c) != 0)
            return static_cast<uint32_t>(c) - 1;
        return choose(caps, key);
    }

private:
    template <class R>
    static const Row_head &row_at(const void *rows, size_t i)
    {
        return static_cast<const R *>(rows)[i];
    }
    size_t choose(const Caps &caps, uint32_t key) const;

    const char *name_;
    const void *rows_;
    size_t count_;
    const Row_head &(*row_at_)(const void *, size_t);
    mutable std::atomic<uint64_t> cache_{0};
};

/* The family's table with its rows' own function pointers. */
template <class Fns>
class Table : public Family {
public:
    template <size_t N>
    constexpr Table(const char *name, const Row<Fns> (&rows)[N]) : Family(name, rows), typed_(rows)
    {}

    /* The functions of the row in use. */
    const Fns &fns() const { return typed_[chosen()].fns; }

private:
    const Row<Fns> *typed_;
};

/* The families with accelerated engines; tests, benchmarks and "korvid speed" enumerate them. */
enum class Id : int { sha1, sha256, sha512, keccak, bn_mont, bn_exp, aes, ghash, aes_gcm, count };

/* The table of a family; null past the end. */
const Family *family(Id id);

/* Each family's table, defined beside its code. */
const Family &sha1_engines();
const Family &sha256_engines();
const Family &sha512_engines();
const Family &keccak_engines();
const Family &bn_mont_engines();
const Family &bn_exp_engines();
const Family &aes_engines();
const Family &ghash_engines();
const Family &aes_gcm_engines();
/* Looks a family up by its name ("sha256"); null when there is none. */
const Family *family(const char *name);

} // namespace kvd::engine

extern "C" {
/* Name of the engine a family runs with the current capability words ("portable" without one). */
const char *kvd_engine_name(const char *family);
}

#endif
