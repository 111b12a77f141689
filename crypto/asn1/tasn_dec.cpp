// SPDX-License-Identifier: Apache-2.0
/*
 * The BER-lenient decoder: from encoded bytes to values, driven by the item
 * descriptions. Results of the inner functions: 1 decoded, -1 optional and
 * absent (nothing consumed), 0 error (raised).
 */
#include <climits>
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"

namespace kvd {
// Used below to create the value for a SEQUENCE or CHOICE when *pval is null, with embed passed
// through. Zero means it failed.
int asn1_item_embed_new(ASN1_VALUE **pval, const ASN1_ITEM *it, int embed);
}

namespace {

/* Items nested deeper than this are refused. */
constexpr int max_item_depth = 30;
/* Constructed strings nested deeper than this are refused. */
constexpr int max_string_nest = 5;

// Library context and property query, passed only to extern items that provide asn1_ex_d2i_ex.
struct Ctx {
    KVD_LIB_CTX *libctx;
    const char *propq;
};

int item_embed_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it, int tag,
                   int aclass, char opt, ASN1_HEADER_CACHE *hc, int depth, const Ctx &c, int embed);
int template_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_TPL *tt, char opt,
                    ASN1_HEADER_CACHE *hc, int depth, const Ctx &c);

// Marks the header cache stale so the next check_tlen parses again.
void cache_clear(ASN1_HEADER_CACHE *hc)
{
    if (hc != nullptr)
        hc->valid = 0;
}

// Steps past an end-of-contents pair when the next two bytes are zero. Otherwise *in is unchanged.
bool check_eoc(const unsigned char **in, long len)
{
    const unsigned char *p = *in;
    if (len < 2)
        return false;
    if (p[0] == 0 && p[1] == 0) {
        *in += 2;
        return true;
    }
    return false;
}

/*
 * Reads and checks a header. Any output may be NULL. With exptag >= 0 a
 * mismatch gives -1 when opt, else "wrong tag". Only a -1 result keeps the
 * cache valid (so the next alternative reuses the header at the same place).
 */
int check_tlen(long *olen, int *otag, int *oclass, char *inf, char *cst, const unsigned char **in, long len,
               int exptag, int expclass, char opt, ASN1_HEADER_CACHE *hc)
{
    const unsigned char *p = *in;
    const unsigned char *q = p;
    int i;
    long plen;
    int ptag;
    int pclass;
    // A valid cache means this header was already parsed at this position. Its values are reused
    // and p skips hdrlen bytes without reparsing.
    if (hc != nullptr && hc->valid != 0) {
        i = hc->ret;
        plen = hc->plen;
        pclass = hc->pclass;
        ptag = hc->ptag;
        p += hc->hdrlen;
    } else {
        i = ASN1_get_object(&p, &plen, &ptag, &pclass, len);
        if (hc != nullptr) {
            hc->ret = i;
            hc->plen = plen;
            hc->ptag = ptag;
            hc->pclass = pclass;
            hc->hdrlen = static_cast<int>(p - q);
            hc->valid = 1;
            // With a cache in use, a definite header reported without error whose content runs
            // past len is refused here, and the cache is dropped.
            if ((i & 0x81) == 0 && (plen + hc->hdrlen) > len) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
                cache_clear(hc);
                return 0;
            }
        }
    }
    if ((i & 0x80) != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
        cache_clear(hc);
        return 0;
    }
    if (exptag >= 0) {
        // A tag mismatch on an optional field returns -1 with *in unmoved and the cache still
        // valid, so the next alternative at the same position can reuse the header.
        if (exptag != ptag || expclass != pclass) {
            if (opt != 0)
                return -1;
            cache_clear(hc);
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_WRONG_TAG);
            return 0;
        }
    }
    // Every path that consumes the header clears the cache, since *in is about to move past it.
    cache_clear(hc);
    // For indefinite length, plen becomes everything after the header. The real end is found later
    // from end-of-contents markers.
    if ((i & 1) != 0)
        plen = len - (p - q);
    if (inf != nullptr)
        *inf = static_cast<char>(i & 1);
    if (cst != nullptr)
        *cst = static_cast<char>(i & V_ASN1_CONSTRUCTED);
    if (olen != nullptr)
        *olen = plen;
    if (oclass != nullptr)
        *oclass = pclass;
    if (otag != nullptr)
        *otag = ptag;
    *in = p;
    return 1;
}

