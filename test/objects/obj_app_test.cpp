/*
 * "korvid oid": the program built beside this test prints what the table
 * knows about a name or a dotted identifier.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

/* The program's output and exit status; the build puts it in apps/ beside test/. */
std::pair<std::string, int> run_oid(const std::string &args)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return {"", -1};
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    std::string cmd = dir + "/../apps/korvid oid " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {"", -1};
    std::string out;
    char buf[256];
    while (size_t got = fread(buf, 1, sizeof(buf), p))
        out.append(buf, got);
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ObjApp, PrintsNidNamesAndDottedForm)
{
    const std::string cn = "nid: 13\nshort name: CN\nlong name: commonName\noid: 2.5.4.3\n";
    for (const char *arg : {"CN", "commonName", "2.5.4.3"}) {
        auto [out, rc] = run_oid(arg);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, cn) << arg;
    }
    auto [out, rc] = run_oid("1.2.3.99999999999999999999999 HMAC");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "nid: 0\nshort name: (none)\nlong name: (none)\noid: 1.2.3.99999999999999999999999\n\n"
                   "nid: 855\nshort name: HMAC\nlong name: hmac\noid: (none)\n");

    std::tie(out, rc) = run_oid("cn");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("unknown object name"), std::string::npos) << out;
}

} // namespace
