// SPDX-License-Identifier: Apache-2.0
/*
 * Cipher contexts: init, update and final through the provider's function
 * table, or through a method-built cipher's own functions with the block
 * buffering and PKCS#7 padding done here.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <sys/random.h>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "crypto/evp/evp_cipher_local.h"
#include "crypto/evp/evp_cipher_static.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/err.h"
#include "crypto/internal/provider.h"

namespace {

// Unsigned wrap-around lets one subtraction measure the distance in either direction. The same
// address counts as no overlap, so in-place work is allowed. With len 16: a = b + 4 gives diff 4
// and overlaps; a = b + 16 does not overlap; a = b - 4 gives 0 - diff = 4 and overlaps.
bool partially_overlapping(const void *a, const void *b, int len)
{
    auto diff = reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(b);
    return len > 0 && diff != 0
           && (diff < static_cast<uintptr_t>(len) || (0 - diff) < static_cast<uintptr_t>(len));
}

bool is_provided(const EVP_CIPHER_CTX *ctx)
{
    return ctx->cipher != nullptr && ctx->cipher->prov != nullptr;
}

// The size comes from the cipher, so the data is wiped before it is freed. With no cipher set, it
// is freed with size 0.
void free_cipher_data(EVP_CIPHER_CTX *ctx)
{
    if (ctx->cipher_data == nullptr)
        return;
    size_t size =
        ctx->cipher != nullptr && ctx->cipher->ctx_size > 0 ? static_cast<size_t>(ctx->cipher->ctx_size) : 0;
    KORVID_clear_free(ctx->cipher_data, size);
    ctx->cipher_data = nullptr;
}

/*
 * Releases everything the context holds and zeroes it. Unless forced, a
 * legacy cleanup that fails stops the release and leaves the context as it
 * was; forced, the state is wiped and freed regardless, so nothing of the key
 * outlives the context.
 */
bool release(EVP_CIPHER_CTX *ctx, bool force)
{
    // Only a cipher without a provider has a cleanup function called here.
    if (ctx->cipher != nullptr && ctx->cipher->prov == nullptr && ctx->cipher->cleanup != nullptr) {
        if (!ctx->cipher->cleanup(ctx) && !force)
            return false;
    }
    if (ctx->algctx != nullptr) {
        // The algorithm context is freed through the cipher that made it: the context's own cipher
        // when that is a provider's, otherwise the fetched one.
        const EVP_CIPHER *owner = is_provided(ctx) ? ctx->cipher : ctx->fetched_cipher;
        if (owner != nullptr && owner->freectx != nullptr)
            owner->freectx(ctx->algctx);
        ctx->algctx = nullptr;
    }
    free_cipher_data(ctx);
    EVP_CIPHER_free(ctx->fetched_cipher);
    // Zeroes every field, the direction and flags included. reset_keeping_settings puts those two
    // back.
    KORVID_cleanse(ctx, sizeof(*ctx));
    return true;
}

/* Resets a context about to take a new cipher, keeping the direction and the flags the caller set. */
bool reset_keeping_settings(EVP_CIPHER_CTX *ctx)
{
    int enc = ctx->encrypt;
    unsigned long flags = ctx->flags;
    if (!release(ctx, false))
        return false;
    ctx->encrypt = enc;
    ctx->flags = flags;
    return true;
}

// Returns -1 when the context holds no provider cipher, because kvd_evp_cipher_ctx_set_params_int
// does.
int send_padding(EVP_CIPHER_CTX *ctx, unsigned int pad)
{
    KVD_PARAM params[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_PADDING, &pad),
                           KVD_PARAM_construct_end()};
    return kvd_evp_cipher_ctx_set_params_int(ctx, params);
}

int provider_init(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                  const unsigned char *iv, int enc, const KVD_PARAM params[])
{
    /* The reference the context will hold; taken before the reset, which may drop the caller's last one. */
    EVP_CIPHER *ref = nullptr;
    if (cipher != nullptr && cipher->prov != nullptr) {
        ref = const_cast<EVP_CIPHER *>(cipher);
        if (!EVP_CIPHER_up_ref(ref))
            return 0;
    }
    // A reset happens only when a new cipher meets a context that already has one. If the reset
    // fails, the reference just taken is dropped.
    if (cipher != nullptr && ctx->cipher != nullptr && !reset_keeping_settings(ctx)) {
        EVP_CIPHER_free(ref);
        return 0;
    }
    // A null cipher re-initialises with the cipher already set and keeps the algorithm context and
    // lengths, for example to change only the key or the IV.
    if (cipher == nullptr)
        cipher = ctx->cipher;
    // Fails with 0 when the fetch finds nothing. NID_undef fetches the cipher named "NULL".
    if (cipher->prov == nullptr) {
        /* A static object names a cipher of the default context. */
        const char *name = cipher->nid == NID_undef ? "NULL" : OBJ_nid2sn(cipher->nid);
        ref = EVP_CIPHER_fetch(nullptr, name, "");
        if (ref == nullptr)
            return 0;
    }
    // The old fetched reference is freed only after the new one is held, so fetching the same
    // cipher again cannot drop its count to zero.
    if (ref != nullptr) {
        EVP_CIPHER_free(ctx->fetched_cipher);
        ctx->fetched_cipher = ref;
        cipher = ref;
    }
    // Lengths are reset to the cipher's defaults only when the cipher changes. A length set
    // earlier survives a re-init with the same cipher.
    if (ctx->cipher != cipher) {
        ctx->cipher = cipher;
        ctx->key_len = cipher->key_len;
        ctx->iv_len = cipher->iv_len;
    }
    // The algorithm context is made once and kept across re-inits; only release clears it. A
    // no-padding flag recorded before this point is sent to the new context here.
    if (ctx->algctx == nullptr) {
        ctx->algctx = cipher->newctx(kvd_provider_prov_ctx(cipher->prov));
        if (ctx->algctx == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
        if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
            int r = send_padding(ctx, 0);
            if (r <= 0)
                return r;
        }
    }
    // The direction picks the provider's encrypt or decrypt init.
    auto *initfn = enc ? cipher->einit : cipher->dinit;
    if (initfn == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    /*
     * The lengths the context holds now, which a variable-length cipher may
     * have changed since the cipher was set: a real key always comes with
     * its real length.
     */
    size_t keylen = 0, ivlen = 0;
    if (key != nullptr) {
        int kl = cipher->get_ctx_params != nullptr ? EVP_CIPHER_CTX_get_key_length(ctx) : ctx->key_len;
        if (kl < 0) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
            return 0;
        }
        keylen = static_cast<size_t>(kl);
    }
    if (iv != nullptr) {
        int il = cipher->get_ctx_params != nullptr ? EVP_CIPHER_CTX_get_iv_length(ctx) : ctx->iv_len;
        if (il < 0) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
        ivlen = static_cast<size_t>(il);
    }
    // keylen and ivlen are passed as 0 when the key or the IV is null.
    return initfn(ctx->algctx, key, keylen, iv, ivlen, params);
}

