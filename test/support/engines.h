// SPDX-License-Identifier: Apache-2.0
/*
 * The library's engine tables as tests and benchmarks see them: which
 * engines of a family this processor can run, and a scope that makes one
 * of them (or the portable code) the family's choice by setting the
 * capability words to exactly what its row needs, then restores them. No
 * test framework here: the benchmarks use it too.
 */
#ifndef KORVID_TEST_SUPPORT_ENGINES_H
#define KORVID_TEST_SUPPORT_ENGINES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/internal/engine.h"

namespace kvd_test {

/* One engine of a family, or (row -1) whatever the words as detected choose: everything on. */
struct Engine {
    kvd::engine::Id family;
    int row;
    std::string name; /* the row's name, or "all_on" */
};

/* How test listings show an engine parameter: its family and name, not its bytes. */
void PrintTo(const Engine &e, std::ostream *os);

/* Every row compiled into the family, best first; the portable row is last. */
std::vector<Engine> engines_built(kvd::engine::Id family);
/* The rows this processor has what they need for. */
std::vector<Engine> engines_present(kvd::engine::Id family);
/* The detected choice, followed by every row present, each alone. */
std::vector<Engine> engines_all_on_and_alone(kvd::engine::Id family);
Engine engine_all_on(kvd::engine::Id family);
Engine engine_portable(kvd::engine::Id family);
/* Whether the processor itself (not the words as they stand) has what e's row needs. */
bool engine_runs_here(const Engine &e);

/* The capability words, saved and restored. */
class Caps_saved {
public:
    Caps_saved();
    ~Caps_saved();
    Caps_saved(const Caps_saved &) = delete;
    Caps_saved &operator=(const Caps_saved &) = delete;

private:
    uint32_t armcap_, x86cap_;
    int rsa_neon_;
};

/*
 * Makes e the family's choice for the scope's lifetime: the words hold
 * exactly what its row needs, so every other family falls back as far as
 * that allows (a table whose order shadows a row would show here: the
 * runtime suite checks each row forced is the one chosen). Changes nothing when the processor lacks the row, unless
 * the caller knows better than the probe (assume_hardware: valgrind's
 * CPUID hides features the processor runs).
 */
class Engine_scope {
public:
    explicit Engine_scope(const Engine &e, bool assume_hardware = false);
    Engine_scope(const Engine_scope &) = delete;
    Engine_scope &operator=(const Engine_scope &) = delete;
    bool supported() const { return supported_; }

private:
    Caps_saved saved_;
    bool supported_ = true;
};

/* Skips the test when the engine cannot run here. */
#define KVD_ENGINE_SCOPE(var, engine)                                                                        \
    ::kvd_test::Engine_scope var(engine);                                                                    \
    if (!var.supported())                                                                                    \
    GTEST_SKIP() << "this processor lacks what the engine " << (engine).name << " needs"

} // namespace kvd_test

#endif
