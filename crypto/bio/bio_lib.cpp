// SPDX-License-Identifier: Apache-2.0
/*
 * The generic stream layer: creation and reference counting, the data
 * operations with their callback protocol, controls and chains.
 */
#include <atomic>
#include <climits>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/bio.h"
#include "crypto/internal/ex_data.h"
#include "crypto/internal/err.h"

namespace {

// Either callback form switches on the before and after hooks of every operation.
bool has_callback(const BIO *b)
{
    return b->callback != nullptr || b->callback_ex != nullptr;
}

/*
 * Calls the extended callback, or the old one with the arguments converted:
 * the length travels in argi for read, write and gets, and an "after" call
 * (other than ctrl's) exchanges the byte count through ret.
 */
long invoke_callback(BIO *b, int oper, const char *argp, size_t len, int argi, long argl, long inret,
                     size_t *processed)
{
    // When both forms are set, the extended callback is the one used. inret is narrowed to int for
    // it.
    if (b->callback_ex != nullptr)
        return b->callback_ex(b, oper, argp, len, argi, argl, static_cast<int>(inret), processed);

    // op is the bare operation, with the return bit masked off.
    const int op = oper & ~BIO_OP_RETURN;
    if (op == BIO_OP_READ || op == BIO_OP_WRITE || op == BIO_OP_GETS) {
        // The old callback takes the length as an int. A length above INT_MAX returns -1 without
        // calling it, and callers treat that as a veto or failure.
        if (len > static_cast<size_t>(INT_MAX))
            return -1;
        argi = static_cast<int>(len);
    }
    // After-calls other than ctrl trade the byte count through ret. Before-calls pass a null
    // processed pointer, and this flag keeps them from dereferencing it.
    const bool count_in_ret = (oper & BIO_OP_RETURN) != 0 && op != BIO_OP_CTRL;
    // On success the old callback sees the byte count instead of 1. For example, a 10-byte read
    // arrives with inret 1 and *processed 10, so the callback gets inret 10.
    if (count_in_ret && inret > 0) {
        if (*processed > static_cast<size_t>(INT_MAX))
            return -1;
        inret = static_cast<long>(*processed);
    }
    long ret = b->callback(b, oper, argp, argi, argl, inret);
    // A positive result from the old callback is taken as the new byte count, and ret goes back to
    // 1. Zero or negative results pass through as failure.
    if (count_in_ret && ret > 0) {
        *processed = static_cast<size_t>(ret);
        ret = 1;
    }
    return ret;
}

// Checks run in this order: null stream (-1), missing bread (-2), the before-callback (any result
// of 0 or less is returned as is), init, then the read itself, the counter update and the
// after-callback.
int read_intern(BIO *b, void *data, size_t dlen, size_t *readbytes)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (b->method == nullptr || b->method->bread == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    char *buf = static_cast<char *>(data);
    // The before-callback runs ahead of the init check, so a callback also sees reads on an
    // uninitialized stream.
    if (has_callback(b)) {
        long r = invoke_callback(b, BIO_OP_READ, buf, dlen, 0, 0L, 1L, nullptr);
        if (r <= 0)
            return static_cast<int>(r);
    }
    if (b->init == 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
        return -1;
    }
    int ret = b->method->bread(b, buf, dlen, readbytes);
    // num_read takes the method's count before the after-callback has a chance to change
    // *readbytes.
    if (ret > 0)
        b->num_read += *readbytes;
    if (has_callback(b))
        ret = static_cast<int>(
            invoke_callback(b, BIO_OP_READ | BIO_OP_RETURN, buf, dlen, 0, 0L, ret, readbytes));
    // A count larger than the buffer, from either the method or the callback, is turned into an
    // internal error, so callers can rely on *readbytes being at most dlen.
    if (ret > 0 && *readbytes > dlen) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_INTERNAL_ERROR);
        ret = -1;
    }
    return ret;
}