/* Finds the end of an indefinite-length value whose header was just read. */
bool find_end(const unsigned char **in, long len, char inf)
{
    if (inf == 0) {
        *in += len;
        return true;
    }
    // Counts the end-of-contents markers still owed; each nested indefinite header adds one. For
    // 30 80 30 80 00 00 00 00, the count goes 1, then 2 at the inner header, then 1 and 0 at the
    // two EOCs, and p ends after both.
    uint32_t expected_eoc = 1;
    const unsigned char *p = *in;
    while (len > 0) {
        if (check_eoc(&p, len)) {
            expected_eoc--;
            if (expected_eoc == 0)
                break;
            len -= 2;
            continue;
        }
        const unsigned char *q = p;
        long plen;
        char inf2;
        if (check_tlen(&plen, nullptr, nullptr, &inf2, nullptr, &p, len, -1, 0, 0, nullptr) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            return false;
        }
        if (inf2 != 0) {
            // Refuses to wrap the counter on absurdly deep nesting.
            if (expected_eoc == UINT32_MAX) {
                KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
                return false;
            }
            expected_eoc++;
        } else {
            // Definite children are skipped whole, without looking inside.
            p += plen;
        }
        len -= p - q;
    }
    if (expected_eoc != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
        return false;
    }
    *in = p;
    return true;
}

// Appends plen bytes to buf, or only skips them when buf is null. *p always advances past them.
bool collect_data(BUF_MEM *buf, const unsigned char **p, long plen)
{
    if (buf != nullptr) {
        size_t len = buf->length;
        if (BUF_MEM_grow_clean(buf, len + static_cast<size_t>(plen)) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return false;
        }
        std::memcpy(buf->data + len, *p, static_cast<size_t>(plen));
    }
    *p += plen;
    return true;
}

/* Concatenates the primitive pieces of a constructed string. */
bool collect(BUF_MEM *buf, const unsigned char **in, long len, char inf, int tag, int aclass, int depth)
{
    const unsigned char *p = *in;
    /* Pieces carry their own tags; any tag is accepted. */
    (void)tag;
    (void)aclass;
    // Each piece is either an EOC, which is valid only for indefinite content, a nested
    // constructed piece, or primitive bytes appended to buf.
    while (len > 0) {
        const unsigned char *q = p;
        if (check_eoc(&p, len)) {
            if (inf == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNEXPECTED_EOC);
                return false;
            }
            inf = 0;
            break;
        }
        long plen;
        char ininf;
        char cst;
        if (check_tlen(&plen, nullptr, nullptr, &ininf, &cst, &p, len, -1, 0, 0, nullptr) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            return false;
        }
        if (cst != 0) {
            /* The outer string is level 1; this piece is level depth + 2. */
            if (depth + 2 > max_string_nest) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_NESTED_ASN1_STRING);
                return false;
            }
            if (!collect(buf, &p, plen, ininf, -1, 0, depth + 1))
                return false;
        } else if (plen > 0 && !collect_data(buf, &p, plen)) {
            return false;
        }
        len -= p - q;
    }
    // inf still set means the indefinite string reached its end without end-of-contents.
    if (inf != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
        return false;
    }
    *in = p;
    return true;
}

