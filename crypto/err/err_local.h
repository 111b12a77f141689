/*
 * Error queue internals shared by the files of crypto/err: the per-thread
 * ring, the string-table helpers and the per-library loaders.
 */
#ifndef KVD_ERR_LOCAL_H
#define KVD_ERR_LOCAL_H

#include <cstddef>

#include <korvid/err.h>

/* 16 slots, one always free, so at most 15 records are held. */
#define KVD_ERR_NUM_ERRORS 16
/* Slot flag: dropped by the next retrieval (set without branching). */
#define KVD_ERR_FLAG_CLEAR 0x02
/* One printed error line; a record's data is kept short enough to fit in it. */
#define KVD_ERR_PRINT_BUF_SIZE 4096
#define KVD_ERR_MAX_DATA_LEN (KVD_ERR_PRINT_BUF_SIZE - 100)

struct err_state_st {
    struct Slot {
        int flags;
        int marks;
        unsigned long code;
        char *data;
        size_t data_size;
        int data_flags;
        char *file;
        int line;
        char *func;
    };
    Slot slots[KVD_ERR_NUM_ERRORS];
    int top;
    int bottom;
};

namespace kvd {
/* The calling thread's queue, created on first use; null when errors cannot be recorded. */
ERR_THREAD_STATE *err_get_state();
/* Teardown: releases the thread-local key of the queues. */
void err_cleanup_key();
/* Loads table unless the text of its first code is already known (each area's loader). */
int err_load_strings_if_new(const ERR_STRING_ENTRY *table);
/* Writes the "error:..." text of e with func as the function text, falling back to "err:...". */
void err_string(unsigned long e, const char *func, char *buf, size_t len);
} // namespace kvd

/*
 * Every library with a loader, in the order the all-libraries loader runs
 * them ("ERR" is the library names and common reasons). Each has an
 * internal loader kvd_err_load_<X>_strings beside its table, and the public
 * ERR_load_<X>_strings forwards to it.
 */
#define KVD_ERR_LIBRARIES(X) \
    X(ERR) X(BN) X(RSA) X(DH) X(EVP) X(BUF) X(OBJ) X(PEM) X(DSA) X(X509) X(ASN1) X(CONF) \
    X(CRYPTO) X(COMP) X(EC) X(BIO) X(PKCS7) X(X509V3) X(PKCS12) X(RAND) X(DSO) X(TS) \
    X(ENGINE) X(HTTP) X(OCSP) X(UI) X(CMS) X(CRMF) X(CMP) X(CT) X(ESS) X(ASYNC) \
    X(KVD_STORE) X(PROP) X(PROV) X(SM2) X(KVD_ENCODER) X(KVD_DECODER)

#define KVD_ERR_DECLARE_LOADER(name) int kvd_err_load_##name##_strings(void);
extern "C" {
KVD_ERR_LIBRARIES(KVD_ERR_DECLARE_LOADER)
}
#undef KVD_ERR_DECLARE_LOADER

#endif
