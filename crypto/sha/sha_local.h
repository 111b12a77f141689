// SPDX-License-Identifier: Apache-2.0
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
/* AVX2 schedule, BMI2 rounds; only while kvd_x86_cap(KVD_X86CAP_AVX2 | KVD_X86CAP_BMI2). */
void sha512_blocks_x86_avx2(unsigned long long h[8], const unsigned char *p, size_t n);
/* AVX-512VL schedule, BMI2 rounds; only while kvd_x86_cap(KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL | KVD_X86CAP_BMI2). */
void sha512_blocks_x86_avx512(unsigned long long h[8], const unsigned char *p, size_t n);
/*
 * Keccak with BMI1 and BMI2; only while kvd_x86_cap(KVD_X86CAP_AVX2 | KVD_X86CAP_BMI2),
 * which no processor has without BMI1.
 */
void keccak_f1600_x86_bmi(uint64_t *s);
size_t keccak_absorb_x86_bmi(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
/* Keccak with AVX-512VL; only while kvd_x86_cap(KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL). */
void keccak_f1600_x86_avx512(uint64_t *s);
size_t keccak_absorb_x86_avx512(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
#endif

#if defined(__aarch64__)
/* SHA-1 instructions; only while kvd_cap(CPUCAP_SHA1). */
void sha1_blocks_armv8(uint32_t h[5], const unsigned char *p, size_t n);
/* SHA-256 instructions; only while kvd_cap(CPUCAP_SHA256). */
void sha256_blocks_armv8(uint32_t h[8], const unsigned char *p, size_t n);
/* NEON message schedule, integer rounds; only while kvd_cap(CPUCAP_NEON). */
void sha256_blocks_armv8_neon(uint32_t h[8], const unsigned char *p, size_t n);
/* SHA-512 instructions; only while kvd_cap(CPUCAP_SHA512). */
void sha512_blocks_armv8_sha512(unsigned long long h[8], const unsigned char *p, size_t n);
/*
 * Keccak with the SHA-3 instructions (EOR3, RAX1, XAR, BCAX). No capability
 * bit names them, so the sponge does not select them; they need a processor
 * whose hardware capability word has the SHA-3 bit.
 */
void keccak_f1600_armv8_sha3(uint64_t *s);
size_t keccak_absorb_armv8_sha3(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
#endif

} // namespace kvd::sha

#endif