/* Content octets to value; free_cont says the content buffer may be taken over. */
int ex_c2i(ASN1_VALUE **pval, const unsigned char *cont, int len, int utype, char *free_cont,
           const ASN1_ITEM *it)
{
    const auto *pf = static_cast<const ASN1_PRIM_OPS *>(it->funcs);
    // An item's own prim_c2i, when present, replaces all the handling below.
    if (pf != nullptr && pf->prim_c2i != nullptr)
        return pf->prim_c2i(pval, cont, len, utype, free_cont, it);

    ASN1_VALUE **opval = nullptr;
    ASN1_TYPE *typ = nullptr;
    // For ANY, the value is an ASN1_TYPE wrapper, created or reused and retyped when the tag
    // differs. pval then points at the wrapper's inner value, so the switch fills that.
    if (it->utype == V_ASN1_ANY) {
        if (*pval == nullptr) {
            typ = ASN1_TYPE_new();
            if (typ == nullptr)
                return 0;
            *pval = reinterpret_cast<ASN1_VALUE *>(typ);
        } else {
            typ = reinterpret_cast<ASN1_TYPE *>(*pval);
        }
        if (utype != typ->type)
            ASN1_TYPE_set(typ, utype, nullptr);
        opval = pval;
        pval = &typ->value.asn1_value;
    }
    int ret = 0;
    switch (utype) {
    case V_ASN1_OBJECT: {
        const unsigned char *p = cont;
        if (kvd_c2i_ASN1_OBJECT(reinterpret_cast<ASN1_OBJECT **>(pval), &p, len) == nullptr)
            goto err;
        break;
    }
    case V_ASN1_NULL:
        if (len != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_NULL_IS_WRONG_LENGTH);
            goto err;
        }
        *pval = reinterpret_cast<ASN1_VALUE *>(1);
        break;
    case V_ASN1_BOOLEAN:
        if (len != 1) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BOOLEAN_IS_WRONG_LENGTH);
            goto err;
        }
        *reinterpret_cast<ASN1_BOOLEAN *>(pval) = *cont;
        break;
    case V_ASN1_BIT_STRING: {
        const unsigned char *p = cont;
        if (kvd_c2i_ASN1_BIT_STRING(reinterpret_cast<ASN1_BIT_STRING **>(pval), &p, len) == nullptr)
            goto err;
        break;
    }
    case V_ASN1_INTEGER:
    case V_ASN1_NEG_INTEGER:
    case V_ASN1_ENUMERATED:
    case V_ASN1_NEG_ENUMERATED: {
        const unsigned char *p = cont;
        auto **tint = reinterpret_cast<ASN1_INTEGER **>(pval);
        if (kvd_c2i_ASN1_INTEGER(tint, &p, len) == nullptr)
            goto err;
        (*tint)->type = utype | ((*tint)->type & V_ASN1_NEG);
        break;
    }
    case V_ASN1_OCTET_STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_OTHER:
    case V_ASN1_SET:
    case V_ASN1_SEQUENCE:
    default: {
        // BMPString uses two bytes per character and UniversalString four, so other lengths are
        // refused.
        if (utype == V_ASN1_BMPSTRING && (len & 1) != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BMPSTRING_IS_WRONG_LENGTH);
            goto err;
        }
        if (utype == V_ASN1_UNIVERSALSTRING && (len & 3) != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH);
            goto err;
        }
        ASN1_STRING *stmp;
        if (*pval == nullptr) {
            stmp = ASN1_STRING_type_new(utype);
            if (stmp == nullptr)
                goto err;
            *pval = reinterpret_cast<ASN1_VALUE *>(stmp);
        } else {
            stmp = reinterpret_cast<ASN1_STRING *>(*pval);
            stmp->type = utype;
        }
        // Takes over the buffer that collect built, instead of copying it. Clearing *free_cont
        // tells the caller the buffer now belongs to the string.
        if (free_cont != nullptr && *free_cont != 0) {
            KORVID_free(stmp->data);
            stmp->data = const_cast<unsigned char *>(cont);
            stmp->length = len;
            *free_cont = 0;
        } else if (ASN1_STRING_set(stmp, cont, len) == 0) {
            // On copy failure the string is freed, including one the caller passed in, and the
            // slot is cleared.
            ASN1_STRING_free(stmp);
            *pval = nullptr;
            goto err;
        }
        break;
    }
    }
    /* A NULL inside an ANY is held as a null pointer. */
    if (typ != nullptr && utype == V_ASN1_NULL)
        typ->value.ptr = nullptr;
    ret = 1;
err:
    // On failure an ANY wrapper is freed and the caller's slot cleared, so no half-built wrapper
    // is left behind.
    if (ret == 0 && typ != nullptr) {
        ASN1_TYPE_free(typ);
        if (opval != nullptr)
            *opval = nullptr;
    }
    return ret;
}

