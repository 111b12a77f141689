// SPDX-License-Identifier: Apache-2.0
/*
 * The korvid program as a user meets it: each case gives the arguments and
 * standard input, and expects an exit status, standard output and a piece of
 * standard error. Expected digests come from coreutils' sha256sum, md5sum
 * and b2sum, and from the CAVP SHAKE vectors.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/app_run.h"

namespace {

const std::string sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string sha256_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string md5_abc = "900150983cd24fb0d6963f7d28e17f72";
const std::string blake2b_abc =
    "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc"
    "252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
/* SHAKE128ShortMsg.rsp, Len = 0 (16 output bytes) */
const std::string shake128_empty_16 = "7f9c2ba4e88f827d616045507605853e";
const std::string cert = std::string(KORVID_TEST_VECTORS) + "/x509/pkits/certs/GoodCACert.crt";

struct Case {
    std::string args;          /* "@" stands for the fixture's directory */
    std::string input;         /* standard input */
    int status;                /* expected exit status */
    const char *out = nullptr; /* the whole standard output, when given ("@" as in args) */
    const char *err = nullptr; /* a piece of standard error, when given */
    const char *out_has = nullptr;
};

class App : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvid-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        write("abc", "abc");
        write("empty", "");
        write("a\\b", "abc");
        ASSERT_EQ(mkdir((dir_ + "/dir").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void write(const std::string &name, const std::string &content)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    }
    std::string at(std::string s) const
    {
        for (size_t p; (p = s.find('@')) != std::string::npos;)
            s.replace(p, 1, dir_);
        return s;
    }
    void run_table(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE("korvid " + c.args);
            const kvd_test::AppOutcome r = kvd_test::run_korvid(at(c.args), c.input);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.out != nullptr) {
                EXPECT_EQ(r.out, at(c.out));
            }
            if (c.out_has != nullptr) {
                EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
            }
            if (c.err != nullptr) {
                EXPECT_NE(r.err.find(at(c.err)), std::string::npos) << r.err;
            } else if (c.status == 0) {
                EXPECT_EQ(r.err, "");
            }
        }
    }
    std::string dir_;
};

TEST_F(App, HashWritesTheChecksumToolsForms)
{
    const std::string abc_line = sha256_abc + "  @/abc\n";
    run_table({
        {"hash -a SHA256 @/abc", "", 0, abc_line.c_str()},
        {"hash @/abc -a SHA256", "", 0, abc_line.c_str()},
        {"hash --a=SHA256 @/abc", "", 0, abc_line.c_str()},
        {"hash -a SHA256", "abc", 0, (sha256_abc + "  -\n").c_str()},
        {"hash -a SHA256 - @/empty", "abc", 0, (sha256_abc + "  -\n" + sha256_empty + "  @/empty\n").c_str()},
        {"hash -a SHA256 --tag @/abc", "", 0, ("SHA256 (@/abc) = " + sha256_abc + "\n").c_str()},
        {"hash -a SHA256 -tag @/abc", "", 0, ("SHA256 (@/abc) = " + sha256_abc + "\n").c_str()},
        {"hash -a MD5 --tag @/abc", "", 0, ("MD5 (@/abc) = " + md5_abc + "\n").c_str()},
        {"hash -a BLAKE2B-512 --tag @/abc", "", 0, ("BLAKE2b (@/abc) = " + blake2b_abc + "\n").c_str()},
        {"hash -a SHA256 '@/a\\b'", "", 0, ("\\" + sha256_abc + "  @/a\\\\b\n").c_str()},
        {"hash -a SHA256 --tag '@/a\\b'", "", 0, ("\\SHA256 (@/a\\\\b) = " + sha256_abc + "\n").c_str()},
        {"hash -a SHAKE128 --length 16", "", 0, (shake128_empty_16 + "  -\n").c_str()},
        {"hash -a SHA256 -out @/sum @/abc", "", 0, ""},
    });
    std::ifstream sum(dir_ + "/sum");
    std::stringstream written;
    written << sum.rdbuf();
    EXPECT_EQ(written.str(), at(abc_line));

    const kvd_test::AppOutcome raw = kvd_test::run_korvid("hash -a SHAKE128 --length 16 --raw", "");
    std::string hex;
    for (unsigned char b : raw.out) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, shake128_empty_16);
}

