/*
 * Runs a test body in a child process, for cases that change process-wide
 * state (allocation hooks, init stages, cleanup, thread-local keys) that
 * must not leak into the other tests of the suite. GoogleTest assertions
 * work inside the body; their messages are printed by the child.
 */
#ifndef KORVID_TEST_FORK_H
#define KORVID_TEST_FORK_H

#include <functional>

namespace kvd_test {
/* true when the child ran the body without a failed assertion and exited normally. */
bool run_in_child(const std::function<void()> &body);
}

#define KVD_IN_CHILD(...) EXPECT_TRUE(::kvd_test::run_in_child([&]() __VA_ARGS__))

#endif
