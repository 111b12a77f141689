// SPDX-License-Identifier: Apache-2.0
/*
 * HMAC over the digest interface. The keyed inner and outer states are kept,
 * so each further message costs two digest runs and two state copies. For the
 * SHA-1 and SHA-2 digests of the built-in provider the states are the
 * low-level records themselves: copying one is a memcpy, where a provider
 * digest context copy allocates.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/hmac.h>
#include <korvid/provider.h>
#include <korvid/sha.h>

#include "crypto/hmac/hmac_local.h"
#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"

namespace {

// Builds the Direct record for one low-level digest. The lambdas capture nothing, so they convert
// to the plain function pointers Direct holds, and each casts the untyped state back to C.
// ctx_size is sizeof(C), so a restart copies only the part of the State union this digest uses: a
// SHA_CTX for SHA-1 rather than a whole SHA512_CTX.
template <class C, int (*Init)(C *), int (*Update)(C *, const void *, size_t),
          int (*Final)(unsigned char *, C *)>
constexpr kvd::hmac::Direct direct_of(size_t size, size_t block)
{
    return {size,
            block,
            sizeof(C),
            [](void *c) { return Init(static_cast<C *>(c)); },
            [](void *c, const void *d, size_t n) { return Update(static_cast<C *>(c), d, n); },
            [](unsigned char *md, void *c) { return Final(md, static_cast<C *>(c)); }};
}

// Output and block sizes are given in bytes. SHA-224 runs on the SHA-256 record and SHA-384 on the
// SHA-512 record, so each shares that record's block size (64 or 128).
constexpr kvd::hmac::Direct direct_sha1 = direct_of<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>(20, 64);
constexpr kvd::hmac::Direct direct_sha224 =
    direct_of<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final>(28, 64);
constexpr kvd::hmac::Direct direct_sha256 =
    direct_of<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>(32, 64);
constexpr kvd::hmac::Direct direct_sha384 =
    direct_of<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>(48, 128);
constexpr kvd::hmac::Direct direct_sha512 =
    direct_of<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>(64, 128);

/* The low-level form of md, when md is one the built-in provider runs on those functions. */
const kvd::hmac::Direct *direct_for(const EVP_MD *md)
{
    // Only a digest with no provider, or one from the provider named "default", may be swapped for
    // its low-level functions. Any other provider's implementation is kept and goes through the
    // digest contexts.
    const KVD_PROVIDER *prov = EVP_MD_get0_provider(md);
    if (prov != nullptr && std::strcmp(KVD_PROVIDER_get0_name(prov), "default") != 0)
        return nullptr;
    switch (EVP_MD_get_type(md)) {
    case NID_sha1:
        return &direct_sha1;
    case NID_sha224:
        return &direct_sha224;
    case NID_sha256:
        return &direct_sha256;
    case NID_sha384:
        return &direct_sha384;
    case NID_sha512:
        return &direct_sha512;
    default:
        return nullptr;
    }
}

// Creates whichever of the three digest contexts is still null and keeps the existing ones. It
// returns false on the first failed allocation, leaving the contexts already made for
// HMAC_CTX_free to release.
bool ctx_digest_contexts(HMAC_CTX *ctx)
{
    for (EVP_MD_CTX **c : {&ctx->md_ctx, &ctx->i_ctx, &ctx->o_ctx}) {
        if (*c == nullptr && (*c = EVP_MD_CTX_new()) == nullptr)
            return false;
    }
    return true;
}

// Zeroes all three low-level states and drops the Direct pointer. The context then uses the
// digest-context path until HMAC_Init_ex chooses a Direct again.
void ctx_wipe_direct(HMAC_CTX *ctx)
{
    KORVID_cleanse(&ctx->d_work, sizeof(ctx->d_work));
    KORVID_cleanse(&ctx->d_inner, sizeof(ctx->d_inner));
    KORVID_cleanse(&ctx->d_outer, sizeof(ctx->d_outer));
    ctx->direct = nullptr;
}

/* Keys the inner and outer states from the padded key. */
bool key_states(HMAC_CTX *ctx, const EVP_MD *md, const unsigned char *pad_key, int block)
{
    // pad must hold block bytes, and HMAC_Init_ex passes a block of at most HMAC_MAX_MD_CBLOCK.
    // The scope guard wipes the pads on every return, including the early failures.
    unsigned char pad[HMAC_MAX_MD_CBLOCK];
    kvd::scope_exit wipe([&] { KORVID_cleanse(pad, sizeof(pad)); });
    const kvd::hmac::Direct *d = ctx->direct;
    for (int i = 0; i < block; i++)
        pad[i] = static_cast<unsigned char>(pad_key[i] ^ 0x36);
    if (d != nullptr) {
        if (!d->init(&ctx->d_inner) || !d->update(&ctx->d_inner, pad, block))
            return false;
    } else if (!EVP_DigestInit_ex(ctx->i_ctx, md, nullptr) || !EVP_DigestUpdate(ctx->i_ctx, pad, block)) {
        return false;
    }
    // The same buffer is reused for the outer pad, the key XOR 0x5c, which starts the outer state.
    // Example: a zero key byte becomes 0x36 in the inner pad and 0x5c in the outer one.
    for (int i = 0; i < block; i++)
        pad[i] = static_cast<unsigned char>(pad_key[i] ^ 0x5c);
    if (d != nullptr)
        return d->init(&ctx->d_outer) && d->update(&ctx->d_outer, pad, block);
    return EVP_DigestInit_ex(ctx->o_ctx, md, nullptr) && EVP_DigestUpdate(ctx->o_ctx, pad, block);
}

} // namespace

