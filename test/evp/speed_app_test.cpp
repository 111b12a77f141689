// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid speed": the program built beside this test reports one row per
 * message size for each digest named, with the engine that ran it, and
 * refuses names it cannot fetch.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "crypto/internal/engine.h"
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
    double cpb;         /* negative for null */
    std::string engine; /* empty for null */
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
        std::string rest = obj.substr(static_cast<size_t>(used));
        if (rest.rfind("null", 0) == 0) {
            e.cpb = -1;
            rest.erase(0, 4);
        } else {
            size_t num = 0;
            if (std::sscanf(rest.c_str(), "%lf%zn", &e.cpb, &num) != 1)
                return {};
            rest.erase(0, num);
        }
        const std::string key = ", \"engine\": ";
        if (rest.rfind(key, 0) != 0)
            return {};
        rest.erase(0, key.size());
        if (rest.size() > 3 && rest.front() == '"' && rest.compare(rest.size() - 2, 2, "\"}") == 0)
            e.engine = rest.substr(1, rest.size() - 3);
        else if (rest != "null}")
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
    EXPECT_EQ(line.rfind("algorithm", 0), 0u) << line;
    const char *const want_algs[] = {"MD5", "SHA3-256"};
    const size_t want_sizes[] = {16, 1024, 16384};
    size_t rows = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(rows, 6u) << r.out;
        std::istringstream fields(line);
        std::string alg, cpb, engine;
        size_t size = 0;
        double mbps = 0;
        ASSERT_TRUE(fields >> alg >> size >> mbps >> cpb >> engine) << line;
        EXPECT_EQ(alg, want_algs[rows / 3]);
        /* MD5 has no engines and says so; SHA3-256 names the one the library chose. */
        EXPECT_EQ(engine, rows < 3 ? "-" : kvd_engine_name("keccak")) << line;
        EXPECT_EQ(size, want_sizes[rows % 3]);
        EXPECT_GT(mbps, 0.0) << line;
        if (cpb != "-") {
            EXPECT_GT(std::stod(cpb), 0.0) << line;
        }
        rows++;
    }
    EXPECT_EQ(rows, 6u) << r.out;
}

TEST_F(SpeedApp, NamesTheEngineThatRan)
{
    const char *saved = std::getenv("KORVID_armcap");
    const std::string restore = saved != nullptr ? saved : "";
    struct Run {
        const char *armcap; /* null: the processor as detected */
        std::string sha256, keccak;
    };
    /* This process detected the same processor, so its choice is the program's. */
    const Run runs[] = {{nullptr, kvd_engine_name("sha256"), kvd_engine_name("keccak")},
                        {"0", "portable", "portable"}};
    for (const Run &r : runs) {
        SCOPED_TRACE(r.armcap != nullptr ? r.armcap : "detected");
        if (r.armcap != nullptr)
            setenv("KORVID_armcap", r.armcap, 1);
        else
            unsetenv("KORVID_armcap");
        const Outcome out = run("speed --json --seconds 0.001 SHA256 SHA3-256 MD5");
        ASSERT_EQ(out.status, 0) << out.err;
        const std::vector<Entry> entries = parse_json(out.out);
        ASSERT_EQ(entries.size(), 9u) << out.out;
        for (size_t i = 0; i < entries.size(); i++)
            EXPECT_EQ(entries[i].engine, i < 3 ? r.sha256 : i < 6 ? r.keccak : "") << out.out;
    }
    if (saved != nullptr)
        setenv("KORVID_armcap", restore.c_str(), 1);
    else
        unsetenv("KORVID_armcap");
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
