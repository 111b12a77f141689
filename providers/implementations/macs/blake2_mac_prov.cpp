// SPDX-License-Identifier: Apache-2.0
/* Keyed BLAKE2b and BLAKE2s (RFC 7693) as MACs, one template over the two. */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "crypto/internal/blake2.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/implementations/macs/mac_impl.h"
#include "providers/implementations/macs/macs.h"

namespace {

// Binds the BLAKE2b sizes and functions under fixed names so Blake2Mac can use either variant
// without branches.
struct B2b {
    using State = BLAKE2B_CTX;
    using Param = BLAKE2B_PARAM;
    static constexpr size_t out = BLAKE2B_OUTBYTES, keybytes = BLAKE2B_KEYBYTES, salt = BLAKE2B_SALTBYTES,
                            personal = BLAKE2B_PERSONALBYTES, block = BLAKE2B_BLOCKBYTES;
    static constexpr auto param_init = kvd_blake2b_param_init;
    static constexpr auto set_digest_length = kvd_blake2b_param_set_digest_length;
    static constexpr auto set_key_length = kvd_blake2b_param_set_key_length;
    static constexpr auto set_personal = kvd_blake2b_param_set_personal;
    static constexpr auto set_salt = kvd_blake2b_param_set_salt;
    static constexpr auto init_key = kvd_blake2b_init_key;
    static constexpr auto update = kvd_blake2b_update;
    static constexpr auto final = kvd_blake2b_final;
};

// The same bindings for BLAKE2s.
struct B2s {
    using State = BLAKE2S_CTX;
    using Param = BLAKE2S_PARAM;
    static constexpr size_t out = BLAKE2S_OUTBYTES, keybytes = BLAKE2S_KEYBYTES, salt = BLAKE2S_SALTBYTES,
                            personal = BLAKE2S_PERSONALBYTES, block = BLAKE2S_BLOCKBYTES;
    static constexpr auto param_init = kvd_blake2s_param_init;
    static constexpr auto set_digest_length = kvd_blake2s_param_set_digest_length;
    static constexpr auto set_key_length = kvd_blake2s_param_set_key_length;
    static constexpr auto set_personal = kvd_blake2s_param_set_personal;
    static constexpr auto set_salt = kvd_blake2s_param_set_salt;
    static constexpr auto init_key = kvd_blake2s_init_key;
    static constexpr auto update = kvd_blake2s_update;
    static constexpr auto final = kvd_blake2s_final;
};

// params gathers the key length, digest length, personalisation and salt. init hands params and
// key to init_key, so settings made after init only take effect at the next init.
template <class B>
struct Blake2Mac {
    // Holds no pointers, which lets copy duplicate it, running state included, with one memcpy.
    struct Ctx {
        void *provctx;
        typename B::State state;
        typename B::Param params;
        // Zero-padded to the full keybytes; key_length in params says how much of it is the key.
        unsigned char key[B::keybytes];
    };

    // param_init supplies default settings; a key must still be set before init succeeds.
    static bool setup(Ctx *c)
    {
        B::param_init(&c->params);
        return true;
    }
    static void clear(Ctx *) {}
    // Copies the state mid-message, so the copy can be finished separately from the original.
    static bool copy(Ctx *dst, const Ctx *src)
    {
        std::memcpy(dst, src, sizeof(Ctx));
        return true;
    }

    // Zero-fills first so a shorter key replacing a longer one leaves none of the old bytes; a
    // keylen of 0 or above keybytes is rejected.
    static int setkey(Ctx *c, const unsigned char *key, size_t keylen)
    {
        if (keylen < 1 || keylen > B::keybytes) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        std::memset(c->key, 0, sizeof(c->key));
        std::memcpy(c->key, key, keylen);
        B::set_key_length(&c->params, static_cast<uint8_t>(keylen));
        return 1;
    }

    static int init(Ctx *c, const unsigned char *key, size_t keylen)
    {
        if (key != nullptr && !setkey(c, key, keylen))
            return 0;
        // A key_length of 0 means no key: init fails rather than start an unkeyed hash.
        if (c->params.key_length == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_NO_KEY_SET);
            return 0;
        }
        return B::init_key(&c->state, &c->params, c->key);
    }

    static int update(Ctx *c, const unsigned char *in, size_t inl)
    {
        // Empty input succeeds without touching the state.
        return inl == 0 || B::update(&c->state, in, inl);
    }

    // Needs room for the configured digest length, and *outl is set before final runs, whatever
    // final returns.
    static int final(Ctx *c, unsigned char *out, size_t *outl, size_t outsize)
    {
        if (outsize < c->params.digest_length)
            return 0;
        *outl = c->params.digest_length;
        return B::final(out, &c->state);
    }

    static int get_params(Ctx *c, KVD_PARAM params[])
    {
        KVD_PARAM *p;
        // SIZE reports the configured output length, not the maximum.
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_SIZE)) != nullptr
            && !KVD_PARAM_set_size_t(p, c->params.digest_length))
            return 0;
        // BLOCK_SIZE is the variant's fixed block size, independent of any setting.
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_BLOCK_SIZE)) != nullptr
            && !KVD_PARAM_set_size_t(p, B::block))
            return 0;
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p;
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_SIZE)) != nullptr) {
            size_t size = 0;
            // Values outside 1 to B::out are rejected before being narrowed to uint8_t.
            if (!KVD_PARAM_get_size_t(p, &size) || size < 1 || size > B::out) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_NOT_XOF_OR_INVALID_LENGTH);
                return 0;
            }
            B::set_digest_length(&c->params, static_cast<uint8_t>(size));
        }
        // The key is stored here and takes effect at the next init.
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_KEY)) != nullptr) {
            if (p->data_type != KVD_PARAM_OCTET_STRING
                || !setkey(c, static_cast<const unsigned char *>(p->data), p->data_size))
                return 0;
        }
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_CUSTOM)) != nullptr) {
            // Any length up to B::personal is accepted, including 0.
            if (p->data_type != KVD_PARAM_OCTET_STRING || p->data_size > B::personal) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_CUSTOM_LENGTH);
                return 0;
            }
            B::set_personal(&c->params, static_cast<const uint8_t *>(p->data), p->data_size);
        }
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_SALT)) != nullptr) {
            // The same rule applies to the salt, up to B::salt bytes.
            if (p->data_type != KVD_PARAM_OCTET_STRING || p->data_size > B::salt) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
                return 0;
            }
            B::set_salt(&c->params, static_cast<const uint8_t *>(p->data), p->data_size);
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_CUSTOM, nullptr, 0),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_SALT, nullptr, 0),
        KVD_PARAM_END,
    };
    static constexpr KVD_PARAM gettable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_size_t(KVD_MAC_PARAM_BLOCK_SIZE, nullptr),
        KVD_PARAM_END,
    };
};

using Blake2b = Blake2Mac<B2b>;
using Blake2s = Blake2Mac<B2s>;

} // namespace

// One dispatch table per variant, both built from the same template.
const KVD_DISPATCH_ENTRY kvd_blake2bmac_functions[] = {KVD_MAC_FUNCTIONS(Blake2b), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_blake2smac_functions[] = {KVD_MAC_FUNCTIONS(Blake2s), KVD_DISPATCH_END};
