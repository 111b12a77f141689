// SPDX-License-Identifier: Apache-2.0
/*
 * The static AES objects. Init with one fetches the provider AES of its NID;
 * the legacy functions serve method-built copies (EVP_CIPHER_meth_dup).
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/obj_mac.h>

#include "crypto/evp/evp_cipher_static.h"
#include "crypto/internal/aes.h"
#include "crypto/internal/err.h"

namespace {

using kvd::evp_static::aead_flags;
using kvd::evp_static::Legacy;

// Key wrap flags. ALWAYS_CALL_INIT lets aes_wrap_init store an IV that arrives without a key.
// CUSTOM_CIPHER makes aes_wrap's return value a byte count or -1 rather than a plain success flag.
constexpr unsigned long wrap_flags =
    EVP_CIPH_WRAP_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_FLAG_CUSTOM_CIPHER;
// XTS flags. CTRL_INIT and CUSTOM_COPY send EVP_CTRL_INIT and EVP_CTRL_COPY to aes_xts_ctrl, which
// accepts both. ALWAYS_CALL_INIT lets aes_xts_init take a new tweak with a null key.
constexpr unsigned long xts_flags = EVP_CIPH_XTS_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT
                                    | EVP_CIPH_CTRL_INIT | EVP_CIPH_CUSTOM_COPY;

/* A key schedule and the engine that built it: every function used on it comes from that engine. */
struct AesState {
    // Holds an encryption or a decryption schedule, depending on mode and direction, and is built
    // by the engine stored in fns.
    AES_KEY ks;
    // This is always an encryption schedule, because the tweak is only ever encrypted, never
    // decrypted.
    AES_KEY ks2; /* XTS: the tweak key */
    // Set by every init that receives a key. aes_xts and aes_wrap test it for null and refuse to
    // work before a key has been set.
    const kvd::aes::Fns *fns;
    // Set by aes_wrap_init when an IV arrives. aes_wrap reads it to choose between the context IV
    // and nullptr.
    int iv_set; /* key wrap: an IV was given (else the standard's default) */
};

// Every Legacy entry below reserves state_size, which is sizeof(AesState), so this cast matches
// the cipher data's layout.
AesState *state(EVP_CIPHER_CTX *ctx)
{
    return static_cast<AesState *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// The mode is read from the cipher object, so the single aes_init serves all seven ECB, CBC, CFB,
// OFB and CTR tables.
int mode_of(EVP_CIPHER_CTX *ctx)
{
    return EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(ctx));
}

// The key length in bytes is converted to bits, so 16, 24 and 32 give 128, 192 and 256. A negative
// result from the engine's key setup is reported as an invalid key length and returns 0.
int aes_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *, int enc)
{
    AesState *s = state(ctx);
    // Returning 1 without a key lets an IV-only init keep the schedule already built.
    if (key == nullptr)
        return 1;
    s->fns = &kvd::aes::engine();
    const int mode = mode_of(ctx);
    /* Only ECB and CBC decryption run the inverse cipher; the feedback modes always encrypt. */
    const bool inverse = !enc && (mode == EVP_CIPH_ECB_MODE || mode == EVP_CIPH_CBC_MODE);
    const int bits = EVP_CIPHER_CTX_get_key_length(ctx) * 8;
    int r = inverse ? s->fns->set_decrypt_key(key, bits, &s->ks) : s->fns->set_encrypt_key(key, bits, &s->ks);
    if (r < 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
        return 0;
    }
    return 1;
}

int aes_ecb(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    AesState *s = state(ctx);
    const int enc = EVP_CIPHER_CTX_is_encrypting(ctx);
    if (s->fns->ecb != nullptr) {
        s->fns->ecb(in, out, len, &s->ks, enc);
        return 1;
    }
    // The block function must match the schedule aes_init built: the inverse schedule for
    // decryption, the forward one otherwise.
    block128_f block = enc ? s->fns->encrypt : s->fns->decrypt;
    // Only whole 16-byte blocks are processed, so len 48 gives three calls.
    for (size_t i = 0; i + 16 <= len; i += 16)
        block(in + i, out + i, &s->ks);
    return 1;
}

