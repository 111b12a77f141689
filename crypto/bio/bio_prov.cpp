// SPDX-License-Identifier: Apache-2.0
/*
 * The providers' side of the core streams: the core's stream functions,
 * recorded once for the process, and a stream method that reads and writes
 * a core handle through them.
 */
#include <atomic>
#include <cstdarg>

#include <korvid/bio.h>
#include <korvid/crypto.h>

#include <korvid/core.h>
#include "crypto/bio/bio_local.h"
#include "crypto/internal/bio.h"

namespace {

// One slot per core stream function. Each starts null and is filled by kvd_prov_bio_from_dispatch
// from the first dispatch table that lists its id.
struct ProvBioSlots {
    KVD_CORE_BIO *(*new_file)(const KVD_CORE_HANDLE *, const char *, const char *);
    KVD_CORE_BIO *(*new_membuf)(const KVD_CORE_HANDLE *, const char *, int);
    int (*read_ex)(KVD_CORE_BIO *, void *, size_t, size_t *);
    int (*write_ex)(KVD_CORE_BIO *, const void *, size_t, size_t *);
    int (*up_ref)(KVD_CORE_BIO *);
    int (*free)(KVD_CORE_BIO *);
    int (*vprintf)(KVD_CORE_BIO *, const char *, va_list);
    int (*puts)(KVD_CORE_BIO *, const char *);
    int (*gets)(KVD_CORE_BIO *, char *, int);
    int (*ctrl)(KVD_CORE_BIO *, int, long, void *);
};

constinit ProvBioSlots slots = {};

/* Filled by the first core seen, from whichever thread starts a provider first; read by any. */
template <class F>
void fill_once(F &slot, void (*fn)(void))
{
    // The compare-exchange from null leaves an already filled slot untouched, so a later table,
    // even one racing on another thread, does not replace the first entry. The generic function
    // pointer is cast to the slot's own type.
    F none = nullptr;
    std::atomic_ref<F>(slot).compare_exchange_strong(none, reinterpret_cast<F>(fn),
                                                     std::memory_order_acq_rel);
}

template <class F>
F loaded(F &slot)
{
    // The acquire load pairs with the acq_rel exchange, so a thread that sees a pointer calls the
    // function that was stored there.
    return std::atomic_ref<F>(slot).load(std::memory_order_acquire);
}

KVD_CORE_BIO *handle_of(BIO *bio)
{
    // The stream's data pointer holds the core handle attached by
    // kvd_bio_new_from_core_bio_method.
    return static_cast<KVD_CORE_BIO *>(BIO_get_data(bio));
}

int bio_core_read_ex(BIO *bio, char *data, size_t data_len, size_t *bytes_read)
{
    return kvd_prov_bio_read_ex(handle_of(bio), data, data_len, bytes_read);
}

int bio_core_write_ex(BIO *bio, const char *data, size_t data_len, size_t *written)
{
    return kvd_prov_bio_write_ex(handle_of(bio), data, data_len, written);
}

long bio_core_ctrl(BIO *bio, int cmd, long num, void *ptr)
{
    // The core ctrl result is an int, widened here to the long the method table expects.
    return kvd_prov_bio_ctrl(handle_of(bio), cmd, num, ptr);
}

int bio_core_gets(BIO *bio, char *buf, int size)
{
    return kvd_prov_bio_gets(handle_of(bio), buf, size);
}

int bio_core_puts(BIO *bio, const char *str)
{
    return kvd_prov_bio_puts(handle_of(bio), str);
}

int bio_core_new(BIO *bio)
{
    // Marks the stream ready as soon as it is created; the handle is attached afterwards.
    BIO_set_init(bio, 1);
    return 1;
}

int bio_core_free(BIO *bio)
{
    BIO_set_init(bio, 0);
    // The handle's reference is released only when a handle was attached; a stream freed before
    // attachment carries none.
    if (handle_of(bio) != nullptr)
        kvd_prov_bio_free(handle_of(bio));
    return 1;
}

} // namespace

void kvd::bio_prov_cleanup()
{
    // Empties every slot, so the next dispatch table fills them afresh.
    slots = {};
}

