// SPDX-License-Identifier: Apache-2.0
/*
 * GCM (SP 800-38D) over any 128-bit block cipher, with the GHASH engine
 * chosen at init, and the table of stitched AES-GCM loops.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/modes.h>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/err.h"
#include "crypto/internal/modes.h"
#include "crypto/internal/scope.h"
#include "crypto/modes/gcm_local.h"
#include "crypto/modes/modes_local.h"

using namespace kvd::modes;

namespace {

// Limit on the running AAD total, in bytes: 2^61.
constexpr uint64_t max_aad = uint64_t(1) << 61;
// Limit on the running message total, in bytes: 2^36 - 32, which is 2^39 - 256 bits.
constexpr uint64_t max_msg = (uint64_t(1) << 36) - 32;
/* Whole blocks are hashed in runs of this many bytes, while they are still in cache. */
constexpr size_t chunk = 3 * 1024;

/* Closes a partly filled AAD block before data or the tag. */
void close_aad(GCM128_CONTEXT *ctx)
{
    // ares counts the bytes of the current AAD block already XORed into Xi. A nonzero count means
    // that block has not been multiplied yet, and its zero remainder serves as the padding.
    if (ctx->ares != 0) {
        ctx->gmult(ctx->Xi.c, ctx->Htable);
        ctx->ares = 0;
    }
}

/* Applies the message limit to len more bytes. */
bool add_msg(GCM128_CONTEXT *ctx, size_t len)
{
    // len.u[1] is the running message byte count. The second test catches a 64-bit sum that wraps
    // to a value smaller than len.
    const uint64_t mlen = ctx->len.u[1] + len;
    if (mlen > max_msg || mlen < len)
        return false;
    ctx->len.u[1] = mlen;
    return true;
}

/* Runs the keystream block in EKi on to its end; returns the new position. */
unsigned int partial(GCM128_CONTEXT *ctx, const unsigned char *&in, unsigned char *&out, size_t &len,
                     unsigned int n, bool enc)
{
    while (n != 0 && len != 0) {
        // The hashed byte c is always ciphertext: the output when encrypting, the input when
        // decrypting. It is computed before out is written, so in and out may be the same buffer.
        const unsigned char c = enc ? static_cast<unsigned char>(*in ^ ctx->EKi.c[n]) : *in;
        *out = static_cast<unsigned char>(*in ^ ctx->EKi.c[n]);
        ctx->Xi.c[n] ^= c;
        ++in;
        ++out;
        --len;
        n = (n + 1) % 16;
    }
    // Example: with n 10 and 8 bytes, positions 10..15 use six bytes and n wraps to 0, so Xi is
    // multiplied. The loop stops with 2 bytes left for the caller.
    if (n == 0)
        ctx->gmult(ctx->Xi.c, ctx->Htable);
    return n;
}

/* Starts a final partial block: a fresh keystream block, then its first len bytes. */
unsigned int tail(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len, bool enc)
{
    // n ends equal to len, which is below 16; the caller stores it as mres, and the rest of EKi
    // waits for the next call.
    unsigned int n = 0;
    for (; n < len; n++) {
        const unsigned char c = enc ? static_cast<unsigned char>(in[n] ^ ctx->EKi.c[n]) : in[n];
        out[n] = static_cast<unsigned char>(in[n] ^ ctx->EKi.c[n]);
        ctx->Xi.c[n] ^= c;
    }
    return n;
}

