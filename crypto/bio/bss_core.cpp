// SPDX-License-Identifier: Apache-2.0
/*
 * Core streams, both directions of the bridge between the library and its
 * providers. On the core's side a core stream is a counted reference to an
 * application stream, reached by providers through the core function table;
 * BIO_s_core turns such a handle back into a stream through the functions
 * recorded for a library context.
 */
#include <atomic>
#include <cstdarg>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include <korvid/core.h>
#include "crypto/bio/bio_local.h"
#include "crypto/internal/bio.h"
#include "crypto/internal/err.h"
#include "crypto/internal/lib_ctx.h"

// A core stream handle is a reference count plus the application stream it wraps. Providers hold
// it as an opaque KVD_CORE_BIO and the core frees the stream only when the last reference is
// dropped.
struct kvd_core_bio_st {
    // Starts at 1 in core_bio_new. It is only changed through std::atomic_ref, so concurrent
    // up-ref and free calls on one handle do not race on the count.
    int references;
    // Holds one reference of its own on this stream. The reference is taken with BIO_up_ref in
    // kvd_core_bio_new_from_bio, or taken over in core_bio_adopt, and is released by BIO_free on
    // the last kvd_core_bio_free.
    BIO *bio;
};

namespace {

/* The core stream functions a context got from its core table, in this order. */
struct BIO_CORE_UPCALLS {
    // Each slot stays null until kvd_bio_init_core finds the matching function id. Every
    // bio_core_* function tests its slot before calling through it.
    int (*c_bio_read_ex)(KVD_CORE_BIO *, void *, size_t, size_t *);
    int (*c_bio_write_ex)(KVD_CORE_BIO *, const void *, size_t, size_t *);
    int (*c_bio_gets)(KVD_CORE_BIO *, char *, int);
    int (*c_bio_puts)(KVD_CORE_BIO *, const char *);
    int (*c_bio_ctrl)(KVD_CORE_BIO *, int, long, void *);
    int (*c_bio_up_ref)(KVD_CORE_BIO *);
    int (*c_bio_free)(KVD_CORE_BIO *);
};

void *upcalls_new(KVD_LIB_CTX *)
{
    // The record is zeroed, so every slot reads as absent until kvd_bio_init_core fills it.
    return KORVID_zalloc(sizeof(BIO_CORE_UPCALLS));
}

void upcalls_free(void *data)
{
    KORVID_free(data);
}

// Tells the library-context data store how to create and release the record it keeps at
// KVD_LIB_CTX_BIO_CORE_INDEX.
constexpr KVD_LIB_CTX_METHOD upcalls_method = {KVD_LIB_CTX_METHOD_DEFAULT_PRIORITY, upcalls_new,
                                               upcalls_free};

/* A context that could not make its record reads as one without any function. */
constinit BIO_CORE_UPCALLS no_upcalls = {};

/* The record of the functions a context got from its core table (context data index 17). */
BIO_CORE_UPCALLS *context_upcalls(KVD_LIB_CTX *ctx)
{
    // Returns null when the context cannot supply the record; each caller decides how to treat
    // that.
    return static_cast<BIO_CORE_UPCALLS *>(
        kvd_lib_ctx_get_data(ctx, KVD_LIB_CTX_BIO_CORE_INDEX, &upcalls_method));
}

// Never returns null: it falls back on the empty no_upcalls record, so every stream call on such a
// context fails like an unfilled slot.
BIO_CORE_UPCALLS *upcalls_of(KVD_LIB_CTX *ctx)
{
    BIO_CORE_UPCALLS *u = context_upcalls(ctx);
    return u != nullptr ? u : &no_upcalls;
}

// Casts the generic dispatch pointer to the slot's own type. Only the first function offered for a
// slot is kept; a later entry with the same id, or a second init call, leaves the slot unchanged.
template <class F>
void fill_once(F &slot, void (*fn)(void))
{
    if (slot == nullptr)
        slot = reinterpret_cast<F>(fn);
}

// Returns a handle holding one reference that owns bio, or null with a malloc failure raised. On
// failure it leaves bio's reference alone, so each caller releases it.
KVD_CORE_BIO *core_bio_new(BIO *bio)
{
    auto *cb = static_cast<KVD_CORE_BIO *>(KORVID_malloc(sizeof(KVD_CORE_BIO)));
    if (cb == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    cb->references = 1;
    cb->bio = bio;
    return cb;
}

/* A core stream over a stream the core made itself (the reference is taken over). */
KVD_CORE_BIO *core_bio_adopt(BIO *bio)
{
    if (bio == nullptr)
        return nullptr;
    // If wrapping fails, the reference passed in is released so the newly made stream does not
    // leak.
    KVD_CORE_BIO *cb = core_bio_new(bio);
    if (cb == nullptr)
        BIO_free(bio);
    return cb;
}

BIO_CORE_UPCALLS *stream_upcalls(BIO *bio)
{
    // Functions are found through the stream's own library context, the one BIO_new_from_core_bio
    // passed to BIO_new_ex.
    return upcalls_of(bio->libctx);
}

KVD_CORE_BIO *handle_of(BIO *bio)
{
    // This is the handle attached with BIO_set_data in BIO_new_from_core_bio, or null if none was
    // attached.
    return static_cast<KVD_CORE_BIO *>(BIO_get_data(bio));
}

int bio_core_read_ex(BIO *bio, char *data, size_t data_len, size_t *bytes_read)
{
    BIO_CORE_UPCALLS *u = stream_upcalls(bio);
    // Without a read function this reports 0, a failed read; write below does the same.
    return u->c_bio_read_ex != nullptr ? u->c_bio_read_ex(handle_of(bio), data, data_len, bytes_read) : 0;
}

int bio_core_write_ex(BIO *bio, const char *data, size_t data_len, size_t *written)
{
    BIO_CORE_UPCALLS *u = stream_upcalls(bio);
    return u->c_bio_write_ex != nullptr ? u->c_bio_write_ex(handle_of(bio), data, data_len, written) : 0;
}

long bio_core_ctrl(BIO *bio, int cmd, long num, void *ptr)
{
    BIO_CORE_UPCALLS *u = stream_upcalls(bio);
    // Control, gets and puts report -1 when the core supplied no function for them.
    return u->c_bio_ctrl != nullptr ? u->c_bio_ctrl(handle_of(bio), cmd, num, ptr) : -1;
}

int bio_core_gets(BIO *bio, char *buf, int size)
{
    BIO_CORE_UPCALLS *u = stream_upcalls(bio);
    return u->c_bio_gets != nullptr ? u->c_bio_gets(handle_of(bio), buf, size) : -1;
}

int bio_core_puts(BIO *bio, const char *str)
{
    BIO_CORE_UPCALLS *u = stream_upcalls(bio);
    return u->c_bio_puts != nullptr ? u->c_bio_puts(handle_of(bio), str) : -1;
}

int bio_core_new(BIO *bio)
{
    // There is no per-stream state to allocate; the handle is attached afterwards with
    // BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

int bio_core_free(BIO *bio)
{
    BIO_set_init(bio, 0);
    // Gives back the reference BIO_new_from_core_bio took through c_bio_up_ref. A stream that
    // never got a handle releases nothing.
    BIO_CORE_UPCALLS *u = stream_upcalls(bio);
    if (handle_of(bio) != nullptr && u->c_bio_free != nullptr)
        u->c_bio_free(handle_of(bio));
    return 1;
}

// Only the size_t write and read entries are set; the int-length entries are null.
constexpr BIO_METH_TABLE core_method = {
    BIO_TYPE_CORE_TO_PROV, "BIO to Core filter", bio_core_write_ex, nullptr,      bio_core_read_ex, nullptr,
    bio_core_puts,         bio_core_gets,        bio_core_ctrl,     bio_core_new, bio_core_free,    nullptr,
};

} // namespace

extern "C" {

/* ---- The core's side ------------------------------------------------------ */

KVD_CORE_BIO *kvd_core_bio_new_from_bio(BIO *bio)
{
    // Takes a reference of its own so the caller keeps theirs; if allocation fails, that added
    // reference is dropped again.
    if (bio == nullptr || !BIO_up_ref(bio))
        return nullptr;
    KVD_CORE_BIO *cb = core_bio_new(bio);
    if (cb == nullptr)
        BIO_free(bio);
    return cb;
}

KVD_CORE_BIO *kvd_core_bio_new_file(const KVD_CORE_HANDLE *, const char *filename, const char *mode)
{
    // The core handle is not used; a failed open returns null with the error already raised by
    // BIO_new_file.
    return core_bio_adopt(BIO_new_file(filename, mode));
}

KVD_CORE_BIO *kvd_core_bio_new_mem_buf(const KVD_CORE_HANDLE *, const void *buf, int len)
{
    return core_bio_adopt(BIO_new_mem_buf(buf, len));
}

int kvd_core_bio_read_ex(KVD_CORE_BIO *cb, void *data, size_t dlen, size_t *readbytes)
{
    return BIO_read_ex(cb->bio, data, dlen, readbytes);
}

int kvd_core_bio_write_ex(KVD_CORE_BIO *cb, const void *data, size_t dlen, size_t *written)
{
    return BIO_write_ex(cb->bio, data, dlen, written);
}

int kvd_core_bio_up_ref(KVD_CORE_BIO *cb)
{
    // Reports success when the count after the increment is above 1, e.g. 1 becomes 2 and returns
    // 1.
    return std::atomic_ref<int>(cb->references).fetch_add(1) + 1 > 1;
}

int kvd_core_bio_free(KVD_CORE_BIO *cb)
{
    if (cb == nullptr)
        return 0;
    // fetch_sub returns the previous count. From 2 the count drops to 1 and the function returns
    // early; from 1 it reaches 0 and both the stream and the handle are freed.
    if (std::atomic_ref<int>(cb->references).fetch_sub(1) - 1 > 0)
        return 1;
    BIO_free(cb->bio);
    KORVID_free(cb);
    return 1;
}

int kvd_core_bio_vprintf(KVD_CORE_BIO *cb, const char *format, va_list args)
{
    return BIO_vprintf(cb->bio, format, args);
}

int kvd_core_bio_puts(KVD_CORE_BIO *cb, const char *buf)
{
    return BIO_puts(cb->bio, buf);
}

int kvd_core_bio_gets(KVD_CORE_BIO *cb, char *buf, int size)
{
    return BIO_gets(cb->bio, buf, size);
}

int kvd_core_bio_ctrl(KVD_CORE_BIO *cb, int cmd, long larg, void *parg)
{
    // BIO_ctrl's long result is narrowed to the int that the core function table uses.
    return static_cast<int>(BIO_ctrl(cb->bio, cmd, larg, parg));
}

/* ---- Streams over a core handle ------------------------------------------ */

int kvd_bio_init_core(KVD_LIB_CTX *libctx, const KVD_DISPATCH_ENTRY *fns)
{
    // Uses context_upcalls rather than upcalls_of, so functions are never written into the shared
    // empty no_upcalls; a missing record returns 0.
    BIO_CORE_UPCALLS *u = context_upcalls(libctx);
    if (u == nullptr)
        return 0;
    // The table ends at an entry whose function_id is 0; ids not listed below are skipped.
    for (; fns->function_id != 0; fns++) {
        switch (fns->function_id) {
        case KVD_FUNC_BIO_READ_EX:
            fill_once(u->c_bio_read_ex, fns->function);
            break;
        case KVD_FUNC_BIO_WRITE_EX:
            fill_once(u->c_bio_write_ex, fns->function);
            break;
        case KVD_FUNC_BIO_GETS:
            fill_once(u->c_bio_gets, fns->function);
            break;
        case KVD_FUNC_BIO_PUTS:
            fill_once(u->c_bio_puts, fns->function);
            break;
        case KVD_FUNC_BIO_CTRL:
            fill_once(u->c_bio_ctrl, fns->function);
            break;
        case KVD_FUNC_BIO_UP_REF:
            fill_once(u->c_bio_up_ref, fns->function);
            break;
        case KVD_FUNC_BIO_FREE:
            fill_once(u->c_bio_free, fns->function);
            break;
        default:
            break;
        }
    }
    return 1;
}

KORVID_API const BIO_METH_TABLE *BIO_s_core(void)
{
    return &core_method;
}

KORVID_API BIO *BIO_new_from_core_bio(KVD_LIB_CTX *libctx, KVD_CORE_BIO *corebio)
{
    BIO_CORE_UPCALLS *u = upcalls_of(libctx);
    // A stream needs at least one of read or write; if both are missing, no stream is made.
    if (u->c_bio_read_ex == nullptr && u->c_bio_write_ex == nullptr)
        return nullptr;
    BIO *out = BIO_new_ex(libctx, BIO_s_core());
    if (out == nullptr)
        return nullptr;
    // The handle gets its own reference before it is attached. If the core gave no up-ref function
    // or the call fails, the new stream is freed, and its free finds no handle to release.
    if (u->c_bio_up_ref == nullptr || !u->c_bio_up_ref(corebio)) {
        BIO_free(out);
        return nullptr;
    }
    // From here bio_core_free owns this reference and drops it when the stream is freed.
    BIO_set_data(out, corebio);
    return out;
}

} // extern "C"