// Both paths take the context IV by pointer. The CRYPTO_cbc128 routines write the last ciphertext
// block back into it, so the next update continues the chain.
int aes_cbc(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    AesState *s = state(ctx);
    const int enc = EVP_CIPHER_CTX_is_encrypting(ctx);
    unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    if (s->fns->cbc != nullptr)
        s->fns->cbc(in, out, len, &s->ks, iv, enc);
    else if (enc)
        CRYPTO_cbc128_encrypt(in, out, len, &s->ks, iv, s->fns->encrypt);
    else
        CRYPTO_cbc128_decrypt(in, out, len, &s->ks, iv, s->fns->decrypt);
    return 1;
}

/* The feedback modes keep their position in the keystream block in the context's num. */
template <auto Mode>
int aes_feedback(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    // Mode is chosen at compile time. num is read from the context, advanced by the mode as it
    // uses keystream bytes, and written back so a later call resumes mid-block. For example, after
    // 5 bytes of CTR num is 5, and the next call first uses the remaining 11 bytes of that block.
    AesState *s = state(ctx);
    int num = EVP_CIPHER_CTX_get_num(ctx);
    Mode(s, ctx, out, in, len, &num);
    EVP_CIPHER_CTX_set_num(ctx, num);
    return 1;
}

// Full 128-bit feedback, where the IV buffer is the feedback register and num the byte offset in
// it. Only the forward cipher is passed because CFB decryption also encrypts.
void cfb128(AesState *s, EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len,
            int *num)
{
    CRYPTO_cfb128_encrypt(in, out, len, &s->ks, EVP_CIPHER_CTX_iv_noconst(ctx), num,
                          EVP_CIPHER_CTX_is_encrypting(ctx), s->fns->encrypt);
}

// Eight-bit feedback, costing one forward block encryption per byte of data.
void cfb8(AesState *s, EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len, int *num)
{
    CRYPTO_cfb128_8_encrypt(in, out, len, &s->ks, EVP_CIPHER_CTX_iv_noconst(ctx), num,
                            EVP_CIPHER_CTX_is_encrypting(ctx), s->fns->encrypt);
}

void cfb1(AesState *s, EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len, int *num)
{
    /* Lengths count bits only when the context says so. */
    size_t bits = EVP_CIPHER_CTX_test_flags(ctx, EVP_CIPH_FLAG_LENGTH_BITS) ? len : len * 8;
    // With the flag clear, len 3 means 24 bits. With it set, len 3 means 3 bits. Each bit costs
    // one block encryption.
    CRYPTO_cfb128_1_encrypt(in, out, bits, &s->ks, EVP_CIPHER_CTX_iv_noconst(ctx), num,
                            EVP_CIPHER_CTX_is_encrypting(ctx), s->fns->encrypt);
}

// OFB has no direction because the same keystream XOR both encrypts and decrypts, so no encrypting
// flag is passed.
void ofb(AesState *s, EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len, int *num)
{
    CRYPTO_ofb128_encrypt(in, out, len, &s->ks, EVP_CIPHER_CTX_iv_noconst(ctx), num, s->fns->encrypt);
}

// The context buffer keeps the encrypted counter block between calls so leftover keystream from a
// partial block is reused. The engine's ctr32 bulk routine is used when present, otherwise one
// block at a time. num is converted because the CTR routines count it as unsigned.
void ctr(AesState *s, EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len, int *num)
{
    auto n = static_cast<unsigned int>(*num);
    unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    unsigned char *ecount = EVP_CIPHER_CTX_buf_noconst(ctx);
    if (s->fns->ctr32 != nullptr)
        CRYPTO_ctr128_encrypt_ctr32(in, out, len, &s->ks, iv, ecount, &n, s->fns->ctr32);
    else
        CRYPTO_ctr128_encrypt(in, out, len, &s->ks, iv, ecount, &n, s->fns->encrypt);
    *num = static_cast<int>(n);
}

