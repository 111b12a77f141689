// SPDX-License-Identifier: Apache-2.0
/*
 * Property definitions ("provider=default,fips=yes") and queries
 * ("fips=yes", "-fips", "?provider=legacy"): parsing into lists sorted by
 * name index, matching, merging and turning a list back into text.
 */
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/property/property_local.h"

namespace {

// Parses comma-separated property definitions and queries into lists sorted by interned name
// index, then matches, merges, searches and prints such lists. Each term goes through parse_name
// and parse_value into a slot from TermBuilder, which owns a scratch array until finish() sorts it
// and copies it into the returned single-block list. Names and string values become indices from
// kvd_property_name and kvd_property_value, so later comparisons are between integers. Matching,
// merging and searching rely on lists keeping the sorted order finish() gives.
constexpr size_t max_name = 100;   /* 99 characters and the terminator */
constexpr size_t max_value = 1000; /* 999 characters and the terminator */

const char *skip_space(const char *s)
{
    while (kvd_isspace(*s))
        s++;
    return s;
}

// Consumes m and any spaces after it; on no match *t is left untouched, so the caller can try
// another token.
bool match_ch(const char **t, char m)
{
    const char *s = *t;
    if (*s == m) {
        *t = skip_space(s + 1);
        return true;
    }
    return false;
}

// Same as match_ch, for the two-character "!=" operator.
bool match_ne(const char **t)
{
    const char *s = *t;
    if (s[0] == '!' && s[1] == '=') {
        *t = skip_space(s + 2);
        return true;
    }
    return false;
}

// A number or bare value must be followed by one of these, so "12a" fails instead of stopping at
// "12".
bool at_value_end(char c)
{
    return kvd_isspace(c) || c == '\0' || c == ',';
}

// Reads dotted identifiers such as "Foo.Bar_1", stored lowercased as "foo.bar_1". Each segment
// must start with a letter, so "a..b" or "a.1" raise NOT_AN_IDENTIFIER. Only names with a dot may
// be created; an undotted name not yet interned comes back as index 0.
bool parse_name(KVD_LIB_CTX *ctx, const char **t, bool create, KVD_PROPERTY_IDX *idx)
{
    char name[max_name];
    const char *s = *t;
    size_t i = 0;
    bool err = false;
    bool user_name = false;

    for (;;) {
        if (!kvd_isalpha(*s)) {
            KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NOT_AN_IDENTIFIER, "HERE-->%s", *t);
            return false;
        }
        // Characters past the buffer are still scanned, so the whole name is consumed before it is
        // rejected as too long.
        do {
            if (i < sizeof(name) - 1)
                name[i++] = static_cast<char>(kvd_tolower(*s));
            else
                err = true;
        } while (*++s == '_' || kvd_isalnum(*s));
        if (*s != '.')
            break;
        user_name = true;
        if (i < sizeof(name) - 1)
            name[i++] = *s;
        else
            err = true;
        s++;
    }
    name[i] = '\0';
    if (err) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NAME_TOO_LONG, "HERE-->%s", *t);
        return false;
    }
    *t = skip_space(s);
    *idx = kvd_property_name(ctx, name, user_name && create);
    return true;
}

// Decimal digits only; a sign is handled by parse_value. Values beyond 64 bits wrap in unsigned
// arithmetic without raising an error.
bool parse_number(const char **t, KVD_PROPERTY_DEFINITION *res)
{
    const char *s = *t;
    int64_t v = 0;
    // No digit at all returns false without raising, leaving the report to the caller.
    if (!kvd_isdigit(*s))
        return false;
    do {
        v = static_cast<int64_t>(static_cast<uint64_t>(v) * 10 + static_cast<uint64_t>(*s++ - '0'));
    } while (kvd_isdigit(*s));
    if (!at_value_end(*s)) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NOT_A_DECIMAL_DIGIT, "HERE-->%s", *t);
        return false;
    }
    *t = skip_space(s);
    res->type = KVD_PROPERTY_TYPE_NUMBER;
    res->v.int_val = v;
    return true;
}

