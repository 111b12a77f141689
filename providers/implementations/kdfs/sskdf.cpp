// SPDX-License-Identifier: Apache-2.0
/*
 * The one-step KDF of SP 800-56C (hash or MAC as the auxiliary function)
 * and the X9.63 KDF, which differs only in where the counter goes.
 */
#include <strings.h>

#include <cstring>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/evp.h"
#include "crypto/internal/scope.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/kdfs/kdf_impl.h"
#include "providers/implementations/kdfs/kdfs.h"

namespace {

// Cap of 2^30 bytes applied to the secret, to the info buffer and to keylen.
constexpr size_t sskdf_max_inlen = size_t(1) << 30;
// Default KMAC salt lengths, 164 and 132 bytes. Both fit in the 168-byte zero buffer in mac_kdm.
constexpr size_t kmac128_default_salt = 168 - 4, kmac256_default_salt = 136 - 4;

// Shared by both template instances. out_len holds the MAC_SIZE parameter, which only KMAC uses,
// and 0 means it was not set.
struct Sskdf_ctx {
    void *provctx;
    kvd::prov::Digest_holder digest;
    EVP_MAC *mac;
    unsigned char *secret, *info, *salt;
    size_t secret_len, info_len, salt_len, out_len;
};

/* Counter blocks of H(counter || Z || info), or H(Z || counter || info) for X9.63. */
int hash_kdm(const EVP_MD *md, const unsigned char *z, size_t z_len, const unsigned char *info,
             size_t info_len, bool counter_first, unsigned char *out, size_t out_len)
{
    // The digest size decides how many bytes each counter block contributes.
    const int hlen_int = EVP_MD_get_size(md);
    if (hlen_int <= 0)
        return 0;
    const size_t hlen = static_cast<size_t>(hlen_int);
    kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    unsigned char mac[EVP_MAX_MD_SIZE];
    kvd::scope_exit wipe([&] { KORVID_cleanse(mac, sizeof(mac)); });
    if (ctx.get() == nullptr)
        return 0;
    // The counter is big-endian and starts at 1. For example, SHA-256 with out_len 40 produces 32
    // bytes from counter 1 and 8 bytes from counter 2.
    for (uint32_t counter = 1; out_len > 0; counter++) {
        const unsigned char c[4] = {
            static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
            static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
        if (!EVP_DigestInit_ex(ctx.get(), md, nullptr))
            return 0;
        // The one-step KDF hashes the counter before Z, and X9.63 hashes Z before the counter;
        // info always comes last.
        if (counter_first ? !EVP_DigestUpdate(ctx.get(), c, 4) || !EVP_DigestUpdate(ctx.get(), z, z_len)
                          : !EVP_DigestUpdate(ctx.get(), z, z_len) || !EVP_DigestUpdate(ctx.get(), c, 4))
            return 0;
        if (!EVP_DigestUpdate(ctx.get(), info, info_len) || !EVP_DigestFinal_ex(ctx.get(), mac, nullptr))
            return 0;
        // The last block is truncated to whatever is still needed.
        const size_t take = out_len < hlen ? out_len : hlen;
        std::memcpy(out, mac, take);
        out += take;
        out_len -= take;
    }
    return 1;
}

// X963 selects the X9.63 variant, which ignores any MAC and hashes the counter after Z.
template <bool X963>
struct Sskdf {
    using Ctx = Sskdf_ctx;

    static void clear(Ctx *c)
    {
        c->digest.reset();
        // Drops this context's reference to the MAC, which copy may share with another context.
        EVP_MAC_free(c->mac);
        c->mac = nullptr;
        kvd::prov::free_octets(&c->secret, &c->secret_len, true);
        kvd::prov::free_octets(&c->info, &c->info_len);
        kvd::prov::free_octets(&c->salt, &c->salt_len);
    }

    // The MAC is shared by taking an extra reference, while the digest and each octet buffer are
    // duplicated.
    static bool copy(Ctx *dst, const Ctx *src)
    {
        dst->provctx = src->provctx;
        dst->out_len = src->out_len;
        if (src->mac != nullptr) {
            if (!EVP_MAC_up_ref(src->mac))
                return false;
            dst->mac = src->mac;
        }
        return dst->digest.copy_from(src->digest)
               && kvd::prov::dup_octets(&dst->secret, &dst->secret_len, src->secret, src->secret_len, true)
               && kvd::prov::dup_octets(&dst->info, &dst->info_len, src->info, src->info_len, false)
               && kvd::prov::dup_octets(&dst->salt, &dst->salt_len, src->salt, src->salt_len, false);
    }

    // In MAC mode no single size applies. In hash mode the digest size is returned, and a missing
    // digest raises an error and returns 0.
    static size_t size(Ctx *c)
    {
        if (c->mac != nullptr)
            return SIZE_MAX;
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        int s = EVP_MD_get_size(c->digest.md);
        return s > 0 ? static_cast<size_t>(s) : 0;
    }

    static int mac_kdm(Ctx *c, unsigned char *out, size_t out_len)
    {
        // Only HMAC, KMAC128 and KMAC256 are accepted; HMAC also needs a digest, while KMAC does
        // not.
        const bool kmac128 = EVP_MAC_is_a(c->mac, "KMAC128"), kmac256 = EVP_MAC_is_a(c->mac, "KMAC256");
        const bool kmac = kmac128 || kmac256;
        if (!kmac && !EVP_MAC_is_a(c->mac, "HMAC")) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_UNSUPPORTED_MAC_TYPE);
            return 0;
        }
        if (!kmac && c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        /* The default salt: zeros, the digest size for HMAC, the KMAC key size otherwise. */
        unsigned char zeros[168] = {};
        const unsigned char *salt = c->salt;
        size_t salt_len = c->salt_len;
        if (salt == nullptr) {
            salt = zeros;
            // With no salt set, KMAC128 uses 164 zero bytes, KMAC256 uses 132, and HMAC with
            // SHA-256 uses 32.
            salt_len = kmac128   ? kmac128_default_salt
                       : kmac256 ? kmac256_default_salt
                                 : static_cast<size_t>(EVP_MD_get_size(c->digest.md));
        }
        size_t mac_len = out_len;
        if (kmac) {
            // A set out_len must equal the requested length or be one of the listed sizes. For
            // example, out_len 64 with keylen 100 yields 64 bytes from counter 1 and 36 from
            // counter 2.
            if (c->out_len != 0) {
                static constexpr size_t allowed[] = {20, 28, 32, 48, 64};
                bool ok = c->out_len == out_len;
                for (size_t a : allowed)
                    ok = ok || c->out_len == a;
                if (!ok) {
                    KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH);
                    return 0;
                }
                // Without out_len, KMAC is asked for the whole key in one block. HMAC ignores
                // mac_len.
                mac_len = c->out_len;
            }
        }
        // The base context is keyed once with the salt; every counter block then duplicates it
        // instead of re-keying.
        kvd::unique_ptr<EVP_MAC_CTX, EVP_MAC_CTX_free> base(EVP_MAC_CTX_new(c->mac));
        if (base.get() == nullptr)
            return 0;
        KVD_PARAM params[3];
        size_t n = 0;
        if (kmac) {
            // KMAC gets the customization string "KDF" and the output size chosen above. HMAC gets
            // the digest name.
            params[n++] =
                KVD_PARAM_construct_octet_string(KVD_MAC_PARAM_CUSTOM, const_cast<char *>("KDF"), 3);
            params[n++] = KVD_PARAM_construct_size_t(KVD_MAC_PARAM_SIZE, &mac_len);
        } else {
            params[n++] = KVD_PARAM_construct_utf8_string(
                KVD_MAC_PARAM_DIGEST, const_cast<char *>(EVP_MD_get0_name(c->digest.md)), 0);
        }
        params[n] = KVD_PARAM_construct_end();
        // Parameters are applied in strict mode, then the MAC is keyed with the salt or the zero
        // default.
        if (!kvd_evp_mac_ctx_set_params_strict(base.get(), params)
            || !EVP_MAC_init(base.get(), salt, salt_len, nullptr))
            return 0;
        const size_t block = EVP_MAC_CTX_get_mac_size(base.get());
        // Rejects any block that would not fit the 336-byte buffer, so KMAC with no mac size
        // serves keys of at most 336 bytes.
        if (block == 0 || block > 2 * 168)
            return 0;
        unsigned char mac[2 * 168];
        kvd::scope_exit wipe([&] { KORVID_cleanse(mac, sizeof(mac)); });
        for (uint32_t counter = 1; out_len > 0; counter++) {
            const unsigned char cb[4] = {
                static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
                static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
            // Each block MACs counter || secret || info starting from a fresh copy of the keyed
            // base.
            kvd::unique_ptr<EVP_MAC_CTX, EVP_MAC_CTX_free> m(EVP_MAC_CTX_dup(base.get()));
            size_t got = 0;
            if (m.get() == nullptr || !EVP_MAC_update(m.get(), cb, 4)
                || !EVP_MAC_update(m.get(), c->secret, c->secret_len)
                || !EVP_MAC_update(m.get(), c->info, c->info_len)
                || !EVP_MAC_final(m.get(), mac, &got, sizeof(mac)))
                return 0;
            const size_t take = out_len < got ? out_len : got;
            std::memcpy(out, mac, take);
            out += take;
            out_len -= take;
        }
        return 1;
    }

    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        // A secret is required, and keylen must lie between 1 and 2^30 bytes.
        if (c->secret == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_SECRET);
            return 0;
        }
        if (keylen == 0 || keylen > sskdf_max_inlen) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        // Clears the output on every failure; the wipe is released only on success.
        kvd::scope_exit wipe_key([&] { KORVID_cleanse(key, keylen); });
        int ok;
        // Only the one-step instance uses a MAC. X9.63, or a one-step context with no MAC, goes
        // through the hash path.
        if (!X963 && c->mac != nullptr) {
            ok = mac_kdm(c, key, keylen);
        } else {
            if (c->digest.md == nullptr) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
                return 0;
            }
            // !X963 places the counter first for the one-step KDF and after Z for X9.63.
            ok = hash_kdm(c->digest.md, c->secret, c->secret_len, c->info, c->info_len, !X963, key, keylen);
        }
        if (ok)
            wipe_key.release();
        return ok;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        KVD_LIB_CTX *libctx = kvd::prov::libctx_of(c->provctx);
        // The digest is loaded from the params before anything else, so a bad digest fails the
        // whole call.
        if (!c->digest.load_from_params(params, libctx))
            return 0;
        const KVD_PARAM *p;
        // The MAC is refetched with the properties in the same call, and the previous one is freed
        // first.
        if (!X963 && (p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_MAC)) != nullptr) {
            if (p->data_type != KVD_PARAM_UTF8_STRING)
                return 0;
            const KVD_PARAM *pq = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PROPERTIES);
            EVP_MAC_free(c->mac);
            c->mac = EVP_MAC_fetch(libctx, static_cast<const char *>(p->data),
                                   pq != nullptr && pq->data_type == KVD_PARAM_UTF8_STRING
                                       ? static_cast<const char *>(pq->data)
                                       : nullptr);
            if (c->mac == nullptr)
                return 0;
        }
        // SECRET takes precedence, and KEY is used only when SECRET is absent. Either one is
        // capped at 2^30 bytes.
        const KVD_PARAM *ps = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SECRET);
        if (ps == nullptr)
            ps = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KEY);
        if (ps != nullptr) {
            if (ps->data_size > sskdf_max_inlen
                || !kvd::prov::set_octets(&c->secret, &c->secret_len, ps, true))
                return 0;
        }
        // Unlike the secret and salt, info goes through append_octets with the 2^30 cap.
        if (!kvd::prov::append_octets(&c->info, &c->info_len, params, KVD_KDF_PARAM_INFO, sskdf_max_inlen))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SALT)) != nullptr
            && !kvd::prov::set_octets(&c->salt, &c->salt_len, p))
            return 0;
        // MAC_SIZE is stored as given; mac_kdm checks it against the allowed sizes later.
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_MAC_SIZE)) != nullptr) {
            if (!KVD_PARAM_get_size_t(p, &c->out_len))
                return 0;
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SECRET, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_INFO, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_MAC, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_size_t(KVD_KDF_PARAM_MAC_SIZE, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

// Sskdf<false> is the one-step KDF with either a hash or a MAC.
const KVD_DISPATCH_ENTRY kvd_sskdf_functions[] = KVD_KDF_TABLE(Sskdf<false>);
// Sskdf<true> is the X9.63 KDF, which works with a hash only.
const KVD_DISPATCH_ENTRY kvd_x963kdf_functions[] = KVD_KDF_TABLE(Sskdf<true>);
