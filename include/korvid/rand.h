// SPDX-License-Identifier: Apache-2.0
/*
 * Random bytes from a library context's generators: 1 on success, 0 on failure (a negative num
 * for the short forms also returns 0). A null context is the default context.
 */
#ifndef KORVID_RAND_H
#define KORVID_RAND_H

#include <stddef.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* num bytes from ctx's public generator at the given security strength in bits. */
KORVID_API int RAND_bytes_ex(KVD_LIB_CTX *ctx, unsigned char *buf, size_t num, unsigned int strength);
/* As RAND_bytes_ex from the private generator: use it for keys and other secrets. */
KORVID_API int RAND_priv_bytes_ex(KVD_LIB_CTX *ctx, unsigned char *buf, size_t num, unsigned int strength);
KORVID_API int RAND_bytes(unsigned char *buf, int num);
KORVID_API int RAND_priv_bytes(unsigned char *buf, int num);

KORVID_END_DECLS

#endif
