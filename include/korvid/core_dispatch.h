// SPDX-License-Identifier: Apache-2.0
/*
 * Function ids of the provider interface: what the core offers a provider
 * (1-12, 20-31, 40-50, 100-111), what the core looks for in a provider's own
 * table (1024-1031), and the operation numbers.
 */
#ifndef KORVID_CORE_DISPATCH_H
#define KORVID_CORE_DISPATCH_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <korvid/core.h>

KORVID_BEGIN_DECLS

/* Core functions, offered to every provider's entry function. */
#define KVD_FUNC_CORE_GETTABLE_PARAMS 1
#define KVD_FUNC_CORE_GET_PARAMS 2
#define KVD_FUNC_CORE_THREAD_START 3
#define KVD_FUNC_CORE_GET_LIBCTX 4
#define KVD_FUNC_CORE_NEW_ERROR 5
#define KVD_FUNC_CORE_SET_ERROR_DEBUG 6
#define KVD_FUNC_CORE_VSET_ERROR 7
#define KVD_FUNC_CORE_SET_ERROR_MARK 8
#define KVD_FUNC_CORE_CLEAR_LAST_ERROR_MARK 9
#define KVD_FUNC_CORE_POP_ERROR_TO_MARK 10
#define KVD_FUNC_CORE_OBJ_ADD_SIGID 11
#define KVD_FUNC_CORE_OBJ_CREATE 12
#define KVD_FUNC_CRYPTO_MALLOC 20
#define KVD_FUNC_CRYPTO_ZALLOC 21
#define KVD_FUNC_CRYPTO_FREE 22
#define KVD_FUNC_CRYPTO_CLEAR_FREE 23
#define KVD_FUNC_CRYPTO_REALLOC 24
#define KVD_FUNC_CRYPTO_CLEAR_REALLOC 25
#define KVD_FUNC_CRYPTO_SECURE_MALLOC 26
#define KVD_FUNC_CRYPTO_SECURE_ZALLOC 27
#define KVD_FUNC_CRYPTO_SECURE_FREE 28
#define KVD_FUNC_CRYPTO_SECURE_CLEAR_FREE 29
#define KVD_FUNC_CRYPTO_SECURE_ALLOCATED 30
#define KVD_FUNC_KORVID_CLEANSE 31
#define KVD_FUNC_BIO_NEW_FILE 40
#define KVD_FUNC_BIO_NEW_MEMBUF 41
#define KVD_FUNC_BIO_READ_EX 42
#define KVD_FUNC_BIO_WRITE_EX 43
#define KVD_FUNC_BIO_UP_REF 44
#define KVD_FUNC_BIO_FREE 45
#define KVD_FUNC_BIO_VPRINTF 46
#define KVD_FUNC_BIO_VSNPRINTF 47
#define KVD_FUNC_BIO_PUTS 48
#define KVD_FUNC_BIO_GETS 49
#define KVD_FUNC_BIO_CTRL 50
#define KVD_FUNC_SELF_TEST_CB 100
#define KVD_FUNC_GET_ENTROPY 101
#define KVD_FUNC_CLEANUP_ENTROPY 102
#define KVD_FUNC_GET_NONCE 103
#define KVD_FUNC_CLEANUP_NONCE 104
#define KVD_FUNC_PROVIDER_REGISTER_CHILD_CB 105
#define KVD_FUNC_PROVIDER_DEREGISTER_CHILD_CB 106
#define KVD_FUNC_PROVIDER_NAME 107
#define KVD_FUNC_PROVIDER_GET0_PROVIDER_CTX 108
#define KVD_FUNC_PROVIDER_GET0_DISPATCH 109
#define KVD_FUNC_PROVIDER_UP_REF 110
#define KVD_FUNC_PROVIDER_FREE 111

