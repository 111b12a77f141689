// SPDX-License-Identifier: Apache-2.0
/*
 * Distinguished names as an ASN.1 type. A name decodes through its wire
 * form (SEQUENCE OF SET OF entries) and is kept flattened, each entry
 * remembering the index of its SET; it carries the DER it came from and a
 * canonical encoding for comparison and hashing, both rebuilt only after an
 * entry was added or removed.
 */
#include <climits>
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/bio.h>
#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/objects.h>
#include <korvid/x509.h>

#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"
#include "crypto/x509/x509_local.h"

extern "C" {

// Encodes, decodes, compares and hashes distinguished names. Decoding reads the nested SEQUENCE OF
// SET form and moves the entries into the name's flat stack, setting each one's set to the index
// of its SET. It then copies the bytes it consumed and builds the canonical encoding. Encoding,
// comparing and hashing first call name_refresh, which regroups the flat entries into SETs with
// group_rdns and rebuilds both encodings only when modified is set. The canonical form lowers
// ASCII case and collapses white space in string values, so names that differ only in those
// compare and hash alike.
static const ASN1_TPL X509_NAME_ENTRY_seq_tt[] = {
    ASN1_SIMPLE(X509_NAME_ENTRY, object, ASN1_OBJECT),
    ASN1_SIMPLE(X509_NAME_ENTRY, value, ASN1_PRINTABLE),
};
ASN1_SEQUENCE_ITEM(X509_NAME_ENTRY, X509_NAME_ENTRY, X509_NAME_ENTRY_seq_tt)
IMPLEMENT_ASN1_FUNCTIONS(X509_NAME_ENTRY)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_NAME_ENTRY)

} // extern "C"

namespace {

/* The wire form: RelativeDistinguishedName and RDNSequence. */
const ASN1_TPL rdn_tt = ASN1_ITEM_TPL(TPL_SET_OF, 0, RDN, X509_NAME_ENTRY);
// X509_NAME_ENTRIES is one RDN, a SET OF entries; X509_NAME_INTERNAL is the whole RDNSequence, a
// stack of such SETs.
ASN1_TEMPLATE_ITEM(X509_NAME_ENTRIES, rdn_tt)
const ASN1_TPL rdn_sequence_tt = ASN1_ITEM_TPL(TPL_SEQUENCE_OF, 0, Name, X509_NAME_ENTRIES);
ASN1_TEMPLATE_ITEM(X509_NAME_INTERNAL, rdn_sequence_tt)

void free_entry(void *e)
{
    X509_NAME_ENTRY_free(static_cast<X509_NAME_ENTRY *>(e));
}

/* Frees the SETs of a wire form; with owned, their entries too. */
void free_rdns(KORVID_SK *rdns, bool owned)
{
    // Without owned, the SETs only borrow their entries, so only the stacks are freed.
    for (int i = 0; i < KORVID_sk_num(rdns); i++) {
        auto *rdn = static_cast<KORVID_SK *>(KORVID_sk_value(rdns, i));
        if (owned)
            KORVID_sk_pop_free(rdn, free_entry);
        else
            KORVID_sk_free(rdn);
    }
    KORVID_sk_free(rdns);
}

/*
 * Groups entries (already in name order) into SETs by their set index.
 * The SETs borrow the entries. NULL on allocation failure.
 */
template <class EntryOf>
KORVID_SK *group_rdns(int n, EntryOf entry_of)
{
    KORVID_SK *rdns = KORVID_sk_new_null();
    if (rdns == nullptr)
        return nullptr;
    KORVID_SK *rdn = nullptr;
    int set = -1;
    for (int i = 0; i < n; i++) {
        X509_NAME_ENTRY *e = entry_of(i);
        // A new SET starts whenever set differs from the previous entry's, so entries with sets
        // 0,0,1 give SETs of two and one; equal indexes that are not adjacent end up in separate
        // SETs.
        if (rdn == nullptr || e->set != set) {
            rdn = KORVID_sk_new_null();
            // On failure the new SET is freed if it was not pushed, and the SETs built so far are
            // freed without their entries.
            if (rdn == nullptr || KORVID_sk_push(rdns, rdn) == 0) {
                KORVID_sk_free(rdn);
                free_rdns(rdns, false);
                return nullptr;
            }
            set = e->set;
        }
        if (KORVID_sk_push(rdn, e) == 0) {
            free_rdns(rdns, false);
            return nullptr;
        }
    }
    return rdns;
}

/* The string types whose canonical form is folded; others are copied as they are. */
constexpr unsigned long canon_mask = B_ASN1_UTF8STRING | B_ASN1_BMPSTRING | B_ASN1_UNIVERSALSTRING
                                     | B_ASN1_PRINTABLESTRING | B_ASN1_T61STRING | B_ASN1_IA5STRING
                                     | B_ASN1_VISIBLESTRING;

/*
 * out becomes in as UTF-8 without leading and trailing white space, each
 * inner run of white space one space, ASCII letters in lower case.
 */
bool string_canon(ASN1_STRING *out, const ASN1_STRING *in)
{
    // String types outside canon_mask are copied unchanged and keep their type.
    if ((ASN1_tag2bit(in->type) & canon_mask) == 0)
        return ASN1_STRING_copy(out, in) != 0;
    unsigned char *utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, in);
    if (len < 0)
        return false;
    // out takes ownership of the UTF-8 buffer, which is then rewritten in place; the result is
    // never longer than the input.
    ASN1_STRING_set0(out, utf8, len);
    out->type = V_ASN1_UTF8STRING;
    const unsigned char *from = utf8;
    const unsigned char *end = utf8 + len;
    // Example: two spaces, Foo, a tab, BAR and two spaces become "foo bar".
    while (from < end && kvd_isspace(*from))
        from++;
    while (end > from && kvd_isspace(end[-1]))
        end--;
    unsigned char *to = utf8;
    while (from < end) {
        if (kvd_isspace(*from)) {
            /* the run ends before the last character, which is no space */
            *to++ = ' ';
            while (kvd_isspace(*from))
                from++;
        } else {
            /* bytes with the high bit set are outside ASCII and left alone */
            *to++ = static_cast<unsigned char>(*from < 0x80 ? kvd_tolower(*from) : *from);
            from++;
        }
    }
    out->length = static_cast<int>(to - utf8);
    return true;
}