// Decodes one primitive, string, SEQUENCE/SET kept as raw bytes, or ANY. It returns 1, -1 or 0
// with the meanings given at the top.
int d2i_ex_primitive(ASN1_VALUE **pval, const unsigned char **in, long inlen, const ASN1_ITEM *it, int tag,
                     int aclass, char opt, ASN1_HEADER_CACHE *hc)
{
    if (pval == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    int utype;
    // For a multi-string, the tag argument carries the universal tag the caller already found. The
    // element is then read with that tag as its own type.
    if (it->kind == ASN1_KIND_MSTRING) {
        utype = tag;
        tag = -1;
    } else {
        utype = static_cast<int>(it->utype);
    }
    const unsigned char *p = *in;
    // ANY peeks at the header to learn the actual type, then rewinds p so the header is read again
    // below with that type. A tagged or optional ANY cannot be decided and is refused.
    if (utype == V_ASN1_ANY) {
        if (tag >= 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_TAGGED_ANY);
            return 0;
        }
        if (opt != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_OPTIONAL_ANY);
            return 0;
        }
        int oclass;
        if (check_tlen(nullptr, &utype, &oclass, nullptr, nullptr, &p, inlen, -1, 0, 0, hc) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            return 0;
        }
        /*
         * Universal tags above 30 are undefined and would collide with the
         * negative INTEGER/ENUMERATED pseudo-types: keep them whole, like
         * other classes.
         */
        if (oclass != V_ASN1_UNIVERSAL || utype > V_ASN1_BMPSTRING)
            utype = V_ASN1_OTHER;
        p = *in;
    }
    // An untagged field expects its type's own universal tag.
    if (tag == -1) {
        tag = utype;
        aclass = V_ASN1_UNIVERSAL;
    }
    long plen;
    char inf;
    char cst;
    /* V_ASN1_OTHER keeps whatever tag is there. */
    int ret = check_tlen(&plen, nullptr, nullptr, &inf, &cst, &p, inlen, utype == V_ASN1_OTHER ? -1 : tag,
                         aclass, opt, hc);
    if (ret == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
        return 0;
    }
    if (ret == -1)
        return -1;

    const unsigned char *cont = nullptr;
    long len = 0;
    BUF_MEM buf = {0, nullptr, 0, 0};
    char free_cont = 0;
    ret = 0;
    // SEQUENCE, SET and OTHER store the whole encoding: cont starts at the header and len includes
    // it. An indefinite end is located with find_end.
    if (utype == V_ASN1_SEQUENCE || utype == V_ASN1_SET || utype == V_ASN1_OTHER) {
        /* The value keeps the whole encoding, header included. */
        if (utype != V_ASN1_OTHER && cst == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TYPE_NOT_CONSTRUCTED);
            return 0;
        }
        cont = *in;
        if (inf != 0) {
            if (!find_end(&p, plen, inf))
                goto err;
            len = p - cont;
        } else {
            len = p - cont + plen;
            p += plen;
        }
    } else if (cst != 0) {
        // These types have no constructed form, so a constructed encoding of them is refused.
        if (utype == V_ASN1_NULL || utype == V_ASN1_BOOLEAN || utype == V_ASN1_OBJECT
            || utype == V_ASN1_INTEGER || utype == V_ASN1_ENUMERATED) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TYPE_NOT_PRIMITIVE);
            return 0;
        }
        // Constructed string pieces are joined into buf, which this function owns until ex_c2i
        // takes it over and clears free_cont.
        free_cont = 1;
        if (!collect(&buf, &p, plen, inf, -1, V_ASN1_UNIVERSAL, 0))
            goto err;
        len = static_cast<long>(buf.length);
        // One extra byte holds a NUL after the collected content.
        if (BUF_MEM_grow_clean(&buf, static_cast<size_t>(len) + 1) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            goto err;
        }
        buf.data[len] = 0;
        cont = reinterpret_cast<const unsigned char *>(buf.data);
    } else {
        cont = p;
        len = plen;
        p += plen;
    }
    // ex_c2i takes an int length, so anything larger is refused.
    if (len > INT_MAX) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
        goto err;
    }
    if (ex_c2i(pval, cont, static_cast<int>(len), utype, &free_cont, it) == 0)
        goto err;
    *in = p;
    ret = 1;
err:
    // The collected buffer is freed here only if the string did not take it.
    if (free_cont != 0)
        KORVID_free(buf.data);
    return ret;
}

