// SPDX-License-Identifier: Apache-2.0
/* Poly1305 as a MAC: a one-time key of 32 bytes, a 16-byte tag. */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/poly1305.h"
#include "providers/common/proverr.h"
#include "providers/implementations/macs/mac_impl.h"
#include "providers/implementations/macs/macs.h"

namespace {

// Poly1305 traits for the MAC template. poly holds the keyed state, and updated records whether
// message data has been absorbed since keying.
struct Poly1305 {
    struct Ctx {
        void *provctx;
        int updated; /* data has gone in since the key */
        POLY1305 poly;
    };

    // The context holds nothing outside itself to release; the template wipes it afterwards.
    static void clear(Ctx *) {}
    static bool copy(Ctx *dst, const Ctx *src)
    {
        // Since clear releases nothing, a byte copy is the whole duplicate.
        std::memcpy(dst, src, sizeof(Ctx));
        return true;
    }

    static int setkey(Ctx *c, const unsigned char *key, size_t keylen)
    {
        // The key must be exactly POLY1305_KEY_SIZE bytes; any other length raises an error.
        if (keylen != POLY1305_KEY_SIZE) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        kvd_poly1305_init(&c->poly, key);
        // Resetting updated allows a keyless init again until data arrives.
        c->updated = 0;
        return 1;
    }

    static int init(Ctx *c, const unsigned char *key, size_t keylen)
    {
        // A keyless init succeeds only if poly.fns is set and no data has gone in. A zeroed
        // context lacks fns until a key is loaded. This path leaves the state untouched.
        if (key != nullptr)
            return setkey(c, key, keylen);
        /* The key is one-time: a restart without one may only precede any data. */
        return c->poly.fns != nullptr && !c->updated;
    }

    static int update(Ctx *c, const unsigned char *in, size_t inl)
    {
        // An empty update does not set updated, so a later keyless init is still accepted.
        if (inl == 0)
            return 1;
        c->updated = 1;
        kvd_poly1305_update(&c->poly, in, inl);
        return 1;
    }

    static int final(Ctx *c, unsigned char *out, size_t *outl, size_t outsize)
    {
        // Rejects a short buffer or a context that was never keyed, without raising an error.
        if (outsize < POLY1305_DIGEST_SIZE || c->poly.fns == nullptr)
            return 0;
        kvd_poly1305_final(&c->poly, out);
        c->updated = 0;
        *outl = POLY1305_DIGEST_SIZE;
        return 1;
    }

    static int get_params(Ctx *, KVD_PARAM params[])
    {
        KVD_PARAM *p = KVD_PARAM_locate(params, KVD_MAC_PARAM_SIZE);
        // The size is fixed, so the context goes unused; this lets method_get_params pass a null
        // one.
        return p == nullptr || KVD_PARAM_set_size_t(p, POLY1305_DIGEST_SIZE);
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_KEY);
        if (p == nullptr)
            return 1;
        if (p->data_type != KVD_PARAM_OCTET_STRING)
            return 0;
        // A key given as a parameter takes effect at once and resets updated, as init does.
        return setkey(c, static_cast<const unsigned char *>(p->data), p->data_size);
    }

    static int method_get_params(KVD_PARAM params[]) { return get_params(nullptr, params); }
    static const KVD_PARAM *method_gettable(void *) { return gettable; }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_octet_string(KVD_MAC_PARAM_KEY, nullptr, 0),
        KVD_PARAM_END,
    };
    static constexpr KVD_PARAM gettable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_poly1305_functions[] = {
    KVD_MAC_FUNCTIONS(Poly1305),
    KVD_DISPATCH_FN(KVD_FUNC_MAC_GET_PARAMS, &Poly1305::method_get_params),
    KVD_DISPATCH_FN(KVD_FUNC_MAC_GETTABLE_PARAMS, &Poly1305::method_gettable),
    KVD_DISPATCH_END,
};
