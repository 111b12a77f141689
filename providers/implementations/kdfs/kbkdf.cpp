// SPDX-License-Identifier: Apache-2.0
/* KBKDF (SP 800-108) in counter and feedback mode over HMAC or CMAC. */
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

// Derives keys by SP 800-108 in counter or feedback mode over HMAC or CMAC, as one Kdf traits
// type. set_params fetches the named MAC and forwards digest, cipher and properties to its
// context. It also stores the key, the label (from salt), the context (from info), the IV (from
// seed) and two flags. derive keys the MAC once, then for each block MACs a duplicate over
// [K(i-1)] || counter || label || [0x00] || context || [L]. Blocks are appended until keylen bytes
// are written, and the output is wiped if any step fails.
enum class Kbkdf_mode { counter, feedback };

struct Kbkdf {
    struct Ctx {
        void *provctx;
        EVP_MAC_CTX *mac; /* configured with its digest or cipher, not yet keyed */
        Kbkdf_mode mode;
        // ki is the MAC key; iv is used only in feedback mode, as K(0).
        unsigned char *ki, *label, *context, *iv;
        size_t ki_len, label_len, context_len, iv_len;
        // When nonzero, these add the 4-byte length L and the zero separator byte to each block's
        // MAC input.
        int use_l, use_separator;
    };

    // Run by newctx and reset: counter mode, with L and the separator both included.
    static bool setup(Ctx *c)
    {
        c->use_l = 1;
        c->use_separator = 1;
        c->mode = Kbkdf_mode::counter;
        return true;
    }

    static void clear(Ctx *c)
    {
        EVP_MAC_CTX_free(c->mac);
        c->mac = nullptr;
        kvd::prov::free_octets(&c->ki, &c->ki_len, true);
        kvd::prov::free_octets(&c->label, &c->label_len);
        kvd::prov::free_octets(&c->context, &c->context_len);
        kvd::prov::free_octets(&c->iv, &c->iv_len);
    }

    // The MAC context is duplicated only when the source has one; otherwise dst->mac stays null
    // from the zeroed allocation.
    static bool copy(Ctx *dst, const Ctx *src)
    {
        dst->provctx = src->provctx;
        dst->mode = src->mode;
        dst->use_l = src->use_l;
        dst->use_separator = src->use_separator;
        if (src->mac != nullptr && (dst->mac = EVP_MAC_CTX_dup(src->mac)) == nullptr)
            return false;
        return kvd::prov::dup_octets(&dst->ki, &dst->ki_len, src->ki, src->ki_len, true)
               && kvd::prov::dup_octets(&dst->label, &dst->label_len, src->label, src->label_len, false)
               && kvd::prov::dup_octets(&dst->context, &dst->context_len, src->context, src->context_len,
                                        false)
               && kvd::prov::dup_octets(&dst->iv, &dst->iv_len, src->iv, src->iv_len, false);
    }

    static size_t size(Ctx *) { return SIZE_MAX; }

