// SPDX-License-Identifier: Apache-2.0
/*
 * Names, general names and the CMS types under allocation failures: every
 * path fails cleanly at every allocation and leaves nothing behind.
 */
#include <string>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/cms.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/x509.h>
#include <korvid/x509v3.h>

#include "asn1/asn1_test_util.h"
#include "crypto/internal/err.h"
#include "support/alloc_fail.h"
#include "support/fork.h"
#include "x509/x509_test_util.h"

namespace {

// Runs one round of name, general-name and receipt-request work on the certificate. Each step's
// result is folded into ok with &=, so every later step still runs after an earlier one fails, and
// every object is freed at the end either way. It returns 0 at once only when the certificate
// itself does not decode.
int names_round_inner(const x509_test::Bytes &cert)
{
    auto *c = static_cast<x509_test::TCert *>(x509_test::decode_all(cert, x509_test::TCert_it()));
    if (c == nullptr)
        return 0;
    int ok = 1;
    X509_NAME *n = X509_NAME_dup(c->tbs->subject);
    // Each step that uses n starts with n != nullptr, so a failed dup never passes a null name to
    // the calls that follow.
    ok &= n != nullptr;
    ok &= n != nullptr
          && X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char *>("A  b"), -1, 1, -1);
    // Only a result of -2 counts as a failure; which way the names compare does not matter here.
    ok &= n != nullptr && X509_NAME_cmp(n, c->tbs->issuer) != -2;
    // A hash of 0 is counted as a failure.
    ok &= n != nullptr && X509_NAME_hash(n) != 0;
    char *line = X509_NAME_oneline(n, nullptr, 0);
    ok &= line != nullptr;
    KORVID_free(line);
    BIO *b = BIO_new(BIO_s_mem());
    ok &= b != nullptr && X509_NAME_print_ex(b, n, 2, XNFL_SEP_MULTILINE | XNFL_FN_LN) > 0;
    auto names = asn1_test::hex("3027 8103614062 88032A0304 A41B 3019 310B 3009 0603550406 "
                                "13025553 310A 3008 0603550403 0C0178");
    auto *g = static_cast<GENERAL_NAMES *>(x509_test::decode_all(names, GENERAL_NAMES_it()));
    ok &= g != nullptr;
    // The loop needs both the decoded names and the memory stream, so it is skipped when either
    // allocation failed.
    for (int i = 0; g != nullptr && b != nullptr && i < KORVID_sk_num(g); i++)
        ok &= GENERAL_NAME_print(b, static_cast<GENERAL_NAME *>(KORVID_sk_value(g, i)));
    auto rr = asn1_test::hex("3020 0401AA A110 3007 8105614062 2E63 3005 8203782E79 "
                             "3009 3007 8105614062 2E63");
    void *r = x509_test::decode_all(rr, CMS_ReceiptRequest_it());
    ok &= r != nullptr;
    ASN1_item_free(static_cast<ASN1_VALUE *>(r), CMS_ReceiptRequest_it());
    GENERAL_NAMES_free(g);
    BIO_free(b);
    X509_NAME_free(n);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(c), x509_test::TCert_it());
    return ok;
}

// Clears the error queue after each round, so records raised by one failed allocation are not left
// for the next round.
int names_round(const x509_test::Bytes &cert)
{
    int ret = names_round_inner(cert);
    ERR_clear_error();
    return ret;
}

// Reads a PKITS certificate, installs the failing allocator, fills the thread's error records,
// then has fail_every_allocation run names_round.
KVD_FRESH_BODY(x509_names_allocation_failures)
{
    auto cert = x509_test::read_file(std::string(KORVID_TEST_VECTORS) + "/x509/pkits/certs/GoodCACert.crt");
    KVD_CHECK(!cert.empty());
    KVD_CHECK(kvd_test::install_failing_allocator());
    /* the thread's error records are made on first use and kept: fill them before counting */
    for (int i = 0; i < 64; i++)
        KVD_RAISE_DATA(ERR_LIB_X509, X509_R_NAME_TOO_LONG, "warm=%d", i);
    // Empties the 64 warm-up records so the counted rounds start with an empty queue while the
    // record storage stays allocated.
    ERR_clear_error();
    KVD_CHECK(kvd_test::fail_every_allocation([&] { return names_round(cert); }));
}

} // namespace

// run_fresh is given the same name the body above was declared under.
TEST(X509Alloc, FailuresLeaveNothingBehind)
{
    EXPECT_TRUE(kvd_test::run_fresh("x509_names_allocation_failures"));
}
