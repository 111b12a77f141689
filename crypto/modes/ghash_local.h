// SPDX-License-Identifier: Apache-2.0
/*
 * The GHASH engines behind kvd::ghash::engine(). The portable one always
 * exists; the others exist only on the machine they are written for and are
 * reached through the "ghash" engine table.
 */
#ifndef KVD_MODES_GHASH_LOCAL_H
#define KVD_MODES_GHASH_LOCAL_H

#include <cstddef>

namespace kvd::ghash {

/* Carry-less multiplication from integer multiplications with gaps between the bits. */
void init_portable(unsigned char *table, const unsigned char H[16]);
void gmult_portable(unsigned char Xi[16], const unsigned char *table);
void ghash_portable(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len);

#if defined(__x86_64__)
/*
 * The x86 engines share one table: the powers H^16 .. H^1 in that order, each
 * as the block's bytes read as one big-endian 128-bit number.
 */
void init_x86_clmul(unsigned char *table, const unsigned char H[16]);
void gmult_x86_clmul(unsigned char Xi[16], const unsigned char *table);
/* Eight blocks per reduction. */
void ghash_x86_clmul(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len);
/* Sixteen blocks per reduction, two or four per instruction. */
void ghash_x86_vpclmul256(unsigned char Xi[16], const unsigned char *table, const unsigned char *in,
                          size_t len);
void ghash_x86_vpclmul512(unsigned char Xi[16], const unsigned char *table, const unsigned char *in,
                          size_t len);
#endif

#if defined(__aarch64__)
namespace armv8 {
void gcm_init_v8(unsigned char *table, const unsigned char H[16]);
void gcm_gmult_v8(unsigned char Xi[16], const unsigned char *table);
void gcm_ghash_v8(unsigned char Xi[16], const unsigned char *table, const unsigned char *in, size_t len);
} // namespace armv8
#endif

} // namespace kvd::ghash

#endif