int legacy_init(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                const unsigned char *iv, int enc)
{
    // A new cipher resets the context and drops any fetched provider cipher, because this path
    // runs the cipher's own functions on ctx->cipher_data.
    if (cipher != nullptr) {
        if (ctx->cipher != nullptr && !reset_keeping_settings(ctx))
            return 0;
        if (ctx->fetched_cipher != nullptr) {
            EVP_CIPHER_free(ctx->fetched_cipher);
            ctx->fetched_cipher = nullptr;
        }
        ctx->cipher = cipher;
        if (cipher->ctx_size > 0) {
            // Zeroed storage of ctx_size bytes for the cipher's own functions. On failure the
            // cipher is unset, so the context holds none.
            ctx->cipher_data = KORVID_zalloc(static_cast<size_t>(cipher->ctx_size));
            if (ctx->cipher_data == nullptr) {
                ctx->cipher = nullptr;
                KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
                return 0;
            }
        }
        ctx->key_len = cipher->key_len;
        ctx->iv_len = cipher->iv_len;
        // Of the flags kept across the reset, only EVP_CIPHER_CTX_FLAG_WRAP_ALLOW survives a new
        // cipher. No-padding and all other flags must be set again after this init.
        ctx->flags &= EVP_CIPHER_CTX_FLAG_WRAP_ALLOW;
        // If the cipher's init control fails, its data and the cipher are removed again, leaving
        // no cipher set.
        if ((cipher->flags & EVP_CIPH_CTRL_INIT) != 0
            && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_INIT, 0, nullptr) <= 0) {
            free_cipher_data(ctx);
            ctx->cipher = nullptr;
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
    }
    // With no new cipher, the one already set is used; cipher_init_internal has checked that one
    // of the two exists.
    cipher = ctx->cipher;
    int bs = cipher->block_size;
    // Only 1, 8 and 16 are accepted because block_mask = bs - 1 serves as a bit mask in the
    // partial-block arithmetic; 16 gives mask 15.
    if (bs != 1 && bs != 8 && bs != 16) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    if ((ctx->flags & EVP_CIPHER_CTX_FLAG_WRAP_ALLOW) == 0
        && EVP_CIPHER_get_mode(cipher) == EVP_CIPH_WRAP_MODE) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_WRAP_MODE_NOT_ALLOWED);
        return 0;
    }
    // Unless the cipher handles its own IV, the IV is placed here according to the mode, before
    // the cipher's init runs.
    if ((cipher->flags & EVP_CIPH_CUSTOM_IV) == 0) {
        int n = 0;
        switch (EVP_CIPHER_get_mode(cipher)) {
        case EVP_CIPH_STREAM_CIPHER:
        case EVP_CIPH_ECB_MODE:
            break;
        // CFB and OFB also restart their position counter, then take the CBC path.
        case EVP_CIPH_CFB_MODE:
        case EVP_CIPH_OFB_MODE:
            ctx->num = 0;
            [[fallthrough]];
        case EVP_CIPH_CBC_MODE:
            n = EVP_CIPHER_CTX_get_iv_length(ctx);
            if (n < 0 || n > EVP_MAX_IV_LENGTH) {
                KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
                return 0;
            }
            // A given IV becomes the original IV, and the working IV is then copied from the
            // original. A re-init with a null IV therefore restarts from the last IV given.
            if (iv != nullptr)
                std::memcpy(ctx->oiv, iv, static_cast<size_t>(n));
            std::memcpy(ctx->iv, ctx->oiv, static_cast<size_t>(n));
            break;
        // CTR writes a given IV only into the working IV and leaves the original untouched.
        // Without an IV the working IV is kept and only num is reset.
        case EVP_CIPH_CTR_MODE:
            ctx->num = 0;
            if (iv != nullptr) {
                n = EVP_CIPHER_CTX_get_iv_length(ctx);
                if (n <= 0 || n > EVP_MAX_IV_LENGTH) {
                    KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
                    return 0;
                }
                std::memcpy(ctx->iv, iv, static_cast<size_t>(n));
            }
            break;
        default:
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
    }
    // The cipher's init runs only when a key is given, or for ciphers flagged to be called every
    // time. Otherwise an IV-only re-init stops after the IV setup above.
    if (key != nullptr || (cipher->flags & EVP_CIPH_ALWAYS_CALL_INIT) != 0) {
        if (cipher->init == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
        if (!cipher->init(ctx, key, iv, enc))
            return 0;
    }
    // A fresh init drops any buffered partial block and any held-back decrypted block.
    ctx->buf_len = 0;
    ctx->final_used = 0;
    ctx->block_mask = bs - 1;
    return 1;
}

/* Method-built ciphers run their own functions; everything else is a provider's. */
bool runs_own_functions(const EVP_CIPHER *cipher)
{
    return cipher->origin == EVP_ORIG_METH;
}

int cipher_init_internal(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                         const unsigned char *key, const unsigned char *iv, int enc, const KVD_PARAM params[])
{
    // -1 keeps the direction of the last init; any other value becomes 1 or 0. The direction is
    // stored before the checks below, so it changes even when the init fails.
    if (enc == -1)
        enc = ctx->encrypt;
    else
        enc = enc != 0 ? 1 : 0;
    ctx->encrypt = enc;
    if (cipher == nullptr && ctx->cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
        return 0;
    }
    /* No engine serves any cipher in this build: one passed in cannot be initialised. */
    if (impl != nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    // Method-built ciphers go to legacy_init. Every other cipher, static objects included, goes to
    // provider_init, which fetches static ones.
    if (runs_own_functions(cipher != nullptr ? cipher : ctx->cipher)) {
        // A method-built cipher is refused unless it has do_cipher.
        if (cipher != nullptr && cipher->do_cipher == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
            return 0;
        }
        return legacy_init(ctx, cipher, key, iv, enc);
    }
    return provider_init(ctx, cipher, key, iv, enc, params);
}

/* The shared block buffering of the legacy path. */
int legacy_update(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    const EVP_CIPHER *cipher = ctx->cipher;
    int bl = cipher->block_size;
    // With EVP_CIPH_FLAG_LENGTH_BITS set, inl counts bits while the overlap checks need bytes: 12
    // bits make (12 + 7) / 8 = 2 bytes.
    int cmpl = (ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0 ? (inl + 7) / 8 : inl;
    // A custom cipher gets all the input at once and does its own buffering. Its return is the
    // byte count written, or negative on failure.
    if ((cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
        if (bl == 1 && partially_overlapping(out, in, cmpl)) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
            return 0;
        }
        int i = cipher->do_cipher(ctx, out, in, static_cast<size_t>(inl));
        if (i < 0)
            return 0;
        *outl = i;
        return 1;
    }
    // Zero input succeeds with no output; negative input fails.
    if (inl <= 0)
        return inl == 0;
    // This call's output starts with the buffered bytes, so input byte k lands at out + buf_len +
    // k. That offset is what must not partially overlap the input.
    if (partially_overlapping(out + ctx->buf_len, in, cmpl)) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
        return 0;
    }
    // Fast path: with nothing buffered, whole blocks go straight through, for example 32 bytes
    // with a 16-byte block.
    if (ctx->buf_len == 0 && (inl & ctx->block_mask) == 0) {
        if (cipher->do_cipher(ctx, out, in, static_cast<size_t>(inl)) <= 0)
            return 0;
        *outl = inl;
        return 1;
    }
    int i = ctx->buf_len;
    if (i != 0) {
        // Input that still does not complete the buffered block is only appended: buf_len 5 and
        // inl 10 with block 16 give buf_len 15 and no output.
        if (bl - i > inl) {
            std::memcpy(&ctx->buf[i], in, static_cast<size_t>(inl));
            ctx->buf_len += inl;
            return 1;
        }
        int j = bl - i;
        // This call's output is one block plus the whole blocks of the rest, and that total must
        // fit in an int.
        if (((inl - j) & ~ctx->block_mask) > INT_MAX - bl) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_OUTPUT_WOULD_OVERFLOW);
            return 0;
        }
        std::memcpy(&ctx->buf[i], in, static_cast<size_t>(j));
        inl -= j;
        in += j;
        if (cipher->do_cipher(ctx, out, ctx->buf, static_cast<size_t>(bl)) <= 0)
            return 0;
        out += bl;
        *outl = bl;
    }
    // The whole blocks of the rest are processed and the partial tail is kept for the next call.
    // With block 16, buf_len 5 and inl 30: j = 11, one block goes out, 19 bytes remain, 16 are
    // processed and the tail is 3. The result is outl 32 and buf_len 3, 35 bytes in total.
    int tail = inl & ctx->block_mask;
    inl -= tail;
    if (inl > 0) {
        if (cipher->do_cipher(ctx, out, in, static_cast<size_t>(inl)) <= 0) {
            *outl = 0;
            return 0;
        }
        *outl += inl;
    }
    if (tail != 0)
        std::memcpy(ctx->buf, &in[inl], static_cast<size_t>(tail));
    ctx->buf_len = tail;
    return 1;
}

