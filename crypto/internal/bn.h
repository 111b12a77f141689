// SPDX-License-Identifier: Apache-2.0
/* What the layers above big numbers may ask of a BN_CTX. */
#ifndef KVD_INTERNAL_BN_H
#define KVD_INTERNAL_BN_H

#include <korvid/bn.h>

/* The library context a BN_CTX was made with (random numbers and digests come from it). */
extern "C" KVD_LIB_CTX *kvd_bn_get_libctx(BN_CTX *ctx);

#endif
