// SPDX-License-Identifier: Apache-2.0
/*
 * The protocol KDFs: the TLS 1.0-1.2 PRF (RFC 2246, RFC 5246) and the SSH
 * key derivation (RFC 4253 section 7.2).
 */
#include <strings.h>

#include <cstdint>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/hmac.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/kdfs/kdf_impl.h"
#include "providers/implementations/kdfs/kdfs.h"

namespace {

// Cap in bytes on the seed passed to append_octets.
constexpr size_t tls1_prf_max_seed = 1024;

/* P_hash(secret, seed) XORed into out (RFC 5246 section 5). */
int p_hash_xor(const EVP_MD *md, const unsigned char *sec, size_t sec_len, const unsigned char *seed,
               size_t seed_len, unsigned char *out, size_t olen)
{
    // The secret length must fit in an int because HMAC_Init_ex takes one.
    const int dig_int = EVP_MD_get_size(md);
    if (dig_int <= 0 || sec_len > INT32_MAX)
        return 0;
    const size_t dig = static_cast<size_t>(dig_int);
    kvd::unique_ptr<HMAC_CTX, HMAC_CTX_free> h(HMAC_CTX_new());
    unsigned char a[EVP_MAX_MD_SIZE], block[EVP_MAX_MD_SIZE];
    kvd::scope_exit wipe([&] {
        KORVID_cleanse(a, sizeof(a));
        KORVID_cleanse(block, sizeof(block));
    });
    /* A(1) = HMAC(secret, seed) */
    if (h.get() == nullptr || !HMAC_Init_ex(h.get(), sec, static_cast<int>(sec_len), md, nullptr)
        || !HMAC_Update(h.get(), seed, seed_len) || !HMAC_Final(h.get(), a, nullptr))
        return 0;
    // Each pass computes HMAC(secret, A(i) || seed) and XORs it into out. Init with a null key
    // reuses the key already set.
    for (;;) {
        if (!HMAC_Init_ex(h.get(), nullptr, 0, nullptr, nullptr) || !HMAC_Update(h.get(), a, dig)
            || !HMAC_Update(h.get(), seed, seed_len) || !HMAC_Final(h.get(), block, nullptr))
            return 0;
        const size_t take = olen < dig ? olen : dig;
        for (size_t i = 0; i < take; i++)
            out[i] ^= block[i];
        // Returns once the last partial block is used, without computing a further A. With SHA-256
        // and olen 48, block 1 gives 32 bytes and block 2 gives 16.
        if (take == olen)
            return 1;
        out += take;
        olen -= take;
        // Computes the next A as A(i+1) = HMAC(secret, A(i)) before the next block.
        if (!HMAC_Init_ex(h.get(), nullptr, 0, nullptr, nullptr) || !HMAC_Update(h.get(), a, dig)
            || !HMAC_Final(h.get(), a, nullptr))
            return 0;
    }
}

// The TLS PRF: one P_hash over the whole secret, or, for MD5-SHA1, MD5 and SHA-1 streams over the
// two halves of the secret, XORed together.
struct Tls1Prf {
    struct Ctx {
        void *provctx;
        kvd::prov::Digest_holder digest, sha1; /* sha1 set for the split MD5/SHA-1 PRF */
        unsigned char *secret, *seed;
        size_t secret_len, seed_len;
    };

    static void clear(Ctx *c)
    {
        c->digest.reset();
        c->sha1.reset();
        kvd::prov::free_octets(&c->secret, &c->secret_len, true);
        kvd::prov::free_octets(&c->seed, &c->seed_len);
    }

    static bool copy(Ctx *dst, const Ctx *src)
    {
        dst->provctx = src->provctx;
        return dst->digest.copy_from(src->digest) && dst->sha1.copy_from(src->sha1)
               && kvd::prov::dup_octets(&dst->secret, &dst->secret_len, src->secret, src->secret_len, true)
               && kvd::prov::dup_octets(&dst->seed, &dst->seed_len, src->seed, src->seed_len, false);
    }

