// SPDX-License-Identifier: Apache-2.0
/* Dispatch tables of the built-in MACs, named by the providers' algorithm tables. */
#ifndef KVD_PROVIDERS_MACS_H
#define KVD_PROVIDERS_MACS_H

#include <korvid/core.h>

extern const KVD_DISPATCH_ENTRY kvd_hmac_functions[];
extern const KVD_DISPATCH_ENTRY kvd_kmac128_functions[];
extern const KVD_DISPATCH_ENTRY kvd_kmac256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_poly1305_functions[];
extern const KVD_DISPATCH_ENTRY kvd_siphash_functions[];
extern const KVD_DISPATCH_ENTRY kvd_blake2bmac_functions[];
extern const KVD_DISPATCH_ENTRY kvd_blake2smac_functions[];

#endif
