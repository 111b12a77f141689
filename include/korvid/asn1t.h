// SPDX-License-Identifier: Apache-2.0
/*
 * ASN.1 type descriptions for the template codec. A type is a constant
 * ASN1_ITEM reached through its accessor (T_it); the four engines (decode,
 * encode, new, free) work from the description alone. The builder macros
 * below write the descriptions as data, in C or C++:
 *
 *   static const ASN1_TPL PAIR_seq_tt[] = {
 *       ASN1_SIMPLE(PAIR, key, ASN1_OBJECT),
 *       ASN1_EXP_OPT(PAIR, value, ASN1_ANY, 0),
 *   };
 *   ASN1_SEQUENCE_ITEM(PAIR, PAIR, PAIR_seq_tt)
 *   IMPLEMENT_ASN1_FUNCTIONS(PAIR)
 */
#ifndef KORVID_ASN1T_H
#define KORVID_ASN1T_H

#include <stddef.h>

#include <korvid/asn1.h>

// Describes ASN.1 types as constant data that generic engines read at run time instead of per-type
// code. An ASN1_ITEM names a kind and points at either an array of ASN1_TPL field templates, with
// a count, or at an operations table. Each template finds its field by byte offset within the
// parent struct, and its flags set the tagging, optionality and collection shape. An ANY DEFINED
// BY field goes through an ASN1_SELECTOR_TABLE, whose rows map a selector value to the template to
// use. The macros emit all of this as static initializers, and ASN1_ITEM_DEFINE wraps each item in
// an accessor function returning its address.
KORVID_BEGIN_DECLS

/* Item kinds. */
#define ASN1_KIND_PRIMITIVE 0
#define ASN1_KIND_SEQUENCE 1
#define ASN1_KIND_CHOICE 2
#define ASN1_KIND_EXTERN 4
#define ASN1_KIND_MSTRING 5
#define ASN1_KIND_NDEF_SEQUENCE 6

/* Template flags. */
#define TPL_OPTIONAL 0x1
#define TPL_SET_OF 0x2
#define TPL_SEQUENCE_OF 0x4
#define TPL_SET_ORDER 0x6 /* SET OF whose stack is reordered into encoding order */
#define TPL_IMPLICIT 0x8
#define TPL_EXPLICIT 0x10
#define TPL_CLASS_UNIVERSAL 0x00
#define TPL_CLASS_APPLICATION 0x40
#define TPL_CLASS_CONTEXT 0x80
#define TPL_CLASS_PRIVATE 0xc0
#define TPL_CLASS_MASK 0xc0
#define TPL_ADB_OID 0x100
#define TPL_ADB_INT 0x200
#define TPL_ADB_MASK 0x300
#define TPL_NDEF 0x800
#define TPL_EMBED 0x1000

/* Hook flags. */
#define HOOK_REFCOUNT 1
#define HOOK_ENCODING 2
#define HOOK_BROKEN 4
#define HOOK_CONST_CB 8

/* Hook operations. */
#define ASN1_OP_NEW_PRE 0
#define ASN1_OP_NEW_POST 1
#define ASN1_OP_FREE_PRE 2
#define ASN1_OP_FREE_POST 3
#define ASN1_OP_D2I_PRE 4
#define ASN1_OP_D2I_POST 5
#define ASN1_OP_I2D_PRE 6
#define ASN1_OP_I2D_POST 7
#define ASN1_OP_PRINT_PRE 8
#define ASN1_OP_PRINT_POST 9
#define ASN1_OP_STREAM_PRE 10
#define ASN1_OP_STREAM_POST 11
#define ASN1_OP_DETACHED_PRE 12
#define ASN1_OP_DETACHED_POST 13
#define ASN1_OP_DUP_PRE 14
#define ASN1_OP_DUP_POST 15
#define ASN1_OP_GET0_LIBCTX 16
#define ASN1_OP_GET0_PROPQ 17

typedef struct ASN1_TPL_st ASN1_TPL;
// Forward typedef so that ASN1_TPL can point at a selector table before the table's struct is
// defined.
typedef struct ASN1_SELECTOR_TABLE_st ASN1_SELECTOR_TABLE;