// Called after "0x", so "0x1F" gives 31; an uppercase "0X" prefix never reaches here and fails as
// a decimal "0" followed by "X".
bool parse_hex(const char **t, KVD_PROPERTY_DEFINITION *res)
{
    const char *s = *t;
    uint64_t v = 0;
    if (!kvd_isxdigit(*s))
        return false;
    do {
        v = v * 16 + static_cast<uint64_t>(KORVID_hexchar2int(static_cast<unsigned char>(*s++)));
    } while (kvd_isxdigit(*s));
    if (!at_value_end(*s)) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NOT_AN_HEXADECIMAL_DIGIT, "HERE-->%s", *t);
        return false;
    }
    *t = skip_space(s);
    res->type = KVD_PROPERTY_TYPE_NUMBER;
    res->v.int_val = static_cast<int64_t>(v);
    return true;
}

// Called after a leading 0 that is followed by a digit: "017" gives 15, while "08" fails here
// without raising, since 8 is not octal.
bool parse_oct(const char **t, KVD_PROPERTY_DEFINITION *res)
{
    const char *s = *t;
    uint64_t v = 0;
    if (*s == '8' || *s == '9' || !kvd_isdigit(*s))
        return false;
    do {
        v = v * 8 + static_cast<uint64_t>(*s++ - '0');
    } while (kvd_isdigit(*s) && *s != '8' && *s != '9');
    if (!at_value_end(*s)) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NOT_AN_OCTAL_DIGIT, "HERE-->%s", *t);
        return false;
    }
    *t = skip_space(s);
    res->type = KVD_PROPERTY_TYPE_NUMBER;
    res->v.int_val = static_cast<int64_t>(v);
    return true;
}

// *t points just past the opening quote. Text is taken as written up to the same quote character,
// with no escapes and no case change, so a quote of the other kind is kept as an ordinary
// character.
bool parse_string(KVD_LIB_CTX *ctx, const char **t, char delim, KVD_PROPERTY_DEFINITION *res, bool create)
{
    char v[max_value];
    const char *s = *t;
    size_t i = 0;
    bool err = false;

    while (*s != '\0' && *s != delim) {
        if (i < sizeof(v) - 1)
            v[i++] = *s;
        else
            err = true;
        s++;
    }
    // Hitting the terminator means the quote never closed; that error is reported before any
    // length error.
    if (*s == '\0') {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NO_MATCHING_STRING_DELIMITER, "HERE-->%c%s", delim, *t);
        return false;
    }
    v[i] = '\0';
    if (err) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_STRING_TOO_LONG, "HERE-->%s", *t);
        return false;
    }
    // With create false an unknown text yields index 0, which no interned value has, so such a
    // query value matches no definition value.
    res->v.str_val = kvd_property_value(ctx, v, create);
    *t = skip_space(s + 1);
    res->type = KVD_PROPERTY_TYPE_STRING;
    return true;
}

// Bare values run to a space, comma or terminator and are lowercased, so "Legacy" and "legacy"
// intern the same. A non-printable character stops the scan and raises NOT_AN_ASCII_CHARACTER
// pointing at that character.
bool parse_unquoted(KVD_LIB_CTX *ctx, const char **t, KVD_PROPERTY_DEFINITION *res, bool create)
{
    char v[max_value];
    const char *s = *t;
    size_t i = 0;
    bool err = false;

    if (*s == '\0' || *s == ',')
        return false;
    while (kvd_ctype_check(*s, KVD_CTYPE_PRINT) && !kvd_isspace(*s) && *s != ',') {
        if (i < sizeof(v) - 1)
            v[i++] = static_cast<char>(kvd_tolower(*s));
        else
            err = true;
        s++;
    }
    if (!at_value_end(*s)) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NOT_AN_ASCII_CHARACTER, "HERE-->%s", s);
        return false;
    }
    v[i] = '\0';
    if (err) {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_STRING_TOO_LONG, "HERE-->%s", *t);
        return false;
    }
    res->v.str_val = kvd_property_value(ctx, v, create);
    *t = skip_space(s);
    res->type = KVD_PROPERTY_TYPE_STRING;
    return true;
}

// Chooses the value form by its first characters. Quoted, signed, hex and octal forms work on a
// copy of the pointer and commit it only on success; plain decimals and bare words are parsed in
// place from *t.
bool parse_value(KVD_LIB_CTX *ctx, const char **t, KVD_PROPERTY_DEFINITION *res, bool create)
{
    const char *s = *t;
    bool r;

    if (*s == '"' || *s == '\'') {
        s++;
        r = parse_string(ctx, &s, s[-1], res, create);
    } else if (*s == '+') {
        s++;
        r = parse_number(&s, res);
    } else if (*s == '-') {
        s++;
        r = parse_number(&s, res);
        // Negation goes through unsigned arithmetic, so "-5" gives -5 and negating the most
        // negative 64-bit value does not overflow a signed type.
        res->v.int_val = static_cast<int64_t>(0 - static_cast<uint64_t>(res->v.int_val));
    } else if (*s == '0' && s[1] == 'x') {
        s += 2;
        r = parse_hex(&s, res);
    } else if (*s == '0' && kvd_isdigit(s[1])) {
        s++;
        r = parse_oct(&s, res);
    } else if (kvd_isdigit(*s)) {
        return parse_number(t, res);
    } else if (kvd_isalpha(*s)) {
        return parse_unquoted(ctx, t, res, create);
    } else {
        r = false;
    }
    if (r)
        *t = s;
    return r;
}

