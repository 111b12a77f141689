// SPDX-License-Identifier: Apache-2.0
/*
 * Isolation for tests of process-wide state (allocation hooks, init stages,
 * cleanup, thread-local keys), which must not leak into the other tests.
 *
 * KVD_IN_CHILD({ ... }) runs a body with GoogleTest assertions in a forked
 * child; the child prints its own failure messages.
 *
 * KVD_FRESH_BODY(name) { ... } defines a body that needs a process in which
 * the library has never run (for example, one where no allocation happened
 * yet); kvd_test::run_fresh("name") re-executes the test binary to run just
 * that body. Such bodies check with KVD_CHECK and return nothing.
 */
#ifndef KORVID_TEST_FORK_H
#define KORVID_TEST_FORK_H

#include <cstdio>
#include <functional>

namespace kvd_test {
/* true when the child ran the body without a failed assertion and exited normally. */
bool run_in_child(const std::function<void()> &body);

using FreshBody = void (*)();
bool register_fresh(const char *name, FreshBody body);
/* true when the named body ran in a new process and every KVD_CHECK held. */
bool run_fresh(const char *name);
/* Set by a failed KVD_CHECK inside a fresh body. */
extern int fresh_failures;
}

#define KVD_IN_CHILD(...) EXPECT_TRUE(::kvd_test::run_in_child([&]() __VA_ARGS__))

#define KVD_FRESH_BODY(name)                                                                                 \
    static void kvd_fresh_##name();                                                                          \
    [[maybe_unused]] static const bool kvd_fresh_reg_##name =                                                \
        ::kvd_test::register_fresh(#name, kvd_fresh_##name);                                                 \
    static void kvd_fresh_##name()

#define KVD_CHECK(cond)                                                                                      \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                    \
            ::kvd_test::fresh_failures++;                                                                    \
        }                                                                                                    \
    } while (0)

#endif
