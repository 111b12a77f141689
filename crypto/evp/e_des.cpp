// SPDX-License-Identifier: Apache-2.0
/*
 * The static DES, two- and three-key triple DES and DESX objects, with
 * legacy functions over crypto/des: one 64-bit block function per variant
 * and the modes written once over it.
 */
#include <cstring>

#include <korvid/des.h>
#include <korvid/err.h>
#include <korvid/obj_mac.h>

#include "crypto/evp/evp_cipher_static.h"
#include "crypto/internal/err.h"

namespace {

using kvd::evp_static::Legacy;

// ede3 covers both two- and three-key triple DES. des_init tells them apart by its key length
// argument.
enum class Variant { des, ede3, desx };

// One state serves every variant: plain DES and DESX use only ks[0], while triple DES uses all
// three schedules.
struct DesState {
    DES_key_schedule ks[3];
    unsigned char in_white[8]; /* DESX whitening keys */
    unsigned char out_white[8];
    // Set by every init, with or without a key, and read by block on each call.
    Variant variant;
};

DesState *state(EVP_CIPHER_CTX *ctx)
{
    return static_cast<DesState *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// Packs 8 bytes into two 32-bit halves, least significant byte first. Bytes 01 02 03 04 give d[0]
// = 0x04030201. store is the exact inverse.
void load(const unsigned char *b, DES_LONG d[2])
{
    d[0] = static_cast<DES_LONG>(b[0]) | static_cast<DES_LONG>(b[1]) << 8 | static_cast<DES_LONG>(b[2]) << 16
           | static_cast<DES_LONG>(b[3]) << 24;
    d[1] = static_cast<DES_LONG>(b[4]) | static_cast<DES_LONG>(b[5]) << 8 | static_cast<DES_LONG>(b[6]) << 16
           | static_cast<DES_LONG>(b[7]) << 24;
}

void store(const DES_LONG d[2], unsigned char *b)
{
    for (int i = 0; i < 4; i++) {
        b[i] = static_cast<unsigned char>(d[0] >> (8 * i));
        b[4 + i] = static_cast<unsigned char>(d[1] >> (8 * i));
    }
}

/* One block in the given direction; in and out may be the same. */
void block(DesState *s, const unsigned char *in, unsigned char *out, bool enc)
{
    // Reading the whole input into this copy before writing out is what makes aliasing work.
    unsigned char tmp[8];
    std::memcpy(tmp, in, 8);
    // DESX encryption XORs the input whitening key before DES and the output key after. Decryption
    // undoes that in reverse: output key first, input key last.
    if (s->variant == Variant::desx && enc) {
        for (int i = 0; i < 8; i++)
            tmp[i] ^= s->in_white[i];
    } else if (s->variant == Variant::desx) {
        for (int i = 0; i < 8; i++)
            tmp[i] ^= s->out_white[i];
    }
    DES_LONG d[2];
    load(tmp, d);
    // Triple DES runs the three schedules in order when encrypting and in reverse when decrypting.
    if (s->variant == Variant::ede3) {
        if (enc)
            DES_encrypt3(d, &s->ks[0], &s->ks[1], &s->ks[2]);
        else
            DES_decrypt3(d, &s->ks[0], &s->ks[1], &s->ks[2]);
    } else {
        DES_encrypt1(d, &s->ks[0], enc ? DES_ENCRYPT : DES_DECRYPT);
    }
    store(d, out);
    if (s->variant == Variant::desx) {
        const unsigned char *w = enc ? s->out_white : s->in_white;
        for (int i = 0; i < 8; i++)
            out[i] ^= w[i];
    }
    // Both the block copy and the cipher words are wiped before returning.
    KORVID_cleanse(tmp, sizeof(tmp));
    KORVID_cleanse(d, sizeof(d));
}

// DES_set_key_unchecked skips parity and weak-key checks. For KeyLen 24, k[0], k[1] and k[2] are
// key bytes 0-7, 8-15 and 16-23.
template <Variant V, int KeyLen>
int des_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *, int)
{
    DesState *s = state(ctx);
    s->variant = V;
    if (key == nullptr)
        return 1;
    auto *k = reinterpret_cast<const_DES_cblock *>(const_cast<unsigned char *>(key));
    DES_set_key_unchecked(&k[0], &s->ks[0]);
    if constexpr (V == Variant::ede3) {
        DES_set_key_unchecked(&k[1], &s->ks[1]);
        /* Two-key triple DES uses its first key again as the third. */
        DES_set_key_unchecked(KeyLen == 16 ? &k[0] : &k[2], &s->ks[2]);
    } else if constexpr (V == Variant::desx) {
        // DESX key layout: bytes 0-7 are the DES key, 8-15 the input whitening key and 16-23 the
        // output whitening key.
        std::memcpy(s->in_white, key + 8, 8);
        std::memcpy(s->out_white, key + 16, 8);
    }
    return 1;
}

int des_ecb(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    DesState *s = state(ctx);
    bool enc = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
    // Only whole 8-byte blocks are processed, so len 24 gives three calls.
    for (size_t i = 0; i + 8 <= len; i += 8)
        block(s, in + i, out + i, enc);
    return 1;
}

int des_cbc(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    DesState *s = state(ctx);
    unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    unsigned char t[8];
    // The IV is rewritten after each block, so after the call it holds the last ciphertext block
    // and a later update continues the chain.
    if (EVP_CIPHER_CTX_is_encrypting(ctx)) {
        for (size_t i = 0; i + 8 <= len; i += 8) {
            for (int j = 0; j < 8; j++)
                t[j] = in[i + j] ^ iv[j];
            block(s, t, out + i, true);
            std::memcpy(iv, out + i, 8);
        }
    } else {
        for (size_t i = 0; i + 8 <= len; i += 8) {
            unsigned char c[8];
            // The ciphertext block is saved before out is written, so in-place decryption still
            // has it to use as the next IV.
            std::memcpy(c, in + i, 8);
            block(s, c, t, false);
            for (int j = 0; j < 8; j++)
                out[i + j] = t[j] ^ iv[j];
            std::memcpy(iv, c, 8);
        }
    }
    KORVID_cleanse(t, sizeof(t));
    return 1;
}

/*
 * Full-block feedback (CFB-64) and output feedback: the IV turns into the
 * keystream block in place and num says how much of it is used.
 */
template <bool Ofb>
int des_feedback64(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    DesState *s = state(ctx);
    unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    bool enc = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
    int num = EVP_CIPHER_CTX_get_num(ctx);
    for (size_t i = 0; i < len; i++) {
        // A new keystream block is made only when num is 0, so split calls use up the rest first.
        // After 5 bytes num is 5, and three more bring it back to 0.
        if (num == 0)
            block(s, iv, iv, true);
        unsigned char c = in[i];
        // OFB leaves the IV as pure keystream, which the next block encryption chains on. CFB
        // overwrites each used byte with the ciphertext byte, which is what the next block
        // encryption takes.
        if (Ofb) {
            out[i] = c ^ iv[num];
        } else if (enc) {
            iv[num] ^= c;
            out[i] = iv[num];
        } else {
            /* The ciphertext byte becomes the next feedback block's. */
            out[i] = c ^ iv[num];
            iv[num] = c;
        }
        num = (num + 1) & 7;
    }
    EVP_CIPHER_CTX_set_num(ctx, num);
    return 1;
}

/* CFB with an r-bit feedback (r = 8 or 1): a shift register of the last ciphertext bits. */
void shift_in_bits(unsigned char iv[8], unsigned int bits, int nbits)
{
    // With 8, the oldest byte is dropped and the new one appended. Otherwise the 64-bit register
    // shifts left one bit with iv[0] most significant: iv[7] = 0x81 with bit 1 becomes 0x03, and
    // its top bit moves into iv[6].
    if (nbits == 8) {
        std::memmove(iv, iv + 1, 7);
        iv[7] = static_cast<unsigned char>(bits);
        return;
    }
    for (int i = 0; i < 7; i++)
        iv[i] = static_cast<unsigned char>((iv[i] << 1) | (iv[i + 1] >> 7));
    iv[7] = static_cast<unsigned char>((iv[7] << 1) | (bits & 1));
}

// One block encryption per byte, using only the first keystream byte. The register always takes
// the ciphertext byte: the output when encrypting, the input when decrypting. in[i] is read before
// out[i] is written, so in-place use works.
int des_cfb8(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    DesState *s = state(ctx);
    unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    bool enc = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
    unsigned char ks[8];
    for (size_t i = 0; i < len; i++) {
        block(s, iv, ks, true);
        unsigned char c = in[i] ^ ks[0];
        shift_in_bits(iv, enc ? c : in[i], 8);
        out[i] = c;
    }
    KORVID_cleanse(ks, sizeof(ks));
    return 1;
}

// Bits are taken most significant first, so n = 10 reads byte 1 with mask 0x20. Output bits are
// set or cleared one at a time, leaving the rest of a partly filled byte unchanged.
int des_cfb1(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len)
{
    DesState *s = state(ctx);
    unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
    bool enc = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
    size_t nbits = EVP_CIPHER_CTX_test_flags(ctx, EVP_CIPH_FLAG_LENGTH_BITS) ? len : len * 8;
    unsigned char ks[8];
    for (size_t n = 0; n < nbits; n++) {
        block(s, iv, ks, true);
        unsigned int mask = 0x80u >> (n % 8);
        unsigned int inbit = (in[n / 8] & mask) != 0 ? 1 : 0;
        unsigned int outbit = inbit ^ (ks[0] >> 7);
        shift_in_bits(iv, enc ? outbit : inbit, 1);
        out[n / 8] = static_cast<unsigned char>(outbit ? (out[n / 8] | mask) : (out[n / 8] & ~mask));
    }
    KORVID_cleanse(ks, sizeof(ks));
    return 1;
}

// The state owns no separate memory, so there is nothing to release.
int des_cleanup(EVP_CIPHER_CTX *)
{
    return 1;
}

/* Random keys with the parity bits DES expects (control command 6). */
int des_ctrl(EVP_CIPHER_CTX *ctx, int type, int, void *ptr)
{
    // Only random-key requests are served; every other type gets -1. Keys must be whole 8-byte DES
    // keys, so a 24-byte key gets three parity fixes.
    if (type != EVP_CTRL_RAND_KEY)
        return -1;
    int kl = EVP_CIPHER_CTX_get_key_length(ctx);
    if (kl <= 0 || kl % 8 != 0 || ptr == nullptr)
        return 0;
    auto *key = static_cast<unsigned char *>(ptr);
    if (!kvd::evp_static::random_key_bytes(nullptr, key, static_cast<size_t>(kl)))
        return 0;
    for (int i = 0; i < kl; i += 8)
        DES_set_odd_parity(reinterpret_cast<DES_cblock *>(key + i));
    return 1;
}

// Builds every DES table entry: the variant and key length pick the init instance, and fn picks
// the mode.
template <Variant V, int KeyLen>
constexpr Legacy des(EVP_CIPHER_do_cipher_fn fn)
{
    return Legacy{des_init<V, KeyLen>, fn, sizeof(DesState), des_ctrl, des_cleanup};
}

// This flag routes key generation to des_ctrl, so generated keys come out with odd parity.
constexpr unsigned long rk = EVP_CIPH_RAND_KEY;

} // namespace