/* Provider functions the core looks for in the table a provider returns. */
#define KVD_FUNC_PROVIDER_TEARDOWN 1024
#define KVD_FUNC_PROVIDER_GETTABLE_PARAMS 1025
#define KVD_FUNC_PROVIDER_GET_PARAMS 1026
#define KVD_FUNC_PROVIDER_QUERY_OPERATION 1027
#define KVD_FUNC_PROVIDER_UNQUERY_OPERATION 1028
#define KVD_FUNC_PROVIDER_GET_REASON_STRINGS 1029
#define KVD_FUNC_PROVIDER_GET_CAPABILITIES 1030
#define KVD_FUNC_PROVIDER_SELF_TEST 1031

/* Operations. */
#define KVD_OP_DIGEST 1
#define KVD_OP_CIPHER 2
#define KVD_OP_MAC 3
#define KVD_OP_KDF 4
#define KVD_OP_RAND 5
#define KVD_OP_KEYMGMT 10
#define KVD_OP_KEYEXCH 11
#define KVD_OP_SIGNATURE 12
#define KVD_OP_ASYM_CIPHER 13
#define KVD_OP_KEM 14
#define KVD_OP_ENCODER 20
#define KVD_OP_DECODER 21
#define KVD_OP_STORE 22
#define KVD_OP__HIGHEST 22

/* Digest implementations (operation KVD_OP_DIGEST). */
#define KVD_FUNC_DIGEST_NEWCTX 1
#define KVD_FUNC_DIGEST_INIT 2
#define KVD_FUNC_DIGEST_UPDATE 3
#define KVD_FUNC_DIGEST_FINAL 4
#define KVD_FUNC_DIGEST_DIGEST 5
#define KVD_FUNC_DIGEST_FREECTX 6
#define KVD_FUNC_DIGEST_DUPCTX 7
#define KVD_FUNC_DIGEST_GET_PARAMS 8
#define KVD_FUNC_DIGEST_SET_CTX_PARAMS 9
#define KVD_FUNC_DIGEST_GET_CTX_PARAMS 10
#define KVD_FUNC_DIGEST_GETTABLE_PARAMS 11
#define KVD_FUNC_DIGEST_SETTABLE_CTX_PARAMS 12
#define KVD_FUNC_DIGEST_GETTABLE_CTX_PARAMS 13

typedef void *(KVD_FUNC_digest_newctx_fn)(void *provctx);
// dctx is the pointer a KVD_FUNC_digest_newctx_fn returned for the same provider. params is a
// KVD_PARAM array ended by an entry whose key is NULL.
typedef int(KVD_FUNC_digest_init_fn)(void *dctx, const KVD_PARAM params[]);
typedef int(KVD_FUNC_digest_update_fn)(void *dctx, const unsigned char *in, size_t inl);
// outsz is the room at out; the byte count actually produced comes back through outl, so a caller
// reads outl instead of assuming outsz.
typedef int(KVD_FUNC_digest_final_fn)(void *dctx, unsigned char *out, size_t *outl, size_t outsz);
// Takes provctx instead of a digest context: the whole input is hashed in one call, with no
// newctx, init or freectx around it.
typedef int(KVD_FUNC_digest_digest_fn)(void *provctx, const unsigned char *in, size_t inl, unsigned char *out,
                                       size_t *outl, size_t outsz);
typedef void(KVD_FUNC_digest_freectx_fn)(void *dctx);
// Returns a second context for the same provider, which is later released with its own freectx
// call.
typedef void *(KVD_FUNC_digest_dupctx_fn)(void *dctx);
// Takes no context at all, so it can only report values fixed for the method, such as
// KVD_DIGEST_PARAM_BLOCK_SIZE or KVD_DIGEST_PARAM_SIZE.
typedef int(KVD_FUNC_digest_get_params_fn)(KVD_PARAM params[]);
typedef int(KVD_FUNC_digest_set_ctx_params_fn)(void *dctx, const KVD_PARAM params[]);
typedef int(KVD_FUNC_digest_get_ctx_params_fn)(void *dctx, KVD_PARAM params[]);
// The gettable and settable functions return const KVD_PARAM arrays ended by a NULL key, which
// list the keys the matching get or set function handles.
typedef const KVD_PARAM *(KVD_FUNC_digest_gettable_params_fn)(void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_digest_settable_ctx_params_fn)(void *dctx, void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_digest_gettable_ctx_params_fn)(void *dctx, void *provctx);

