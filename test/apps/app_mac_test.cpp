// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid mac", "korvid kdf" and the MAC and KDF lists as a user meets
 * them: published answers on standard output, and a clear message with
 * status 1 for a missing or malformed key, parameter or length.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/app_run.h"

namespace {

struct Case {
    const char *args;
    const char *input;
    int status;
    const char *out; /* expected standard output, or a part of standard error when status is 1 */
};

void run_cases(std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const kvd_test::AppOutcome r = kvd_test::run_korvid(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(AppMac, PublishedAnswers)
{
    run_cases({
        /* RFC 4231 test case 2: key "Jefe". */
        {"mac -a HMAC -d SHA256 -k Jefe", "what do ya want for nothing?", 0,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843  -\n"},
        {"mac -a HMAC -d SHA256 -K 4a656665 -", "what do ya want for nothing?", 0,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843  -\n"},
        /* RFC 8439 section 2.5.2. */
        {"mac -a POLY1305 -K 85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
         "Cryptographic Forum Research Group", 0, "a8061dc1305136c6c22b8baf0c0127a9  -\n"},
    });
}

TEST(AppMac, MissingOrMalformedArgumentsAreReported)
{
    run_cases({
        {"mac -k key", "", 1, "no MAC given"},
        {"mac -a HMAC -d SHA256", "", 1, "give the key once"},
        {"mac -a HMAC -d SHA256 -k a -K 61", "", 1, "give the key once"},
        {"mac -a HMAC -d SHA256 -K 6", "", 1, "even number of hexadecimal digits"},
        {"mac -a HMAC -d SHA256 -K zz", "", 1, "even number of hexadecimal digits"},
        {"mac -a NOSUCHMAC -k a", "", 1, "unknown MAC 'NOSUCHMAC'"},
        {"mac -a HMAC -d SHA256 -c AES-128-CBC -k a", "", 1, "choose one of -d and -c"},
        {"mac -a POLY1305 -k short", "", 1, "invalid key length"},
        {"mac -a HMAC -d SHA256 -k a /nonexistent/file", "", 1, "/nonexistent/file"},
    });
}

TEST(AppKdf, PublishedAnswers)
{
    run_cases({
        /* RFC 5869 test case 1. */
        {"kdf -a HKDF -p digest:SHA256 -p hexkey:0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b "
         "-p hexsalt:000102030405060708090a0b0c -p hexinfo:f0f1f2f3f4f5f6f7f8f9 -l 42",
         "", 0, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865\n"},
        /* The extract step alone has the digest's size, so -l may be left out. */
        {"kdf -a HKDF -p digest:SHA256 -p mode:EXTRACT_ONLY -p "
         "hexkey:0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b "
         "-p hexsalt:000102030405060708090a0b0c",
         "", 0, "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5\n"},
        /* RFC 6070, two iterations. */
        {"kdf -a PBKDF2 -p digest:SHA1 -p pass:password -p salt:salt -p iter:2 -l 20", "", 0,
         "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957\n"},
    });
}

TEST(AppKdf, MissingOrMalformedParametersAreReported)
{
    run_cases({
        {"kdf -p digest:SHA256", "", 1, "no KDF given"},
        {"kdf -a NOSUCHKDF -l 16", "", 1, "unknown KDF 'NOSUCHKDF'"},
        {"kdf -a HKDF -p digest", "", 1, "-p needs NAME:VALUE"},
        {"kdf -a HKDF -p :SHA256", "", 1, "-p needs NAME:VALUE"},
        {"kdf -a HKDF -p colour:blue -l 16", "", 1, "HKDF has no parameter 'colour'"},
        {"kdf -a HKDF -p hexkey:0g -l 16", "", 1, "malformed value for 'hexkey'"},
        {"kdf -a PBKDF2 -p iter:many -l 16", "", 1, "malformed value for 'iter'"},
        {"kdf -a HKDF -p digest:SHA256 -p key:k", "", 1, "no fixed output size"},
        {"kdf -a HKDF -p digest:SHA256 -p key:k -l 0", "", 1, "-l needs a number of bytes"},
        {"kdf -a HKDF -p digest:SHA256 -l 16", "", 1, "missing key"},
        {"kdf -a PBKDF2 -p digest:NOSUCHDIGEST -l 16", "", 1, "setting the parameters"},
    });
}

TEST(AppList, MacsAndKdfsAreListedWithTheirProvider)
{
    const kvd_test::AppOutcome macs = kvd_test::run_korvid("list macs", "");
    ASSERT_EQ(macs.status, 0) << macs.err;
    for (const char *name :
         {"HMAC @ default", "POLY1305 @ default", "SIPHASH @ default", "KMAC-128, KMAC128"})
        EXPECT_NE(macs.out.find(name), std::string::npos) << name << "\n" << macs.out;
    const kvd_test::AppOutcome kdfs = kvd_test::run_korvid("list kdfs", "");
    ASSERT_EQ(kdfs.status, 0) << kdfs.err;
    for (const char *name : {"HKDF @ default", "PBKDF2 @ default", "SCRYPT", "TLS13-KDF @ default"})
        EXPECT_NE(kdfs.out.find(name), std::string::npos) << name << "\n" << kdfs.out;
    EXPECT_EQ(kdfs.out.find("PBKDF1"), std::string::npos) << "legacy only";
    const kvd_test::AppOutcome legacy =
        kvd_test::run_korvid("list kdfs --provider legacy --provider default", "");
    EXPECT_NE(legacy.out.find("PBKDF1 @ legacy"), std::string::npos) << legacy.out << legacy.err;
}

TEST(AppMac, OutputThatCannotBeWrittenFails)
{
    for (const char *args :
         {"mac -a HMAC -d SHA256 -k k", "kdf -a PBKDF2 -p pass:p -p salt:s -l 8", "list macs"}) {
        SCOPED_TRACE(args);
        const kvd_test::AppOutcome r = kvd_test::run_korvid(std::string(args) + " >/dev/full", "x");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
    }
}

} // namespace