int legacy_decrypt_update(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                          int inl)
{
    const EVP_CIPHER *cipher = ctx->cipher;
    // Custom ciphers, empty or negative input, and decryption without padding hold nothing back,
    // so they use the plain buffering.
    if ((cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0 || inl <= 0
        || (ctx->flags & EVP_CIPH_NO_PADDING) != 0)
        return legacy_update(ctx, out, outl, in, inl);
    int b = cipher->block_size;
    bool held = ctx->final_used != 0;
    if (held) {
        /* The held-back block goes out first, so out must not run into what is still to be read. */
        if (out == in || partially_overlapping(out, in, b)) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_PARTIALLY_OVERLAPPING);
            return 0;
        }
        if ((inl & ~ctx->block_mask) > INT_MAX - b) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_OUTPUT_WOULD_OVERFLOW);
            return 0;
        }
        std::memcpy(out, ctx->final, static_cast<size_t>(b));
        out += b;
    }
    if (!legacy_update(ctx, out, outl, in, inl))
        return 0;
    /* The last whole block may hold the padding: it waits for final. */
    if (b > 1 && ctx->buf_len == 0) {
        *outl -= b;
        // With block 16, a first call of 32 bytes decrypts both blocks, holds the second and
        // reports 16. A next call of 16 bytes writes the held block first, decrypts into out + 16,
        // holds that block and reports 0 + 16 = 16.
        ctx->final_used = 1;
        std::memcpy(ctx->final, &out[*outl], static_cast<size_t>(b));
    } else {
        // Bytes left in the buffer mean the last whole block is not the final one, so nothing is
        // held.
        ctx->final_used = 0;
    }
    if (held)
        *outl += b;
    return 1;
}