/*
 * Terms collected while parsing. A text has at most one term more than it
 * has commas, so the array is sized once.
 */
class TermBuilder {
public:
    TermBuilder() = default;
    TermBuilder(const TermBuilder &) = delete;
    TermBuilder &operator=(const TermBuilder &) = delete;
    ~TermBuilder() { KORVID_free(terms_); }

    // Counts every comma, including those inside quoted values, so the array may be larger than
    // needed but never smaller: "a=1,b=2" reserves 2 slots.
    bool reserve(const char *text)
    {
        size_t n = 1;
        for (const char *p = text; *p != '\0'; p++)
            n += *p == ',';
        terms_ = static_cast<KVD_PROPERTY_DEFINITION *>(KORVID_malloc(n * sizeof(KVD_PROPERTY_DEFINITION)));
        cap_ = n;
        return terms_ != nullptr;
    }

    // Hands out the next slot zeroed, so optional, type and value start at 0. The slot only counts
    // once push() is called, so a term abandoned on a parse error is never copied out.
    KVD_PROPERTY_DEFINITION *next()
    {
        if (n_ == cap_)
            return nullptr;
        KVD_PROPERTY_DEFINITION *d = &terms_[n_];
        std::memset(d, 0, sizeof(*d));
        return d;
    }
    void push() { n_++; }

    /* The sorted list; name order, repeated names in the order written. */
    KVD_PROPERTY_LIST *finish()
    {
        // Insertion sort, which is stable: terms with name indices 5, 2, 5 in that order become 2,
        // 5, 5, with the two 5s in their written order.
        for (size_t i = 1; i < n_; i++) {
            KVD_PROPERTY_DEFINITION x = terms_[i];
            size_t j = i;
            for (; j > 0 && terms_[j - 1].name_idx > x.name_idx; j--)
                terms_[j] = terms_[j - 1];
            terms_[j] = x;
        }
        // The list holds all terms inline, so kvd_property_free releases it with one free; the
        // scratch array is still freed by the destructor.
        auto *r =
            static_cast<KVD_PROPERTY_LIST *>(KORVID_zalloc(kvd::property_list_size(static_cast<int>(n_))));
        if (r == nullptr)
            return nullptr;
        r->num_properties = static_cast<int>(n_);
        r->has_optional = 0;
        // has_optional records whether any term was marked with "?", for
        // kvd_property_has_optional.
        for (size_t i = 0; i < n_; i++) {
            r->properties[i] = terms_[i];
            if (terms_[i].optional)
                r->has_optional = 1;
        }
        return r;
    }

private:
    // Scratch terms owned by the builder; n_ counts committed terms and cap_ the reserved slots.
    KVD_PROPERTY_DEFINITION *terms_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

// String values compare by interned index, and equal texts share one index. Two terms of any other
// type, such as undefined values, count as equal when their types agree.
bool values_equal(const KVD_PROPERTY_DEFINITION &a, const KVD_PROPERTY_DEFINITION &b)
{
    if (a.type != b.type)
        return false;
    if (a.type == KVD_PROPERTY_TYPE_NUMBER)
        return a.v.int_val == b.v.int_val;
    if (a.type == KVD_PROPERTY_TYPE_STRING)
        return a.v.str_val == b.v.str_val;
    return true;
}

/* Appends text to a bounded buffer, counting what would have been written. */
struct TextOut {
    char *buf;
    size_t bufsize;
    size_t needed = 0;

