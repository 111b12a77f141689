// SPDX-License-Identifier: Apache-2.0
/*
 * Raising errors inside the library. Every failure site uses one of these, so
 * the record always carries the three calls in order.
 */
#ifndef KVD_INTERNAL_ERR_H
#define KVD_INTERNAL_ERR_H

#include <korvid/err.h>

/* Records __FILE__, __LINE__ and __func__. */
#define KVD_RAISE(lib, reason)                                                                               \
    (ERR_new(), ERR_set_debug(__FILE__, __LINE__, __func__), ERR_set_error((lib), (reason), nullptr))
/* As KVD_RAISE, with a formatted data text. */
#define KVD_RAISE_DATA(lib, reason, ...)                                                                     \
    (ERR_new(), ERR_set_debug(__FILE__, __LINE__, __func__), ERR_set_error((lib), (reason), __VA_ARGS__))
/* For sites whose recorded function text is fixed by contract rather than by the C++ name. */
#define KVD_RAISE_FN(lib, reason, fn)                                                                        \
    (ERR_new(), ERR_set_debug(__FILE__, __LINE__, (fn)), ERR_set_error((lib), (reason), nullptr))

extern "C" {
/* Suspends and restores error recording. */
int err_shelve_state(void **saved);
void err_unshelve_state(void *saved);
/* Marks the newest record cleared when clear != 0, without branching on clear. */
int err_clear_last_constant_time(int clear);
}

namespace kvd {
/* Loads the texts of every library (the error-string init stage). 1 or 0. */
int err_load_all_strings();
/* Releases the string table, its lock and the thread-local key (teardown). */
void err_cleanup();
/* The error-string release step of teardown: only makes sure the table exists. */
void err_release_strings();
/* Loads table unless the text of its first code is already known: each area's own loader. */
int err_load_strings_if_new(const ERR_STRING_ENTRY *table);
}

/*
 * Every library with a loader, in the order the all-libraries loader runs
 * them ("ERR" is the library names and common reasons). Each has an
 * internal loader kvd_err_load_<X>_strings beside its table, and the public
 * ERR_load_<X>_strings forwards to it.
 */
// clang-format off
#define KVD_ERR_LIBRARIES(X) \
    X(ERR) X(BN) X(RSA) X(DH) X(EVP) X(BUF) X(OBJ) X(PEM) X(DSA) X(X509) X(ASN1) X(CONF) \
    X(CRYPTO) X(COMP) X(EC) X(BIO) X(PKCS7) X(X509V3) X(PKCS12) X(RAND) X(DSO) X(TS) \
    X(ENGINE) X(HTTP) X(OCSP) X(UI) X(CMS) X(CRMF) X(CMP) X(CT) X(ESS) X(ASYNC) \
    X(KVD_STORE) X(PROP) X(PROV) X(SM2) X(KVD_ENCODER) X(KVD_DECODER)
// clang-format on

#define KVD_ERR_DECLARE_LOADER(name) int kvd_err_load_##name##_strings(void);
extern "C" {
KVD_ERR_LIBRARIES(KVD_ERR_DECLARE_LOADER)
}
#undef KVD_ERR_DECLARE_LOADER

#endif
