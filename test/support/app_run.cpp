// SPDX-License-Identifier: Apache-2.0
#include "support/app_run.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace kvd_test {

namespace {

std::string slurp(FILE *f)
{
    std::string s;
    char buf[256];
    while (size_t got = std::fread(buf, 1, sizeof(buf), f))
        s.append(buf, got);
    return s;
}

} // namespace

std::string korvid_program()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return {};
    std::string dir(self, static_cast<size_t>(n));
    // Cuts the test binary's own name at the last '/', so a binary at /b/test/t gives
    // /b/test/../apps/korvid.
    return dir.substr(0, dir.rfind('/')) + "/../apps/korvid";
}

AppOutcome run_korvid(const std::string &args)
{
    AppOutcome r{"", "", -1};
    // mkstemp replaces the six X's in place, so errpath then holds the name of the file it
    // created.
    char errpath[] = "/tmp/korvid-app-err-XXXXXX";
    int fd = mkstemp(errpath);
    if (fd < 0)
        return r;
    // Only the path is needed: the shell sends the program's standard error into the file, because
    // popen captures standard output alone.
    close(fd);
    std::string cmd = korvid_program() + " " + args + " 2>" + errpath;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        r.out = slurp(p);
        int status = pclose(p);
        // A program ended by a signal keeps status -1, as does a failed popen.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (FILE *e = std::fopen(errpath, "r")) {
        r.err = slurp(e);
        std::fclose(e);
    }
    unlink(errpath);
    return r;
}

AppOutcome run_korvid(const std::string &args, const std::string &input)
{
    char inpath[] = "/tmp/korvid-app-in-XXXXXX";
    int fd = mkstemp(inpath);
    if (fd < 0)
        return {"", "", -1};
    // A short write gives the -1 outcome, and the program is not run.
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    AppOutcome r = written ? run_korvid(args + " <" + inpath) : AppOutcome{"", "", -1};
    unlink(inpath);
    return r;
}

} // namespace kvd_test
