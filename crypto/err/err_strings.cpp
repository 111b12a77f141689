// SPDX-License-Identifier: Apache-2.0
/*
 * Error texts: the process-wide table of library names and reason texts,
 * the library numbers handed to callers, and the text of a code.
 */
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/lhash.h>

#include "crypto/err/err_local.h"
#include "crypto/internal/env.h"
#include "crypto/internal/err.h"

namespace {

// Packs a library number with zero function and reason, so each library's name is stored under its
// own key, apart from any non-zero reason of that library.
constexpr unsigned long lib_code(int lib)
{
    return ERR_PACK(lib, 0, 0);
}

// Library names keyed by lib_code. Like every array handed to insert_entries, it ends at the first
// entry whose code is 0, here the {0, nullptr} sentinel.
constexpr ERR_STRING_ENTRY library_texts[] = {
    {lib_code(ERR_LIB_NONE), "unknown library"},
    {lib_code(ERR_LIB_SYS), "system library"},
    {lib_code(ERR_LIB_BN), "bignum routines"},
    {lib_code(ERR_LIB_RSA), "rsa routines"},
    {lib_code(ERR_LIB_DH), "Diffie-Hellman routines"},
    {lib_code(ERR_LIB_EVP), "digital envelope routines"},
    {lib_code(ERR_LIB_BUF), "memory buffer routines"},
    {lib_code(ERR_LIB_OBJ), "object identifier routines"},
    {lib_code(ERR_LIB_PEM), "PEM routines"},
    {lib_code(ERR_LIB_DSA), "dsa routines"},
    {lib_code(ERR_LIB_X509), "x509 certificate routines"},
    {lib_code(ERR_LIB_ASN1), "asn1 encoding routines"},
    {lib_code(ERR_LIB_CONF), "configuration file routines"},
    {lib_code(ERR_LIB_CRYPTO), "common libkorvid routines"},
    {lib_code(ERR_LIB_EC), "elliptic curve routines"},
    {lib_code(ERR_LIB_SSL), "SSL routines"},
    {lib_code(ERR_LIB_BIO), "BIO routines"},
    {lib_code(ERR_LIB_PKCS7), "PKCS7 routines"},
    {lib_code(ERR_LIB_X509V3), "X509 V3 routines"},
    {lib_code(ERR_LIB_PKCS12), "PKCS12 routines"},
    {lib_code(ERR_LIB_RAND), "random number generator"},
    {lib_code(ERR_LIB_DSO), "DSO support routines"},
    {lib_code(ERR_LIB_ENGINE), "engine routines"},
    {lib_code(ERR_LIB_OCSP), "OCSP routines"},
    {lib_code(ERR_LIB_UI), "UI routines"},
    {lib_code(ERR_LIB_ECDSA), "ECDSA routines"},
    {lib_code(ERR_LIB_ECDH), "ECDH routines"},
    {lib_code(ERR_LIB_KVD_STORE), "STORE routines"},
    {lib_code(ERR_LIB_FIPS), "FIPS routines"},
    {lib_code(ERR_LIB_CMS), "CMS routines"},
    {lib_code(ERR_LIB_TS), "time stamp routines"},
    {lib_code(ERR_LIB_HMAC), "HMAC routines"},
    {lib_code(ERR_LIB_CT), "CT routines"},
    {lib_code(ERR_LIB_ASYNC), "ASYNC routines"},
    {lib_code(ERR_LIB_KDF), "KDF routines"},
    {lib_code(ERR_LIB_SM2), "SM2 routines"},
    {lib_code(ERR_LIB_ESS), "ESS routines"},
    {lib_code(ERR_LIB_CRMF), "CRMF routines"},
    {lib_code(ERR_LIB_PROV), "Provider routines"},
    {lib_code(ERR_LIB_CMP), "CMP routines"},
    {lib_code(ERR_LIB_KVD_ENCODER), "ENCODER routines"},
    {lib_code(ERR_LIB_KVD_DECODER), "DECODER routines"},
    {lib_code(ERR_LIB_HTTP), "HTTP routines"},
    {0, nullptr},
};

/* Reasons any library may raise, stored under the reason alone (library 0). */
constexpr ERR_STRING_ENTRY common_reasons[] = {
    {ERR_R_SYS_LIB, "system lib"},
    {ERR_R_BN_LIB, "BN lib"},
    {ERR_R_RSA_LIB, "RSA lib"},
    {ERR_R_DH_LIB, "DH lib"},
    {ERR_R_EVP_LIB, "EVP lib"},
    {ERR_R_BUF_LIB, "BUF lib"},
    {ERR_R_OBJ_LIB, "OBJ lib"},
    {ERR_R_PEM_LIB, "PEM lib"},
    {ERR_R_DSA_LIB, "DSA lib"},
    {ERR_R_X509_LIB, "X509 lib"},
    {ERR_R_ASN1_LIB, "ASN1 lib"},
    {ERR_R_EC_LIB, "EC lib"},
    {ERR_R_BIO_LIB, "BIO lib"},
    {ERR_R_PKCS7_LIB, "PKCS7 lib"},
    {ERR_R_X509V3_LIB, "X509V3 lib"},
    {ERR_R_ENGINE_LIB, "ENGINE lib"},
    {ERR_R_UI_LIB, "UI lib"},
    {ERR_R_KVD_STORE_LIB, "STORE lib"},
    {ERR_R_ECDSA_LIB, "ECDSA lib"},
    {ERR_R_NESTED_ASN1_ERROR, "nested asn1 error"},
    {ERR_R_MISSING_ASN1_EOS, "missing asn1 eos"},
    {ERR_R_FATAL, "fatal"},
    {ERR_R_MALLOC_FAILURE, "malloc failure"},
    {ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, "called a function you should not call"},
    {ERR_R_PASSED_NULL_PARAMETER, "passed a null parameter"},
    {ERR_R_INTERNAL_ERROR, "internal error"},
    {ERR_R_DISABLED, "called a function that was disabled at compile-time"},
    {ERR_R_INIT_FAIL, "init fail"},
    {ERR_R_OPERATION_FAIL, "operation fail"},
    {ERR_R_INVALID_PROVIDER_FUNCTIONS, "invalid provider functions"},
    {ERR_R_INTERRUPTED_OR_CANCELLED, "interrupted or cancelled"},
    {ERR_R_UNSUPPORTED, "unsupported"},
    {ERR_R_FETCH_FAILED, "fetch failed"},
    {ERR_R_INVALID_PROPERTY_DEFINITION, "invalid property definition"},
    {ERR_R_UNABLE_TO_GET_READ_LOCK, "unable to get read lock"},
    {ERR_R_UNABLE_TO_GET_WRITE_LOCK, "unable to get write lock"},
    {0, nullptr},
};

/* The last library number a caller can have: the code keeps 8 bits of it. */
constexpr int last_user_library = ERR_LIB_MASK;

// table_once guards make_table, which leaves table_lock and table either both set or both null.
// next_library is the next number ERR_get_next_error_library hands out; it is read and bumped only
// under the write lock.
constinit CRYPTO_ONCE table_once = CRYPTO_ONCE_STATIC_INIT;
constinit CRYPTO_RWLOCK *table_lock = nullptr;
constinit KORVID_LH *table = nullptr;
constinit int next_library = ERR_LIB_USER;

// Folds the library number back into the code, then mixes in (h % 19) * 13. Only the spread across
// buckets depends on this, since entry_cmp decides equality on the whole code.
unsigned long entry_hash(const void *p)
{
    unsigned long code = static_cast<const ERR_STRING_ENTRY *>(p)->error;
    unsigned long h = code ^ static_cast<unsigned long>(ERR_GET_LIB(code));
    return h ^ (h % 19 * 13);
}

// Three-way comparison of the full codes built from two boolean tests, so no subtraction can
// overflow or be cut down to an int.
int entry_cmp(const void *a, const void *b)
{
    unsigned long x = static_cast<const ERR_STRING_ENTRY *>(a)->error;
    unsigned long y = static_cast<const ERR_STRING_ENTRY *>(b)->error;
    return (x > y) - (x < y);
}

// Needs the base crypto initialisation first. On any failure table stays null, which is what
// table_ready tests. If the hash table cannot be made, the lock is freed too.
void make_table()
{
    if (!KORVID_init_crypto(INIT_OPT_BASE_ONLY, nullptr))
        return;
    table_lock = CRYPTO_THREAD_lock_new();
    if (table_lock == nullptr)
        return;
    table = KORVID_LH_new(entry_hash, entry_cmp);
    if (table == nullptr) {
        CRYPTO_THREAD_lock_free(table_lock);
        table_lock = nullptr;
    }
}

/* Once per process; a table that could not be made (or was torn down) fails every string operation. */
bool table_ready()
{
    return CRYPTO_THREAD_run_once(&table_once, make_table) && table != nullptr;
}

/* The table keeps pointers into the caller's array; entries are never copied. */
void insert_entries(const ERR_STRING_ENTRY *str)
{
    // If the write lock cannot be taken, nothing is inserted and the caller is not told: the
    // loaders still return 1.
    if (!CRYPTO_THREAD_write_lock(table_lock))
        return;
    // Stops at the first zero code. The entry's own address goes into the table, so the array must
    // outlive the table or be unloaded first.
    for (; str->error != 0; str++)
        (void)KORVID_LH_insert(table, const_cast<ERR_STRING_ENTRY *>(str));
    CRYPTO_THREAD_unlock(table_lock);
}

// The key carries only the code, because entry_hash and entry_cmp read nothing else. The text
// returned points into a loaded array, not into the table, so it stays valid after the lock is
// dropped. The result is also null when the read lock fails.
const char *lookup(unsigned long code)
{
    if (!CRYPTO_THREAD_read_lock(table_lock))
        return nullptr;
    ERR_STRING_ENTRY key = {code, nullptr};
    auto *p = static_cast<const ERR_STRING_ENTRY *>(KORVID_LH_retrieve(table, &key));
    CRYPTO_THREAD_unlock(table_lock);
    return p != nullptr ? p->string : nullptr;
}

} // namespace

