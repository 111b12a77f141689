// SPDX-License-Identifier: Apache-2.0
/*
 * x86_64 probe: CPUID (with XGETBV for the register state the OS saves)
 * mapped onto the capability word by meaning.
 */
#if defined(__x86_64__)

#include <cpuid.h>
#include <cstdint>

#include "crypto/cpu/cpu_local.h"
#include "crypto/internal/cpucap.h"

namespace kvd::cpu {

namespace {

// Four CPUID output registers, named in the order the instruction fills them: a for EAX, b for
// EBX, c for ECX and d for EDX.
struct Regs {
    uint32_t a, b, c, d;
};

Regs cpuid(uint32_t leaf, uint32_t sub)
{
    // Zeroed first so that a leaf left unqueried reads as all features absent.
    Regs r = {};
    __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
    return r;
}

uint64_t xgetbv0()
{
    uint32_t lo, hi;
    // XGETBV with ECX = 0 reads XCR0 into EDX:EAX; it is only reached through xgetbv0, which is
    // called only when the osxsave bit is set.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

constexpr bool bit(uint32_t word, int n)
{
    // Tests bit n of word, with n from 0 to 31; for example, bit(0x200, 9) is true.
    return ((word >> n) & 1u) != 0;
}

} // namespace

void probe_hardware(Probe &p)
{
    // Reset first, so every early return leaves all three capability words zero.
    p = {};
    Regs r0 = cpuid(0, 0);
    uint32_t max_leaf = r0.a;
    if (max_leaf < 1)
        return;
    Regs r1 = cpuid(1, 0);
    // A leaf above the highest one that leaf 0 reports is not queried; it stays zeroed, so every
    // bit it would gate reads as absent.
    Regs r7 = max_leaf >= 7 ? cpuid(7, 0) : Regs{};
    // Subleaf 1 of leaf 7 is only read when EAX of subleaf 0 reports at least one subleaf beyond
    // it.
    Regs r71 = (max_leaf >= 7 && r7.a >= 1) ? cpuid(7, 1) : Regs{};
    Regs rx0 = cpuid(0x80000000u, 0);
    // The extended range is queried the same way: leaf 0x80000007 only when leaf 0x80000000
    // reports it.
    Regs rx7 = rx0.a >= 0x80000007u ? cpuid(0x80000007u, 0) : Regs{};

    bool osxsave = bit(r1.c, 27);
    // Without the osxsave bit, xcr0 stays 0, so avx_state and avx512_state are false and every
    // feature gated on them stays off.
    uint64_t xcr0 = osxsave ? xgetbv0() : 0;
    bool avx_state = (xcr0 & 0x6) == 0x6;
    // All bits of 0xE6 must be set, and they include both bits of 0x6, so avx512_state implies
    // avx_state.
    bool avx512_state = (xcr0 & 0xE6) == 0xE6;

    uint32_t cap = 0;
    if (bit(r1.c, 9) && bit(r1.c, 19))
        cap |= CPUCAP_NEON;
    if (bit(rx7.d, 8))
        cap |= CPUCAP_TICK;
    if (bit(r1.c, 25))
        cap |= CPUCAP_AES;
    if (bit(r7.b, 29))
        cap |= CPUCAP_SHA1 | CPUCAP_SHA256;
    if (bit(r1.c, 1))
        cap |= CPUCAP_PMULL;
    if (bit(r71.a, 0) && avx_state)
        cap |= CPUCAP_SHA512;

    uint32_t x = 0;
    if (avx_state && bit(r1.c, 28))
        x |= KVD_X86CAP_AVX;
    if (avx_state && bit(r7.b, 5))
        x |= KVD_X86CAP_AVX2;
    if (avx512_state) {
        if (bit(r7.b, 16))
            x |= KVD_X86CAP_AVX512F;
        if (bit(r7.b, 30))
            x |= KVD_X86CAP_AVX512BW;
        if (bit(r7.b, 31))
            x |= KVD_X86CAP_AVX512VL;
        if (bit(r7.b, 21))
            x |= KVD_X86CAP_AVX512IFMA;
    }
    if (avx_state && bit(r7.c, 9))
        x |= KVD_X86CAP_VAES;
    if (avx_state && bit(r7.c, 10))
        x |= KVD_X86CAP_VPCLMULQDQ;
    if (bit(r7.b, 8))
        x |= KVD_X86CAP_BMI2;
    if (bit(r7.b, 19))
        x |= KVD_X86CAP_ADX;

    p.armcap = cap;
    // On this architecture the detected word and the hardware word get the same value.
    p.hw = cap;
    p.x86cap = x;
}

/* There is no identification register to read on this architecture. */
uint32_t read_midr()
{
    return 0;
}

uint32_t read_counter()
{
    uint32_t lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    // Only the low 32 bits of the counter are returned, so the value wraps and only differences
    // between nearby reads are meaningful.
    return lo;
}

} // namespace kvd::cpu

#endif
