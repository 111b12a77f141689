// SPDX-License-Identifier: Apache-2.0
/*
 * The processor capability word and the library's one load-time
 * constructor. "KORVID_armcap" in the environment replaces detection; on
 * x86_64 it can only take features away, since routines also check what the
 * hardware really has.
 */
#include <cstdlib>

#include <korvid/crypto.h>

#include "crypto/cpu/cpu_local.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/env.h"

extern "C" {
constinit uint32_t kvd_armcap = 0;
constinit uint32_t kvd_armcap_hw = 0;
constinit uint32_t kvd_x86cap = 0;
constinit int kvd_armv8_rsa_neon = 0;
KORVID_API constinit uint32_t KORVID_arm_midr = 0;
}

namespace {
constinit bool setup_done = false;
}

extern "C" {

/* Runs at load (it allocates nothing) and again harmlessly from the base init stage. */
__attribute__((constructor)) KORVID_API void KORVID_cpuid_setup(void)
{
    if (setup_done)
        return;
    setup_done = true;

    kvd::cpu::Probe p;
    kvd::cpu::probe_hardware(p);
    kvd_x86cap = p.x86cap;
    kvd_armcap_hw = p.hw;

    kvd_armcap = 0;
    if (const char *env = kvd_safe_getenv("KORVID_armcap"); env != nullptr) {
        kvd_armcap = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
        return;
    }
    kvd_armcap = p.armcap;
    if (kvd_armcap & CPUCAP_CPUID)
        KORVID_arm_midr = kvd::cpu::read_midr();
    /* Cortex-A72 and Neoverse N1 run the NEON Montgomery multiplication faster. */
    if ((KORVID_arm_midr & 0xFF0FFFB0u) == 0x410FD080u && (kvd_armcap & CPUCAP_NEON))
        kvd_armv8_rsa_neon = 1;
}

KORVID_API uint32_t KORVID_rdtsc(void)
{
    if (!kvd_cap(CPUCAP_TICK))
        return 0;
    return kvd::cpu::read_counter();
}

} // extern "C"