// Decodes a template's value below any EXPLICIT wrapper: a SET OF or SEQUENCE OF, an
// IMPLICIT-tagged item, or a plain item.
int template_noexp_d2i(ASN1_VALUE **val, const unsigned char **in, long len, const ASN1_TPL *tt, char opt,
                       ASN1_HEADER_CACHE *hc, int depth, const Ctx &c)
{
    if (val == nullptr)
        return 0;
    unsigned long flags = tt->flags;
    int aclass = static_cast<int>(flags & TPL_CLASS_MASK);
    const unsigned char *p = *in;
    ASN1_VALUE *tval;
    // For an embedded field, val addresses the field's storage itself, so a local pointer to it
    // stands in as the slot.
    if ((flags & TPL_EMBED) != 0) {
        tval = reinterpret_cast<ASN1_VALUE *>(val);
        val = &tval;
    }
    int ret;
    if ((flags & (TPL_SET_OF | TPL_SEQUENCE_OF)) != 0) {
        int sktag;
        int skaclass;
        // An IMPLICIT tag replaces the SET or SEQUENCE tag of the collection.
        if ((flags & TPL_IMPLICIT) != 0) {
            sktag = static_cast<int>(tt->tag);
            skaclass = aclass;
        } else {
            skaclass = V_ASN1_UNIVERSAL;
            sktag = (flags & TPL_SET_OF) != 0 ? V_ASN1_SET : V_ASN1_SEQUENCE;
        }
        char sk_eoc;
        char cst;
        // On success len becomes the content length of the collection.
        ret = check_tlen(&len, nullptr, nullptr, &sk_eoc, &cst, &p, len, sktag, skaclass, opt, hc);
        if (ret == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            return 0;
        }
        if (ret == -1)
            return -1;
        // An existing stack is reused after its elements are freed. Otherwise a new empty stack is
        // made.
        if (*val == nullptr) {
            *val = reinterpret_cast<ASN1_VALUE *>(KORVID_sk_new_null());
        } else {
            auto *sktmp = reinterpret_cast<KORVID_SK *>(*val);
            while (KORVID_sk_num(sktmp) > 0) {
                auto *vtmp = static_cast<ASN1_VALUE *>(KORVID_sk_pop(sktmp));
                ASN1_item_ex_free(&vtmp, tt->ref.item());
            }
        }
        if (*val == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            goto err;
        }
        while (len > 0) {
            const unsigned char *q = p;
            if (check_eoc(&p, len)) {
                if (sk_eoc == 0) {
                    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNEXPECTED_EOC);
                    goto err;
                }
                len -= p - q;
                sk_eoc = 0;
                break;
            }
            ASN1_VALUE *skfield = nullptr;
            // Elements are untagged and not optional. A failed element is freed, and the stack
            // stays in *val for the caller to free.
            if (item_embed_d2i(&skfield, &p, len, tt->ref.item(), -1, 0, 0, hc, depth, c, 0) <= 0) {
                KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
                ASN1_item_ex_free(&skfield, tt->ref.item());
                goto err;
            }
            len -= p - q;
            if (KORVID_sk_push(reinterpret_cast<KORVID_SK *>(*val), skfield) == 0) {
                KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
                ASN1_item_ex_free(&skfield, tt->ref.item());
                goto err;
            }
        }
        if (sk_eoc != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
            goto err;
        }
    } else if ((flags & TPL_IMPLICIT) != 0) {
        ret = item_embed_d2i(val, &p, len, tt->ref.item(), static_cast<int>(tt->tag), aclass, opt, hc, depth,
                             c, (flags & TPL_EMBED) != 0);
        if (ret == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            goto err;
        }
        if (ret == -1)
            return -1;
    } else {
        ret =
            item_embed_d2i(val, &p, len, tt->ref.item(), -1, 0, opt, hc, depth, c, (flags & TPL_EMBED) != 0);
        if (ret == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            goto err;
        }
        if (ret == -1)
            return -1;
    }
    *in = p;
    return 1;
err:
    return 0;
}

// Reads an EXPLICIT outer tag, which must be constructed, and decodes the inner value as not
// optional. It then requires the inner value to fill the wrapper exactly, or to be followed by
// end-of-contents when the wrapper is indefinite.
int template_ex_d2i(ASN1_VALUE **val, const unsigned char **in, long inlen, const ASN1_TPL *tt, char opt,
                    ASN1_HEADER_CACHE *hc, int depth, const Ctx &c)
{
    if (val == nullptr)
        return 0;
    unsigned long flags = tt->flags;
    if ((flags & TPL_EXPLICIT) == 0)
        return template_noexp_d2i(val, in, inlen, tt, opt, hc, depth, c);

    int aclass = static_cast<int>(flags & TPL_CLASS_MASK);
    const unsigned char *p = *in;
    long len;
    char exp_eoc;
    char cst;
    int ret = check_tlen(&len, nullptr, nullptr, &exp_eoc, &cst, &p, inlen, static_cast<int>(tt->tag), aclass,
                         opt, hc);
    // q marks the start of the wrapper's content, so consumption can be measured.
    const unsigned char *q = p;
    if (ret == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
        return 0;
    }
    if (ret == -1)
        return -1;
    if (cst == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED);
        return 0;
    }
    ret = template_noexp_d2i(val, &p, len, tt, 0, hc, depth, c);
    if (ret == 0) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
        return 0;
    }
    // Content left over is an error. For example, a wrapper of length 5 holding a 3-byte INTEGER
    // leaves 2 bytes and fails.
    len -= p - q;
    if (exp_eoc != 0) {
        if (!check_eoc(&p, len)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
            goto err;
        }
    } else if (len != 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_EXPLICIT_LENGTH_MISMATCH);
        goto err;
    }
    *in = p;
    return 1;
