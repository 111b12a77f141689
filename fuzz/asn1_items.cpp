// SPDX-License-Identifier: Apache-2.0
/*
 * Definitions of the shared test items (see asn1_items.h).
 */
#include <cstddef>

#include <korvid/obj_mac.h>

#include "asn1_items.h"

extern "C" {

// Both algorithm identifiers in the certificate and CRL types reuse this pair. The algorithm OID
// is required. The parameter is an optional ANY, so it stays null when the encoding ends after the
// OID.
static const ASN1_TPL TALG_tt[] = {
    ASN1_SIMPLE(TALG, algorithm, ASN1_OBJECT),
    ASN1_OPT(TALG, parameter, ASN1_ANY),
};
ASN1_SEQUENCE_ITEM(TALG, TALG, TALG_tt)

static const ASN1_TPL TATV_tt[] = {
    ASN1_SIMPLE(TATV, type, ASN1_OBJECT),
    ASN1_SIMPLE(TATV, value, ASN1_ANY),
};
ASN1_SEQUENCE_ITEM(TATV, TATV, TATV_tt)

static const ASN1_TPL TRDN_tt = ASN1_ITEM_TPL(TPL_SET_OF, 0, RDN, TATV);
// Each TRDN is a SET OF TATV. A TNAME wraps TRDNs in a SEQUENCE OF, so TTBS and TCRLINFO hold
// names as KORVID_SK stacks of stacks.
ASN1_TEMPLATE_ITEM(TRDN, TRDN_tt)
static const ASN1_TPL TNAME_tt = ASN1_ITEM_TPL(TPL_SEQUENCE_OF, 0, Name, TRDN);
ASN1_TEMPLATE_ITEM(TNAME, TNAME_tt)

static const ASN1_TPL TVAL_tt[] = {
    ASN1_SIMPLE(TVAL, not_before, ASN1_TIME),
    ASN1_SIMPLE(TVAL, not_after, ASN1_TIME),
};
ASN1_SEQUENCE_ITEM(TVAL, TVAL, TVAL_tt)

static const ASN1_TPL TSPKI_tt[] = {
    ASN1_SIMPLE(TSPKI, algor, TALG),
    ASN1_SIMPLE(TSPKI, public_key, ASN1_BIT_STRING),
};
ASN1_SEQUENCE_ITEM(TSPKI, TSPKI, TSPKI_tt)

static const ASN1_TPL TEXT_tt[] = {
    ASN1_SIMPLE(TEXT, id, ASN1_OBJECT),
    ASN1_OPT(TEXT, critical, ASN1_FBOOLEAN),
    ASN1_SIMPLE(TEXT, value, ASN1_OCTET_STRING),
};
ASN1_SEQUENCE_ITEM(TEXT, TEXT, TEXT_tt)

static const ASN1_ITEM_HOOKS TTBS_hooks = {nullptr, HOOK_ENCODING,       0,      0,
                                           nullptr, offsetof(TTBS, enc), nullptr};
// The entry order must match the field order of TTBS. Tags [0] and [3] wrap version and extensions
// explicitly, while [1] and [2] replace the unique-ID tags implicitly.
static const ASN1_TPL TTBS_tt[] = {
    ASN1_EXP_OPT(TTBS, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(TTBS, serial, ASN1_INTEGER),
    ASN1_SIMPLE(TTBS, signature, TALG),
    ASN1_SIMPLE(TTBS, issuer, TNAME),
    ASN1_SIMPLE(TTBS, validity, TVAL),
    ASN1_SIMPLE(TTBS, subject, TNAME),
    ASN1_SIMPLE(TTBS, key, TSPKI),
    ASN1_IMP_OPT(TTBS, issuer_uid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(TTBS, subject_uid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(TTBS, extensions, TEXT, 3),
};
// With HOOK_ENCODING, the codec uses the offset in TTBS_hooks to reach the enc member of each
// decoded TTBS.
ASN1_SEQUENCE_ITEM_hooks(TTBS, TTBS, TTBS_tt, TTBS_hooks)

    int tcert_hook_calls[18];

// Counts each hook operation the codec reports for TCERT, so tests can check how many times each
// kind was seen.
static int tcert_cb(int operation, ASN1_VALUE **, const ASN1_ITEM *, void *)
{
    // Operations outside 0-17 are ignored, which keeps the index inside the 18-counter array. For
    // example, operation 3 adds one to tcert_hook_calls[3].
    if (operation >= 0 && operation < 18)
        tcert_hook_calls[operation]++;
    // Every operation returns 1, whether or not it was counted.
    return 1;
}

// The offsets of references, lock and enc tell the codec where TCERT keeps its count, lock and
// saved encoding. They must follow the struct if its fields move.
static const ASN1_ITEM_HOOKS TCERT_hooks = {nullptr,
                                            HOOK_REFCOUNT | HOOK_ENCODING,
                                            offsetof(TCERT, references),
                                            offsetof(TCERT, lock),
                                            tcert_cb,
                                            offsetof(TCERT, enc),
                                            nullptr};
// sig_alg is ASN1_EMBED because TCERT holds a TALG by value rather than by pointer.
static const ASN1_TPL TCERT_tt[] = {
    ASN1_SIMPLE(TCERT, tbs, TTBS),
    ASN1_EMBED(TCERT, sig_alg, TALG),
    ASN1_SIMPLE(TCERT, signature, ASN1_BIT_STRING),
};
ASN1_SEQUENCE_ITEM_hooks(TCERT, TCERT, TCERT_tt, TCERT_hooks)

    static const ASN1_TPL TREVOKED_tt[] = {
        ASN1_SIMPLE(TREVOKED, serial, ASN1_INTEGER),
        ASN1_SIMPLE(TREVOKED, date, ASN1_TIME),
        ASN1_SEQUENCE_OF_OPT(TREVOKED, extensions, TEXT),
};
ASN1_SEQUENCE_ITEM(TREVOKED, TREVOKED, TREVOKED_tt)

static const ASN1_ITEM_HOOKS TCRLINFO_hooks = {nullptr, HOOK_ENCODING,           0,      0,
                                               nullptr, offsetof(TCRLINFO, enc), nullptr};
// version and next_update are untagged optionals. The extensions list is the only tagged field, an
// explicit [0].
static const ASN1_TPL TCRLINFO_tt[] = {
    ASN1_OPT(TCRLINFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(TCRLINFO, signature, TALG),
    ASN1_SIMPLE(TCRLINFO, issuer, TNAME),
    ASN1_SIMPLE(TCRLINFO, this_update, ASN1_TIME),
    ASN1_OPT(TCRLINFO, next_update, ASN1_TIME),
    ASN1_SEQUENCE_OF_OPT(TCRLINFO, revoked, TREVOKED),
    ASN1_EXP_SEQUENCE_OF_OPT(TCRLINFO, extensions, TEXT, 0),
};
ASN1_SEQUENCE_ITEM_hooks(TCRLINFO, TCRLINFO, TCRLINFO_tt, TCRLINFO_hooks)

    static const ASN1_ITEM_HOOKS TCRL_hooks = {nullptr, HOOK_ENCODING,       0,      0,
                                               nullptr, offsetof(TCRL, enc), nullptr};
static const ASN1_TPL TCRL_tt[] = {
    ASN1_SIMPLE(TCRL, info, TCRLINFO),
    ASN1_SIMPLE(TCRL, sig_alg, TALG),
    ASN1_SIMPLE(TCRL, signature, ASN1_BIT_STRING),
};
ASN1_SEQUENCE_ITEM_hooks(TCRL, TCRL, TCRL_tt, TCRL_hooks)

    static const ASN1_TPL TCHOICE_tt[] = {
        ASN1_IMP(TCHOICE, d.num, ASN1_INTEGER, 5),
        ASN1_EXP(TCHOICE, d.text, ASN1_UTF8STRING, 1),
        ASN1_SIMPLE(TCHOICE, d.oid, ASN1_OBJECT),
};
// The type member records which of the three templates decoded, and that template decides which
// union member is live.
ASN1_CHOICE_ITEM(TCHOICE, TCHOICE, type, TCHOICE_tt, nullptr)

static const ASN1_SELECTOR_ROW TADB_rows[] = {
    ASN1_ADB_ROW(NID_commonName, ASN1_SIMPLE(TADB, value, ASN1_UTF8STRING)),
    ASN1_ADB_ROW(NID_emailAddress, ASN1_SIMPLE(TADB, value, ASN1_IA5STRING)),
};
// Used when the type OID matches neither row, so any value is kept as an optional ANY.
static const ASN1_TPL TADB_default = ASN1_OPT(TADB, value, ASN1_ANY);
// Holds the offset of the selecting field and the row array. The count of 2 must equal the length
// of TADB_rows.
static const ASN1_SELECTOR_TABLE TADB_table = {
    0, offsetof(TADB, type), nullptr, TADB_rows, 2, &TADB_default, nullptr,
};
// The OID in type picks value's template, which is why type comes first.
static const ASN1_TPL TADB_tt[] = {
    ASN1_SIMPLE(TADB, type, ASN1_OBJECT),
    ASN1_ADB_FIELD(TPL_ADB_OID, TADB, value, TADB_table),
};
ASN1_SEQUENCE_ITEM(TADB, TADB, TADB_tt)

static const ASN1_TPL TMIX_tt[] = {
    ASN1_EXP_OPT(TMIX, version, ASN1_INTEGER, 0),
    ASN1_OPT(TMIX, flag, ASN1_TBOOLEAN),
    ASN1_SIMPLE(TMIX, choice, TCHOICE),
    ASN1_TPL_FIELD(TPL_SET_ORDER, 0, TMIX, set, ASN1_INTEGER),
    ASN1_EMBED(TMIX, count, ASN1_INTEGER),
    ASN1_EMBED(TMIX, small, INT64),
    ASN1_IMP_OPT(TMIX, adb, TADB, 2),
    ASN1_IMP_OPT(TMIX, tail, ASN1_OCTET_STRING, 3),
};
// count and small are embedded to match the by-value ASN1_INTEGER and int64_t members of TMIX. The
// set list uses TPL_SET_ORDER.
ASN1_SEQUENCE_ITEM(TMIX, TMIX, TMIX_tt)

/* SEQUENCE { inner TNEST OPTIONAL }: nests as deep as the input does. */
struct TNEST {
    // Null when the inner value is absent, which ends the recursion.
    TNEST *inner;
};
// The template names TNEST itself, so decoding recurses once for each level of the input.
static const ASN1_TPL TNEST_tt[] = {
    ASN1_OPT(TNEST, inner, TNEST),
};
ASN1_SEQUENCE_ITEM(TNEST, TNEST, TNEST_tt)

/* SEQUENCE { INTEGER } whose own length is ignored. */
struct TBROKEN {
    ASN1_INTEGER *num;
};
// HOOK_BROKEN is the only flag set, and no offsets or callback are given.
static const ASN1_ITEM_HOOKS TBROKEN_hooks = {nullptr, HOOK_BROKEN, 0, 0, nullptr, 0, nullptr};
static const ASN1_TPL TBROKEN_tt[] = {
    ASN1_SIMPLE(TBROKEN, num, ASN1_INTEGER),
};
ASN1_SEQUENCE_ITEM_hooks(TBROKEN, TBROKEN, TBROKEN_tt, TBROKEN_hooks)

} // extern "C"
