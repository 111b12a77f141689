// SPDX-License-Identifier: Apache-2.0
/*
 * Signature algorithms and the digest and key algorithms they combine, both
 * ways round: a built-in table plus rows added at run time.
 */
#include <algorithm>
#include <array>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "crypto/internal/bsearch.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"
#include "crypto/internal/threads.h"

namespace {

// One pushed or built-in row: a signature NID with the digest and key NIDs it combines. It is also
// used as a search key, where only the fields the comparison reads are set.
struct NidTriple {
    int sign_id;
    int hash_id;
    int pkey_id;
};

/* Sorted by signature NID; a digest of NID_undef means the algorithm does not fix one. */
constexpr NidTriple sigoid_srt[] = {
    {NID_md2WithRSAEncryption, NID_md2, NID_rsaEncryption},
    {NID_md5WithRSAEncryption, NID_md5, NID_rsaEncryption},
    {NID_shaWithRSASignature, NID_sha, NID_rsaEncryption},
    {NID_sha1WithRSAEncryption, NID_sha1, NID_rsaEncryption},
    {NID_dsaWithSHA, NID_sha, NID_dsaEncryption},
    {NID_dsaWithSHA1_old, NID_sha1, NID_dsaEncryption_old},
    {NID_mdc2WithRSA, NID_mdc2, NID_rsaEncryption},
    {NID_md5WithRSA, NID_md5, NID_rsa},
    {NID_dsaWithSHA1, NID_sha1, NID_dsaEncryption},
    {NID_sha1WithRSASignature, NID_sha1, NID_rsa},
    {NID_ripemd160WithRSA, NID_ripemd160, NID_rsaEncryption},
    {NID_md4WithRSAEncryption, NID_md4, NID_rsaEncryption},
    {NID_ecdsa_with_SHA1, NID_sha1, NID_id_ecPublicKey},
    {NID_sha256WithRSAEncryption, NID_sha256, NID_rsaEncryption},
    {NID_sha384WithRSAEncryption, NID_sha384, NID_rsaEncryption},
    {NID_sha512WithRSAEncryption, NID_sha512, NID_rsaEncryption},
    {NID_sha224WithRSAEncryption, NID_sha224, NID_rsaEncryption},
    {NID_ecdsa_with_Recommended, NID_undefined, NID_id_ecPublicKey},
    {NID_ecdsa_with_Specified, NID_undefined, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA224, NID_sha224, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA256, NID_sha256, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA384, NID_sha384, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA512, NID_sha512, NID_id_ecPublicKey},
    {NID_id_dsa_with_sha224, NID_sha224, NID_dsaEncryption},
    {NID_id_dsa_with_sha256, NID_sha256, NID_dsaEncryption},
    {NID_id_GostR3411_94_with_GostR3410_2001, NID_md_gost94, NID_gost2001},
    {NID_id_GostR3411_94_with_GostR3410_94, NID_md_gost94, NID_gost94},
    {NID_id_GostR3411_94_with_GostR3410_94_cc, NID_md_gost94, NID_gost94cc},
    {NID_id_GostR3411_94_with_GostR3410_2001_cc, NID_md_gost94, NID_gost2001cc},
    {NID_id_RSASSA_PSS, NID_undefined, NID_id_RSASSA_PSS},
    {NID_dhSinglePass_stdDH_sha1kdf_scheme, NID_sha1, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha224kdf_scheme, NID_sha224, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha256kdf_scheme, NID_sha256, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha384kdf_scheme, NID_sha384, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha512kdf_scheme, NID_sha512, NID_dh_std_kdf},
    {NID_dhSinglePass_cofactorDH_sha1kdf_scheme, NID_sha1, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha224kdf_scheme, NID_sha224, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha256kdf_scheme, NID_sha256, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha384kdf_scheme, NID_sha384, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha512kdf_scheme, NID_sha512, NID_dh_cofactor_kdf},
    {NID_id_tc26_signwithdigest_gost3410_2012_256, NID_md_gost12_256, NID_gost2012_256},
    {NID_id_tc26_signwithdigest_gost3410_2012_512, NID_md_gost12_512, NID_gost2012_512},
    {NID_ED25519, NID_undefined, NID_ED25519},
    {NID_ED448, NID_undefined, NID_ED448},
    {NID_sha3_224WithRSAEncryption, NID_sha3_224, NID_rsaEncryption},
    {NID_sha3_256WithRSAEncryption, NID_sha3_256, NID_rsaEncryption},
    {NID_sha3_384WithRSAEncryption, NID_sha3_384, NID_rsaEncryption},
    {NID_sha3_512WithRSAEncryption, NID_sha3_512, NID_rsaEncryption},
    {NID_SM2_with_SM3, NID_sm3, NID_sm2},
};

// Orders rows by signature NID alone. The static_assert below uses it, so a table row placed out
// of order stops the build instead of breaking the binary search in OBJ_find_sigid_algs.
constexpr bool by_sign(const NidTriple &a, const NidTriple &b)
{
    return a.sign_id < b.sign_id;
}

// Orders by digest, then by key. It must agree with sigx_cmp, because sigoid_srt_xref is sorted
// with this and then searched with that.
constexpr bool by_algs(const NidTriple &a, const NidTriple &b)
{
    return a.hash_id != b.hash_id ? a.hash_id < b.hash_id : a.pkey_id < b.pkey_id;
}

static_assert(std::is_sorted(std::begin(sigoid_srt), std::end(sigoid_srt), by_sign));

// Counts the rows that fix a digest, so the reverse array has exactly that many slots and no empty
// ones. Of the 49 rows, five use NID_undefined (the two ecdsa_with_Recommended/Specified rows,
// RSASSA_PSS, ED25519 and ED448), which gives 44.
constexpr int num_xref()
{
    int n = 0;
    for (const NidTriple &t : sigoid_srt)
        n += t.hash_id != NID_undefined ? 1 : 0;
    return n;
}

/* Every row that fixes its digest, in (digest, key) order, for the reverse lookup. */
constexpr auto sigoid_srt_xref = [] {
    // Holds pointers into sigoid_srt rather than copies. The rows have static storage, so their
    // addresses are usable in this constant expression.
    std::array<const NidTriple *, num_xref()> out{};
    size_t n = 0;
    for (const NidTriple &t : sigoid_srt) {
        // A row without a fixed digest cannot be found by (digest, key), so it is left out.
        if (t.hash_id != NID_undefined)
            out[n++] = &t;
    }
    // Sorted at compile time, since std::sort is constexpr in C++20.
    std::sort(out.begin(), out.end(), [](const NidTriple *a, const NidTriple *b) { return by_algs(*a, *b); });
    return out;
}();

/* Rows added at run time; guarded by xref_lock, which lives as long as the process. */
constinit KORVID_SK *sig_app = nullptr;
// Holds the same row pointers as sig_app, ordered by (digest, key). sig_app alone owns the rows.
constinit KORVID_SK *sigx_app = nullptr;
constinit CRYPTO_RWLOCK *xref_lock = nullptr;

// Every caller checks for a null lock. find_app then reports nothing, OBJ_add_sigid returns 0 and
// OBJ_sigid_free does nothing.
CRYPTO_RWLOCK *app_lock()
{
    return kvd_lock_get_or_make(&xref_lock);
}

/* A run-time row (copied out under the lock, since a concurrent free may drop it), or none. */
bool find_app(KORVID_SK *const &table, const NidTriple &key, NidTriple *out)
{
    // Failing to take the lock is reported as "not found". Callers then fall back to the built-in
    // table, so run-time rows are silently skipped in that case.
    CRYPTO_RWLOCK *lock = app_lock();
    if (lock == nullptr || !CRYPTO_THREAD_read_lock(lock))
        return false;
    bool found = false;
    if (table != nullptr) {
        // The search uses the comparison the stack was created with: sig_sk_cmp for sig_app and
        // sigx_cmp for sigx_app.
        int idx = KORVID_sk_find(table, &key);
        // The row is copied into out before unlocking. After the unlock, OBJ_sigid_free could
        // release it.
        if (const auto *rv = static_cast<const NidTriple *>(KORVID_sk_value(table, idx)); rv != nullptr) {
            *out = *rv;
            found = true;
        }
    }
    CRYPTO_THREAD_unlock(lock);
    return found;
}

// Compares rows directly rather than slots. It is the comparison for the binary search over
// sigoid_srt.
int sig_cmp(const void *a, const void *b)
{
    return static_cast<const NidTriple *>(a)->sign_id - static_cast<const NidTriple *>(b)->sign_id;
}

// Both arguments point to slots holding row pointers. This fits the elements of sigoid_srt_xref
// and the entries of the sigx_app stack.
int sigx_cmp(const void *pa, const void *pb)
{
    const auto *a = *static_cast<const NidTriple *const *>(pa);
    const auto *b = *static_cast<const NidTriple *const *>(pb);
    int ret = a->hash_id - b->hash_id;
    return ret != 0 ? ret : a->pkey_id - b->pkey_id;
}

/* Stack comparisons receive pointers to slots. */
int sig_sk_cmp(const void *a, const void *b)
{
    return sig_cmp(*static_cast<const NidTriple *const *>(a), *static_cast<const NidTriple *const *>(b));
}

// Adapts KORVID_free to the per-element free callback KORVID_sk_pop_free expects.
void free_triple(void *p)
{
    KORVID_free(p);
}

} // namespace

