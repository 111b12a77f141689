// SPDX-License-Identifier: Apache-2.0
/*
 * The Keccak digests: SHA-3 (pad 0x06), SHAKE (pad 0x1F) and the KMAC
 * digests (pad 0x04). newctx fixes rate, pad and output length; init only
 * empties the sponge, so an output length set through "xoflen" survives it.
 */
#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/sha3.h"
#include "providers/common/proverr.h"
#include "providers/implementations/digests/digest_impl.h"
#include "providers/implementations/digests/digests.h"

namespace {

enum class Kind { sha3, shake, kmac };

template <Kind K, size_t Bits>
struct Keccak {
    using Ctx = KECCAK1600_CTX;
    static constexpr size_t block = (KECCAK1600_WIDTH - 2 * Bits) / 8;
    static constexpr size_t size = K == Kind::kmac ? 2 * Bits / 8 : Bits / 8;
    static constexpr unsigned long flags =
        K == Kind::sha3 ? KVD_DIGEST_FLAG_ALGID_ABSENT : KVD_DIGEST_FLAG_XOF;
    static constexpr unsigned char pad = K == Kind::sha3 ? 0x06 : K == Kind::shake ? 0x1F : 0x04;
    static constexpr const char *engine_family = "keccak";

    static int setup(Ctx *c)
    {
        if constexpr (K == Kind::kmac)
            return kvd_keccak_kmac_init(c, pad, Bits);
        else
            return kvd_sha3_init(c, pad, Bits);
    }
    static int init(Ctx *c)
    {
        kvd_sha3_reset(c);
        return 1;
    }
    static int update(Ctx *c, const unsigned char *p, size_t n) { return kvd_sha3_update(c, p, n); }

    /*
     * The output is the context's current length, which "xoflen" may have
     * raised past the size the caller passes: that caller has no room for it.
     */
    static int final_xof(Ctx *c, unsigned char *out, size_t *outl, size_t outsz)
    {
        if (outsz > 0) {
            if (outsz < c->md_size || !kvd_sha3_final(out, c))
                return 0;
        }
        *outl = c->md_size;
        return 1;
    }
};

/* SHAKE and the KMAC digests: "xoflen" replaces the output length. */
template <Kind K, size_t Bits>
struct KeccakXof : Keccak<K, Bits> {
    static int set_ctx_params(KECCAK1600_CTX *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_DIGEST_PARAM_XOFLEN);
        if (p != nullptr && !KVD_PARAM_get_size_t(p, &c->md_size)) {
            KVD_RAISE_FN(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER, "shake_set_ctx_params");
            return 0;
        }
        return 1;
    }
    static constexpr KVD_PARAM settable_list[] = {
        KVD_PARAM_size_t(KVD_DIGEST_PARAM_XOFLEN, nullptr),
        KVD_PARAM_END,
    };
    static constexpr const KVD_PARAM *settable = settable_list;
};

using Sha3_224 = Keccak<Kind::sha3, 224>;
using Sha3_256 = Keccak<Kind::sha3, 256>;
using Sha3_384 = Keccak<Kind::sha3, 384>;
using Sha3_512 = Keccak<Kind::sha3, 512>;
using Shake128 = KeccakXof<Kind::shake, 128>;
using Shake256 = KeccakXof<Kind::shake, 256>;
using Kmac128 = KeccakXof<Kind::kmac, 128>;
using Kmac256 = KeccakXof<Kind::kmac, 256>;

} // namespace

#define KVD_XOF_TABLE(T)                                                                                     \
    {                                                                                                        \
        KVD_DIGEST_FUNCTIONS(T), KVD_DIGEST_SETTABLE_FUNCTIONS(T), KVD_DISPATCH_END                          \
    }

const KVD_DISPATCH_ENTRY kvd_sha3_224_functions[] = {KVD_DIGEST_FUNCTIONS(Sha3_224), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha3_256_functions[] = {KVD_DIGEST_FUNCTIONS(Sha3_256), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha3_384_functions[] = {KVD_DIGEST_FUNCTIONS(Sha3_384), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha3_512_functions[] = {KVD_DIGEST_FUNCTIONS(Sha3_512), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_shake_128_functions[] = KVD_XOF_TABLE(Shake128);
const KVD_DISPATCH_ENTRY kvd_shake_256_functions[] = KVD_XOF_TABLE(Shake256);
const KVD_DISPATCH_ENTRY kvd_keccak_kmac_128_functions[] = KVD_XOF_TABLE(Kmac128);
const KVD_DISPATCH_ENTRY kvd_keccak_kmac_256_functions[] = KVD_XOF_TABLE(Kmac256);