extern "C" {

// Numbers are block size, key length and IV length in bytes. Keys are 8 bytes for DES, 16 for
// two-key EDE, and 24 for three-key EDE and DESX. Feedback modes report block size 1 and ECB has
// no IV.
KVD_STATIC_CIPHER(EVP_des_ecb, NID_des_ecb, 8, 8, 0, EVP_CIPH_ECB_MODE | rk, (des<Variant::des, 8>(des_ecb)))
KVD_STATIC_CIPHER(EVP_des_cbc, NID_des_cbc, 8, 8, 8, EVP_CIPH_CBC_MODE | rk, (des<Variant::des, 8>(des_cbc)))
KVD_STATIC_CIPHER(EVP_des_cfb64, NID_des_cfb, 1, 8, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::des, 8>(des_feedback64<false>)))
KVD_STATIC_CIPHER(EVP_des_cfb8, NID_des_cfb8, 1, 8, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::des, 8>(des_cfb8)))
KVD_STATIC_CIPHER(EVP_des_cfb1, NID_des_cfb1, 1, 8, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::des, 8>(des_cfb1)))
KVD_STATIC_CIPHER(EVP_des_ofb, NID_des_ofb, 1, 8, 8, EVP_CIPH_OFB_MODE | rk,
                  (des<Variant::des, 8>(des_feedback64<true>)))