int legacy_encrypt_final(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    const EVP_CIPHER *cipher = ctx->cipher;
    // A custom cipher is finished by a call with no input, and the byte count it returns is the
    // output length.
    if ((cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
        int ret = cipher->do_cipher(ctx, out, nullptr, 0);
        if (ret < 0)
            return 0;
        *outl = ret;
        return 1;
    }
    int b = cipher->block_size;
    // Ciphers with a block size of 1 have nothing to pad or flush.
    if (b == 1)
        return 1;
    int bl = ctx->buf_len;
    if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
        if (bl != 0) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
            return 0;
        }
        return 1;
    }
    // n = b - bl bytes of value n fill the block. With block 16 and 5 bytes buffered, 11 bytes of
    // value 11 are added. With nothing buffered, a whole block of value 16 is added, so padding is
    // always present.
    auto n = static_cast<unsigned char>(b - bl);
    std::memset(&ctx->buf[bl], n, static_cast<size_t>(n));
    if (cipher->do_cipher(ctx, out, ctx->buf, static_cast<size_t>(b)) <= 0)
        return 0;
    *outl = b;
    return 1;
}

int legacy_decrypt_final(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    const EVP_CIPHER *cipher = ctx->cipher;
    if ((cipher->flags & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0) {
        int ret = cipher->do_cipher(ctx, out, nullptr, 0);
        if (ret < 0)
            return 0;
        *outl = ret;
        return 1;
    }
    if ((ctx->flags & EVP_CIPH_NO_PADDING) != 0) {
        if (ctx->buf_len != 0) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
            return 0;
        }
        return 1;
    }
    int b = cipher->block_size;
    if (b <= 1)
        return 1;
    // Decryption must end on a held block with nothing buffered. Input that is not a multiple of
    // the block size, or no input at all, fails here.
    if (ctx->buf_len != 0 || !ctx->final_used) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_WRONG_FINAL_BLOCK_LENGTH);
        return 0;
    }
    /* The padding check reads every byte of the block whatever n is: its timing tells nothing of n. */
    unsigned int n = ctx->final[b - 1];
    // good starts as all ones only for 1 <= n <= b, and each step keeps it only if a byte among
    // the last n equals n. A 16-byte block ending in three bytes of 3 gives n = 3, and bytes 13 to
    // 15 must be 3.
    unsigned int good = ~kvd::ct_is_zero(n) & ~kvd::ct_lt(static_cast<unsigned int>(b), n);
    for (int i = 0; i < b; i++) {
        unsigned int in_pad = kvd::ct_lt(static_cast<unsigned int>(b - 1 - i), n);
        good &= ~in_pad | kvd::ct_eq(static_cast<unsigned int>(ctx->final[i]), n);
    }
    if (kvd::value_barrier(good) == 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
        return 0;
    }
    // Only the b - n bytes before the padding are written to out.
    int len = b - static_cast<int>(n);
    std::memcpy(out, ctx->final, static_cast<size_t>(len));
    *outl = len;
    return 1;
}

/* The checks every update and final starts with; the output length is 0 from here on a failure. */
bool may_run(EVP_CIPHER_CTX *ctx, int *outl, int want_encrypt)
{
    // outl is zeroed before the direction and cipher checks, so a caller sees 0 output when those
    // fail.
    if (outl == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        return false;
    }
    *outl = 0;
    // An encrypt call on a decrypting context fails, and so does the reverse.
    if (ctx->encrypt != want_encrypt) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
        return false;
    }
    if (ctx->cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
        return false;
    }
    return true;
}

int provider_update(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    int bs = ctx->cipher->block_size;
    if (ctx->cipher->cupdate == nullptr || bs < 1 || inl < 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
        return 0;
    }
    size_t len = static_cast<size_t>(inl);
    size_t soutl = 0;
    // For block ciphers the output room given to the provider is inl plus one block, because bytes
    // buffered by earlier calls may come out with this input. Ciphers with a block size of 1 get
    // exactly inl.
    int ret = ctx->cipher->cupdate(ctx->algctx, out, &soutl, len + (bs == 1 ? 0 : static_cast<size_t>(bs)),
                                   in, len);
    if (ret) {
        // A byte count that does not fit in an int fails the call.
        if (soutl > INT_MAX) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
            return 0;
        }
        *outl = static_cast<int>(soutl);
    }
    return ret;
}

int provider_final(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    int bs = ctx->cipher->block_size;
    if (ctx->cipher->cfinal == nullptr || bs < 1) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
        return 0;
    }
    size_t soutl = 0;
    // The room given for final is one block, or 0 when the block size is 1.
    int ret = ctx->cipher->cfinal(ctx->algctx, out, &soutl, bs == 1 ? 0 : static_cast<size_t>(bs));
    if (ret) {
        if (soutl > INT_MAX) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
            return 0;
        }
        *outl = static_cast<int>(soutl);
    }
    return ret;
}

} // namespace

extern "C" {

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void)
{
    // Zero-filled, so a new context has no cipher, no flags and encrypt 0.
    return static_cast<EVP_CIPHER_CTX *>(KORVID_zalloc(sizeof(EVP_CIPHER_CTX)));
}

int EVP_CIPHER_CTX_reset(EVP_CIPHER_CTX *ctx)
{
    if (ctx == nullptr)
        return 1;
    // Not forced: if a legacy cleanup fails, 0 is returned and the context is left as it was.
    return release(ctx, false) ? 1 : 0;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    (void)release(ctx, true);
    // The release before this is forced, so key material is wiped even when the cipher's cleanup
    // fails.
    KORVID_free(ctx);
}

