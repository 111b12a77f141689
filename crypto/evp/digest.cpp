// SPDX-License-Identifier: Apache-2.0
/*
 * Digest contexts: init, update, final and copy through the provider's
 * function table, or through a method's own functions for the null digest
 * and method-built objects without a name to fetch.
 */
#include <climits>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "crypto/evp/evp_local.h"
#include "crypto/internal/err.h"
#include "crypto/internal/provider.h"

namespace {

using namespace kvd::evp_standin;

// Returns the signature operation of the attached key context, or 0 when no key context is
// attached. Init, update and the parameter calls use it to send signing and verifying contexts to
// their own code.
int sig_operation(const EVP_MD_CTX *ctx)
{
    return ctx->pctx != nullptr ? pkey_ctx_signature_operation(ctx->pctx) : 0;
}

// Wipes and frees the method's private state block, using md's ctx_size as its length, then nulls
// the pointer so a second call finds nothing to free. It does nothing when md is null or has no
// state size, so the block must be freed with the method that sized it before ctx->digest moves
// on.
void free_state(EVP_MD_CTX *ctx, const EVP_MD *md)
{
    if (md != nullptr && md->ctx_size > 0 && ctx->md_data != nullptr) {
        KORVID_clear_free(ctx->md_data, static_cast<size_t>(md->ctx_size));
        ctx->md_data = nullptr;
    }
}

/* A forced clear also forgets the digest and releases what the context holds of it. */
void clear_digest(EVP_MD_CTX *ctx, bool force)
{
    // Setting CLEANED after the provider context is freed keeps the method's cleanup hook below
    // from also running on this context.
    if (ctx->algctx != nullptr) {
        if (ctx->digest != nullptr && ctx->digest->freectx != nullptr)
            ctx->digest->freectx(ctx->algctx);
        ctx->algctx = nullptr;
        EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_CLEANED);
    }
    if (ctx->digest != nullptr) {
        // The cleanup hook runs at most once per session, because legacy_final sets CLEANED after
        // running it.
        if (ctx->digest->cleanup != nullptr && !EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_CLEANED))
            ctx->digest->cleanup(ctx);
        /* Kept for reuse or not, the state block goes while its size is still known. */
        free_state(ctx, ctx->digest);
    }
    // Only a forced clear drops the digest pointer. The fetched reference and the requested digest
    // are dropped in both cases.
    if (force)
        ctx->digest = nullptr;
    ctx->engine = nullptr; /* this build holds no engine references */
    // Releases the context's own reference. EVP_MD_free ignores null and methods that are not
    // dynamic.
    EVP_MD_free(ctx->fetched_digest);
    ctx->fetched_digest = nullptr;
    ctx->reqdigest = nullptr;
}

/* The null digest and method-built objects without a fetchable name run their own functions. */
bool runs_own_functions(const EVP_MD *md)
{
    // Example: an object from EVP_MD_meth_new(NID_undef, ...) has no provider and no NID. There is
    // no short name to fetch it by, so init runs its init, update and final directly.
    return md->prov == nullptr && md->type == NID_undef;
}

int legacy_init(EVP_MD_CTX *ctx, const EVP_MD *type)
{
    // The cached fetched digest goes first. If it is also the running digest, that pointer is
    // cleared before the free, so ctx->digest never points at a released object.
    if (ctx->fetched_digest != nullptr) {
        if (ctx->digest == ctx->fetched_digest)
            ctx->digest = nullptr;
        EVP_MD_free(ctx->fetched_digest);
        ctx->fetched_digest = nullptr;
    }
    // The state block is only replaced when the method changes. Re-initialising with the same
    // method keeps md_data and leaves resetting it to the method's init.
    if (ctx->digest != type) {
        free_state(ctx, ctx->digest);
        ctx->digest = type;
        // With NO_INIT set, no state block is allocated and the context keeps whatever update
        // function it already had.
        if (!EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT) && type->ctx_size > 0) {
            ctx->update = type->update;
            ctx->md_data = KORVID_zalloc(static_cast<size_t>(type->ctx_size));
            if (ctx->md_data == nullptr) {
                KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
                return 0;
            }
        }
    }
    // A key context that is not in a sign or verify operation is told that the digest has been
    // initialised. Positive results and -2 both let init continue.
    if (ctx->pctx != nullptr && sig_operation(ctx) == 0) {
        int r = pkey_ctx_ctrl(ctx->pctx, -1, EVP_PKEY_CTRL_DIGESTINIT, 0, ctx);
        if (r <= 0 && r != -2)
            return 0;
    }
    // NO_INIT stops here, before the method's init, so the caller's state is left as it was.
    if (EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT))
        return 1;
    if (ctx->digest->init == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    return ctx->digest->init(ctx);
}