KVD_STATIC_CIPHER(EVP_des_ede, NID_des_ede, 8, 16, 0, EVP_CIPH_ECB_MODE | rk,
                  (des<Variant::ede3, 16>(des_ecb)))
KVD_STATIC_CIPHER(EVP_des_ede_cbc, NID_des_ede_cbc, 8, 16, 8, EVP_CIPH_CBC_MODE | rk,
                  (des<Variant::ede3, 16>(des_cbc)))
KVD_STATIC_CIPHER(EVP_des_ede_cfb64, NID_des_ede_cfb, 1, 16, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::ede3, 16>(des_feedback64<false>)))
KVD_STATIC_CIPHER(EVP_des_ede_ofb, NID_des_ede_ofb, 1, 16, 8, EVP_CIPH_OFB_MODE | rk,
                  (des<Variant::ede3, 16>(des_feedback64<true>)))
KVD_STATIC_CIPHER(EVP_des_ede3, NID_des_ede3, 8, 24, 0, EVP_CIPH_ECB_MODE | rk,
                  (des<Variant::ede3, 24>(des_ecb)))
KVD_STATIC_CIPHER(EVP_des_ede3_cbc, NID_des_ede3_cbc, 8, 24, 8, EVP_CIPH_CBC_MODE | rk,
                  (des<Variant::ede3, 24>(des_cbc)))