int EVP_CipherInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                       const unsigned char *iv, int enc, const KVD_PARAM params[])
{
    return cipher_init_internal(ctx, cipher, nullptr, key, iv, enc, params);
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
                      const unsigned char *iv, int enc)
{
    return cipher_init_internal(ctx, cipher, impl, key, iv, enc, nullptr);
}

int EVP_CipherInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                   const unsigned char *iv, int enc)
{
    // Unlike the _ex forms, a new cipher here first resets the context completely, so earlier
    // flags such as no-padding are lost.
    if (cipher != nullptr && !EVP_CIPHER_CTX_reset(ctx))
        return 0;
    return cipher_init_internal(ctx, cipher, nullptr, key, iv, enc, nullptr);
}

int EVP_EncryptInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                        const unsigned char *iv, const KVD_PARAM params[])
{
    return cipher_init_internal(ctx, cipher, nullptr, key, iv, 1, params);
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
                       const unsigned char *iv)
{
    return cipher_init_internal(ctx, cipher, impl, key, iv, 1, nullptr);
}

int EVP_EncryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                    const unsigned char *iv)
{
    return EVP_CipherInit(ctx, cipher, key, iv, 1);
}

int EVP_DecryptInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                        const unsigned char *iv, const KVD_PARAM params[])
{
    return cipher_init_internal(ctx, cipher, nullptr, key, iv, 0, params);
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
                       const unsigned char *iv)
{
    return cipher_init_internal(ctx, cipher, impl, key, iv, 0, nullptr);
}

int EVP_DecryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                    const unsigned char *iv)
{
    return EVP_CipherInit(ctx, cipher, key, iv, 0);
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    if (!may_run(ctx, outl, 1))
        return 0;
    // A cipher without a provider uses the block buffering done here; provider ciphers pass the
    // data straight to the provider.
    if (ctx->cipher->prov == nullptr)
        return legacy_update(ctx, out, outl, in, inl);
    return provider_update(ctx, out, outl, in, inl);
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    if (!may_run(ctx, outl, 0))
        return 0;
    // Legacy decryption adds the held-back final block on top of the plain buffering.
    if (ctx->cipher->prov == nullptr)
        return legacy_decrypt_update(ctx, out, outl, in, inl);
    return provider_update(ctx, out, outl, in, inl);
}

int EVP_CipherUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    // Dispatches on the direction set by the last init.
    if (ctx->encrypt)
        return EVP_EncryptUpdate(ctx, out, outl, in, inl);
    return EVP_DecryptUpdate(ctx, out, outl, in, inl);
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    if (!may_run(ctx, outl, 1))
        return 0;
    if (ctx->cipher->prov == nullptr)
        return legacy_encrypt_final(ctx, out, outl);
    return provider_final(ctx, out, outl);
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    if (!may_run(ctx, outl, 0))
        return 0;
    if (ctx->cipher->prov == nullptr)
        return legacy_decrypt_final(ctx, out, outl);
    return provider_final(ctx, out, outl);
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    if (ctx->encrypt)
        return EVP_EncryptFinal_ex(ctx, out, outl);
    return EVP_DecryptFinal_ex(ctx, out, outl);
}

int EVP_EncryptFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    return EVP_EncryptFinal_ex(ctx, out, outl);
}

int EVP_DecryptFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    return EVP_DecryptFinal_ex(ctx, out, outl);
}

int EVP_CipherFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl)
{
    return EVP_CipherFinal_ex(ctx, out, outl);
}

int EVP_Cipher(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, unsigned int inl)
{
    const EVP_CIPHER *cipher = ctx->cipher;
    if (cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
        return -1;
    }
    // Legacy ciphers run do_cipher directly, with no buffering, padding or overlap checks, and its
    // return is passed on unchanged.
    if (cipher->prov == nullptr)
        return cipher->do_cipher(ctx, out, in, inl);
    // The provider's one-shot function gives the output byte count, or -1 on failure. The room is
    // inl plus one block, as in provider_update.
    if (cipher->ccipher != nullptr) {
        int bs = cipher->block_size;
        size_t outl = 0;
        size_t room = static_cast<size_t>(inl) + (bs <= 1 ? 0 : static_cast<size_t>(bs));
        if (!cipher->ccipher(ctx->algctx, out, &outl, room, in, inl) || outl > INT_MAX)
            return -1;
        return static_cast<int>(outl);
    }
    // Without a one-shot function, the call becomes an update (non-null in) or a final (null in).
    // The result is then that call's 1 or 0, not a length, and the length it reports is dropped.
    int outl = 0;
    if (in != nullptr) {
        if (inl > INT_MAX) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
            return 0;
        }
        return EVP_CipherUpdate(ctx, out, &outl, in, static_cast<int>(inl));
    }
    return EVP_CipherFinal_ex(ctx, out, &outl);
}

