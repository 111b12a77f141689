// SPDX-License-Identifier: Apache-2.0
#include "x509/x509_test_util.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "asn1/asn1_test_util.h"

namespace x509_test {

namespace {

// Field order follows the encoding's element order; critical is optional, so it may be absent from
// the input.
const ASN1_TPL TExt_tt[] = {
    ASN1_SIMPLE(TExt, id, ASN1_OBJECT),
    ASN1_OPT(TExt, critical, ASN1_FBOOLEAN),
    ASN1_SIMPLE(TExt, value, ASN1_OCTET_STRING),
};
ASN1_SEQUENCE_ITEM(TExt, TExt, TExt_tt)

const ASN1_TPL TTbs_tt[] = {
    ASN1_EXP_OPT(TTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(TTbs, serial, ASN1_INTEGER),
    ASN1_SIMPLE(TTbs, signature, ASN1_SEQUENCE),
    ASN1_SIMPLE(TTbs, issuer, X509_NAME),
    ASN1_SIMPLE(TTbs, validity, ASN1_SEQUENCE),
    ASN1_SIMPLE(TTbs, subject, X509_NAME),
    ASN1_SIMPLE(TTbs, key, ASN1_SEQUENCE),
    ASN1_IMP_OPT(TTbs, issuer_uid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(TTbs, subject_uid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(TTbs, extensions, TExt, 3),
};
// signature, validity and key are read as plain sequences and kept undecoded. version is
// explicitly tagged [0], the unique IDs are implicitly tagged [1] and [2], and extensions is an
// explicit [3] sequence of TExt.
ASN1_SEQUENCE_ITEM(TTbs, TTbs, TTbs_tt)

const ASN1_TPL TCert_tt[] = {
    ASN1_SIMPLE(TCert, tbs, TTbs),
    ASN1_SIMPLE(TCert, sig_alg, ASN1_SEQUENCE),
    ASN1_SIMPLE(TCert, signature, ASN1_BIT_STRING),
};

} // namespace

// Defined outside the unnamed namespace, unlike the two items above, because the header declares
// TCert_it for other files.
ASN1_SEQUENCE_ITEM(TCert, TCert, TCert_tt)

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, so the range is empty and an empty
    // vector comes back.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Skips every entry whose name begins with '.', which includes "." and "..". The list is sorted so
// the order is stable across runs. A missing directory gives an empty list.
std::vector<std::string> pkits_certs()
{
    const std::string dir = std::string(KORVID_TEST_VECTORS) + "/x509/pkits/certs";
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.')
                out.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Bytes> children(const Bytes &der)
{
    std::vector<Bytes> out;
    const unsigned char *p = der.data();
    long len = 0;
    int tag = 0;
    int cls = 0;
    // The 0x80 bit of ASN1_get_object's return marks a parse error. Only the outer header is read
    // here, and p then points at its contents.
    if ((ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) != 0)
        return out;
    const unsigned char *end = p + len;
    while (p < end) {
        const unsigned char *start = p;
        // A bad inner element discards everything found so far, so callers get either all children
        // or none.
        if ((ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) != 0)
            return {};
        // ASN1_get_object moves p only past the header. Skipping len bytes, with start kept from
        // before the header, makes each child hold its header and contents together.
        p += len;
        out.emplace_back(start, p);
    }
    return out;
}

std::string encode_hex(const void *v, const ASN1_ITEM *it)
{
    unsigned char *der = nullptr;
    int len = ASN1_item_i2d(static_cast<const ASN1_VALUE *>(v), &der, it);
    // A length of zero or less means encoding failed, and no buffer is freed in that case.
    if (len <= 0)
        return "ERR";
    std::string s = asn1_test::to_hex(der, static_cast<size_t>(len));
    KORVID_free(der);
    return s;
}

void *decode_all(const Bytes &der, const ASN1_ITEM *it)
{
    const unsigned char *p = der.data();
    ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it);
    // A decode that succeeds but stops short of the end is freed and reported as a failure.
    if (v != nullptr && p != der.data() + der.size()) {
        ASN1_item_free(v, it);
        return nullptr;
    }
    return v;
}

bool queue_has(int lib, int reason)
{
    bool found = false;
    // Drains the whole queue even after a match, so later checks start from an empty queue.
    while (unsigned long e = ERR_get_error())
        found |= ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason;
    return found;
}

std::string printed(const std::function<void(BIO *)> &print)
{
    BIO *b = BIO_new(BIO_s_mem());
    print(b);
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    // data points into the stream's own memory, so the text is copied into s before BIO_free.
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

Bytes extension_value(const TCert *c, int nid)
{
    // The first extension with a matching nid wins; later duplicates are ignored.
    for (int i = 0; i < KORVID_sk_num(c->tbs->extensions); i++) {
        const auto *e = static_cast<const TExt *>(KORVID_sk_value(c->tbs->extensions, i));
        if (OBJ_obj2nid(e->id) == nid)
            return Bytes(e->value->data, e->value->data + e->value->length);
    }
    return {};
}

} // namespace x509_test
