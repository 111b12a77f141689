// SPDX-License-Identifier: Apache-2.0
/*
 * Choosing a family's engine, and the families by id and by name.
 */
#include <cstring>
#include <iterator>

#include "crypto/internal/engine.h"

namespace kvd::engine {

size_t Family::choose(const Caps &caps, uint32_t key) const
{
    size_t i = 0;
    /* The last row needs nothing, so the walk always ends on a row. */
    while (i + 1 < count_ && !row(i).usable(caps))
        i++;
    cache_.store((uint64_t(key) << 32) | uint64_t(i + 1), std::memory_order_relaxed);
    return i;
}

namespace {

/* By Id, in the enumeration's order. */
constexpr const Family &(*tables[])() = {sha1_engines,   sha256_engines,  sha512_engines,
                                         keccak_engines, bn_mont_engines, bn_exp_engines,
                                         aes_engines,    ghash_engines,   aes_gcm_engines};
static_assert(std::size(tables) == static_cast<size_t>(Id::count));

} // namespace

const Family *family(Id id)
{
    const auto i = static_cast<size_t>(id);
    return i < std::size(tables) ? &tables[i]() : nullptr;
}

const Family *family(const char *name)
{
    for (int i = 0; i < static_cast<int>(Id::count); i++) {
        const Family *f = family(static_cast<Id>(i));
        if (std::strcmp(f->name(), name) == 0)
            return f;
    }
    return nullptr;
}

} // namespace kvd::engine

extern "C" const char *kvd_engine_name(const char *family)
{
    const kvd::engine::Family *f = family == nullptr ? nullptr : kvd::engine::family(family);
    if (f == nullptr)
        return nullptr;
    return f->row(f->chosen()).name;
}