/* A method's own final, its clean-up, and the state wiped: nothing of the message stays. */
int legacy_final(EVP_MD_CTX *ctx, unsigned char *md)
{
    // The state is cleansed but not freed. md_data stays allocated for the next init with the same
    // method, or for free_state.
    int ret = ctx->digest->final(ctx, md);
    if (ctx->digest->cleanup != nullptr) {
        ctx->digest->cleanup(ctx);
        EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_CLEANED);
    }
    if (ctx->md_data != nullptr)
        KORVID_cleanse(ctx->md_data, static_cast<size_t>(ctx->digest->ctx_size));
    return ret;
}

int digest_init_internal(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl, const KVD_PARAM params[])
{
    // Signing and verifying contexts hand the whole init to the sign/verify code. Any other
    // nonzero operation is refused.
    switch (sig_operation(ctx)) {
    case 0:
        break;
    case EVP_PKEY_OP_SIGNCTX:
        return digest_sign_init(ctx, type, impl);
    case EVP_PKEY_OP_VERIFYCTX:
        return digest_verify_init(ctx, type, impl);
    default:
        KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
        return 0;
    }

    // Clearing CLEANED re-arms the cleanup hook for the new session.
    EVP_MD_CTX_clear_flags(ctx, EVP_MD_CTX_FLAG_CLEANED);
    // A provider context with no digest to free or reuse it through is refused.
    if (ctx->algctx != nullptr && ctx->digest == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    // The previous request is saved before reqdigest is overwritten, so the fetch step can tell
    // whether the cached fetched_digest was obtained for this same type.
    const EVP_MD *prev_req = ctx->reqdigest;
    if (type != nullptr) {
        ctx->reqdigest = type;
    } else {
        if (ctx->digest == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_DIGEST_SET);
            return 0;
        }
        // A null type repeats the last requested digest and falls back to the running one.
        // Example: after an init with md, a second init with NULL re-initialises md.
        type = ctx->reqdigest != nullptr ? ctx->reqdigest : ctx->digest;
    }

    /* No engine serves any digest in this build: one passed in cannot be initialised. */
    if (impl != nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    // On the legacy path any provider context is dropped, since legacy methods keep their state in
    // md_data.
    if (EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT) || runs_own_functions(type)) {
        if (ctx->algctx != nullptr) {
            if (ctx->digest->freectx != nullptr)
                ctx->digest->freectx(ctx->algctx);
            ctx->algctx = nullptr;
        }
        return legacy_init(ctx, type);
    }

    // Moving to the provider path frees the previous method's legacy state block while its size is
    // still known.
    if (ctx->digest != nullptr && ctx->digest->ctx_size > 0)
        free_state(ctx, ctx->digest);

    /*
     * The digest that will run, and the reference to install for it. The old
     * provider context goes before the old reference: it may be the last.
     */
    const EVP_MD *provmd = type;
    EVP_MD *newfetched = nullptr;
    // Example: a static method is fetched once by the short name of its NID. A second init with
    // the same static object reuses ctx->fetched_digest instead of fetching again.
    if (type->prov == nullptr) {
        /* A static or method-built object names a digest of the default context. */
        if (ctx->fetched_digest != nullptr && prev_req == type) {
            provmd = ctx->fetched_digest;
        } else {
            newfetched = EVP_MD_fetch(nullptr, OBJ_nid2sn(type->type), "");
            if (newfetched == nullptr) {
                KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
                return 0;
            }
            provmd = newfetched;
        }
    } else if (type != ctx->fetched_digest) {
        // A provider-backed type gets its own reference unless the context already holds it. If
        // the up-ref fails, nothing in the context has changed yet.
        newfetched = const_cast<EVP_MD *>(type);
        if (!EVP_MD_up_ref(newfetched))
            return 0;
    }
    // The old provider context survives only when the same digest runs again; dinit below then
    // re-initialises it in place.
    if (ctx->algctx != nullptr && ctx->digest != provmd) {
        if (ctx->digest->freectx != nullptr)
            ctx->digest->freectx(ctx->algctx);
        ctx->algctx = nullptr;
    }
    if (newfetched != nullptr) {
        EVP_MD_free(ctx->fetched_digest);
        ctx->fetched_digest = newfetched;
    }
    ctx->digest = provmd;
    if (ctx->algctx == nullptr) {
        // newctx receives the provider's own context. A digest without newctx counts as an
        // initialisation failure.
        ctx->algctx =
            provmd->newctx != nullptr ? provmd->newctx(kvd_provider_prov_ctx(provmd->prov)) : nullptr;
        if (ctx->algctx == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
    }
    if (provmd->dinit == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    // params go straight to the provider's init, and a null array is passed through unchanged.
    return provmd->dinit(ctx->algctx, params);
}

/*
 * EVP_Digest with a fetched method: what init, update, final and reset of a
 * fresh context come to, without the context. The caller's reference keeps
 * the method alive for the call, and the provider context is all there is
 * to release. At 16 bytes the bookkeeping of a full context costs as much
 * as the compression.
 */
int fetched_oneshot(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type)
{
    // Only the constructor and init are required up front. dupdate is checked only when there is
    // data, so an empty message is digested without it.
    if (type->newctx == nullptr || type->dinit == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    void *algctx = type->newctx(kvd_provider_prov_ctx(type->prov));
    if (algctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    int ret = type->dinit(algctx, nullptr);
    if (ret && count != 0) {
        if (type->dupdate == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
            ret = 0;
        } else {
            ret = type->dupdate(algctx, static_cast<const unsigned char *>(data), count);
        }
    }
    if (ret) {
        size_t outl = 0;
        // A negative md_size fails without raising an error, while a missing dfinal raises
        // FINAL_ERROR.
        if (type->md_size < 0 || type->dfinal == nullptr) {
            if (type->md_size >= 0)
                KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
            ret = 0;
        } else {
            // md_size is passed as the capacity of md, so the caller's buffer must hold that many
            // bytes.
            ret = type->dfinal(algctx, md, &outl, static_cast<size_t>(type->md_size));
            if (size != nullptr) {
                // The written length must fit the unsigned int that reports it; if it does not,
                // the call fails even though dfinal succeeded.
                if (outl > UINT_MAX) {
                    KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
                    ret = 0;
                } else {
                    *size = static_cast<unsigned int>(outl);
                }
            }
        }
    }
    // The provider context is freed on every path once it exists, failures included.
    if (type->freectx != nullptr)
        type->freectx(algctx);
    return ret;
}

} // namespace

extern "C" {

EVP_MD_CTX *EVP_MD_CTX_new(void)
{
    // A zeroed context has no digest, no flags and no key context, so the first init takes the
    // plain path.
    return static_cast<EVP_MD_CTX *>(KORVID_zalloc(sizeof(EVP_MD_CTX)));
}

int EVP_MD_CTX_reset(EVP_MD_CTX *ctx)
{
    if (ctx == nullptr)
        return 1;
    // With KEEP_PKEY_CTX set, the key context belongs to whoever attached it and is only detached
    // here, not freed.
    if (ctx->pctx != nullptr && !EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX))
        pkey_ctx_free(ctx->pctx);
    ctx->pctx = nullptr;
    clear_digest(ctx, false);
    // After the release the whole struct is wiped, so flags, the update function and every pointer
    // read as zero and the context can be initialised again.
    KORVID_cleanse(ctx, sizeof(*ctx));
    return 1;
}

void EVP_MD_CTX_free(EVP_MD_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    EVP_MD_CTX_reset(ctx);
    KORVID_free(ctx);
}

void EVP_MD_CTX_set_flags(EVP_MD_CTX *ctx, int flags)
{
    ctx->flags |= static_cast<unsigned int>(flags);
}

void EVP_MD_CTX_clear_flags(EVP_MD_CTX *ctx, int flags)
{
    ctx->flags &= ~static_cast<unsigned long>(static_cast<unsigned int>(flags));
}

int EVP_MD_CTX_test_flags(const EVP_MD_CTX *ctx, int flags)
{
    // Returns the requested bits that are set, so the result is nonzero if any of them is on.
    return static_cast<int>(ctx->flags & static_cast<unsigned int>(flags));
}

int EVP_DigestInit_ex2(EVP_MD_CTX *ctx, const EVP_MD *type, const KVD_PARAM params[])
{
    return digest_init_internal(ctx, type, nullptr, params);
}

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl)
{
    return digest_init_internal(ctx, type, impl, nullptr);
}

int EVP_DigestInit(EVP_MD_CTX *ctx, const EVP_MD *type)
{
    // Because of the reset, this form never reuses a previous digest or provider context, unlike
    // EVP_DigestInit_ex.
    EVP_MD_CTX_reset(ctx);
    return digest_init_internal(ctx, type, nullptr, nullptr);
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t count)
{
    // A zero-length update succeeds before any state is checked, even on a context that was never
    // initialised.
    if (count == 0)
        return 1;
    switch (sig_operation(ctx)) {
    case 0:
        break;
    case EVP_PKEY_OP_SIGNCTX:
        return digest_sign_update(ctx, data, count);
    case EVP_PKEY_OP_VERIFYCTX:
        return digest_verify_update(ctx, data, count);
    default:
        KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
        return 0;
    }
    // Contexts with no digest, legacy methods and NO_INIT contexts all go through ctx->update.
    // With no digest, that is the function installed through EVP_MD_CTX_set_update_fn.
    if (ctx->digest == nullptr || ctx->digest->prov == nullptr
        || EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT)) {
        if (ctx->update == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
            return 0;
        }
        return ctx->update(ctx, data, count);
    }
    if (ctx->digest->dupdate == nullptr || ctx->algctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
        return 0;
    }
    return ctx->digest->dupdate(ctx->algctx, static_cast<const unsigned char *>(data), count);
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *isize)
{
    // A context with no digest fails here without raising an error.
    if (ctx->digest == nullptr)
        return 0;
    int mdsize = EVP_MD_get_size(ctx->digest);
    if (mdsize < 0)
        return 0;
    if (ctx->digest->prov == nullptr) {
        // A legacy result must fit EVP_MAX_MD_SIZE. isize is written before the method's final
        // runs, so it holds mdsize even if final then fails.
        if (mdsize > EVP_MAX_MD_SIZE || ctx->digest->final == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
            return 0;
        }
        if (isize != nullptr)
            *isize = static_cast<unsigned int>(mdsize);
        return legacy_final(ctx, md);
    }
    if (ctx->digest->dfinal == nullptr || ctx->algctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
        return 0;
    }
    size_t size = 0;
    // mdsize is passed as the capacity of md.
    int ret = ctx->digest->dfinal(ctx->algctx, md, &size, static_cast<size_t>(mdsize));
    if (isize != nullptr) {
        // If the written length does not fit the unsigned int, the call returns 0 even when dfinal
        // succeeded.
        if (size > UINT_MAX) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
            return 0;
        }
        *isize = static_cast<unsigned int>(size);
    }
    return ret;
}