TEST_F(App, HashRefusesWithTheCause)
{
    run_table({
        {"hash -a SHA256 @/missing @/abc", "", 1, (sha256_abc + "  @/abc\n").c_str(),
         "korvid hash: @/missing: No such file or directory"},
        {"hash -a SHA256 @/dir", "", 1, "", "korvid hash: @/dir: Is a directory"},
        {"hash -a NO-SUCH-DIGEST @/abc", "", 1, "", "unknown digest 'NO-SUCH-DIGEST'"},
        {"hash -a MD4 @/abc", "", 1, "", "the legacy provider has it (--provider legacy)"},
        {"hash -a SHA256 --length 16 @/abc", "", 1, "", "SHA2-256 has a fixed size of 32 bytes"},
        {"hash -a SHAKE128 --length 0", "", 1, "", "--length needs a number of bytes"},
        {"hash -a", "", 1, "", "option '-a' needs a value (ALG)"},
        {"hash -a SHA256 --bogus", "", 1, "", "unknown option '--bogus'"},
        {"hash @/abc", "", 1, "", "no digest given"},
        {"hash -a SHA256 -- --tag", "", 1, "", "--tag: No such file or directory"},
        {"hash -a SHA256 --tag --raw", "", 1, "", "choose one of --tag and --raw"},
    });
    /* With the provider named, the legacy digest is there. */
    const kvd_test::AppOutcome md4 = kvd_test::run_korvid(at("hash --provider legacy -a MD4 @/abc"), "");
    EXPECT_EQ(md4.status, 0) << md4.err;
}

TEST_F(App, HashCheckReadsBothFormsAndEscapes)
{
    write("gnu", sha256_abc + "  " + dir_ + "/abc\n" + sha256_empty + " *" + dir_ + "/empty\n");
    write("bsd",
          "SHA256 (" + dir_ + "/abc) = " + sha256_abc + "\nMD5 (" + dir_ + "/abc) = " + md5_abc + "\n");
    write("escaped", "\\" + sha256_abc + "  " + dir_ + "/a\\\\b\n");
    write("b2", "BLAKE2b (" + dir_ + "/abc) = " + blake2b_abc + "\n");
    write("shake", shake128_empty_16 + "  " + dir_ + "/empty\n");
    write("mixed", "garbage\n" + sha256_abc + "  " + dir_ + "/abc\n");
    write("bad", "0000000000000000000000000000000000000000000000000000000000000000  " + dir_ + "/abc\n"
                     + sha256_abc + "  " + dir_ + "/missing\n");
    write("nolines", "this is no checksum list\n\n");
    write("wrongalg", "MD5 (" + dir_ + "/abc) = " + md5_abc + "\n");
    run_table({
        {"hash -a SHA256 --check @/gnu", "", 0, "@/abc: OK\n@/empty: OK\n"},
        {"hash -c @/bsd", "", 0, "@/abc: OK\n@/abc: OK\n"},
        {"hash -a SHA256 -c @/escaped", "", 0, "\\@/a\\\\b: OK\n"},
        {"hash -a BLAKE2B-512 -c @/b2", "", 0, "@/abc: OK\n"},
        {"hash -a SHAKE128 -c @/shake", "", 0, "@/empty: OK\n"},
        {"hash -a SHA256 -c", (sha256_abc + "  " + dir_ + "/abc\n"), 0, "@/abc: OK\n"},
        {"hash -a SHA256 -c @/mixed", "", 0, "@/abc: OK\n", "WARNING: 1 line is improperly formatted"},
        {"hash -a SHA256 -c @/bad", "", 1, "@/abc: FAILED\n@/missing: FAILED open or read\n",
         "WARNING: 1 computed checksum did NOT match"},
        {"hash -a SHA256 -c @/nolines", "", 1, "", "@/nolines: no properly formatted checksum lines found"},
        {"hash -a SHA256 -c", "", 1, "", "'standard input': no properly formatted checksum lines found"},
        {"hash -a SHA256 -c @/wrongalg", "", 1, "", "no properly formatted checksum lines found"},
        {"hash -a SHA256 -c @/gone", "", 1, "", "@/gone: No such file or directory"},
    });
}