int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX *out, const EVP_CIPHER_CTX *in)
{
    if (in == nullptr || in->cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INPUT_NOT_INITIALIZED);
        return 0;
    }
    if (in->cipher->prov != nullptr) {
        if (in->cipher->dupctx == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
            return 0;
        }
        // out is reset first, so whatever it held is released before the copy.
        if (!EVP_CIPHER_CTX_reset(out))
            return 0;
        std::memcpy(static_cast<void *>(out), in, sizeof(*out));
        // The bitwise copy shares in's algorithm context pointer. It is cleared before anything
        // can fail, so a failed copy never leaves out pointing at in's context.
        out->algctx = nullptr;
        // The fetched cipher is shared, so out needs a reference of its own. If taking it fails,
        // the field is cleared so that out does not later free a reference it never took.
        if (in->fetched_cipher != nullptr && !EVP_CIPHER_up_ref(in->fetched_cipher)) {
            out->fetched_cipher = nullptr;
            return 0;
        }
        out->algctx = in->cipher->dupctx(in->algctx);
        if (out->algctx == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
            return 0;
        }
        return 1;
    }
    if (!EVP_CIPHER_CTX_reset(out))
        return 0;
    std::memcpy(static_cast<void *>(out), in, sizeof(*out));
    // A legacy copy must not share in's fetched reference or algorithm context.
    out->fetched_cipher = nullptr;
    out->algctx = nullptr;
    // cipher_data is copied byte for byte into an allocation of out's own, so the two contexts
    // never share it.
    if (in->cipher_data != nullptr && in->cipher->ctx_size > 0) {
        out->cipher_data = KORVID_malloc(static_cast<size_t>(in->cipher->ctx_size));
        if (out->cipher_data == nullptr) {
            out->cipher = nullptr;
            KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        std::memcpy(out->cipher_data, in->cipher_data, static_cast<size_t>(in->cipher->ctx_size));
    }
    // For ciphers flagged for a custom copy, a control call adjusts out's data after the byte
    // copy. If it fails, out's data and cipher are dropped.
    if ((in->cipher->flags & EVP_CIPH_CUSTOM_COPY) != 0
        && !in->cipher->ctrl(const_cast<EVP_CIPHER_CTX *>(in), EVP_CTRL_COPY, 0, out)) {
        free_cipher_data(out);
        out->cipher = nullptr;
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        return 0;
    }
    return 1;
}

int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX *ctx, int keylen)
{
    if (ctx->cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
        return 0;
    }
    // For a provider cipher, the length changes only if it differs, is positive, and the provider
    // lists KEYLEN as settable. ctx->key_len is updated only after a successful set.
    if (ctx->cipher->prov != nullptr) {
        if (EVP_CIPHER_CTX_get_key_length(ctx) == keylen)
            return 1;
        const KVD_PARAM *settable = EVP_CIPHER_CTX_settable_params(ctx);
        if (keylen <= 0 || settable == nullptr
            || KVD_PARAM_locate_const(settable, KVD_CIPHER_PARAM_KEYLEN) == nullptr) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
            return 0;
        }
        size_t len = static_cast<size_t>(keylen);
        KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_KEYLEN, &len),
                               KVD_PARAM_construct_end()};
        if (kvd_evp_cipher_ctx_set_params_int(ctx, params) <= 0)
            return 0;
        ctx->key_len = keylen;
        return 1;
    }
    // A legacy cipher with its own key-length handling decides through a control call. Other
    // legacy ciphers accept a new positive length only when flagged as variable-length.
    if ((ctx->cipher->flags & EVP_CIPH_CUSTOM_KEY_LENGTH) != 0)
        return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_KEY_LENGTH, keylen, nullptr);
    if (ctx->key_len == keylen)
        return 1;
    if (keylen > 0 && (ctx->cipher->flags & EVP_CIPH_VARIABLE_LENGTH) != 0) {
        ctx->key_len = keylen;
        return 1;
    }
    KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
    return 0;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX *ctx, int pad)
{
    // The flag is updated even with no cipher set; provider_init later sends no-padding to a new
    // algorithm context.
    if (pad)
        ctx->flags &= ~static_cast<unsigned long>(EVP_CIPH_NO_PADDING);
    else
        ctx->flags |= EVP_CIPH_NO_PADDING;
    // Legacy ciphers read the flag at final, so nothing more is needed.
    if (ctx->cipher != nullptr && ctx->cipher->prov == nullptr)
        return 1;
    // With no cipher set, send_padding returns -1, which still yields 1 here; a provider that
    // refuses yields 0.
    return send_padding(ctx, pad ? 1 : 0) != 0;
}

void EVP_CIPHER_CTX_set_flags(EVP_CIPHER_CTX *ctx, int flags)
{
    unsigned long old = ctx->flags;
    ctx->flags |= static_cast<unsigned long>(flags);
    // The provider is told only when EVP_CIPH_FLAG_LENGTH_BITS changes, and its answer is ignored;
    // other flags stay on the context only.
    if (((old ^ ctx->flags) & EVP_CIPH_FLAG_LENGTH_BITS) == 0)
        return;
    unsigned int bits = 1;
    KVD_PARAM params[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_USE_BITS, &bits),
                           KVD_PARAM_construct_end()};
    (void)kvd_evp_cipher_ctx_set_params_int(ctx, params);
}

void EVP_CIPHER_CTX_clear_flags(EVP_CIPHER_CTX *ctx, int flags)
{
    unsigned long old = ctx->flags;
    ctx->flags &= ~static_cast<unsigned long>(flags);
    // As in EVP_CIPHER_CTX_set_flags, only a change of the length-in-bits flag reaches the
    // provider, here switching it off.
    if (((old ^ ctx->flags) & EVP_CIPH_FLAG_LENGTH_BITS) == 0)
        return;
    unsigned int bits = 0;
    KVD_PARAM params[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_USE_BITS, &bits),
                           KVD_PARAM_construct_end()};
    (void)kvd_evp_cipher_ctx_set_params_int(ctx, params);
}

int EVP_CIPHER_CTX_test_flags(const EVP_CIPHER_CTX *ctx, int flags)
{
    return static_cast<int>(ctx->flags & static_cast<unsigned long>(flags));
}

int EVP_CIPHER_CTX_rand_key(EVP_CIPHER_CTX *ctx, unsigned char *key)
{
    if (ctx->cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
        return 0;
    }
    // Ciphers with their own key generation get a control call with the key length. All others get
    // that many bytes from random_key_bytes.
    if ((ctx->cipher->flags & EVP_CIPH_RAND_KEY) != 0)
        return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_RAND_KEY, EVP_CIPHER_CTX_get_key_length(ctx), key);
    int kl = EVP_CIPHER_CTX_get_key_length(ctx);
    if (kl <= 0)
        return 0;
    return kvd::evp_static::random_key_bytes(key, static_cast<size_t>(kl));
}

