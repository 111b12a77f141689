// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid oid": the program built beside this test prints what the table
 * knows about a name or a dotted identifier.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "support/app_run.h"

namespace {

/* The program's output (standard output then standard error) and exit status. */
std::pair<std::string, int> run_oid(const std::string &args)
{
    kvd_test::AppOutcome r = kvd_test::run_korvid("oid " + args);
    return {r.out + r.err, r.status};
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
