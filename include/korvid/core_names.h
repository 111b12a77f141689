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

#endif