    // Copies as much of s as fits while leaving room for the terminator, but adds the full length
    // to needed: with bufsize 4, put("abcdef") stores "abc" and needed becomes 6.
    void put(const char *s, size_t len)
    {
        if (buf != nullptr && bufsize > 0 && needed < bufsize - 1) {
            size_t room = bufsize - 1 - needed;
            std::memcpy(buf + needed, s, len < room ? len : room);
        }
        needed += len;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // Puts the terminator after the text, or in the last byte when truncated, and counts it, so
    // needed ends as the full size a buffer must have.
    void terminate()
    {
        if (buf != nullptr && bufsize > 0)
            buf[needed < bufsize ? needed : bufsize - 1] = '\0';
        needed++;
    }
};

} // namespace

extern "C" {

// Every term uses "=", and a bare name stands for name=yes. Returns a new list the caller frees
// with kvd_property_free, or nullptr after raising an error. An empty or all-space text gives an
// empty list, and a null text gives nullptr with no error.
KVD_PROPERTY_LIST *kvd_parse_property(KVD_LIB_CTX *ctx, const char *defn)
{
    if (defn == nullptr)
        return nullptr;
    TermBuilder b;
    if (!b.reserve(defn))
        return nullptr;
    const char *s = skip_space(defn);
    bool done = *s == '\0';
    while (!done) {
        const char *start = s;
        KVD_PROPERTY_DEFINITION *prop = b.next();
        if (prop == nullptr)
            return nullptr;
        prop->oper = KVD_PROPERTY_OPER_EQ;
        if (!parse_name(ctx, &s, true, &prop->name_idx))
            return nullptr;
        // parse_name only creates dotted names, so an undotted name not already interned comes
        // back as 0 and is rejected here.
        if (prop->name_idx == 0) {
            KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_PARSE_FAILED, "Unknown name HERE-->%s", start);
            return nullptr;
        }
        if (match_ch(&s, '=')) {
            if (!parse_value(ctx, &s, prop, true)) {
                KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_NO_VALUE, "HERE-->%s", start);
                return nullptr;
            }
        } else {
            /* A name alone asserts the property. */
            prop->type = KVD_PROPERTY_TYPE_STRING;
            prop->v.str_val = KVD_PROPERTY_TRUE;
        }
        b.push();
        // A comma starts another term; without one the loop ends and anything left is trailing
        // text, so "a=1 b=2" fails.
        done = !match_ch(&s, ',');
    }
    if (*s != '\0') {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_TRAILING_CHARACTERS, "HERE-->%s", s);
        return nullptr;
    }
    return b.finish();
}

// "-name" marks an override with no value, "?name" makes a term optional, and "=" or "!=" compare
// against a value. Unlike definitions, an unknown undotted name is kept with index 0, and with
// create_values 0 values are looked up without being interned.
KVD_PROPERTY_LIST *kvd_parse_query(KVD_LIB_CTX *ctx, const char *text, int create_values)
{
    if (text == nullptr)
        return nullptr;
    TermBuilder b;
    if (!b.reserve(text))
        return nullptr;
    const char *s = skip_space(text);
    bool done = *s == '\0';
    while (!done) {
        KVD_PROPERTY_DEFINITION *prop = b.next();
        if (prop == nullptr)
            return nullptr;
        if (match_ch(&s, '-')) {
            prop->oper = KVD_PROPERTY_OVERRIDE;
            prop->optional = 0;
            if (!parse_name(ctx, &s, true, &prop->name_idx))
                return nullptr;
        } else {
            prop->optional = match_ch(&s, '?');
            if (!parse_name(ctx, &s, true, &prop->name_idx))
                return nullptr;
            if (match_ch(&s, '=')) {
                prop->oper = KVD_PROPERTY_OPER_EQ;
                // A missing or malformed value does not fail the query: in "fips=" the term keeps
                // its operator and is marked undefined.
                if (!parse_value(ctx, &s, prop, create_values != 0))
                    prop->type = KVD_PROPERTY_TYPE_VALUE_UNDEFINED;
            } else if (match_ne(&s)) {
                prop->oper = KVD_PROPERTY_OPER_NE;
                if (!parse_value(ctx, &s, prop, create_values != 0))
                    prop->type = KVD_PROPERTY_TYPE_VALUE_UNDEFINED;
            } else {
                prop->oper = KVD_PROPERTY_OPER_EQ;
                prop->type = KVD_PROPERTY_TYPE_STRING;
                prop->v.str_val = KVD_PROPERTY_TRUE;
            }
        }
        b.push();
        done = !match_ch(&s, ',');
    }
    if (*s != '\0') {
        KVD_RAISE_DATA(ERR_LIB_PROP, PROP_R_TRAILING_CHARACTERS, "HERE-->%s", s);
        return nullptr;
    }
    return b.finish();
}