/* Encodes each SET of the canonical form, concatenated without an outer SEQUENCE. */
int encode_canon_rdns(const KORVID_SK *rdns, unsigned char **out)
{
    int len = 0;
    for (int i = 0; i < KORVID_sk_num(rdns); i++) {
        const auto *rdn = static_cast<const ASN1_VALUE *>(KORVID_sk_value(rdns, i));
        // Each SET is encoded on its own; with out null this only measures.
        int n = ASN1_item_ex_i2d(&rdn, out, X509_NAME_ENTRIES_it(), -1, 0);
        // A failed encoding or a total past INT_MAX gives -1.
        if (n <= 0 || len > INT_MAX - n)
            return -1;
        len += n;
    }
    return len;
}

/* Rebuilds the canonical encoding from the entries; 1 or 0. */
int name_canon(X509_NAME *a)
{
    // The old encoding is dropped first, so a failure leaves the name with no canonical form.
    KORVID_free(a->canon_enc);
    a->canon_enc = nullptr;
    a->canon_enclen = 0;
    int n = KORVID_sk_num(a->entries);
    // An empty name has an empty canonical encoding, and that counts as success.
    if (n == 0)
        return 1;
    /* canonical copies of the entries, owned here */
    KORVID_SK *copies = KORVID_sk_new_reserve(nullptr, n);
    if (copies == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    KORVID_SK *rdns = nullptr;
    // On every return the SETs are freed first, since they only borrow the copies, and then the
    // copies themselves.
    auto cleanup = kvd::scope_exit([&] {
        free_rdns(rdns, false);
        KORVID_sk_pop_free(copies, free_entry);
    });
    for (int i = 0; i < n; i++) {
        const auto *e = static_cast<const X509_NAME_ENTRY *>(KORVID_sk_value(a->entries, i));
        X509_NAME_ENTRY *c = X509_NAME_ENTRY_new();
        if (c == nullptr)
            return 0;
        KORVID_sk_push(copies, c); /* reserved above */
        c->set = e->set;
        // The new entry's own object is replaced by a copy of the original's, and string_canon
        // overwrites its value.
        ASN1_OBJECT_free(c->object);
        c->object = OBJ_dup(e->object);
        if (c->object == nullptr || !string_canon(c->value, e->value))
            return 0;
    }
    rdns = group_rdns(n, [&](int i) { return static_cast<X509_NAME_ENTRY *>(KORVID_sk_value(copies, i)); });
    if (rdns == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // Measures first, then allocates exactly that many bytes and writes; if the second pass gives
    // a different length, the buffer is dropped.
    int len = encode_canon_rdns(rdns, nullptr);
    if (len < 0)
        return 0;
    a->canon_enc = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(len)));
    if (a->canon_enc == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    unsigned char *p = a->canon_enc;
    if (encode_canon_rdns(rdns, &p) != len) {
        KORVID_free(a->canon_enc);
        a->canon_enc = nullptr;
        return 0;
    }
    a->canon_enclen = len;
    return 1;
}

/* Re-encodes the entries into the byte buffer; the length or -1. */
int name_encode(X509_NAME *a)
{
    // Regroups the flat entries, which stay owned by the name, into SETs for the wire encoder.
    KORVID_SK *rdns = group_rdns(KORVID_sk_num(a->entries), [&](int i) {
        return static_cast<X509_NAME_ENTRY *>(KORVID_sk_value(a->entries, i));
    });
    if (rdns == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    auto cleanup = kvd::scope_exit([&] { free_rdns(rdns, false); });
    const auto *v = reinterpret_cast<const ASN1_VALUE *>(rdns);
    // The first pass measures, and the second writes into bytes once it has grown to that size.
    int len = ASN1_item_ex_i2d(&v, nullptr, X509_NAME_INTERNAL_it(), -1, 0);
    if (len <= 0)
        return -1;
    if (BUF_MEM_grow(a->bytes, static_cast<size_t>(len)) == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    auto *p = reinterpret_cast<unsigned char *>(a->bytes->data);
    if (ASN1_item_ex_i2d(&v, &p, X509_NAME_INTERNAL_it(), -1, 0) != len)
        return -1;
    // Clearing modified here marks the DER as current; name_refresh still rebuilds the canonical
    // form right after.
    a->modified = 0;
    return len;
}

/* Makes the bytes and canonical encoding current; the DER length or -1. */
int name_refresh(X509_NAME *a)
{
    // An unmodified name returns its stored DER length without re-encoding.
    if (a->modified) {
        if (name_encode(a) < 0 || name_canon(a) == 0)
            return -1;
    }
    return static_cast<int>(a->bytes->length);
}

int name_ex_new(ASN1_VALUE **val, const ASN1_ITEM *)
{
    auto *ret = static_cast<X509_NAME *>(KORVID_zalloc(sizeof(X509_NAME)));
    if (ret == nullptr)
        return 0;
    ret->entries = KORVID_sk_new_null();
    ret->bytes = BUF_MEM_new();
    if (ret->entries == nullptr || ret->bytes == nullptr) {
        KORVID_sk_free(ret->entries);
        BUF_MEM_free(ret->bytes);
        KORVID_free(ret);
        return 0;
    }
    // A new name starts modified, so its first use encodes the empty name and builds its canonical
    // form.
    ret->modified = 1;
    *val = reinterpret_cast<ASN1_VALUE *>(ret);
    return 1;
}

void name_ex_free(ASN1_VALUE **val, const ASN1_ITEM *)
{
    auto *a = reinterpret_cast<X509_NAME *>(*val);
    if (a == nullptr)
        return;
    BUF_MEM_free(a->bytes);
    KORVID_sk_pop_free(a->entries, free_entry);
    KORVID_free(a->canon_enc);
    KORVID_free(a);
    *val = nullptr;
}

int name_ex_d2i(ASN1_VALUE **val, const unsigned char **in, long len, const ASN1_ITEM *, int tag, int aclass,
                char opt, ASN1_HEADER_CACHE *ctx)
{
    const unsigned char *p = *in;
    // The decoder sees at most x509_name_max bytes, whatever len says.
    if (len > kvd::x509_name_max)
        len = kvd::x509_name_max;
    ASN1_VALUE *wire = nullptr;
    int ret = ASN1_item_ex_d2i(&wire, &p, len, X509_NAME_INTERNAL_it(), tag, aclass, opt, ctx);
    // A zero or negative decode result is passed up unchanged.
    if (ret <= 0)
        return ret;
    auto *rdns = reinterpret_cast<KORVID_SK *>(wire);
    ASN1_VALUE *made = nullptr;
    // On any early return the wire form and its entries are freed along with the half-built name;
    // on success made is null and the moved entries are no longer in the SETs.
    auto cleanup = kvd::scope_exit([&] {
        free_rdns(rdns, true);
        name_ex_free(&made, nullptr);
    });
    if (name_ex_new(&made, nullptr) == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    auto *nm = reinterpret_cast<X509_NAME *>(made);
    // p now lies past the decoded name, so used is its encoded length, and those bytes become the
    // stored DER.
    auto used = static_cast<size_t>(p - *in);
    if (BUF_MEM_grow(nm->bytes, used) == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (used > 0)
        std::memcpy(nm->bytes->data, *in, used);
    /* move the entries out of their SETs, remembering which SET they were in */
    for (int i = 0; i < KORVID_sk_num(rdns); i++) {
        auto *rdn = static_cast<KORVID_SK *>(KORVID_sk_value(rdns, i));
        for (int j = 0; j < KORVID_sk_num(rdn); j++) {
            auto *e = static_cast<X509_NAME_ENTRY *>(KORVID_sk_value(rdn, j));
            e->set = i;
            if (KORVID_sk_push(nm->entries, e) == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                return 0;
            }
            // The SET slot is cleared once the name holds the entry, so the cleanup, which frees
            // the SETs with their entries, leaves that entry to the name.
            KORVID_sk_set(rdn, j, nullptr);
        }
    }
    // The DER just copied is current, so only the canonical form is built before modified is
    // cleared.
    if (name_canon(nm) == 0)
        return 0;
    nm->modified = 0;
    // Only now is any previous value in *val freed and replaced, and *in moved past the consumed
    // bytes.
    name_ex_free(val, nullptr);
    *val = made;
    made = nullptr;
    *in = p;
    return 1;
}

int name_ex_i2d(const ASN1_VALUE **val, unsigned char **out, const ASN1_ITEM *, int, int)
{
    /* the caches are part of the value's state, not of its meaning */
    auto *a = const_cast<X509_NAME *>(reinterpret_cast<const X509_NAME *>(*val));
    int len = name_refresh(a);
    if (len < 0)
        return -1;
    // With out null only the length is returned; otherwise the DER is copied and *out is advanced
    // past it.
    if (out != nullptr) {
        std::memcpy(*out, a->bytes->data, static_cast<size_t>(len));
        *out += len;
    }
    return len;
}

int name_ex_print(BIO *out, const ASN1_VALUE **pval, int indent, const char *, const void *pctx)
{
    unsigned long flags = ASN1_PCTX_get_nm_flags(static_cast<const ASN1_PCTX *>(pctx));
    if (X509_NAME_print_ex(out, reinterpret_cast<const X509_NAME *>(*pval), indent, flags) <= 0)
        return 0;
    // Prints the name with the print context's name flags and then a newline; a failure in either
    // gives 0.
    return BIO_puts(out, "\n") > 0 ? 2 : 0;
}

const ASN1_EXTERN_OPS name_ops = {
    nullptr, name_ex_new, name_ex_free, nullptr, name_ex_d2i, name_ex_i2d, name_ex_print, nullptr, nullptr,
};

} // namespace

extern "C" {

ASN1_EXTERN_ITEM(X509_NAME, name_ops, "X509_NAME")
IMPLEMENT_ASN1_FUNCTIONS(X509_NAME)
IMPLEMENT_ASN1_DUP_FUNCTION(X509_NAME)

} // extern "C"

KORVID_API int X509_NAME_get0_der(const X509_NAME *nm, const unsigned char **pder, size_t *pderlen)
{
    if (nm == nullptr) {
        KVD_RAISE(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // Encoding with a null output refreshes the stored DER, so the pointer handed back is current;
    // it points into the name's own buffer, not a copy.
    if (i2d_X509_NAME(nm, nullptr) <= 0)
        return 0;
    if (pder != nullptr)
        *pder = reinterpret_cast<const unsigned char *>(nm->bytes->data);
    if (pderlen != nullptr)
        *pderlen = nm->bytes->length;
    return 1;
}

KORVID_API int X509_NAME_cmp(const X509_NAME *a, const X509_NAME *b)
{
    if (b == nullptr)
        return a != nullptr ? 1 : 0;
    if (a == nullptr)
        return -1;
    // Each side is refreshed if it has never had a canonical form or has changed since.
    for (const X509_NAME *n : {a, b}) {
        if ((n->canon_enc == nullptr || n->modified) && name_refresh(const_cast<X509_NAME *>(n)) < 0)
            return -2;
    }
    // Names order by canonical length first and by bytes only at equal length, so a shorter name
    // is always less; two empty names are equal.
    int diff = a->canon_enclen - b->canon_enclen;
    if (diff == 0 && a->canon_enclen == 0)
        return 0;
    if (diff == 0) {
        if (a->canon_enc == nullptr || b->canon_enc == nullptr)
            return -2;
        diff = std::memcmp(a->canon_enc, b->canon_enc, static_cast<size_t>(a->canon_enclen));
    }
    return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}

namespace {

/* The first four digest bytes, little-endian. */
unsigned long hash_prefix(const unsigned char *md)
{
    // Example: digest bytes 01 02 03 04 give 0x04030201.
    return (static_cast<unsigned long>(md[0]) | (static_cast<unsigned long>(md[1]) << 8)
            | (static_cast<unsigned long>(md[2]) << 16) | (static_cast<unsigned long>(md[3]) << 24))
           & 0xffffffffUL;
}

/* Digests data with the named digest fetched in libctx; 1 with md filled, or 0. */
bool digest_by_name(KVD_LIB_CTX *libctx, const char *name, const char *propq, const unsigned char *data,
                    size_t len, unsigned char *md)
{
    EVP_MD *fetched = EVP_MD_fetch(libctx, name, propq);
    if (fetched == nullptr)
        return false;
    bool ok = EVP_Digest(data, len, md, nullptr, fetched, nullptr) != 0;
    EVP_MD_free(fetched);
    return ok;
}

} // namespace

KORVID_API unsigned long X509_NAME_hash_ex(const X509_NAME *x, KVD_LIB_CTX *libctx, const char *propq,
                                           int *ok)
{
    if (ok != nullptr)
        *ok = 0;
    if (x == nullptr || name_refresh(const_cast<X509_NAME *>(x)) < 0)
        return 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    // The hash is the first four bytes of the SHA-1 of the canonical encoding, so names equal
    // under X509_NAME_cmp hash alike; *ok is set only when the digest succeeds, because 0 is also
    // a possible hash.
    if (!digest_by_name(libctx, "SHA1", propq, x->canon_enc, static_cast<size_t>(x->canon_enclen), md))
        return 0;
    if (ok != nullptr)
        *ok = 1;
    return hash_prefix(md);
}

KORVID_API unsigned long X509_NAME_hash(const X509_NAME *x)
{
    // Uses the default library context and property query, with no success report.
    return X509_NAME_hash_ex(x, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long X509_NAME_hash_old(const X509_NAME *x)
{
    if (x == nullptr || name_refresh(const_cast<X509_NAME *>(x)) < 0)
        return 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    // The old hash digests the stored DER with MD5 instead, so it depends on the string types and
    // case that the canonical form ignores.
    if (!digest_by_name(nullptr, "MD5", "-fips", reinterpret_cast<const unsigned char *>(x->bytes->data),
                        x->bytes->length, md))
        return 0;
    return hash_prefix(md);
}
