/*
 * "korvid asn1parse": the program built beside this test dumps a file, a
 * window of it, and refuses what it cannot read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "support/app_run.h"

namespace {

/* The program's output (standard output then standard error) and exit status. */
std::pair<std::string, int> run_asn1parse(const std::string &args)
{
    kvd_test::AppOutcome r = kvd_test::run_korvid("asn1parse " + args);
    return {r.out + r.err, r.status};
}

const std::string cert = std::string(KORVID_TEST_VECTORS) + "/x509/pkits/certs/GoodCACert.crt";

} // namespace

TEST(Asn1App, DumpsWholeFileAndWindows)
{
    auto [out, rc] = run_asn1parse("-inform DER -in " + cert);
    EXPECT_EQ(rc, 0);
    const std::string head = "    0:d=0  hl=4 l= 892 cons: SEQUENCE          \n"
                             "    4:d=1  hl=4 l= 612 cons: SEQUENCE          \n"
                             "    8:d=2  hl=2 l=   3 cons: cont [ 0 ]        \n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find(":sha256WithRSAEncryption\n"), std::string::npos);

    /* the version field alone: [0] { INTEGER 2 } at offset 8 */
    std::tie(out, rc) = run_asn1parse("-in " + cert + " -offset 8 -length 5");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "    0:d=0  hl=2 l=   3 cons: cont [ 0 ]        \n"
                   "    2:d=1  hl=2 l=   1 prim: INTEGER           :02\n");

    /* a window that cuts an element fails with the error queue */
    std::tie(out, rc) = run_asn1parse("-in " + cert + " -offset 4 -length 10");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("Error in encoding"), std::string::npos);
    EXPECT_NE(out.find("too long"), std::string::npos);
}

TEST(Asn1App, RefusesWhatItCannotRead)
{
    for (const char *args : {"-inform PEM -in x", "-in /nonexistent/file", "-offset", "-bogus 1",
                             "-length -3"}) {
        auto [out, rc] = run_asn1parse(args);
        EXPECT_EQ(rc, 1) << args;
        EXPECT_FALSE(out.empty()) << args;
    }
    auto [out, rc] = run_asn1parse("-in " + cert + " -offset 100000");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("past the end"), std::string::npos);
}
