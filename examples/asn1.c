// SPDX-License-Identifier: Apache-2.0
/*
 * ASN.1 and DER: object identifiers between names, NIDs, dotted text and
 * DER; encoding an INTEGER; decoding a type (a distinguished name),
 * re-encoding it, and what a truncated input does.
 */
#include <stdio.h>
#include <string.h>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/x509.h>

/* DER in hex pairs; KORVID_buf2hexstr allocates the text and KORVID_free releases it. */
static int print_der(const char *label, const unsigned char *der, int len)
{
    char *hex = KORVID_buf2hexstr(der, len);

    if (hex == NULL)
        return 0;
    printf("%s: %s\n", label, hex);
    KORVID_free(hex);
    return 1;
}

static int object_identifiers(void)
{
    char text[80];
    unsigned char *der = NULL;
    int len, ok;
    ASN1_OBJECT *obj = OBJ_txt2obj("2.16.840.1.101.3.4.2.1", 1);

    if (obj == NULL)
        return 0;
    printf("NID %d, short name %s, long name %s\n", OBJ_obj2nid(obj), OBJ_nid2sn(OBJ_obj2nid(obj)),
           OBJ_nid2ln(OBJ_obj2nid(obj)));
    OBJ_obj2txt(text, sizeof(text), obj, 1);
    printf("dotted: %s\n", text);
    /* With *pp NULL the encoder allocates the buffer; the caller frees it. */
    len = i2d_ASN1_OBJECT(obj, &der);
    ASN1_OBJECT_free(obj);
    ok = len > 0 && print_der("DER", der, len);
    KORVID_free(der);
    if (!ok)
        return 0;

    /* A name works too; an unknown name without digits is not an OID. */
    printf("\"commonName\" is NID %d (%s)\n", OBJ_txt2nid("commonName"), OBJ_nid2sn(NID_commonName));
    printf("\"no such name\" is NID %d\n", OBJ_txt2nid("no such name"));
    ERR_clear_error();
    return 1;
}

static int integer(void)
{
    unsigned char buf[16];
    unsigned char *p = buf;
    int len;
    ASN1_INTEGER *n = ASN1_INTEGER_new();

    if (n == NULL || !ASN1_INTEGER_set(n, 65537)) {
        ASN1_INTEGER_free(n);
        return 0;
    }
    /* A NULL output gives the length; a buffer is written and *pp advanced. */
    len = i2d_ASN1_INTEGER(n, NULL);
    if (len <= 0 || len > (int)sizeof(buf) || i2d_ASN1_INTEGER(n, &p) != len) {
        ASN1_INTEGER_free(n);
        return 0;
    }
    ASN1_INTEGER_free(n);
    if (!print_der("INTEGER 65537", buf, len))
        return 0;
    printf("advanced by %d bytes\n", (int)(p - buf));
    return 1;
}

static int decode_name(void)
{
    /* SEQUENCE { SET { SEQUENCE { OID 2.5.4.3, UTF8String "Example" } } } */
    static const unsigned char der[] = {0x30, 0x12, 0x31, 0x10, 0x30, 0x0e, 0x06, 0x03, 0x55, 0x04,
                                        0x03, 0x0c, 0x07, 'E',  'x',  'a',  'm',  'p',  'l',  'e'};
    const unsigned char *p = der;
    unsigned char *again = NULL;
    char text[64];
    int len;
    X509_NAME *name = d2i_X509_NAME(NULL, &p, sizeof(der));

    if (name == NULL)
        return 0;
    printf("decoded %d bytes, %d entry: %s\n", (int)(p - der), X509_NAME_entry_count(name),
           X509_NAME_oneline(name, text, sizeof(text)));
    len = i2d_X509_NAME(name, &again);
    printf("re-encoded %d bytes, %s\n", len,
           len == (int)sizeof(der) && memcmp(again, der, sizeof(der)) == 0 ? "identical" : "different");
    KORVID_free(again);
    X509_NAME_free(name);

    /* A truncated input fails cleanly: NULL and a reason on the error queue. */
    p = der;
    name = d2i_X509_NAME(NULL, &p, sizeof(der) - 1);
    printf("truncated input: %s, cursor moved %d, reason \"%s\"\n", name == NULL ? "NULL" : "decoded",
           (int)(p - der), ERR_reason_error_string(ERR_peek_error()));
    X509_NAME_free(name);
    ERR_clear_error();
    return 1;
}

int main(void)
{
    if (!object_identifiers() || !integer() || !decode_name()) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    return 0;
}