/* XTS: the key is two AES keys of half its length, the IV the tweak of each data unit. */
int aes_xts_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc)
{
    // The tweak is stored even without a key, so each data unit can get its own tweak through an
    // init with a null key. 16 bytes matches the IV length of both XTS tables.
    AesState *s = state(ctx);
    if (iv != nullptr)
        std::memcpy(EVP_CIPHER_CTX_iv_noconst(ctx), iv, 16);
    if (key == nullptr)
        return 1;
    // The combined key is split in half. 32 bytes gives two 16-byte AES-128 keys and 64 gives two
    // AES-256 keys; the first encrypts the data, the second the tweak.
    const int half = EVP_CIPHER_CTX_get_key_length(ctx) / 2;
    /* Equal halves void the mode's security: refused for encryption. */
    if (enc && CRYPTO_memcmp(key, key + half, static_cast<size_t>(half)) == 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
        return 0;
    }
    s->fns = &kvd::aes::engine();
    // Only the data key follows the direction. ks2 is always set up for encryption.
    int r =
        enc ? s->fns->set_encrypt_key(key, half * 8, &s->ks) : s->fns->set_decrypt_key(key, half * 8, &s->ks);
    if (r < 0 || s->fns->set_encrypt_key(key + half, half * 8, &s->ks2) < 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
        return 0;
    }
    return 1;
}

int aes_xts(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    AesState *s = state(ctx);
    // With no key set, or less than one full 16-byte block, the call returns 0. XTS tables use the
    // plain 1/0 result because their flags lack CUSTOM_CIPHER.
    if (s->fns == nullptr || len < 16)
        return 0;
    const int enc = EVP_CIPHER_CTX_is_encrypting(ctx);
    const unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    kvd::aes::xts_fn bulk = enc ? s->fns->xts_encrypt : s->fns->xts_decrypt;
    if (bulk != nullptr) {
        bulk(in, out, len, &s->ks, &s->ks2, iv);
        return 1;
    }
    // The generic XTS routine gets the data block function by direction and the forward function
    // for the tweak. It returns 0 on success, which maps to 1 here.
    XTS128_CONTEXT x = {&s->ks, &s->ks2, enc ? s->fns->encrypt : s->fns->decrypt, s->fns->encrypt};
    return CRYPTO_xts128_encrypt(&x, iv, in, out, len, enc) == 0 ? 1 : 0;
}

/* The state holds no pointer into itself: a byte copy is a whole copy. */
int aes_xts_ctrl(EVP_CIPHER_CTX *, int type, int, void *)
{
    // INIT needs no setup beyond aes_xts_init and COPY nothing beyond the byte copy, so both
    // succeed. Every other control type gets -1.
    return type == EVP_CTRL_INIT || type == EVP_CTRL_COPY ? 1 : -1;
}

/* Key wrap: one call wraps or unwraps a whole key, with the IV the caller gave or the default. */
int aes_wrap_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc)
{
    AesState *s = state(ctx);
    if (iv != nullptr) {
        // The IV length comes from the context: 8 for plain wrap and 4 for the padded tables.
        // iv_set then records that an IV was given.
        std::memcpy(EVP_CIPHER_CTX_iv_noconst(ctx), iv,
                    static_cast<size_t>(EVP_CIPHER_CTX_get_iv_length(ctx)));
        s->iv_set = 1;
    }
    if (key == nullptr)
        return 1;
    s->fns = &kvd::aes::engine();
    const int bits = EVP_CIPHER_CTX_get_key_length(ctx) * 8;
    // Wrapping uses the forward cipher and unwrapping the inverse, so the schedule follows the
    // direction.
    int r = enc ? s->fns->set_encrypt_key(key, bits, &s->ks) : s->fns->set_decrypt_key(key, bits, &s->ks);
    if (r < 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
        return 0;
    }
    return 1;
}

