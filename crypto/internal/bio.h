// SPDX-License-Identifier: Apache-2.0
/*
 * Streams, as the rest of the library and the providers reach them: the
 * teardown step, the core stream functions offered to providers, and the
 * provider side of that bridge.
 */
#ifndef KVD_INTERNAL_BIO_H
#define KVD_INTERNAL_BIO_H

#include <korvid/core.h>
#include <korvid/core_dispatch.h>
#include <cstdarg>
#include <cstddef>

#include <korvid/bio.h>

typedef struct kvd_core_handle_st KVD_CORE_HANDLE;

/* Core function ids of the stream functions: KVD_FUNC_BIO_* of <korvid/core_dispatch.h>. */

extern "C" {

/*
 * The core's side: a core stream is a counted reference to an application
 * stream. These are the functions behind ids 40-50 of the core table.
 */
KVD_CORE_BIO *kvd_core_bio_new_from_bio(BIO *bio);
KVD_CORE_BIO *kvd_core_bio_new_file(const KVD_CORE_HANDLE *handle, const char *filename, const char *mode);
KVD_CORE_BIO *kvd_core_bio_new_mem_buf(const KVD_CORE_HANDLE *handle, const void *buf, int len);
int kvd_core_bio_read_ex(KVD_CORE_BIO *cb, void *data, size_t dlen, size_t *readbytes);
int kvd_core_bio_write_ex(KVD_CORE_BIO *cb, const void *data, size_t dlen, size_t *written);
int kvd_core_bio_up_ref(KVD_CORE_BIO *cb);
int kvd_core_bio_free(KVD_CORE_BIO *cb);
int kvd_core_bio_vprintf(KVD_CORE_BIO *cb, const char *format, va_list args);
int kvd_core_bio_puts(KVD_CORE_BIO *cb, const char *buf);
int kvd_core_bio_gets(KVD_CORE_BIO *cb, char *buf, int size);
int kvd_core_bio_ctrl(KVD_CORE_BIO *cb, int cmd, long larg, void *parg);

/* Records a context's core stream functions from a core dispatch table; always 1. */
int kvd_bio_init_core(KVD_LIB_CTX *libctx, const KVD_DISPATCH_ENTRY *fns);

/* The provider's side: process-wide slots filled from the core table (first value kept). */
int kvd_prov_bio_from_dispatch(const KVD_DISPATCH_ENTRY *fns);
KVD_CORE_BIO *kvd_prov_bio_new_file(const KVD_CORE_HANDLE *handle, const char *filename, const char *mode);
KVD_CORE_BIO *kvd_prov_bio_new_membuf(const KVD_CORE_HANDLE *handle, const char *filename, int len);
int kvd_prov_bio_read_ex(KVD_CORE_BIO *bio, void *data, size_t data_len, size_t *bytes_read);
int kvd_prov_bio_write_ex(KVD_CORE_BIO *bio, const void *data, size_t data_len, size_t *written);
int kvd_prov_bio_gets(KVD_CORE_BIO *bio, char *buf, int size);
int kvd_prov_bio_puts(KVD_CORE_BIO *bio, const char *str);
int kvd_prov_bio_ctrl(KVD_CORE_BIO *bio, int cmd, long num, void *ptr);
int kvd_prov_bio_up_ref(KVD_CORE_BIO *bio);
int kvd_prov_bio_free(KVD_CORE_BIO *bio);
int kvd_prov_bio_vprintf(KVD_CORE_BIO *bio, const char *format, va_list ap);
int kvd_prov_bio_printf(KVD_CORE_BIO *bio, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The "BIO to Core filter" method a provider context keeps; NULL on failure. */
BIO_METH_TABLE *kvd_bio_prov_init_bio_method(void);
/*
 * A stream over a core handle through method (the provider context's core
 * stream method): takes a reference on the handle through the up_ref slot.
 */
BIO *kvd_bio_new_from_core_bio_method(BIO_METH_TABLE *method, KVD_CORE_BIO *corebio);
}

namespace kvd {
/* Teardown: releases the type-index lock and forgets the recorded core functions. */
void bio_cleanup();
/* The syslog priority of a log line, and how many bytes of prefix name it. */
int bio_log_priority(const char *text, size_t *prefix_len);
}

#endif