// One field of a SEQUENCE or CHOICE, or a whole-item wrapper. flags combine TPL_* bits: tag mode,
// class in bits 0xc0, optional, collection shape and selector kind. tag is the tag number used
// with TPL_IMPLICIT or TPL_EXPLICIT.
struct ASN1_TPL_st {
    unsigned long flags;
    long tag;
    // Byte offset of the field in the parent struct, taken with offsetof; ASN1_ITEM_TPL sets it to
    // 0.
    unsigned long offset;
    // Stringized field name from the builder macros (#field or #name).
    const char *field_name;
    // Which member is live follows the TPL_ADB_MASK bits of flags. ASN1_TPL_FIELD fills item
    // positionally; ASN1_ADB_FIELD names .adb.
    union {
        ASN1_ITEM_EXP *item;            /* accessor of the field's item */
        const ASN1_SELECTOR_TABLE *adb; /* with TPL_ADB_OID / TPL_ADB_INT */
    } ref;
};

// One selector-table entry: when the selector equals value, tt is the template applied to the
// field.
typedef struct {
    long value;
    ASN1_TPL tt;
} ASN1_SELECTOR_ROW;

// Resolves an ANY DEFINED BY field. The selector is read from the parent at offset and matched
// against rows[0..count-1], falling back to default_tt or null_tt as the field comments say.
struct ASN1_SELECTOR_TABLE_st {
    long flags;
    unsigned long offset; /* of the selector field in the parent */
    // Receives the selector by pointer, so the callback can see and change the value before
    // matching.
    int (*callback)(long *selector);
    const ASN1_SELECTOR_ROW *rows;
    long count;
    const ASN1_TPL *default_tt; /* no row matched; may be NULL */
    const ASN1_TPL *null_tt;    /* selector field absent; may be NULL */
};

// Describes one ASN.1 type; engines branch on kind (an ASN1_KIND_* value) and read the other
// fields by that kind.
struct ASN1_ITEM_st {
    char kind;
    // Meaning depends on the builder. It holds V_ASN1_SEQUENCE for sequence and extern items and
    // offsetof the selector field for CHOICE. For primitives it is the caller's utype, for
    // multi-strings the mask, and for single-template items -1.
    long utype;
    const ASN1_TPL *templates;
    // Count of entries in templates; 0 when templates is null.
    long tcount;
    // Untyped on purpose. Sequence, NDEF and CHOICE builders pass ASN1_ITEM_HOOKS, primitives pass
    // the ops argument, and extern items pass ASN1_EXTERN_OPS.
    const void *funcs;
    // sizeof the C struct for sequences and choices and sizeof(ASN1_STRING) for multi-strings. The
    // template and extern builders set it to 0.
    long size;
    const char *sname;
};

// Hook called for one ASN1_OP_* operation. The value is passed by double pointer so the hook sees
// the slot holding it, not just the object.
typedef int ASN1_item_cb(int operation, ASN1_VALUE **in, const ASN1_ITEM *it, void *exarg);
// Same hook shape with const value pointers; ASN1_ITEM_HOOKS carries both variants side by side.
typedef int ASN1_item_const_cb(int operation, const ASN1_VALUE **in, const ASN1_ITEM *it, void *exarg);

// Per-item hooks attached through ASN1_ITEM.funcs; flags takes the HOOK_* bits. The three offsets
// are plain ints, unlike the unsigned long offsets of templates.
typedef struct {
    void *app_data;
    int flags;
    int ref_offset;
    int lock_offset;
    ASN1_item_cb *asn1_cb;
    int enc_offset;
    ASN1_item_const_cb *asn1_const_cb;
} ASN1_ITEM_HOOKS;

// Operations table for primitive items; each callback takes the item so one table can serve
// several utypes.
typedef struct {
    void *app_data;
    unsigned long flags;
    int (*prim_new)(ASN1_VALUE **pval, const ASN1_ITEM *it);
    void (*prim_free)(ASN1_VALUE **pval, const ASN1_ITEM *it);
    void (*prim_clear)(ASN1_VALUE **pval, const ASN1_ITEM *it);
    /* Content octets to value; 1 or 0. */
    int (*prim_c2i)(ASN1_VALUE **pval, const unsigned char *cont, int len, int utype, char *free_cont,
                    const ASN1_ITEM *it);
    /* Value to content octets (cont NULL: length only); -1 omitted, -2 streamed. */
    int (*prim_i2c)(const ASN1_VALUE **pval, unsigned char *cont, int *putype, const ASN1_ITEM *it);
    // Prints the value to a BIO at the given indent; pctx is passed through untyped.
    int (*prim_print)(BIO *out, const ASN1_VALUE **pval, const ASN1_ITEM *it, int indent, const void *pctx);
} ASN1_PRIM_OPS;