// Follows read_intern's order, but a null stream returns 0 without raising an error.
int write_intern(BIO *b, const void *data, size_t dlen, size_t *written)
{
    if (b == nullptr)
        return 0;
    if (b->method == nullptr || b->method->bwrite == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    const char *buf = static_cast<const char *>(data);
    if (has_callback(b)) {
        long r = invoke_callback(b, BIO_OP_WRITE, buf, dlen, 0, 0L, 1L, nullptr);
        if (r <= 0)
            return static_cast<int>(r);
    }
    if (b->init == 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
        return -1;
    }
    int ret = b->method->bwrite(b, buf, dlen, written);
    if (ret > 0)
        b->num_write += *written;
    if (has_callback(b))
        ret = static_cast<int>(
            invoke_callback(b, BIO_OP_WRITE | BIO_OP_RETURN, buf, dlen, 0, 0L, ret, written));
    return ret;
}

} // namespace

extern "C" {

/* ---- Objects ---------------------------------------------------------- */

KORVID_API BIO *BIO_new_ex(KVD_LIB_CTX *libctx, const BIO_METH_TABLE *method)
{
    // The zeroed allocation leaves every pointer null and every count at 0. method must not be
    // null, because it is dereferenced below.
    auto *bio = static_cast<BIO *>(KORVID_zalloc(sizeof(BIO)));
    if (bio == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    bio->libctx = libctx;
    bio->method = method;
    bio->shutdown = 1;
    bio->references = 1;
    // Each failure step releases only what the earlier steps acquired, in reverse order.
    if (!kvd_crypto_new_ex_data_ex(libctx, CRYPTO_EX_INDEX_BIO, bio, &bio->ex_data)) {
        KORVID_free(bio);
        return nullptr;
    }
    bio->lock = CRYPTO_THREAD_lock_new();
    if (bio->lock == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, bio, &bio->ex_data);
        KORVID_free(bio);
        return nullptr;
    }
    // A method without create counts as initialized at once. Otherwise init stays 0 unless create
    // sets it.
    if (method->create == nullptr) {
        bio->init = 1;
    } else if (!method->create(bio)) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_INIT_FAIL);
        CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, bio, &bio->ex_data);
        CRYPTO_THREAD_lock_free(bio->lock);
        KORVID_free(bio);
        return nullptr;
    }
    return bio;
}

KORVID_API BIO *BIO_new(const BIO_METH_TABLE *method)
{
    return BIO_new_ex(nullptr, method);
}

// Returns 0 for null, 1 when references remain or when the stream is destroyed, or the
// free-callback's result when that result is 0 or less.
KORVID_API int BIO_free(BIO *a)
{
    if (a == nullptr)
        return 0;
    // fetch_sub returns the previous count, so this expression is the count left afterwards. For
    // example, 2 becomes 1, which is above 0, so the call returns 1 without destroying anything.
    if (std::atomic_ref<int>(a->references).fetch_sub(1) - 1 > 0)
        return 1;
    // A free-callback that returns 0 or less stops destruction and passes its value back, with the
    // count already decremented.
    if (has_callback(a)) {
        long ret = invoke_callback(a, BIO_OP_FREE, nullptr, 0, 0, 0L, 1L, nullptr);
        if (ret <= 0)
            return static_cast<int>(ret);
    }
    if (a->method != nullptr && a->method->destroy != nullptr)
        a->method->destroy(a);
    CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, a, &a->ex_data);
    CRYPTO_THREAD_lock_free(a->lock);
    KORVID_free(a);
    return 1;
}

KORVID_API void BIO_vfree(BIO *a)
{
    BIO_free(a);
}

KORVID_API int BIO_up_ref(BIO *a)
{
    // Returns 1 when the new count is above 1, which holds whenever the old count was at least 1.
    return std::atomic_ref<int>(a->references).fetch_add(1) + 1 > 1;
}