/* Cipher implementations (operation KVD_OP_CIPHER). */
#define KVD_FUNC_CIPHER_NEWCTX 1
// Function ids start again at 1 for each operation, so an id means something only with the
// operation of its table. For example, 2 is KVD_FUNC_DIGEST_INIT for a digest but
// KVD_FUNC_MAC_DUPCTX for a MAC.
#define KVD_FUNC_CIPHER_ENCRYPT_INIT 2
#define KVD_FUNC_CIPHER_DECRYPT_INIT 3
#define KVD_FUNC_CIPHER_UPDATE 4
#define KVD_FUNC_CIPHER_FINAL 5
#define KVD_FUNC_CIPHER_CIPHER 6
#define KVD_FUNC_CIPHER_FREECTX 7
#define KVD_FUNC_CIPHER_DUPCTX 8
#define KVD_FUNC_CIPHER_GET_PARAMS 9
// The order of ids also differs between operations: here get_ctx_params is 10 and set_ctx_params
// is 11, while digests use set 9 and get 10. Entries copied from one operation's table must
// therefore be renumbered.
#define KVD_FUNC_CIPHER_GET_CTX_PARAMS 10
#define KVD_FUNC_CIPHER_SET_CTX_PARAMS 11
#define KVD_FUNC_CIPHER_GETTABLE_PARAMS 12
#define KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS 13
#define KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS 14

typedef void *(KVD_FUNC_cipher_newctx_fn)(void *provctx);
// Encryption and decryption get separate entry points with the same shape: the key and IV, each
// with its length, plus a NULL-key-ended params array.
typedef int(KVD_FUNC_cipher_encrypt_init_fn)(void *cctx, const unsigned char *key, size_t keylen,
                                             const unsigned char *iv, size_t ivlen, const KVD_PARAM params[]);
typedef int(KVD_FUNC_cipher_decrypt_init_fn)(void *cctx, const unsigned char *key, size_t keylen,
                                             const unsigned char *iv, size_t ivlen, const KVD_PARAM params[]);
// outsize bounds what may be written at out, and outl receives what was written, which need not
// equal inl.
typedef int(KVD_FUNC_cipher_update_fn)(void *cctx, unsigned char *out, size_t *outl, size_t outsize,
                                       const unsigned char *in, size_t inl);
typedef int(KVD_FUNC_cipher_final_fn)(void *cctx, unsigned char *out, size_t *outl, size_t outsize);
// Has exactly the same signature as the update function, so a caller cannot tell the two apart by
// type alone; only the id in the table does.
typedef int(KVD_FUNC_cipher_cipher_fn)(void *cctx, unsigned char *out, size_t *outl, size_t outsize,
                                       const unsigned char *in, size_t inl);
typedef void(KVD_FUNC_cipher_freectx_fn)(void *cctx);
typedef void *(KVD_FUNC_cipher_dupctx_fn)(void *cctx);
typedef int(KVD_FUNC_cipher_get_params_fn)(KVD_PARAM params[]);
typedef int(KVD_FUNC_cipher_get_ctx_params_fn)(void *cctx, KVD_PARAM params[]);
typedef int(KVD_FUNC_cipher_set_ctx_params_fn)(void *cctx, const KVD_PARAM params[]);
typedef const KVD_PARAM *(KVD_FUNC_cipher_gettable_params_fn)(void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_cipher_gettable_ctx_params_fn)(void *cctx, void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_cipher_settable_ctx_params_fn)(void *cctx, void *provctx);

