// SPDX-License-Identifier: Apache-2.0
/*
 * General names (RFC 5280): the ASN.1 items, comparison and printing.
 */
#include <cstring>

#include <korvid/asn1t.h>
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/objects.h>
#include <korvid/x509.h>
#include <korvid/x509v3.h>

#include "crypto/x509/x509_local.h"

extern "C" {

// Defines the ASN.1 encodings of general names and their parts, then compares and prints decoded
// values. A GENERAL_NAME is a CHOICE whose type field selects one member of the union d.
// GENERAL_NAME_cmp switches on that field and hands each member to a small per-kind comparer, and
// GENERAL_NAME_print switches the same way to write one labelled piece of text. The comparers
// treat an absent part as unequal (-1), so only two fully present values of the same kind can
// compare as 0. Printing shows a value as text where it can and a fixed placeholder otherwise.
static const ASN1_TPL OTHERNAME_seq_tt[] = {
    ASN1_SIMPLE(OTHERNAME, type_id, ASN1_OBJECT),
    ASN1_EXP(OTHERNAME, value, ASN1_ANY, 0),
};
ASN1_SEQUENCE_ITEM(OTHERNAME, OTHERNAME, OTHERNAME_seq_tt)
IMPLEMENT_ASN1_FUNCTIONS(OTHERNAME)

/* DirectoryString is a CHOICE, so both tags are explicit even under implicit tagging. */
static const ASN1_TPL EDIPARTYNAME_seq_tt[] = {
    ASN1_EXP_OPT(EDIPARTYNAME, nameAssigner, DIRECTORYSTRING, 0),
    ASN1_EXP(EDIPARTYNAME, partyName, DIRECTORYSTRING, 1),
};
ASN1_SEQUENCE_ITEM(EDIPARTYNAME, EDIPARTYNAME, EDIPARTYNAME_seq_tt)
IMPLEMENT_ASN1_FUNCTIONS(EDIPARTYNAME)

/*
 * Name is a CHOICE too, so directoryName is explicit; an x400Address is kept
 * as its whole encoding.
 */
static const ASN1_TPL GENERAL_NAME_ch_tt[] = {
    ASN1_IMP(GENERAL_NAME, d.otherName, OTHERNAME, GEN_OTHERNAME),
    ASN1_IMP(GENERAL_NAME, d.rfc822Name, ASN1_IA5STRING, GEN_EMAIL),
    ASN1_IMP(GENERAL_NAME, d.dNSName, ASN1_IA5STRING, GEN_DNS),
    ASN1_IMP(GENERAL_NAME, d.x400Address, ASN1_SEQUENCE, GEN_X400),
    ASN1_EXP(GENERAL_NAME, d.directoryName, X509_NAME, GEN_DIRNAME),
    ASN1_IMP(GENERAL_NAME, d.ediPartyName, EDIPARTYNAME, GEN_EDIPARTY),
    ASN1_IMP(GENERAL_NAME, d.uniformResourceIdentifier, ASN1_IA5STRING, GEN_URI),
    ASN1_IMP(GENERAL_NAME, d.iPAddress, ASN1_OCTET_STRING, GEN_IPADD),
    ASN1_IMP(GENERAL_NAME, d.registeredID, ASN1_OBJECT, GEN_RID),
};
// The type field records which template matched during decoding and selects which member of d is
// read, written and freed; each tag is the GEN_ constant for that member.
ASN1_CHOICE_ITEM(GENERAL_NAME, GENERAL_NAME, type, GENERAL_NAME_ch_tt, nullptr)
IMPLEMENT_ASN1_FUNCTIONS(GENERAL_NAME)
IMPLEMENT_ASN1_DUP_FUNCTION(GENERAL_NAME)

static const ASN1_TPL GENERAL_NAMES_tt = ASN1_ITEM_TPL(TPL_SEQUENCE_OF, 0, GeneralNames, GENERAL_NAME);
ASN1_TEMPLATE_ITEM(GENERAL_NAMES, GENERAL_NAMES_tt)
IMPLEMENT_ASN1_FUNCTIONS(GENERAL_NAMES)

} // extern "C"

namespace {

// Orders by the type OID first and only then by the value, so two other names with different OIDs
// differ whatever their values are.
int othername_cmp(const OTHERNAME *a, const OTHERNAME *b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    int r = OBJ_cmp(a->type_id, b->type_id);
    return r != 0 ? r : ASN1_TYPE_cmp(a->value, b->value);
}

/* An absent part never equals anything, as an absent OTHERNAME does not. */
int edipartyname_cmp(const EDIPARTYNAME *a, const EDIPARTYNAME *b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    // A name with a nameAssigner sorts after one without; when both have one, it decides the order
    // before partyName is looked at.
    if ((a->nameAssigner == nullptr) != (b->nameAssigner == nullptr))
        return a->nameAssigner == nullptr ? -1 : 1;
    if (a->nameAssigner != nullptr) {
        int r = ASN1_STRING_cmp(a->nameAssigner, b->nameAssigner);
        if (r != 0)
            return r;
    }
    // A missing partyName on either side gives -1, so such values never compare equal.
    if (a->partyName == nullptr || b->partyName == nullptr)
        return -1;
    return ASN1_STRING_cmp(a->partyName, b->partyName);
}

/* String values compare as strings, and an absent one equals nothing. */
int string_cmp(const ASN1_STRING *a, const ASN1_STRING *b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    return ASN1_STRING_cmp(a, b);
}

} // namespace

