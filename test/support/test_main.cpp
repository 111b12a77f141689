// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fork.h"

namespace kvd_test {

int fresh_failures = 0;

namespace {

struct FreshEntry {
    const char *name;
    FreshBody body;
};
// KVD_FRESH_BODY fills this during static initialisation, before main looks names up; registering
// more than 64 bodies aborts.
FreshEntry fresh_table[64];
int fresh_count = 0;

bool wait_ok(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // False on a failed wait, a death by signal or any nonzero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr const char fresh_flag[] = "--kvd-fresh=";

} // namespace

bool run_in_child(const std::function<void()> &body)
{
    // Flushing first stops output that was buffered before the fork from being printed by both
    // processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        // _exit skips the exit handlers and destructors of the parent's copied state; a failure
        // recorded before the fork also counts in the child.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return wait_ok(pid);
}

bool register_fresh(const char *name, FreshBody body)
{
    if (fresh_count >= 64)
        std::abort();
    fresh_table[fresh_count++] = {name, body};
    return true;
}

bool run_fresh(const char *name)
{
    std::string arg = std::string(fresh_flag) + name;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Runs this binary again, so the body runs in a process where the library has never run.
        char self[] = "/proc/self/exe";
#ifdef KORVID_TEST_EMULATOR
        /* The emulator answers for /proc/self/exe with this binary's own path. */
        char exe[4096];
        const ssize_t n = readlink(self, exe, sizeof(exe) - 1);
        if (n <= 0)
            _exit(127);
        exe[n] = '\0';
        const char *emulator[] = {KORVID_TEST_EMULATOR};
        // Holds the emulator words, the binary, the flag and the closing null.
        char *argv[std::size(emulator) + 3];
        size_t i = 0;
        for (const char *word : emulator)
            argv[i++] = const_cast<char *>(word);
        argv[i++] = exe;
        argv[i++] = arg.data();
        argv[i] = nullptr;
        execvp(argv[0], argv);
#else
        char *argv[] = {self, arg.data(), nullptr};
        execv(self, argv);
#endif
        // Reached only when exec fails; 127 makes wait_ok report false.
        _exit(127);
    }
    return wait_ok(pid);
}

} // namespace kvd_test

int main(int argc, char **argv)
{
    using namespace kvd_test;
    // Exactly one argument that starts with the flag runs a fresh body before GoogleTest is set
    // up; any other command line runs the tests.
    if (argc == 2 && std::strncmp(argv[1], fresh_flag, sizeof(fresh_flag) - 1) == 0) {
        const char *name = argv[1] + sizeof(fresh_flag) - 1;
        for (int i = 0; i < fresh_count; i++) {
            if (std::strcmp(fresh_table[i].name, name) == 0) {
                fresh_table[i].body();
                return fresh_failures == 0 ? 0 : 1;
            }
        }
        std::fprintf(stderr, "no fresh body named %s\n", name);
        // Exits with 2 for an unknown name, as opposed to 1 for a failed KVD_CHECK.
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