// Operations for items whose coding is done wholly outside the template engines.
typedef struct {
    void *app_data;
    int (*asn1_ex_new)(ASN1_VALUE **pval, const ASN1_ITEM *it);
    void (*asn1_ex_free)(ASN1_VALUE **pval, const ASN1_ITEM *it);
    void (*asn1_ex_clear)(ASN1_VALUE **pval, const ASN1_ITEM *it);
    // Decodes from *in within len bytes. tag, aclass and opt come from the enclosing template, and
    // ctx is a shared header cache.
    int (*asn1_ex_d2i)(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it, int tag,
                       int aclass, char opt, ASN1_HEADER_CACHE *ctx);
    int (*asn1_ex_i2d)(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                       int aclass);
    // Unlike prim_print, takes the field name and no item pointer.
    int (*asn1_ex_print)(BIO *out, const ASN1_VALUE **pval, int indent, const char *fname, const void *pctx);
    // Variants of new and d2i that also take a library context and property query string.
    int (*asn1_ex_new_ex)(ASN1_VALUE **pval, const ASN1_ITEM *it, KVD_LIB_CTX *libctx, const char *propq);
    int (*asn1_ex_d2i_ex)(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it, int tag,
                          int aclass, char opt, ASN1_HEADER_CACHE *ctx, KVD_LIB_CTX *libctx,
                          const char *propq);
} ASN1_EXTERN_OPS;

/* ---- Template builders ---- */

#define ASN1_TPL_FIELD(flags, tag, stname, field, type)                                                      \
    {                                                                                                        \
        (flags), (tag), offsetof(stname, field), #field,                                                     \
        {                                                                                                    \
            type##_it                                                                                        \
        }                                                                                                    \
    }
// Flags and tag 0: a required field coded with the type's own universal tag.
#define ASN1_SIMPLE(stname, field, type) ASN1_TPL_FIELD(0, 0, stname, field, type)
// Same as ASN1_SIMPLE plus TPL_OPTIONAL (0x1).
#define ASN1_OPT(stname, field, type) ASN1_TPL_FIELD(TPL_OPTIONAL, 0, stname, field, type)
// Sets TPL_EMBED (0x1000) on an otherwise plain field; ASN1_OPT_EMBED adds TPL_OPTIONAL too.
#define ASN1_EMBED(stname, field, type) ASN1_TPL_FIELD(TPL_EMBED, 0, stname, field, type)
#define ASN1_OPT_EMBED(stname, field, type) ASN1_TPL_FIELD(TPL_OPTIONAL | TPL_EMBED, 0, stname, field, type)
// Always context class. ex adds further flags, e.g. ASN1_IMP_OPT(S, f, T, 3) gives flags
// 0x8|0x80|0x1 = 0x89 with tag 3.
#define ASN1_IMP_EX(stname, field, type, tag, ex)                                                            \
    ASN1_TPL_FIELD(TPL_IMPLICIT | TPL_CLASS_CONTEXT | (ex), tag, stname, field, type)
// Explicit counterpart. The header's PAIR example, ASN1_EXP_OPT(..., 0), yields flags
// 0x10|0x80|0x1 = 0x91 and tag 0.
#define ASN1_EXP_EX(stname, field, type, tag, ex)                                                            \
    ASN1_TPL_FIELD(TPL_EXPLICIT | TPL_CLASS_CONTEXT | (ex), tag, stname, field, type)