int EVP_DigestFinal(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size)
{
    int ret = EVP_DigestFinal_ex(ctx, md, size);
    // The context is reset whatever the final returned.
    EVP_MD_CTX_reset(ctx);
    return ret;
}

int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, unsigned char *md, size_t size)
{
    if (ctx->digest == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_NULL_ALGORITHM);
        return 0;
    }
    if (ctx->digest->prov == nullptr) {
        // A legacy XOF needs the XOF flag, a length that fits md_ctrl's int argument, and both
        // hooks. md_ctrl sets the output length before legacy_final writes it.
        if ((EVP_MD_get_flags(ctx->digest) & EVP_MD_FLAG_XOF) != 0 && size <= INT_MAX
            && ctx->digest->md_ctrl != nullptr && ctx->digest->final != nullptr
            && ctx->digest->md_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, static_cast<int>(size), nullptr)) {
            return legacy_final(ctx, md);
        }
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NOT_XOF_OR_INVALID_LENGTH);
        return 0;
    }
    if (ctx->digest->dfinal == nullptr || ctx->algctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
        return 0;
    }
    // For provider digests, the length is set first as "xoflen" through the context parameters,
    // then passed to dfinal as the capacity of md.
    KVD_PARAM params[2];
    params[0] = KVD_PARAM_construct_size_t(KVD_DIGEST_PARAM_XOFLEN, &size);
    params[1] = KVD_PARAM_construct_end();
    if (EVP_MD_CTX_set_params(ctx, params) <= 0)
        return 0;
    /* A digest that ignores "xoflen" writes its own size: fewer bytes than asked for is no success. */
    size_t written = 0;
    if (!ctx->digest->dfinal(ctx->algctx, md, &written, size))
        return 0;
    if (written != size) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
        return 0;
    }
    return 1;
}