KORVID_API int OBJ_find_sigid_algs(int signid, int *pdig_nid, int *ppkey_nid)
{
    // Only sign_id is read by both comparisons, so the other two fields are left zero.
    NidTriple tmp{signid, 0, 0};
    NidTriple found;
    // Run-time rows are searched first, so a row added for a built-in signature NID takes
    // precedence over the table.
    const NidTriple *rv = find_app(sig_app, tmp, &found) ? &found : nullptr;
    if (rv == nullptr) {
        rv = static_cast<const NidTriple *>(
            kvd_bsearch(&tmp, sigoid_srt, std::size(sigoid_srt), sizeof(NidTriple), sig_cmp, 0));
    }
    // On failure the output pointers are left untouched.
    if (rv == nullptr)
        return 0;
    // This can store NID_undefined. For example, NID_ED25519 yields digest NID_undefined and key
    // NID_ED25519.
    if (pdig_nid != nullptr)
        *pdig_nid = rv->hash_id;
    if (ppkey_nid != nullptr)
        *ppkey_nid = rv->pkey_id;
    return 1;
}

KORVID_API int OBJ_find_sigid_by_algs(int *psignid, int dig_nid, int pkey_nid)
{
    NidTriple tmp{0, dig_nid, pkey_nid};
    // The reverse array stores pointers, so the search key has to be the address of a pointer,
    // just like an element.
    const NidTriple *key = &tmp;
    NidTriple found;
    const NidTriple *rv = find_app(sigx_app, tmp, &found) ? &found : nullptr;
    if (rv == nullptr) {
        // r points to a slot in sigoid_srt_xref. *r is the row in sigoid_srt.
        const auto *r = static_cast<const NidTriple *const *>(
            kvd_bsearch(&key, sigoid_srt_xref.data(), static_cast<int>(sigoid_srt_xref.size()),
                        sizeof(const NidTriple *), sigx_cmp, 0));
        if (r != nullptr)
            rv = *r;
    }
    if (rv == nullptr)
        return 0;
    if (psignid != nullptr)
        *psignid = rv->sign_id;
    return 1;
}

