// SPDX-License-Identifier: Apache-2.0
/*
 * The one-line text of a name ("/C=US/O=x+OU=y") and the older printer built
 * on it.
 */
#include <cstring>

#include <korvid/bio.h>
#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/x509.h>

#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/x509/x509_local.h"

namespace {

// Bounds both the raw length of one value and the total text length, so escaped lengths stay far
// within a long. An escape is at most four characters per byte.
constexpr int oneline_max = 1024 * 1024;
// Starting size of the buffer allocated when the caller passes none; it grows per entry.
constexpr int initial_size = 200;

/* The escaped text of one value. */
struct ValueText {
    const unsigned char *data;
    int num;
    // Position j is printed only when keep[j & 3] is set; all four start set.
    bool keep[4]; /* by position modulo 4 */

    explicit ValueText(const ASN1_STRING *v) : data(v->data), num(v->length), keep{true, true, true, true}
    {
        /* a GeneralString that is really UCS-4 of one-byte characters prints those bytes */
        if (v->type == V_ASN1_GENERALSTRING && num % 4 == 0) {
            // Records which of the four byte positions hold any nonzero byte.
            bool nonzero[4] = {false, false, false, false};
            for (int j = 0; j < num; j++) {
                if (data[j] != 0)
                    nonzero[j & 3] = true;
            }
            // When the only nonzero bytes sit at positions 3 mod 4, only those are printed;
            // "\0\0\0A\0\0\0B" prints as "AB".
            if (!nonzero[0] && !nonzero[1] && !nonzero[2])
                keep[0] = keep[1] = keep[2] = false;
        }
    }

    /* Length of the escaped text. */
    long length() const
    {
        // This count must equal what write emits, since the caller sizes the buffer from it.
        long n = 0;
        for (int j = 0; j < num; j++) {
            if (!keep[j & 3])
                continue;
            n++;
            // A byte outside the printable range becomes \xNN, which is four characters. '/' and
            // '+' take two, because they are backslash-escaped. So "a/b" counts 4.
            if (data[j] < ' ' || data[j] > '~')
                n += 3;
            else if (data[j] == '/' || data[j] == '+')
                n++;
        }
        return n;
    }

    char *write(char *p) const
    {
        // Lower-case hex digits, high nibble first: byte 0x0a becomes \x0a.
        static const char hex[] = "0123456789abcdef";
        for (int j = 0; j < num; j++) {
            if (!keep[j & 3])
                continue;
            unsigned char c = data[j];
            if (c < ' ' || c > '~') {
                *p++ = '\\';
                *p++ = 'x';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 15];
            } else {
                if (c == '/' || c == '+')
                    *p++ = '\\';
                *p++ = static_cast<char>(c);
            }
        }
        // Returns the position after the last character written; no terminator is added here.
        return p;
    }
};

} // namespace