int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in)
{
    if (in == nullptr || in->digest == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INPUT_NOT_INITIALIZED);
        return 0;
    }
    // Provider digests outside NO_INIT can only be copied through dupctx. Copying a context onto
    // itself succeeds without doing anything.
    if (in->digest->prov != nullptr && !EVP_MD_CTX_test_flags(in, EVP_MD_CTX_FLAG_NO_INIT)) {
        if (in->digest->dupctx == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
            return 0;
        }
        if (out == in)
            return 1;
        EVP_MD_CTX_reset(out);
        *out = *in;
        // The struct copy shares every pointer with in. md_data, pctx and algctx are nulled before
        // being duplicated, so a reset after a failed duplicate never frees in's objects.
        out->md_data = nullptr;
        out->pctx = nullptr;
        out->algctx = nullptr;
        // out needs its own reference to the fetched digest. If the up-ref fails, the field is
        // nulled so the reset does not drop in's reference.
        if (in->fetched_digest != nullptr && !EVP_MD_up_ref(in->fetched_digest)) {
            out->fetched_digest = nullptr;
            EVP_MD_CTX_reset(out);
            return 0;
        }
        if (in->algctx != nullptr) {
            out->algctx = in->digest->dupctx(in->algctx);
            if (out->algctx == nullptr) {
                KVD_RAISE(ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
                EVP_MD_CTX_reset(out);
                return 0;
            }
        }
        // The duplicated key context belongs to out, so KEEP_PKEY_CTX is cleared and out's reset
        // will free it.
        EVP_MD_CTX_clear_flags(out, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
        if (in->pctx != nullptr) {
            out->pctx = pkey_ctx_dup(in->pctx);
            if (out->pctx == nullptr) {
                KVD_RAISE(ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
                EVP_MD_CTX_reset(out);
                return 0;
            }
        }
        return 1;
    }

    if (out == in)
        return 1;
    EVP_MD_CTX_reset(out);
    *out = *in;
    out->md_data = nullptr;
    out->pctx = nullptr;
    out->algctx = nullptr;
    EVP_MD_CTX_clear_flags(out, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
    if (in->fetched_digest != nullptr && !EVP_MD_up_ref(in->fetched_digest)) {
        out->fetched_digest = nullptr;
        EVP_MD_CTX_reset(out);
        return 0;
    }
    // The legacy state block is copied byte for byte using ctx_size. The method's copy hook then
    // runs with both contexts for anything a byte copy cannot carry over.
    if (in->md_data != nullptr && in->digest->ctx_size > 0) {
        size_t n = static_cast<size_t>(in->digest->ctx_size);
        out->md_data = KORVID_malloc(n);
        if (out->md_data == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
            EVP_MD_CTX_reset(out);
            return 0;
        }
        std::memcpy(out->md_data, in->md_data, n);
    }
    out->update = in->update;
    if (in->pctx != nullptr) {
        out->pctx = pkey_ctx_dup(in->pctx);
        if (out->pctx == nullptr) {
            EVP_MD_CTX_reset(out);
            return 0;
        }
    }
    if (out->digest->copy != nullptr)
        return out->digest->copy(out, in);
    return 1;
}

int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in)
{
    EVP_MD_CTX_reset(out);
    return EVP_MD_CTX_copy_ex(out, in);
}

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type,
               ENGINE *impl)
{
    // A provider digest without an engine skips the context and goes to fetched_oneshot.
    // Everything else runs init, update and final on a stack context.
    if (type != nullptr && type->prov != nullptr && impl == nullptr)
        return fetched_oneshot(data, count, md, size, type);
    /* The context never leaves this call, so it lives on the stack; reset releases what it holds. */
    EVP_MD_CTX ctx{};
    EVP_MD_CTX_set_flags(&ctx, EVP_MD_CTX_FLAG_ONESHOT);
    // The chain stops at the first failing step, and the reset below still runs.
    int ret = EVP_DigestInit_ex(&ctx, type, impl) && EVP_DigestUpdate(&ctx, data, count)
              && EVP_DigestFinal_ex(&ctx, md, size);
    EVP_MD_CTX_reset(&ctx);
    return ret;
}

int EVP_Q_digest(KVD_LIB_CTX *libctx, const char *name, const char *propq, const void *data, size_t datalen,
                 unsigned char *md, size_t *mdlen)
{
    // The fetched reference lives only for this call. mdlen reports 0 on any failure, including a
    // failed fetch.
    EVP_MD *digest = EVP_MD_fetch(libctx, name, propq);
    unsigned int temp = 0;
    int ret = 0;
    if (digest != nullptr) {
        ret = EVP_Digest(data, datalen, md, &temp, digest, nullptr);
        EVP_MD_free(digest);
    }
    if (mdlen != nullptr)
        *mdlen = ret ? temp : 0;
    return ret;
}

int EVP_MD_CTX_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2)
{
    if (ctx == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // For legacy methods the command goes straight to md_ctrl, and results at or below zero are
    // folded to 0.
    if (ctx->digest != nullptr && ctx->digest->prov == nullptr) {
        if (ctx->digest->md_ctrl == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_CTRL_NOT_IMPLEMENTED);
            return 0;
        }
        int ret = ctx->digest->md_ctrl(ctx, cmd, p1, p2);
        return ret <= 0 ? 0 : ret;
    }
    if (ctx->digest == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CTRL_NOT_IMPLEMENTED);
        return 0;
    }
    KVD_PARAM params[2];
    size_t size = static_cast<size_t>(p1);
    int ret;
    // For provider digests, the three known commands become parameters, with p1 giving the length.
    // Any other command returns 0 without raising an error.
    switch (cmd) {
    case EVP_MD_CTRL_XOF_LEN:
        params[0] = KVD_PARAM_construct_size_t(KVD_DIGEST_PARAM_XOFLEN, &size);
        params[1] = KVD_PARAM_construct_end();
        ret = EVP_MD_CTX_set_params(ctx, params);
        break;
    case EVP_MD_CTRL_MICALG:
        if (p1 == 0)
            size = 9999;
        // The MICALG string is read into p2, with size as the buffer's capacity.
        params[0] = KVD_PARAM_construct_utf8_string(KVD_DIGEST_PARAM_MICALG, static_cast<char *>(p2), size);
        params[1] = KVD_PARAM_construct_end();
        ret = EVP_MD_CTX_get_params(ctx, params);
        break;
    case EVP_CTRL_SSL3_MASTER_SECRET:
        params[0] = KVD_PARAM_construct_octet_string(KVD_DIGEST_PARAM_SSL3_MS, p2, size);
        params[1] = KVD_PARAM_construct_end();
        ret = EVP_MD_CTX_set_params(ctx, params);
        break;
    default:
        return 0;
    }
    return ret <= 0 ? 0 : ret;
}