int kvd_evp_cipher_ctx_get_params_int(const EVP_CIPHER_CTX *ctx, KVD_PARAM params[])
{
    // -1 marks a context without a provider cipher, kept apart from 0, which means the provider
    // could not be asked. Several getters below treat any non-zero result as success and return
    // the value they started with, which is how legacy contexts answer.
    if (!is_provided(ctx))
        return -1;
    if (ctx->cipher->get_ctx_params == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CANNOT_GET_PARAMETERS);
        return 0;
    }
    return ctx->cipher->get_ctx_params(ctx->algctx, params);
}

int kvd_evp_cipher_ctx_set_params_int(EVP_CIPHER_CTX *ctx, const KVD_PARAM params[])
{
    if (!is_provided(ctx))
        return -1;
    if (ctx->cipher->set_ctx_params == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CANNOT_SET_PARAMETERS);
        return 0;
    }
    return ctx->cipher->set_ctx_params(ctx->algctx, params);
}

int EVP_CIPHER_CTX_set_params(EVP_CIPHER_CTX *ctx, const KVD_PARAM params[])
{
    // These public forms return 0 when there is no algorithm context, so legacy contexts always
    // get 0.
    if (ctx->cipher != nullptr && ctx->cipher->set_ctx_params != nullptr && ctx->algctx != nullptr)
        return ctx->cipher->set_ctx_params(ctx->algctx, params);
    return 0;
}

int EVP_CIPHER_CTX_get_params(EVP_CIPHER_CTX *ctx, KVD_PARAM params[])
{
    if (ctx->cipher != nullptr && ctx->cipher->get_ctx_params != nullptr && ctx->algctx != nullptr)
        return ctx->cipher->get_ctx_params(ctx->algctx, params);
    return 0;
}

const KVD_PARAM *EVP_CIPHER_CTX_settable_params(EVP_CIPHER_CTX *ctx)
{
    if (ctx->cipher == nullptr || ctx->cipher->settable_ctx_params == nullptr)
        return nullptr;
    // The algorithm context is passed even when it is null, as before any init.
    return ctx->cipher->settable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->cipher->prov));
}

const KVD_PARAM *EVP_CIPHER_CTX_gettable_params(EVP_CIPHER_CTX *ctx)
{
    if (ctx->cipher == nullptr || ctx->cipher->gettable_ctx_params == nullptr)
        return nullptr;
    return ctx->cipher->gettable_ctx_params(ctx->algctx, kvd_provider_prov_ctx(ctx->cipher->prov));
}

/* Accessors of the context. */

const EVP_CIPHER *EVP_CIPHER_CTX_get0_cipher(const EVP_CIPHER_CTX *ctx)
{
    return ctx == nullptr ? nullptr : ctx->cipher;
}

const EVP_CIPHER *EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX *ctx)
{
    return EVP_CIPHER_CTX_get0_cipher(ctx);
}

EVP_CIPHER *EVP_CIPHER_CTX_get1_cipher(EVP_CIPHER_CTX *ctx)
{
    // Hands the caller a reference of its own, to be freed with EVP_CIPHER_free.
    if (ctx == nullptr || ctx->cipher == nullptr)
        return nullptr;
    auto *cipher = const_cast<EVP_CIPHER *>(ctx->cipher);
    if (!EVP_CIPHER_up_ref(cipher))
        return nullptr;
    return cipher;
}

int EVP_CIPHER_CTX_is_encrypting(const EVP_CIPHER_CTX *ctx)
{
    return ctx->encrypt;
}

int EVP_CIPHER_CTX_get_nid(const EVP_CIPHER_CTX *ctx)
{
    return ctx->cipher->nid;
}

int EVP_CIPHER_CTX_get_block_size(const EVP_CIPHER_CTX *ctx)
{
    return ctx->cipher->block_size;
}

int EVP_CIPHER_CTX_get_key_length(const EVP_CIPHER_CTX *ctx)
{
    size_t v = static_cast<size_t>(ctx->key_len);
    KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_KEYLEN, &v),
                           KVD_PARAM_construct_end()};
    int ok = kvd_evp_cipher_ctx_get_params_int(ctx, params);
    // For a legacy context, the -1 from the params call counts as success, so v keeps ctx->key_len
    // and that is returned; a provider's answer replaces it. The result is -1 on a provider
    // failure or a length above INT_MAX.
    return ok != 0 && v <= INT_MAX ? static_cast<int>(v) : -1;
}

int EVP_CIPHER_CTX_get_iv_length(const EVP_CIPHER_CTX *ctx)
{
    if (ctx->cipher == nullptr)
        return 0;
    if (ctx->cipher->prov == nullptr) {
        // Legacy ciphers with their own IV length are asked through a control call. Any answer
        // other than 1 gives -1.
        if ((ctx->cipher->flags & EVP_CIPH_CUSTOM_IV_LENGTH) != 0) {
            int len = 0;
            int rv = EVP_CIPHER_CTX_ctrl(const_cast<EVP_CIPHER_CTX *>(ctx), EVP_CTRL_GET_IVLEN, 0, &len);
            return rv == 1 ? len : -1;
        }
        return ctx->cipher->iv_len;
    }
    // Starts from the cipher's default IV length, which the provider may replace with the
    // context's current one.
    size_t v = static_cast<size_t>(ctx->cipher->iv_len);
    KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_IVLEN, &v), KVD_PARAM_construct_end()};
    int ok = kvd_evp_cipher_ctx_get_params_int(ctx, params);
    return ok != 0 && v <= INT_MAX ? static_cast<int>(v) : -1;
}

