// SPDX-License-Identifier: Apache-2.0
/*
 * HKDF (RFC 5869) and the TLS 1.3 key schedule's steps over it (RFC 8446
 * section 7.1: HKDF-Expand-Label and the "derived" salt of the next secret).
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

constexpr size_t hkdf_max_info = 2048;

// Both variants use this context, but only the TLS 1.3 variant's set_params writes prefix, label
// and data. Each buffer is owned here and paired with its length, and key is the only one passed
// true to set_octets, dup_octets and free_octets.
struct Hkdf_ctx {
    void *provctx;
    int mode;
    kvd::prov::Digest_holder digest;
    // In the TLS 1.3 variant, key is the input keying material, or for expand-only the secret to
    // expand. Salt is the previous secret, and data is the Expand-Label context.
    unsigned char *salt, *key, *prefix, *label, *data, *info;
    size_t salt_len, key_len, prefix_len, label_len, data_len, info_len;
};

// Turns a nonpositive size into 0, so callers test for 0 instead of carrying a negative int into
// size_t arithmetic.
size_t md_size(const EVP_MD *md)
{
    int s = EVP_MD_get_size(md);
    return s > 0 ? static_cast<size_t>(s) : 0;
}

// Computes PRK = HMAC(salt, IKM) under the digest's name in one EVP_Q_mac call and returns 1 on
// success. prk_len must be exactly the digest size, so extract output is never truncated or
// padded.
int hkdf_extract(KVD_LIB_CTX *libctx, const EVP_MD *md, const unsigned char *salt, size_t salt_len,
                 const unsigned char *ikm, size_t ikm_len, unsigned char *prk, size_t prk_len)
{
    if (prk_len != md_size(md)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
        return 0;
    }
    return EVP_Q_mac(libctx, "HMAC", nullptr, EVP_MD_get0_name(md), nullptr, salt, salt_len, ikm, ikm_len,
                     prk, prk_len, nullptr)
           != nullptr;
}

// Produces T(1) || T(2) || ..., where T(i) = HMAC(PRK, T(i-1) || info || i) and T(0) is empty, and
// keeps the first okm_len bytes. One HMAC context is keyed once and restarted for each block, and
// prev carries T(i-1) into the next round.
int hkdf_expand(const EVP_MD *md, const unsigned char *prk, size_t prk_len, const unsigned char *info,
                size_t info_len, unsigned char *okm, size_t okm_len)
{
    const size_t dig = md_size(md);
    // A zero size would divide by zero below, and the PRK length must fit the int that
    // HMAC_Init_ex takes.
    if (dig == 0 || prk_len > INT32_MAX)
        return 0;
    // The block count is rounded up. With SHA-256 (32 bytes), okm_len 42 gives 1 + 1 = 2 blocks,
    // and the 255-block limit caps output at 8160 bytes. An okm_len of 0 gives 0 blocks and
    // returns 1 with nothing written.
    const size_t n = okm_len / dig + (okm_len % dig != 0);
    /* The counter is one byte: a longer output cannot be made, and a shorter one is not what was asked. */
    if (n > 255) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
        return 0;
    }
    kvd::unique_ptr<HMAC_CTX, HMAC_CTX_free> hmac(HMAC_CTX_new());
    unsigned char prev[EVP_MAX_MD_SIZE];
    kvd::scope_exit wipe([&] { KORVID_cleanse(prev, sizeof(prev)); });
    if (hmac.get() == nullptr || !HMAC_Init_ex(hmac.get(), prk, static_cast<int>(prk_len), md, nullptr))
        return 0;
    size_t done = 0;
    for (size_t i = 1; i <= n; i++) {
        const unsigned char ctr = static_cast<unsigned char>(i);
        // After the first block, the context restarts with no new key, which reuses the PRK, and
        // T(i-1) is fed in before info and the counter byte.
        if ((i > 1
             && (!HMAC_Init_ex(hmac.get(), nullptr, 0, nullptr, nullptr)
                 || !HMAC_Update(hmac.get(), prev, dig)))
            || !HMAC_Update(hmac.get(), info, info_len) || !HMAC_Update(hmac.get(), &ctr, 1)
            || !HMAC_Final(hmac.get(), prev, nullptr)) {
            // Blocks already copied are erased, so a failed expand leaves no partial key in okm.
            KORVID_cleanse(okm, okm_len);
            return 0;
        }
        // Only the last block is cut short: for 42 bytes of SHA-256 output, block 1 gives 32 bytes
        // and block 2 gives 10.
        const size_t take = okm_len - done < dig ? okm_len - done : dig;
        std::memcpy(okm + done, prev, take);
        done += take;
    }
    return 1;
}

