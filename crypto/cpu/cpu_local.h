// SPDX-License-Identifier: Apache-2.0
/*
 * The per-architecture processor probes behind KORVID_cpuid_setup.
 */
#ifndef KVD_CPU_LOCAL_H
#define KVD_CPU_LOCAL_H

#include <cstdint>

namespace kvd::cpu {

struct Probe {
    uint32_t armcap; /* capability bits by meaning */
    uint32_t hw;     /* bits the hardware really has; the word is only trusted within them */
    uint32_t x86cap;
    uint32_t midr;
};

/* Fills what the hardware offers. read_id: also read the identification register (ARM). */
void probe_hardware(Probe &p);
/* The identification register, read only when CPUCAP_CPUID is set. */
uint32_t read_midr();
uint32_t read_counter();

} // namespace kvd::cpu

#endif