/* The body shared by every data call: stream, when given, does whole blocks with a 32-bit counter. */
int crypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len, bool enc,
          ctr128_f stream)
{
    // The limit is checked before any state changes, so a rejected call leaves the context as it
    // was.
    if (!add_msg(ctx, len))
        return -1;
    // Any open AAD block is closed first; from here on CRYPTO_gcm128_aad returns -2.
    close_aad(ctx);
    unsigned int n = ctx->mres;
    // This resumes a keystream block left partly used by an earlier call. If this call's bytes do
    // not reach its end, the call ends there.
    if (n != 0) {
        n = partial(ctx, in, out, len, n, enc);
        if (n != 0) {
            ctx->mres = n;
            return 0;
        }
    }
    // Only the low 32 bits of Yi count, stored big-endian. The other 96 bits stay fixed, and the
    // counter wraps mod 2^32.
    uint32_t ctr = load_be32(ctx->Yi.c + 12);
    while (len >= 16) {
        // Example: len 5000 gives a run of 3072, then 1920 (1928 rounded down to 16), leaving 8
        // bytes for the tail.
        const size_t run = len >= chunk ? chunk : len & ~size_t(15);
        /* Decryption hashes the ciphertext before out (which may be in) is written. */
        if (!enc)
            ctx->ghash(ctx->Xi.c, ctx->Htable, in, run);
        if (stream != nullptr) {
            // stream does run/16 blocks starting at the counter in Yi; this code then advances Yi
            // by the same count.
            stream(in, out, run / 16, ctx->key, ctx->Yi.c);
            ctr += static_cast<uint32_t>(run / 16);
            store_be32(ctx->Yi.c + 12, ctr);
        } else {
            // Yi always holds the next unused counter: it is encrypted first, then stepped.
            for (size_t i = 0; i < run; i += 16) {
                ctx->block(ctx->Yi.c, ctx->EKi.c, ctx->key);
                ++ctr;
                store_be32(ctx->Yi.c + 12, ctr);
                xor_block(out + i, in + i, ctx->EKi.c);
            }
        }
        // Encryption hashes the ciphertext after it has been written to out.
        if (enc)
            ctx->ghash(ctx->Xi.c, ctx->Htable, out, run);
        in += run;
        out += run;
        len -= run;
    }
    // A final partial block uses one more counter, and mres records how many of its keystream
    // bytes were consumed.
    if (len != 0) {
        ctx->block(ctx->Yi.c, ctx->EKi.c, ctx->key);
        ++ctr;
        store_be32(ctx->Yi.c + 12, ctr);
        n = tail(ctx, in, out, len, enc);
    }
    ctx->mres = n;
    return 0;
}

/* Finishes the hash with the lengths block and masks it into the tag, left in Xi. */
void finish_tag(GCM128_CONTEXT *ctx)
{
    // A pending AAD or data block has its bytes XORed into Xi but has not been multiplied by H
    // yet.
    if (ctx->mres != 0 || ctx->ares != 0)
        ctx->gmult(ctx->Xi.c, ctx->Htable);
    ctx->mres = ctx->ares = 0;
    unsigned char lens[16];
    // The lengths block holds the AAD and message lengths in bits, big-endian, with AAD in the
    // first half.
    store_be64(lens, ctx->len.u[0] * 8);
    store_be64(lens + 8, ctx->len.u[1] * 8);
    xor_block(ctx->Xi.c, ctx->Xi.c, lens);
    ctx->gmult(ctx->Xi.c, ctx->Htable);
    // The tag is the GHASH result XOR EK0, the encrypted Y0 that setiv kept.
    xor_block(ctx->Xi.c, ctx->Xi.c, ctx->EK0.c);
}

} // namespace