KORVID_API void BIO_free_all(BIO *bio)
{
    while (bio != nullptr) {
        BIO *b = bio;
        // The count is read before freeing so the code can tell whether some other holder keeps
        // the stream alive.
        const int refs = std::atomic_ref<int>(b->references).load();
        // The next link is taken before BIO_free, because b may be freed by that call.
        bio = bio->next_bio;
        BIO_free(b);
        /* A stream still referenced elsewhere keeps the rest of its chain. */
        if (refs > 1)
            break;
    }
}

KORVID_API void BIO_set_data(BIO *a, void *ptr)
{
    a->ptr = ptr;
}

KORVID_API void *BIO_get_data(BIO *a)
{
    return a->ptr;
}

KORVID_API void BIO_set_init(BIO *a, int init)
{
    a->init = init;
}

KORVID_API int BIO_get_init(BIO *a)
{
    return a->init;
}

KORVID_API void BIO_set_shutdown(BIO *a, int shut)
{
    a->shutdown = shut;
}

KORVID_API int BIO_get_shutdown(BIO *a)
{
    return a->shutdown;
}

KORVID_API void BIO_set_flags(BIO *b, int flags)
{
    // Flags are ORed in, so bits already set stay set.
    b->flags |= flags;
}

KORVID_API void BIO_clear_flags(BIO *b, int flags)
{
    b->flags &= ~flags;
}

KORVID_API int BIO_test_flags(const BIO *b, int flags)
{
    return b->flags & flags;
}

KORVID_API BIO_callback_fn BIO_get_callback(const BIO *b)
{
    return b->callback;
}

KORVID_API void BIO_set_callback(BIO *b, BIO_callback_fn callback)
{
    b->callback = callback;
}

KORVID_API BIO_callback_fn_ex BIO_get_callback_ex(const BIO *b)
{
    return b->callback_ex;
}

KORVID_API void BIO_set_callback_ex(BIO *b, BIO_callback_fn_ex callback)
{
    b->callback_ex = callback;
}

KORVID_API char *BIO_get_callback_arg(const BIO *b)
{
    return b->cb_arg;
}

KORVID_API void BIO_set_callback_arg(BIO *b, char *arg)
{
    b->cb_arg = arg;
}

KORVID_API const char *BIO_method_name(const BIO *b)
{
    return b->method->name;
}

KORVID_API int BIO_method_type(const BIO *b)
{
    return b->method->type;
}

KORVID_API int BIO_get_retry_reason(BIO *bio)
{
    return bio->retry_reason;
}

KORVID_API void BIO_set_retry_reason(BIO *bio, int reason)
{
    bio->retry_reason = reason;
}

KORVID_API int BIO_set_ex_data(BIO *bio, int idx, void *data)
{
    return CRYPTO_set_ex_data(&bio->ex_data, idx, data);
}

KORVID_API void *BIO_get_ex_data(const BIO *bio, int idx)
{
    return CRYPTO_get_ex_data(&bio->ex_data, idx);
}

KORVID_API uint64_t BIO_number_read(BIO *bio)
{
    // A null stream reports 0.
    return bio != nullptr ? bio->num_read : 0;
}

KORVID_API uint64_t BIO_number_written(BIO *bio)
{
    return bio != nullptr ? bio->num_write : 0;
}

/* ---- Data ------------------------------------------------------------- */

KORVID_API int BIO_read_ex(BIO *b, void *data, size_t dlen, size_t *readbytes)
{
    // Returns 1 or 0. *readbytes gets 0 on any failure.
    size_t n = 0;
    int ret = read_intern(b, data, dlen, &n);
    if (readbytes != nullptr)
        *readbytes = ret > 0 ? n : 0;
    return ret > 0;
}

KORVID_API int BIO_read(BIO *b, void *data, int dlen)
{
    // A negative length reads nothing and returns 0.
    if (dlen < 0)
        return 0;
    size_t n = 0;
    int ret = read_intern(b, data, static_cast<size_t>(dlen), &n);
    // On success this returns the byte count. Otherwise it returns read_intern's result, 0 or
    // less.
    return ret > 0 ? static_cast<int>(n) : ret;
}

