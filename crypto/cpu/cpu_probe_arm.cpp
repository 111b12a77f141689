// SPDX-License-Identifier: Apache-2.0
/*
 * AArch64 probe: the kernel's hardware capability word, a guarded read of
 * the virtual counter, and the main identification register.
 */
#if defined(__aarch64__)

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/auxv.h>

#include "crypto/cpu/cpu_local.h"
#include "crypto/internal/cpucap.h"

namespace kvd::cpu {

namespace {

// Jump target shared by counter_readable and ill_handler; sigsetjmp fills it before the guarded
// counter read.
constinit sigjmp_buf ill_jmp;

void ill_handler(int)
{
    siglongjmp(ill_jmp, 1);
}

uint64_t counter_raw()
{
    uint64_t v;
    __asm__ volatile("mrs %0, cntvct_el0" : "=r"(v));
    return v;
}

// True only if one counter read finishes without raising SIGILL; a trapped read jumps back through
// ill_handler and leaves ok false. In both cases the earlier SIGILL action and signal mask are put
// back.
bool counter_readable()
{
    // The mask blocks every signal except the five fault signals, so nothing else can interrupt
    // the probe while the handler is installed.
    sigset_t all_but, oset;
    sigfillset(&all_but);
    sigdelset(&all_but, SIGILL);
    sigdelset(&all_but, SIGTRAP);
    sigdelset(&all_but, SIGFPE);
    sigdelset(&all_but, SIGBUS);
    sigdelset(&all_but, SIGSEGV);

    struct sigaction ill_act = {}, oact = {};
    ill_act.sa_handler = ill_handler;
    ill_act.sa_mask = all_but;

    sigprocmask(SIG_SETMASK, &ill_act.sa_mask, &oset);
    sigaction(SIGILL, &ill_act, &oact);
    bool ok = false;
    // The nonzero second argument saves the signal mask, so siglongjmp out of the handler restores
    // it.
    if (sigsetjmp(ill_jmp, 1) == 0) {
        (void)counter_raw();
        ok = true;
    }
    sigaction(SIGILL, &oact, nullptr);
    sigprocmask(SIG_SETMASK, &oset, nullptr);
    return ok;
}

uint32_t hwcap_bits(unsigned long hwcap);

} // namespace

void probe_hardware(Probe &p)
{
    p = {};
    // All ones, so no capability bit is held back by the hardware word.
    p.hw = 0xFFFFFFFFu;
    unsigned long hwcap = getauxval(AT_HWCAP);
    uint32_t cap = 0;
    // Without this bit, no feature bits come from the kernel word, not even NEON; only the counter
    // probe can still add CPUCAP_TICK.
    if ((hwcap & 0x2) != 0)
        cap = hwcap_bits(hwcap);
    if (counter_readable())
        cap |= CPUCAP_TICK;
    p.armcap = cap;
}

namespace {
// NEON is always set here, and each tested bit of the kernel word adds one capability bit.
uint32_t hwcap_bits(unsigned long hwcap)
{
    uint32_t cap = CPUCAP_NEON;
    if (hwcap & 0x8)
        cap |= CPUCAP_AES;
    if (hwcap & 0x10)
        cap |= CPUCAP_PMULL;
    if (hwcap & 0x20)
        cap |= CPUCAP_SHA1;
    if (hwcap & 0x40)
        cap |= CPUCAP_SHA256;
    if (hwcap & 0x200000)
        cap |= CPUCAP_SHA512;
    if (hwcap & 0x800)
        cap |= CPUCAP_CPUID;
    return cap;
}
} // namespace

uint32_t read_midr()
{
    uint64_t v;
    __asm__ volatile("mrs %0, midr_el1" : "=r"(v));
    // Only the low 32 bits of the register are returned.
    return static_cast<uint32_t>(v);
}

uint32_t read_counter()
{
    return static_cast<uint32_t>(counter_raw());
}

} // namespace kvd::cpu

#endif