extern "C" {

void CRYPTO_gcm128_init(GCM128_CONTEXT *ctx, void *key, block128_f block)
{
    // Zeroing clears lengths, Xi, Yi, EK0 and the partial counts. setiv must still run before any
    // data.
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->block = block;
    ctx->key = key;
    unsigned char H[16] = {};
    block(H, H, key);
    // The GHASH engine is chosen once, here. Its layout is stored so that stitched loops, which
    // read Htable directly, refuse a table built by another engine.
    const kvd::ghash::Fns &g = kvd::ghash::engine();
    g.init(ctx->Htable, H);
    // H is wiped once Htable has been built from it.
    KORVID_cleanse(H, sizeof(H));
    ctx->gmult = g.gmult;
    ctx->ghash = g.ghash;
    ctx->layout = g.layout;
}

GCM128_CONTEXT *CRYPTO_gcm128_new(void *key, block128_f block)
{
    auto *ctx = static_cast<GCM128_CONTEXT *>(KORVID_malloc(sizeof(GCM128_CONTEXT)));
    // On allocation failure an error is raised and nullptr is returned.
    if (ctx == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    CRYPTO_gcm128_init(ctx, key, block);
    return ctx;
}

void CRYPTO_gcm128_release(GCM128_CONTEXT *ctx)
{
    if (ctx == nullptr)
        return;
    // The whole context, including Htable and EK0, is wiped before it is freed. The key it points
    // to is not freed.
    KORVID_cleanse(ctx, sizeof(*ctx));
    KORVID_free(ctx);
}

void CRYPTO_gcm128_setiv(GCM128_CONTEXT *ctx, const unsigned char *iv, size_t len)
{
    // Each IV starts a new message: hash state, lengths and partial counts reset, while Htable and
    // the engine stay.
    std::memset(ctx->Yi.c, 0, 16);
    std::memset(ctx->Xi.c, 0, 16);
    ctx->len.u[0] = ctx->len.u[1] = 0;
    ctx->ares = ctx->mres = 0;
    // A 12-byte IV gives Y0 = IV || 00 00 00 01.
    if (len == 12) {
        std::memcpy(ctx->Yi.c, iv, 12);
        ctx->Yi.c[15] = 1;
    } else {
        /* Any other length: Y0 = GHASH(IV padded || 0^64 || bit length). */
        const size_t whole = len & ~size_t(15);
        ctx->ghash(ctx->Yi.c, ctx->Htable, iv, whole);
        // Example: a 20-byte IV has one whole block hashed, its last 4 bytes XORed in as a
        // zero-padded block, then a lengths block carrying 160 bits.
        if (len != whole) {
            for (size_t i = 0; i < len - whole; i++)
                ctx->Yi.c[i] ^= iv[whole + i];
            ctx->gmult(ctx->Yi.c, ctx->Htable);
        }
        unsigned char lens[16] = {};
        store_be64(lens + 8, uint64_t(len) * 8);
        xor_block(ctx->Yi.c, ctx->Yi.c, lens);
        ctx->gmult(ctx->Yi.c, ctx->Htable);
    }
    // EK0 is kept for the tag, and the counter then steps to Y0 + 1 in its low 32 bits. With a
    // 12-byte IV the last byte goes from 1 to 2.
    ctx->block(ctx->Yi.c, ctx->EK0.c, ctx->key);
    store_be32(ctx->Yi.c + 12, load_be32(ctx->Yi.c + 12) + 1);
}

int CRYPTO_gcm128_aad(GCM128_CONTEXT *ctx, const unsigned char *aad, size_t len)
{
    // AAD must come before all message data: once any message byte has been counted, the call
    // returns -2.
    if (ctx->len.u[1] != 0)
        return -2;
    const uint64_t alen = ctx->len.u[0] + len;
    if (alen > max_aad || alen < len)
        return -1;
    ctx->len.u[0] = alen;
    // The AAD block left open by the previous call is filled first.
    unsigned int n = ctx->ares;
    while (n != 0 && len != 0) {
        ctx->Xi.c[n] ^= *aad++;
        --len;
        n = (n + 1) % 16;
    }
    if (ctx->ares != 0 && n == 0)
        ctx->gmult(ctx->Xi.c, ctx->Htable);
    // If input runs out before the open block fills, the new count is kept and the call returns.
    if (ctx->ares != 0 && n != 0) {
        ctx->ares = n;
        return 0;
    }
    // Whole blocks go to ghash, and the remaining 0..15 bytes stay open at the front of Xi.
    // Example: ares 0 and len 37 hash 32 bytes, leaving ares = 5.
    const size_t whole = len & ~size_t(15);
    if (whole != 0)
        ctx->ghash(ctx->Xi.c, ctx->Htable, aad, whole);
    aad += whole;
    len -= whole;
    for (n = 0; n < len; n++)
        ctx->Xi.c[n] ^= aad[n];
    ctx->ares = n;
    return 0;
}

int CRYPTO_gcm128_encrypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len)
{
    // Encryption and decryption differ only in which byte is hashed. Both return 0, or -1 from the
    // limit check.
    return crypt(ctx, in, out, len, true, nullptr);
}

int CRYPTO_gcm128_decrypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len)
{
    return crypt(ctx, in, out, len, false, nullptr);
}