KVD_STATIC_CIPHER(EVP_des_ede3_cfb64, NID_des_ede3_cfb, 1, 24, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::ede3, 24>(des_feedback64<false>)))
KVD_STATIC_CIPHER(EVP_des_ede3_cfb8, NID_des_ede3_cfb8, 1, 24, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::ede3, 24>(des_cfb8)))
KVD_STATIC_CIPHER(EVP_des_ede3_cfb1, NID_des_ede3_cfb1, 1, 24, 8, EVP_CIPH_CFB_MODE | rk,
                  (des<Variant::ede3, 24>(des_cfb1)))
KVD_STATIC_CIPHER(EVP_des_ede3_ofb, NID_des_ede3_ofb, 1, 24, 8, EVP_CIPH_OFB_MODE | rk,
                  (des<Variant::ede3, 24>(des_feedback64<true>)))
KVD_STATIC_CIPHER(EVP_desx_cbc, NID_desx_cbc, 8, 24, 8, EVP_CIPH_CBC_MODE, (des<Variant::desx, 24>(des_cbc)))
/* The CMS key wrap of triple DES is not built yet: its legacy functions fail cleanly. */
KVD_STATIC_CIPHER(EVP_des_ede3_wrap, NID_id_smime_alg_CMS3DESwrap, 8, 24, 0,
                  EVP_CIPH_WRAP_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_FLAG_CUSTOM_CIPHER,
                  kvd::evp_static::unbuilt)
const EVP_CIPHER *EVP_des_ede_ecb(void)
{
    // The EDE ECB names return the very same objects as EVP_des_ede and EVP_des_ede3.
    return EVP_des_ede();
}

const EVP_CIPHER *EVP_des_ede3_ecb(void)
{
    return EVP_des_ede3();
}

} // extern "C"
