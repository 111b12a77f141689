// SPDX-License-Identifier: Apache-2.0
/*
 * CBC with ciphertext stealing: the output is exactly as long as the input. The three variants
 * differ only in the order of the last two ciphertext blocks: CS1 keeps it, CS3 always swaps
 * them (the Kerberos convention), CS2 swaps only when the last block is partial.
 */
#include "providers/implementations/ciphers/cipher_cts.h"

#include <cstring>
#include <strings.h>

#include <korvid/core_names.h>
#include <korvid/crypto.h>

#include "crypto/internal/err.h"
#include "providers/common/proverr.h"

namespace {

// Stealing is done in 16-byte units, so the CBC cipher beneath must have a 16-byte block.
constexpr size_t cts_block = 16;

// The values are stored in ctx->cts_mode; a zeroed context therefore starts in CS1.
enum : unsigned int { cts_cs1 = 0, cts_cs2 = 1, cts_cs3 = 2 };

struct Cts_name {
    const char *name;
    unsigned int id;
};
// Serves both to parse a mode name (case-insensitively) and to report the current mode's name.
constexpr Cts_name cts_modes[] = {{"CS1", cts_cs1}, {"CS2", cts_cs2}, {"CS3", cts_cs3}};

const KVD_PARAM cts_known_gettable_ctx_params[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_IV, nullptr, 0),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_UPDATED_IV, nullptr, 0),
    KVD_PARAM_utf8_string(KVD_CIPHER_PARAM_CTS_MODE, nullptr, 0),
    KVD_PARAM_END,
};

const KVD_PARAM cts_known_settable_ctx_params[] = {
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_utf8_string(KVD_CIPHER_PARAM_CTS_MODE, nullptr, 0),
    KVD_PARAM_END,
};

// One call to the underlying CBC routine, which chains through ctx->iv across calls. Zero length
// succeeds without calling it, as happens when cts_decrypt has only two blocks.
bool cbc(PROV_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    return len == 0 || ctx->hw->cipher(ctx, out, in, len);
}

/*
 * Encrypts len >= 16 bytes. The last partial block r (if any) is zero-padded and chained from
 * the previous ciphertext block, of which only r bytes are kept: zero padding means its other
 * bytes can be recovered from the last block when decrypting.
 */
bool cts_encrypt(PROV_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len, bool swap)
{
    size_t r = len % cts_block;
    // Whole blocks are plain CBC. Swapping exchanges the last two ciphertext blocks, for example
    // bytes 16..31 and 32..47 of a 48-byte input, and a single block is never swapped.
    if (r == 0) {
        if (!cbc(ctx, out, in, len))
            return false;
        if (swap && len > cts_block) {
            unsigned char tmp[cts_block];
            std::memcpy(tmp, out + len - 2 * cts_block, cts_block);
            std::memmove(out + len - 2 * cts_block, out + len - cts_block, cts_block);
            std::memcpy(out + len - cts_block, tmp, cts_block);
        }
        return true;
    }
    // For len 40: r is 8 and n is 32, and last holds in[32..39] followed by 8 zero bytes.
    size_t n = len - r;
    unsigned char last[cts_block] = {};
    std::memcpy(last, in + n, r);
    if (!cbc(ctx, out, in, n))
        return false;
    unsigned char prev[cts_block];
    // prev is the last whole ciphertext block; only its first r bytes appear in the output.
    std::memcpy(prev, out + n - cts_block, cts_block);
    unsigned char final_block[cts_block];
    // The zero-padded block is encrypted as the next step of the same chain.
    if (!cbc(ctx, final_block, last, cts_block))
        return false;
    // For len 40 with swap: out[16..31] gets final_block and out[32..39] gets prev[0..7]. Without
    // swap (CS1): out[16..23] gets prev[0..7] and out[24..39] gets final_block.
    if (swap) {
        std::memcpy(out + n - cts_block, final_block, cts_block);
        std::memcpy(out + n, prev, r);
    } else {
        std::memcpy(out + n - cts_block, prev, r);
        std::memcpy(out + n - cts_block + r, final_block, cts_block);
    }
    // last held plaintext, so it is wiped before returning.
    KORVID_cleanse(last, sizeof(last));
    return true;
}

// The inverse of cts_encrypt for the same swap flag, with the output length equal to len.
bool cts_decrypt(PROV_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len, bool swap)
{
    size_t r = len % cts_block;
    if (r == 0) {
        // Unswapped or single-block input is ordinary CBC.
        if (!swap || len == cts_block)
            return cbc(ctx, out, in, len);
        // The last two blocks are put back in chain order and decrypted after the rest, so the
        // chain through ctx->iv runs unbroken.
        unsigned char tail[2 * cts_block];
        std::memcpy(tail, in + len - cts_block, cts_block);
        std::memcpy(tail + cts_block, in + len - 2 * cts_block, cts_block);
        if (!cbc(ctx, out, in, len - 2 * cts_block)
            || !cbc(ctx, out + len - 2 * cts_block, tail, 2 * cts_block))
            return false;
        return true;
    }
    size_t n = len - r;
    /* The stolen partial block and the last whole one, in the order they were written. */
    unsigned char partial[cts_block] = {};
    unsigned char last_full[cts_block];
    if (swap) {
        std::memcpy(last_full, in + n - cts_block, cts_block);
        std::memcpy(partial, in + n, r);
    } else {
        std::memcpy(partial, in + n - cts_block, r);
        std::memcpy(last_full, in + n - cts_block + r, cts_block);
    }
    // Decrypts everything before the last two blocks, for example the first 16 bytes when len is
    // 40. The CBC state then chains into the rebuilt prev block.
    if (!cbc(ctx, out, in, n - cts_block))
        return false;

    /* The raw decryption of the last block: CBC with a zero IV. */
    unsigned char chain[cts_block];
    // With a zero IV, CBC decryption returns the raw block decryption, which is the zero-padded
    // last plaintext XOR prev. The real chaining value is saved and then restored for the prev
    // block.
    std::memcpy(chain, ctx->iv, cts_block);
    std::memset(ctx->iv, 0, cts_block);
    unsigned char d[cts_block];
    if (!cbc(ctx, d, last_full, cts_block))
        return false;
    std::memcpy(ctx->iv, chain, cts_block);

    unsigned char prev[cts_block];
    std::memcpy(prev, partial, r);
    // Because the last plaintext was zero-padded, d's bytes from r onward equal prev's hidden
    // bytes, which rebuilds the whole prev block.
    std::memcpy(prev + r, d + r, cts_block - r);
    // XOR with prev's kept bytes undoes the chaining and gives the final r plaintext bytes.
    for (size_t i = 0; i < r; i++)
        out[n + i] = d[i] ^ partial[i];
    // With the restored chain, decrypting the rebuilt prev gives the plaintext block that starts
    // at n - 16.
    bool ok = cbc(ctx, out + n - cts_block, prev, cts_block);
    KORVID_cleanse(d, sizeof(d));
    return ok;
}

