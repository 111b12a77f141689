// SPDX-License-Identifier: Apache-2.0
/* Dispatch tables of the built-in KDFs, named by the providers' algorithm tables. */
#ifndef KVD_PROVIDERS_KDFS_H
#define KVD_PROVIDERS_KDFS_H

#include <korvid/core.h>

// Each declared array is a KDF dispatch table. Those for HKDF, TLS 1.3, KBKDF, PBKDF2, PBKDF1 and
// PKCS#12 are built with KVD_KDF_TABLE from a traits type, so each ends with KVD_DISPATCH_END.
extern const KVD_DISPATCH_ENTRY kvd_hkdf_functions[];
// Built from the same Hkdf template as kvd_hkdf_functions with Tls13 true, so it also accepts
// prefix, label and data.
extern const KVD_DISPATCH_ENTRY kvd_tls1_3_kdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sskdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_x963kdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_pbkdf2_functions[];
extern const KVD_DISPATCH_ENTRY kvd_pkcs12kdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_sshkdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_tls1_prf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_kbkdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_x942kdf_functions[];
extern const KVD_DISPATCH_ENTRY kvd_scrypt_functions[];
extern const KVD_DISPATCH_ENTRY kvd_krb5kdf_functions[];

/* Legacy provider. */
extern const KVD_DISPATCH_ENTRY kvd_pbkdf1_functions[];

#endif
