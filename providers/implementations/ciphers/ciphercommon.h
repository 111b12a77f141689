// SPDX-License-Identifier: Apache-2.0
/*
 * The generic provider cipher: a context every block and stream mode shares, the dispatch
 * functions that drive it, and the small hardware table each algorithm fills in (key setup and
 * one raw mode function).
 */
#ifndef KVD_PROVIDERS_CIPHERCOMMON_H
#define KVD_PROVIDERS_CIPHERCOMMON_H

#include <cstddef>
#include <cstdint>

#include <korvid/core.h>
#include <korvid/core_dispatch.h>
#include <korvid/modes.h>
#include <korvid/params.h>

/* Flags reported by get_params. */
#define KVD_CIPHER_FLAG_AEAD 0x0001
#define KVD_CIPHER_FLAG_CUSTOM_IV 0x0002
#define KVD_CIPHER_FLAG_CTS 0x0004
#define KVD_CIPHER_FLAG_TLS1_MULTIBLOCK 0x0008
#define KVD_CIPHER_FLAG_RAND_KEY 0x0010
/* Set-up only. */
#define KVD_CIPHER_FLAG_VARIABLE_LENGTH 0x0100
#define KVD_CIPHER_FLAG_INVERSE_CIPHER 0x0200

/* Mode numbers as the EVP layer reports them. */
#define KVD_CIPH_ECB_MODE 0x1
#define KVD_CIPH_CBC_MODE 0x2
#define KVD_CIPH_CFB_MODE 0x3
#define KVD_CIPH_OFB_MODE 0x4
#define KVD_CIPH_CTR_MODE 0x5
#define KVD_CIPH_GCM_MODE 0x6
#define KVD_CIPH_CCM_MODE 0x7
#define KVD_CIPH_XTS_MODE 0x10001
#define KVD_CIPH_WRAP_MODE 0x10002
#define KVD_CIPH_OCB_MODE 0x10003
#define KVD_CIPH_SIV_MODE 0x10004
#define KVD_CIPH_STREAM_CIPHER 0x0

#define KVD_GENERIC_BLOCK_SIZE 16
#define KVD_MAX_IV_LENGTH 16

#define KVD_TLS1_VERSION 0x0301
#define KVD_TLS1_1_VERSION 0x0302
#define KVD_TLS1_2_VERSION 0x0303
#define KVD_SSL3_VERSION 0x0300
#define KVD_DTLS1_VERSION 0xFEFF
#define KVD_DTLS1_2_VERSION 0xFEFD
#define KVD_DTLS1_BAD_VER 0x0100

struct PROV_CIPHER_CTX;

struct PROV_CIPHER_HW {
    int (*init)(PROV_CIPHER_CTX *dat, const unsigned char *key, size_t keylen);
    int (*cipher)(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
    void (*copyctx)(PROV_CIPHER_CTX *dst, const PROV_CIPHER_CTX *src);
};

struct PROV_CIPHER_CTX {
    block128_f block;
    union {
        cbc128_f cbc;
        ctr128_f ctr;
        ecb128_f ecb;
    } stream;

    unsigned int mode;
    size_t keylen;
    size_t ivlen;
    size_t blocksize;
    size_t bufsz;
    unsigned int cts_mode;

    unsigned int pad : 1;
    unsigned int enc : 1;
    unsigned int iv_set : 1;
    unsigned int updated : 1;
    unsigned int variable_keylength : 1;
    unsigned int inverse_cipher : 1;
    unsigned int use_bits : 1;

    unsigned int tlsversion;
    unsigned char *tlsmac;
    int alloced;
    size_t tlsmacsize;
    int removetlspad;
    size_t removetlsfixed;