// Lists are single blocks from finish() or merge, so one free releases every term.
void kvd_property_free(KVD_PROPERTY_LIST *p)
{
    KORVID_free(p);
}

// Walks query and definition together in ascending name order. Returns -1 when a required query
// term fails, otherwise the number of terms that matched; failed optional terms and overrides add
// nothing. Query "fips=yes,?provider=legacy" against "provider=default,fips=yes" gives 1.
int kvd_property_match_count(const KVD_PROPERTY_LIST *query, const KVD_PROPERTY_LIST *defn)
{
    const KVD_PROPERTY_DEFINITION *q = query->properties;
    const KVD_PROPERTY_DEFINITION *d = defn->properties;
    int i = 0, j = 0, matches = 0;

    while (i < query->num_properties) {
        const KVD_PROPERTY_DEFINITION &qt = q[i];
        if (qt.oper == KVD_PROPERTY_OVERRIDE) {
            i++;
            continue;
        }
        if (j < defn->num_properties) {
            // A definition name below the current query name is also below every later query name,
            // so it is passed over.
            if (qt.name_idx > d[j].name_idx) {
                j++;
                continue;
            }
            if (qt.name_idx == d[j].name_idx) {
                bool eq = values_equal(qt, d[j]);
                if ((qt.oper == KVD_PROPERTY_OPER_EQ && eq) || (qt.oper == KVD_PROPERTY_OPER_NE && !eq))
                    matches++;
                else if (!qt.optional)
                    return -1;
                i++;
                j++;
                continue;
            }
        }
        /* No definition of this name: a missing value only matches "not equal", otherwise absent means "no". */
        if (qt.type == KVD_PROPERTY_TYPE_VALUE_UNDEFINED) {
            if (qt.oper == KVD_PROPERTY_OPER_NE)
                matches++;
            else if (!qt.optional)
                return -1;
        } else if (qt.type != KVD_PROPERTY_TYPE_STRING
                   || (qt.oper == KVD_PROPERTY_OPER_EQ && qt.v.str_val != KVD_PROPERTY_FALSE)
                   || (qt.oper == KVD_PROPERTY_OPER_NE && qt.v.str_val == KVD_PROPERTY_FALSE)) {
            // Here the definition lacks the name, which counts as "no": "fips=no" or "fips!=yes"
            // matches, while a number, "fips=yes" or "fips!=no" fails.
            if (!qt.optional)
                return -1;
        } else {
            matches++;
        }
        i++;
    }
    return matches;
}

int kvd_property_has_optional(const KVD_PROPERTY_LIST *query)
{
    return query->has_optional ? 1 : 0;
}

// Merges two sorted lists into a new one; neither input is changed or freed. When names are equal
// a's term is kept and b's is skipped, so a={fips=yes} and b={fips=no,provider=x} give
// fips=yes,provider=x.
KVD_PROPERTY_LIST *kvd_property_merge(const KVD_PROPERTY_LIST *a, const KVD_PROPERTY_LIST *b)
{
    int t = a->num_properties + b->num_properties;
    auto *r = static_cast<KVD_PROPERTY_LIST *>(KORVID_zalloc(kvd::property_list_size(t)));
    if (r == nullptr)
        return nullptr;
    const KVD_PROPERTY_DEFINITION *ap = a->properties, *bp = b->properties;
    int i = 0, j = 0, n = 0;
    r->has_optional = 0;
    for (; i < a->num_properties || j < b->num_properties; n++) {
        const KVD_PROPERTY_DEFINITION *copy;
        if (i >= a->num_properties) {
            copy = &bp[j++];
        } else if (j >= b->num_properties) {
            copy = &ap[i++];
        } else if (ap[i].name_idx <= bp[j].name_idx) {
            if (ap[i].name_idx == bp[j].name_idx)
                j++;
            copy = &ap[i++];
        } else {
            copy = &bp[j++];
        }
        r->properties[n] = *copy;
        if (copy->optional)
            r->has_optional = 1;
    }
    r->num_properties = n;
    // The block was sized for every term, so it shrinks when names overlapped; if realloc fails,
    // the larger block is returned and is still a valid list.
    if (n != t) {
        auto *shrunk = static_cast<KVD_PROPERTY_LIST *>(KORVID_realloc(r, kvd::property_list_size(n)));
        if (shrunk != nullptr)
            r = shrunk;
    }
    return r;
}