namespace kvd {

// Only the first entry's code is tested. If it already has a reason text, from its own library or
// as a common reason, the whole array counts as loaded and 1 is returned without inserting
// anything.
int err_load_strings_if_new(const ERR_STRING_ENTRY *str)
{
    if (ERR_reason_error_string(str->error) != nullptr)
        return 1;
    return ERR_load_strings_const(str);
}

// Builds "error:<code as 8 hex digits>:<library>:<func>:<reason>". A library with no name prints
// as lib(<number>) and a reason with no text as reason(<number>). For a system error the reason
// number goes to korvid_strerror_r instead of the table.
void err_string(unsigned long e, const char *func, char *buf, size_t len)
{
    if (len == 0)
        return;

    unsigned long lib = static_cast<unsigned long>(ERR_GET_LIB(e));
    char lib_buf[64];
    const char *ls = ERR_lib_error_string(e);
    if (ls == nullptr) {
        BIO_snprintf(lib_buf, sizeof(lib_buf), "lib(%lu)", lib);
        ls = lib_buf;
    }

    /* System texts need a buffer of their own, so they never come from the table. */
    unsigned long reason = static_cast<unsigned long>(ERR_GET_REASON(e));
    char reason_buf[256];
    const char *rs = nullptr;
    if (ERR_SYSTEM_ERROR(e)) {
        if (korvid_strerror_r(static_cast<int>(reason), reason_buf, sizeof(reason_buf)))
            rs = reason_buf;
    } else {
        rs = ERR_reason_error_string(e);
    }
    if (rs == nullptr) {
        BIO_snprintf(reason_buf, sizeof(reason_buf), "reason(%lu)", reason);
        rs = reason_buf;
    }

    BIO_snprintf(buf, len, "error:%08lX:%s:%s:%s", e, ls, func, rs);
    // A text that fills buf up to its last byte may have been cut, so it is rewritten in the
    // shorter all-hex form, with 0 where the function goes. A complete text of exactly len - 1
    // characters is rewritten as well.
    if (std::strlen(buf) == len - 1)
        BIO_snprintf(buf, len, "err:%lx:%lx:%lx:%lx", e, lib, 0UL, reason);
}

// Only runs the once-only set-up and discards its result; no entry is removed.
void err_release_strings()
{
    (void)table_ready();
}

// The loaded arrays are not freed, since the table only pointed into them. table_once is not
// reset, so once table is null every later string operation fails through table_ready.
void err_cleanup()
{
    err_cleanup_key();
    CRYPTO_THREAD_lock_free(table_lock);
    table_lock = nullptr;
    KORVID_LH_free(table);
    table = nullptr;
}

} // namespace kvd