/* MAC implementations (operation KVD_OP_MAC). */
#define KVD_FUNC_MAC_NEWCTX 1
// MAC ids put dupctx and freectx at 2 and 3, ahead of init, unlike the digest and cipher
// numbering.
#define KVD_FUNC_MAC_DUPCTX 2
#define KVD_FUNC_MAC_FREECTX 3
#define KVD_FUNC_MAC_INIT 4
#define KVD_FUNC_MAC_UPDATE 5
#define KVD_FUNC_MAC_FINAL 6
#define KVD_FUNC_MAC_GET_PARAMS 7
#define KVD_FUNC_MAC_GET_CTX_PARAMS 8
#define KVD_FUNC_MAC_SET_CTX_PARAMS 9
#define KVD_FUNC_MAC_GETTABLE_PARAMS 10
#define KVD_FUNC_MAC_GETTABLE_CTX_PARAMS 11
#define KVD_FUNC_MAC_SETTABLE_CTX_PARAMS 12

typedef void *(KVD_FUNC_mac_newctx_fn)(void *provctx);
typedef void *(KVD_FUNC_mac_dupctx_fn)(void *src);
typedef void(KVD_FUNC_mac_freectx_fn)(void *mctx);
// Unlike digest init, a MAC's init carries the key with its length, along with the params array.
typedef int(KVD_FUNC_mac_init_fn)(void *mctx, const unsigned char *key, size_t keylen,
                                  const KVD_PARAM params[]);
typedef int(KVD_FUNC_mac_update_fn)(void *mctx, const unsigned char *in, size_t inl);
// Same output rule as the other finals: outsize is the capacity of out, and outl reports the
// length of the MAC written.
typedef int(KVD_FUNC_mac_final_fn)(void *mctx, unsigned char *out, size_t *outl, size_t outsize);
typedef int(KVD_FUNC_mac_get_params_fn)(KVD_PARAM params[]);
typedef int(KVD_FUNC_mac_get_ctx_params_fn)(void *mctx, KVD_PARAM params[]);
typedef int(KVD_FUNC_mac_set_ctx_params_fn)(void *mctx, const KVD_PARAM params[]);
typedef const KVD_PARAM *(KVD_FUNC_mac_gettable_params_fn)(void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_mac_gettable_ctx_params_fn)(void *mctx, void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_mac_settable_ctx_params_fn)(void *mctx, void *provctx);

/* KDF implementations (operation KVD_OP_KDF). */
#define KVD_FUNC_KDF_NEWCTX 1
#define KVD_FUNC_KDF_DUPCTX 2
#define KVD_FUNC_KDF_FREECTX 3
// The KDF table has a reset entry, which the digest, cipher and MAC tables above lack.
#define KVD_FUNC_KDF_RESET 4
#define KVD_FUNC_KDF_DERIVE 5
#define KVD_FUNC_KDF_GETTABLE_PARAMS 6
#define KVD_FUNC_KDF_GETTABLE_CTX_PARAMS 7
#define KVD_FUNC_KDF_SETTABLE_CTX_PARAMS 8
// The KDF numbers its three table getters (6 to 8) before the get and set functions (9 to 11), so
// these numbers match no other operation either.
#define KVD_FUNC_KDF_GET_PARAMS 9
#define KVD_FUNC_KDF_GET_CTX_PARAMS 10
#define KVD_FUNC_KDF_SET_CTX_PARAMS 11

typedef void *(KVD_FUNC_kdf_newctx_fn)(void *provctx);
typedef void *(KVD_FUNC_kdf_dupctx_fn)(void *src);
typedef void(KVD_FUNC_kdf_freectx_fn)(void *kctx);
// Returns nothing, so a reset cannot report failure to its caller.
typedef void(KVD_FUNC_kdf_reset_fn)(void *kctx);
// key is the output buffer, and keylen is the exact number of bytes asked for. params is applied
// in the same call.
typedef int(KVD_FUNC_kdf_derive_fn)(void *kctx, unsigned char *key, size_t keylen, const KVD_PARAM params[]);
typedef const KVD_PARAM *(KVD_FUNC_kdf_gettable_params_fn)(void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_kdf_gettable_ctx_params_fn)(void *kctx, void *provctx);
typedef const KVD_PARAM *(KVD_FUNC_kdf_settable_ctx_params_fn)(void *kctx, void *provctx);
typedef int(KVD_FUNC_kdf_get_params_fn)(KVD_PARAM params[]);
typedef int(KVD_FUNC_kdf_get_ctx_params_fn)(void *kctx, KVD_PARAM params[]);
typedef int(KVD_FUNC_kdf_set_ctx_params_fn)(void *kctx, const KVD_PARAM params[]);