KORVID_API int BIO_write_ex(BIO *b, const void *data, size_t dlen, size_t *written)
{
    size_t n = 0;
    // A zero-length write to a non-null stream succeeds without calling the method or any
    // callback.
    int ret = b != nullptr && dlen == 0 ? 1 : write_intern(b, data, dlen, &n);
    if (written != nullptr)
        *written = ret > 0 ? n : 0;
    return ret > 0;
}

KORVID_API int BIO_write(BIO *b, const void *data, int dlen)
{
    // A length of 0 or less writes nothing and returns 0.
    if (dlen <= 0)
        return 0;
    size_t n = 0;
    int ret = write_intern(b, data, static_cast<size_t>(dlen), &n);
    return ret > 0 ? static_cast<int>(n) : ret;
}

KORVID_API int BIO_puts(BIO *b, const char *buf)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (b->method == nullptr || b->method->bputs == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    if (has_callback(b)) {
        long r = invoke_callback(b, BIO_OP_PUTS, buf, 0, 0, 0L, 1L, nullptr);
        if (r <= 0)
            return static_cast<int>(r);
    }
    if (b->init == 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
        return -1;
    }
    size_t written = 0;
    // bputs returns a byte count. It is moved into written and ret becomes 1, which fits the
    // after-callback protocol. For example, 5 bytes gives written 5 and ret 1, and after the
    // callback the function returns 5.
    long ret = b->method->bputs(b, buf);
    if (ret > 0) {
        b->num_write += static_cast<uint64_t>(ret);
        written = static_cast<size_t>(ret);
        ret = 1;
    }
    if (has_callback(b))
        ret = invoke_callback(b, BIO_OP_PUTS | BIO_OP_RETURN, buf, 0, 0, 0L, ret, &written);
    if (ret > 0) {
        // A count that cannot fit in the int return value is rejected.
        if (written > static_cast<size_t>(INT_MAX)) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_LENGTH_TOO_LONG);
            return -1;
        }
        ret = static_cast<long>(written);
    }
    return static_cast<int>(ret);
}

KORVID_API int BIO_gets(BIO *b, char *buf, int size)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (b->method == nullptr || b->method->bgets == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    // Negative sizes are rejected before any callback runs.
    if (size < 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
        return -1;
    }
    if (has_callback(b)) {
        long r = invoke_callback(b, BIO_OP_GETS, buf, static_cast<size_t>(size), 0, 0L, 1L, nullptr);
        if (r <= 0)
            return static_cast<int>(r);
    }
    if (b->init == 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
        return -1;
    }
    size_t readbytes = 0;
    long ret = b->method->bgets(b, buf, size);
    if (ret > 0) {
        readbytes = static_cast<size_t>(ret);
        ret = 1;
    }
    if (has_callback(b))
        ret = invoke_callback(b, BIO_OP_GETS | BIO_OP_RETURN, buf, static_cast<size_t>(size), 0, 0L, ret,
                              &readbytes);
    // A count larger than size becomes -1. Otherwise the function returns the count.
    if (ret > 0)
        ret = readbytes > static_cast<size_t>(size) ? -1 : static_cast<long>(readbytes);
    return static_cast<int>(ret);
}

