// SPDX-License-Identifier: Apache-2.0
/*
 * Method tables for application-defined streams, and the adapters that let
 * an old-style read or write fill the _ex slot the generic layer calls.
 */
#include <atomic>
#include <climits>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/bio.h"
#include "crypto/internal/err.h"

namespace {

// Type indexes for new method tables come from this counter; fetch_add returns the old value, so
// the first index handed out is BIO_TYPE_START + 1 and the next is BIO_TYPE_START + 2.
constinit std::atomic<int> type_count{BIO_TYPE_START};
constinit CRYPTO_RWLOCK *type_lock = nullptr;
constinit CRYPTO_ONCE type_once = CRYPTO_ONCE_STATIC_INIT;
// Records whether the one-time call created the lock. The once guard does not rerun
// make_type_lock, so each later BIO_get_new_index call reads this flag to learn that setup failed.
constinit bool type_lock_made = false;

void make_type_lock()
{
    type_lock = CRYPTO_THREAD_lock_new();
    type_lock_made = type_lock != nullptr;
}

} // namespace

void kvd::bio_type_cleanup()
{
    // The pointer is set to null after freeing, so no freed lock stays reachable through it.
    CRYPTO_THREAD_lock_free(type_lock);
    type_lock = nullptr;
}

extern "C" {

// Adapter placed in the _ex write slot by BIO_meth_set_write. The old-style callback takes an int,
// so a longer request is cut to INT_MAX. A result of 0 or below is returned unchanged with
// *written set to 0. A positive count goes to *written and the call returns 1: writing 5 of 10
// bytes gives *written == 5 and a return of 1.
int bwrite_conv(BIO *bio, const char *data, size_t datal, size_t *written)
{
    if (datal > static_cast<size_t>(INT_MAX))
        datal = INT_MAX;
    int ret = bio->method->bwrite_old(bio, data, static_cast<int>(datal));
    if (ret <= 0) {
        *written = 0;
        return ret;
    }
    *written = static_cast<size_t>(ret);
    return 1;
}

// Read-side twin of bwrite_conv, with the same INT_MAX cap and the same mapping of results onto
// *readbytes.
int bread_conv(BIO *bio, char *data, size_t datal, size_t *readbytes)
{
    if (datal > static_cast<size_t>(INT_MAX))
        datal = INT_MAX;
    int ret = bio->method->bread_old(bio, data, static_cast<int>(datal));
    if (ret <= 0) {
        *readbytes = 0;
        return ret;
    }
    *readbytes = static_cast<size_t>(ret);
    return 1;
}

KORVID_API int BIO_get_new_index(void)
{
    // Returns -1 with a malloc error both when the once call itself fails and when it ran but
    // could not create the lock.
    if (!CRYPTO_THREAD_run_once(&type_once, make_type_lock) || !type_lock_made) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    return type_count.fetch_add(1) + 1;
}

KORVID_API BIO_METH_TABLE *BIO_meth_new(int type, const char *name)
{
    auto *biom = static_cast<BIO_METH_TABLE *>(KORVID_zalloc(sizeof(BIO_METH_TABLE)));
    char *copy = nullptr;
    // The name is copied, so the caller's string need not outlive the table; if either allocation
    // fails, whatever was made is freed and null is returned.
    if (biom == nullptr || (copy = KORVID_strdup(name)) == nullptr) {
        KORVID_free(biom);
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    biom->type = type;
    biom->name = copy;
    return biom;
}

KORVID_API void BIO_meth_free(BIO_METH_TABLE *biom)
{
    if (biom == nullptr)
        return;
    // The table owns its copy of the name, which is cast back from const to free it.
    KORVID_free(const_cast<char *>(biom->name));
    KORVID_free(biom);
}

KORVID_API int BIO_meth_set_write(BIO_METH_TABLE *biom, int (*write)(BIO *, const char *, int))
{
    // The caller's function is only recorded; the adapter goes in the _ex slot. Whichever of this
    // and BIO_meth_set_write_ex runs last decides what that slot holds.
    biom->bwrite_old = write;
    biom->bwrite = bwrite_conv;
    return 1;
}

KORVID_API int BIO_meth_set_write_ex(BIO_METH_TABLE *biom,
                                     int (*bwrite)(BIO *, const char *, size_t, size_t *))
{
    // Clearing the old-style slot makes BIO_meth_get_write return null for this table.
    biom->bwrite_old = nullptr;
    biom->bwrite = bwrite;
    return 1;
}

KORVID_API int BIO_meth_set_read(BIO_METH_TABLE *biom, int (*read)(BIO *, char *, int))
{
    // As with writes, the caller's function is kept for bread_conv, and bread_conv takes the _ex
    // read slot.
    biom->bread_old = read;
    biom->bread = bread_conv;
    return 1;
}

KORVID_API int BIO_meth_set_read_ex(BIO_METH_TABLE *biom, int (*bread)(BIO *, char *, size_t, size_t *))
{
    biom->bread_old = nullptr;
    biom->bread = bread;
    return 1;
}

KORVID_API int BIO_meth_set_puts(BIO_METH_TABLE *biom, int (*puts)(BIO *, const char *))
{
    biom->bputs = puts;
    return 1;
}

KORVID_API int BIO_meth_set_gets(BIO_METH_TABLE *biom, int (*gets)(BIO *, char *, int))
{
    biom->bgets = gets;
    return 1;
}

KORVID_API int BIO_meth_set_ctrl(BIO_METH_TABLE *biom, long (*ctrl)(BIO *, int, long, void *))
{
    biom->ctrl = ctrl;
    return 1;
}

KORVID_API int BIO_meth_set_create(BIO_METH_TABLE *biom, int (*create)(BIO *))
{
    biom->create = create;
    return 1;
}

KORVID_API int BIO_meth_set_destroy(BIO_METH_TABLE *biom, int (*destroy)(BIO *))
{
    biom->destroy = destroy;
    return 1;
}

KORVID_API int BIO_meth_set_callback_ctrl(BIO_METH_TABLE *biom,
                                          long (*callback_ctrl)(BIO *, int, BIO_info_cb *))
{
    biom->callback_ctrl = callback_ctrl;
    return 1;
}

KORVID_API BIO_meth_write_fn BIO_meth_get_write(const BIO_METH_TABLE *biom)
{
    return biom->bwrite_old;
}

KORVID_API BIO_meth_write_ex_fn BIO_meth_get_write_ex(const BIO_METH_TABLE *biom)
{
    // Returns either the caller's _ex function or bwrite_conv when an old-style write was set
    // last.
    return biom->bwrite;
}

KORVID_API BIO_meth_read_fn BIO_meth_get_read(const BIO_METH_TABLE *biom)
{
    return biom->bread_old;
}

KORVID_API BIO_meth_read_ex_fn BIO_meth_get_read_ex(const BIO_METH_TABLE *biom)
{
    return biom->bread;
}

KORVID_API BIO_meth_puts_fn BIO_meth_get_puts(const BIO_METH_TABLE *biom)
{
    return biom->bputs;
}

KORVID_API BIO_meth_gets_fn BIO_meth_get_gets(const BIO_METH_TABLE *biom)
{
    return biom->bgets;
}

KORVID_API BIO_meth_ctrl_fn BIO_meth_get_ctrl(const BIO_METH_TABLE *biom)
{
    return biom->ctrl;
}

KORVID_API BIO_meth_create_fn BIO_meth_get_create(const BIO_METH_TABLE *biom)
{
    return biom->create;
}

KORVID_API BIO_meth_create_fn BIO_meth_get_destroy(const BIO_METH_TABLE *biom)
{
    return biom->destroy;
}

KORVID_API BIO_meth_callback_ctrl_fn BIO_meth_get_callback_ctrl(const BIO_METH_TABLE *biom)
{
    return biom->callback_ctrl;
}

} // extern "C"