// Nothing checks for an existing row with the same NIDs. Both stacks are created on first use,
// under the write lock.
KORVID_API int OBJ_add_sigid(int signid, int dig_id, int pkey_id)
{
    CRYPTO_RWLOCK *lock = app_lock();
    if (lock == nullptr || !CRYPTO_THREAD_write_lock(lock))
        return 0;
    int ok = 0;
    NidTriple *ntr = nullptr;
    // If sig_app is created but sigx_app is not, sig_app is kept and reused by the next call.
    if ((sig_app != nullptr || (sig_app = KORVID_sk_new(sig_sk_cmp)) != nullptr)
        && (sigx_app != nullptr || (sigx_app = KORVID_sk_new(sigx_cmp)) != nullptr)
        && (ntr = static_cast<NidTriple *>(KORVID_malloc(sizeof(NidTriple)))) != nullptr) {
        *ntr = {signid, dig_id, pkey_id};
        // When the second push fails, 0 is returned, but the row stays in sig_app and is still
        // found by OBJ_find_sigid_algs.
        if (!KORVID_sk_push(sig_app, ntr)) {
            KORVID_free(ntr);
        } else {
            /* From here the row belongs to sig_app, which frees it. */
            ok = KORVID_sk_push(sigx_app, ntr) != 0;
        }
    }
    /* Sorted under the write lock, so finds under the read lock never sort. */
    KORVID_sk_sort(sig_app);
    KORVID_sk_sort(sigx_app);
    CRYPTO_THREAD_unlock(lock);
    // Any failure after the lock was taken is reported as an allocation failure, including a
    // failed push.
    if (!ok)
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
    return ok;
}

// Rows are freed through sig_app only. sigx_app is freed without its elements because it holds the
// same pointers. The lock itself is kept.
KORVID_API void OBJ_sigid_free(void)
{
    CRYPTO_RWLOCK *lock = app_lock();
    if (lock == nullptr || !CRYPTO_THREAD_write_lock(lock))
        return;
    KORVID_sk_pop_free(sig_app, free_triple);
    sig_app = nullptr;
    KORVID_sk_free(sigx_app);
    sigx_app = nullptr;
    CRYPTO_THREAD_unlock(lock);
}
