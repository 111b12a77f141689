// SPDX-License-Identifier: Apache-2.0
/*
 * Reason tables of the libraries whose code is not in the tree yet. Each
 * entry here is an empty table with its loader; when a library's area
 * lands, it moves its loader out of this file into a <lib>_err.cpp beside
 * its own code with its real reason table, and deletes its line below.
 */
#include <korvid/err.h>

#include "crypto/err/err_local.h"

#define KVD_ERR_PENDING_TABLE(name)                                                                          \
    namespace {                                                                                              \
    constexpr ERR_STRING_ENTRY name##_reasons[] = {{0, nullptr}};                                            \
    }                                                                                                        \
    extern "C" int kvd_err_load_##name##_strings(void)                                                       \
    {                                                                                                        \
        return kvd::err_load_strings_if_new(name##_reasons);                                                 \
    }

KVD_ERR_PENDING_TABLE(RSA)
KVD_ERR_PENDING_TABLE(DH)
KVD_ERR_PENDING_TABLE(PEM)
KVD_ERR_PENDING_TABLE(DSA)
KVD_ERR_PENDING_TABLE(CONF)
KVD_ERR_PENDING_TABLE(COMP)
KVD_ERR_PENDING_TABLE(EC)
KVD_ERR_PENDING_TABLE(PKCS7)
KVD_ERR_PENDING_TABLE(PKCS12)
KVD_ERR_PENDING_TABLE(RAND)
KVD_ERR_PENDING_TABLE(DSO)
KVD_ERR_PENDING_TABLE(TS)
KVD_ERR_PENDING_TABLE(ENGINE)
KVD_ERR_PENDING_TABLE(HTTP)
KVD_ERR_PENDING_TABLE(OCSP)
KVD_ERR_PENDING_TABLE(CMS)
KVD_ERR_PENDING_TABLE(CRMF)
KVD_ERR_PENDING_TABLE(CMP)
KVD_ERR_PENDING_TABLE(CT)
KVD_ERR_PENDING_TABLE(ESS)
KVD_ERR_PENDING_TABLE(ASYNC)
KVD_ERR_PENDING_TABLE(KVD_STORE)
KVD_ERR_PENDING_TABLE(SM2)
KVD_ERR_PENDING_TABLE(KVD_ENCODER)
KVD_ERR_PENDING_TABLE(KVD_DECODER)
