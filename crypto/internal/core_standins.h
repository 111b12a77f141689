/*
 * Stand-ins the library-context and provider core calls until the pieces it
 * reaches exist (listed in docs/stand-ins.md with what replaces each).
 */
#ifndef KVD_INTERNAL_CORE_STANDINS_H
#define KVD_INTERNAL_CORE_STANDINS_H

#include <cstddef>

#include <korvid/types.h>

typedef struct kvd_namemap_st KVD_NAMEMAP;

namespace kvd::standin {
/* Loading a configuration file into a context. */
int conf_load_file(KVD_LIB_CTX *ctx, const char *file);
/* Core functions 11 and 12: the object-identifier registry. */
int obj_add_sigid(const char *sign_name, const char *digest_name, const char *pkey_name);
int obj_create(const char *oid, const char *sn, const char *ln);
/* Core function 100: the context's self-test callback. */
void self_test_get_callback(KVD_LIB_CTX *ctx, void (**cb)(void), void **cbarg);
/* Core functions 101-104: seed material for providers. */
size_t get_entropy(const void *handle, unsigned char **pout, int entropy, size_t min_len, size_t max_len);
void cleanup_entropy(const void *handle, unsigned char *buf, size_t len);
size_t get_nonce(const void *handle, unsigned char **pout, size_t min_len, size_t max_len, const void *salt,
                 size_t salt_len);
void cleanup_nonce(const void *handle, unsigned char *buf, size_t len);
/* Fills a context's name map from the legacy cipher, digest and key-type tables. */
int namemap_harvest_legacy(KVD_NAMEMAP *namemap);
}

#endif