int aes_wrap(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    AesState *s = state(ctx);
    if (in == nullptr || len == 0)
        return 0; /* final, or an empty update: nothing is held back */
    // IV length 4 marks padded wrap. Both wrap kinds share aes_wrap_l, so this test is the only
    // place they differ.
    const bool pad = EVP_CIPHER_CTX_get_iv_length(ctx) == 4;
    const bool enc = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
    // Plain wrap needs a multiple of 8 of at least 16 bytes, and so does unwrapping either kind.
    // Padded wrap takes any non-zero length, so 20 bytes is accepted padded but returns -1 plain.
    if ((!pad && len % 8 != 0) || (!enc && (len < 16 || len % 8 != 0)) || (enc && !pad && len < 16))
        return -1;
    if (out == nullptr) /* the length the output needs */
        return static_cast<int>(enc ? (pad ? (len + 7) / 8 * 8 + 8 : len + 8) : len - 8);
    if (s->fns == nullptr)
        return -1;
    // Passing nullptr makes the wrap routine fall back to the standard's default IV.
    const unsigned char *iv = s->iv_set ? EVP_CIPHER_CTX_iv_noconst(ctx) : nullptr;
    size_t n;
    if (pad)
        n = enc ? CRYPTO_128_wrap_pad(&s->ks, iv, out, in, len, s->fns->encrypt)
                : CRYPTO_128_unwrap_pad(&s->ks, iv, out, in, len, s->fns->decrypt);
    else
        n = enc ? CRYPTO_128_wrap(&s->ks, iv, out, in, len, s->fns->encrypt)
                : CRYPTO_128_unwrap(&s->ks, iv, out, in, len, s->fns->decrypt);
    // The wrap routines return 0 on failure, such as an unwrap whose integrity check fails, and
    // that becomes -1.
    return n != 0 ? static_cast<int>(n) : -1;
}

// Every AES entry reserves the same state, XTS and wrap included, which is why one struct carries
// all their fields.
constexpr int state_size = sizeof(AesState);
constexpr Legacy aes_ecb_l = {aes_init, aes_ecb, state_size};
constexpr Legacy aes_cbc_l = {aes_init, aes_cbc, state_size};
constexpr Legacy aes_cfb1_l = {aes_init, aes_feedback<cfb1>, state_size};
constexpr Legacy aes_cfb8_l = {aes_init, aes_feedback<cfb8>, state_size};
constexpr Legacy aes_cfb128_l = {aes_init, aes_feedback<cfb128>, state_size};
constexpr Legacy aes_ofb_l = {aes_init, aes_feedback<ofb>, state_size};
constexpr Legacy aes_ctr_l = {aes_init, aes_feedback<ctr>, state_size};
// Only XTS supplies a control function, answering the INIT and COPY requests its flags enable.
constexpr Legacy aes_xts_l = {aes_xts_init, aes_xts, state_size, aes_xts_ctrl};
constexpr Legacy aes_wrap_l = {aes_wrap_init, aes_wrap, state_size};
// Plain and padded wrap share their functions; aes_wrap tells them apart by IV length.
constexpr Legacy aes_wrap_pad_l = aes_wrap_l;
/* The AEAD modes' legacy functions are not built yet: they fail cleanly (see docs/stand-ins.md). */
constexpr Legacy aes_gcm_l = kvd::evp_static::unbuilt;
constexpr Legacy aes_ccm_l = kvd::evp_static::unbuilt;
constexpr Legacy aes_ocb_l = kvd::evp_static::unbuilt;

} // namespace