// If the parameter is absent, the mode is left unchanged and the call succeeds. A non-string value
// or an unknown name raises and fails. For example "cs3" selects cts_cs3.
int cts_set_mode(PROV_CIPHER_CTX *ctx, const KVD_PARAM params[])
{
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_CTS_MODE);
    if (p == nullptr)
        return 1;
    if (p->data_type != KVD_PARAM_UTF8_STRING)
        goto fail;
    for (const Cts_name &m : cts_modes) {
        if (strcasecmp(static_cast<const char *>(p->data), m.name) == 0) {
            ctx->cts_mode = m.id;
            return 1;
        }
    }
fail:
    KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    return 0;
}

} // namespace

extern "C" {

int kvd_cipher_cbc_cts_einit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv,
                             size_t ivlen, const KVD_PARAM params[])
{
    // Generic init gets no params, so CTS_MODE is applied by the CTS setter, which then passes the
    // rest on to the generic one.
    if (!kvd_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr))
        return 0;
    return kvd_cipher_cbc_cts_set_ctx_params(vctx, params);
}

int kvd_cipher_cbc_cts_dinit(void *vctx, const unsigned char *key, size_t keylen, const unsigned char *iv,
                             size_t ivlen, const KVD_PARAM params[])
{
    if (!kvd_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr))
        return 0;
    return kvd_cipher_cbc_cts_set_ctx_params(vctx, params);
}

int kvd_cipher_cbc_cts_block_update(void *vctx, unsigned char *out, size_t *outl, size_t outsize,
                                    const unsigned char *in, size_t inl)
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    if (!kvd_prov_is_running())
        return 0;
    /* One message per init: stealing needs to see the end of it. */
    if (ctx->updated || inl < cts_block) {
        // Fewer than one block leaves nothing to steal from; it shares the error with a second
        // update.
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH);
        return 0;
    }
    // A null out is a size query: it reports inl and changes no state.
    if (out == nullptr) {
        *outl = inl;
        return 1;
    }
    if (outsize < inl) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    // CS3 always swaps, and CS2 swaps only a partial tail; for example CS2 with 48 bytes does not
    // swap, and with 40 bytes it does.
    bool swap = ctx->cts_mode == cts_cs3 || (ctx->cts_mode == cts_cs2 && inl % cts_block != 0);
    bool ok = ctx->enc ? cts_encrypt(ctx, out, in, inl, swap) : cts_decrypt(ctx, out, in, inl, swap);
    if (!ok) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
        return 0;
    }
    // Set only after success; a fresh init clears it through the generic init.
    ctx->updated = 1;
    *outl = inl;
    return 1;
}

// Update already wrote the whole message, so there is never anything left to flush.
int kvd_cipher_cbc_cts_block_final(void *, unsigned char *, size_t *outl, size_t)
{
    *outl = 0;
    return 1;
}

// A cts_mode value outside the table yields no name and fails. The generic parameters are filled
// only after the CTS name succeeds.
int kvd_cipher_cbc_cts_get_ctx_params(void *vctx, KVD_PARAM params[])
{
    auto *ctx = static_cast<PROV_CIPHER_CTX *>(vctx);
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_CTS_MODE);
    if (p != nullptr) {
        const char *name = nullptr;
        for (const Cts_name &m : cts_modes)
            if (m.id == ctx->cts_mode)
                name = m.name;
        if (name == nullptr || !KVD_PARAM_set_utf8_string(p, name)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
            return 0;
        }
    }
    return kvd_cipher_generic_get_ctx_params(vctx, params);
}

// A null list is accepted. CTS_MODE is checked first, so an invalid mode stops before any generic
// parameter is applied.
int kvd_cipher_cbc_cts_set_ctx_params(void *vctx, const KVD_PARAM params[])
{
    if (params == nullptr)
        return 1;
    if (!cts_set_mode(static_cast<PROV_CIPHER_CTX *>(vctx), params))
        return 0;
    return kvd_cipher_generic_set_ctx_params(vctx, params);
}

const KVD_PARAM *kvd_cipher_cbc_cts_gettable_ctx_params(void *, void *)
{
    return cts_known_gettable_ctx_params;
}

const KVD_PARAM *kvd_cipher_cbc_cts_settable_ctx_params(void *, void *)
{
    return cts_known_settable_ctx_params;
}

} // extern "C"
