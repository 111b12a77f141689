// SPDX-License-Identifier: Apache-2.0
/*
 * Per-object extra data: slots registered per class with callbacks, and the
 * per-object values stored in them.
 */
#include <algorithm>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>

#include "crypto/internal/ex_data.h"
#include "crypto/internal/err.h"

namespace {

// One registered slot of a class: the callbacks, the argl and argp passed back to them, and the
// priority that orders free callbacks in CRYPTO_free_ex_data.
struct ExIndexRecord {
    long argl;
    void *argp;
    int priority;
    CRYPTO_EX_new *new_func;
    CRYPTO_EX_free *free_func;
    CRYPTO_EX_dup *dup_func;
};

} // namespace

struct kvd::ExDataGlobal {
    // Guards every class stack in meth, both for registration and for taking the copies that
    // callbacks run on.
    CRYPTO_RWLOCK *lock;
    /* One stack of ExIndexRecord per class; slot 0 is reserved and holds NULL. */
    KORVID_SK *meth[CRYPTO_EX_INDEX__COUNT];
};

namespace {

/*
 * Callbacks run on a copy of the records, taken under the lock, so that a
 * callback may itself register indexes or store values. Nine fit without
 * touching the heap, enough for object creation and destruction.
 */
struct Slot {
    // index keeps the slot's position in the class stack, which the sort in CRYPTO_free_ex_data
    // would otherwise lose.
    ExIndexRecord *rec;
    int index;
};

class Snapshot {
public:
    Snapshot() = default;
    // Copying is deleted because slots_ may point into the object's own local_ array, so a copy
    // would point into the original.
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot()
    {
        // Only a buffer from KORVID_malloc is released; the inline array goes with the object.
        if (slots_ != local_)
            KORVID_free(slots_);
    }

    /* Copies the first n records of meth; false only when the heap could not hold them. */
    bool take(KORVID_SK *meth, int n)
    {
        // A negative count is treated as 0, and counts above the inline size use the heap.
        n_ = n > 0 ? n : 0;
        if (n_ > local_size) {
            slots_ = static_cast<Slot *>(KORVID_malloc(sizeof(Slot) * static_cast<size_t>(n_)));
            if (slots_ == nullptr)
                return false;
        }
        for (int i = 0; i < n_; i++)
            slots_[i] = {static_cast<ExIndexRecord *>(KORVID_sk_value(meth, i)), i};
        return true;
    }

    Slot *begin() { return slots_; }
    Slot *end() { return slots_ + n_; }
    int size() const { return n_; }
    Slot &operator[](int i) { return slots_[i]; }

private:
    static constexpr int local_size = 9;
    Slot local_[local_size] = {};
    Slot *slots_ = local_;
    int n_ = 0;
};

// Callbacks installed on a freed index. new and free do nothing, and dup returns 1 without
// changing the pointer, so CRYPTO_dup_ex_data copies such a value as it is.
void dummy_new(void *, void *, EX_DATA_RECORD *, int, long, void *) {}
void dummy_free(void *, void *, EX_DATA_RECORD *, int, long, void *) {}
int dummy_dup(EX_DATA_RECORD *, const EX_DATA_RECORD *, void **, int, long, void *)
{
    return 1;
}

// Adapter matching the element-free callback of KORVID_sk_pop_free.
void free_record(void *rec)
{
    KORVID_free(rec);
}

/*
 * The class's record stack in a context's registry, held under the
 * registry's write lock for the guard's lifetime (or until unlock()).
 */
class ClassLock {
public:
    ClassLock(KVD_LIB_CTX *ctx, int class_index)
    {
        kvd::ExDataGlobal *global = kvd::ex_data_global_of(ctx);
        // An out-of-range class raises an error; a missing registry or a lock failure does not.
        // Either way meth_ stays null and the guard tests false.
        if (class_index < 0 || class_index >= CRYPTO_EX_INDEX__COUNT) {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT, "get_and_lock");
            return;
        }
        if (global == nullptr || global->lock == nullptr || !CRYPTO_THREAD_write_lock(global->lock))
            return;
        // Both pointers are set only once the write lock is held, so a true guard owns the lock
        // until unlock() is called.
        global_ = global;
        meth_ = &global->meth[class_index];
    }
    ClassLock(const ClassLock &) = delete;
    ClassLock &operator=(const ClassLock &) = delete;
    ~ClassLock() { unlock(); }

    explicit operator bool() const { return meth_ != nullptr; }
    // Returns a reference so that kvd_crypto_get_ex_new_index_ex can create the class stack in
    // place.
    KORVID_SK *&meth() { return *meth_; }
    void unlock()
    {
        // Clearing global_ makes a second unlock, including the one in the destructor, do nothing.
        if (global_ != nullptr)
            CRYPTO_THREAD_unlock(global_->lock);
        global_ = nullptr;
    }

private:
    kvd::ExDataGlobal *global_ = nullptr;
    KORVID_SK **meth_ = nullptr;
};

