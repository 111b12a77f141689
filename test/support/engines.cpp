// SPDX-License-Identifier: Apache-2.0
#include "support/engines.h"

#include "crypto/cpu/cpu_local.h"
#include "crypto/internal/cpucap.h"

namespace kvd_test {

namespace {

using kvd::engine::Family;
using kvd::engine::Id;

/*
 * What the processor has, asked afresh: the words may already be forced by
 * a scope, and on AArch64 "KORVID_armcap" replaces detection whole.
 */
const kvd::cpu::Probe &hardware()
{
    // Computed once, on the first call, and kept, so later changes to the capability words do not
    // alter what it reports.
    static const kvd::cpu::Probe p = [] {
        kvd::cpu::Probe probe;
        kvd::cpu::probe_hardware(probe);
        return probe;
    }();
    return p;
}

const Family &family_of(Id id)
{
    return *kvd::engine::family(id);
}

} // namespace

void PrintTo(const Engine &e, std::ostream *os)
{
    // A family id with no table prints as any.
    const Family *f = kvd::engine::family(e.family);
    *os << (f != nullptr ? f->name() : "any") << " " << e.name;
}

std::vector<Engine> engines_built(Id id)
{
    const Family &f = family_of(id);
    std::vector<Engine> out;
    for (size_t i = 0; i < f.size(); i++)
        out.push_back({id, static_cast<int>(i), f.row(i).name});
    return out;
}

bool engine_runs_here(const Engine &e)
{
    // Row -1 (all_on) needs nothing beyond what detection found.
    if (e.row < 0)
        return true;
    const kvd::engine::Row_head &r = family_of(e.family).row(static_cast<size_t>(e.row));
    const kvd::cpu::Probe &hw = hardware();
    // A row that needs any x86 word also needs NEON, matching what Engine_scope sets; both words
    // must hold every bit the row needs.
    const uint32_t arm = r.arm | (r.x86 != 0 ? CPUCAP_NEON : 0u);
    return (hw.armcap & arm) == arm && (hw.x86cap & r.x86) == r.x86;
}

std::vector<Engine> engines_present(Id id)
{
    std::vector<Engine> out;
    for (Engine &e : engines_built(id)) {
        if (engine_runs_here(e))
            out.push_back(std::move(e));
    }
    return out;
}

Engine engine_all_on(Id id)
{
    return {id, -1, "all_on"};
}

Engine engine_portable(Id id)
{
    // The last row, which is the portable one in the table's order.
    return engines_built(id).back();
}

std::vector<Engine> engines_all_on_and_alone(Id id)
{
    std::vector<Engine> out{engine_all_on(id)};
    for (Engine &e : engines_present(id))
        out.push_back(std::move(e));
    return out;
}

// Copies the three capability globals so the destructor can write them back, whatever a scope set
// in between.
Caps_saved::Caps_saved() : armcap_(kvd_armcap), x86cap_(kvd_x86cap), rsa_neon_(kvd_armv8_rsa_neon) {}

Caps_saved::~Caps_saved()
{
    kvd_armcap = armcap_;
    kvd_x86cap = x86cap_;
    kvd_armv8_rsa_neon = rsa_neon_;
}

Engine_scope::Engine_scope(const Engine &e, bool assume_hardware)
{
    // saved_ is already constructed here, so the words are restored on destruction even when
    // nothing below runs; all_on leaves them as detected.
    if (e.row < 0)
        return;
    if (!assume_hardware && !engine_runs_here(e)) {
        supported_ = false;
        return;
    }
    const kvd::engine::Row_head &r = family_of(e.family).row(static_cast<size_t>(e.row));
    /* The x86 words count only while the SIMD baseline is allowed. */
    kvd_armcap = r.arm | (r.x86 != 0 ? CPUCAP_NEON : 0u);
    kvd_x86cap = r.x86;
    kvd_armv8_rsa_neon = (r.tune & kvd::engine::tune_armv8_rsa_neon) != 0 ? 1 : 0;
}

} // namespace kvd_test
