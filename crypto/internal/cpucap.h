// SPDX-License-Identifier: Apache-2.0
/*
 * Processor capabilities: the capability word the probe fills (bits by
 * meaning on x86_64), the x86_64 features without an ARM name, and the test
 * every choice of an accelerated routine makes.
 */
#ifndef KVD_INTERNAL_CPUCAP_H
#define KVD_INTERNAL_CPUCAP_H

#include <cstdint>

/* Capability bits of kvd_armcap. On x86_64 they are filled by meaning. */
#define CPUCAP_NEON 0x01u
#define CPUCAP_TICK 0x02u
#define CPUCAP_AES 0x04u
#define CPUCAP_SHA1 0x08u
#define CPUCAP_SHA256 0x10u
#define CPUCAP_PMULL 0x20u
#define CPUCAP_SHA512 0x40u
#define CPUCAP_CPUID 0x80u

/* x86_64 features without an ARM name (kvd_x86cap); only honoured while CPUCAP_NEON is set. */
#define KVD_X86CAP_AVX2 0x0001u
#define KVD_X86CAP_AVX512F 0x0002u
#define KVD_X86CAP_AVX512BW 0x0004u
#define KVD_X86CAP_AVX512VL 0x0008u
#define KVD_X86CAP_VAES 0x0010u
#define KVD_X86CAP_VPCLMULQDQ 0x0020u
#define KVD_X86CAP_BMI2 0x0040u
#define KVD_X86CAP_ADX 0x0080u
#define KVD_X86CAP_AVX512IFMA 0x0100u
#define KVD_X86CAP_AVX 0x0200u

extern "C" {
extern uint32_t kvd_armcap;
/* What the hardware has; the word is trusted only within these bits. */
extern uint32_t kvd_armcap_hw;
extern uint32_t kvd_x86cap;
extern int kvd_armv8_rsa_neon;
extern char kvd_cpu_info_str[128];

/* True when every bit in bits is both allowed by the word and present in hardware. */
inline bool kvd_cap(uint32_t bits)
{
    return (kvd_armcap & kvd_armcap_hw & bits) == bits;
}

/* x86_64 features without an ARM name; honoured only while the SIMD baseline is. */
inline bool kvd_x86_cap(uint32_t bits)
{
    return kvd_cap(CPUCAP_NEON) && (kvd_x86cap & bits) == bits;
}
}

#endif
