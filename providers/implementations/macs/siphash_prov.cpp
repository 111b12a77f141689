// SPDX-License-Identifier: Apache-2.0
/* SipHash as a MAC: a 16-byte key, 8 or 16 bytes out, the round counts as parameters. */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/siphash.h"
#include "providers/common/proverr.h"
#include "providers/implementations/macs/mac_impl.h"
#include "providers/implementations/macs/macs.h"

namespace {

// SipHash traits for the MAC template. siphash is the running state, and keyed is a snapshot of it
// taken right after keying, so a keyless init can start a new message with the same key.
struct Siphash {
    struct Ctx {
        void *provctx;
        SIPHASH siphash;
        SIPHASH keyed; /* the state right after keying, for a restart without a key */
        int have_key;
        // The round counts are read only when a key is set. Zero means unset, and get_params
        // reports the library defaults in that case.
        unsigned int crounds, drounds;
    };

    static void clear(Ctx *) {}
    static bool copy(Ctx *dst, const Ctx *src)
    {
        std::memcpy(dst, src, sizeof(Ctx));
        return true;
    }

    static int setkey(Ctx *c, const unsigned char *key, size_t keylen)
    {
        if (keylen != SIPHASH_KEY_SIZE) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        // Round counts set after this call do not affect the state until the next key.
        if (!kvd_siphash_init(&c->siphash, key, static_cast<int>(c->crounds), static_cast<int>(c->drounds)))
            return 0;
        // A plain struct copy of the freshly keyed state.
        c->keyed = c->siphash;
        c->have_key = 1;
        return 1;
    }

    static int init(Ctx *c, const unsigned char *key, size_t keylen)
    {
        if (key != nullptr)
            return setkey(c, key, keylen);
        // A keyless restart needs a key from an earlier init or from the KEY parameter. It
        // discards absorbed data by restoring the snapshot.
        if (!c->have_key)
            return 0;
        c->siphash = c->keyed;
        return 1;
    }

    static int update(Ctx *c, const unsigned char *in, size_t inl)
    {
        // Zero-length input never reaches the library.
        if (inl > 0)
            kvd_siphash_update(&c->siphash, in, inl);
        return 1;
    }

    static size_t out_size(const Ctx *c)
    {
        size_t s = kvd_siphash_hash_size(&c->siphash);
        // A hash size of 0 is treated as not chosen, so an unset size yields
        // SIPHASH_MAX_DIGEST_SIZE bytes.
        return s == 0 ? SIPHASH_MAX_DIGEST_SIZE : s;
    }

    static int final(Ctx *c, unsigned char *out, size_t *outl, size_t outsize)
    {
        // The required buffer length follows the current hash size, including a size set after
        // init.
        const size_t hlen = out_size(c);
        if (!c->have_key || outsize < hlen)
            return 0;
        *outl = hlen;
        // outl is written before the library call, so it holds hlen even when that call fails.
        return kvd_siphash_final(&c->siphash, out, hlen);
    }

    static int get_params(Ctx *c, KVD_PARAM params[])
    {
        KVD_PARAM *p;
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_SIZE)) != nullptr
            && !KVD_PARAM_set_size_t(p, out_size(c)))
            return 0;
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_C_ROUNDS)) != nullptr
            && !KVD_PARAM_set_uint(p, c->crounds == 0 ? SIPHASH_C_ROUNDS : c->crounds))
            return 0;
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_D_ROUNDS)) != nullptr
            && !KVD_PARAM_set_uint(p, c->drounds == 0 ? SIPHASH_D_ROUNDS : c->drounds))
            return 0;
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p;
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_SIZE)) != nullptr) {
            size_t size = 0;
            // The size is applied to both the live state and the snapshot, so a later keyless
            // restart keeps it.
            if (!KVD_PARAM_get_size_t(p, &size) || !kvd_siphash_set_hash_size(&c->siphash, size)
                || !kvd_siphash_set_hash_size(&c->keyed, size))
                return 0;
        }
        // The rounds are read before the key in the same call, so a key given alongside them is
        // set up with the new counts.
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_C_ROUNDS)) != nullptr
            && !KVD_PARAM_get_uint(p, &c->crounds))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_D_ROUNDS)) != nullptr
            && !KVD_PARAM_get_uint(p, &c->drounds))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_KEY)) != nullptr) {
            if (p->data_type != KVD_PARAM_OCTET_STRING)
                return 0;
            // The key is handled last, and its result is returned directly.
            return setkey(c, static_cast<const unsigned char *>(p->data), p->data_size);
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_KEY, nullptr, 0),
        KVD_PARAM_uint(KVD_MAC_PARAM_C_ROUNDS, nullptr),
        KVD_PARAM_uint(KVD_MAC_PARAM_D_ROUNDS, nullptr),
        KVD_PARAM_END,
    };
    static constexpr KVD_PARAM gettable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_uint(KVD_MAC_PARAM_C_ROUNDS, nullptr),
        KVD_PARAM_uint(KVD_MAC_PARAM_D_ROUNDS, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_siphash_functions[] = {KVD_MAC_FUNCTIONS(Siphash), KVD_DISPATCH_END};