// Returns 0 only for two names of the same kind with equal contents; different kinds, a null
// argument or an unknown kind give -1.
KORVID_API int GENERAL_NAME_cmp(const GENERAL_NAME *a, const GENERAL_NAME *b)
{
    if (a == nullptr || b == nullptr || a->type != b->type)
        return -1;
    switch (a->type) {
    case GEN_X400:
        return string_cmp(a->d.x400Address, b->d.x400Address);
    case GEN_EDIPARTY:
        return edipartyname_cmp(a->d.ediPartyName, b->d.ediPartyName);
    case GEN_OTHERNAME:
        return othername_cmp(a->d.otherName, b->d.otherName);
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI:
        // email, DNS and URI share the ia5 member of the union, so one string comparison serves
        // all three.
        return string_cmp(a->d.ia5, b->d.ia5);
    case GEN_DIRNAME:
        // Directory names compare through their canonical encodings, so differences only in ASCII
        // case or white space inside string values do not count.
        if (a->d.dirn == nullptr || b->d.dirn == nullptr)
            return -1;
        return X509_NAME_cmp(a->d.dirn, b->d.dirn);
    case GEN_IPADD:
        return string_cmp(a->d.ip, b->d.ip);
    case GEN_RID:
        if (a->d.rid == nullptr || b->d.rid == nullptr)
            return -1;
        return OBJ_cmp(a->d.rid, b->d.rid);
    default:
        return -1;
    }
}

namespace {

/* Name printing flags of the one-line form of a directory name. */
constexpr unsigned long dirname_flags =
    ASN1_STRFLGS_RFC2253 | ASN1_STRFLGS_ESC_QUOTE | XNFL_SEP_CPLUS_SPC | XNFL_SPC_EQ | XNFL_FN_SN;
// Pins the combined value of the flags at compile time, so a change to any of these flag constants
// stops the build here.
static_assert(dirname_flags == 0x82031F);

struct OtherNameKind {
    int nid;
    const char *label;
    int value_type;
};

// Other names whose value is printed: the OID's nid, the label shown after othername:, and the one
// ASN.1 string type the value must have.
constexpr OtherNameKind othername_kinds[] = {
    {NID_msUPN, "UPN", V_ASN1_UTF8STRING},
    {NID_id_on_SmtpUTF8Mailbox, "SmtpUTF8Mailbox", V_ASN1_UTF8STRING},
    {NID_XmppAddr, "XmppAddr", V_ASN1_UTF8STRING},
    {NID_NAIRealm, "NAIRealm", V_ASN1_UTF8STRING},
    {NID_SRVName, "SRVName", V_ASN1_IA5STRING},
};

bool print_othername(BIO *out, const OTHERNAME *on)
{
    int nid = on != nullptr ? OBJ_obj2nid(on->type_id) : NID_undef;
    for (const auto &k : othername_kinds) {
        if (k.nid != nid)
            continue;
        const ASN1_TYPE *v = on->value;
        // A known OID whose value is missing or of another string type stops the search and gets
        // the placeholder instead of a misread string.
        if (v == nullptr || v->type != k.value_type || v->value.asn1_string == nullptr)
            break;
        const ASN1_STRING *s = v->value.asn1_string;
        // The value is printed with an explicit length because ASN.1 string data need not end in a
        // NUL.
        return BIO_printf(out, "othername:%s:%.*s", k.label, s->length,
                          reinterpret_cast<const char *>(s->data))
               >= 0;
    }
    return BIO_puts(out, "othername:<unsupported>") >= 0;
}

// Writes the label and then the string; a null string leaves only the label, which still counts as
// success.
bool print_string(BIO *out, const char *label, const ASN1_STRING *s)
{
    return BIO_puts(out, label) >= 0 && (s == nullptr || ASN1_STRING_print(out, s) != 0);
}

} // namespace

// Returns 1 when every write succeeded and 0 otherwise; gen must not be null, since its type is
// read first.
KORVID_API int GENERAL_NAME_print(BIO *out, const GENERAL_NAME *gen)
{
    bool ok;
    switch (gen->type) {
    case GEN_OTHERNAME:
        ok = print_othername(out, gen->d.otherName);
        break;
    case GEN_X400:
        ok = BIO_puts(out, "X400Name:<unsupported>") >= 0;
        break;
    case GEN_EDIPARTY:
        ok = BIO_puts(out, "EdiPartyName:<unsupported>") >= 0;
        break;
    case GEN_EMAIL:
        ok = print_string(out, "email:", gen->d.ia5);
        break;
    case GEN_DNS:
        ok = print_string(out, "DNS:", gen->d.ia5);
        break;
    case GEN_URI:
        ok = print_string(out, "URI:", gen->d.ia5);
        break;
    case GEN_DIRNAME:
        // Directory names use the one-line form given by dirname_flags, with no indent.
        ok = BIO_puts(out, "DirName:") >= 0 && X509_NAME_print_ex(out, gen->d.dirn, 0, dirname_flags) >= 0;
        break;
    case GEN_IPADD: {
        const ASN1_OCTET_STRING *ip = gen->d.ip;
        // A missing address is passed as length 0, which kvd_ipaddr_to_asc turns into an
        // invalid-length text rather than a failure; only an allocation failure returns 0 here,
        // before anything is written.
        char *text = kvd_ipaddr_to_asc(ip != nullptr ? ip->data : nullptr, ip != nullptr ? ip->length : 0);
        if (text == nullptr)
            return 0;
        ok = BIO_printf(out, "IP Address:%s", text) >= 0;
        KORVID_free(text);
        break;
    }
    case GEN_RID:
        // i2a_ASN1_OBJECT must write at least one byte to count as success.
        ok = BIO_puts(out, "Registered ID:") >= 0 && i2a_ASN1_OBJECT(out, gen->d.rid) > 0;
        break;
    // An unknown kind prints nothing and still reports success.
    default:
        ok = true;
        break;
    }
    return ok ? 1 : 0;
}
