// SPDX-License-Identifier: Apache-2.0
/*
 * The stream object and method table, shared by the files of crypto/bio.
 */
#ifndef KVD_BIO_LOCAL_H
#define KVD_BIO_LOCAL_H

#include <cstddef>
#include <cstdint>

#include <korvid/bio.h>
#include <korvid/crypto.h>

struct bio_method_st {
    int type;
    const char *name;
    int (*bwrite)(BIO *, const char *, size_t, size_t *);
    int (*bwrite_old)(BIO *, const char *, int);
    int (*bread)(BIO *, char *, size_t, size_t *);
    int (*bread_old)(BIO *, char *, int);
    int (*bputs)(BIO *, const char *);
    int (*bgets)(BIO *, char *, int);
    long (*ctrl)(BIO *, int, long, void *);
    int (*create)(BIO *);
    int (*destroy)(BIO *);
    long (*callback_ctrl)(BIO *, int, BIO_info_cb *);
};

struct bio_st {
    KVD_LIB_CTX *libctx;
    const BIO_METH_TABLE *method;
    BIO_callback_fn callback;
    BIO_callback_fn_ex callback_ex;
    char *cb_arg;
    int init;
    int shutdown;
    int flags;
    int retry_reason;
    int num;
    void *ptr;
    BIO *next_bio;
    BIO *prev_bio;
    int references;
    uint64_t num_read;
    uint64_t num_write;
    EX_DATA_RECORD ex_data;
    CRYPTO_RWLOCK *lock;
};

extern "C" {
/* Adapters that put an old-style read or write in an _ex slot. */
int bwrite_conv(BIO *bio, const char *data, size_t datal, size_t *written);
int bread_conv(BIO *bio, char *data, size_t datal, size_t *readbytes);
}

namespace kvd {
/* Teardown pieces of kvd::bio_cleanup(). */
void bio_type_cleanup();
void bio_prov_cleanup();
}

/* A failed C library call: the system error with the call as data, then the stream library's "system lib". */
#define KVD_BIO_RAISE_SYS(err, ...)                                                                          \
    (KVD_RAISE_DATA(ERR_LIB_SYS, (err), __VA_ARGS__), KVD_RAISE(ERR_LIB_BIO, ERR_R_SYS_LIB))

#endif
