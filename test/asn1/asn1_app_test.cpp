// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid asn1parse": the program built beside this test dumps a file, a
 * window of it, the first block of a PEM file, and refuses what it cannot
 * read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <korvid/evp.h>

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
    for (const char *args :
         {"-inform XER -in x", "-in /nonexistent/file", "-offset", "-bogus 1", "-length -3"}) {
        auto [out, rc] = run_asn1parse(args);
        EXPECT_EQ(rc, 1) << args;
        EXPECT_FALSE(out.empty()) << args;
    }
    auto [out, rc] = run_asn1parse("-in " + cert + " -offset 100000");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("past the end"), std::string::npos);
}

namespace {

/* The certificate as a PEM block in lines of 64 characters, written by the library's encoder. */
std::string cert_pem(const char *eol = "\n")
{
    std::ifstream f(cert, std::ios::binary);
    std::vector<unsigned char> der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> text(der.size() / 48 * 65 + 67);
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    int n = 0, tail = 0;
    EVP_EncodeInit(ctx);
    EVP_EncodeUpdate(ctx, text.data(), &n, der.data(), static_cast<int>(der.size()));
    EVP_EncodeFinal(ctx, text.data() + n, &tail);
    EVP_ENCODE_CTX_free(ctx);
    std::string body(reinterpret_cast<char *>(text.data()), static_cast<size_t>(n + tail));
    std::string out;
    for (char c : body)
        out += c == '\n' ? std::string(eol) : std::string(1, c);
    return out;
}

class Asn1PemApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvid-asn1pem-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf " + dir_).c_str());
    }
    std::string file(const std::string &name, const std::string &content)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string dir_;
};

} // namespace

TEST_F(Asn1PemApp, FirstBlockDumpsLikeTheDer)
{
    auto [der_dump, der_rc] = run_asn1parse("-in " + cert);
    ASSERT_EQ(der_rc, 0);
    ASSERT_NE(der_dump.find(":sha256WithRSAEncryption\n"), std::string::npos);
    auto [window, window_rc] = run_asn1parse("-in " + cert + " -offset 8 -length 5");
    ASSERT_EQ(window_rc, 0);

    const std::string block = "-----BEGIN CERTIFICATE-----\n" + cert_pem() + "-----END CERTIFICATE-----\n";
    const std::string plain = file("plain.pem", "Subject: Good CA\n\n" + block + block);
    auto [out, rc] = run_asn1parse("-inform PEM -in " + plain);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, der_dump);

    /* From standard input, with the window applied to the DER. */
    std::tie(out, rc) = run_asn1parse("-inform pem -offset 8 -length 5 < " + plain);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, window);

    /* CR LF line ends and a header that is not about encryption. */
    const std::string crlf = file("crlf.pem", "-----BEGIN CERTIFICATE-----\r\nComment: test\r\n\r\n"
                                                  + cert_pem("\r\n") + "-----END CERTIFICATE-----\r\n");
    std::tie(out, rc) = run_asn1parse("-inform PEM -in " + crlf);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, der_dump);

    /* DER stays the default: the PEM text is not DER. */
    std::tie(out, rc) = run_asn1parse("-in " + plain);
    EXPECT_EQ(rc, 1);
}

TEST_F(Asn1PemApp, RefusesWhatTheBlockCannotGive)
{
    const std::string body = cert_pem();
    struct Case {
        const char *name;
        std::string content;
        const char *message;
    };
    const Case cases[] = {
        {"encrypted",
         "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
         "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n"
             + body + "-----END RSA PRIVATE KEY-----\n",
         "encrypted"},
        {"nobegin", body, "no PEM block"},
        {"noend", "-----BEGIN CERTIFICATE-----\n" + body, "no \"-----END \" line"},
        {"otherend", "-----BEGIN CERTIFICATE-----\n" + body + "-----END X509 CRL-----\n", "bad PEM end line"},
        {"badchar", "-----BEGIN CERTIFICATE-----\n*" + body + "-----END CERTIFICATE-----\n", "bad base64"},
        {"partial", "-----BEGIN CERTIFICATE-----\nMIIDfDCC\nAm\n-----END CERTIFICATE-----\n", "bad base64"},
        {"empty", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", "is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [out, rc] = run_asn1parse("-inform PEM -in " + file(c.name, c.content));
        EXPECT_EQ(rc, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST(Asn1App, HelpListsTheOptions)
{
    kvd_test::AppOutcome r = kvd_test::run_korvid("asn1parse --help");
    EXPECT_EQ(r.status, 0);
    for (const char *opt : {"-inform DER|PEM", "-in FILE", "-offset N", "-length N"})
        EXPECT_NE(r.out.find(std::string("  ") + opt), std::string::npos) << opt;
}