/* Function types of the core table, for providers casting its entries. */
typedef const KVD_PARAM *(KVD_FUNC_core_gettable_params_fn)(const KVD_CORE_HANDLE *prov);
// Matches KVD_FUNC_CORE_GET_PARAMS (2). The keys the core answers here are
// KVD_PROV_PARAM_CORE_VERSION, KVD_PROV_PARAM_CORE_PROV_NAME and
// KVD_PROV_PARAM_CORE_MODULE_FILENAME.
typedef int(KVD_FUNC_core_get_params_fn)(const KVD_CORE_HANDLE *prov, KVD_PARAM params[]);
typedef KVD_LIB_CTX *(KVD_FUNC_core_get_libctx_fn)(const KVD_CORE_HANDLE *prov);
typedef void(KVD_FUNC_core_new_error_fn)(const KVD_CORE_HANDLE *prov);
typedef void(KVD_FUNC_core_set_error_debug_fn)(const KVD_CORE_HANDLE *prov, const char *file, int line,
                                               const char *func);
// Takes a va_list, so a provider's variadic wrapper must call va_start before passing it on, and
// va_end afterwards.
typedef void(KVD_FUNC_core_vset_error_fn)(const KVD_CORE_HANDLE *prov, uint32_t reason, const char *fmt,
                                          va_list args);
// The three mark functions take only the provider's handle, so the errors they act on are
// identified through that handle.
typedef int(KVD_FUNC_core_set_error_mark_fn)(const KVD_CORE_HANDLE *prov);
typedef int(KVD_FUNC_core_clear_last_error_mark_fn)(const KVD_CORE_HANDLE *prov);
typedef int(KVD_FUNC_core_pop_error_to_mark_fn)(const KVD_CORE_HANDLE *prov);
// The types from here on belong to the provider's own table (ids 1024 to 1031). They take provctx,
// which is the value the provider's KVD_provider_init_fn stored through its provctx argument.
typedef const KVD_PARAM *(KVD_FUNC_provider_gettable_params_fn)(void *provctx);
typedef int(KVD_FUNC_provider_get_params_fn)(void *provctx, KVD_PARAM params[]);
// operation_id is one of the KVD_OP_ values. The result is a KVD_ALGORITHM_DESC table ended by an
// entry with NULL names, and the provider sets no_store through its pointer.
typedef const KVD_ALGORITHM_DESC *(KVD_FUNC_provider_query_operation_fn)(void *provctx, int operation_id,
                                                                         int *no_store);
// Receives the same operation id and algs table that query_operation returned, so the provider
// knows which table it is being handed back.
typedef void(KVD_FUNC_provider_unquery_operation_fn)(void *provctx, int operation_id,
                                                     const KVD_ALGORITHM_DESC *algs);
typedef void(KVD_FUNC_provider_teardown_fn)(void *provctx);
// The table returned here is a KVD_ITEM list ended by an entry whose id is 0.
typedef const KVD_ITEM *(KVD_FUNC_provider_get_reason_strings_fn)(void *provctx);
// capability names the set being asked for, such as TLS-GROUP, whose keys are defined in
// core_names.h. cb has KVD_CALLBACK's shape, taking a params array and the arg given here.
typedef int(KVD_FUNC_provider_get_capabilities_fn)(void *provctx, const char *capability, KVD_CALLBACK *cb,
                                                   void *arg);
typedef int(KVD_FUNC_provider_self_test_fn)(void *provctx);

KORVID_END_DECLS

#endif