// Reads one byte at a time through BIO_read until a newline or size-1 bytes, and always
// NUL-terminates the buffer.
KORVID_API int BIO_get_line(BIO *bio, char *buf, int size)
{
    if (buf == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (size <= 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
        return -1;
    }
    *buf = '\0';
    // buf has already been emptied, so the caller sees an empty string on these failures.
    if (bio == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (bio->init == 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
        return -1;
    }
    char *ptr = buf;
    int ret = 1;
    // For example, with size 4 and input "abcdef" the loop reads "abc", size drops to 1 and the
    // loop ends, giving 3. With size 1 nothing is read and the result is 0.
    while (size > 1 && (ret = BIO_read(bio, ptr, 1)) > 0) {
        size--;
        if (*ptr++ == '\n')
            break;
    }
    *ptr = '\0';
    // The count is returned when the last read succeeded or the stream is at EOF. Otherwise the
    // failing read's result is returned.
    return ret > 0 || BIO_eof(bio) ? static_cast<int>(ptr - buf) : ret;
}

// Unlike the data operations, ctrl does not check init. The after-callback receives no count, only
// the method's result.
KORVID_API long BIO_ctrl(BIO *b, int cmd, long larg, void *parg)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    if (b->method == nullptr || b->method->ctrl == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    const char *argp = static_cast<const char *>(parg);
    if (has_callback(b)) {
        long r = invoke_callback(b, BIO_OP_CTRL, argp, 0, cmd, larg, 1L, nullptr);
        if (r <= 0)
            return r;
    }
    long ret = b->method->ctrl(b, cmd, larg, parg);
    if (has_callback(b))
        ret = invoke_callback(b, BIO_OP_CTRL | BIO_OP_RETURN, argp, 0, cmd, larg, ret, nullptr);
    return ret;
}

KORVID_API long BIO_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    // The only command accepted is BIO_CMD_SET_CALLBACK.
    if (b->method == nullptr || b->method->callback_ctrl == nullptr || cmd != BIO_CMD_SET_CALLBACK) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
        return -2;
    }
    // The callbacks get the address of the local fp as argp, which is valid only during this call.
    const char *argp = reinterpret_cast<const char *>(&fp);
    if (has_callback(b)) {
        long r = invoke_callback(b, BIO_OP_CTRL, argp, 0, cmd, 0L, 1L, nullptr);
        if (r <= 0)
            return r;
    }
    long ret = b->method->callback_ctrl(b, cmd, fp);
    if (has_callback(b))
        ret = invoke_callback(b, BIO_OP_CTRL | BIO_OP_RETURN, argp, 0, cmd, 0L, ret, nullptr);
    return ret;
}

KORVID_API long BIO_int_ctrl(BIO *b, int cmd, long larg, int iarg)
{
    // The method gets a pointer to a local copy, so anything it writes there is lost when the call
    // returns.
    int i = iarg;
    return BIO_ctrl(b, cmd, larg, &i);
}

KORVID_API void *BIO_ptr_ctrl(BIO *b, int cmd, long larg)
{
    void *p = nullptr;
    // A ctrl result of 0 or less yields nullptr. Otherwise the method must have written the
    // pointer into p.
    if (BIO_ctrl(b, cmd, larg, &p) <= 0)
        return nullptr;
    return p;
}

KORVID_API size_t BIO_ctrl_pending(BIO *b)
{
    return static_cast<size_t>(BIO_ctrl(b, BIO_CMD_PENDING, 0, nullptr));
}

KORVID_API size_t BIO_ctrl_wpending(BIO *b)
{
    return static_cast<size_t>(BIO_ctrl(b, BIO_CMD_WPENDING, 0, nullptr));
}

// Clamps indent to the range from 0 to max, then writes one space per puts. For example, indent 10
// with max 4 writes 4 spaces. Returns 0 on the first puts that does not return 1.
KORVID_API int BIO_indent(BIO *b, int indent, int max)
{
    if (indent < 0)
        indent = 0;
    if (max < 0)
        max = 0;
    if (indent > max)
        indent = max;
    while (indent-- > 0)
        if (BIO_puts(b, " ") != 1)
            return 0;
    return 1;
}

/* ---- Retry state ------------------------------------------------------ */

KORVID_API void BIO_copy_next_retry(BIO *b)
{
    // next_bio must not be null. The retry flags are ORed in, and the reason is copied.
    BIO_set_flags(b, BIO_get_retry_flags(b->next_bio));
    b->retry_reason = b->next_bio->retry_reason;
}

// Walks down the chain while streams report retry and returns the last one that did, or bio itself
// if it does not retry. bio must not be null.
KORVID_API BIO *BIO_get_retry_BIO(BIO *bio, int *reason)
{
    BIO *last = bio;
    for (BIO *b = bio; b != nullptr && BIO_should_retry(b); b = b->next_bio)
        last = b;
    if (reason != nullptr)
        *reason = last->retry_reason;
    return last;
}

