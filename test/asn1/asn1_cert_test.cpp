// SPDX-License-Identifier: Apache-2.0
/*
 * The certificate-shaped items over the PKITS certificates and CRLs: decode
 * and re-encode byte for byte (from the encoding cache and regenerated),
 * hooks and reference counts, duplication, and reading from streams.
 */
#include <dirent.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/buffer.h>
#include <korvid/crypto.h>

#include "asn1/asn1_test_util.h"
#include "crypto/internal/asn1.h"
#include "fuzz/asn1_items.h"

namespace {

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    return out;
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> encode(const void *v, const ASN1_ITEM *it)
{
    unsigned char *der = nullptr;
    int len = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(v), &der, it);
    if (len <= 0)
        return {};
    std::vector<unsigned char> out(der, der + len);
    KORVID_free(der);
    return out;
}

const std::string pkits = std::string(KORVID_TEST_VECTORS) + "/x509/pkits";

ASN1_SAVED_ENCODING *inner_enc(TCERT *c);
ASN1_SAVED_ENCODING *inner_enc(TCRL *c);

} // namespace

/* The certificate and the CRL item keep their caches in the same two places. */
template <typename Outer>
void reencode_all(const std::string &dir, size_t count, const ASN1_ITEM *it)
{
    auto files = files_in(dir);
    // files_in returns an empty list when the directory cannot be opened, so checking the exact
    // count also catches a missing or incomplete vector directory before any file is decoded.
    ASSERT_EQ(files.size(), count);
    for (const auto &f : files) {
        SCOPED_TRACE(f);
        auto der = read_file(f);
        const unsigned char *p = der.data();
        // Outer is the concrete struct (TCERT or TCRL), so the caches can be reached as the fields
        // enc and inner_enc(v) without a separate accessor per item.
        auto *v = reinterpret_cast<Outer *>(ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it));
        ASSERT_NE(v, nullptr);
        // The decoder must have advanced p over every byte of the file, with nothing left over.
        EXPECT_EQ(p, der.data() + der.size());
        // A freshly decoded value starts with its cache unmodified, so the first encode returns
        // the saved bytes rather than regenerating them.
        EXPECT_EQ(v->enc.modified, 0);
        EXPECT_EQ(encode(v, it), der);
        /* regenerated from the fields, without either cache */
        v->enc.modified = 1;
        // Both caches have to be marked: with only the outer one set, the inner structure would
        // still copy its saved bytes and the fields would not really be re-encoded.
        inner_enc(v)->modified = 1;
        EXPECT_EQ(encode(v, it), der);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), it);
    }
}

namespace {

ASN1_SAVED_ENCODING *inner_enc(TCERT *c)
{
    return &c->tbs->enc;
}

ASN1_SAVED_ENCODING *inner_enc(TCRL *c)
{
    return &c->info->enc;
}

} // namespace

TEST(Asn1Pkits, CertificatesAndCrlsReencodeByteForByte)
{
    // The counts are the expected numbers of files in each PKITS directory; a different count
    // fails before any decoding.
    reencode_all<TCERT>(pkits + "/certs", 295, TCERT_it());
    reencode_all<TCRL>(pkits + "/crls", 116, TCRL_it());
}

TEST(Asn1Pkits, CacheServesUntilMarkedModified)
{
    /* A changed field is not seen until the caches are marked modified. */
    auto der = read_file(pkits + "/certs/TrustAnchorRootCertificate.crt");
    // read_file returns an empty vector for a missing file, so this guards the decode below
    // against an absent vector.
    ASSERT_GT(der.size(), 20u);
    const unsigned char *p = der.data();
    auto *c =
        reinterpret_cast<TCERT *>(ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), TCERT_it()));
    ASSERT_NE(c, nullptr);
    /* after a change the encoding is regenerated from the fields */
    ASN1_INTEGER_set(c->tbs->serial, 0x7f);
    // The serial has changed, but the unmodified cache still supplies the original bytes.
    EXPECT_EQ(encode(c, TCERT_it()), der);
    c->enc.modified = 1;
    c->tbs->enc.modified = 1;
    // With both caches marked, the TBS part is rebuilt from the fields, so the new serial shows in
    // the output.
    EXPECT_NE(encode(c, TCERT_it()), der);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(c), TCERT_it());
}

