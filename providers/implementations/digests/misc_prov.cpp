// SPDX-License-Identifier: Apache-2.0
/*
 * The digests other than SHA-2 and the Keccak family: BLAKE2, SM3, MD5 and
 * MD5-SHA1 (default provider); MD4, MDC-2, RIPEMD-160 and Whirlpool (legacy
 * provider). MD5-SHA1 and MDC-2 take one extra parameter each.
 */
#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/md4.h>
#include <korvid/md5.h>
#include <korvid/mdc2.h>
#include <korvid/params.h>
#include <korvid/ripemd.h>
#include <korvid/whrlpool.h>

#include "crypto/internal/blake2.h"
#include "crypto/internal/err.h"
#include "crypto/internal/md5_sha1.h"
#include "crypto/internal/sha.h"
#include "crypto/internal/sm3.h"
#include "providers/common/proverr.h"
#include "providers/implementations/digests/digest_impl.h"
#include "providers/implementations/digests/digests.h"
#include "providers/implementations/digests/ssl3_ms.h"

namespace {

/* A digest whose low-level init, update and final fit the traits directly. */
template <class C, size_t Block, size_t Size, int (*Init)(C *), int (*Update)(C *, const void *, size_t),
          int (*Final)(unsigned char *, C *)>
struct Plain {
    using Ctx = C;
    // Reported by get_params through Digest<T>. A flags value of 0 means neither the ALGID-absent
    // flag used by SHA-2 nor the XOF flag.
    static constexpr size_t block = Block, size = Size;
    static constexpr unsigned long flags = 0;
    // Init, update and final are forwarded as they are, so the low-level return value is exactly
    // what Digest<T> hands back.
    static int init(Ctx *c) { return Init(c); }
    // The unsigned char pointer converts implicitly to the const void pointer that the low-level
    // update takes.
    static int update(Ctx *c, const unsigned char *p, size_t n) { return Update(c, p, n); }
    static int final(unsigned char *md, Ctx *c) { return Final(md, c); }
};

// Fills a default parameter block and starts the state from it. The && skips kvd_blake2s_init and
// returns 0 when the parameter step fails.
int blake2s256_init(BLAKE2S_CTX *c)
{
    BLAKE2S_PARAM P;
    return kvd_blake2s_param_init(&P) && kvd_blake2s_init(c, &P);
}

// Does the same as blake2s256_init for the BLAKE2b context and parameter types.
int blake2b512_init(BLAKE2B_CTX *c)
{
    BLAKE2B_PARAM P;
    return kvd_blake2b_param_init(&P) && kvd_blake2b_init(c, &P);
}

using Blake2s256 = Plain<BLAKE2S_CTX, BLAKE2S_BLOCKBYTES, BLAKE2S_OUTBYTES, blake2s256_init,
                         kvd_blake2s_update, kvd_blake2s_final>;
using Blake2b512 = Plain<BLAKE2B_CTX, BLAKE2B_BLOCKBYTES, BLAKE2B_OUTBYTES, blake2b512_init,
                         kvd_blake2b_update, kvd_blake2b_final>;
using Sm3 = Plain<SM3_CTX, SM3_CBLOCK, SM3_DIGEST_LENGTH, kvd_sm3_init, kvd_sm3_update, kvd_sm3_final>;
using Md5 = Plain<MD5_CTX, MD5_CBLOCK, MD5_DIGEST_LENGTH, MD5_Init, MD5_Update, MD5_Final>;
using Md4 = Plain<MD4_CTX, MD4_CBLOCK, MD4_DIGEST_LENGTH, MD4_Init, MD4_Update, MD4_Final>;
using Ripemd160 = Plain<RIPEMD160_CTX, RIPEMD160_CBLOCK, RIPEMD160_DIGEST_LENGTH, RIPEMD160_Init,
                        RIPEMD160_Update, RIPEMD160_Final>;
using Whirlpool = Plain<WHIRLPOOL_CTX, WHIRLPOOL_BBLOCK / 8, WHIRLPOOL_DIGEST_LENGTH, WHIRLPOOL_Init,
                        WHIRLPOOL_Update, WHIRLPOOL_Final>;

// Adding set_ctx_params and settable satisfies HasCtxParams, so Digest<T> forwards parameters here
// instead of accepting and ignoring them.
struct Md5Sha1 : Plain<MD5_SHA1_CTX, MD5_SHA1_CBLOCK, MD5_SHA1_DIGEST_LENGTH, kvd_md5_sha1_init,
                       kvd_md5_sha1_update, kvd_md5_sha1_final> {
    static int set_ctx_params(Ctx *c, const KVD_PARAM params[])
    {
        // The lambda receives the length and data of an octet-string ssl3-ms. apply_ssl3_ms counts
        // a control result above 0 as success and skips parameters of any other type.
        return kvd::prov::apply_ssl3_ms(params, [c](int len, void *ms) {
            return kvd_md5_sha1_ctrl(c, KVD_MD_CTRL_SSL3_MASTER_SECRET, len, ms);
        });
    }
    // Shared with SHA-1: the list holds the single ssl3-ms octet string.
    static constexpr const KVD_PARAM *settable = kvd::prov::ssl3_ms_settable;
};

// MDC2_Update takes an unsigned char pointer while Plain needs an update over const void, so this
// adapter casts the data back.
int mdc2_update(MDC2_CTX *c, const void *data, size_t len)
{
    return MDC2_Update(c, static_cast<const unsigned char *>(data), len);
}

/* "pad-type" chooses the final padding of the message in progress; init restores type 1. */
struct Mdc2 : Plain<MDC2_CTX, MDC2_BLOCK, MDC2_DIGEST_LENGTH, MDC2_Init, mdc2_update, MDC2_Final> {
    static int set_ctx_params(Ctx *c, const KVD_PARAM params[])
    {
        // An absent pad-type leaves pad_type as it was and returns 1. Only a value that is present
        // but cannot be read as an unsigned int is an error.
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_DIGEST_PARAM_PAD_TYPE);
        if (p != nullptr && !KVD_PARAM_get_uint(p, &c->pad_type)) {
            // The error is raised under this function's name before 0 is returned.
            KVD_RAISE_FN(ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER, "mdc2_set_ctx_params");
            return 0;
        }
        return 1;
    }
    // Lists only pad-type, as an unsigned int with no data pointer.
    static constexpr KVD_PARAM settable_list[] = {
        KVD_PARAM_uint(KVD_DIGEST_PARAM_PAD_TYPE, nullptr),
        KVD_PARAM_END,
    };
    static constexpr const KVD_PARAM *settable = settable_list;
};

} // namespace

