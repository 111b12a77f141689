// SPDX-License-Identifier: Apache-2.0
/*
 * The public per-library loaders and the loader of every library's texts
 * run by the error-string initialisation stage.
 */
#include <korvid/err.h>

#include "crypto/err/err_local.h"
#include "crypto/internal/err.h"

namespace {

using Loader = int (*)(void);

#define KVD_ERR_LOADER_ENTRY(name) kvd_err_load_##name##_strings,
constexpr Loader all_loaders[] = {KVD_ERR_LIBRARIES(KVD_ERR_LOADER_ENTRY)};
#undef KVD_ERR_LOADER_ENTRY

} // namespace

namespace kvd {

int err_load_all_strings()
{
    for (Loader load : all_loaders) {
        if (!load())
            return 0;
    }
    return 1;
}

} // namespace kvd

extern "C" {

#define KVD_ERR_PUBLIC_LOADER(name)                                                                          \
    KORVID_API int ERR_load_##name##_strings(void)                                                           \
    {                                                                                                        \
        return kvd_err_load_##name##_strings();                                                              \
    }
KVD_ERR_LIBRARIES(KVD_ERR_PUBLIC_LOADER)
#undef KVD_ERR_PUBLIC_LOADER

} // extern "C"