err:
    return 0;
}

// Dispatches by item kind. depth counts nested item calls, and each kind returns 1, -1 or 0 as
// described at the top.
int item_embed_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it, int tag,
                   int aclass, char opt, ASN1_HEADER_CACHE *hc, int depth, const Ctx &c, int embed)
{
    if (pval == nullptr || it == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    if (len <= 0) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
        return 0;
    }
    // Hooks apply only to SEQUENCE, CHOICE and NDEF_SEQUENCE items. For other kinds funcs has a
    // different meaning, so aux is dropped.
    const ASN1_ITEM_HOOKS *aux = static_cast<const ASN1_ITEM_HOOKS *>(it->funcs);
    ASN1_item_cb *asn1_cb = nullptr;
    if (aux != nullptr
        && (it->kind == ASN1_KIND_SEQUENCE || it->kind == ASN1_KIND_CHOICE
            || it->kind == ASN1_KIND_NDEF_SEQUENCE))
        asn1_cb = aux->asn1_cb;
    else
        aux = nullptr;

    if (++depth > max_item_depth) {
        KVD_RAISE(ERR_LIB_ASN1, ASN1_R_NESTED_TOO_DEEP);
        goto err;
    }

    switch (it->kind) {
    case ASN1_KIND_PRIMITIVE:
        // A primitive with a template delegates to that one template. It cannot be tagged or
        // optional itself.
        if (it->templates != nullptr) {
            if (tag != -1 || opt != 0) {
                KVD_RAISE(ERR_LIB_ASN1, ASN1_R_ILLEGAL_OPTIONS_ON_ITEM_TEMPLATE);
                goto err;
            }
            return template_ex_d2i(pval, in, len, it->templates, opt, hc, depth, c);
        }
        return d2i_ex_primitive(pval, in, len, it, tag, aclass, opt, hc);

    case ASN1_KIND_MSTRING: {
        if (tag != -1) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_TEMPLATE);
            goto err;
        }
        const unsigned char *p = *in;
        int otag;
        int oclass;
        // The header is only peeked at. The class must be universal and the tag's bit must be in
        // the item's utype set: tag 19 passes only if B_ASN1_PRINTABLESTRING is in the set.
        int ret = check_tlen(nullptr, &otag, &oclass, nullptr, nullptr, &p, len, -1, 0, 1, hc);
        if (ret == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            goto err;
        }
        if (oclass != V_ASN1_UNIVERSAL) {
            if (opt != 0)
                return -1;
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MSTRING_NOT_UNIVERSAL);
            goto err;
        }
        if ((ASN1_tag2bit(otag) & static_cast<unsigned long>(it->utype)) == 0) {
            if (opt != 0)
                return -1;
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MSTRING_WRONG_TAG);
            goto err;
        }
        return d2i_ex_primitive(pval, in, len, it, otag, 0, 0, hc);
    }

    // The _ex entry point is preferred because it also receives the library context.
    case ASN1_KIND_EXTERN: {
        const auto *ef = static_cast<const ASN1_EXTERN_OPS *>(it->funcs);
        if (ef->asn1_ex_d2i_ex != nullptr)
            return ef->asn1_ex_d2i_ex(pval, in, len, it, tag, aclass, opt, hc, c.libctx, c.propq);
        return ef->asn1_ex_d2i(pval, in, len, it, tag, aclass, opt, hc);
    }

    // A CHOICE cannot carry its own tag. On a reused value the previously chosen field is freed
    // and the selector reset, then each alternative is tried as optional.
    case ASN1_KIND_CHOICE: {
        if (tag != -1) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_BAD_TEMPLATE);
            goto err;
        }
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_D2I_PRE, pval, it, nullptr) == 0)
            goto auxerr;
        if (*pval != nullptr) {
            int i = kvd_asn1_get_choice_selector(pval, it);
            if (i >= 0 && i < it->tcount) {
                const ASN1_TPL *tt = it->templates + i;
                kvd_asn1_template_free(kvd_asn1_get_field_ptr(pval, tt), tt);
                kvd_asn1_set_choice_selector(pval, -1, it);
            }
        } else if (kvd::asn1_item_embed_new(pval, it, embed) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            goto err;
        }
        const unsigned char *p = *in;
        long i;
        const ASN1_TPL *tt = it->templates;
        for (i = 0; i < it->tcount; i++, tt++) {
            ASN1_VALUE **pchptr = kvd_asn1_get_field_ptr(pval, tt);
            // -1 means this alternative's tag does not match. The cached header lets the next
            // alternative test the same bytes without reparsing.
            int ret = template_ex_d2i(pchptr, &p, len, tt, 1, hc, depth, c);
            if (ret == -1)
                continue;
            if (ret > 0)
                break;
            kvd_asn1_template_free(pchptr, tt);
            KVD_RAISE_DATA(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR, "Field=%s, Type=%s", tt->field_name,
                           it->sname);
            goto err_nodata;
        }
        // No alternative matched. An optional CHOICE frees its value and reports absence.
        if (i == it->tcount) {
            if (opt != 0) {
                ASN1_item_ex_free(pval, it);
                return -1;
            }
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_NO_MATCHING_CHOICE_TYPE);
            goto err;
        }
        kvd_asn1_set_choice_selector(pval, static_cast<int>(i), it);
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_D2I_POST, pval, it, nullptr) == 0)
            goto auxerr;
        *in = p;
        return 1;
    }

    case ASN1_KIND_NDEF_SEQUENCE:
    case ASN1_KIND_SEQUENCE: {
        const unsigned char *p = *in;
        if (tag == -1) {
            tag = V_ASN1_SEQUENCE;
            aclass = V_ASN1_UNIVERSAL;
        }
        char seq_eoc;
        char cst;
        // avail keeps the outer length for items whose hook sets HOOK_BROKEN.
        long avail = len;
        int ret = check_tlen(&len, nullptr, nullptr, &seq_eoc, &cst, &p, len, tag, aclass, opt, hc);
        if (ret == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            goto err;
        }
        if (ret == -1)
            return -1;
        bool seq_nolen = false;
        // With HOOK_BROKEN the header's length is ignored: fields may use all the remaining input,
        // and no length mismatch is checked.
        if (aux != nullptr && (aux->flags & HOOK_BROKEN) != 0) {
            len = avail - (p - *in); /* whatever is left of the input */
            seq_nolen = true;
        } else {
            seq_nolen = seq_eoc != 0;
        }
        if (cst == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_SEQUENCE_NOT_CONSTRUCTED);
            goto err;
        }
        if (*pval == nullptr && kvd::asn1_item_embed_new(pval, it, embed) == 0) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
            goto err;
        }
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_D2I_PRE, pval, it, nullptr) == 0)
            goto auxerr;

        /* ANY DEFINED BY fields of a reused value go first: their selectors may change. */
        const ASN1_TPL *tt = it->templates;
        for (long i = 0; i < it->tcount; i++, tt++) {
            if ((tt->flags & TPL_ADB_MASK) != 0) {
                const ASN1_TPL *seqtt = kvd_asn1_do_adb(*pval, tt, 0);
                if (seqtt == nullptr)
                    continue;
                kvd_asn1_template_free(kvd_asn1_get_field_ptr(pval, seqtt), seqtt);
            }
        }

        long i;
        tt = it->templates;
        for (i = 0; i < it->tcount; i++, tt++) {
            // kvd_asn1_do_adb gives the template actually in force, which may depend on fields
            // decoded earlier.
            const ASN1_TPL *seqtt = kvd_asn1_do_adb(*pval, tt, 1);
            if (seqtt == nullptr)
                goto err;
            ASN1_VALUE **pseqval = kvd_asn1_get_field_ptr(pval, seqtt);
            // Once content runs out, the remaining fields are settled after the loop.
            if (len == 0)
                break;
            const unsigned char *q = p;
            if (check_eoc(&p, len)) {
                if (seq_eoc == 0) {
                    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_UNEXPECTED_EOC);
                    goto err;
                }
                len -= p - q;
                seq_eoc = 0;
                break;
            }
            /* The last field is never optional while data remains. */
            char isopt = i == it->tcount - 1 ? 0 : static_cast<char>(seqtt->flags & TPL_OPTIONAL);
            ret = template_ex_d2i(pseqval, &p, len, seqtt, isopt, hc, depth, c);
            if (ret == 0) {
                KVD_RAISE_DATA(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR, "Field=%s, Type=%s", seqtt->field_name,
                               it->sname);
                goto err_nodata;
            }
            // An absent optional field is freed, so a reused value does not keep stale data.
            if (ret == -1) {
                kvd_asn1_template_free(pseqval, seqtt);
                continue;
            }
            len -= p - q;
        }
        // An indefinite sequence must close with end-of-contents.
        if (seq_eoc != 0 && !check_eoc(&p, len)) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
            goto err;
        }
        if (!seq_nolen && len != 0) {
            KVD_RAISE(ERR_LIB_ASN1, ASN1_R_SEQUENCE_LENGTH_MISMATCH);
            goto err;
        }
        // Fields left after the content ran out: optional ones are freed, and a required one fails
        // with its name attached.
        for (; i < it->tcount; tt++, i++) {
            const ASN1_TPL *seqtt = kvd_asn1_do_adb(*pval, tt, 1);
            if (seqtt == nullptr)
                goto err;
            if ((seqtt->flags & TPL_OPTIONAL) != 0) {
                kvd_asn1_template_free(kvd_asn1_get_field_ptr(pval, seqtt), seqtt);
            } else {
                KVD_RAISE_DATA(ERR_LIB_ASN1, ASN1_R_FIELD_MISSING, "Field=%s, Type=%s", seqtt->field_name,
                               it->sname);
                goto err_nodata;
            }
        }
        // Saves the full encoding, header included, which spans p - *in bytes.
        if (kvd_asn1_enc_save(pval, *in, p - *in, it) == 0)
            goto auxerr;
        if (asn1_cb != nullptr && asn1_cb(ASN1_OP_D2I_POST, pval, it, nullptr) == 0)
            goto auxerr;
        *in = p;
        return 1;
    }

    default:
        return 0;
    }