TEST(Asn1Pkits, HooksReferenceCountsAndDup)
{
    auto der = read_file(pkits + "/certs/GoodCACert.crt");
    // tcert_hook_calls is shared by every use of the TCERT item, so it is zeroed here to make the
    // counts below belong to this test alone.
    std::memset(tcert_hook_calls, 0, sizeof(tcert_hook_calls));
    const unsigned char *p = der.data();
    ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), TCERT_it());
    ASSERT_NE(v, nullptr);
    // Decoding into nullptr first creates a new value, so the NEW hooks run once each before the
    // D2I hooks.
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_NEW_PRE], 1);
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_NEW_POST], 1);
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_D2I_PRE], 1);
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_D2I_POST], 1);

    auto *dup = static_cast<ASN1_VALUE *>(ASN1_item_dup(TCERT_it(), v));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_DUP_PRE], 1);
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_DUP_POST], 1);
    // The copy re-encodes to the same bytes as the source file.
    EXPECT_EQ(encode(dup, TCERT_it()), der);

    auto *c = reinterpret_cast<TCERT *>(v);
    EXPECT_EQ(c->references, 1);
    // kvd_asn1_do_lock with 1 adds one reference and returns the new count, here 1 + 1 = 2.
    EXPECT_EQ(kvd_asn1_do_lock(&v, 1, TCERT_it()), 2);
    ASN1_item_free(v, TCERT_it()); /* one reference left: still usable */
    EXPECT_EQ(c->references, 1);
    // The first free only dropped the count from 2 to 1, so the free hook has not yet run.
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_FREE_PRE], 0);
    EXPECT_EQ(encode(c, TCERT_it()), der);
    // This free drops the count to zero, which releases the value and runs the FREE_PRE hook once.
    ASN1_item_free(v, TCERT_it());
    EXPECT_EQ(tcert_hook_calls[ASN1_OP_FREE_PRE], 1);
    ASN1_item_free(dup, TCERT_it());
    /* other kinds have no reference count */
    EXPECT_EQ(kvd_asn1_do_lock(&v, 1, TALG_it()), 0);
}

TEST(Asn1Stream, ReadsExactlyOneObject)
{
    auto der = read_file(pkits + "/certs/GoodCACert.crt");
    /* two objects back to back, the second with indefinite lengths */
    std::vector<unsigned char> data = der;
    // A 10-byte object: two nested indefinite-length SEQUENCEs around a one-byte INTEGER, each
    // closed by an end-of-contents pair.
    auto indef = asn1_test::hex("3080"
                                "3080"
                                "020101"
                                "0000"
                                "0000");
    data.insert(data.end(), indef.begin(), indef.end());
    BIO *b = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    ASSERT_NE(b, nullptr);
    BUF_MEM *buf = nullptr;
    // The first read returns exactly the certificate's bytes and leaves the BIO positioned at the
    // start of the second object.
    ASSERT_EQ(kvd_asn1_d2i_read_bio(b, &buf), static_cast<int>(der.size()));
    EXPECT_EQ(std::memcmp(buf->data, der.data(), der.size()), 0);
    BUF_MEM_free(buf);
    // The whole indefinite-length object is read, its end-of-contents octets included, so the
    // count is all 10 bytes.
    ASSERT_EQ(kvd_asn1_d2i_read_bio(b, &buf), static_cast<int>(indef.size()));
    BUF_MEM_free(buf);
    /* clean end of input: no object, no error */
    EXPECT_EQ(kvd_asn1_d2i_read_bio(b, &buf), -1);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    BIO_free(b);

    b = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
    void *v = ASN1_item_d2i_bio(TCERT_it(), b, nullptr);
    ASSERT_NE(v, nullptr);
    // The value is encoded into a new memory BIO, whose buffer is compared with the file below.
    BIO *out = ASN1_item_i2d_mem_bio(TCERT_it(), static_cast<ASN1_VALUE *>(v));
    ASSERT_NE(out, nullptr);
    BUF_MEM *mem = nullptr;
    BIO_get_mem_ptr(out, &mem);
    ASSERT_EQ(mem->length, der.size());
    EXPECT_EQ(std::memcmp(mem->data, der.data(), der.size()), 0);
    BIO_free(out);
    ASN1_item_free(static_cast<ASN1_VALUE *>(v), TCERT_it());
    BIO_free(b);
}

TEST(Asn1Stream, DeclaredLengthsAreNotTrusted)
{
    /* 2^31 content bytes claimed: "too long" before any content is read */
    auto huge = asn1_test::hex("0484800000000102");
    BIO *b = BIO_new_mem_buf(huge.data(), static_cast<int>(huge.size()));
    BUF_MEM *buf = nullptr;
    EXPECT_EQ(kvd_asn1_d2i_read_bio(b, &buf), -1);
    EXPECT_EQ(asn1_test::last_error().second, ASN1_R_TOO_LONG);
    BIO_free(b);
    /* 100000 claimed, 20000 present */
    std::vector<unsigned char> part = asn1_test::hex("048301 86A0");
    // The header is 5 bytes, so resizing to 20005 appends 20000 bytes of filler, which leaves
    // 80000 of the claimed 100000 content bytes absent.
    part.resize(20000 + 5, 0x55);
    b = BIO_new_mem_buf(part.data(), static_cast<int>(part.size()));
    EXPECT_EQ(ASN1_item_d2i_bio(ASN1_OCTET_STRING_it(), b, nullptr), nullptr);
    EXPECT_EQ(asn1_test::last_error().second, ASN1_R_NOT_ENOUGH_DATA);
    BIO_free(b);
    /* an empty stream: NULL without an error */
    b = BIO_new_mem_buf("", 0);
    EXPECT_EQ(ASN1_item_d2i_bio(ASN1_OCTET_STRING_it(), b, nullptr), nullptr);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    BIO_free(b);
}