KORVID_API char *X509_NAME_oneline(const X509_NAME *a, char *buf, int len)
{
    // With no caller buffer, the text is built in b, whose data is handed to the caller at the
    // end.
    BUF_MEM *b = nullptr;
    if (buf == nullptr) {
        b = BUF_MEM_new();
        if (b == nullptr || BUF_MEM_grow(b, initial_size) == 0) {
            BUF_MEM_free(b);
            KVD_RAISE(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
            return nullptr;
        }
        b->data[0] = '\0';
        // len now reflects the allocated size, so the null-name text below fits.
        len = initial_size;
    } else if (len <= 0) {
        // A caller buffer with no room gets null.
        return nullptr;
    }
    char *out = b != nullptr ? b->data : buf;
    if (a == nullptr) {
        if (b != nullptr) {
            // Detaching data before freeing b leaves the allocated text with the caller.
            b->data = nullptr;
            BUF_MEM_free(b);
        }
        std::strncpy(out, "NO X509_NAME", static_cast<size_t>(len));
        out[len - 1] = '\0';
        return out;
    }
    // room is used only for the caller's buffer, which keeps one byte for the terminator.
    long room = len - 1; /* the terminating zero */
    long used = 0;
    int n = KORVID_sk_num(a->entries);
    int i = 0;
    for (; i < n; i++) {
        const auto *ne = static_cast<const X509_NAME_ENTRY *>(KORVID_sk_value(a->entries, i));
        char oid[80];
        const char *fname = nullptr;
        int nid = OBJ_obj2nid(ne->object);
        // Objects with no short name print in their dotted text form, truncated to 79 characters.
        if (nid == NID_undef || (fname = OBJ_nid2sn(nid)) == nullptr) {
            i2t_ASN1_OBJECT(oid, sizeof(oid), ne->object);
            fname = oid;
        }
        long fname_len = static_cast<long>(std::strlen(fname));
        // The raw length is checked before the escaped length is counted.
        if (ne->value->length > oneline_max) {
            KVD_RAISE(ERR_LIB_X509, X509_R_NAME_TOO_LONG);
            BUF_MEM_free(b);
            return nullptr;
        }
        ValueText value(ne->value);
        // The separator, the name, '=' and the escaped value: CN with value x adds 1 + 2 + 1 + 1 =
        // 5 for "/CN=x".
        long add = 1 + fname_len + 1 + value.length();
        if (used + add > oneline_max) {
            KVD_RAISE(ERR_LIB_X509, X509_R_NAME_TOO_LONG);
            BUF_MEM_free(b);
            return nullptr;
        }
        char *p;
        if (b != nullptr) {
            // One more byte than the text holds, for the terminator written after each entry.
            if (BUF_MEM_grow(b, static_cast<size_t>(used + add + 1)) == 0) {
                KVD_RAISE(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
                BUF_MEM_free(b);
                return nullptr;
            }
            // Growing can move the data, so out is refreshed before writing.
            out = b->data;
        } else if (used + add > room) {
            // In a caller buffer, the first entry that does not fit ends the text, and the earlier
            // entries are kept.
            break;
        }
        p = out + used;
        // An entry in the same set as the one before it continues a multi-valued RDN and is joined
        // with '+'.
        bool same_rdn =
            i > 0 && static_cast<const X509_NAME_ENTRY *>(KORVID_sk_value(a->entries, i - 1))->set == ne->set;
        *p++ = same_rdn ? '+' : '/';
        std::memcpy(p, fname, static_cast<size_t>(fname_len));
        p += fname_len;
        *p++ = '=';
        p = value.write(p);
        *p = '\0';
        used += add;
    }
    if (b != nullptr) {
        b->data = nullptr;
        BUF_MEM_free(b);
    }
    // No entry was written, either because the name is empty or because the first entry did not
    // fit, so the result is empty.
    if (i == 0)
        *out = '\0';
    return out;
}

KORVID_API int X509_NAME_print(BIO *bp, const X509_NAME *name, int obase)
{
    (void)obase;
    // Builds the one-line text in a fresh buffer, which is freed here.
    char *b = X509_NAME_oneline(name, nullptr, 0);
    if (b == nullptr)
        return 0;
    // An empty name prints nothing and still succeeds.
    if (*b == '\0') {
        KORVID_free(b);
        return 1;
    }
    // The text starts with '/' whenever the name has entries.
    const char *s = b + 1; /* past the first slash */
    const char *c = s;
    int ret = 1;
    for (;; s++) {
        /* a slash before one or two capitals and '=' starts a new RDN */
        bool rdn_break =
            *s == '/' && kvd_isupper(s[1]) && (s[2] == '=' || (kvd_isupper(s[2]) && s[3] == '='));
        if (rdn_break || *s == '\0') {
            auto n = static_cast<int>(s - c);
            // Writes the piece since the last break and, unless the text has ended, a ", ". Thus
            // "/C=US/O=x" prints "C=US, O=x", while '+' joins stay inside a piece.
            if ((n > 0 && BIO_write(bp, c, n) != n) || (*s != '\0' && BIO_write(bp, ", ", 2) != 2)) {
                KVD_RAISE(ERR_LIB_X509, ERR_R_BUF_LIB);
                ret = 0;
                break;
            }
            // The next piece starts after the slash.
            c = s + 1;
        }
        if (*s == '\0')
            break;
    }
    KORVID_free(b);
    return ret;
}