extern "C" {

// Every load path calls this first, so the library names and common reasons go in before any
// caller's array. Both arrays are inserted again on each call.
int kvd_err_load_ERR_strings(void)
{
    if (!table_ready())
        return 0;
    insert_entries(library_texts);
    insert_entries(common_reasons);
    return 1;
}

KORVID_API int ERR_load_strings(int lib, ERR_STRING_ENTRY *str)
{
    if (!kvd_err_load_ERR_strings())
        return 0;
    // The caller's array is changed in place: lib's bits are ORed into each code. The array must
    // therefore be writable, and loading it twice under different libraries mixes both numbers
    // into every code.
    for (ERR_STRING_ENTRY *p = str; p->error != 0; p++)
        p->error |= lib_code(lib);
    insert_entries(str);
    return 1;
}

KORVID_API int ERR_load_strings_const(const ERR_STRING_ENTRY *str)
{
    if (!kvd_err_load_ERR_strings())
        return 0;
    insert_entries(str);
    return 1;
}

// The library argument is not used. Each entry is deleted by the code it holds now, under the
// write lock.
KORVID_API int ERR_unload_strings(int, ERR_STRING_ENTRY *str)
{
    if (!table_ready() || !CRYPTO_THREAD_write_lock(table_lock))
        return 0;
    /* The codes were packed with their library when the table was loaded. */
    for (; str->error != 0; str++)
        (void)KORVID_LH_delete(table, str);
    CRYPTO_THREAD_unlock(table_lock);
    return 1;
}

/*
 * Numbers past 255 would wrap, once packed into a code, onto the built-in
 * libraries' numbers; when the 8-bit space is used up the call fails.
 */
KORVID_API int ERR_get_next_error_library(void)
{
    // Returns 0 when the table is unavailable, when the lock fails, or once next_library has
    // passed last_user_library.
    if (!table_ready() || !CRYPTO_THREAD_write_lock(table_lock))
        return 0;
    int ret = 0;
    if (next_library <= last_user_library)
        ret = next_library++;
    CRYPTO_THREAD_unlock(table_lock);
    return ret;
}

// Looks up the library part of e only, with function and reason cleared.
KORVID_API const char *ERR_lib_error_string(unsigned long e)
{
    if (!table_ready())
        return nullptr;
    return lookup(lib_code(ERR_GET_LIB(e)));
}

KORVID_API const char *ERR_reason_error_string(unsigned long e)
{
    if (!table_ready() || ERR_SYSTEM_ERROR(e))
        return nullptr;
    // Tries the reason under e's own library first, then the same reason under library 0, where
    // common_reasons are stored. System errors never get a table text.
    const char *text = lookup(ERR_PACK(ERR_GET_LIB(e), 0, ERR_GET_REASON(e)));
    if (text == nullptr)
        text = lookup(ERR_PACK(0, 0, ERR_GET_REASON(e)));
    return text;
}

// Function texts are not kept, so this always returns null.
KORVID_API const char *ERR_func_error_string(unsigned long)
{
    return nullptr;
}

KORVID_API void ERR_error_string_n(unsigned long e, char *buf, size_t len)
{
    // The function field prints empty, giving "error:...:<library>::<reason>".
    kvd::err_string(e, "", buf, len);
}

KORVID_API char *ERR_error_string(unsigned long e, char *buf)
{
    // With a null buf, the text goes into one static buffer that every thread shares and the next
    // such call overwrites. A caller's buf must hold 256 bytes, because the size passed on is that
    // of shared_buf.
    static constinit char shared_buf[256] = {};
    if (buf == nullptr)
        buf = shared_buf;
    ERR_error_string_n(e, buf, sizeof(shared_buf));
    return buf;
}

} // extern "C"