#define ASN1_IMP(stname, field, type, tag) ASN1_IMP_EX(stname, field, type, tag, 0)
#define ASN1_IMP_OPT(stname, field, type, tag) ASN1_IMP_EX(stname, field, type, tag, TPL_OPTIONAL)
#define ASN1_EXP(stname, field, type, tag) ASN1_EXP_EX(stname, field, type, tag, 0)
#define ASN1_EXP_OPT(stname, field, type, tag) ASN1_EXP_EX(stname, field, type, tag, TPL_OPTIONAL)
// type names the element item; TPL_SEQUENCE_OF (0x4) marks the field as holding a list of them.
#define ASN1_SEQUENCE_OF(stname, field, type) ASN1_TPL_FIELD(TPL_SEQUENCE_OF, 0, stname, field, type)
#define ASN1_SEQUENCE_OF_OPT(stname, field, type)                                                            \
    ASN1_TPL_FIELD(TPL_SEQUENCE_OF | TPL_OPTIONAL, 0, stname, field, type)
// TPL_SET_OF is 0x2; both bits together (0x6) make TPL_SET_ORDER, which none of these builders
// emit.
#define ASN1_SET_OF(stname, field, type) ASN1_TPL_FIELD(TPL_SET_OF, 0, stname, field, type)
#define ASN1_SET_OF_OPT(stname, field, type) ASN1_TPL_FIELD(TPL_SET_OF | TPL_OPTIONAL, 0, stname, field, type)
// Implicitly context-tagged SET OF: flags 0x8|0x80|0x2 = 0x8a.
#define ASN1_IMP_SET_OF(stname, field, type, tag) ASN1_IMP_EX(stname, field, type, tag, TPL_SET_OF)
#define ASN1_IMP_SET_OF_OPT(stname, field, type, tag)                                                        \
    ASN1_IMP_EX(stname, field, type, tag, TPL_SET_OF | TPL_OPTIONAL)
#define ASN1_IMP_SEQUENCE_OF_OPT(stname, field, type, tag)                                                   \
    ASN1_IMP_EX(stname, field, type, tag, TPL_SEQUENCE_OF | TPL_OPTIONAL)
#define ASN1_EXP_SEQUENCE_OF_OPT(stname, field, type, tag)                                                   \
    ASN1_EXP_EX(stname, field, type, tag, TPL_SEQUENCE_OF | TPL_OPTIONAL)
/* A template for a whole item (no field): bare SET OF / SEQUENCE OF or a tagged wrapper. */
#define ASN1_ITEM_TPL(flags, tag, name, type)                                                                \
    {                                                                                                        \
        (flags), (tag), 0, #name,                                                                            \
        {                                                                                                    \
            type##_it                                                                                        \
        }                                                                                                    \
    }
/* ANY DEFINED BY: the field at offset holds a value chosen by the selector table. */
#define ASN1_ADB_FIELD(flags, stname, field, table)                                                          \
    {                                                                                                        \
        (flags), 0, offsetof(stname, field), #field,                                                         \
        {                                                                                                    \
            .adb = &(table)                                                                                  \
        }                                                                                                    \
    }
// tpl must be a complete ASN1_TPL initializer, such as one from ASN1_EXP or ASN1_TPL_FIELD, since
// it fills the row's tt.
#define ASN1_ADB_ROW(val, tpl)                                                                               \
    {                                                                                                        \
        (val), tpl                                                                                           \
    }

/* ---- Item builders (define the item and its accessor name##_it) ---- */

#define ASN1_ITEM_DEFINE(name, kind, utype, tpls, ntpls, funcs, size, sname)                                 \
    static const ASN1_ITEM name##_item_data = {(kind), (utype), (tpls), (ntpls), (funcs), (size), (sname)};  \
    const ASN1_ITEM *name##_it(void)                                                                         \
    {                                                                                                        \
        return &name##_item_data;                                                                            \
    }
// Counts entries with sizeof, so tpls must be the array itself in scope. Through a pointer it
// would measure the pointer, not the entries. For the two-entry PAIR_seq_tt it gives 2.
#define ASN1_TPL_COUNT(tpls) ((long)(sizeof(tpls) / sizeof(ASN1_TPL)))
// Plain sequence with funcs 0, i.e. no hooks.
#define ASN1_SEQUENCE_ITEM(name, stname, tpls)                                                               \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_SEQUENCE, V_ASN1_SEQUENCE, tpls, ASN1_TPL_COUNT(tpls), 0,               \
                     sizeof(stname), #name)