    static size_t size(Ctx *) { return SIZE_MAX; }

    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        if (c->secret == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_SECRET);
            return 0;
        }
        if (keylen == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        // Zeroed first because p_hash_xor XORs into the key rather than writing it.
        std::memset(key, 0, keylen);
        kvd::scope_exit wipe_key([&] { KORVID_cleanse(key, keylen); });
        if (c->sha1.md != nullptr) {
            /* Two halves of the secret, sharing the middle byte when its length is odd. */
            const size_t half = c->secret_len / 2 + (c->secret_len & 1);
            // For secret_len 5, half is 3: MD5 uses bytes 0 to 2 and SHA-1 uses bytes 2 to 4, so
            // byte 2 goes into both.
            if (!p_hash_xor(c->digest.md, c->secret, half, c->seed, c->seed_len, key, keylen)
                || !p_hash_xor(c->sha1.md, c->secret + c->secret_len - half, half, c->seed, c->seed_len, key,
                               keylen))
                return 0;
        } else if (!p_hash_xor(c->digest.md, c->secret, c->secret_len, c->seed, c->seed_len, key, keylen)) {
            return 0;
        }
        wipe_key.release();
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        KVD_LIB_CTX *libctx = kvd::prov::libctx_of(c->provctx);
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_DIGEST);
        if (p != nullptr) {
            if (p->data_type != KVD_PARAM_UTF8_STRING)
                return 0;
            const KVD_PARAM *pq = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PROPERTIES);
            const char *propq = pq != nullptr && pq->data_type == KVD_PARAM_UTF8_STRING
                                    ? static_cast<const char *>(pq->data)
                                    : nullptr;
            // The name is matched without regard to case. It loads MD5 into digest and SHA-1 into
            // sha1, which switches derive into split mode.
            if (strcasecmp(static_cast<const char *>(p->data), "MD5-SHA1") == 0) {
                if (!c->digest.fetch(libctx, "MD5", propq) || !c->sha1.fetch(libctx, "SHA1", propq))
                    return 0;
            } else {
                // Any other digest drops SHA-1, so derive uses a single P_hash.
                c->sha1.reset();
                if (!c->digest.load_from_params(params, libctx))
                    return 0;
            }
        }
        // The secret replaces any earlier one, while seed bytes go through append_octets with the
        // 1024-byte cap.
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SECRET)) != nullptr
            && !kvd::prov::set_octets(&c->secret, &c->secret_len, p, true))
            return 0;
        if (!kvd::prov::append_octets(&c->seed, &c->seed_len, params, KVD_KDF_PARAM_SEED, tls1_prf_max_seed))
            return 0;
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SECRET, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SEED, nullptr, 0),
        KVD_PARAM_END,
    };
};

// SSH key derivation: derive needs a digest, key K, exchange hash H, session ID and a type letter,
// and it extends the output by rehashing what it has produced so far.
struct Sshkdf {
    struct Ctx {
        void *provctx;
        kvd::prov::Digest_holder digest;
        unsigned char *key, *xcghash, *session_id;
        size_t key_len, xcghash_len, session_id_len;
        // Type letter between 'A' and 'F'; 0 means it has not been set.
        char type;
    };

    static void clear(Ctx *c)
    {
        c->digest.reset();
        kvd::prov::free_octets(&c->key, &c->key_len, true);
        kvd::prov::free_octets(&c->xcghash, &c->xcghash_len);
        kvd::prov::free_octets(&c->session_id, &c->session_id_len);
    }

    static bool copy(Ctx *dst, const Ctx *src)
    {
        dst->provctx = src->provctx;
        dst->type = src->type;
        return dst->digest.copy_from(src->digest)
               && kvd::prov::dup_octets(&dst->key, &dst->key_len, src->key, src->key_len, true)
               && kvd::prov::dup_octets(&dst->xcghash, &dst->xcghash_len, src->xcghash, src->xcghash_len,
                                        false)
               && kvd::prov::dup_octets(&dst->session_id, &dst->session_id_len, src->session_id,
                                        src->session_id_len, false);
    }

    static size_t size(Ctx *) { return SIZE_MAX; }

