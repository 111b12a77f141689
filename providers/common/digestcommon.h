// SPDX-License-Identifier: Apache-2.0
/*
 * What every provider digest shares: its four constants reported through
 * one get_params, and the descriptors of those constants.
 */
#ifndef KVD_PROVIDERS_DIGESTCOMMON_H
#define KVD_PROVIDERS_DIGESTCOMMON_H

#include <cstddef>

#include <korvid/core.h>

#define KVD_DIGEST_FLAG_XOF 0x0001UL
#define KVD_DIGEST_FLAG_ALGID_ABSENT 0x0002UL

extern "C" {
/*
 * Sets "blocksize", "size", "xof" and "algid-absent" where params asks for
 * them; 0 with "failed to set parameter" when one cannot be set.
 */
int kvd_digest_default_get_params(KVD_PARAM params[], size_t blksz, size_t paramsz, unsigned long flags);
/* Answers "engine" with the engine the family named runs now ("sha256", "keccak"). */
int kvd_prov_engine_get_params(KVD_PARAM params[], const char *family);
const KVD_PARAM *kvd_digest_default_gettable_params(void *provctx);

/*
 * Digest contexts come from a few parked, wiped blocks before the heap: a
 * one-shot digest of a short message otherwise spends as long in malloc and
 * free as in the compression function. Blocks are zero when handed out and
 * wiped before they are parked; the providers' teardown returns them.
 */
void *kvd_digest_ctx_zalloc(size_t size);
void kvd_digest_ctx_clear_free(void *ctx, size_t size);
void kvd_digest_ctx_cache_flush(void);
}

#endif
