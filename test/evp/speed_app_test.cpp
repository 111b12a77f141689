// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid speed": the program built beside this test reports one row per
 * message size for each digest named, and refuses names it cannot fetch.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/app_run.h"

namespace {

using Outcome = kvd_test::AppOutcome;

Outcome run(const std::string &args)
{
    return kvd_test::run_korvid(args);
}

class SpeedApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kvd_test::korvid_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "the program is not built in this tree";
    }
};

struct Entry {
    std::string alg;
    size_t size;
    double mbps;
    double cpb; /* negative for null */
};

/* The objects of the program's JSON array, or nothing when it strays from that shape. */
std::vector<Entry> parse_json(const std::string &text)
{
    std::vector<Entry> entries;
    if (text.size() < 3 || text.front() != '[' || text.compare(text.size() - 2, 2, "]\n") != 0)
        return {};
    size_t pos = 1;
    for (;;) {
        size_t open = text.find('{', pos);
        if (open == std::string::npos)
            break;
        size_t close = text.find('}', open);
        if (close == std::string::npos)
            return {};
        const std::string obj = text.substr(open, close - open + 1);
        char alg[64];
        Entry e{};
        int used = 0;
        if (std::sscanf(obj.c_str(), "{\"alg\": \"%63[^\"]\", \"size\": %zu, \"mbps\": %lf, \"cpb\": %n", alg,
                        &e.size, &e.mbps, &used)
                != 3
            || used == 0)
            return {};
        e.alg = alg;
        const std::string rest = obj.substr(static_cast<size_t>(used));
        char tail = 0;
        if (rest == "null}")
            e.cpb = -1;
        else if (std::sscanf(rest.c_str(), "%lf%c", &e.cpb, &tail) != 2 || tail != '}')
            return {};
        entries.push_back(e);
        /* Objects are separated by commas and nothing else but whitespace. */
        pos = close + 1;
        const size_t next = text.find_first_not_of(" \n", pos);
        if (next == std::string::npos || (text[next] != ',' && text[next] != ']'))
            return {};
    }
    return entries;
}

TEST_F(SpeedApp, JsonHasOneObjectPerSize)
{
    Outcome r = run("speed --seconds 0.01 --json SHA256");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Entry> entries = parse_json(r.out);
    ASSERT_EQ(entries.size(), 3u) << r.out;
    const size_t want_sizes[] = {16, 1024, 16384};
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        EXPECT_EQ(e.alg, "SHA256");
        EXPECT_EQ(e.size, want_sizes[i]);
        /* Even a sanitizer build digests far more than nothing in 10 ms. */
        EXPECT_GT(e.mbps, 0.0) << r.out;
        EXPECT_NE(e.cpb, 0.0) << r.out;
    }
}

TEST_F(SpeedApp, TableNamesEachDigestAndSize)
{
    Outcome r = run("speed --seconds 0.01 MD5 SHA3-256");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("digest", 0), 0u) << line;
    const char *const want_algs[] = {"MD5", "SHA3-256"};
    const size_t want_sizes[] = {16, 1024, 16384};
    size_t rows = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(rows, 6u) << r.out;
        std::istringstream fields(line);
        std::string alg, cpb;
        size_t size = 0;
        double mbps = 0;
        ASSERT_TRUE(fields >> alg >> size >> mbps >> cpb) << line;
        EXPECT_EQ(alg, want_algs[rows / 3]);
        EXPECT_EQ(size, want_sizes[rows % 3]);
        EXPECT_GT(mbps, 0.0) << line;
        if (cpb != "-") {
            EXPECT_GT(std::stod(cpb), 0.0) << line;
        }
        rows++;
    }
    EXPECT_EQ(rows, 6u) << r.out;
}

TEST_F(SpeedApp, RejectsUnknownNamesAndBadOptions)
{
    /* The bad name comes after a good one: nothing is timed or printed before it is refused. */
    Outcome unknown = run("speed --seconds 0.01 --json SHA256 NO-SUCH-DIGEST");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("korvid speed: unknown digest 'NO-SUCH-DIGEST'"), std::string::npos)
        << unknown.err;

    for (const char *args :
         {"speed --seconds 0 SHA256", "speed --seconds x SHA256", "speed --seconds", "speed --bogus SHA256"})
        EXPECT_EQ(run(args).status, 1) << args;
}

} // namespace
