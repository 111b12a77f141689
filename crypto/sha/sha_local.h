// SPDX-License-Identifier: Apache-2.0
/*
 * The block routines behind the SHA-1, SHA-2 and Keccak contexts. The
 * portable ones always exist; the accelerated ones exist only on the machine
 * they are written for and are reached only through their family's engine
 * table, whose rows name the capability bits each needs.
 */
#ifndef KVD_SHA_SHA_LOCAL_H
#define KVD_SHA_SHA_LOCAL_H

#include <cstddef>
#include <cstdint>

namespace kvd::sha {

void sha1_blocks_portable(uint32_t h[5], const unsigned char *p, size_t n);

#if defined(__x86_64__)
/* SHA extensions. */
void sha1_blocks_x86_shani(uint32_t h[5], const unsigned char *p, size_t n);
void sha256_blocks_x86_shani(uint32_t h[8], const unsigned char *p, size_t n);
/* AVX2 schedule, BMI2 rounds. */
void sha512_blocks_x86_avx2(unsigned long long h[8], const unsigned char *p, size_t n);
/* AVX-512VL schedule, BMI2 rounds. */
void sha512_blocks_x86_avx512(unsigned long long h[8], const unsigned char *p, size_t n);
/* Keccak with BMI1 and BMI2 (its row asks for AVX2 and BMI2, which no processor has without BMI1). */
void keccak_f1600_x86_bmi(uint64_t *s);
size_t keccak_absorb_x86_bmi(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
/* Keccak with AVX-512VL. */
void keccak_f1600_x86_avx512(uint64_t *s);
size_t keccak_absorb_x86_avx512(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
#endif

#if defined(__aarch64__)
/* SHA-1 instructions. */
void sha1_blocks_armv8(uint32_t h[5], const unsigned char *p, size_t n);
/* SHA-256 instructions. */
void sha256_blocks_armv8(uint32_t h[8], const unsigned char *p, size_t n);
/* NEON message schedule, integer rounds. */
void sha256_blocks_armv8_neon(uint32_t h[8], const unsigned char *p, size_t n);
/* SHA-512 instructions. */
void sha512_blocks_armv8_sha512(unsigned long long h[8], const unsigned char *p, size_t n);
#endif

} // namespace kvd::sha

#endif