// auxerr adds the hook error and falls into err, which adds the type name. err_nodata is used by
// paths that already attached field and type data.
auxerr:
    KVD_RAISE(ERR_LIB_ASN1, ASN1_R_AUX_ERROR);
err:
    ERR_add_error_data(2, "Type=", it->sname);
err_nodata:
    return 0;
}

// Any result other than success, including -1 for absence, frees *pval, even a value the caller
// supplied.
int item_ex_d2i_intern(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it, int tag,
                       int aclass, char opt, ASN1_HEADER_CACHE *hc, const Ctx &c)
{
    int rv = item_embed_d2i(pval, in, len, it, tag, aclass, opt, hc, 0, c, 0);
    if (rv <= 0)
        ASN1_item_ex_free(pval, it);
    return rv;
}

// Top-level decode with a fresh header cache. With a null pval the result is built in a temporary.
// Returns the value on success and null otherwise.
ASN1_VALUE *item_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it, const Ctx &c)
{
    if (it == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    ASN1_HEADER_CACHE hc = {};
    ASN1_VALUE *ptmpval = nullptr;
    if (pval == nullptr)
        pval = &ptmpval;
    if (item_ex_d2i_intern(pval, in, len, it, -1, 0, 0, &hc, c) > 0)
        return *pval;
    return nullptr;
}

} // namespace

// Decodes with no library context or property query.
KORVID_API int ASN1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it,
                                int tag, int aclass, char opt, ASN1_HEADER_CACHE *ctx)
{
    return item_ex_d2i_intern(pval, in, len, it, tag, aclass, opt, ctx, Ctx{nullptr, nullptr});
}

// The library context and property query reach only extern items that use them.
KORVID_API ASN1_VALUE *ASN1_item_d2i_ex(ASN1_VALUE **pval, const unsigned char **in, long len,
                                        const ASN1_ITEM *it, KVD_LIB_CTX *libctx, const char *propq)
{
    return item_d2i(pval, in, len, it, Ctx{libctx, propq});
}

KORVID_API ASN1_VALUE *ASN1_item_d2i(ASN1_VALUE **pval, const unsigned char **in, long len,
                                     const ASN1_ITEM *it)
{
    return item_d2i(pval, in, len, it, Ctx{nullptr, nullptr});
}