    unsigned int num;
    unsigned char oiv[KVD_MAX_IV_LENGTH];
    unsigned char buf[KVD_MAX_IV_LENGTH];
    unsigned char iv[KVD_MAX_IV_LENGTH];
    const PROV_CIPHER_HW *hw;
    const void *ks;
    KVD_LIB_CTX *libctx;
};

extern "C" {

void kvd_cipher_generic_initkey(void *vctx, size_t kbits, size_t blkbits, size_t ivbits, unsigned int mode,
                                uint64_t flags, const PROV_CIPHER_HW *hw, void *provctx);
void kvd_cipher_generic_reset_ctx(PROV_CIPHER_CTX *ctx);

KVD_FUNC_cipher_encrypt_init_fn kvd_cipher_generic_einit;
KVD_FUNC_cipher_decrypt_init_fn kvd_cipher_generic_dinit;
KVD_FUNC_cipher_update_fn kvd_cipher_generic_block_update;
KVD_FUNC_cipher_final_fn kvd_cipher_generic_block_final;
KVD_FUNC_cipher_update_fn kvd_cipher_generic_stream_update;
KVD_FUNC_cipher_final_fn kvd_cipher_generic_stream_final;
KVD_FUNC_cipher_cipher_fn kvd_cipher_generic_cipher;
KVD_FUNC_cipher_get_ctx_params_fn kvd_cipher_generic_get_ctx_params;
KVD_FUNC_cipher_set_ctx_params_fn kvd_cipher_generic_set_ctx_params;
KVD_FUNC_cipher_set_ctx_params_fn kvd_cipher_var_keylen_set_ctx_params;
KVD_FUNC_cipher_gettable_params_fn kvd_cipher_generic_gettable_params;
KVD_FUNC_cipher_gettable_ctx_params_fn kvd_cipher_generic_gettable_ctx_params;
KVD_FUNC_cipher_settable_ctx_params_fn kvd_cipher_generic_settable_ctx_params;
KVD_FUNC_cipher_settable_ctx_params_fn kvd_cipher_var_keylen_settable_ctx_params;
KVD_FUNC_cipher_gettable_ctx_params_fn kvd_cipher_aead_gettable_ctx_params;
/* For ciphers of one key length: "keylen" can be set only to that length. */
KVD_FUNC_cipher_set_ctx_params_fn kvd_cipher_fixed_keylen_set_ctx_params;
KVD_FUNC_cipher_settable_ctx_params_fn kvd_cipher_fixed_keylen_settable_ctx_params;
KVD_FUNC_cipher_settable_ctx_params_fn kvd_cipher_aead_settable_ctx_params;

int kvd_cipher_generic_get_params(KVD_PARAM params[], unsigned int md, uint64_t flags, size_t kbits,
                                  size_t blkbits, size_t ivbits);

/* A key of the context's length, else "invalid key length". */
bool kvd_cipher_keylen_ok(const PROV_CIPHER_CTX *ctx, size_t keylen);

/* The initialisation both directions share, for ciphers with their own init. */
int kvd_cipher_generic_initiv(PROV_CIPHER_CTX *ctx, const unsigned char *iv, size_t ivlen);

/* Mode routines over the raw functions in the context. */
int kvd_cipher_hw_generic_cbc(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_generic_ecb(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_generic_ofb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len);
int kvd_cipher_hw_generic_cfb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len);
int kvd_cipher_hw_generic_cfb8(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_generic_cfb1(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_generic_ctr(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_chunked_cbc(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_chunked_cfb8(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in, size_t len);
int kvd_cipher_hw_chunked_cfb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len);
int kvd_cipher_hw_chunked_ofb128(PROV_CIPHER_CTX *dat, unsigned char *out, const unsigned char *in,
                                 size_t len);

/* Block buffering and padding. */
size_t kvd_cipher_fillblock(unsigned char *buf, size_t *buflen, size_t blocksize, const unsigned char **in,
                            size_t *inlen);
int kvd_cipher_trailingdata(unsigned char *buf, size_t *buflen, size_t blocksize, const unsigned char **in,
                            size_t *inlen);
void kvd_cipher_padblock(unsigned char *buf, size_t *buflen, size_t blocksize);
int kvd_cipher_unpadblock(unsigned char *buf, size_t *buflen, size_t blocksize);
int kvd_cipher_tlsunpadblock(KVD_LIB_CTX *libctx, unsigned int tlsversion, unsigned char *buf, size_t *buflen,
                             size_t blocksize, unsigned char **mac, int *alloced, size_t macsize, int aead);

/* CBC record unpadding and MAC extraction; padding verdicts never change the timing. */
int ssl3_cbc_remove_padding_and_mac(size_t *reclen, size_t origreclen, unsigned char *recdata,
                                    unsigned char **mac, int *alloced, size_t block_size, size_t mac_size,
                                    KVD_LIB_CTX *libctx);
int tls1_cbc_remove_padding_and_mac(size_t *reclen, size_t origreclen, unsigned char *recdata,
                                    unsigned char **mac, int *alloced, size_t block_size, size_t mac_size,
                                    int aead, KVD_LIB_CTX *libctx);

} // extern "C"

/* The provider's library context, or null for the default one. */
KVD_LIB_CTX *kvd_cipher_provctx_libctx(void *provctx);

namespace kvd::prov {

/* Answers key in params when the caller asked for it: false only when the answer does not fit. */
inline bool put_size(KVD_PARAM params[], const char *key, size_t v)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, key);
    return p == nullptr || KVD_PARAM_set_size_t(p, v);
}

inline bool put_uint(KVD_PARAM params[], const char *key, unsigned int v)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, key);
    return p == nullptr || KVD_PARAM_set_uint(p, v);
}

inline bool put_int(KVD_PARAM params[], const char *key, int v)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, key);
    return p == nullptr || KVD_PARAM_set_int(p, v);
}