/* HKDF-Expand-Label(secret, prefix || label, context, out_len). */
int expand_label(const EVP_MD *md, const unsigned char *secret, size_t secret_len,
                 const unsigned char *prefix, size_t prefix_len, const unsigned char *label, size_t label_len,
                 const unsigned char *context, size_t context_len, unsigned char *out, size_t out_len)
{
    /* uint16 length, then the label and the context each behind one length byte. */
    unsigned char hkdflabel[2 + 1 + 255 + 1 + 255];
    // The output length takes two bytes, and prefix plus label, like the context, take one byte
    // each. These limits make the encoding exact and keep n within the 514-byte buffer.
    if (out_len > 0xffff || prefix_len + label_len > 255 || context_len > 255) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH);
        return 0;
    }
    size_t n = 0;
    // Written big-endian: out_len 32 becomes 0x00 then 0x20.
    hkdflabel[n++] = static_cast<unsigned char>(out_len >> 8);
    hkdflabel[n++] = static_cast<unsigned char>(out_len);
    // Prefix and label form one length-prefixed string; a 6-byte prefix and a 7-byte label give
    // the byte 13.
    hkdflabel[n++] = static_cast<unsigned char>(prefix_len + label_len);
    // The copies are skipped for zero lengths because an unset prefix, label or context is a null
    // pointer, which memcpy must not receive.
    if (prefix_len > 0)
        std::memcpy(hkdflabel + n, prefix, prefix_len);
    n += prefix_len;
    if (label_len > 0)
        std::memcpy(hkdflabel + n, label, label_len);
    n += label_len;
    hkdflabel[n++] = static_cast<unsigned char>(context_len);
    if (context_len > 0)
        std::memcpy(hkdflabel + n, context, context_len);
    n += context_len;
    return hkdf_expand(md, secret, secret_len, hkdflabel, n, out, out_len);
}

// Accepts either a UTF-8 mode name, compared case-insensitively with the three names, or an
// integer from EXTRACT_AND_EXPAND to EXPAND_ONLY inclusive. Anything else returns 0 and leaves
// *mode unchanged.
int mode_from_param(const KVD_PARAM *p, int *mode)
{
    if (p->data_type == KVD_PARAM_UTF8_STRING) {
        const auto *s = static_cast<const char *>(p->data);
        if (strcasecmp(s, KVD_KDF_MODE_EXTRACT_AND_EXPAND) == 0)
            *mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
        else if (strcasecmp(s, KVD_KDF_MODE_EXTRACT_ONLY) == 0)
            *mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
        else if (strcasecmp(s, KVD_KDF_MODE_EXPAND_ONLY) == 0)
            *mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
        else
            return 0;
        return 1;
    }
    int n = 0;
    if (!KVD_PARAM_get_int(p, &n) || n < EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND
        || n > EVP_KDF_HKDF_MODE_EXPAND_ONLY)
        return 0;
    *mode = n;
    return 1;
}

// Traits type for Kdf: Tls13 false gives plain HKDF and true gives the TLS 1.3 KDF. It has no
// setup, so a fresh or reset context starts all zero.
template <bool Tls13>
struct Hkdf {
    using Ctx = Hkdf_ctx;

