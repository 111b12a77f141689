// SPDX-License-Identifier: Apache-2.0
/*
 * The object identifier value shared by the ASN.1 codec and the object
 * table, and the table's internal entry points.
 */
#ifndef KVD_INTERNAL_OBJECTS_H
#define KVD_INTERNAL_OBJECTS_H

#include <cstddef>
#include <cstdint>

#include <korvid/objects.h>

/* Objects of the built-in table carry none of these and are never freed. */
#define OBJ_FL_DYNAMIC 0x01         /* the structure is allocated */
#define OBJ_FL_DYNAMIC_STRINGS 0x04 /* the names are allocated */
#define OBJ_FL_DYNAMIC_DATA 0x08    /* the content octets are allocated */

struct asn1_object_st {
    const char *sn;
    const char *ln;
    int nid;
    int length;
    const unsigned char *data;
    int flags;
};

extern "C" {
/*
 * Decodes len content octets at *pp into a shared table object or a dynamic
 * one (reusing a dynamic *a); advances *pp. NULL with an ASN1 error.
 */
ASN1_OBJECT *kvd_c2i_ASN1_OBJECT(ASN1_OBJECT **a, const unsigned char **pp, long len);
/* Frees the run-time objects (teardown). */
void kvd_obj_cleanup_int(void);
}

namespace kvd {
/*
 * An unsigned integer of any size, for arcs that do not fit in 64 bits.
 * Little-endian 32-bit limbs in memory from the allocation hooks; the
 * operations that grow it return false (with nothing raised) when that fails.
 */
class BigArc {
public:
    BigArc() = default;
    BigArc(const BigArc &) = delete;
    BigArc &operator=(const BigArc &) = delete;
    ~BigArc();
    [[nodiscard]] bool set(uint64_t v);
    /* this = this * m + a */
    [[nodiscard]] bool mul_add(uint32_t m, uint32_t a);
    /* this = this / d; returns the remainder. d > 0. */
    uint32_t div_small(uint32_t d);
    /* this = this - s; the value must be at least s. */
    void sub_small(uint32_t s);
    bool is_zero() const { return used_ == 0; }
    /* Decimal digits, most significant first, into an allocated string; NULL on failure. */
    char *to_decimal() const;

private:
    [[nodiscard]] bool reserve(size_t n);
    uint32_t *limbs_ = nullptr;
    size_t used_ = 0;
    size_t cap_ = 0;
};

/*
 * Teardown of everything process-wide in the object code: run-time objects,
 * run-time signature rows and the name registry.
 */
void obj_cleanup();
/* The built-in table and its three sorted indexes of NIDs. */
struct ObjTable {
    const ASN1_OBJECT *objs;
    int num_nid;
    const unsigned int *sn;
    int num_sn;
    const unsigned int *ln;
    int num_ln;
    const unsigned int *obj;
    int num_obj;
};
ObjTable obj_builtin_table();

/*
 * Dotted decimal text of content octets (the numeric path of OBJ_obj2txt):
 * the full text length, -1 when malformed or on allocation failure.
 */
int obj_content_to_dotted(char *buf, int buf_len, const unsigned char *p, int len);
} // namespace kvd

#endif