inline bool put_octet_ptr(KVD_PARAM params[], const char *key, const void *v, size_t len)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, key);
    return p == nullptr || KVD_PARAM_set_octet_ptr(p, v, len);
}

/* An IV goes out as an octet pointer or as an octet string, whichever the caller gave. */
inline bool set_iv(KVD_PARAM *p, const unsigned char *iv, size_t ivlen)
{
    return KVD_PARAM_set_octet_ptr(p, iv, ivlen) || KVD_PARAM_set_octet_string(p, iv, ivlen);
}

inline bool put_iv(KVD_PARAM params[], const char *key, const unsigned char *iv, size_t ivlen)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, key);
    return p == nullptr || set_iv(p, iv, ivlen);
}

/* "iv" and "updated-iv" of an AEAD (both the same buffer); a caller's buffer too short for it is refused. */
bool put_aead_iv(KVD_PARAM params[], const unsigned char *iv, size_t ivlen);

/* Reads key from params into v when present: false only when it is there with the wrong type. */
inline bool take_uint(const KVD_PARAM params[], const char *key, unsigned int *v)
{
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, key);
    return p == nullptr || KVD_PARAM_get_uint(p, v);
}

inline bool take_size(const KVD_PARAM params[], const char *key, size_t *v)
{
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, key);
    return p == nullptr || KVD_PARAM_get_size_t(p, v);
}

/* One step of an AEAD framework: data, AAD (null out) or the final (null in). 1 or 0. */
using Aead_step = int (*)(void *ctx, unsigned char *out, size_t *outl, const unsigned char *in, size_t inl);

/*
 * The update, final and one-call entries every AEAD framework shares: the room check and the
 * error records around its step. An empty update does nothing unless empty_is_a_step (CCM: a
 * zero total length is a statement).
 */
int aead_update(void *ctx, Aead_step step, bool empty_is_a_step, unsigned char *out, size_t *outl,
                size_t outsize, const unsigned char *in, size_t inl);
int aead_final(void *ctx, Aead_step step, unsigned char *out, size_t *outl);
int aead_cipher(void *ctx, Aead_step step, unsigned char *out, size_t *outl, size_t outsize,
                const unsigned char *in, size_t inl);

/*
 * A saved 13-byte TLS record header: the length in its last two bytes loses the explicit nonce
 * and, when decrypting, the tag. False when the record is too short for them.
 */
bool tls_aad_strip(unsigned char aad[13], size_t explicit_len, size_t taglen, bool enc);

/* The octet string of p, or null (with "failed to get parameter") when p is of another type. */
const unsigned char *octets(const KVD_PARAM *p);

} // namespace kvd::prov

#endif