    // Needs a MAC, a key and a nonzero length. From the next scope_exit on, any early return wipes
    // the whole output buffer.
    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (c->mac == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MAC);
            return 0;
        }
        if (c->ki == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_KEY);
            return 0;
        }
        if (keylen == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        kvd::scope_exit wipe_key([&] { KORVID_cleanse(key, keylen); });
        // Keys c->mac in place on each derive; the blocks below use duplicates, so this keyed
        // state is reused for every block.
        if (!EVP_MAC_init(c->mac, c->ki, c->ki_len, nullptr))
            return 0;
        // h is the MAC output size, and k_i can hold at most EVP_MAX_MD_SIZE bytes.
        const size_t h = EVP_MAC_CTX_get_mac_size(c->mac);
        if (h == 0 || h > EVP_MAX_MD_SIZE)
            return 0;
        // A feedback IV must be empty or exactly one MAC output long.
        if (c->mode == Kbkdf_mode::feedback && c->iv_len != 0 && c->iv_len != h) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_SEED_LENGTH);
            return 0;
        }
        // L is the output length in bits, written as the low 32 bits in big-endian order: keylen
        // 32 gives 256, or 00 00 01 00.
        const uint64_t bits = static_cast<uint64_t>(keylen) * 8;
        const unsigned char l_be[4] = {
            static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
            static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
        static constexpr unsigned char zero = 0;
        unsigned char k_i[EVP_MAX_MD_SIZE];
        kvd::scope_exit wipe([&] { KORVID_cleanse(k_i, sizeof(k_i)); });
        // In feedback mode, K(0) is the IV; in counter mode, nothing precedes the counter.
        size_t k_i_len = c->mode == Kbkdf_mode::feedback ? c->iv_len : 0;
        if (k_i_len > 0)
            std::memcpy(k_i, c->iv, k_i_len);
        size_t done = 0;
        // The 32-bit big-endian counter starts at 1, and the block count is keylen/h rounded up.
        // With HMAC-SHA256 (h = 32), keylen 40 takes 2 blocks, the second cut to 8 bytes.
        for (uint32_t i = 1; done < keylen; i++) {
            const unsigned char ctr[4] = {static_cast<unsigned char>(i >> 24),
                                          static_cast<unsigned char>(i >> 16),
                                          static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
            // Each block MACs a copy, so c->mac keeps its freshly keyed state for the next block.
            kvd::unique_ptr<EVP_MAC_CTX, EVP_MAC_CTX_free> m(EVP_MAC_CTX_dup(c->mac));
            size_t written = 0;
            if (m.get() == nullptr || (k_i_len > 0 && !EVP_MAC_update(m.get(), k_i, k_i_len))
                || !EVP_MAC_update(m.get(), ctr, 4) || !EVP_MAC_update(m.get(), c->label, c->label_len)
                || (c->use_separator && !EVP_MAC_update(m.get(), &zero, 1))
                || !EVP_MAC_update(m.get(), c->context, c->context_len)
                || (c->use_l && !EVP_MAC_update(m.get(), l_be, 4))
                || !EVP_MAC_final(m.get(), k_i, &written, sizeof(k_i)))
                return 0;
            // Feedback mode chains the whole previous output into the next block; in counter mode
            // k_i_len stays 0.
            if (c->mode == Kbkdf_mode::feedback)
                k_i_len = written;
            const size_t take = keylen - done < written ? keylen - done : written;
            std::memcpy(key + done, k_i, take);
            done += take;
        }
        wipe_key.release();
        return 1;
    }

    // Accepts only HMAC or CMAC, with an optional properties query; an absent MAC parameter
    // changes nothing. The old context is freed only after a successful fetch. It is then replaced
    // by a new, unconfigured one, so any earlier digest or cipher must be sent again, and
    // set_params forwards those from the same call right after.
    static int set_mac(Ctx *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_MAC);
        if (p == nullptr)
            return 1;
        const char *name = nullptr;
        if (!KVD_PARAM_get_utf8_string_ptr(p, &name))
            return 0;
        if (strcasecmp(name, "HMAC") != 0 && strcasecmp(name, "CMAC") != 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_MAC);
            return 0;
        }
        const KVD_PARAM *pq = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PROPERTIES);
        const char *propq = nullptr;
        if (pq != nullptr && !KVD_PARAM_get_utf8_string_ptr(pq, &propq))
            return 0;
        kvd::unique_ptr<EVP_MAC, EVP_MAC_free> mac(
            EVP_MAC_fetch(kvd::prov::libctx_of(c->provctx), name, propq));
        if (mac.get() == nullptr)
            return 0;
        EVP_MAC_CTX_free(c->mac);
        c->mac = EVP_MAC_CTX_new(mac.get());
        return c->mac != nullptr;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        if (!set_mac(c, params))
            return 0;
        /* The MAC takes its own "digest", "cipher" and "properties". */
        if (c->mac != nullptr) {
            // Room for the three forwarded parameters plus the end marker.
            KVD_PARAM sub[4];
            size_t n = 0;
            for (const char *k : {KVD_KDF_PARAM_DIGEST, KVD_KDF_PARAM_CIPHER, KVD_KDF_PARAM_PROPERTIES}) {
                const KVD_PARAM *p = KVD_PARAM_locate_const(params, k);
                if (p != nullptr)
                    sub[n++] = *p;
            }
            sub[n] = KVD_PARAM_construct_end();
            if (n > 0 && !kvd_evp_mac_ctx_set_params_strict(c->mac, sub))
                return 0;
        }
        const KVD_PARAM *p;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_MODE)) != nullptr) {
            const char *mode = nullptr;
            if (!KVD_PARAM_get_utf8_string_ptr(p, &mode))
                return 0;
            const size_t len = std::strlen(mode);
            // Any nonempty, case-insensitive prefix selects a mode: "Count" gives counter and "fe"
            // gives feedback. Longer strings such as "counters" and the empty string are rejected.
            if (len > 0 && strncasecmp(mode, "counter", len) == 0 && len <= 7) {
                c->mode = Kbkdf_mode::counter;
            } else if (len > 0 && strncasecmp(mode, "feedback", len) == 0 && len <= 8) {
                c->mode = Kbkdf_mode::feedback;
            } else {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_MODE);
                return 0;
            }
        }
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KEY)) != nullptr
            && !kvd::prov::set_octets(&c->ki, &c->ki_len, p, true))
            return 0;
        // Salt fills the label, info the context and seed the IV, each replacing any earlier
        // value.
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SALT)) != nullptr
            && !kvd::prov::set_octets(&c->label, &c->label_len, p))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_INFO)) != nullptr
            && !kvd::prov::set_octets(&c->context, &c->context_len, p))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SEED)) != nullptr
            && !kvd::prov::set_octets(&c->iv, &c->iv_len, p))
            return 0;
        // Read as ints; zero leaves that field out of the MAC input.
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KBKDF_USE_L)) != nullptr
            && !KVD_PARAM_get_int(p, &c->use_l))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KBKDF_USE_SEPARATOR)) != nullptr
            && !KVD_PARAM_get_int(p, &c->use_separator))
            return 0;
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_octet_string(KVD_KDF_PARAM_INFO, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SEED, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_CIPHER, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_MAC, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_MODE, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_int(KVD_KDF_PARAM_KBKDF_USE_L, nullptr),
        KVD_PARAM_int(KVD_KDF_PARAM_KBKDF_USE_SEPARATOR, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_kbkdf_functions[] = KVD_KDF_TABLE(Kbkdf);
