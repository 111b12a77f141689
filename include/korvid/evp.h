// SPDX-License-Identifier: Apache-2.0
/*
 * The algorithm-neutral interface: message digests and symmetric ciphers. An
 * algorithm is named by a fetched method (EVP_MD_fetch, EVP_CIPHER_fetch,
 * reference counted) or by one of the library's static objects (EVP_sha256(),
 * EVP_aes_128_cbc() ...), which init turns into a fetch from the default
 * library context.
 */
#ifndef KORVID_EVP_H
#define KORVID_EVP_H

#include <stddef.h>

#include <korvid/core.h>
#include <korvid/objects.h>
#include <korvid/provider.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

#define EVP_MAX_MD_SIZE 64

/* Method flags. */
#define EVP_MD_FLAG_XOF 0x0002
#define EVP_MD_FLAG_DIGALGID_ABSENT 0x0008

/* Context flags (the low 32 bits of the context's flag word). */
#define EVP_MD_CTX_FLAG_ONESHOT 0x0001
#define EVP_MD_CTX_FLAG_CLEANED 0x0002
#define EVP_MD_CTX_FLAG_REUSE 0x0004
#define EVP_MD_CTX_FLAG_NON_FIPS_ALLOW 0x0008
#define EVP_MD_CTX_FLAG_PAD_MASK 0xF0
#define EVP_MD_CTX_FLAG_PAD_PKCS1 0x00
#define EVP_MD_CTX_FLAG_PAD_X931 0x10
#define EVP_MD_CTX_FLAG_PAD_PSS 0x20
#define EVP_MD_CTX_FLAG_NO_INIT 0x0100
#define EVP_MD_CTX_FLAG_FINALISE 0x0200
#define EVP_MD_CTX_FLAG_KEEP_PKEY_CTX 0x0400

/* Digest control commands. */
#define EVP_MD_CTRL_DIGALGID 0x1
#define EVP_MD_CTRL_MICALG 0x2
#define EVP_MD_CTRL_XOF_LEN 0x3
#define EVP_CTRL_SSL3_MASTER_SECRET 0x1d

/* Reasons of the EVP library (6). */
#define EVP_R_INPUT_NOT_INITIALIZED 111
#define EVP_R_CTRL_NOT_IMPLEMENTED 132
#define EVP_R_INITIALIZATION_ERROR 134
#define EVP_R_NO_DIGEST_SET 139
#define EVP_R_MESSAGE_DIGEST_IS_NULL 159
#define EVP_R_NOT_XOF_OR_INVALID_LENGTH 178
#define EVP_R_FINAL_ERROR 188
#define EVP_R_UPDATE_ERROR 189
#define EVP_R_NOT_ABLE_TO_COPY_CTX 190
#define EVP_R_INVALID_PROVIDER_FUNCTIONS 193
#define EVP_R_CANNOT_GET_PARAMETERS 197
#define EVP_R_DEFAULT_QUERY_PARSE_ERROR 210
#define EVP_R_INVALID_NULL_ALGORITHM 218
#define EVP_R_CACHE_CONSTANTS_FAILED 225
#define EVP_R_MEMORY_LIMIT_EXCEEDED 172
#define EVP_R_PBKDF2_ERROR 181
#define EVP_R_SETTING_XOF_FAILED 227

/* Static digest objects: names for init, never freed. */
KORVID_API const EVP_MD *EVP_md_null(void);
KORVID_API const EVP_MD *EVP_md4(void);
KORVID_API const EVP_MD *EVP_md5(void);
KORVID_API const EVP_MD *EVP_md5_sha1(void);
KORVID_API const EVP_MD *EVP_sha1(void);
KORVID_API const EVP_MD *EVP_sha224(void);
KORVID_API const EVP_MD *EVP_sha256(void);
KORVID_API const EVP_MD *EVP_sha384(void);
KORVID_API const EVP_MD *EVP_sha512(void);
KORVID_API const EVP_MD *EVP_sha512_224(void);
KORVID_API const EVP_MD *EVP_sha512_256(void);
KORVID_API const EVP_MD *EVP_sha3_224(void);
KORVID_API const EVP_MD *EVP_sha3_256(void);
KORVID_API const EVP_MD *EVP_sha3_384(void);
KORVID_API const EVP_MD *EVP_sha3_512(void);
KORVID_API const EVP_MD *EVP_shake128(void);
KORVID_API const EVP_MD *EVP_shake256(void);
KORVID_API const EVP_MD *EVP_mdc2(void);
KORVID_API const EVP_MD *EVP_ripemd160(void);
KORVID_API const EVP_MD *EVP_whirlpool(void);
KORVID_API const EVP_MD *EVP_sm3(void);
KORVID_API const EVP_MD *EVP_blake2b512(void);
KORVID_API const EVP_MD *EVP_blake2s256(void);

/*
 * Fetched methods: the caller owns one reference and releases it with
 * EVP_MD_free. NULL when no activated provider offers algorithm under the
 * query ("unsupported" from EVP, naming the algorithm and the query).
 */
KORVID_API EVP_MD *EVP_MD_fetch(KVD_LIB_CTX *ctx, const char *algorithm, const char *properties);
/* 1; counts only fetched objects. */
KORVID_API int EVP_MD_up_ref(EVP_MD *md);
/* Ignores NULL, static and method-built objects. */
KORVID_API void EVP_MD_free(EVP_MD *md);
/* Calls fn for every digest the context's providers offer; the method is lent for the call only. */
KORVID_API void EVP_MD_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_MD *md, void *arg), void *arg);

/*
 * Method-built objects (origin of EVP_MD_meth_new): NULL on allocation
 * failure, released with EVP_MD_meth_free. Each setter returns 1 the first
 * time a field is set and 0 after that.
 */
