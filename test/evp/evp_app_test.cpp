// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid hash" and "korvid list digests": the program built beside this
 * test prints checksum lines that its --check reads back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "support/app_run.h"

namespace {

/* Standard output and exit status of "korvid ARGS". */
std::pair<std::string, int> run(const std::string &args)
{
    kvd_test::AppOutcome r = kvd_test::run_korvid(args);
    return {r.out, r.status};
}

class HashApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kvd_test::korvid_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "the program is not built in this tree";
        // mkdtemp rewrites the XXXXXX in tmpl, which then names the new directory.
        char tmpl[] = "/tmp/korvid-hash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The file holds "abc" with no newline, so its digests are those of the three bytes.
        std::ofstream(dir_ + "/abc") << "abc";
    }
    void TearDown() override
    {
        // dir_ stays empty when SetUp skipped before creating the directory, so nothing is removed
        // then.
        if (!dir_.empty())
            std::system(("rm -rf " + dir_).c_str());
    }
    std::string dir_;
};

TEST_F(HashApp, PrintsChecksumLinesAndChecksThem)
{
    const std::string file = dir_ + "/abc";
    auto [out, rc] = run("hash -a SHA256 " + file);
    EXPECT_EQ(rc, 0);
    // A checksum line is the hex digest, two spaces, then the file name.
    EXPECT_EQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + file + "\n");
    auto [in, rc_stdin] = run("hash -a SHA1 < " + file);
    EXPECT_EQ(rc_stdin, 0);
    // Input read from standard input is named "-".
    EXPECT_EQ(in, "a9993e364706816aba3e25717850c26c9cd0d89d  -\n");

    // The checksum line just printed becomes the list that --check reads back.
    std::ofstream(dir_ + "/list") << out;
    auto [ok, rc_ok] = run("hash -a SHA256 --check " + dir_ + "/list");
    EXPECT_EQ(rc_ok, 0);
    EXPECT_EQ(ok, file + ": OK\n");
    // Rewriting the file makes its SHA-256 differ from the stored line, so the check reports
    // FAILED and exits 1.
    std::ofstream(file) << "abd";
    auto [bad, rc_bad] = run("hash -a SHA256 --check " + dir_ + "/list");
    EXPECT_EQ(rc_bad, 1);
    EXPECT_EQ(bad, file + ": FAILED\n");

    // An unknown digest and a missing -a both exit 1.
    EXPECT_EQ(run("hash -a NO-SUCH-DIGEST " + file).second, 1);
    EXPECT_EQ(run("hash " + file).second, 1);
}

TEST_F(HashApp, ListsProvidedDigests)
{
    auto [out, rc] = run("list digests");
    EXPECT_EQ(rc, 0);
    // Each listed line gives the names, here including the dotted identifier, separated by commas,
    // then " @ " and the provider.
    EXPECT_NE(out.find("  SHA2-256, 2.16.840.1.101.3.4.2.1, SHA-256, SHA256 @ default\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  SHAKE-128"), std::string::npos);
}

TEST_F(HashApp, LoadsProvidersOnRequest)
{
    std::ofstream(dir_ + "/iso") << "Now is the time for all ";
    /* MDC-2 lives in "legacy": not there by default, there once loaded. */
    EXPECT_EQ(run("hash -a MDC2 " + dir_ + "/iso").second, 1);
    auto [mdc2, rc] = run("hash -a MDC2 --provider legacy " + dir_ + "/iso");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(mdc2, "42e50cd224baceba760bdd2bd409281a  " + dir_ + "/iso\n");

    auto [both, rc_both] = run("list --provider legacy --provider default digests");
    EXPECT_EQ(rc_both, 0);
    EXPECT_NE(both.find("  MDC2, 2.5.8.3.101 @ legacy\n"), std::string::npos) << both;
    EXPECT_NE(both.find(" @ default\n"), std::string::npos) << both;
    /* Naming a provider replaces the automatic default. */
    auto [only, rc_only] = run("list --provider legacy digests");
    EXPECT_EQ(rc_only, 0);
    // Only legacy was named, so no line comes from the default provider.
    EXPECT_EQ(only.find(" @ default\n"), std::string::npos) << only;

    // An unknown provider and --provider with no name both exit 1.
    EXPECT_EQ(run("hash -a MD5 --provider no-such-provider " + dir_ + "/iso").second, 1);
    EXPECT_EQ(run("hash -a MD5 --provider").second, 1);
}

} // namespace
