/*
 * The block routines behind the SHA-1 and SHA-2 contexts. The portable ones
 * always exist; the accelerated ones exist only on the machine they are
 * written for and are reached through the capability word.
 */
#ifndef KVD_SHA_SHA_LOCAL_H
#define KVD_SHA_SHA_LOCAL_H

#include <cstddef>
#include <cstdint>

namespace kvd::sha {

void sha1_blocks_portable(uint32_t h[5], const unsigned char *p, size_t n);

#if defined(__x86_64__)
/* SHA extensions; only while kvd_cap(CPUCAP_SHA1) / kvd_cap(CPUCAP_SHA256). */
void sha1_blocks_x86_shani(uint32_t h[5], const unsigned char *p, size_t n);
void sha256_blocks_x86_shani(uint32_t h[8], const unsigned char *p, size_t n);
#endif

} // namespace kvd::sha

#endif