typedef int (*EVP_MD_init_fn)(EVP_MD_CTX *ctx);
typedef int (*EVP_MD_update_fn)(EVP_MD_CTX *ctx, const void *data, size_t count);
typedef int (*EVP_MD_final_fn)(EVP_MD_CTX *ctx, unsigned char *md);
typedef int (*EVP_MD_copy_fn)(EVP_MD_CTX *to, const EVP_MD_CTX *from);
typedef int (*EVP_MD_cleanup_fn)(EVP_MD_CTX *ctx);
typedef int (*EVP_MD_ctrl_fn)(EVP_MD_CTX *ctx, int cmd, int p1, void *p2);
KORVID_API EVP_MD *EVP_MD_meth_new(int md_type, int pkey_type);
/* NULL for a fetched object. */
KORVID_API EVP_MD *EVP_MD_meth_dup(const EVP_MD *md);
KORVID_API void EVP_MD_meth_free(EVP_MD *md);
KORVID_API int EVP_MD_meth_set_input_blocksize(EVP_MD *md, int blocksize);
KORVID_API int EVP_MD_meth_set_result_size(EVP_MD *md, int resultsize);
KORVID_API int EVP_MD_meth_set_app_datasize(EVP_MD *md, int datasize);
KORVID_API int EVP_MD_meth_set_flags(EVP_MD *md, unsigned long flags);
KORVID_API int EVP_MD_meth_set_init(EVP_MD *md, EVP_MD_init_fn init);
KORVID_API int EVP_MD_meth_set_update(EVP_MD *md, EVP_MD_update_fn update);
KORVID_API int EVP_MD_meth_set_final(EVP_MD *md, EVP_MD_final_fn final);
KORVID_API int EVP_MD_meth_set_copy(EVP_MD *md, EVP_MD_copy_fn copy);
KORVID_API int EVP_MD_meth_set_cleanup(EVP_MD *md, EVP_MD_cleanup_fn cleanup);
KORVID_API int EVP_MD_meth_set_ctrl(EVP_MD *md, EVP_MD_ctrl_fn ctrl);
KORVID_API int EVP_MD_meth_get_input_blocksize(const EVP_MD *md);
KORVID_API int EVP_MD_meth_get_result_size(const EVP_MD *md);
KORVID_API int EVP_MD_meth_get_app_datasize(const EVP_MD *md);
KORVID_API unsigned long EVP_MD_meth_get_flags(const EVP_MD *md);
KORVID_API EVP_MD_init_fn EVP_MD_meth_get_init(const EVP_MD *md);
KORVID_API EVP_MD_update_fn EVP_MD_meth_get_update(const EVP_MD *md);
KORVID_API EVP_MD_final_fn EVP_MD_meth_get_final(const EVP_MD *md);
KORVID_API EVP_MD_copy_fn EVP_MD_meth_get_copy(const EVP_MD *md);
KORVID_API EVP_MD_cleanup_fn EVP_MD_meth_get_cleanup(const EVP_MD *md);
KORVID_API EVP_MD_ctrl_fn EVP_MD_meth_get_ctrl(const EVP_MD *md);

/* Contexts. */
/* A zeroed context, or NULL when out of memory (nothing queued). Free with EVP_MD_CTX_free. */
KORVID_API EVP_MD_CTX *EVP_MD_CTX_new(void);
/* Releases everything the context holds and wipes it; NULL is allowed. Returns 1. */
KORVID_API int EVP_MD_CTX_reset(EVP_MD_CTX *ctx);
/* Resets, then frees the context; NULL does nothing. */
KORVID_API void EVP_MD_CTX_free(EVP_MD_CTX *ctx);
/* Copies in (which must be initialised) into out; the providers' contexts are duplicated. */
KORVID_API int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in);
/* As EVP_MD_CTX_copy_ex, resetting out first. */
KORVID_API int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in);
KORVID_API void EVP_MD_CTX_set_flags(EVP_MD_CTX *ctx, int flags);
KORVID_API void EVP_MD_CTX_clear_flags(EVP_MD_CTX *ctx, int flags);
KORVID_API int EVP_MD_CTX_test_flags(const EVP_MD_CTX *ctx, int flags);

/*
 * Init, update and final return 1 on success and 0 on failure, with an error
 * queued. Init: md NULL restarts the digest in use ("no digest set" on an
 * unused context). A static digest object is fetched from the default context
 * here. Re-initialising with the same digest keeps the provider's context.
 * The engine must be NULL: this build has no engines. The context holds its
 * own reference to the digest; the caller may free its own at once.
 */
KORVID_API int EVP_DigestInit_ex2(EVP_MD_CTX *ctx, const EVP_MD *type, const KVD_PARAM params[]);
KORVID_API int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl);
/* Resets the context first. */
KORVID_API int EVP_DigestInit(EVP_MD_CTX *ctx, const EVP_MD *type);
/* A count of 0 returns 1 at once; "update error" on a context that was not initialised. */
KORVID_API int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *d, size_t cnt);
/* Writes the digest size (EVP_MD_get_size) into md and, when size is not NULL, the length. */
KORVID_API int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size);
/* Final_ex, then reset. */
KORVID_API int EVP_DigestFinal(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size);
/* Extendable output of exactly len bytes; fails for digests without "xoflen". */
KORVID_API int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, unsigned char *md, size_t len);
/* Init, update and final in one call, on a context that never leaves it; impl must be NULL. */
KORVID_API int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size,
                          const EVP_MD *type, ENGINE *impl);
/* Fetches name, digests data and releases the digest; *mdlen is 0 on failure. */
KORVID_API int EVP_Q_digest(KVD_LIB_CTX *libctx, const char *name, const char *propq, const void *data,
                            size_t datalen, unsigned char *md, size_t *mdlen);

/*
 * Controls and parameters. EVP_MD_CTX_ctrl turns the XOF-length, MIC-algorithm
 * and SSL3 master-secret commands into parameter calls; 0 for anything else
 * or on failure. The parameter calls return 0 when the context has no
 * implementation or it does not take parameters. The parameter lists returned
 * are the provider's constant arrays (NULL when it has none): never freed.
 */
KORVID_API int EVP_MD_CTX_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2);
KORVID_API int EVP_MD_CTX_set_params(EVP_MD_CTX *ctx, const KVD_PARAM params[]);
KORVID_API int EVP_MD_CTX_get_params(EVP_MD_CTX *ctx, KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_MD_CTX_settable_params(EVP_MD_CTX *ctx);
KORVID_API const KVD_PARAM *EVP_MD_CTX_gettable_params(EVP_MD_CTX *ctx);
KORVID_API int EVP_MD_get_params(const EVP_MD *digest, KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_MD_gettable_params(const EVP_MD *digest);
KORVID_API const KVD_PARAM *EVP_MD_settable_ctx_params(const EVP_MD *md);
KORVID_API const KVD_PARAM *EVP_MD_gettable_ctx_params(const EVP_MD *md);

/*
 * Accessors. md must not be NULL unless a line says otherwise. Names,
 * descriptions and the provider are borrowed from the method: valid while it
 * lives, never freed by the caller.
 */
KORVID_API int EVP_MD_get_type(const EVP_MD *md);
KORVID_API int EVP_MD_get_pkey_type(const EVP_MD *md);
/* -1 with "message digest is null" for NULL. */
KORVID_API int EVP_MD_get_size(const EVP_MD *md);
/* As EVP_MD_get_size. */
KORVID_API int EVP_MD_get_block_size(const EVP_MD *md);
KORVID_API unsigned long EVP_MD_get_flags(const EVP_MD *md);
/* The first name the provider lists ("SHA2-256"), or a static object's short name; NULL for NULL. */
KORVID_API const char *EVP_MD_get0_name(const EVP_MD *md);
KORVID_API const char *EVP_MD_get0_description(const EVP_MD *md);
/* 1 when name is one of the algorithm's names (case ignored), else 0. */
KORVID_API int EVP_MD_is_a(const EVP_MD *md, const char *name);
KORVID_API int EVP_MD_names_do_all(const EVP_MD *md, void (*fn)(const char *name, void *data), void *data);
/* NULL for static and method-built objects. */
KORVID_API const KVD_PROVIDER *EVP_MD_get0_provider(const EVP_MD *md);
/* The digest passed to the last init (possibly a static object). */
KORVID_API const EVP_MD *EVP_MD_CTX_get0_md(const EVP_MD_CTX *ctx);
KORVID_API const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx);
/* As EVP_MD_CTX_get0_md, with a reference the caller releases. */
KORVID_API EVP_MD *EVP_MD_CTX_get1_md(EVP_MD_CTX *ctx);
KORVID_API EVP_PKEY_CTX *EVP_MD_CTX_get_pkey_ctx(const EVP_MD_CTX *ctx);
/* The context does not take ownership of pctx. */
KORVID_API void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx);
KORVID_API void *EVP_MD_CTX_get0_md_data(const EVP_MD_CTX *ctx);
KORVID_API EVP_MD_update_fn EVP_MD_CTX_update_fn(EVP_MD_CTX *ctx);
KORVID_API void EVP_MD_CTX_set_update_fn(EVP_MD_CTX *ctx, EVP_MD_update_fn update);