TEST_F(App, OutputThatCannotBeWrittenFails)
{
    const std::string full = " >/dev/full";
    for (const char *args :
         {"version", "--version", "help", "oid CN", "list digests", "list commands", "hash -a SHA256 @/abc",
          "hash -a SHA256 -c @/sums", "asn1parse -in " KORVID_TEST_VECTORS "/x509/pkits/certs/GoodCACert.crt",
          "hash --help", "speed --seconds 0.001 SHA256"}) {
        write("sums", sha256_abc + "  " + dir_ + "/abc\n");
        SCOPED_TRACE(args);
        kvd_test::AppOutcome r = kvd_test::run_korvid(at(args) + full, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
        r = kvd_test::run_korvid(at(args) + " >&-", "");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
    }
    run_table({
        {"hash -a SHA256 -out /dev/full @/abc", "", 1, "", "hash: write error: No space left on device"},
        {"hash -a SHA256 -out @/dir @/abc", "", 1, "", "@/dir: Is a directory"},
    });
}

TEST_F(App, OidNamesTheFaultyOperandAndGoesOn)
{
    const char *cn = "nid: 13\nshort name: CN\nlong name: commonName\noid: 2.5.4.3\n";
    run_table({
        {"oid 2.5.4.3", "", 0, cn},
        {"oid 1.2.", "", 1, "", "'1.2.' ends with a dot"},
        {"oid 1..2", "", 1, "", "'1..2' has an empty arc"},
        {"oid 1.02.3", "", 1, "", "'1.02.3' has an arc with a leading zero"},
        {"oid '1.2 .3'", "", 1, "", "'1.2 .3' is not a dotted identifier"},
        {"oid ' 1.2.3'", "", 1, "", "' 1.2.3' is not a dotted identifier"},
        {"oid 7.1", "", 1, "", "'7.1' must start with arc 0, 1 or 2"},
        {"oid 1.2. CN", "", 1, cn, "'1.2.' ends with a dot"},
        {"oid nosuchname CN", "", 1, cn, "korvid oid: nosuchname: unknown object name"},
        {"oid", "", 1, "", "no name or dotted identifier given"},
    });
}

TEST_F(App, Asn1parseRefusesWhatItCannotDump)
{
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
    run_table({
        {"asn1parse", "", 1, "", "standard input: the input is empty"},
        {"asn1parse -in @/empty", "", 1, "", "@/empty: the input is empty"},
        {"asn1parse -in @/missing", "", 1, "", "@/missing: No such file or directory"},
        {"asn1parse -in @/dir", "", 1, "", "@/dir: Is a directory"},
        {"asn1parse", std::string("\x30\x80\x02\x01\x01", 5), 1, nullptr, "no end-of-contents marker"},
        {"asn1parse", std::string("\x30\x80\x02\x01\x01\x00\x00", 7), 0, nullptr, nullptr, "INTEGER"},
        {"asn1parse -offset x", "0", 1, "", "-offset needs a non-negative number of bytes, not 'x'"},
        {"asn1parse -length -3", "0", 1, "", "-length needs a non-negative number of bytes, not '-3'"},
        {"asn1parse -offset", "", 1, "", "option '-offset' needs a value (N)"},
        {"asn1parse", pem, 1, nullptr, "the input looks like PEM: try -inform PEM"},
        {"asn1parse -inform PEM", pem, 0,
         "    0:d=0  hl=2 l=   3 cons: SEQUENCE          \n    2:d=1  hl=2 l=   1 prim: INTEGER           "
         ":01\n"},
    });
}

TEST_F(App, LibraryErrorsAreReasonsUnlessVerbose)
{
    const std::string window = "asn1parse -in " + cert + " -offset 4 -length 10";
    kvd_test::AppOutcome r = kvd_test::run_korvid(window, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("korvid asn1parse: too long"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".cpp:"), std::string::npos) << r.err;
    r = kvd_test::run_korvid(window + " --verbose", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(".cpp:"), std::string::npos) << r.err;
}

TEST_F(App, OneOptionStyleEverywhere)
{
    const kvd_test::AppOutcome want =
        kvd_test::run_korvid("asn1parse -in " + cert + " -offset 8 -length 5", "");
    ASSERT_EQ(want.status, 0);
    for (const std::string &args :
         {"asn1parse --in " + cert + " --offset 8 --length 5",
          "asn1parse --in=" + cert + " -offset=8 --length 5", "asn1parse -length 5 -offset 8 -in " + cert}) {
        const kvd_test::AppOutcome r = kvd_test::run_korvid(args, "");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, want.out) << args;
    }
    const kvd_test::AppOutcome version = kvd_test::run_korvid("version", "");
    run_table({
        {"--version", "", 0, version.out.c_str()},
        {"-V", "", 0, version.out.c_str()},
        {"version --v", "", 0, version.out.c_str()},
        {"list commands", "", 0, "version\noid\nhash\nmac\nkdf\nlist\nasn1parse\nspeed\nenc\nbase64\n"},
        {"list providers", "", 0, nullptr, nullptr, "Providers:\n  default\n"},
        {"list --provider legacy providers", "", 0, nullptr, nullptr, "  legacy\n"},
        {"list things", "", 1, "", "cannot list 'things'"},
        {"nosuchcommand", "", 1, "", "korvid: unknown command 'nosuchcommand'"},
        {"version --help=x", "", 1, "", "option '--help' takes no value"},
    });
}