    static int derive(Ctx *c, unsigned char *okey, size_t okeylen)
    {
        // Checked in order, so only the first missing input is reported.
        const struct {
            bool missing;
            int reason;
        } required[] = {{c->digest.md == nullptr, PROV_R_MISSING_MESSAGE_DIGEST},
                        {c->key == nullptr, PROV_R_MISSING_KEY},
                        {c->xcghash == nullptr, PROV_R_MISSING_XCGHASH},
                        {c->session_id == nullptr, PROV_R_MISSING_SESSION_ID},
                        {c->type == 0, PROV_R_MISSING_TYPE}};
        for (const auto &r : required) {
            if (r.missing) {
                KVD_RAISE(ERR_LIB_PROV, r.reason);
                return 0;
            }
        }
        // kh keeps the hash state after K || H; md is refilled from it for every block.
        kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
        kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> kh(EVP_MD_CTX_new());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int dsize = 0;
        kvd::scope_exit wipe([&] { KORVID_cleanse(digest, sizeof(digest)); });
        kvd::scope_exit wipe_key([&] { KORVID_cleanse(okey, okeylen); });
        /* HASH(K || H) once, continued from for every block. */
        if (md.get() == nullptr || kh.get() == nullptr || !EVP_DigestInit_ex(kh.get(), c->digest.md, nullptr)
            || !EVP_DigestUpdate(kh.get(), c->key, c->key_len)
            || !EVP_DigestUpdate(kh.get(), c->xcghash, c->xcghash_len)
            || !EVP_MD_CTX_copy_ex(md.get(), kh.get()) || !EVP_DigestUpdate(md.get(), &c->type, 1)
            || !EVP_DigestUpdate(md.get(), c->session_id, c->session_id_len)
            || !EVP_DigestFinal_ex(md.get(), digest, &dsize))
            return 0;
        // The first block is HASH(K || H || type || session_id), truncated if the key is shorter
        // than the digest.
        size_t cursize = dsize < okeylen ? dsize : okeylen;
        std::memcpy(okey, digest, cursize);
        // Each later block is HASH(K || H || all output so far). With SHA-256 and okeylen 40, the
        // second block hashes the first 32 bytes and supplies the last 8.
        while (cursize < okeylen) {
            if (!EVP_MD_CTX_copy_ex(md.get(), kh.get()) || !EVP_DigestUpdate(md.get(), okey, cursize)
                || !EVP_DigestFinal_ex(md.get(), digest, &dsize))
                return 0;
            const size_t take = okeylen - cursize < dsize ? okeylen - cursize : dsize;
            std::memcpy(okey + cursize, digest, take);
            cursize += take;
        }
        // Success keeps the key; any earlier return clears it.
        wipe_key.release();
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        if (!c->digest.load_from_params(params, kvd::prov::libctx_of(c->provctx)))
            return 0;
        const KVD_PARAM *p;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KEY)) != nullptr
            && !kvd::prov::set_octets(&c->key, &c->key_len, p, true))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SSHKDF_XCGHASH)) != nullptr
            && !kvd::prov::set_octets(&c->xcghash, &c->xcghash_len, p))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SSHKDF_SESSION_ID)) != nullptr
            && !kvd::prov::set_octets(&c->session_id, &c->session_id_len, p))
            return 0;
        // The type must be a single letter from 'A' to 'F'; anything else raises a value error and
        // keeps the old type.
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SSHKDF_TYPE)) != nullptr) {
            const char *kdftype = nullptr;
            if (!KVD_PARAM_get_utf8_string_ptr(p, &kdftype))
                return 0;
            /* Exactly one of the six letters of RFC 4253 section 7.2. */
            if (kdftype == nullptr || kdftype[0] < 'A' || kdftype[0] > 'F' || kdftype[1] != '\0') {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_VALUE_ERROR);
                return 0;
            }
            c->type = kdftype[0];
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SSHKDF_XCGHASH, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SSHKDF_SESSION_ID, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_SSHKDF_TYPE, nullptr, 0),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_tls1_prf_functions[] = KVD_KDF_TABLE(Tls1Prf);
const KVD_DISPATCH_ENTRY kvd_sshkdf_functions[] = KVD_KDF_TABLE(Sshkdf);