#define EVP_MD_CTX_get_size(e) EVP_MD_get_size(EVP_MD_CTX_get0_md(e))
#define EVP_MD_CTX_get_block_size(e) EVP_MD_get_block_size(EVP_MD_CTX_get0_md(e))
#define EVP_MD_CTX_get_type(e) EVP_MD_get_type(EVP_MD_CTX_get0_md(e))
#define EVP_MD_CTX_create() EVP_MD_CTX_new()
#define EVP_MD_CTX_init(ctx) EVP_MD_CTX_reset((ctx))
#define EVP_MD_CTX_destroy(ctx) EVP_MD_CTX_free((ctx))

/* The legacy name table: digests by object name (type OBJ_NAME_TYPE_MD_METH). */
KORVID_API int EVP_add_digest(const EVP_MD *digest);
#define EVP_add_digest_alias(n, alias) OBJ_NAME_add((alias), OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, (n))
#define EVP_delete_digest_alias(alias) OBJ_NAME_remove((alias), OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS)
/* A static object by name, also through the aliases the default context knows; NULL when none. */
KORVID_API const EVP_MD *EVP_get_digestbyname(const char *name);
#define EVP_get_digestbynid(a) EVP_get_digestbyname(OBJ_nid2sn(a))
#define EVP_get_digestbyobj(a) EVP_get_digestbynid(OBJ_obj2nid(a))
KORVID_API void EVP_MD_do_all(void (*fn)(const EVP_MD *ciph, const char *from, const char *to, void *x),
                              void *arg);
KORVID_API void
EVP_MD_do_all_sorted(void (*fn)(const EVP_MD *ciph, const char *from, const char *to, void *x), void *arg);

/* ---- Symmetric ciphers ---- */

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
struct asn1_type_st;

#define EVP_MAX_KEY_LENGTH 64
#define EVP_MAX_IV_LENGTH 16
#define EVP_MAX_BLOCK_LENGTH 32

/* Cipher flags: the low bits (EVP_CIPH_MODE) hold the mode. */
#define EVP_CIPH_STREAM_CIPHER 0x0
#define EVP_CIPH_ECB_MODE 0x1
#define EVP_CIPH_CBC_MODE 0x2
#define EVP_CIPH_CFB_MODE 0x3
#define EVP_CIPH_OFB_MODE 0x4
#define EVP_CIPH_CTR_MODE 0x5
#define EVP_CIPH_GCM_MODE 0x6
#define EVP_CIPH_CCM_MODE 0x7
#define EVP_CIPH_XTS_MODE 0x10001
#define EVP_CIPH_WRAP_MODE 0x10002
#define EVP_CIPH_OCB_MODE 0x10003
#define EVP_CIPH_SIV_MODE 0x10004
#define EVP_CIPH_MODE 0xF0007
#define EVP_CIPH_VARIABLE_LENGTH 0x8
#define EVP_CIPH_CUSTOM_IV 0x10
#define EVP_CIPH_ALWAYS_CALL_INIT 0x20
#define EVP_CIPH_CTRL_INIT 0x40
#define EVP_CIPH_CUSTOM_KEY_LENGTH 0x80
#define EVP_CIPH_NO_PADDING 0x100
#define EVP_CIPH_RAND_KEY 0x200
#define EVP_CIPH_CUSTOM_COPY 0x400
#define EVP_CIPH_CUSTOM_IV_LENGTH 0x800
#define EVP_CIPH_FLAG_CTS 0x4000
#define EVP_CIPH_FLAG_CUSTOM_CIPHER 0x100000
#define EVP_CIPH_FLAG_AEAD_CIPHER 0x200000
#define EVP_CIPH_FLAG_TLS1_1_MULTIBLOCK 0x400000
#define EVP_CIPH_FLAG_CUSTOM_ASN1 0x1000000
#define EVP_CIPH_FLAG_DEFAULT_ASN1 0

/* Context flags. */
#define EVP_CIPHER_CTX_FLAG_WRAP_ALLOW 0x1
#define EVP_CIPH_FLAG_LENGTH_BITS 0x2000

/* Control commands (EVP_CIPHER_CTX_ctrl). */
#define EVP_CTRL_INIT 0x0
#define EVP_CTRL_SET_KEY_LENGTH 0x1
#define EVP_CTRL_GET_RC2_KEY_BITS 0x2
#define EVP_CTRL_SET_RC2_KEY_BITS 0x3
#define EVP_CTRL_GET_RC5_ROUNDS 0x4
#define EVP_CTRL_SET_RC5_ROUNDS 0x5
#define EVP_CTRL_RAND_KEY 0x6
#define EVP_CTRL_PBE_PRF_NID 0x7
#define EVP_CTRL_COPY 0x8
#define EVP_CTRL_AEAD_SET_IVLEN 0x9
#define EVP_CTRL_AEAD_GET_TAG 0x10
#define EVP_CTRL_AEAD_SET_TAG 0x11
#define EVP_CTRL_AEAD_SET_IV_FIXED 0x12
#define EVP_CTRL_GCM_SET_IVLEN EVP_CTRL_AEAD_SET_IVLEN
#define EVP_CTRL_GCM_GET_TAG EVP_CTRL_AEAD_GET_TAG
#define EVP_CTRL_GCM_SET_TAG EVP_CTRL_AEAD_SET_TAG
#define EVP_CTRL_GCM_SET_IV_FIXED EVP_CTRL_AEAD_SET_IV_FIXED
#define EVP_CTRL_GCM_IV_GEN 0x13
#define EVP_CTRL_CCM_SET_IVLEN EVP_CTRL_AEAD_SET_IVLEN
#define EVP_CTRL_CCM_GET_TAG EVP_CTRL_AEAD_GET_TAG
#define EVP_CTRL_CCM_SET_TAG EVP_CTRL_AEAD_SET_TAG
#define EVP_CTRL_CCM_SET_IV_FIXED EVP_CTRL_AEAD_SET_IV_FIXED
#define EVP_CTRL_CCM_SET_L 0x14
#define EVP_CTRL_CCM_SET_MSGLEN 0x15
#define EVP_CTRL_AEAD_TLS1_AAD 0x16
#define EVP_CTRL_AEAD_SET_MAC_KEY 0x17
#define EVP_CTRL_GCM_SET_IV_INV 0x18
#define EVP_CTRL_TLS1_1_MULTIBLOCK_AAD 0x19
#define EVP_CTRL_TLS1_1_MULTIBLOCK_ENCRYPT 0x1a
#define EVP_CTRL_TLS1_1_MULTIBLOCK_DECRYPT 0x1b
#define EVP_CTRL_TLS1_1_MULTIBLOCK_MAX_BUFSIZE 0x1c
#define EVP_CTRL_GET_IVLEN 0x25
#define EVP_CTRL_SET_SPEED 0x27

