// SPDX-License-Identifier: Apache-2.0
/*
 * Per-attribute string constraints (the string table) and the global mask
 * of string types new text may use.
 */
#include <cstdlib>
#include <atomic>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/obj_mac.h>
#include <korvid/stack.h>

#include "crypto/internal/asn1.h"
#include "crypto/internal/err.h"
#include "crypto/internal/threads.h"

namespace {

// The mask that rows without STABLE_NO_MASK intersect with the global mask, and the whole mask for
// a nid that has no row at all.
constexpr unsigned long dirstring_type = 0x2806; /* Printable, T61, BMP, UTF8 */
// Allowed-type mask of the unstructuredName and challengePassword rows. Like the other masked
// rows, it is ANDed with the global mask when text is converted.
constexpr unsigned long pkcs9string_type = 0x2816;

// Read by ASN1_STRING_set_by_NID to narrow the masks of rows without STABLE_NO_MASK; it starts as
// UTF8String alone. Relaxed ordering is enough because no other data is published along with it.
constinit std::atomic<unsigned long> global_mask{B_ASN1_UTF8STRING};
/*
 * Rows added at run time, guarded by stable_lock (kept for the life of the
 * process). Rows are freed only by the clean-up, so a pointer handed out by
 * ASN1_STRING_TABLE_get stays valid until then.
 */
constinit KORVID_SK *stable = nullptr;
constinit CRYPTO_RWLOCK *stable_lock = nullptr;

// Returns the shared lock, made on first use. Add and clean-up treat a null result as failure,
// while lookups fall back to the built-in rows.
CRYPTO_RWLOCK *table_lock()
{
    return kvd_lock_get_or_make(&stable_lock);
}

// Built-in rows, read-only. builtin_get binary-searches them, so they must stay in ascending nid
// order; a row placed out of order makes lookups for it and its neighbours miss.
constexpr ASN1_STRING_TABLE tbl_standard[] = {
    {NID_commonName, 1, 64, dirstring_type, 0},
    {NID_countryName, 2, 2, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_localityName, 1, 128, dirstring_type, 0},
    {NID_stateOrProvinceName, 1, 128, dirstring_type, 0},
    {NID_organizationName, 1, 64, dirstring_type, 0},
    {NID_organizationalUnitName, 1, 64, dirstring_type, 0},
    {NID_emailAddress, 1, 128, B_ASN1_IA5STRING, STABLE_NO_MASK},
    {NID_unstructuredName, 1, -1, pkcs9string_type, 0},
    {NID_challengePassword, 1, -1, pkcs9string_type, 0},
    {NID_unstructuredAddress, 1, -1, dirstring_type, 0},
    {NID_givenName, 1, 32768, dirstring_type, 0},
    {NID_surname, 1, 32768, dirstring_type, 0},
    {NID_initials, 1, 32768, dirstring_type, 0},
    {NID_serialNumber, 1, 64, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_friendlyName, -1, -1, B_ASN1_BMPSTRING, STABLE_NO_MASK},
    {NID_name, 1, 32768, dirstring_type, 0},
    {NID_dnQualifier, -1, -1, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_domainComponent, 1, -1, B_ASN1_IA5STRING, STABLE_NO_MASK},
    {NID_CSPName, -1, -1, B_ASN1_BMPSTRING, STABLE_NO_MASK},
    {NID_rfc822Mailbox, 1, 256, B_ASN1_IA5STRING, STABLE_NO_MASK},
    {NID_jurisdictionCountryName, 2, 2, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_INN, 1, 12, B_ASN1_NUMERICSTRING, STABLE_NO_MASK},
    {NID_OGRN, 1, 13, B_ASN1_NUMERICSTRING, STABLE_NO_MASK},
    {NID_SNILS, 1, 11, B_ASN1_NUMERICSTRING, STABLE_NO_MASK},
    {NID_countryCode3c, 3, 3, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK},
    {NID_countryCode3n, 3, 3, B_ASN1_NUMERICSTRING, STABLE_NO_MASK},
    {NID_dnsName, 0, -1, B_ASN1_UTF8STRING, STABLE_NO_MASK},
    {NID_id_on_SmtpUTF8Mailbox, 1, 128, B_ASN1_UTF8STRING, STABLE_NO_MASK},
};
constexpr size_t tbl_count = sizeof(tbl_standard) / sizeof(tbl_standard[0]);
// Counts the rows, so adding or removing a row needs this number changed as well.
static_assert(tbl_count == 28);

// a and b point at stack slots that each hold a row pointer, hence the double indirection; rows
// are ordered by nid for KORVID_sk_sort.
int sk_table_cmp(const void *a, const void *b)
{
    const auto *x = *static_cast<const ASN1_STRING_TABLE *const *>(a);
    const auto *y = *static_cast<const ASN1_STRING_TABLE *const *>(b);
    return x->nid - y->nid;
}

// Binary search with hi exclusive. Example: with 28 rows the first probe is mid 14; if that row's
// nid is smaller, lo becomes 15 and only the upper half is searched.
const ASN1_STRING_TABLE *builtin_get(int nid)
{
    size_t lo = 0;
    size_t hi = tbl_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (tbl_standard[mid].nid == nid)
            return &tbl_standard[mid];
        if (tbl_standard[mid].nid < nid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Linear scan of the run-time rows. The caller must hold stable_lock, read or write, because
// table_add_locked pushes and re-sorts the stack under the write lock.
ASN1_STRING_TABLE *runtime_get(int nid)
{
    for (int i = 0; i < KORVID_sk_num(stable); i++) {
        auto *e = static_cast<ASN1_STRING_TABLE *>(KORVID_sk_value(stable, i));
        if (e->nid == nid)
            return e;
    }
    return nullptr;
}

} // namespace

KORVID_API void ASN1_STRING_set_default_mask(unsigned long mask)
{
    global_mask.store(mask, std::memory_order_relaxed);
}

KORVID_API unsigned long ASN1_STRING_get_default_mask(void)
{
    return global_mask.load(std::memory_order_relaxed);
}

// Takes a mask name or "MASK:" followed by a number; strtoul with base 0 accepts decimal, 0x hex
// or leading-0 octal. An empty number, trailing characters or an unknown name returns 0 and leaves
// the mask unchanged.
KORVID_API int ASN1_STRING_set_default_mask_asc(const char *p)
{
    unsigned long mask;
    if (std::strncmp(p, "MASK:", 5) == 0) {
        if (p[5] == '\0')
            return 0;
        char *end;
        mask = std::strtoul(p + 5, &end, 0);
        if (*end != '\0')
            return 0;
    } else if (std::strcmp(p, "nombstr") == 0) {
        // "nombstr" allows every type except BMPString and UTF8String; "pkix" below allows every
        // type except T61String.
        mask = ~static_cast<unsigned long>(B_ASN1_BMPSTRING | B_ASN1_UTF8STRING);
    } else if (std::strcmp(p, "pkix") == 0) {
        mask = ~static_cast<unsigned long>(B_ASN1_T61STRING);
    } else if (std::strcmp(p, "utf8only") == 0) {
        mask = B_ASN1_UTF8STRING;
    } else if (std::strcmp(p, "default") == 0) {
        // "default" turns on all of the low 32 mask bits.
        mask = 0xFFFFFFFFUL;
    } else {
        return 0;
    }
    ASN1_STRING_set_default_mask(mask);
    return 1;
}

// Run-time rows shadow built-in rows with the same nid. If the lock cannot be made or taken, only
// the built-in table is consulted. The result may point into the constant built-in table or at a
// heap row shared with other threads.
KORVID_API ASN1_STRING_TABLE *ASN1_STRING_TABLE_get(int nid)
{
    CRYPTO_RWLOCK *lock = table_lock();
    ASN1_STRING_TABLE *e = nullptr;
    if (lock != nullptr && CRYPTO_THREAD_read_lock(lock)) {
        e = runtime_get(nid);
        CRYPTO_THREAD_unlock(lock);
    }
    if (e != nullptr)
        return e;
    return const_cast<ASN1_STRING_TABLE *>(builtin_get(nid));
}

namespace {

/* The row for nid copied under the lock, so a concurrent add cannot tear it; false when there is none. */
bool table_row(int nid, ASN1_STRING_TABLE *out)
{
    CRYPTO_RWLOCK *lock = table_lock();
    bool found = false;
    if (lock != nullptr && CRYPTO_THREAD_read_lock(lock)) {
        if (const ASN1_STRING_TABLE *e = runtime_get(nid); e != nullptr) {
            *out = *e;
            found = true;
        }
        CRYPTO_THREAD_unlock(lock);
    }
    // Falls back to the built-in row when no run-time row exists or the lock was unavailable; the
    // built-in table is constant, so it is read without the lock.
    if (!found) {
        if (const ASN1_STRING_TABLE *b = builtin_get(nid); b != nullptr) {
            *out = *b;
            found = true;
        }
    }
    return found;
}

/* Adds or updates the run-time row for nid; the caller holds the write lock. */
int table_add_locked(int nid, long minsize, long maxsize, unsigned long mask, unsigned long flags)
{
    // The stack is made lazily on the first add, and again after ASN1_STRING_TABLE_cleanup has
    // detached the old one.
    if (stable == nullptr && (stable = KORVID_sk_new(sk_table_cmp)) == nullptr) {
        KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // An existing run-time row is updated in place, so a nid never has two run-time rows.
    ASN1_STRING_TABLE *tmp = runtime_get(nid);
    if (tmp == nullptr) {
        tmp = static_cast<ASN1_STRING_TABLE *>(KORVID_malloc(sizeof(*tmp)));
        if (tmp == nullptr) {
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        // A new row starts as a copy of the built-in row, so arguments that are left unset keep
        // the built-in limits. STABLE_FLAGS_MALLOC marks the row as heap memory for
        // ASN1_STRING_TABLE_cleanup to free.
        const ASN1_STRING_TABLE *rv = builtin_get(nid);
        if (rv != nullptr) {
            *tmp = *rv;
            tmp->flags |= STABLE_FLAGS_MALLOC;
        } else {
            *tmp = {nid, -1, -1, 0, STABLE_FLAGS_MALLOC};
        }
        // If the push fails, the row is freed here because nothing else refers to it yet.
        if (KORVID_sk_push(stable, tmp) == 0) {
            KORVID_free(tmp);
            KVD_RAISE(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        // Re-sorting after each push keeps the stack ordered by nid through sk_table_cmp.
        KORVID_sk_sort(stable);
    }
    // A negative size, a zero mask or zero flags leaves that field as it was. Example:
    // add(NID_commonName, -1, 128, 0, 0) on an empty stack gives minsize 1, maxsize 128, mask
    // dirstring_type and flags STABLE_FLAGS_MALLOC.
    if (minsize >= 0)
        tmp->minsize = minsize;
    if (maxsize >= 0)
        tmp->maxsize = maxsize;
    if (mask != 0)
        tmp->mask = mask;
    // Flags are replaced rather than merged, but STABLE_FLAGS_MALLOC is always kept so that
    // clean-up still frees the row.
    if (flags != 0)
        tmp->flags = STABLE_FLAGS_MALLOC | flags;
    return 1;
}

} // namespace

KORVID_API int ASN1_STRING_TABLE_add(int nid, long minsize, long maxsize, unsigned long mask,
                                     unsigned long flags)
{
    CRYPTO_RWLOCK *lock = table_lock();
    // Returns 0 when the lock cannot be made or taken, and nothing is raised on the error queue in
    // that case.
    if (lock == nullptr || !CRYPTO_THREAD_write_lock(lock))
        return 0;
    int ret = table_add_locked(nid, minsize, maxsize, mask, flags);
    CRYPTO_THREAD_unlock(lock);
    return ret;
}

KORVID_API void ASN1_STRING_TABLE_cleanup(void)
{
    CRYPTO_RWLOCK *lock = table_lock();
    if (lock == nullptr || !CRYPTO_THREAD_write_lock(lock))
        return;
    // The stack is detached under the lock and freed after unlocking, so a later add starts a
    // fresh stack.
    KORVID_SK *tmp = stable;
    stable = nullptr;
    CRYPTO_THREAD_unlock(lock);
    if (tmp == nullptr)
        return;
    for (int i = 0; i < KORVID_sk_num(tmp); i++) {
        auto *e = static_cast<ASN1_STRING_TABLE *>(KORVID_sk_value(tmp, i));
        // Only heap rows are freed; every row that table_add_locked pushes carries
        // STABLE_FLAGS_MALLOC.
        if ((e->flags & STABLE_FLAGS_MALLOC) != 0)
            KORVID_free(e);
    }
    KORVID_sk_free(tmp);
}

KORVID_API ASN1_STRING *ASN1_STRING_set_by_NID(ASN1_STRING **out, const unsigned char *in, int inlen,
                                               int inform, int nid)
{
    ASN1_STRING *str = nullptr;
    // The converter writes through target, and *target is what gets returned. With out null, the
    // caller therefore receives the string held in the local str.
    ASN1_STRING **target = out != nullptr ? out : &str;
    ASN1_STRING_TABLE tbl;
    const unsigned long gmask = ASN1_STRING_get_default_mask();
    int ret;
    if (table_row(nid, &tbl)) {
        unsigned long mask = tbl.mask;
        // Rows flagged STABLE_NO_MASK ignore the global mask. Example: with the mask set by
        // "utf8only", commonName may use only UTF8String, while countryName keeps PrintableString.
        if ((tbl.flags & STABLE_NO_MASK) == 0)
            mask &= gmask;
        ret = ASN1_mbstring_ncopy(target, in, inlen, inform, mask, tbl.minsize, tbl.maxsize);
    } else {
        // A nid with no row gets the directory-string types limited by the global mask, and no
        // size bounds from any row.
        ret = ASN1_mbstring_copy(target, in, inlen, inform, dirstring_type & gmask);
    }
    if (ret <= 0)
        return nullptr;
    return *target;
}