int EVP_CIPHER_CTX_get_tag_length(const EVP_CIPHER_CTX *ctx)
{
    size_t v = 0;
    KVD_PARAM params[2] = {KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_AEAD_TAGLEN, &v),
                           KVD_PARAM_construct_end()};
    int ok = kvd_evp_cipher_ctx_get_params_int(ctx, params);
    // Requires ok > 0, so a legacy context (-1) gets 0, just as a provider failure does.
    return ok > 0 && v <= INT_MAX ? static_cast<int>(v) : 0;
}

int EVP_CIPHER_CTX_get_num(const EVP_CIPHER_CTX *ctx)
{
    auto v = static_cast<unsigned int>(ctx->num);
    KVD_PARAM params[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_NUM, &v), KVD_PARAM_construct_end()};
    int ok = kvd_evp_cipher_ctx_get_params_int(ctx, params);
    // A legacy context gets ctx->num back unchanged through the -1 path.
    return ok != 0 ? static_cast<int>(v) : -1;
}

int EVP_CIPHER_CTX_set_num(EVP_CIPHER_CTX *ctx, int num)
{
    auto n = static_cast<unsigned int>(num);
    KVD_PARAM params[2] = {KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_NUM, &n), KVD_PARAM_construct_end()};
    int ok = kvd_evp_cipher_ctx_set_params_int(ctx, params);
    // ctx->num is updated whenever the call did not return 0. For a legacy context that means only
    // the field is set, and 1 is returned.
    if (ok != 0)
        ctx->num = num;
    return ok != 0;
}

} // extern "C"

namespace {

/* Copies an IV the provider lends, or for a legacy cipher the context's own. */
int copy_iv(EVP_CIPHER_CTX *ctx, const char *key, const unsigned char *own, void *buf, size_t len)
{
    // For a legacy context, copies len bytes of the context's own IV field and refuses more than
    // EVP_MAX_IV_LENGTH. For a provider context, the provider writes the IV into buf.
    if (ctx->cipher != nullptr && ctx->cipher->prov == nullptr) {
        if (len > EVP_MAX_IV_LENGTH)
            return 0;
        std::memcpy(buf, own, len);
        return 1;
    }
    KVD_PARAM params[2] = {KVD_PARAM_construct_octet_string(key, buf, len), KVD_PARAM_construct_end()};
    return kvd_evp_cipher_ctx_get_params_int(ctx, params) > 0;
}

/* A pointer to an IV: the provider's when it lends one, else the context's own field. */
unsigned char *borrow_iv(const EVP_CIPHER_CTX *ctx, const char *key, const unsigned char *own)
{
    // v starts as the context's own field. A provider replaces it with a pointer to its own IV,
    // while the -1 of a legacy context leaves it as is, so the context's field is returned. A 0
    // from the call gives null.
    void *v = const_cast<unsigned char *>(own);
    KVD_PARAM params[2] = {KVD_PARAM_construct_octet_ptr(key, &v, EVP_MAX_IV_LENGTH),
                           KVD_PARAM_construct_end()};
    int ok = kvd_evp_cipher_ctx_get_params_int(ctx, params);
    return ok != 0 ? static_cast<unsigned char *>(v) : nullptr;
}

} // namespace

extern "C" {

int EVP_CIPHER_CTX_get_updated_iv(EVP_CIPHER_CTX *ctx, void *buf, size_t len)
{
    // The updated IV is the working one after processing; the original IV is the one given at
    // init.
    return copy_iv(ctx, KVD_CIPHER_PARAM_UPDATED_IV, ctx->iv, buf, len);
}

int EVP_CIPHER_CTX_get_original_iv(EVP_CIPHER_CTX *ctx, void *buf, size_t len)
{
    return copy_iv(ctx, KVD_CIPHER_PARAM_IV, ctx->oiv, buf, len);
}

const unsigned char *EVP_CIPHER_CTX_iv(const EVP_CIPHER_CTX *ctx)
{
    return borrow_iv(ctx, KVD_CIPHER_PARAM_UPDATED_IV, ctx->iv);
}

const unsigned char *EVP_CIPHER_CTX_original_iv(const EVP_CIPHER_CTX *ctx)
{
    return borrow_iv(ctx, KVD_CIPHER_PARAM_IV, ctx->oiv);
}

unsigned char *EVP_CIPHER_CTX_iv_noconst(EVP_CIPHER_CTX *ctx)
{
    return borrow_iv(ctx, KVD_CIPHER_PARAM_UPDATED_IV, ctx->iv);
}

unsigned char *EVP_CIPHER_CTX_buf_noconst(EVP_CIPHER_CTX *ctx)
{
    return ctx->buf;
}

void *EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX *ctx)
{
    return ctx->app_data;
}

void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX *ctx, void *data)
{
    ctx->app_data = data;
}

void *EVP_CIPHER_CTX_get_cipher_data(const EVP_CIPHER_CTX *ctx)
{
    return ctx->cipher_data;
}

void *EVP_CIPHER_CTX_set_cipher_data(EVP_CIPHER_CTX *ctx, void *cipher_data)
{
    // Returns the old pointer, which the context no longer frees. The new pointer will be wiped
    // and freed using the cipher's ctx_size.
    void *old = ctx->cipher_data;
    ctx->cipher_data = cipher_data;
    return old;
}

} // extern "C"

namespace kvd::evp_static {

/* The kernel's generator until the library's private generator is on this branch. */
int random_key_bytes(unsigned char *key, size_t len)
{
    // getrandom may return fewer bytes than asked, so the loop advances by what it got. EINTR is
    // retried; any other error fails with 0.
    while (len > 0) {
        ssize_t n = getrandom(key, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        key += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

} // namespace kvd::evp_static
