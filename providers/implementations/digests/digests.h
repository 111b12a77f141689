// SPDX-License-Identifier: Apache-2.0
/* Dispatch tables of the built-in digests, named by the providers' algorithm tables. */
#ifndef KVD_PROVIDERS_DIGESTS_H
#define KVD_PROVIDERS_DIGESTS_H

#include <korvid/core.h>

// Each table is defined in a digest source file as the common digest entries closed by
// KVD_DISPATCH_END. Those files include this header, whose extern gives the const arrays external
// linkage.
extern const KVD_DISPATCH_ENTRY kvd_sha1_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha224_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha384_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha512_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha512_224_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha512_256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha3_224_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha3_256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha3_384_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sha3_512_functions[];
// The KMAC and SHAKE tables also carry the settable entries for xoflen.
extern const KVD_DISPATCH_ENTRY kvd_keccak_kmac_128_functions[];
extern const KVD_DISPATCH_ENTRY kvd_keccak_kmac_256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_shake_128_functions[];
extern const KVD_DISPATCH_ENTRY kvd_shake_256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_blake2s256_functions[];
extern const KVD_DISPATCH_ENTRY kvd_blake2b512_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sm3_functions[];
extern const KVD_DISPATCH_ENTRY kvd_md5_functions[];
// This table and the SHA-1 table also carry the settable ssl3-ms entries.
extern const KVD_DISPATCH_ENTRY kvd_md5_sha1_functions[];

/* Legacy provider. */
extern const KVD_DISPATCH_ENTRY kvd_md4_functions[];
// Its table adds the settable pad-type entries.
extern const KVD_DISPATCH_ENTRY kvd_mdc2_functions[];
extern const KVD_DISPATCH_ENTRY kvd_ripemd160_functions[];
extern const KVD_DISPATCH_ENTRY kvd_wp_functions[];

#endif