extern "C" {

int kvd_prov_bio_from_dispatch(const KVD_DISPATCH_ENTRY *fns)
{
    // Walks the entries up to the one with id 0, skipping ids it does not know, and reports
    // success whatever the table held.
    for (; fns->function_id != 0; fns++) {
        switch (fns->function_id) {
        case KVD_FUNC_BIO_NEW_FILE:
            fill_once(slots.new_file, fns->function);
            break;
        case KVD_FUNC_BIO_NEW_MEMBUF:
            fill_once(slots.new_membuf, fns->function);
            break;
        case KVD_FUNC_BIO_READ_EX:
            fill_once(slots.read_ex, fns->function);
            break;
        case KVD_FUNC_BIO_WRITE_EX:
            fill_once(slots.write_ex, fns->function);
            break;
        case KVD_FUNC_BIO_UP_REF:
            fill_once(slots.up_ref, fns->function);
            break;
        case KVD_FUNC_BIO_FREE:
            fill_once(slots.free, fns->function);
            break;
        case KVD_FUNC_BIO_VPRINTF:
            fill_once(slots.vprintf, fns->function);
            break;
        case KVD_FUNC_BIO_PUTS:
            fill_once(slots.puts, fns->function);
            break;
        case KVD_FUNC_BIO_GETS:
            fill_once(slots.gets, fns->function);
            break;
        case KVD_FUNC_BIO_CTRL:
            fill_once(slots.ctrl, fns->function);
            break;
        default:
            break;
        }
    }
    return 1;
}

KVD_CORE_BIO *kvd_prov_bio_new_file(const KVD_CORE_HANDLE *handle, const char *filename, const char *mode)
{
    auto f = loaded(slots.new_file);
    // Each forwarder checks its slot first. When no core function was recorded it returns a
    // failure value instead: null for the constructors, 0 for read, write, up_ref and free, and -1
    // for gets, puts, ctrl and vprintf.
    return f != nullptr ? f(handle, filename, mode) : nullptr;
}

KVD_CORE_BIO *kvd_prov_bio_new_membuf(const KVD_CORE_HANDLE *handle, const char *filename, int len)
{
    auto f = loaded(slots.new_membuf);
    return f != nullptr ? f(handle, filename, len) : nullptr;
}

int kvd_prov_bio_read_ex(KVD_CORE_BIO *bio, void *data, size_t data_len, size_t *bytes_read)
{
    auto f = loaded(slots.read_ex);
    return f != nullptr ? f(bio, data, data_len, bytes_read) : 0;
}

int kvd_prov_bio_write_ex(KVD_CORE_BIO *bio, const void *data, size_t data_len, size_t *written)
{
    auto f = loaded(slots.write_ex);
    return f != nullptr ? f(bio, data, data_len, written) : 0;
}

int kvd_prov_bio_gets(KVD_CORE_BIO *bio, char *buf, int size)
{
    auto f = loaded(slots.gets);
    return f != nullptr ? f(bio, buf, size) : -1;
}

int kvd_prov_bio_puts(KVD_CORE_BIO *bio, const char *str)
{
    auto f = loaded(slots.puts);
    return f != nullptr ? f(bio, str) : -1;
}

int kvd_prov_bio_ctrl(KVD_CORE_BIO *bio, int cmd, long num, void *ptr)
{
    auto f = loaded(slots.ctrl);
    return f != nullptr ? f(bio, cmd, num, ptr) : -1;
}

int kvd_prov_bio_up_ref(KVD_CORE_BIO *bio)
{
    auto f = loaded(slots.up_ref);
    return f != nullptr ? f(bio) : 0;
}

int kvd_prov_bio_free(KVD_CORE_BIO *bio)
{
    auto f = loaded(slots.free);
    return f != nullptr ? f(bio) : 0;
}

int kvd_prov_bio_vprintf(KVD_CORE_BIO *bio, const char *format, va_list ap)
{
    auto f = loaded(slots.vprintf);
    return f != nullptr ? f(bio, format, ap) : -1;
}

// Variadic front for kvd_prov_bio_vprintf; it likewise returns -1 when no core vprintf was
// recorded.
int kvd_prov_bio_printf(KVD_CORE_BIO *bio, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = kvd_prov_bio_vprintf(bio, format, ap);
    va_end(ap);
    return ret;
}

BIO_METH_TABLE *kvd_bio_prov_init_bio_method(void)
{
    // Writes, reads, line input and output, and ctrl all forward to the core through the handle.
    // The _ex setters leave the old-style slots null, and no callback_ctrl is set.
    BIO_METH_TABLE *m = BIO_meth_new(BIO_TYPE_CORE_TO_PROV, "BIO to Core filter");
    if (m == nullptr || !BIO_meth_set_write_ex(m, bio_core_write_ex)
        || !BIO_meth_set_read_ex(m, bio_core_read_ex) || !BIO_meth_set_puts(m, bio_core_puts)
        || !BIO_meth_set_gets(m, bio_core_gets) || !BIO_meth_set_ctrl(m, bio_core_ctrl)
        || !BIO_meth_set_create(m, bio_core_new) || !BIO_meth_set_destroy(m, bio_core_free)) {
        // Frees the partly set table; when creation itself failed, m is null and BIO_meth_free
        // returns at once.
        BIO_meth_free(m);
        return nullptr;
    }
    return m;
}

BIO *kvd_bio_new_from_core_bio_method(BIO_METH_TABLE *method, KVD_CORE_BIO *corebio)
{
    BIO *out = BIO_new(method);
    if (out == nullptr)
        return nullptr;
    // The reference is taken before the handle is attached. If taking it fails, the stream is
    // freed without a handle and bio_core_free has nothing to release.
    if (!kvd_prov_bio_up_ref(corebio)) {
        BIO_free(out);
        return nullptr;
    }
    // The stream now holds one reference on corebio, which bio_core_free gives back.
    BIO_set_data(out, corebio);
    return out;
}

} // extern "C"
