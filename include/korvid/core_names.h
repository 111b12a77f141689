// SPDX-License-Identifier: Apache-2.0
/* Parameter keys and capability names of the provider interface. */
#ifndef KORVID_CORE_NAMES_H
#define KORVID_CORE_NAMES_H

/* Parameters the core answers for a provider (core function 2). */
#define KVD_PROV_PARAM_CORE_VERSION "korvid-version"
#define KVD_PROV_PARAM_CORE_PROV_NAME "provider-name"
#define KVD_PROV_PARAM_CORE_MODULE_FILENAME "module-filename"

/* Parameters every built-in provider answers. */
#define KVD_PROV_PARAM_NAME "name"
#define KVD_PROV_PARAM_VERSION "version"
#define KVD_PROV_PARAM_BUILDINFO "buildinfo"
#define KVD_PROV_PARAM_STATUS "status"

/* The "TLS-GROUP" capability. */
#define KVD_CAPABILITY_TLS_GROUP_NAME "tls-group-name"
#define KVD_CAPABILITY_TLS_GROUP_NAME_INTERNAL "tls-group-name-internal"
#define KVD_CAPABILITY_TLS_GROUP_ID "tls-group-id"
#define KVD_CAPABILITY_TLS_GROUP_ALG "tls-group-alg"
#define KVD_CAPABILITY_TLS_GROUP_SECURITY_BITS "tls-group-sec-bits"
#define KVD_CAPABILITY_TLS_GROUP_MIN_TLS "tls-min-tls"
#define KVD_CAPABILITY_TLS_GROUP_MAX_TLS "tls-max-tls"
#define KVD_CAPABILITY_TLS_GROUP_MIN_DTLS "tls-min-dtls"
#define KVD_CAPABILITY_TLS_GROUP_MAX_DTLS "tls-max-dtls"

/* Digest parameters: the method's constants and a context's settings. */
#define KVD_DIGEST_PARAM_BLOCK_SIZE "blocksize"
#define KVD_DIGEST_PARAM_SIZE "size"
#define KVD_DIGEST_PARAM_XOF "xof"
#define KVD_DIGEST_PARAM_ALGID_ABSENT "algid-absent"
#define KVD_DIGEST_PARAM_XOFLEN "xoflen"
#define KVD_DIGEST_PARAM_SSL3_MS "ssl3-ms"
#define KVD_DIGEST_PARAM_PAD_TYPE "pad-type"
#define KVD_DIGEST_PARAM_MICALG "micalg"
/*
 * Asked of an algorithm (never listed among its gettable parameters): the
 * name of the processor engine it runs now, e.g. "x86_shani" or "portable".
 */
#define KVD_ALG_PARAM_ENGINE "engine"

/* Cipher parameters: the method's constants, a context's settings and the AEAD and TLS record ones. */
#define KVD_CIPHER_PARAM_MODE "mode"
#define KVD_CIPHER_PARAM_BLOCK_SIZE "blocksize"
#define KVD_CIPHER_PARAM_KEYLEN "keylen"
#define KVD_CIPHER_PARAM_IVLEN "ivlen"
#define KVD_CIPHER_PARAM_AEAD "aead"
#define KVD_CIPHER_PARAM_CUSTOM_IV "custom-iv"
#define KVD_CIPHER_PARAM_CTS "cts"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK "tls-multi"
#define KVD_CIPHER_PARAM_HAS_RAND_KEY "has-randkey"
#define KVD_CIPHER_PARAM_PADDING "padding"
#define KVD_CIPHER_PARAM_IV "iv"
#define KVD_CIPHER_PARAM_UPDATED_IV "updated-iv"
#define KVD_CIPHER_PARAM_NUM "num"
#define KVD_CIPHER_PARAM_TLS_MAC "tls-mac"
#define KVD_CIPHER_PARAM_USE_BITS "use-bits"
#define KVD_CIPHER_PARAM_TLS_VERSION "tls-version"
#define KVD_CIPHER_PARAM_TLS_MAC_SIZE "tls-mac-size"
#define KVD_CIPHER_PARAM_ROUNDS "rounds"
#define KVD_CIPHER_PARAM_RC2_KEYBITS "keybits"
#define KVD_CIPHER_PARAM_RANDOM_KEY "randkey"
#define KVD_CIPHER_PARAM_SPEED "speed"
#define KVD_CIPHER_PARAM_ALGORITHM_ID_PARAMS "alg_id_param"
#define KVD_CIPHER_PARAM_CTS_MODE "cts_mode"
#define KVD_CIPHER_PARAM_AEAD_TAGLEN "taglen"
#define KVD_CIPHER_PARAM_AEAD_TAG "tag"
#define KVD_CIPHER_PARAM_AEAD_TLS1_AAD "tlsaad"
#define KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD "tlsaadpad"
#define KVD_CIPHER_PARAM_AEAD_TLS1_IV_FIXED "tlsivfixed"
#define KVD_CIPHER_PARAM_AEAD_TLS1_GET_IV_GEN "tlsivgen"
#define KVD_CIPHER_PARAM_AEAD_TLS1_SET_IV_INV "tlsivinv"
#define KVD_CIPHER_PARAM_AEAD_IVLEN "ivlen"
#define KVD_CIPHER_PARAM_AEAD_MAC_KEY "mackey"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_MAX_SEND_FRAGMENT "tls1multi_maxsndfrag"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_MAX_BUFSIZE "tls1multi_maxbufsz"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_INTERLEAVE "tls1multi_interleave"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_AAD "tls1multi_aad"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_AAD_PACKLEN "tls1multi_aadpacklen"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_ENC "tls1multi_enc"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_ENC_IN "tls1multi_encin"
#define KVD_CIPHER_PARAM_TLS1_MULTIBLOCK_ENC_LEN "tls1multi_enclen"

#endif