// Binary search, so the list must be sorted by name index. The name is looked up without being
// interned; an unknown name, null list or null name gives nullptr. With repeated names, whichever
// one the search hits is returned.
const KVD_PROPERTY_DEFINITION *kvd_property_find_property(const KVD_PROPERTY_LIST *list, KVD_LIB_CTX *libctx,
                                                          const char *name)
{
    KVD_PROPERTY_IDX name_idx;
    if (list == nullptr || name == nullptr || (name_idx = kvd_property_name(libctx, name, 0)) == 0)
        return nullptr;
    int lo = 0, hi = list->num_properties - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        KVD_PROPERTY_IDX m = list->properties[mid].name_idx;
        if (m == name_idx)
            return &list->properties[mid];
        if (m < name_idx)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

int kvd_property_get_type(const KVD_PROPERTY_DEFINITION *prop)
{
    return prop->type;
}

// Returns the interned text, or nullptr for a null or non-string term.
const char *kvd_property_get_string_value(KVD_LIB_CTX *libctx, const KVD_PROPERTY_DEFINITION *prop)
{
    if (prop == nullptr || prop->type != KVD_PROPERTY_TYPE_STRING)
        return nullptr;
    return kvd_property_value_str(libctx, prop->v.str_val);
}

// Returns 0 for a null or non-number term, which cannot be told apart from a stored 0.
int64_t kvd_property_get_number_value(const KVD_PROPERTY_DEFINITION *prop)
{
    if (prop == nullptr || prop->type != KVD_PROPERTY_TYPE_NUMBER)
        return 0;
    return prop->v.int_val;
}

// Only a required, non-override string term counts: "name=yes", or "name!=x" for any x other than
// yes, gives 1. Absent names, numbers and "?" terms give 0.
int kvd_property_is_enabled(KVD_LIB_CTX *ctx, const char *property_name, const KVD_PROPERTY_LIST *prop_list)
{
    const KVD_PROPERTY_DEFINITION *prop = kvd_property_find_property(prop_list, ctx, property_name);
    if (prop == nullptr || prop->optional || prop->oper == KVD_PROPERTY_OVERRIDE
        || prop->type != KVD_PROPERTY_TYPE_STRING)
        return 0;
    if (prop->oper == KVD_PROPERTY_OPER_EQ)
        return prop->v.str_val == KVD_PROPERTY_TRUE;
    return prop->v.str_val != KVD_PROPERTY_TRUE;
}

// Works like snprintf: returns the bytes needed including the terminator even when buf is short or
// null, 1 for a null list, and 0 when an index has no text or a term has no printable value. Terms
// come out last to first, so in descending name index order.
size_t kvd_property_list_to_string(KVD_LIB_CTX *ctx, const KVD_PROPERTY_LIST *list, char *buf, size_t bufsize)
{
    TextOut out{buf, bufsize};
    if (list == nullptr) {
        if (buf != nullptr && bufsize > 0)
            *buf = '\0';
        return 1;
    }
    bool first = true;
    for (int i = list->num_properties - 1; i >= 0; i--) {
        const KVD_PROPERTY_DEFINITION &prop = list->properties[i];
        // Terms with index 0, such as unknown names in a query, are left out.
        if (prop.name_idx == 0)
            continue;
        if (!first)
            out.put(",", 1);
        first = false;
        if (prop.optional)
            out.put("?", 1);
        else if (prop.oper == KVD_PROPERTY_OVERRIDE)
            out.put("-", 1);
        const char *name = kvd_property_name_str(ctx, prop.name_idx);
        if (name == nullptr)
            return 0;
        out.put(name);
        if (prop.oper == KVD_PROPERTY_OVERRIDE)
            continue;
        out.put(prop.oper == KVD_PROPERTY_OPER_NE ? "!=" : "=");
        if (prop.type == KVD_PROPERTY_TYPE_STRING) {
            const char *val = kvd_property_value_str(ctx, prop.v.str_val);
            if (val == nullptr)
                return 0;
            out.put(val);
        } else if (prop.type == KVD_PROPERTY_TYPE_NUMBER) {
            // 24 bytes hold the longest 64-bit value, 20 characters for -9223372036854775808, plus
            // the terminator.
            char num[24];
            int l = BIO_snprintf(num, sizeof(num), "%lld", static_cast<long long>(prop.v.int_val));
            out.put(num, static_cast<size_t>(l));
        } else {
            return 0;
        }
    }
    out.terminate();
    return out.needed;
}

} // extern "C"