int EVP_MD_CTX_set_params(EVP_MD_CTX *ctx, const KVD_PARAM params[])
{
    int op = sig_operation(ctx);
    // Signing and verifying contexts offer the parameters to the key context first. A negative
    // result there means not handled, and the call falls through to the digest's own context.
    if (op == EVP_PKEY_OP_SIGNCTX || op == EVP_PKEY_OP_VERIFYCTX) {
        int r = pkey_ctx_set_digest_params(ctx->pctx, params);
        if (r >= 0)
            return r;
    }
    if (ctx->digest != nullptr && ctx->digest->set_ctx_params != nullptr && ctx->algctx != nullptr)
        return ctx->digest->set_ctx_params(ctx->algctx, params);
    // Returns 0 when neither the key context nor the digest can take the parameters.
    return 0;
}

int EVP_MD_CTX_get_params(EVP_MD_CTX *ctx, KVD_PARAM params[])
{
    int op = sig_operation(ctx);
    if (op == EVP_PKEY_OP_SIGNCTX || op == EVP_PKEY_OP_VERIFYCTX) {
        int r = pkey_ctx_get_digest_params(ctx->pctx, params);
        if (r >= 0)
            return r;
    }
    if (ctx->digest != nullptr && ctx->digest->get_ctx_params != nullptr && ctx->algctx != nullptr)
        return ctx->digest->get_ctx_params(ctx->algctx, params);
    return 0;
}

