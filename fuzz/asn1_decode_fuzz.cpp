// SPDX-License-Identifier: Apache-2.0
/*
 * Fuzz target for the template decoder: every input is decoded as a generic
 * mix of template features, as a certificate-shaped item, as a CRL-shaped
 * item, as ANY, and as the library's names, general names and CMS items;
 * whatever decodes is printed and encoded again, and the encoding must decode
 * to the same bytes. A decoded name also goes through every name printer.
 * The raw input also goes through the element dump.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/cms.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/x509.h>
#include <korvid/x509v3.h>

/* The fuzz build compiles one source per target: the items come along. */
#include "asn1_items.cpp"

namespace {

void round_trip(const uint8_t *data, size_t size, const ASN1_ITEM *it, BIO *sink)
{
    const unsigned char *p = data;
    ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(size), it);
    if (v == nullptr)
        return;
    ASN1_item_print(sink, v, 0, it, nullptr);
    unsigned char *der = nullptr;
    int len = ASN1_item_i2d(v, &der, it);
    if (len > 0) {
        const unsigned char *q = der;
        ASN1_VALUE *w = ASN1_item_d2i(nullptr, &q, len, it);
        if (w != nullptr) {
            unsigned char *der2 = nullptr;
            int len2 = ASN1_item_i2d(w, &der2, it);
            /* A value that decodes from our own encoding encodes to it again. */
            if (len2 != len || std::memcmp(der, der2, static_cast<size_t>(len)) != 0)
                std::abort();
            KORVID_free(der2);
            ASN1_item_free(w, it);
        }
        KORVID_free(der);
    }
    ASN1_item_free(v, it);
}

void print_name(const uint8_t *data, size_t size, BIO *sink)
{
    const unsigned char *p = data;
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(size));
    if (name == nullptr)
        return;
    static const unsigned long flags[] = {
        0,
        XNFL_SEP_COMMA_PLUS,
        XNFL_SEP_CPLUS_SPC | XNFL_SPC_EQ | XNFL_FN_LN | XNFL_FN_ALIGN,
        XNFL_SEP_SPLUS_SPC | XNFL_DN_REV | XNFL_FN_OID | XNFL_DUMP_UNKNOWN_FIELDS,
        XNFL_SEP_MULTILINE | XNFL_FN_NONE | 0x31F,
    };
    for (unsigned long f : flags)
        X509_NAME_print_ex(sink, name, 2, f);
    char buf[64];
    X509_NAME_oneline(name, buf, sizeof(buf));
    KORVID_free(X509_NAME_oneline(name, nullptr, 0));
    X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
    X509_NAME_free(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BIO *sink = BIO_new(BIO_s_null());
    round_trip(data, size, TMIX_it(), sink);
    round_trip(data, size, TCERT_it(), sink);
    round_trip(data, size, TCRL_it(), sink);
    round_trip(data, size, ASN1_ANY_it(), sink);
    round_trip(data, size, ASN1_SEQUENCE_ANY_it(), sink);
    round_trip(data, size, X509_NAME_it(), sink);
    round_trip(data, size, GENERAL_NAMES_it(), sink);
    round_trip(data, size, CMS_ContentInfo_it(), sink);
    round_trip(data, size, CMS_ReceiptRequest_it(), sink);
    print_name(data, size, sink);
    ASN1_parse_dump(sink, data, static_cast<long>(size), 1, -1);
    BIO_free(sink);
    ERR_clear_error();
    return 0;
}