extern "C" {

// The three numbers are block size, key length and IV length in bytes. Byte-oriented modes report
// block size 1, ECB has no IV, and the XTS key length counts both halves.
KVD_STATIC_CIPHER(EVP_aes_128_ecb, NID_aes_128_ecb, 16, 16, 0, EVP_CIPH_ECB_MODE, aes_ecb_l)
KVD_STATIC_CIPHER(EVP_aes_128_cbc, NID_aes_128_cbc, 16, 16, 16, EVP_CIPH_CBC_MODE, aes_cbc_l)
KVD_STATIC_CIPHER(EVP_aes_128_cfb1, NID_aes_128_cfb1, 1, 16, 16, EVP_CIPH_CFB_MODE, aes_cfb1_l)
KVD_STATIC_CIPHER(EVP_aes_128_cfb8, NID_aes_128_cfb8, 1, 16, 16, EVP_CIPH_CFB_MODE, aes_cfb8_l)
KVD_STATIC_CIPHER(EVP_aes_128_cfb128, NID_aes_128_cfb, 1, 16, 16, EVP_CIPH_CFB_MODE, aes_cfb128_l)
KVD_STATIC_CIPHER(EVP_aes_128_ofb, NID_aes_128_ofb, 1, 16, 16, EVP_CIPH_OFB_MODE, aes_ofb_l)
KVD_STATIC_CIPHER(EVP_aes_128_ctr, NID_aes_128_ctr, 1, 16, 16, EVP_CIPH_CTR_MODE, aes_ctr_l)
KVD_STATIC_CIPHER(EVP_aes_128_gcm, NID_aes_128_gcm, 1, 16, 12, EVP_CIPH_GCM_MODE | aead_flags, aes_gcm_l)
KVD_STATIC_CIPHER(EVP_aes_128_ccm, NID_aes_128_ccm, 1, 16, 12, EVP_CIPH_CCM_MODE | aead_flags, aes_ccm_l)
KVD_STATIC_CIPHER(EVP_aes_128_ocb, NID_aes_128_ocb, 16, 16, 12, EVP_CIPH_OCB_MODE | aead_flags, aes_ocb_l)
KVD_STATIC_CIPHER(EVP_aes_128_wrap, NID_aes_128_wrap, 8, 16, 8, wrap_flags, aes_wrap_l)
KVD_STATIC_CIPHER(EVP_aes_128_wrap_pad, NID_aes_128_wrap_pad, 8, 16, 4, wrap_flags, aes_wrap_pad_l)
KVD_STATIC_CIPHER(EVP_aes_128_xts, NID_aes_128_xts, 1, 32, 16, xts_flags, aes_xts_l)
KVD_STATIC_CIPHER(EVP_aes_192_ecb, NID_aes_192_ecb, 16, 24, 0, EVP_CIPH_ECB_MODE, aes_ecb_l)
KVD_STATIC_CIPHER(EVP_aes_192_cbc, NID_aes_192_cbc, 16, 24, 16, EVP_CIPH_CBC_MODE, aes_cbc_l)
KVD_STATIC_CIPHER(EVP_aes_192_cfb1, NID_aes_192_cfb1, 1, 24, 16, EVP_CIPH_CFB_MODE, aes_cfb1_l)
KVD_STATIC_CIPHER(EVP_aes_192_cfb8, NID_aes_192_cfb8, 1, 24, 16, EVP_CIPH_CFB_MODE, aes_cfb8_l)
KVD_STATIC_CIPHER(EVP_aes_192_cfb128, NID_aes_192_cfb, 1, 24, 16, EVP_CIPH_CFB_MODE, aes_cfb128_l)
KVD_STATIC_CIPHER(EVP_aes_192_ofb, NID_aes_192_ofb, 1, 24, 16, EVP_CIPH_OFB_MODE, aes_ofb_l)
KVD_STATIC_CIPHER(EVP_aes_192_ctr, NID_aes_192_ctr, 1, 24, 16, EVP_CIPH_CTR_MODE, aes_ctr_l)
KVD_STATIC_CIPHER(EVP_aes_192_gcm, NID_aes_192_gcm, 1, 24, 12, EVP_CIPH_GCM_MODE | aead_flags, aes_gcm_l)
KVD_STATIC_CIPHER(EVP_aes_192_ccm, NID_aes_192_ccm, 1, 24, 12, EVP_CIPH_CCM_MODE | aead_flags, aes_ccm_l)
KVD_STATIC_CIPHER(EVP_aes_192_ocb, NID_aes_192_ocb, 16, 24, 12, EVP_CIPH_OCB_MODE | aead_flags, aes_ocb_l)
KVD_STATIC_CIPHER(EVP_aes_192_wrap, NID_aes_192_wrap, 8, 24, 8, wrap_flags, aes_wrap_l)
KVD_STATIC_CIPHER(EVP_aes_192_wrap_pad, NID_aes_192_wrap_pad, 8, 24, 4, wrap_flags, aes_wrap_pad_l)
KVD_STATIC_CIPHER(EVP_aes_256_ecb, NID_aes_256_ecb, 16, 32, 0, EVP_CIPH_ECB_MODE, aes_ecb_l)
KVD_STATIC_CIPHER(EVP_aes_256_cbc, NID_aes_256_cbc, 16, 32, 16, EVP_CIPH_CBC_MODE, aes_cbc_l)
KVD_STATIC_CIPHER(EVP_aes_256_cfb1, NID_aes_256_cfb1, 1, 32, 16, EVP_CIPH_CFB_MODE, aes_cfb1_l)
KVD_STATIC_CIPHER(EVP_aes_256_cfb8, NID_aes_256_cfb8, 1, 32, 16, EVP_CIPH_CFB_MODE, aes_cfb8_l)
KVD_STATIC_CIPHER(EVP_aes_256_cfb128, NID_aes_256_cfb, 1, 32, 16, EVP_CIPH_CFB_MODE, aes_cfb128_l)
KVD_STATIC_CIPHER(EVP_aes_256_ofb, NID_aes_256_ofb, 1, 32, 16, EVP_CIPH_OFB_MODE, aes_ofb_l)
KVD_STATIC_CIPHER(EVP_aes_256_ctr, NID_aes_256_ctr, 1, 32, 16, EVP_CIPH_CTR_MODE, aes_ctr_l)
KVD_STATIC_CIPHER(EVP_aes_256_gcm, NID_aes_256_gcm, 1, 32, 12, EVP_CIPH_GCM_MODE | aead_flags, aes_gcm_l)
KVD_STATIC_CIPHER(EVP_aes_256_ccm, NID_aes_256_ccm, 1, 32, 12, EVP_CIPH_CCM_MODE | aead_flags, aes_ccm_l)
KVD_STATIC_CIPHER(EVP_aes_256_ocb, NID_aes_256_ocb, 16, 32, 12, EVP_CIPH_OCB_MODE | aead_flags, aes_ocb_l)
KVD_STATIC_CIPHER(EVP_aes_256_wrap, NID_aes_256_wrap, 8, 32, 8, wrap_flags, aes_wrap_l)
KVD_STATIC_CIPHER(EVP_aes_256_wrap_pad, NID_aes_256_wrap_pad, 8, 32, 4, wrap_flags, aes_wrap_pad_l)
KVD_STATIC_CIPHER(EVP_aes_256_xts, NID_aes_256_xts, 1, 64, 16, xts_flags, aes_xts_l)

/* The stitched AES-CBC with HMAC ciphers are not part of this build. */
const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void)
{
    // The four stitched CBC-HMAC accessors all return nullptr, so callers must test the result
    // before using it.
    return nullptr;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void)
{
    return nullptr;
}

const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void)
{
    return nullptr;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void)
{
    return nullptr;
}

} // extern "C"
