// SPDX-License-Identifier: Apache-2.0
/*
 * HMAC over the legacy HMAC context, with the TLS record mode: a 13-byte
 * header, then a CBC record whose MAC is computed without revealing the
 * record's true length.
 */
#include <climits>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/hmac.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/hmac.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/macs/mac_impl.h"
#include "providers/implementations/macs/macs.h"

namespace {

// Keeps its own copy of the key so the HMAC context can be re-keyed when the digest changes; a
// nonzero tls_data_size switches update and final to the TLS record mode.
struct Hmac {
    struct Ctx {
        void *provctx;
        HMAC_CTX *hmac;
        kvd::prov::Digest_holder digest;
        unsigned char *key; /* secure memory */
        // The key is allocated as keylen + 1 zeroed bytes, so even an empty key is non-null and a
        // null key means none was set.
        size_t keylen;
        // Zero selects plain HMAC; otherwise this is the largest record length that update
        // accepts.
        size_t tls_data_size;
        unsigned char tls_header[KVD_TLS_RECORD_HEADER_LEN];
        // Set once the header has arrived; the next update must then be the record.
        int tls_header_set;
        // Filled by update in TLS mode and handed out by final.
        unsigned char tls_mac_out[EVP_MAX_MD_SIZE];
        size_t tls_mac_out_size;
    };

    static bool setup(Ctx *c) { return (c->hmac = HMAC_CTX_new()) != nullptr; }

    static void clear(Ctx *c)
    {
        HMAC_CTX_free(c->hmac);
        c->digest.reset();
        kvd::prov::free_octets(&c->key, &c->keylen, true);
    }

    static bool copy(Ctx *dst, const Ctx *src)
    {
        std::memcpy(dst, src, sizeof(Ctx));
        // Owned pointers are cleared right after the raw copy so that a failure below never leaves
        // dst holding src's objects.
        dst->hmac = nullptr;
        dst->digest = {};
        dst->key = nullptr;
        dst->keylen = 0;
        if ((dst->hmac = HMAC_CTX_new()) == nullptr || !HMAC_CTX_copy(dst->hmac, src->hmac)
            || !dst->digest.copy_from(src->digest))
            return false;
        if (src->key != nullptr) {
            // Same keylen + 1 layout as setkey, which keeps a non-null key even for a zero-length
            // one.
            if ((dst->key = static_cast<unsigned char *>(KORVID_secure_zalloc(src->keylen + 1))) == nullptr)
                return false;
            std::memcpy(dst->key, src->key, src->keylen);
            dst->keylen = src->keylen;
        }
        return true;
    }

    static int setkey(Ctx *c, const unsigned char *key, size_t keylen)
    {
        // A digest must be loaded before any key, since HMAC_Init_ex is given both.
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        // HMAC_Init_ex takes an int length.
        if (keylen > INT_MAX) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        // When set_params re-keys with the stored key, key is c->key itself; freeing it first
        // would then copy from freed memory.
        if (c->key != key) {
            kvd::prov::free_octets(&c->key, &c->keylen, true);
            if ((c->key = static_cast<unsigned char *>(KORVID_secure_zalloc(keylen + 1))) == nullptr)
                return 0;
            if (keylen > 0)
                std::memcpy(c->key, key, keylen);
            c->keylen = keylen;
        }
        return HMAC_Init_ex(c->hmac, c->key, static_cast<int>(keylen), c->digest.md, nullptr);
    }

    static int init(Ctx *c, const unsigned char *key, size_t keylen)
    {
        // Each init discards any TLS header and MAC left from the previous record.
        c->tls_header_set = 0;
        c->tls_mac_out_size = 0;
        if (key != nullptr)
            return setkey(c, key, keylen);
        /* Without a key: the next message under the key already set, if there is one. */
        if (c->key == nullptr)
            return 1;
        return HMAC_Init_ex(c->hmac, nullptr, 0, nullptr, nullptr);
    }

