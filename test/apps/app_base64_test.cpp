// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid base64": known encodings, the PEM-style text it skips, corrupt
 * input, and a round trip of binary data through files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/app_run.h"

namespace {

TEST(AppBase64, EncodesAndDecodes)
{
    // Each case runs the tool with args on the given input and checks the exit status and the
    // whole output. The 49-byte input shows wrapping: 48 bytes make one 64-character line, and the
    // last byte gives OA== on a second line. With -A there is no newline at all. The decode
    // failures still expect foo, the bytes of the good first line.
    const struct {
        const char *args, *input;
        int status;
        const char *out;       /* the whole standard output */
        const char *err_piece; /* a piece of standard error, or "" for none at all */
    } cases[] = {
        {"base64", "foobar", 0, "Zm9vYmFy\n", ""},
        {"base64", "", 0, "", ""},
        {"base64 -A", "fo", 0, "Zm8=", ""},
        {"base64", "0123456789012345678901234567890123456789012345678", 0,
         "MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3\nOA==\n", ""},
        {"base64 -d", "-----BEGIN THING-----\nZm9vYmFy\n-----END THING-----\n", 0, "foobar", ""},
        {"base64 --decode -A", "Zm9vYmE=", 0, "fooba", ""},
        {"base64 -d", "Zm9v\nYm!y\n", 1, "foo", "decode error"},
        {"base64 -d", "Zm9v\nYmF\n", 1, "foo", "decode error"},
        {"base64 -in /nonexistent/file", "", 1, "", "/nonexistent/file: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const kvd_test::AppOutcome r = kvd_test::run_korvid(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        // An empty err_piece requires standard error to be empty, not merely to match.
        if (*c.err_piece == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err_piece), std::string::npos) << r.err;
        }
    }
}

TEST(AppBase64, RoundTripThroughFiles)
{
    // mkdtemp replaces the X characters in place, so dir names the new directory afterwards.
    char dir[] = "/tmp/korvid-b64-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // The fixed seed gives the same 5000 arbitrary bytes on every run, where NULs and newlines can
    // occur.
    std::mt19937 gen(11);
    std::string data(5000, '\0');
    for (auto &ch : data)
        ch = static_cast<char>(gen());
    std::ofstream(d + "/plain", std::ios::binary) << data;
    // Each pass uses the same flag to encode and to decode, so with -A the 5000 bytes travel as
    // one unbroken line of 6668 characters.
    for (const char *flags : {"", " -A"}) {
        kvd_test::AppOutcome r = kvd_test::run_korvid(
            std::string("base64") + flags + " -in " + d + "/plain -out " + d + "/text", "");
        ASSERT_EQ(r.status, 0) << r.err;
        r = kvd_test::run_korvid(std::string("base64 -d") + flags + " -in " + d + "/text", "");
        ASSERT_EQ(r.status, 0) << r.err;
        // The decoded output must match the original bytes exactly.
        EXPECT_EQ(r.out, data) << flags;
    }
    // Cleanup runs only when every assertion passed, since ASSERT returns from the test early.
    std::remove((d + "/plain").c_str());
    std::remove((d + "/text").c_str());
    rmdir(dir);
}

} // namespace