const KVD_PARAM *EVP_MD_CTX_settable_params(EVP_MD_CTX *ctx)
{
    if (ctx == nullptr || ctx->digest == nullptr || ctx->digest->settable_ctx_params == nullptr)
        return nullptr;
    // algctx is passed as it stands and is null before the first provider init.
    return ctx->digest->settable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->digest->prov));
}

const KVD_PARAM *EVP_MD_CTX_gettable_params(EVP_MD_CTX *ctx)
{
    if (ctx == nullptr || ctx->digest == nullptr || ctx->digest->gettable_ctx_params == nullptr)
        return nullptr;
    return ctx->digest->gettable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->digest->prov));
}

const EVP_MD *EVP_MD_CTX_get0_md(const EVP_MD_CTX *ctx)
{
    // Returns the digest the caller asked for, not the one running. For a static method, that is
    // the static object even though a fetched one does the work.
    return ctx != nullptr ? ctx->reqdigest : nullptr;
}

const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx)
{
    return EVP_MD_CTX_get0_md(ctx);
}

EVP_MD *EVP_MD_CTX_get1_md(EVP_MD_CTX *ctx)
{
    if (ctx == nullptr || ctx->reqdigest == nullptr)
        return nullptr;
    auto *md = const_cast<EVP_MD *>(ctx->reqdigest);
    // The up-ref adds a count only for dynamic methods; for others it reports success without
    // counting.
    if (!EVP_MD_up_ref(md))
        return nullptr;
    return md;
}

EVP_PKEY_CTX *EVP_MD_CTX_get_pkey_ctx(const EVP_MD_CTX *ctx)
{
    return ctx->pctx;
}

void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx)
{
    // The old key context is freed only if this context owned it. A new one is marked KEEP so
    // reset leaves it to the caller, and null clears that mark.
    if (!EVP_MD_CTX_test_flags(ctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX))
        pkey_ctx_free(ctx->pctx);
    ctx->pctx = pctx;
    if (pctx != nullptr)
        EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
    else
        EVP_MD_CTX_clear_flags(ctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
}

void *EVP_MD_CTX_get0_md_data(const EVP_MD_CTX *ctx)
{
    return ctx->md_data;
}

EVP_MD_update_fn EVP_MD_CTX_update_fn(EVP_MD_CTX *ctx)
{
    return ctx->update;
}

void EVP_MD_CTX_set_update_fn(EVP_MD_CTX *ctx, EVP_MD_update_fn update)
{
    // This is the function used on the legacy path of EVP_DigestUpdate. legacy_init replaces it
    // when it installs a new method that has a state size.
    ctx->update = update;
}

} // extern "C"
