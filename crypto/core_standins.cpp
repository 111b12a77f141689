// SPDX-License-Identifier: Apache-2.0
/*
 * Stand-ins for what the provider core reaches before it exists (see
 * docs/stand-ins.md). Each one is the least that keeps the core's contract:
 * a missing seed source gives no seed, an unread file is a failure.
 */
#include <korvid/err.h>

#include "crypto/internal/core_standins.h"
#include "crypto/internal/err.h"

namespace kvd::standin {

int conf_load_file(KVD_LIB_CTX *, const char *)
{
    KVD_RAISE(ERR_LIB_CONF, ERR_R_UNSUPPORTED);
    return 0;
}

void self_test_get_callback(KVD_LIB_CTX *, void (**cb)(void), void **cbarg)
{
    if (cb != nullptr)
        *cb = nullptr;
    if (cbarg != nullptr)
        *cbarg = nullptr;
}

size_t get_entropy(const void *, unsigned char **pout, int, size_t, size_t)
{
    if (pout != nullptr)
        *pout = nullptr;
    return 0;
}

void cleanup_entropy(const void *, unsigned char *, size_t) {}

size_t get_nonce(const void *, unsigned char **pout, size_t, size_t, const void *, size_t)
{
    if (pout != nullptr)
        *pout = nullptr;
    return 0;
}

void cleanup_nonce(const void *, unsigned char *, size_t) {}

} // namespace kvd::standin