/* The text of a roff page as a reader sees the option spellings. */
std::string unroff(std::string s)
{
    for (size_t p; (p = s.find("\\-")) != std::string::npos;)
        s.erase(p, 1);
    return s;
}

TEST_F(App, EveryCommandHasAManualPageWithItsOptions)
{
    const kvd_test::AppOutcome list = kvd_test::run_korvid("list commands", "");
    ASSERT_EQ(list.status, 0);
    std::istringstream names(list.out);
    int pages = 0;
    for (std::string cmd; std::getline(names, cmd);) {
        SCOPED_TRACE(cmd);
        std::ifstream f(std::string(KORVID_TEST_MAN_DIR) + "/korvid-" + cmd + ".1");
        ASSERT_TRUE(f.good());
        std::stringstream page;
        page << f.rdbuf();
        const std::string text = unroff(page.str());
        EXPECT_NE(text.find(".TH KORVID-"), std::string::npos);
        /* Every option the help lists: the first word of each indented line. */
        const kvd_test::AppOutcome help = kvd_test::run_korvid(cmd + " --help", "");
        std::istringstream lines(help.out);
        int options = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  -", 0) != 0)
                continue;
            const std::string opt = line.substr(2, line.find_first_of(" ,", 2) - 2);
            EXPECT_NE(text.find("\\fB" + opt + "\\fR"), std::string::npos) << opt;
            options++;
        }
        EXPECT_GE(options, 3) << help.out; /* -out, -verbose and -help at least */
        pages++;
    }
    EXPECT_GE(pages, 6);
    EXPECT_TRUE(std::ifstream(std::string(KORVID_TEST_MAN_DIR) + "/korvid.1").good());
}

} // namespace
