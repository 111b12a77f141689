// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-1 and the SHA-2 family. SHA-1 also takes the SSLv3 master-secret
 * step through "ssl3-ms".
 */
#include <korvid/core_names.h>
#include <korvid/params.h>
#include <korvid/sha.h>

#include "crypto/internal/sha.h"
#include "providers/implementations/digests/digest_impl.h"
#include "providers/implementations/digests/digests.h"
#include "providers/implementations/digests/ssl3_ms.h"

namespace {

// Every SHA-1 and SHA-2 trait in this file reports this one flag, whereas Plain reports 0.
constexpr unsigned long sha2_flags = KVD_DIGEST_FLAG_ALGID_ABSENT;

// SHA-1 is the only trait here with set_ctx_params, so only its table adds the settable entries.
struct Sha1 {
    using Ctx = SHA_CTX;
    static constexpr size_t block = SHA_CBLOCK, size = SHA_DIGEST_LENGTH;
    static constexpr unsigned long flags = sha2_flags;
    // Because engine_family is present, get_params also answers "engine", here with the sha1
    // table.
    static constexpr const char *engine_family = "sha1";
    static int init(Ctx *c) { return SHA1_Init(c); }
    static int update(Ctx *c, const unsigned char *p, size_t n) { return SHA1_Update(c, p, n); }
    static int final(unsigned char *md, Ctx *c) { return SHA1_Final(md, c); }
    // Routes an ssl3-ms octet string to the SHA-1 master-secret control, in the same way as
    // MD5-SHA1; parameters of other types are skipped.
    static int set_ctx_params(Ctx *c, const KVD_PARAM params[])
    {
        return kvd::prov::apply_ssl3_ms(params, [c](int len, void *ms) {
            return kvd_sha1_ctrl(c, KVD_MD_CTRL_SSL3_MASTER_SECRET, len, ms);
        });
    }
    static constexpr const KVD_PARAM *settable = kvd::prov::ssl3_ms_settable;
};

// SHA-224 and SHA-256 share the context, block, update and final, and differ only in Init and the
// reported Size.
template <size_t Size, int (*Init)(SHA256_CTX *)>
struct Sha256Family {
    using Ctx = SHA256_CTX;
    // Digest<T>::final rejects an outsz below Size before calling final, so Size must equal what
    // final writes for this Init.
    static constexpr size_t block = SHA256_CBLOCK, size = Size;
    static constexpr unsigned long flags = sha2_flags;
    // Both members of the family report the sha256 engine table.
    static constexpr const char *engine_family = "sha256";
    static int init(Ctx *c) { return Init(c); }
    static int update(Ctx *c, const unsigned char *p, size_t n) { return SHA256_Update(c, p, n); }
    /* The stored output length decides how many words the shared final writes. */
    static int final(unsigned char *md, Ctx *c) { return SHA256_Final(md, c); }
};

// The four SHA-512 variants work the same way. Sha512_224 and Sha512_256 reuse the SHA224 and
// SHA256 output lengths with the SHA-512 block and their own init functions.
template <size_t Size, int (*Init)(SHA512_CTX *)>
struct Sha512Family {
    using Ctx = SHA512_CTX;
    static constexpr size_t block = SHA512_CBLOCK, size = Size;
    static constexpr unsigned long flags = sha2_flags;
    static constexpr const char *engine_family = "sha512";
    static int init(Ctx *c) { return Init(c); }
    static int update(Ctx *c, const unsigned char *p, size_t n) { return SHA512_Update(c, p, n); }
    // Like the 256 family, every member shares this one final, so the Init chosen decides what it
    // produces.
    static int final(unsigned char *md, Ctx *c) { return SHA512_Final(md, c); }
};

using Sha224 = Sha256Family<SHA224_DIGEST_LENGTH, SHA224_Init>;
using Sha256 = Sha256Family<SHA256_DIGEST_LENGTH, SHA256_Init>;
using Sha384 = Sha512Family<SHA384_DIGEST_LENGTH, SHA384_Init>;
using Sha512 = Sha512Family<SHA512_DIGEST_LENGTH, SHA512_Init>;
using Sha512_224 = Sha512Family<SHA224_DIGEST_LENGTH, sha512_224_init>;
using Sha512_256 = Sha512Family<SHA256_DIGEST_LENGTH, sha512_256_init>;

} // namespace

// Only SHA-1 gets settable entries; the SHA-2 tables below have just the eight common ones.
const KVD_DISPATCH_ENTRY kvd_sha1_functions[] = {KVD_DIGEST_FUNCTIONS(Sha1),
                                                 KVD_DIGEST_SETTABLE_FUNCTIONS(Sha1), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha224_functions[] = {KVD_DIGEST_FUNCTIONS(Sha224), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha256_functions[] = {KVD_DIGEST_FUNCTIONS(Sha256), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha384_functions[] = {KVD_DIGEST_FUNCTIONS(Sha384), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha512_functions[] = {KVD_DIGEST_FUNCTIONS(Sha512), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha512_224_functions[] = {KVD_DIGEST_FUNCTIONS(Sha512_224), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_sha512_256_functions[] = {KVD_DIGEST_FUNCTIONS(Sha512_256), KVD_DISPATCH_END};