/* The record control commands 25 and 26 take. */
typedef struct {
    unsigned char *out;
    const unsigned char *inp;
    size_t len;
    unsigned int interleave;
} EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM;

/* Reasons of the EVP library (6) raised by the cipher interface. */
#define EVP_R_BAD_DECRYPT 100
#define EVP_R_WRONG_FINAL_BLOCK_LENGTH 109
#define EVP_R_CIPHER_PARAMETER_ERROR 122
#define EVP_R_INVALID_KEY_LENGTH 130
#define EVP_R_NO_CIPHER_SET 131
#define EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED 133
#define EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH 138
#define EVP_R_INVALID_OPERATION 148
#define EVP_R_PARTIALLY_OVERLAPPING 162
#define EVP_R_WRAP_MODE_NOT_ALLOWED 170
#define EVP_R_CANNOT_SET_PARAMETERS 198
#define EVP_R_OUTPUT_WOULD_OVERFLOW 202
/* Raised by the base64 stream filter on input that is not base64. */
#define EVP_R_DECODE_ERROR 114

/*
 * Static cipher objects: names and constants for init, never freed. Init
 * with one fetches the provider cipher of its NID's short name ("NULL" for
 * EVP_enc_null) from the default context.
 */
KORVID_API const EVP_CIPHER *EVP_enc_null(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_ecb(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_cbc(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_ofb(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_ctr(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_gcm(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_ccm(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_ocb(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_wrap(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_wrap_pad(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_xts(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_ecb(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_cbc(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_ofb(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_ctr(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_gcm(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_ccm(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_ocb(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_wrap(void);
KORVID_API const EVP_CIPHER *EVP_aes_192_wrap_pad(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_ecb(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_cbc(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_ofb(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_ctr(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_gcm(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_ccm(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_ocb(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_wrap(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_wrap_pad(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_xts(void);
/* NULL in this build. */
KORVID_API const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void);
KORVID_API const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void);
KORVID_API const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_ecb(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_cbc(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_ofb(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_ctr(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_gcm(void);
KORVID_API const EVP_CIPHER *EVP_aria_128_ccm(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_ecb(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_cbc(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_ofb(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_ctr(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_gcm(void);
KORVID_API const EVP_CIPHER *EVP_aria_192_ccm(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_ecb(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_cbc(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_ofb(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_ctr(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_gcm(void);
KORVID_API const EVP_CIPHER *EVP_aria_256_ccm(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_ecb(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_cbc(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_ofb(void);
KORVID_API const EVP_CIPHER *EVP_camellia_128_ctr(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_ecb(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_cbc(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_ofb(void);
KORVID_API const EVP_CIPHER *EVP_camellia_192_ctr(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_ecb(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_cbc(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_ofb(void);
KORVID_API const EVP_CIPHER *EVP_camellia_256_ctr(void);
KORVID_API const EVP_CIPHER *EVP_sm4_ecb(void);
KORVID_API const EVP_CIPHER *EVP_sm4_cbc(void);
KORVID_API const EVP_CIPHER *EVP_sm4_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_sm4_ofb(void);
KORVID_API const EVP_CIPHER *EVP_sm4_ctr(void);
KORVID_API const EVP_CIPHER *EVP_seed_ecb(void);
KORVID_API const EVP_CIPHER *EVP_seed_cbc(void);
KORVID_API const EVP_CIPHER *EVP_seed_cfb128(void);
KORVID_API const EVP_CIPHER *EVP_seed_ofb(void);
KORVID_API const EVP_CIPHER *EVP_idea_ecb(void);
KORVID_API const EVP_CIPHER *EVP_idea_cbc(void);
KORVID_API const EVP_CIPHER *EVP_idea_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_idea_ofb(void);
KORVID_API const EVP_CIPHER *EVP_cast5_ecb(void);
KORVID_API const EVP_CIPHER *EVP_cast5_cbc(void);
KORVID_API const EVP_CIPHER *EVP_cast5_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_cast5_ofb(void);
KORVID_API const EVP_CIPHER *EVP_bf_ecb(void);
KORVID_API const EVP_CIPHER *EVP_bf_cbc(void);
KORVID_API const EVP_CIPHER *EVP_bf_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_bf_ofb(void);
KORVID_API const EVP_CIPHER *EVP_rc2_ecb(void);
KORVID_API const EVP_CIPHER *EVP_rc2_cbc(void);
KORVID_API const EVP_CIPHER *EVP_rc2_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_rc2_ofb(void);
KORVID_API const EVP_CIPHER *EVP_rc2_40_cbc(void);
KORVID_API const EVP_CIPHER *EVP_rc2_64_cbc(void);
KORVID_API const EVP_CIPHER *EVP_rc4(void);
KORVID_API const EVP_CIPHER *EVP_rc4_40(void);
KORVID_API const EVP_CIPHER *EVP_rc4_hmac_md5(void);
KORVID_API const EVP_CIPHER *EVP_des_ecb(void);
KORVID_API const EVP_CIPHER *EVP_des_cbc(void);
KORVID_API const EVP_CIPHER *EVP_des_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_des_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_des_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_des_ofb(void);
KORVID_API const EVP_CIPHER *EVP_des_ede(void);
KORVID_API const EVP_CIPHER *EVP_des_ede_ecb(void);
KORVID_API const EVP_CIPHER *EVP_des_ede_cbc(void);
KORVID_API const EVP_CIPHER *EVP_des_ede_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_des_ede_ofb(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_ecb(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_cbc(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_cfb1(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_cfb8(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_cfb64(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_ofb(void);
KORVID_API const EVP_CIPHER *EVP_des_ede3_wrap(void);
KORVID_API const EVP_CIPHER *EVP_desx_cbc(void);
KORVID_API const EVP_CIPHER *EVP_chacha20(void);
KORVID_API const EVP_CIPHER *EVP_chacha20_poly1305(void);
/* The names without a feedback width: the 128-bit (AES, ARIA, Camellia, SM4, SEED) or 64-bit CFB. */
#define EVP_aes_128_cfb EVP_aes_128_cfb128
#define EVP_aes_192_cfb EVP_aes_192_cfb128
#define EVP_aes_256_cfb EVP_aes_256_cfb128
#define EVP_aria_128_cfb EVP_aria_128_cfb128
#define EVP_aria_192_cfb EVP_aria_192_cfb128
#define EVP_aria_256_cfb EVP_aria_256_cfb128
#define EVP_camellia_128_cfb EVP_camellia_128_cfb128
#define EVP_camellia_192_cfb EVP_camellia_192_cfb128
#define EVP_camellia_256_cfb EVP_camellia_256_cfb128
#define EVP_sm4_cfb EVP_sm4_cfb128
#define EVP_seed_cfb EVP_seed_cfb128
#define EVP_idea_cfb EVP_idea_cfb64
#define EVP_cast5_cfb EVP_cast5_cfb64
#define EVP_bf_cfb EVP_bf_cfb64
#define EVP_rc2_cfb EVP_rc2_cfb64
#define EVP_des_cfb EVP_des_cfb64
#define EVP_des_ede_cfb EVP_des_ede_cfb64
#define EVP_des_ede3_cfb EVP_des_ede3_cfb64

/*
 * Fetched ciphers: the caller owns one reference and releases it with
 * EVP_CIPHER_free. NULL when no activated provider offers the algorithm.
 */
KORVID_API EVP_CIPHER *EVP_CIPHER_fetch(KVD_LIB_CTX *ctx, const char *algorithm, const char *properties);
/* 1; counts only fetched objects. */
KORVID_API int EVP_CIPHER_up_ref(EVP_CIPHER *cipher);
/* Ignores NULL, static and method-built objects. */
KORVID_API void EVP_CIPHER_free(EVP_CIPHER *cipher);
/* Calls fn for every cipher the context's providers offer; the method is lent for the call only. */
KORVID_API void EVP_CIPHER_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_CIPHER *cipher, void *arg),
                                           void *arg);

/*
 * Method-built ciphers: they run their own functions on the legacy path
 * (block buffering and PKCS#7 padding by the interface). Each setter returns
 * 1 the first time its field is set and 0 after that.
 */
typedef int (*EVP_CIPHER_init_fn)(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv,
                                  int enc);
typedef int (*EVP_CIPHER_do_cipher_fn)(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in,
                                       size_t inl);
typedef int (*EVP_CIPHER_cleanup_fn)(EVP_CIPHER_CTX *ctx);
typedef int (*EVP_CIPHER_asn1_fn)(EVP_CIPHER_CTX *ctx, struct asn1_type_st *type);
typedef int (*EVP_CIPHER_ctrl_fn)(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr);
/* NULL on allocation failure. */
KORVID_API EVP_CIPHER *EVP_CIPHER_meth_new(int cipher_type, int block_size, int key_len);
/* NULL for a fetched object. */
KORVID_API EVP_CIPHER *EVP_CIPHER_meth_dup(const EVP_CIPHER *cipher);
/* Frees method-built objects only. */
KORVID_API void EVP_CIPHER_meth_free(EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_meth_set_iv_length(EVP_CIPHER *cipher, int iv_len);
KORVID_API int EVP_CIPHER_meth_set_flags(EVP_CIPHER *cipher, unsigned long flags);
KORVID_API int EVP_CIPHER_meth_set_impl_ctx_size(EVP_CIPHER *cipher, int ctx_size);
KORVID_API int EVP_CIPHER_meth_set_init(EVP_CIPHER *cipher, EVP_CIPHER_init_fn init);
KORVID_API int EVP_CIPHER_meth_set_do_cipher(EVP_CIPHER *cipher, EVP_CIPHER_do_cipher_fn do_cipher);
KORVID_API int EVP_CIPHER_meth_set_cleanup(EVP_CIPHER *cipher, EVP_CIPHER_cleanup_fn cleanup);
KORVID_API int EVP_CIPHER_meth_set_set_asn1_params(EVP_CIPHER *cipher,
                                                   EVP_CIPHER_asn1_fn set_asn1_parameters);
KORVID_API int EVP_CIPHER_meth_set_get_asn1_params(EVP_CIPHER *cipher,
                                                   EVP_CIPHER_asn1_fn get_asn1_parameters);
KORVID_API int EVP_CIPHER_meth_set_ctrl(EVP_CIPHER *cipher, EVP_CIPHER_ctrl_fn ctrl);
KORVID_API EVP_CIPHER_init_fn EVP_CIPHER_meth_get_init(const EVP_CIPHER *cipher);
KORVID_API EVP_CIPHER_do_cipher_fn EVP_CIPHER_meth_get_do_cipher(const EVP_CIPHER *cipher);
KORVID_API EVP_CIPHER_cleanup_fn EVP_CIPHER_meth_get_cleanup(const EVP_CIPHER *cipher);
KORVID_API EVP_CIPHER_asn1_fn EVP_CIPHER_meth_get_set_asn1_params(const EVP_CIPHER *cipher);
KORVID_API EVP_CIPHER_asn1_fn EVP_CIPHER_meth_get_get_asn1_params(const EVP_CIPHER *cipher);
KORVID_API EVP_CIPHER_ctrl_fn EVP_CIPHER_meth_get_ctrl(const EVP_CIPHER *cipher);

/* Contexts. */
/* A zeroed context, or NULL when out of memory. Free with EVP_CIPHER_CTX_free. */
KORVID_API EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void);
/*
 * Releases what the context holds and zeroes it; 1, or 0 when a legacy
 * cleanup fails (the context is then left as it was).
 */
KORVID_API int EVP_CIPHER_CTX_reset(EVP_CIPHER_CTX *ctx);
/* Releases, wipes and frees the context, whatever a legacy cleanup answers; NULL does nothing. */
KORVID_API void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *ctx);
/* Copies an initialised context; "input not initialized" / "not able to copy ctx" on failure. */
KORVID_API int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX *out, const EVP_CIPHER_CTX *in);

/*
 * Init: cipher NULL keeps the context's cipher and only passes a new key or
 * IV; enc 1 encrypts, 0 decrypts, -1 keeps the direction. A static or
 * method-less object is fetched from the default context. The engine must be
 * NULL: this build has no engines. 1 on success, 0 with an error queued.
 */
KORVID_API int EVP_CipherInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                                  const unsigned char *iv, int enc, const KVD_PARAM params[]);
KORVID_API int EVP_CipherInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                                 const unsigned char *key, const unsigned char *iv, int enc);
/* Resets the context first when cipher is not NULL. */
KORVID_API int EVP_CipherInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                              const unsigned char *iv, int enc);
KORVID_API int EVP_EncryptInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                                   const unsigned char *iv, const KVD_PARAM params[]);
KORVID_API int EVP_EncryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                                  const unsigned char *key, const unsigned char *iv);
KORVID_API int EVP_EncryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                               const unsigned char *iv);
KORVID_API int EVP_DecryptInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                                   const unsigned char *iv, const KVD_PARAM params[]);
KORVID_API int EVP_DecryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                                  const unsigned char *key, const unsigned char *iv);
KORVID_API int EVP_DecryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                               const unsigned char *iv);

/*
 * Update and final set *outl (0 on failure) and return 1 or 0. out needs
 * room for inl plus one block (update) or one block (final). The AEAD
 * ciphers take additional data as an update with out NULL.
 */
KORVID_API int EVP_EncryptUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                                 int inl);
KORVID_API int EVP_DecryptUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                                 int inl);
KORVID_API int EVP_CipherUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                                int inl);
KORVID_API int EVP_EncryptFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
KORVID_API int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
KORVID_API int EVP_CipherFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
KORVID_API int EVP_EncryptFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
KORVID_API int EVP_DecryptFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
KORVID_API int EVP_CipherFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
/*
 * The raw call, no buffering: a cipher with a one-call function returns the
 * bytes written or -1; otherwise update (in not NULL) or final (in NULL) and
 * their result.
 */
KORVID_API int EVP_Cipher(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, unsigned int inl);

/* Settings. Return 1 or 0 unless a line says otherwise. */
KORVID_API int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX *ctx, int keylen);
/* pad 0 turns PKCS#7 padding off. */
KORVID_API int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX *ctx, int pad);
/* The command's own result (command 22: the padding the record needs); 0 when refused. */
KORVID_API int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr);
/* Fills key with a fresh key of the context's key length from the private generator. */
KORVID_API int EVP_CIPHER_CTX_rand_key(EVP_CIPHER_CTX *ctx, unsigned char *key);
KORVID_API void EVP_CIPHER_CTX_set_flags(EVP_CIPHER_CTX *ctx, int flags);
KORVID_API void EVP_CIPHER_CTX_clear_flags(EVP_CIPHER_CTX *ctx, int flags);
KORVID_API int EVP_CIPHER_CTX_test_flags(const EVP_CIPHER_CTX *ctx, int flags);

/*
 * Parameters. The context forms go to the provider's functions on the
 * algorithm context and return 0 when there are none. The lists are the
 * provider's constant arrays (NULL when it has none): never freed.
 */
KORVID_API int EVP_CIPHER_get_params(EVP_CIPHER *cipher, KVD_PARAM params[]);
KORVID_API int EVP_CIPHER_CTX_set_params(EVP_CIPHER_CTX *ctx, const KVD_PARAM params[]);
KORVID_API int EVP_CIPHER_CTX_get_params(EVP_CIPHER_CTX *ctx, KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_CIPHER_gettable_params(const EVP_CIPHER *cipher);
KORVID_API const KVD_PARAM *EVP_CIPHER_settable_ctx_params(const EVP_CIPHER *cipher);
KORVID_API const KVD_PARAM *EVP_CIPHER_gettable_ctx_params(const EVP_CIPHER *cipher);
KORVID_API const KVD_PARAM *EVP_CIPHER_CTX_settable_params(EVP_CIPHER_CTX *ctx);
KORVID_API const KVD_PARAM *EVP_CIPHER_CTX_gettable_params(EVP_CIPHER_CTX *ctx);

/*
 * Accessors of the method (cipher must not be NULL unless a line says
 * otherwise). Names and the provider are borrowed from the method.
 */
KORVID_API int EVP_CIPHER_get_nid(const EVP_CIPHER *cipher);
/* The NID its parameters are encoded under: CFB widths and RC4/RC2 key sizes fold onto one; 0 if none. */
KORVID_API int EVP_CIPHER_get_type(const EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_get_block_size(const EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_get_key_length(const EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_get_iv_length(const EVP_CIPHER *cipher);
KORVID_API unsigned long EVP_CIPHER_get_flags(const EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_get_mode(const EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_impl_ctx_size(const EVP_CIPHER *cipher);
/* The first name the provider lists, or a static object's short name ("UNDEF" for the null cipher). */
KORVID_API const char *EVP_CIPHER_get0_name(const EVP_CIPHER *cipher);
KORVID_API const char *EVP_CIPHER_get0_description(const EVP_CIPHER *cipher);
KORVID_API int EVP_CIPHER_is_a(const EVP_CIPHER *cipher, const char *name);
KORVID_API int EVP_CIPHER_names_do_all(const EVP_CIPHER *cipher, void (*fn)(const char *name, void *data),
                                       void *data);
/* NULL for static and method-built objects. */
KORVID_API const KVD_PROVIDER *EVP_CIPHER_get0_provider(const EVP_CIPHER *cipher);

/* Accessors of the context. */
/* The cipher in use (the fetched one after an init with a static object). */
KORVID_API const EVP_CIPHER *EVP_CIPHER_CTX_get0_cipher(const EVP_CIPHER_CTX *ctx);
KORVID_API const EVP_CIPHER *EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX *ctx);
/* As get0, with a reference the caller releases; NULL when none. */
KORVID_API EVP_CIPHER *EVP_CIPHER_CTX_get1_cipher(EVP_CIPHER_CTX *ctx);
KORVID_API int EVP_CIPHER_CTX_is_encrypting(const EVP_CIPHER_CTX *ctx);
KORVID_API int EVP_CIPHER_CTX_get_nid(const EVP_CIPHER_CTX *ctx);
KORVID_API int EVP_CIPHER_CTX_get_block_size(const EVP_CIPHER_CTX *ctx);
/* The provider's "keylen" (-1 when it fails), else the context's own. */
KORVID_API int EVP_CIPHER_CTX_get_key_length(const EVP_CIPHER_CTX *ctx);
/* The provider's "ivlen" (-1 when it fails), else the cipher's. */
KORVID_API int EVP_CIPHER_CTX_get_iv_length(const EVP_CIPHER_CTX *ctx);
/* The AEAD tag length, 0 when unknown. */
KORVID_API int EVP_CIPHER_CTX_get_tag_length(const EVP_CIPHER_CTX *ctx);
/* The stream position; -1 when the provider fails. */
KORVID_API int EVP_CIPHER_CTX_get_num(const EVP_CIPHER_CTX *ctx);
KORVID_API int EVP_CIPHER_CTX_set_num(EVP_CIPHER_CTX *ctx, int num);
/* Copy the working or the original IV (len bytes) into buf; 1 or 0. */
KORVID_API int EVP_CIPHER_CTX_get_updated_iv(EVP_CIPHER_CTX *ctx, void *buf, size_t len);
KORVID_API int EVP_CIPHER_CTX_get_original_iv(EVP_CIPHER_CTX *ctx, void *buf, size_t len);
/* Borrowed 16-byte IVs; NULL when the provider cannot lend them. */
KORVID_API const unsigned char *EVP_CIPHER_CTX_iv(const EVP_CIPHER_CTX *ctx);
KORVID_API const unsigned char *EVP_CIPHER_CTX_original_iv(const EVP_CIPHER_CTX *ctx);
KORVID_API unsigned char *EVP_CIPHER_CTX_iv_noconst(EVP_CIPHER_CTX *ctx);
/* The partial-block buffer of the legacy path. */
KORVID_API unsigned char *EVP_CIPHER_CTX_buf_noconst(EVP_CIPHER_CTX *ctx);
KORVID_API void *EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX *ctx);
KORVID_API void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX *ctx, void *data);
/* The legacy state block. */
KORVID_API void *EVP_CIPHER_CTX_get_cipher_data(const EVP_CIPHER_CTX *ctx);
/* Replaces the legacy state block, returning the old one (the caller owns it). */
KORVID_API void *EVP_CIPHER_CTX_set_cipher_data(EVP_CIPHER_CTX *ctx, void *cipher_data);

#define EVP_CIPHER_CTX_get_mode(c) EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(c))
#define EVP_CIPHER_CTX_get_type(c) EVP_CIPHER_get_type(EVP_CIPHER_CTX_get0_cipher(c))
#define EVP_CIPHER_CTX_init(c) EVP_CIPHER_CTX_reset(c)
#define EVP_CIPHER_CTX_cleanup(c) EVP_CIPHER_CTX_reset(c)

/*
 * AlgorithmIdentifier parameters of a cipher: write the context's parameters
 * into type, or set the context from them. 1 (or the IV length) on
 * success, <= 0 on failure.
 */
KORVID_API int EVP_CIPHER_param_to_asn1(EVP_CIPHER_CTX *c, struct asn1_type_st *type);
KORVID_API int EVP_CIPHER_asn1_to_param(EVP_CIPHER_CTX *c, struct asn1_type_st *type);
KORVID_API int EVP_CIPHER_set_asn1_iv(EVP_CIPHER_CTX *c, struct asn1_type_st *type);
KORVID_API int EVP_CIPHER_get_asn1_iv(EVP_CIPHER_CTX *c, struct asn1_type_st *type);

/* The legacy name table: ciphers by object name (type OBJ_NAME_TYPE_CIPHER_METH). */
KORVID_API int EVP_add_cipher(const EVP_CIPHER *cipher);
#define EVP_add_cipher_alias(n, alias) OBJ_NAME_add((alias), OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS, (n))
#define EVP_delete_cipher_alias(alias) OBJ_NAME_remove((alias), OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS)
/* A static object by name, also through the aliases the default context knows; NULL when none. */
KORVID_API const EVP_CIPHER *EVP_get_cipherbyname(const char *name);
#define EVP_get_cipherbynid(a) EVP_get_cipherbyname(OBJ_nid2sn(a))
#define EVP_get_cipherbyobj(a) EVP_get_cipherbynid(OBJ_obj2nid(a))

/*
 * Base64. The streaming forms break the encoded text into lines of 64
 * characters (48 input bytes) and read text with white space, line ends and a
 * final '-' (the start of a PEM end line); the block forms have no line
 * handling and always use the standard alphabet. None of them queues errors.
 */
typedef struct evp_Encode_Ctx_st EVP_ENCODE_CTX;

/* A zeroed context; NULL on allocation failure. */
KORVID_API EVP_ENCODE_CTX *EVP_ENCODE_CTX_new(void);
/* Wipes and frees; NULL is allowed. */
KORVID_API void EVP_ENCODE_CTX_free(EVP_ENCODE_CTX *ctx);
/* Copies the whole state; returns 1. */
KORVID_API int EVP_ENCODE_CTX_copy(EVP_ENCODE_CTX *dctx, const EVP_ENCODE_CTX *sctx);
/* Bytes (encoder) or characters (decoder) held back for the next call. */
KORVID_API int EVP_ENCODE_CTX_num(EVP_ENCODE_CTX *ctx);

KORVID_API void EVP_EncodeInit(EVP_ENCODE_CTX *ctx);
/*
 * Writes every whole line the input completes, each followed by a line feed,
 * and a NUL after the last (not counted in *outl); out needs room for
 * (num + inl) / 48 lines of 65 characters and the NUL. 0 for inl <= 0 or when
 * the output would exceed INT_MAX characters, else 1.
 */
KORVID_API int EVP_EncodeUpdate(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                                int inl);
/* Writes the held-back bytes as a last, padded line (at most 65 characters and a NUL). */
KORVID_API void EVP_EncodeFinal(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl);
/* Encodes n bytes without line feeds and NUL-terminates; returns the characters written. */
KORVID_API int EVP_EncodeBlock(unsigned char *t, const unsigned char *f, int n);

KORVID_API void EVP_DecodeInit(EVP_ENCODE_CTX *ctx);
/*
 * Decodes whole groups of four characters as they arrive, skipping white
 * space and line ends; '-' ends the data. -1 on an invalid character, data
 * after padding or a '-' inside a group; 0 at the end of the data (padding or
 * '-' seen, or inl == 0); else 1. *outl holds the bytes written in every case.
 * out needs room for 3 bytes per 4 characters of num + inl (bytes of '='
 * padding are written there too, but not counted).
 */
KORVID_API int EVP_DecodeUpdate(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                                int inl);
/* Decodes what is held back: 1, or -1 when it is not whole groups. */
KORVID_API int EVP_DecodeFinal(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl);
/*
 * Decodes n characters (leading blanks and trailing white space ignored) into
 * 3 bytes per group, the bytes of '=' padding included; -1 when the rest is not
 * whole groups of alphabet characters and '='.
 */
KORVID_API int EVP_DecodeBlock(unsigned char *t, const unsigned char *f, int n);

/*
 * MACs and KDFs. There are no static objects: every method is fetched, and
 * the caller owns one reference (released with EVP_MAC_free / EVP_KDF_free).
 * The parameter routines return 1 when the method lacks the function they
 * call, as if it had succeeded.
 */
typedef struct evp_mac_st EVP_MAC;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;
typedef struct evp_kdf_st EVP_KDF;
typedef struct evp_kdf_ctx_st EVP_KDF_CTX;

/* NULL when no activated provider offers the algorithm under the query. */
KORVID_API EVP_MAC *EVP_MAC_fetch(KVD_LIB_CTX *libctx, const char *algorithm, const char *properties);
KORVID_API int EVP_MAC_up_ref(EVP_MAC *mac);
/* Ignores NULL. */
KORVID_API void EVP_MAC_free(EVP_MAC *mac);
KORVID_API void EVP_MAC_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_MAC *mac, void *arg), void *arg);
KORVID_API int EVP_MAC_is_a(const EVP_MAC *mac, const char *name);
KORVID_API int EVP_MAC_names_do_all(const EVP_MAC *mac, void (*fn)(const char *name, void *data), void *data);
KORVID_API const char *EVP_MAC_get0_name(const EVP_MAC *mac);
KORVID_API const char *EVP_MAC_get0_description(const EVP_MAC *mac);
KORVID_API const KVD_PROVIDER *EVP_MAC_get0_provider(const EVP_MAC *mac);
KORVID_API int EVP_MAC_get_params(EVP_MAC *mac, KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_MAC_gettable_params(const EVP_MAC *mac);
KORVID_API const KVD_PARAM *EVP_MAC_gettable_ctx_params(const EVP_MAC *mac);
KORVID_API const KVD_PARAM *EVP_MAC_settable_ctx_params(const EVP_MAC *mac);

/* Takes a reference on mac; NULL ("malloc failure") when either allocation fails. */
KORVID_API EVP_MAC_CTX *EVP_MAC_CTX_new(EVP_MAC *mac);
KORVID_API void EVP_MAC_CTX_free(EVP_MAC_CTX *ctx);
/* A deep copy, mid-stream included; NULL without an algorithm context or on failure. */
KORVID_API EVP_MAC_CTX *EVP_MAC_CTX_dup(const EVP_MAC_CTX *src);
KORVID_API EVP_MAC *EVP_MAC_CTX_get0_mac(EVP_MAC_CTX *ctx);
KORVID_API int EVP_MAC_CTX_get_params(EVP_MAC_CTX *ctx, KVD_PARAM params[]);
KORVID_API int EVP_MAC_CTX_set_params(EVP_MAC_CTX *ctx, const KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_MAC_CTX_gettable_params(EVP_MAC_CTX *ctx);
KORVID_API const KVD_PARAM *EVP_MAC_CTX_settable_params(EVP_MAC_CTX *ctx);
/* 0 when the implementation cannot tell. */
KORVID_API size_t EVP_MAC_CTX_get_mac_size(EVP_MAC_CTX *ctx);
KORVID_API size_t EVP_MAC_CTX_get_block_size(EVP_MAC_CTX *ctx);
KORVID_API int EVP_MAC_init(EVP_MAC_CTX *ctx, const unsigned char *key, size_t keylen,
                            const KVD_PARAM params[]);
KORVID_API int EVP_MAC_update(EVP_MAC_CTX *ctx, const unsigned char *data, size_t datalen);
/* With out NULL only reports the MAC size through outl. The MAC checks outsize. */
KORVID_API int EVP_MAC_final(EVP_MAC_CTX *ctx, unsigned char *out, size_t *outl, size_t outsize);
/* Asks for the extendable-output form first ("setting xof failed" when refused). */
KORVID_API int EVP_MAC_finalXOF(EVP_MAC_CTX *ctx, unsigned char *out, size_t outsize);
/*
 * One-shot MAC. subalg names the digest or cipher; with out NULL the result
 * is allocated (free with KORVID_free). Returns the output buffer, or NULL.
 */
KORVID_API unsigned char *EVP_Q_mac(KVD_LIB_CTX *libctx, const char *name, const char *propq,
                                    const char *subalg, const KVD_PARAM *params, const void *key,
                                    size_t keylen, const unsigned char *data, size_t datalen,
                                    unsigned char *out, size_t outsize, size_t *outlen);

KORVID_API EVP_KDF *EVP_KDF_fetch(KVD_LIB_CTX *libctx, const char *algorithm, const char *properties);
KORVID_API int EVP_KDF_up_ref(EVP_KDF *kdf);
KORVID_API void EVP_KDF_free(EVP_KDF *kdf);
KORVID_API void EVP_KDF_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_KDF *kdf, void *arg), void *arg);
KORVID_API int EVP_KDF_is_a(const EVP_KDF *kdf, const char *name);
KORVID_API int EVP_KDF_names_do_all(const EVP_KDF *kdf, void (*fn)(const char *name, void *data), void *data);
KORVID_API const char *EVP_KDF_get0_name(const EVP_KDF *kdf);
KORVID_API const char *EVP_KDF_get0_description(const EVP_KDF *kdf);
KORVID_API const KVD_PROVIDER *EVP_KDF_get0_provider(const EVP_KDF *kdf);
KORVID_API int EVP_KDF_get_params(EVP_KDF *kdf, KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_KDF_gettable_params(const EVP_KDF *kdf);
KORVID_API const KVD_PARAM *EVP_KDF_gettable_ctx_params(const EVP_KDF *kdf);
KORVID_API const KVD_PARAM *EVP_KDF_settable_ctx_params(const EVP_KDF *kdf);

/* NULL for a NULL kdf; takes a reference on kdf. */
KORVID_API EVP_KDF_CTX *EVP_KDF_CTX_new(EVP_KDF *kdf);
KORVID_API void EVP_KDF_CTX_free(EVP_KDF_CTX *ctx);
KORVID_API EVP_KDF_CTX *EVP_KDF_CTX_dup(const EVP_KDF_CTX *src);
KORVID_API const EVP_KDF *EVP_KDF_CTX_kdf(EVP_KDF_CTX *ctx);
/* Back to the configuration of a new context. */
KORVID_API void EVP_KDF_CTX_reset(EVP_KDF_CTX *ctx);
KORVID_API int EVP_KDF_CTX_get_params(EVP_KDF_CTX *ctx, KVD_PARAM params[]);
KORVID_API int EVP_KDF_CTX_set_params(EVP_KDF_CTX *ctx, const KVD_PARAM params[]);
KORVID_API const KVD_PARAM *EVP_KDF_CTX_gettable_params(EVP_KDF_CTX *ctx);
KORVID_API const KVD_PARAM *EVP_KDF_CTX_settable_params(EVP_KDF_CTX *ctx);
/* The output length the KDF gives; SIZE_MAX when unbounded, 0 when unknown. */
KORVID_API size_t EVP_KDF_CTX_get_kdf_size(EVP_KDF_CTX *ctx);
KORVID_API int EVP_KDF_derive(EVP_KDF_CTX *ctx, unsigned char *key, size_t keylen, const KVD_PARAM params[]);

/*
 * Passphrase prompts, asked through the user-prompt layer (korvid/ui.h). The
 * stored prompt (at most 79 characters; NULL clears it) is used when prompt is
 * NULL. read returns 0 on success, else the prompt layer's negative result.
 */
KORVID_API int EVP_set_pw_prompt(const char *prompt);
KORVID_API char *EVP_get_pw_prompt(void);
KORVID_API int EVP_read_pw_string(char *buf, int length, const char *prompt, int verify);
KORVID_API int EVP_read_pw_string_min(char *buf, int minlen, int maxlen, const char *prompt, int verify);

KORVID_END_DECLS

#endif