    static void clear(Ctx *c)
    {
        c->digest.reset();
        kvd::prov::free_octets(&c->salt, &c->salt_len);
        kvd::prov::free_octets(&c->key, &c->key_len, true);
        kvd::prov::free_octets(&c->prefix, &c->prefix_len);
        kvd::prov::free_octets(&c->label, &c->label_len);
        kvd::prov::free_octets(&c->data, &c->data_len);
        kvd::prov::free_octets(&c->info, &c->info_len);
    }

    // dst arrives zeroed from dupctx. The chain stops at the first failed duplication, and dupctx
    // then frees whatever was already copied into dst.
    static bool copy(Ctx *dst, const Ctx *src)
    {
        dst->provctx = src->provctx;
        dst->mode = src->mode;
        return dst->digest.copy_from(src->digest)
               && kvd::prov::dup_octets(&dst->salt, &dst->salt_len, src->salt, src->salt_len, false)
               && kvd::prov::dup_octets(&dst->key, &dst->key_len, src->key, src->key_len, true)
               && kvd::prov::dup_octets(&dst->prefix, &dst->prefix_len, src->prefix, src->prefix_len, false)
               && kvd::prov::dup_octets(&dst->label, &dst->label_len, src->label, src->label_len, false)
               && kvd::prov::dup_octets(&dst->data, &dst->data_len, src->data, src->data_len, false)
               && kvd::prov::dup_octets(&dst->info, &dst->info_len, src->info, src->info_len, false);
    }

    // Only extract-only has a fixed output, the digest-sized PRK; every other mode reports
    // SIZE_MAX, meaning any length. Without a digest it raises an error and reports 0.
    static size_t size(Ctx *c)
    {
        if (c->mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY)
            return SIZE_MAX;
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        return md_size(c->digest.md);
    }

    // Extract-only writes the PRK straight into key, so keylen must equal the digest size.
    // Expand-only treats key as the PRK. The default branch, taken by any other mode value,
    // extracts into a wiped stack PRK and then expands it.
    static int derive_hkdf(Ctx *c, unsigned char *key, size_t keylen)
    {
        const EVP_MD *md = c->digest.md;
        KVD_LIB_CTX *libctx = kvd::prov::libctx_of(c->provctx);
        switch (c->mode) {
        case EVP_KDF_HKDF_MODE_EXTRACT_ONLY:
            return hkdf_extract(libctx, md, c->salt, c->salt_len, c->key, c->key_len, key, keylen);
        case EVP_KDF_HKDF_MODE_EXPAND_ONLY:
            return hkdf_expand(md, c->key, c->key_len, c->info, c->info_len, key, keylen);
        default: {
            unsigned char prk[EVP_MAX_MD_SIZE];
            kvd::scope_exit wipe([&] { KORVID_cleanse(prk, sizeof(prk)); });
            const size_t prk_len = md_size(md);
            return hkdf_extract(libctx, md, c->salt, c->salt_len, c->key, c->key_len, prk, prk_len)
                   && hkdf_expand(md, prk, prk_len, c->info, c->info_len, key, keylen);
        }
        }
    }