extern "C" {

HMAC_CTX *HMAC_CTX_new(void)
{
    // Zeroed memory leaves every pointer null, so reset skips the absent contexts and then creates
    // all three. If creation fails, the partly built context is freed and null is returned.
    auto *ctx = static_cast<HMAC_CTX *>(KORVID_zalloc(sizeof(HMAC_CTX)));
    if (ctx != nullptr && !HMAC_CTX_reset(ctx)) {
        HMAC_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void HMAC_CTX_free(HMAC_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    EVP_MD_CTX_free(ctx->i_ctx);
    EVP_MD_CTX_free(ctx->o_ctx);
    EVP_MD_CTX_free(ctx->md_ctx);
    ctx_wipe_direct(ctx);
    KORVID_free(ctx);
}

// Existing digest contexts are cleared rather than freed, md and the low-level states are
// forgotten, and any missing context is created. After a 0 return the context must still be freed.
int HMAC_CTX_reset(HMAC_CTX *ctx)
{
    for (EVP_MD_CTX *c : {ctx->i_ctx, ctx->o_ctx, ctx->md_ctx}) {
        if (c != nullptr)
            EVP_MD_CTX_reset(c);
    }
    ctx->md = nullptr;
    ctx_wipe_direct(ctx);
    if (!ctx_digest_contexts(ctx)) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

int HMAC_CTX_copy(HMAC_CTX *dctx, HMAC_CTX *sctx)
{
    if (!ctx_digest_contexts(dctx))
        return 0;
    // Digest contexts are copied only when the source uses them, that is with no Direct and an md
    // set. The low-level unions below are copied whole in every case, so a direct source carries
    // over its keyed and working states.
    if (sctx->direct == nullptr && sctx->md != nullptr
        && (!EVP_MD_CTX_copy_ex(dctx->i_ctx, sctx->i_ctx) || !EVP_MD_CTX_copy_ex(dctx->o_ctx, sctx->o_ctx)
            || !EVP_MD_CTX_copy_ex(dctx->md_ctx, sctx->md_ctx))) {
        // After a failed copy, dctx is reset so it never holds a mix of the new and old keyed
        // states.
        HMAC_CTX_reset(dctx);
        return 0;
    }
    dctx->direct = sctx->direct;
    dctx->d_work = sctx->d_work;
    dctx->d_inner = sctx->d_inner;
    dctx->d_outer = sctx->d_outer;
    dctx->md = sctx->md;
    return 1;
}

void HMAC_CTX_set_flags(HMAC_CTX *ctx, unsigned long flags)
{
    // Flags reach only the digest contexts; a Direct's low-level states are untouched.
    EVP_MD_CTX_set_flags(ctx->i_ctx, static_cast<int>(flags));
    EVP_MD_CTX_set_flags(ctx->o_ctx, static_cast<int>(flags));
    EVP_MD_CTX_set_flags(ctx->md_ctx, static_cast<int>(flags));
}

const EVP_MD *HMAC_CTX_get_md(const HMAC_CTX *ctx)
{
    return ctx->md;
}

int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, int len, const EVP_MD *md, ENGINE *)
{
    /* A negative length is refused before anything else looks at the key. */
    if (key != nullptr && len < 0)
        return 0;
    // Switching to a different digest needs a key, because the keyed states belong to the old
    // digest. Passing md equal to ctx->md with a null key just restarts the message.
    if (md != nullptr && md != ctx->md && (key == nullptr || len < 0))
        return 0;
    if (md == nullptr)
        md = ctx->md;
    if (md == nullptr)
        return 0;
    // Extendable-output digests have no fixed output size, so they are refused.
    if ((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0)
        return 0;
    if (key != nullptr) {
        // Each pad takes block bytes of key material: 64 for SHA-256, 128 for SHA-512. The bound
        // keeps both pad buffers from overflowing.
        int block = EVP_MD_get_block_size(md);
        if (block <= 0 || block > HMAC_MAX_MD_CBLOCK)
            return 0;
        unsigned char pad_key[HMAC_MAX_MD_CBLOCK] = {};
        kvd::scope_exit wipe([&] { KORVID_cleanse(pad_key, sizeof(pad_key)); });
        // A key longer than a block is replaced by its digest; for example, a 100-byte key under
        // SHA-256 becomes 32 bytes. A shorter key is copied as is. Either way the rest of pad_key
        // stays zero.
        if (len > block) {
            unsigned int keylen = 0;
            if (!EVP_Digest(key, static_cast<size_t>(len), pad_key, &keylen, md, nullptr))
                return 0;
        } else {
            std::memcpy(pad_key, key, static_cast<size_t>(len));
        }
        // The old states are wiped before the Direct for the new digest is chosen, so key_states
        // writes the form this digest will use.
        ctx_wipe_direct(ctx);
        ctx->direct = direct_for(md);
        ctx->md = md;
        if (!key_states(ctx, md, pad_key, block)) {
            ctx_wipe_direct(ctx);
            return 0;
        }
    }
    // Every successful path, keyed or not, restarts the working state from the inner keyed state.
    // With a Direct this is a memcpy of ctx_size bytes; otherwise it is a digest-context copy.
    ctx->md = md;
    if (ctx->direct != nullptr) {
        std::memcpy(&ctx->d_work, &ctx->d_inner, ctx->direct->ctx_size);
        return 1;
    }
    return EVP_MD_CTX_copy_ex(ctx->md_ctx, ctx->i_ctx);
}

int HMAC_Init(HMAC_CTX *ctx, const void *key, int len, const EVP_MD *md)
{
    if (key != nullptr && md != nullptr)
        HMAC_CTX_reset(ctx);
    return HMAC_Init_ex(ctx, key, len, md, nullptr);
}

int HMAC_Update(HMAC_CTX *ctx, const unsigned char *data, size_t len)
{
    // A null md means the context was never initialised. Data goes into whichever working state
    // Init chose.
    if (ctx->md == nullptr)
        return 0;
    if (ctx->direct != nullptr)
        return ctx->direct->update(&ctx->d_work, data, len);
    return EVP_DigestUpdate(ctx->md_ctx, data, len);
}

int HMAC_Final(HMAC_CTX *ctx, unsigned char *md, unsigned int *len)
{
    if (ctx->md == nullptr)
        return 0;
    unsigned char buf[EVP_MAX_MD_SIZE];
    kvd::scope_exit wipe([&] { KORVID_cleanse(buf, sizeof(buf)); });
    // The inner digest is finished into buf, the working state is restarted from the outer keyed
    // state, the inner result is fed to it and it is finished into md. The working state is spent
    // afterwards, so the next message needs HMAC_Init_ex with a null key.
    if (const kvd::hmac::Direct *d = ctx->direct; d != nullptr) {
        if (!d->final(buf, &ctx->d_work))
            return 0;
        // The restart copies just ctx_size bytes of the outer state over the working state.
        std::memcpy(&ctx->d_work, &ctx->d_outer, d->ctx_size);
        if (!d->update(&ctx->d_work, buf, d->size) || !d->final(md, &ctx->d_work))
            return 0;
        if (len != nullptr)
            *len = static_cast<unsigned int>(d->size);
        return 1;
    }
    // On this path len is set by the last digest call, while i carries the inner result's length
    // into the outer update.
    unsigned int i = 0;
    if (!EVP_DigestFinal_ex(ctx->md_ctx, buf, &i) || !EVP_MD_CTX_copy_ex(ctx->md_ctx, ctx->o_ctx)
        || !EVP_DigestUpdate(ctx->md_ctx, buf, i) || !EVP_DigestFinal_ex(ctx->md_ctx, md, len))
        return 0;
    return 1;
}

size_t HMAC_size(const HMAC_CTX *ctx)
{
    int size = EVP_MD_get_size(ctx->md);
    // A negative size from the digest query is reported as 0.
    return size < 0 ? 0 : static_cast<size_t>(size);
}

unsigned char *HMAC(const EVP_MD *evp_md, const void *key, int key_len, const unsigned char *d, size_t n,
                    unsigned char *md, unsigned int *md_len)
{
    /* The shared result buffer callers get when they pass none, as the interface always had. */
    static unsigned char static_md[EVP_MAX_MD_SIZE];
    // A negative digest size or key length returns null before any MAC work is done.
    int size = EVP_MD_get_size(evp_md);
    if (size < 0 || key_len < 0)
        return nullptr;
    size_t temp = 0;
    // The output size passed is the digest size. With md null the result is written to static_md,
    // which every such call shares, so the next call overwrites it.
    unsigned char *ret = EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(evp_md), nullptr, key,
                                   static_cast<size_t>(key_len), d, n, md == nullptr ? static_md : md,
                                   static_cast<size_t>(size), &temp);
    if (md_len != nullptr)
        *md_len = static_cast<unsigned int>(temp);
    return ret;
}

} // extern "C"
