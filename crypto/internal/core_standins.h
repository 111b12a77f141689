// SPDX-License-Identifier: Apache-2.0
/*
 * Stand-ins the library-context and provider core calls until the pieces it
 * reaches exist (listed in docs/stand-ins.md with what replaces each).
 */
#ifndef KVD_INTERNAL_CORE_STANDINS_H
#define KVD_INTERNAL_CORE_STANDINS_H

#include <cstddef>

#include <korvid/types.h>

namespace kvd::standin {
/* Loading a configuration file into a context. */
int conf_load_file(KVD_LIB_CTX *ctx, const char *file);
/* Core function 100: the context's self-test callback. */
void self_test_get_callback(KVD_LIB_CTX *ctx, void (**cb)(void), void **cbarg);
/* Core functions 101-104: seed material for providers. */
size_t get_entropy(const void *handle, unsigned char **pout, int entropy, size_t min_len, size_t max_len);
void cleanup_entropy(const void *handle, unsigned char *buf, size_t len);
size_t get_nonce(const void *handle, unsigned char **pout, size_t min_len, size_t max_len, const void *salt,
                 size_t salt_len);
void cleanup_nonce(const void *handle, unsigned char *buf, size_t len);
}

#endif