/* Snapshots up to limit records (all when negative) of the class; false when it cannot be locked. */
bool snapshot_class(KVD_LIB_CTX *ctx, int class_index, int limit, Snapshot &snap, bool &copied)
{
    // copied is cleared first, so a lock failure never leaves a stale value in it.
    copied = false;
    ClassLock lock(ctx, class_index);
    if (!lock)
        return false;
    int n = KORVID_sk_num(lock.meth());
    // A non-negative limit caps the count: limit 3 on a class with 5 records copies records 0 to
    // 2.
    if (limit >= 0 && limit < n)
        n = limit;
    // The copy is made while locked. The lock is released when this returns, before any callback
    // runs.
    copied = snap.take(lock.meth(), n);
    return true;
}

} // namespace

namespace kvd {

ExDataGlobal *ex_data_global_new()
{
    // The block is zeroed, so every class stack starts null and is created at its class's first
    // registration.
    auto *g = static_cast<ExDataGlobal *>(KORVID_zalloc(sizeof(ExDataGlobal)));
    if (g == nullptr)
        return nullptr;
    g->lock = CRYPTO_THREAD_lock_new();
    if (g->lock == nullptr) {
        KORVID_free(g);
        return nullptr;
    }
    return g;
}

void ex_data_global_free(ExDataGlobal *g)
{
    if (g == nullptr)
        return;
    for (auto &meth : g->meth) {
        // Frees every record of the class's stack, then leaves the stack pointer null.
        KORVID_sk_pop_free(meth, free_record);
        meth = nullptr;
    }
    CRYPTO_THREAD_lock_free(g->lock);
    KORVID_free(g);
}

} // namespace kvd

extern "C" {

int kvd_crypto_get_ex_new_index_ex(KVD_LIB_CTX *ctx, int class_index, long argl, void *argp,
                                   CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                                   CRYPTO_EX_free *free_func, int priority)
{
    ClassLock lock(ctx, class_index);
    if (!lock)
        return -1;
    KORVID_SK *&meth = lock.meth();
    /* Index 0 is reserved: some objects keep their application data there. */
    if (meth == nullptr) {
        // The first registration in a class pushes the reserved empty slot, so that registration
        // is given index 1.
        meth = KORVID_sk_new_null();
        if (meth == nullptr || KORVID_sk_push(meth, nullptr) <= 0) {
            KORVID_sk_free(meth);
            meth = nullptr;
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "kvd_crypto_get_ex_new_index_ex");
            return -1;
        }
    }
    // The record is pushed before its fields are filled. The write lock is still held, so no other
    // thread can read it in between.
    auto *a = static_cast<ExIndexRecord *>(KORVID_malloc(sizeof(ExIndexRecord)));
    if (a == nullptr || KORVID_sk_push(meth, a) <= 0) {
        KORVID_free(a);
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "kvd_crypto_get_ex_new_index_ex");
        return -1;
    }
    *a = {argl, argp, priority, new_func, free_func, dup_func};
    // The new index is the record's position, which is the last one in the stack.
    return KORVID_sk_num(meth) - 1;
}

KORVID_API int CRYPTO_get_ex_new_index(int class_index, long argl, void *argp, CRYPTO_EX_new *new_func,
                                       CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func)
{
    // The public form uses the default context and priority 0.
    return kvd_crypto_get_ex_new_index_ex(nullptr, class_index, argl, argp, new_func, dup_func, free_func, 0);
}

int kvd_crypto_free_ex_index_ex(KVD_LIB_CTX *ctx, int class_index, int idx)
{
    ClassLock lock(ctx, class_index);
    if (!lock)
        return 0;
    /* The index is never handed out again, so the record stays with callbacks that do nothing. */
    auto *a = static_cast<ExIndexRecord *>(KORVID_sk_value(lock.meth(), idx));
    // Index 0, whose slot holds no record, gives 0.
    if (a == nullptr)
        return 0;
    a->new_func = dummy_new;
    a->dup_func = dummy_dup;
    a->free_func = dummy_free;
    return 1;
}

KORVID_API int CRYPTO_free_ex_index(int class_index, int idx)
{
    return kvd_crypto_free_ex_index_ex(nullptr, class_index, idx);
}

int kvd_crypto_new_ex_data_ex(KVD_LIB_CTX *ctx, int class_index, void *obj, EX_DATA_RECORD *ad)
{
    Snapshot snap;
    bool copied;
    if (!snapshot_class(ctx, class_index, -1, snap, copied))
        return 0;
    // ad is reset only after the lock has been taken; if locking fails, ad is left as it was.
    ad->ctx = ctx;
    ad->sk = nullptr;
    if (!copied) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "kvd_crypto_new_ex_data_ex");
        return 0;
    }
    // Callbacks run on the snapshot with no lock held. The reserved slot and records without a new
    // callback are skipped.
    for (const Slot &s : snap) {
        if (s.rec != nullptr && s.rec->new_func != nullptr)
            s.rec->new_func(obj, CRYPTO_get_ex_data(ad, s.index), ad, s.index, s.rec->argl, s.rec->argp);
    }
    return 1;
}

KORVID_API int CRYPTO_new_ex_data(int class_index, void *obj, EX_DATA_RECORD *ad)
{
    return kvd_crypto_new_ex_data_ex(nullptr, class_index, obj, ad);
}