/* ---- Chains ----------------------------------------------------------- */

KORVID_API BIO *BIO_push(BIO *b, BIO *bio)
{
    // Appends bio after the last stream of b's chain and sends a PUSH ctrl to the head with lb,
    // the stream that bio now follows. With a null b, bio is returned as the head.
    if (b == nullptr)
        return bio;
    BIO *lb = b;
    while (lb->next_bio != nullptr)
        lb = lb->next_bio;
    lb->next_bio = bio;
    if (bio != nullptr)
        bio->prev_bio = lb;
    BIO_ctrl(b, BIO_CMD_PUSH, 0, lb);
    return b;
}

KORVID_API BIO *BIO_pop(BIO *b)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    BIO *ret = b->next_bio;
    // The POP ctrl is sent while the links are still in place, and the links are cut afterwards.
    BIO_ctrl(b, BIO_CMD_POP, 0, b);
    if (b->prev_bio != nullptr)
        b->prev_bio->next_bio = b->next_bio;
    if (b->next_bio != nullptr)
        b->next_bio->prev_bio = b->prev_bio;
    b->next_bio = nullptr;
    b->prev_bio = nullptr;
    return ret;
}

KORVID_API BIO *BIO_next(BIO *b)
{
    if (b == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    return b->next_bio;
}

KORVID_API void BIO_set_next(BIO *b, BIO *next)
{
    // Only the forward link is set. prev_bio is left unchanged.
    b->next_bio = next;
}

KORVID_API BIO *BIO_find_type(BIO *bio, int type)
{
    if (bio == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    // A type with a nonzero low byte must match exactly. Otherwise any shared bit matches. For
    // example, a type whose low byte is 0 matches every method with one of its high bits set.
    const bool exact = (type & 0xFF) != 0;
    for (; bio != nullptr; bio = bio->next_bio) {
        if (bio->method == nullptr)
            continue;
        const int mt = bio->method->type;
        if (exact ? mt == type : (mt & type) != 0)
            return bio;
    }
    return nullptr;
}

// Copies each stream's settings, asks the source through a DUP ctrl to copy its method state into
// the copy, and links the copies in order. An empty chain returns nullptr.
KORVID_API BIO *BIO_dup_chain(BIO *in)
{
    BIO *ret = nullptr;
    BIO *eoc = nullptr;
    for (BIO *bio = in; bio != nullptr; bio = bio->next_bio) {
        BIO *new_bio = BIO_new(bio->method);
        if (new_bio == nullptr)
            goto err;
        new_bio->callback = bio->callback;
        new_bio->callback_ex = bio->callback_ex;
        new_bio->cb_arg = bio->cb_arg;
        new_bio->init = bio->init;
        new_bio->shutdown = bio->shutdown;
        new_bio->flags = bio->flags;
        // ptr, the links and the counters are not copied here. Whatever the method keeps in ptr
        // has to be copied by its DUP ctrl.
        new_bio->num = bio->num;
        // A DUP result of 0 or a failed ex_data copy frees this copy and then the partial chain.
        if (BIO_ctrl(bio, BIO_CMD_DUP, 0, new_bio) == 0
            || !CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_BIO, &new_bio->ex_data, &bio->ex_data)) {
            BIO_free(new_bio);
            goto err;
        }
        if (ret == nullptr)
            ret = new_bio;
        else
            BIO_push(eoc, new_bio);
        eoc = new_bio;
    }
    return ret;
err:
    // When the first allocation fails, ret is still null and this call does nothing.
    BIO_free_all(ret);
    return nullptr;
}

} // extern "C"

// Runs the two teardown pieces, type cleanup first and then provider cleanup.
void kvd::bio_cleanup()
{
    bio_type_cleanup();
    bio_prov_cleanup();
}
