// SPDX-License-Identifier: Apache-2.0
/*
 * The codec under allocation failures: decoding, encoding, duplicating and
 * copying text fail cleanly at every allocation and leave nothing behind.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"
#include "fuzz/asn1_items.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

std::vector<unsigned char> cert_der()
{
    std::ifstream in(std::string(KORVID_TEST_VECTORS) + "/x509/pkits/certs/GoodCACert.crt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int codec_round_inner(const std::vector<unsigned char> &der)
{
    const unsigned char *p = der.data();
    ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), TCERT_it());
    if (v == nullptr)
        return 0;
    auto *c = reinterpret_cast<TCERT *>(v);
    c->enc.modified = 1;
    c->tbs->enc.modified = 1;
    unsigned char *out = nullptr;
    int len = ASN1_item_i2d(v, &out, TCERT_it());
    void *dup = len > 0 ? ASN1_item_dup(TCERT_it(), v) : nullptr;
    ASN1_STRING *s = nullptr;
    int type = ASN1_mbstring_copy(&s, reinterpret_cast<const unsigned char *>("\xC3\xA9t\xC3\xA9"), -1,
                                  MBSTRING_UTF8, B_ASN1_BMPSTRING);
    bool ok = len == static_cast<int>(der.size()) && dup != nullptr && type > 0;
    ASN1_STRING_free(s);
    ASN1_item_free(static_cast<ASN1_VALUE *>(dup), TCERT_it());
    KORVID_free(out);
    ASN1_item_free(v, TCERT_it());
    return ok ? 1 : 0;
}

/* The queued error records hold memory of their own: drop them on every path. */
int codec_round(const std::vector<unsigned char> &der)
{
    int ret = codec_round_inner(der);
    ERR_clear_error();
    return ret;
}

KVD_FRESH_BODY(asn1_codec_allocation_failures)
{
    auto der = cert_der();
    KVD_CHECK(!der.empty());
    KVD_CHECK(kvd_test::install_failing_allocator());
    /*
     * The thread's error records and their data buffers are made on first use
     * and kept for reuse: fill every slot before counting.
     */
    for (int i = 0; i < 64; i++)
        KVD_RAISE_DATA(ERR_LIB_ASN1, ASN1_R_AUX_ERROR, "warm=%d", i);
    ERR_clear_error();
    KVD_CHECK(kvd_test::fail_every_allocation([&] { return codec_round(der); }));
}

TEST(Asn1Alloc, FailuresLeaveNothingBehind)
{
    EXPECT_TRUE(kvd_test::run_fresh("asn1_codec_allocation_failures"));
}

} // namespace