    static int update(Ctx *c, const unsigned char *in, size_t inl)
    {
        if (c->tls_data_size == 0)
            return HMAC_Update(c->hmac, in, inl);
        // In TLS mode the first update must be exactly the header and the second is the whole
        // record, whose MAC is computed at once into tls_mac_out; HMAC_Update is never called.
        if (!c->tls_header_set) {
            if (inl != sizeof(c->tls_header))
                return 0;
            std::memcpy(c->tls_header, in, inl);
            c->tls_header_set = 1;
            return 1;
        }
        if (inl > c->tls_data_size || c->key == nullptr)
            return 0;
        return kvd_hmac_tls_record_mac(c->digest.md, c->key, c->keylen, c->tls_header, in, inl,
                                       c->tls_data_size, c->tls_mac_out, &c->tls_mac_out_size);
    }

    static int final(Ctx *c, unsigned char *out, size_t *outl, size_t outsize)
    {
        if (c->tls_data_size > 0) {
            // Fails when no record has been MACed since init.
            if (c->tls_mac_out_size == 0 || outsize < c->tls_mac_out_size)
                return 0;
            std::memcpy(out, c->tls_mac_out, c->tls_mac_out_size);
            *outl = c->tls_mac_out_size;
            return 1;
        }
        size_t size = HMAC_size(c->hmac);
        // outsize must hold the full HMAC size; the output is never truncated.
        if (size == 0 || outsize < size)
            return 0;
        unsigned int hlen = 0;
        if (!HMAC_Final(c->hmac, out, &hlen))
            return 0;
        *outl = hlen;
        return 1;
    }

    static int get_params(Ctx *c, KVD_PARAM params[])
    {
        KVD_PARAM *p = KVD_PARAM_locate(params, KVD_MAC_PARAM_SIZE);
        if (p != nullptr && !KVD_PARAM_set_size_t(p, HMAC_size(c->hmac)))
            return 0;
        p = KVD_PARAM_locate(params, KVD_MAC_PARAM_BLOCK_SIZE);
        if (p != nullptr) {
            int block = c->digest.md != nullptr ? EVP_MD_get_block_size(c->digest.md) : 0;
            if (!KVD_PARAM_set_int(p, block))
                return 0;
        }
        return 1;
    }

    // Only ever sets the flag: a value of 0 leaves a flag turned on earlier in place, and an
    // absent parameter succeeds.
    static int set_flag(Ctx *c, const KVD_PARAM params[], const char *key, unsigned long flag)
    {
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, key);
        if (p == nullptr)
            return 1;
        int on = 0;
        if (!KVD_PARAM_get_int(p, &on))
            return 0;
        if (on)
            HMAC_CTX_set_flags(c->hmac, flag);
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        // Looked up before loading so set_params knows whether this call changed the digest.
        const KVD_PARAM *pd = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_DIGEST);
        // The digest comes before the key because setkey fails without one.
        if (!c->digest.load_from_params(params, kvd::prov::libctx_of(c->provctx)))
            return 0;
        if (!set_flag(c, params, KVD_MAC_PARAM_DIGEST_NOINIT, EVP_MD_CTX_FLAG_NO_INIT)
            || !set_flag(c, params, KVD_MAC_PARAM_DIGEST_ONESHOT, EVP_MD_CTX_FLAG_ONESHOT))
            return 0;
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_KEY);
        // A new key wins over re-keying; a key that is not an octet string is refused without an
        // error being raised.
        if (p != nullptr) {
            if (p->data_type != KVD_PARAM_OCTET_STRING)
                return 0;
            if (!setkey(c, static_cast<const unsigned char *>(p->data), p->data_size))
                return 0;
        } else if (pd != nullptr && c->key != nullptr && !setkey(c, c->key, c->keylen)) {
            /* A new digest under the key already given. */
            return 0;
        }
        // Set after the key; 0 here returns update and final to plain HMAC.
        p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_TLS_DATA_SIZE);
        if (p != nullptr && !KVD_PARAM_get_size_t(p, &c->tls_data_size))
            return 0;
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_MAC_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_MAC_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_KEY, nullptr, 0),
        KVD_PARAM_int(KVD_MAC_PARAM_DIGEST_NOINIT, nullptr),
        KVD_PARAM_int(KVD_MAC_PARAM_DIGEST_ONESHOT, nullptr),
        KVD_PARAM_size_t(KVD_MAC_PARAM_TLS_DATA_SIZE, nullptr),
        KVD_PARAM_END,
    };
    static constexpr KVD_PARAM gettable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_int(KVD_MAC_PARAM_BLOCK_SIZE, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_hmac_functions[] = {KVD_MAC_FUNCTIONS(Hmac), KVD_DISPATCH_END};
