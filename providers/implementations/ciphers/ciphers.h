// SPDX-License-Identifier: Apache-2.0
/* Dispatch tables of the built-in ciphers, named by the providers' algorithm tables. */
#ifndef KVD_PROVIDERS_CIPHERS_H
#define KVD_PROVIDERS_CIPHERS_H

#include <korvid/core.h>

// The file that defines this must include this header. Without the extern declaration, a const
// array at namespace scope has internal linkage in C++, and the algorithm tables could not link to
// it.
extern const KVD_DISPATCH_ENTRY kvd_null_functions[];

// Pastes bits into each name, so KVD_AES_TABLES(128) declares kvd_aes128ecb_functions through
// kvd_aes128wrappadinv_functions, which is 16 tables per key size.
#define KVD_AES_TABLES(bits)                                                                                 \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##ecb_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##cbc_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##cbc_cts_functions[];                                      \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##ofb_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##cfb_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##cfb1_functions[];                                         \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##cfb8_functions[];                                         \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##ctr_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##gcm_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##ccm_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##ocb_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##siv_functions[];                                          \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##wrap_functions[];                                         \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##wrappad_functions[];                                      \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##wrapinv_functions[];                                      \
    extern const KVD_DISPATCH_ENTRY kvd_aes##bits##wrappadinv_functions[];

// Three sizes give 48 declarations. The #undef keeps the helper macro from leaking into files that
// include this header.
KVD_AES_TABLES(128)
KVD_AES_TABLES(192)
KVD_AES_TABLES(256)
#undef KVD_AES_TABLES

extern const KVD_DISPATCH_ENTRY kvd_aes128xts_functions[];
// XTS is declared outside the macro and only for 128 and 256, so no kvd_aes192xts_functions exists
// to refer to.
extern const KVD_DISPATCH_ENTRY kvd_aes256xts_functions[];

#endif