// Digests without parameters get only the eight common entries, and KVD_DISPATCH_END closes each
// table.
const KVD_DISPATCH_ENTRY kvd_blake2s256_functions[] = {KVD_DIGEST_FUNCTIONS(Blake2s256), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_blake2b512_functions[] = {KVD_DIGEST_FUNCTIONS(Blake2b512), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sm3_functions[] = {KVD_DIGEST_FUNCTIONS(Sm3), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_md5_functions[] = {KVD_DIGEST_FUNCTIONS(Md5), KVD_DISPATCH_END};
// MD5-SHA1 and MDC-2 add the two settable entries after the common ones.
const KVD_DISPATCH_ENTRY kvd_md5_sha1_functions[] = {
    KVD_DIGEST_FUNCTIONS(Md5Sha1), KVD_DIGEST_SETTABLE_FUNCTIONS(Md5Sha1), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_md4_functions[] = {KVD_DIGEST_FUNCTIONS(Md4), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_mdc2_functions[] = {KVD_DIGEST_FUNCTIONS(Mdc2),
                                                 KVD_DIGEST_SETTABLE_FUNCTIONS(Mdc2), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_ripemd160_functions[] = {KVD_DIGEST_FUNCTIONS(Ripemd160), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_wp_functions[] = {KVD_DIGEST_FUNCTIONS(Whirlpool), KVD_DISPATCH_END};