KORVID_API int CRYPTO_dup_ex_data(int class_index, EX_DATA_RECORD *to, const EX_DATA_RECORD *from)
{
    // to takes the source's context even when there is nothing to copy.
    to->ctx = from->ctx;
    if (from->sk == nullptr)
        return 1;

    Snapshot snap;
    bool copied;
    // Only as many records as from has values are used: from with 3 values in a class of 5 records
    // gives mx 3, covering indexes 0 to 2.
    if (!snapshot_class(from->ctx, class_index, KORVID_sk_num(from->sk), snap, copied))
        return 0;
    int mx = snap.size();
    if (mx == 0)
        return 1;
    if (!copied) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    /* Sizes to's values to mx first, so the stores below cannot fail half-way. */
    if (!CRYPTO_set_ex_data(to, mx - 1, CRYPTO_get_ex_data(to, mx - 1)))
        return 0;
    for (int i = 0; i < mx; i++) {
        void *ptr = CRYPTO_get_ex_data(from, i);
        ExIndexRecord *rec = snap[i].rec;
        // A dup callback may replace ptr with its own copy. A 0 from it stops the copy, and
        // earlier indexes stay stored in to.
        if (rec != nullptr && rec->dup_func != nullptr
            && !rec->dup_func(to, from, &ptr, i, rec->argl, rec->argp))
            return 0;
        // The stack already has mx entries, so no growth happens here, and the result is not
        // checked.
        CRYPTO_set_ex_data(to, i, ptr);
    }
    return 1;
}

KORVID_API void CRYPTO_free_ex_data(int class_index, void *obj, EX_DATA_RECORD *ad)
{
    Snapshot snap;
    bool copied;
    // If the class cannot be locked or copied, no free callbacks run, but the value stack is still
    // released below.
    if (snapshot_class(ad->ctx, class_index, -1, snap, copied) && copied) {
        /* Highest priority first; empty slots last. */
        std::sort(snap.begin(), snap.end(), [](const Slot &a, const Slot &b) {
            if (a.rec == nullptr || b.rec == nullptr)
                return a.rec != nullptr && b.rec == nullptr;
            return a.rec->priority > b.rec->priority;
        });
        for (const Slot &s : snap) {
            if (s.rec != nullptr && s.rec->free_func != nullptr)
                s.rec->free_func(obj, CRYPTO_get_ex_data(ad, s.index), ad, s.index, s.rec->argl, s.rec->argp);
        }
    }
    // Only the stack is freed; the values in it are left to the free callbacks.
    KORVID_sk_free(ad->sk);
    ad->sk = nullptr;
    ad->ctx = nullptr;
}

KORVID_API int CRYPTO_alloc_ex_data(int class_index, void *obj, EX_DATA_RECORD *ad, int idx)
{
    // An index that already holds a value is left alone and reported as success.
    if (CRYPTO_get_ex_data(ad, idx) != nullptr)
        return 1;
    return kvd_crypto_alloc_ex_data_intern(class_index, obj, ad, idx);
}

int kvd_crypto_alloc_ex_data_intern(int class_index, void *obj, EX_DATA_RECORD *ad, int idx)
{
    ClassLock lock(ad->ctx, class_index);
    if (!lock)
        return 0;
    // The record is read under the lock, and the lock is dropped before the callback, so the
    // callback may register indexes itself. Records are not removed before the registry is freed,
    // so f stays valid.
    auto *f = static_cast<ExIndexRecord *>(KORVID_sk_value(lock.meth(), idx));
    lock.unlock();
    /* The callback is expected to store the new value with CRYPTO_set_ex_data. */
    if (f == nullptr || f->new_func == nullptr)
        return 0;
    // The new callback receives nullptr as the current value.
    f->new_func(obj, nullptr, ad, idx, f->argl, f->argp);
    return 1;
}

KORVID_API int CRYPTO_set_ex_data(EX_DATA_RECORD *ad, int idx, void *val)
{
    // The value stack is created on the first store.
    if (ad->sk == nullptr) {
        ad->sk = KORVID_sk_new_null();
        if (ad->sk == nullptr) {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "CRYPTO_set_ex_data");
            return 0;
        }
    }
    // Pads with null entries up to idx: an empty stack with idx 2 gets three entries, then entry 2
    // is set.
    for (int i = KORVID_sk_num(ad->sk); i <= idx; i++) {
        if (KORVID_sk_push(ad->sk, nullptr) <= 0) {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "CRYPTO_set_ex_data");
            return 0;
        }
    }
    // Any result from KORVID_sk_set other than val is reported as an invalid argument.
    if (KORVID_sk_set(ad->sk, idx, val) != val) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    return 1;
}

KORVID_API void *CRYPTO_get_ex_data(const EX_DATA_RECORD *ad, int idx)
{
    return KORVID_sk_value(ad->sk, idx);
}

KVD_LIB_CTX *kvd_crypto_ex_data_get_kvd_lib_ctx(const EX_DATA_RECORD *ad)
{
    return ad->ctx;
}

} // extern "C"