    // Expand-only returns HKDF-Expand-Label(key, prefix || label, data, keylen). Otherwise it
    // extracts: the IKM is key, or digest-size zero bytes when no key is set. A set salt is first
    // replaced by Expand-Label(salt, prefix || label, Hash(""), digest size), and with no salt the
    // extract uses an empty one.
    static int derive_tls13(Ctx *c, unsigned char *key, size_t keylen)
    {
        const EVP_MD *md = c->digest.md;
        if (c->mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY)
            return expand_label(md, c->key, c->key_len, c->prefix, c->prefix_len, c->label, c->label_len,
                                c->data, c->data_len, key, keylen);
        const size_t dig = md_size(md);
        unsigned char zeros[EVP_MAX_MD_SIZE] = {}, salt[EVP_MAX_MD_SIZE], hash[EVP_MAX_MD_SIZE];
        kvd::scope_exit wipe([&] { KORVID_cleanse(salt, sizeof(salt)); });
        const unsigned char *ikm = c->key != nullptr ? c->key : zeros;
        const size_t ikm_len = c->key != nullptr ? c->key_len : dig;
        const unsigned char *use_salt = nullptr;
        size_t use_salt_len = 0;
        if (c->salt != nullptr) {
            unsigned int hlen = 0;
            // The hash of the empty message, hlen bytes long, is the context for deriving the
            // salt.
            if (!EVP_Digest(nullptr, 0, hash, &hlen, md, nullptr)
                || !expand_label(md, c->salt, c->salt_len, c->prefix, c->prefix_len, c->label, c->label_len,
                                 hash, hlen, salt, dig))
                return 0;
            use_salt = salt;
            use_salt_len = dig;
        }
        // The output is the PRK itself, so keylen must equal the digest size or hkdf_extract
        // rejects it.
        return hkdf_extract(kvd::prov::libctx_of(c->provctx), md, use_salt, use_salt_len, ikm, ikm_len, key,
                            keylen);
    }

    // Checks run in order: digest, nonzero length, then per variant. TLS 1.3 refuses
    // extract-and-expand and needs a key only to expand, since extract substitutes zeros. Plain
    // HKDF needs a key in every mode.
    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        if (keylen == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        if constexpr (Tls13) {
            if (c->mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY && c->mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_MODE);
                return 0;
            }
            if (c->mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY && c->key == nullptr) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_KEY);
                return 0;
            }
            return derive_tls13(c, key, keylen);
        } else {
            if (c->key == nullptr) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_KEY);
                return 0;
            }
            return derive_hkdf(c, key, keylen);
        }
    }

    // Parameters apply one after another, so a failure leaves the earlier ones in effect. Key and
    // salt replace their old values, while info goes through append_octets with the hkdf_max_info
    // limit. Prefix, label and data are read only in the TLS 1.3 variant.
    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        if (!c->digest.load_from_params(params, kvd::prov::libctx_of(c->provctx)))
            return 0;
        const KVD_PARAM *p;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_MODE)) != nullptr
            && !mode_from_param(p, &c->mode)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_MODE);
            return 0;
        }
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KEY)) != nullptr
            && !kvd::prov::set_octets(&c->key, &c->key_len, p, true))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SALT)) != nullptr
            && !kvd::prov::set_octets(&c->salt, &c->salt_len, p))
            return 0;
        if (!kvd::prov::append_octets(&c->info, &c->info_len, params, KVD_KDF_PARAM_INFO, hkdf_max_info))
            return 0;
        if constexpr (Tls13) {
            if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PREFIX)) != nullptr
                && !kvd::prov::set_octets(&c->prefix, &c->prefix_len, p))
                return 0;
            if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_LABEL)) != nullptr
                && !kvd::prov::set_octets(&c->label, &c->label_len, p))
                return 0;
            if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_DATA)) != nullptr
                && !kvd::prov::set_octets(&c->data, &c->data_len, p))
                return 0;
        }
        return 1;
    }

    // Mode is listed twice, as a string and as an integer, matching the two forms mode_from_param
    // accepts.
    static constexpr KVD_PARAM settable_hkdf[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_MODE, nullptr, 0),
        KVD_PARAM_int(KVD_KDF_PARAM_MODE, nullptr),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_INFO, nullptr, 0),
        KVD_PARAM_END,
    };
    static constexpr KVD_PARAM settable_tls13[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_MODE, nullptr, 0),
        KVD_PARAM_int(KVD_KDF_PARAM_MODE, nullptr),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_INFO, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_PREFIX, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_LABEL, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_DATA, nullptr, 0),
        KVD_PARAM_END,
    };
    static constexpr const KVD_PARAM *settable = Tls13 ? settable_tls13 : settable_hkdf;
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_hkdf_functions[] = KVD_KDF_TABLE(Hkdf<false>);
const KVD_DISPATCH_ENTRY kvd_tls1_3_kdf_functions[] = KVD_KDF_TABLE(Hkdf<true>);