// hooks is an ASN1_ITEM_HOOKS object; the macro takes its address.
#define ASN1_SEQUENCE_ITEM_hooks(name, stname, tpls, hooks)                                                  \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_SEQUENCE, V_ASN1_SEQUENCE, tpls, ASN1_TPL_COUNT(tpls), &(hooks),        \
                     sizeof(stname), #name)
// Unlike the _hooks variant, hooks here and for CHOICE is used as given, so pass a pointer
// expression or 0.
#define ASN1_NDEF_SEQUENCE_ITEM(name, stname, tpls, hooks)                                                   \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_NDEF_SEQUENCE, V_ASN1_SEQUENCE, tpls, ASN1_TPL_COUNT(tpls), hooks,      \
                     sizeof(stname), #name)
// The CHOICE item stores the selector field's offset in utype; the struct must have that field.
#define ASN1_CHOICE_ITEM(name, stname, selector, tpls, hooks)                                                \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_CHOICE, offsetof(stname, selector), tpls, ASN1_TPL_COUNT(tpls), hooks,  \
                     sizeof(stname), #name)
// No templates. ops is stored in funcs as is, and utype is taken verbatim.
#define ASN1_PRIMITIVE_ITEM(name, utype, ops, size)                                                          \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_PRIMITIVE, utype, 0, 0, ops, size, #name)
// No ops; mask goes into utype and size is fixed to sizeof(ASN1_STRING).
#define ASN1_MSTRING_ITEM(name, mask)                                                                        \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_MSTRING, mask, 0, 0, 0, sizeof(ASN1_STRING), #name)
// Item made of one template, e.g. a bare SET OF or a tagged wrapper from ASN1_ITEM_TPL; kind
// PRIMITIVE with utype -1 and size 0.
#define ASN1_TEMPLATE_ITEM(name, tpl) ASN1_ITEM_DEFINE(name, ASN1_KIND_PRIMITIVE, -1, &(tpl), 1, 0, 0, #name)
// ops is an ASN1_EXTERN_OPS object whose address is stored; sname is given explicitly instead of
// stringized.
#define ASN1_EXTERN_ITEM(name, ops, sname)                                                                   \
    ASN1_ITEM_DEFINE(name, ASN1_KIND_EXTERN, V_ASN1_SEQUENCE, 0, 0, &(ops), 0, sname)

/* ---- Per-type functions ---- */

#define IMPLEMENT_ASN1_FUNCTIONS_name(stname, itname)                                                        \
    stname *d2i_##itname(stname **a, const unsigned char **in, long len)                                     \
    {                                                                                                        \
        return (stname *)ASN1_item_d2i((ASN1_VALUE **)a, in, len, itname##_it());                            \
    }                                                                                                        \
    int i2d_##itname(const stname *a, unsigned char **out)                                                   \
    {                                                                                                        \
        return ASN1_item_i2d((const ASN1_VALUE *)a, out, itname##_it());                                     \
    }                                                                                                        \
    stname *itname##_new(void)                                                                               \
    {                                                                                                        \
        return (stname *)ASN1_item_new(itname##_it());                                                       \
    }                                                                                                        \
    void itname##_free(stname *a)                                                                            \
    {                                                                                                        \
        ASN1_item_free((ASN1_VALUE *)a, itname##_it());                                                      \
    }
// Uses stname as the item name too, so the item must be defined as stname (via its stname_it
// accessor). It yields d2i_, i2d_, _new and _free wrappers over the generic ASN1_item_* calls.
#define IMPLEMENT_ASN1_FUNCTIONS(stname) IMPLEMENT_ASN1_FUNCTIONS_name(stname, stname)
// Copies through ASN1_item_dup with the item's accessor; note the item comes first in that call.
#define IMPLEMENT_ASN1_DUP_FUNCTION_name(stname, itname)                                                     \
    stname *itname##_dup(const stname *a)                                                                    \
    {                                                                                                        \
        return (stname *)ASN1_item_dup(itname##_it(), a);                                                    \
    }
// Same-name form, as in IMPLEMENT_ASN1_FUNCTIONS.
#define IMPLEMENT_ASN1_DUP_FUNCTION(stname) IMPLEMENT_ASN1_DUP_FUNCTION_name(stname, stname)

// Closes the block opened by KORVID_BEGIN_DECLS.
KORVID_END_DECLS

#endif
