// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid enc" as a user meets it. Known answers: RFC 3686 test vector #2
 * (AES-128-CTR) and NIST CAVP gcmEncryptExtIV128.rsp [Keylen = 128, IVlen =
 * 96, PTlen = 128, AADlen = 160, Taglen = 128] Count = 0 (AES-128-GCM).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/app_run.h"
#include "support/cavp.h"

namespace {

std::string hex(const std::string &bytes)
{
    return kvd_test::to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string unhex(const std::string &h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

class AppEnc : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvid-enc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream f(path(name), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool exists(const std::string &name) const { return access(path(name).c_str(), F_OK) == 0; }
    /* No temporary may stay beside an output. */
    int files_in_dir() const
    {
        std::string cmd = "ls -A '" + dir_ + "' | wc -l";
        FILE *p = popen(cmd.c_str(), "r");
        int n = -1;
        if (p != nullptr) {
            if (fscanf(p, "%d", &n) != 1)
                n = -1;
            pclose(p);
        }
        return n;
    }
    /* Whether the default provider offers AES here (the provider ciphers come in their own change). */
    static bool have_aes()
    {
        return kvd_test::run_korvid("list ciphers").out.find("AES-128-CBC") != std::string::npos;
    }
    std::string dir_;
};

TEST_F(AppEnc, UsageErrors)
{
    struct {
        const char *args;
        const char *err;
    } cases[] = {
        {"enc -K 00 -iv 00", "no cipher given"},
        {"enc -c NO-SUCH-CIPHER -K 00", "unknown cipher 'NO-SUCH-CIPHER'"},
        {"enc -c AES-128-CBC -e -d -K 00", "choose one of -e and -d"},
        {"enc -c AES-128-CBC -K 0g", "-K needs an even number of hex digits"},
        {"enc -c AES-128-CBC -K 000", "-K needs an even number of hex digits"},
        {"enc -c AES-128-CBC", "no key given"},
        {"enc -c AES-128-CBC -K 00 stray", "unexpected operand 'stray'"},
    };
    for (const auto &c : cases) {
        const kvd_test::AppOutcome r = kvd_test::run_korvid(c.args, "");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(AppEnc, KnownAnswersAndLengthChecks)
{
    if (!have_aes())
        GTEST_SKIP() << "no provider AES in this build";
    const std::string key = "7e24067817fae0d743d6ce1f32539163";
    const std::string iv = "006cb6dbc0543b59da48d90b00000001";
    const std::string pt = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string ct = "5104a106168a72d9790d41ee8edad388eb2e1efc46da57c8fce630df9141be28";
    kvd_test::AppOutcome r = kvd_test::run_korvid("enc -c AES-128-CTR -K " + key + " -iv " + iv, pt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), ct);
    r = kvd_test::run_korvid("enc -d -c aes-128-ctr -K " + key + " -iv " + iv + " -in - -out -", unhex(ct));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pt);

    struct {
        std::string args;
        const char *err;
    } bad[] = {
        {"enc -c AES-128-CTR -K " + key + "00 -iv " + iv,
         "bad key length: 17 bytes given, AES-128-CTR takes 16"},
        {"enc -c AES-128-CTR -K " + key + " -iv 00", "bad IV length: 1 bytes given"},
        {"enc -c AES-128-CBC -K " + key, "bad IV length: 0 bytes given"},
        {"enc -c AES-128-CBC -K " + key + " -iv " + iv + " -aad 00", "apply to AEAD ciphers only"},
    };
    for (const auto &c : bad) {
        r = kvd_test::run_korvid(c.args, pt);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(AppEnc, GcmWritesTheTagAndChecksIt)
{
    if (!have_aes())
        GTEST_SKIP() << "no provider AES in this build";
    const std::string common =
        " -c AES-128-GCM -K d4a22488f8dd1d5c6c19a7d6ca17964c -iv f3d5837f22ac1a0425e0d1d5"
        " -aad f1c5d424b83f96c6ad8cb28ca0d20e475e023b5a";
    const std::string pt = unhex("7b43016a16896497fb457be6d2a54122");
    const std::string ct = "c2bd67eef5e95cac27e3b06e3031d0a8";
    const std::string tag = "f23eacf9d1cdf8737726c58648826e9c";
    kvd_test::AppOutcome r = kvd_test::run_korvid("enc -e" + common, pt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), ct);
    EXPECT_EQ(r.err, "tag=" + tag + "\n");

    write("ct", unhex(ct));
    r = kvd_test::run_korvid("enc -d" + common + " -tag " + tag + " -in " + path("ct") + " -out "
                             + path("pt"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("pt"), pt);

    /* A changed tag: failure, and neither a new file nor a temporary is left. */
    std::string wrong = tag;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    r = kvd_test::run_korvid("enc -d" + common + " -tag " + wrong + " -in " + path("ct") + " -out "
                             + path("bad"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tag mismatch"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("bad"));
    EXPECT_EQ(files_in_dir(), 2);
    r = kvd_test::run_korvid("enc -d" + common + " -in " + path("ct"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs the tag"), std::string::npos) << r.err;
}

TEST_F(AppEnc, LargeFilesRoundTripAndFailuresLeaveTheOutputAlone)
{
    if (!have_aes())
        GTEST_SKIP() << "no provider AES in this build";
    std::string big(3 * 65536 + 5, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 131 + (i >> 9));
    write("big", big);
    const std::string keyiv = " -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100";
    kvd_test::AppOutcome r = kvd_test::run_korvid("enc -c AES-128-CBC" + keyiv + " -in " + path("big")
                                                  + " -out " + path("big.enc"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string enc = read("big.enc");
    /* PKCS#7: always at least one byte of padding, up to the next block. */
    EXPECT_EQ(enc.size(), (big.size() / 16 + 1) * 16);
    r = kvd_test::run_korvid("enc -d -c AES-128-CBC" + keyiv + " -in " + path("big.enc"), "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == big);

    /* A wrong key makes a bad last block: the existing output file keeps its content. */
    write("keep", "previous content");
    r = kvd_test::run_korvid("enc -d -c AES-128-CBC -K 100102030405060708090a0b0c0d0e0f "
                             "-iv 0f0e0d0c0b0a09080706050403020100 -in "
                             + path("big.enc") + " -out " + path("keep"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad decrypt"), std::string::npos) << r.err;
    EXPECT_EQ(read("keep"), "previous content");
    /* A truncated input is a wrong final block. */
    write("short", enc.substr(0, enc.size() - 3));
    r = kvd_test::run_korvid("enc -d -c AES-128-CBC" + keyiv + " -in " + path("short") + " -out "
                             + path("keep"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wrong final block length"), std::string::npos) << r.err;
    EXPECT_EQ(read("keep"), "previous content");
    EXPECT_EQ(files_in_dir(), 4);
}

TEST_F(AppEnc, ListsTheProvidedCiphers)
{
    const kvd_test::AppOutcome r = kvd_test::run_korvid("list ciphers");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Provided ciphers:\n", 0), 0u) << r.out;
}

} // namespace