// The ctr32 forms hand whole-block runs to stream.
int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len,
                                ctr128_f stream)
{
    return crypt(ctx, in, out, len, true, stream);
}

int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len,
                                ctr128_f stream)
{
    return crypt(ctx, in, out, len, false, stream);
}

int CRYPTO_gcm128_finish(GCM128_CONTEXT *ctx, const unsigned char *tag, size_t len)
{
    finish_tag(ctx);
    // finish_tag runs before the argument check. The result is -1 for a null tag or one over 16
    // bytes; otherwise it is CRYPTO_memcmp's result over len bytes.
    if (tag == nullptr || len > 16)
        return -1;
    return CRYPTO_memcmp(ctx->Xi.c, tag, len);
}

void CRYPTO_gcm128_tag(GCM128_CONTEXT *ctx, unsigned char *tag, size_t len)
{
    finish_tag(ctx);
    // At most 16 bytes are copied; a smaller len gives a truncated tag.
    std::memcpy(tag, ctx->Xi.c, len <= 16 ? len : 16);
}

} // extern "C"

namespace kvd::gcm {

long long bulk_begin(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out, size_t len, int enc)
{
    // This only checks the limit. Example: with mres 10 and len 100, k = 6 bytes finish the open
    // block through encrypt or decrypt, which count them, and 6 is returned.
    if (ctx->len.u[1] + len > max_msg || ctx->len.u[1] + len < len)
        return -1;
    close_aad(ctx);
    if (ctx->mres == 0)
        return 0;
    const size_t k = len < 16 - ctx->mres ? len : 16 - ctx->mres;
    if (enc)
        (void)CRYPTO_gcm128_encrypt(ctx, in, out, k);
    else
        (void)CRYPTO_gcm128_decrypt(ctx, in, out, k);
    return static_cast<long long>(k);
}

namespace {

// Each row pairs CPU capability needs with two loops and the GHASH layout they read;
// stitched_frame returns 0 when ctx->layout differs. The portable row has no loops.
constexpr kvd::engine::Row<Stitched> rows[] = {
#if defined(__x86_64__)
    {{"x86_vaes", CPUCAP_AES | CPUCAP_PMULL,
      KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512BW | KVD_X86CAP_AVX512VL | KVD_X86CAP_VAES
          | KVD_X86CAP_VPCLMULQDQ,
      0},
     {aes_gcm_encrypt_x86_vaes, aes_gcm_decrypt_x86_vaes, kvd::ghash::Layout::x86_clmul}},
    {{"x86_aesni", CPUCAP_AES | CPUCAP_PMULL, 0, 0},
     {aes_gcm_encrypt_x86_aesni, aes_gcm_decrypt_x86_aesni, kvd::ghash::Layout::x86_clmul}},
#elif defined(__aarch64__)
    {{"armv8", CPUCAP_AES | CPUCAP_PMULL, 0, 0},
     {armv8_aes_gcm_encrypt, armv8_aes_gcm_decrypt, kvd::ghash::Layout::armv8_pmull}},
#endif
    {{"portable", 0, 0, 0}, {nullptr, nullptr, kvd::ghash::Layout::portable}},
};

constinit kvd::engine::Table<Stitched> engines("aes_gcm", rows);

} // namespace

const Stitched &stitched()
{
    return engines.fns();
}

} // namespace kvd::gcm

const kvd::engine::Family &kvd::engine::aes_gcm_engines()
{
    return kvd::gcm::engines;
}
