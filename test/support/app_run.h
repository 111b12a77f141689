// SPDX-License-Identifier: Apache-2.0
/*
 * Running the korvid program that the build puts in apps/ beside test/.
 */
#ifndef KORVID_TEST_APP_RUN_H
#define KORVID_TEST_APP_RUN_H

#include <string>

namespace kvd_test {

struct AppOutcome {
    std::string out;
    std::string err;
    int status; /* exit status, or -1 when the program could not run or was killed */
};

/* Path of the program built beside the running test binary. */
std::string korvid_program();
/* Standard output, standard error and exit status of "korvid ARGS" (ARGS go through the shell). */
AppOutcome run_korvid(const std::string &args);
/* The same with input as the program's standard input. */
AppOutcome run_korvid(const std::string &args, const std::string &input);

} // namespace kvd_test

#endif
