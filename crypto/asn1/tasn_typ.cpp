// SPDX-License-Identifier: Apache-2.0
/*
 * Items of the universal types and their per-type functions.
 */
#include <korvid/asn1t.h>

#include "crypto/internal/asn1.h"

extern "C" {

// Each universal type gets a primitive item with no custom operations and a size of 0, plus the
// new, free, d2i and i2d functions that IMPLEMENT_ASN1_FUNCTIONS generates for it.
#define UNIVERSAL_TYPE(name, utype)                                                                          \
    ASN1_PRIMITIVE_ITEM(name, utype, nullptr, 0)                                                             \
    IMPLEMENT_ASN1_FUNCTIONS(name)

// Each line pairs a C type name with the V_ASN1 tag it is encoded with, so another universal type
// needs only one more line in this form.
UNIVERSAL_TYPE(ASN1_OCTET_STRING, V_ASN1_OCTET_STRING)
UNIVERSAL_TYPE(ASN1_INTEGER, V_ASN1_INTEGER)
UNIVERSAL_TYPE(ASN1_ENUMERATED, V_ASN1_ENUMERATED)
UNIVERSAL_TYPE(ASN1_BIT_STRING, V_ASN1_BIT_STRING)
UNIVERSAL_TYPE(ASN1_UTF8STRING, V_ASN1_UTF8STRING)
UNIVERSAL_TYPE(ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING)
UNIVERSAL_TYPE(ASN1_T61STRING, V_ASN1_T61STRING)
UNIVERSAL_TYPE(ASN1_IA5STRING, V_ASN1_IA5STRING)
UNIVERSAL_TYPE(ASN1_GENERALSTRING, V_ASN1_GENERALSTRING)
UNIVERSAL_TYPE(ASN1_UTCTIME, V_ASN1_UTCTIME)
UNIVERSAL_TYPE(ASN1_GENERALIZEDTIME, V_ASN1_GENERALIZEDTIME)
UNIVERSAL_TYPE(ASN1_VISIBLESTRING, V_ASN1_VISIBLESTRING)
UNIVERSAL_TYPE(ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING)
UNIVERSAL_TYPE(ASN1_BMPSTRING, V_ASN1_BMPSTRING)
UNIVERSAL_TYPE(ASN1_NULL, V_ASN1_NULL)

ASN1_PRIMITIVE_ITEM(ASN1_OBJECT, V_ASN1_OBJECT, nullptr, 0)
ASN1_PRIMITIVE_ITEM(ASN1_ANY, V_ASN1_ANY, nullptr, 0)
ASN1_PRIMITIVE_ITEM(ASN1_SEQUENCE, V_ASN1_SEQUENCE, nullptr, 0)
IMPLEMENT_ASN1_FUNCTIONS_name(ASN1_TYPE, ASN1_ANY) ASN1_TYPE *d2i_ASN1_TYPE(ASN1_TYPE **a,
                                                                            const unsigned char **in,
                                                                            long len)
{
    // ASN1_TYPE values are encoded with the ASN1_ANY item, so the ASN1_TYPE entry points forward
    // to the ASN1_ANY functions and share one encoder and decoder.
    return d2i_ASN1_ANY(a, in, len);
}
int i2d_ASN1_TYPE(const ASN1_TYPE *a, unsigned char **out)
{
    return i2d_ASN1_ANY(a, out);
}
ASN1_TYPE *ASN1_TYPE_new(void)
{
    return ASN1_ANY_new();
}
void ASN1_TYPE_free(ASN1_TYPE *a)
{
    ASN1_ANY_free(a);
}
ASN1_TYPE *ASN1_TYPE_dup(const ASN1_TYPE *a)
{
    // The copy goes through the generic item copier with the ANY item, the same item the encoder
    // and decoder use.
    return static_cast<ASN1_TYPE *>(ASN1_item_dup(ASN1_ANY_it(), a));
}

// Multi-string items accept any tag named in their B_ASN1 mask; PRINTABLE, DISPLAYTEXT and
// DIRECTORYSTRING all use the ASN1_STRING type and differ only in the mask they pass.
ASN1_MSTRING_ITEM(ASN1_PRINTABLE, B_ASN1_PRINTABLE)
IMPLEMENT_ASN1_FUNCTIONS_name(ASN1_STRING, ASN1_PRINTABLE) ASN1_MSTRING_ITEM(DISPLAYTEXT, B_ASN1_DISPLAYTEXT)
    IMPLEMENT_ASN1_FUNCTIONS_name(ASN1_STRING, DISPLAYTEXT)
        ASN1_MSTRING_ITEM(DIRECTORYSTRING, B_ASN1_DIRECTORYSTRING)
            IMPLEMENT_ASN1_FUNCTIONS_name(ASN1_STRING, DIRECTORYSTRING)
                ASN1_MSTRING_ITEM(ASN1_TIME, B_ASN1_TIME) IMPLEMENT_ASN1_FUNCTIONS(ASN1_TIME)

                    ASN1_PRIMITIVE_ITEM(ASN1_BOOLEAN, V_ASN1_BOOLEAN, nullptr, -1)
                        ASN1_PRIMITIVE_ITEM(ASN1_TBOOLEAN, V_ASN1_BOOLEAN, nullptr, 1)
                            ASN1_PRIMITIVE_ITEM(ASN1_FBOOLEAN, V_ASN1_BOOLEAN, nullptr, 0)

                                ASN1_PRIMITIVE_ITEM(ASN1_OCTET_STRING_NDEF, V_ASN1_OCTET_STRING, nullptr,
                                                    ASN1_TPL_NDEF_STREAM_SIZE)
                                    ASN1_OCTET_STRING *ASN1_OCTET_STRING_NDEF_dup(const ASN1_OCTET_STRING *a)
{
    // This item has the OCTET STRING tag but ASN1_TPL_NDEF_STREAM_SIZE as its size, and the copy
    // is made through it rather than through the plain OCTET STRING item.
    return static_cast<ASN1_OCTET_STRING *>(ASN1_item_dup(ASN1_OCTET_STRING_NDEF_it(), a));
}

// A SEQUENCE OF ASN1_ANY template with no tagging flags; ASN1_TEMPLATE_ITEM wraps it so that a
// whole stack of ANY values encodes and decodes as one item.
static const ASN1_TPL ASN1_SEQUENCE_ANY_tt = ASN1_ITEM_TPL(TPL_SEQUENCE_OF, 0, ASN1_SEQUENCE_ANY, ASN1_ANY);
ASN1_TEMPLATE_ITEM(ASN1_SEQUENCE_ANY, ASN1_SEQUENCE_ANY_tt)
static const ASN1_TPL ASN1_SET_ANY_tt = ASN1_ITEM_TPL(TPL_SET_OF, 0, ASN1_SET_ANY, ASN1_ANY);
ASN1_TEMPLATE_ITEM(ASN1_SET_ANY, ASN1_SET_ANY_tt)

KORVID_SK *d2i_ASN1_SEQUENCE_ANY(KORVID_SK **a, const unsigned char **in, long len)
{
    // The stack is handed to the template decoder as an opaque ASN1_VALUE pointer, and the decoder
    // builds each element with the ANY item.
    return reinterpret_cast<KORVID_SK *>(
        ASN1_item_d2i(reinterpret_cast<ASN1_VALUE **>(a), in, len, ASN1_SEQUENCE_ANY_it()));
}
int i2d_ASN1_SEQUENCE_ANY(const KORVID_SK *a, unsigned char **out)
{
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(a), out, ASN1_SEQUENCE_ANY_it());
}
// Same as the SEQUENCE form, but uses the SET OF item.
KORVID_SK *d2i_ASN1_SET_ANY(KORVID_SK **a, const unsigned char **in, long len)
{
    return reinterpret_cast<KORVID_SK *>(
        ASN1_item_d2i(reinterpret_cast<ASN1_VALUE **>(a), in, len, ASN1_SET_ANY_it()));
}
int i2d_ASN1_SET_ANY(const KORVID_SK *a, unsigned char **out)
{
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(a), out, ASN1_SET_ANY_it());
}

} // extern "C"
