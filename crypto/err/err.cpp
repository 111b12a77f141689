// SPDX-License-Identifier: Apache-2.0
/*
 * The per-thread error queue: a ring of 16 slots, raising, reading, marks
 * and suspension of recording.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/err/err_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/thread_stop.h"
#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"

namespace {

using Slot = err_state_st::Slot;

/* Enough for any ordinary message; trimmed to the printed length afterwards. */
constexpr size_t max_data_size = 1024;
/* First buffer of ERR_add_error_vdata, and the slack added when it grows. */
constexpr int add_data_initial = 81;
// With 81 bytes holding 70 characters, appending a 15-character argument gives length 85, which is
// at least 81, so the buffer grows to 85 + 20 = 105 bytes.
constexpr int add_data_slack = 20;

// key_once, key_made and state_key are shared by all threads; only the value stored under
// state_key is per thread.
constinit CRYPTO_ONCE key_once = CRYPTO_ONCE_STATIC_INIT;
constinit bool key_made = false;
constinit CRYPTO_THREAD_LOCAL state_key = 0;

/* Stored under the key while a state is being made or recording is shelved. */
ERR_THREAD_STATE *sentinel()
{
    // The value is only ever compared against, never dereferenced.
    return reinterpret_cast<ERR_THREAD_STATE *>(static_cast<intptr_t>(-1));
}

constexpr int ring_prev(int i)
{
    // The ring runs from just after bottom up to top; bottom itself holds no record, so bottom ==
    // top means an empty queue.
    return i > 0 ? i - 1 : KVD_ERR_NUM_ERRORS - 1;
}

// With 16 slots, ring_next(15) wraps to 0.
constexpr int ring_next(int i)
{
    return (i + 1) % KVD_ERR_NUM_ERRORS;
}

void clear_data(Slot &s, bool deallocate)
{
    // The slot frees its text only when it owns it (ERR_TXT_MALLOCED); a caller's text is dropped
    // without freeing.
    if ((s.data_flags & ERR_TXT_MALLOCED) != 0) {
        if (deallocate) {
            KORVID_free(s.data);
            s.data = nullptr;
            s.data_size = 0;
            s.data_flags = 0;
        } else if (s.data != nullptr) {
            /* The buffer stays for the next record raised in this slot. */
            s.data[0] = '\0';
            // ERR_TXT_STRING is dropped, but the ownership bit stays so a later set_data or
            // clear_data still frees the buffer.
            s.data_flags = ERR_TXT_MALLOCED;
        }
    } else {
        s.data = nullptr;
        s.data_size = 0;
        s.data_flags = 0;
    }
}

// set_data takes ownership of data according to flags and releases the slot's previous owned
// buffer first. Callers that detached the old buffer zero data_flags beforehand, so it is not
// freed twice.
void set_data(Slot &s, char *data, size_t size, int flags)
{
    if ((s.data_flags & ERR_TXT_MALLOCED) != 0)
        KORVID_free(s.data);
    s.data = data;
    s.data_size = size;
    s.data_flags = flags;
}

void clear_slot(Slot &s, bool deallocate)
{
    clear_data(s, deallocate);
    s.marks = 0;
    s.flags = 0;
    s.code = 0;
    // A line of -1 marks a slot with no debug location.
    s.line = -1;
    KORVID_free(s.file);
    s.file = nullptr;
    KORVID_free(s.func);
    s.func = nullptr;
}

/* Copies are kept so the texts outlive a module that raised the error. */
char *copy_text(const char *text)
{
    // Null and empty texts are both stored as nullptr, and the getters turn that back into "".
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    return KORVID_strdup(text);
}

void state_free(ERR_THREAD_STATE *es)
{
    if (es == nullptr)
        return;
    for (Slot &s : es->slots)
        clear_slot(s, true);
    KORVID_free(es);
}

/* Thread-stop handler: the queue dies with its thread. */
void delete_thread_state(void *)
{
    // The entry is cleared before the state is freed, so nothing later finds a freed pointer under
    // the key.
    auto *es = static_cast<ERR_THREAD_STATE *>(CRYPTO_THREAD_get_local(&state_key));
    // The sentinel is no allocation and must not reach state_free.
    if (es == nullptr || es == sentinel())
        return;
    CRYPTO_THREAD_set_local(&state_key, nullptr);
    state_free(es);
}

void make_key()
{
    // key_made records whether the key exists, since run_once gives no result of its own.
    key_made = CRYPTO_THREAD_init_local(&state_key, nullptr) != 0;
}

/* Base initialisation and the key; shared by the state lookup and shelving. */
bool key_ready()
{
    if (!KORVID_init_crypto(INIT_OPT_BASE_ONLY, nullptr))
        return false;
    // After err_cleanup_key, key_once has already run while key_made is false, so every later
    // lookup fails.
    return CRYPTO_THREAD_run_once(&key_once, make_key) && key_made;
}

enum class Take { get, peek_first, peek_last };

// Reads the oldest record (get, peek_first) or the newest (peek_last). Only get consumes it:
// bottom moves onto that slot, making it the new empty bottom. Its file, func and data stay in
// place, so the returned pointers last until that slot is cleared.
unsigned long get_error_values(Take take, const char **file, int *line, const char **func, const char **data,
                               int *flags)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return 0;

    /* Records cleared in constant time are dropped here, where timing does not matter. */
    while (es->bottom != es->top) {
        // Flagged records are trimmed only from the two ends; a flagged record between unflagged
        // ones stays until it reaches an end.
        if ((es->slots[es->top].flags & KVD_ERR_FLAG_CLEAR) != 0) {
            clear_slot(es->slots[es->top], false);
            es->top = ring_prev(es->top);
            continue;
        }
        // The oldest record sits one past bottom, because the bottom slot is always empty.
        int first = ring_next(es->bottom);
        if ((es->slots[first].flags & KVD_ERR_FLAG_CLEAR) != 0) {
            es->bottom = first;
            clear_slot(es->slots[first], false);
            continue;
        }
        break;
    }
    // An empty queue, or one holding only flagged records, reports code 0.
    if (es->bottom == es->top)
        return 0;

    int i = take == Take::peek_last ? es->top : ring_next(es->bottom);
    Slot &s = es->slots[i];
    unsigned long ret = s.code;
    if (take == Take::get) {
        es->bottom = i;
        // Zeroing the code keeps the consumed slot from reading as a record.
        s.code = 0;
    }

    if (file != nullptr)
        *file = s.file != nullptr ? s.file : "";
    if (line != nullptr)
        *line = s.line;
    if (func != nullptr)
        *func = s.func != nullptr ? s.func : "";
    if (flags != nullptr)
        *flags = s.data_flags;
    // When get is called without a data out-pointer, nobody can read the text, so it is emptied
    // now and its buffer is kept for reuse.
    if (data == nullptr) {
        if (take == Take::get)
            clear_data(s, false);
    } else {
        *data = s.data;
        // Callers always receive a string; when there is no text, flags are reported as 0 so an
        // empty "" is never taken as owned.
        if (*data == nullptr) {
            *data = "";
            if (flags != nullptr)
                *flags = 0;
        }
    }
    return ret;
}

} // namespace

namespace kvd {

// Returns nullptr while the key is unusable, while the state is being created or shelved, and on
// allocation failure. In each of these cases raising records nothing.
ERR_THREAD_STATE *err_get_state()
{
    int saved_errno = errno;
    // The thread-local lookups and allocations below may change errno, and callers often raise an
    // error right after a failing system call whose errno they still need.
    auto restore = kvd::scope_exit([saved_errno] { errno = saved_errno; });

    if (!key_ready())
        return nullptr;

    // Three outcomes: the sentinel means the state is being made or is shelved, a real pointer is
    // returned as is, and nullptr leads to creation.
    auto *es = static_cast<ERR_THREAD_STATE *>(CRYPTO_THREAD_get_local(&state_key));
    if (es == sentinel())
        return nullptr;
    if (es != nullptr)
        return es;

    /* The sentinel stops a raise from inside the creation below from recursing. */
    if (!CRYPTO_THREAD_set_local(&state_key, sentinel()))
        return nullptr;
    // Zeroed memory gives top == bottom == 0, an empty queue.
    es = static_cast<ERR_THREAD_STATE *>(KORVID_zalloc(sizeof(ERR_THREAD_STATE)));
    if (es == nullptr) {
        // The key is reset to nullptr rather than left at the sentinel, so a later call can try
        // again.
        CRYPTO_THREAD_set_local(&state_key, nullptr);
        return nullptr;
    }
    // Registers delete_thread_state to free this queue when the thread stops.
    if (!kvd_init_thread_start(nullptr, nullptr, delete_thread_state)
        || !CRYPTO_THREAD_set_local(&state_key, es)) {
        state_free(es);
        CRYPTO_THREAD_set_local(&state_key, nullptr);
        return nullptr;
    }
    /* Texts are a convenience: a queue without them still records codes. */
    (void)KORVID_init_crypto(INIT_OPT_ERROR_STRINGS, nullptr);
    // The result of the error-strings initialisation above is ignored, and it runs only once the
    // state is stored.
    return es;
}

void err_cleanup_key()
{
    // The cleanup call runs only if make_key succeeded. key_once is not reset, so the key is not
    // made again.
    if (key_made)
        CRYPTO_THREAD_cleanup_local(&state_key);
    key_made = false;
}

} // namespace kvd

extern "C" {

KORVID_API ERR_THREAD_STATE *ERR_get_state(void)
{
    return kvd::err_get_state();
}

// Both remove functions do nothing; each queue is freed by delete_thread_state when its thread
// stops.
KORVID_API void ERR_remove_thread_state(void *) {}

KORVID_API void ERR_remove_state(unsigned long) {}

// ERR_new opens a fresh record; ERR_set_debug, ERR_vset_error and the data setters all write to
// the top slot, so without ERR_new first they overwrite the newest record.
KORVID_API void ERR_new(void)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return;
    es->top = ring_next(es->top);
    // With 16 slots at most 15 records fit. For example, with bottom 0 and top 15, top wraps to 0,
    // bottom moves to 1, and slot 0 becomes the newest record.
    if (es->top == es->bottom)
        es->bottom = ring_next(es->bottom); /* the oldest record is overwritten */
    // Clearing keeps any owned text buffer for reuse by the record raised here.
    clear_slot(es->slots[es->top], false);
}

KORVID_API void ERR_set_debug(const char *file, int line, const char *func)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return;
    Slot &s = es->slots[es->top];
    // Earlier copies are freed first, so calling this twice on one record does not leak.
    KORVID_free(s.file);
    s.file = copy_text(file);
    s.line = line;
    KORVID_free(s.func);
    s.func = copy_text(func);
}

KORVID_API void ERR_vset_error(int lib, int reason, const char *fmt, va_list args)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return;
    // The system library stores the raw reason under ERR_SYSTEM_FLAG instead of packing it; all
    // other libraries go through ERR_PACK with a zero function field.
    Slot &s = es->slots[es->top];

    char *buf = nullptr;
    size_t buf_size = 0;
    int flags = 0;
    if (fmt != nullptr) {
        /* Detached while formatting, so nothing called from here can free or reuse it. Only an
         * owned buffer can be reused: a caller's text must never reach realloc. */
        if ((s.data_flags & ERR_TXT_MALLOCED) != 0) {
            buf = s.data;
            buf_size = buf != nullptr ? s.data_size : 0;
        }
        s.data = nullptr;
        s.data_flags = 0;

        // Grows to 1024 bytes. If realloc fails, the old buffer and size are kept, possibly null.
        if (buf_size < max_data_size) {
            if (auto *grown = static_cast<char *>(KORVID_realloc(buf, max_data_size)); grown != nullptr) {
                buf = grown;
                buf_size = max_data_size;
            }
        }
        size_t printed = 0;
        if (buf != nullptr) {
            int n = BIO_vsnprintf(buf, buf_size, fmt, args);
            /* A cut text is still terminated: keep what fitted rather than nothing. */
            printed = n >= 0 ? static_cast<size_t>(n) : std::strlen(buf);
            buf[printed] = '\0';
        }
        if (auto *trimmed = static_cast<char *>(KORVID_realloc(buf, printed + 1)); trimmed != nullptr) {
            buf = trimmed;
            buf_size = printed + 1;
            buf[printed] = '\0';
        }
        if (buf != nullptr)
            flags = ERR_TXT_MALLOCED | ERR_TXT_STRING;
        else
            buf_size = 0;
    }

    // s.data is already detached when fmt is given, so this only empties the slot; without fmt, an
    // owned buffer is emptied but kept.
    clear_data(s, false);
    if (lib == ERR_LIB_SYS)
        s.code = static_cast<unsigned int>(ERR_SYSTEM_FLAG | static_cast<unsigned int>(reason));
    else
        s.code = ERR_PACK(lib, 0, reason);
    // set_data takes buf even when it is null with flags 0, leaving the record with no text.
    if (fmt != nullptr)
        set_data(s, buf, buf_size, flags);
}

KORVID_API void ERR_set_error(int lib, int reason, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ERR_vset_error(lib, reason, fmt, args);
    va_end(args);
}

KORVID_API void ERR_set_error_data(char *data, int flags)
{
    // Without a state the text is freed here, since the caller passed ownership and nothing else
    // would free it.
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr) {
        /* Ownership was handed over: with nowhere to keep the text, release it. */
        if ((flags & ERR_TXT_MALLOCED) != 0)
            KORVID_free(data);
        return;
    }
    Slot &s = es->slots[es->top];
    // Unlike ERR_new, the old owned buffer is released here rather than reused, because the caller
    // supplies its own.
    clear_data(s, true);
    set_data(s, data, data != nullptr ? std::strlen(data) + 1 : 0, flags);
}

// Appends num strings to the top record's text. Only an owned string buffer is extended; a
// caller's text or an empty slot is replaced by a new 81-byte buffer starting empty.
KORVID_API void ERR_add_error_vdata(int num, va_list args)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return;
    Slot &s = es->slots[es->top];
    constexpr int owned_text = ERR_TXT_MALLOCED | ERR_TXT_STRING;

    char *str;
    size_t size;
    bool reused = (s.data_flags & owned_text) == owned_text && s.data != nullptr;
    if (reused) {
        str = s.data;
        size = s.data_size;
        s.data = nullptr;
        s.data_flags = 0;
    } else {
        size = add_data_initial;
        str = static_cast<char *>(KORVID_malloc(size));
        if (str == nullptr)
            return;
        str[0] = '\0';
    }

    size_t base_len = std::strlen(str);
    size_t len = base_len;
    while (--num >= 0) {
        const char *arg = va_arg(args, const char *);
        // A null argument is appended as "<NULL>" rather than skipped.
        if (arg == nullptr)
            arg = "<NULL>";
        len += std::strlen(arg);
        // len now counts the text plus this argument, so growing to len + 20 leaves room for the
        // terminator and later appends.
        if (len >= size) {
            auto *grown = static_cast<char *>(KORVID_realloc(str, len + add_data_slack));
            if (grown == nullptr) {
                /* Drop only what this call added; an earlier text stays with its record. */
                if (reused) {
                    str[base_len] = '\0';
                    set_data(s, str, size, owned_text);
                } else {
                    KORVID_free(str);
                }
                return;
            }
            str = grown;
            size = len + add_data_slack;
        }
        // strlcat is bounded by size, so the terminator always fits.
        KORVID_strlcat(str, arg, size);
    }
    // In the reused case s.data is already detached; otherwise any owned buffer still in the slot
    // is released by set_data.
    clear_data(s, false);
    set_data(s, str, size, owned_text);
}

KORVID_API void ERR_add_error_data(int num, ...)
{
    va_list args;
    va_start(args, num);
    ERR_add_error_vdata(num, args);
    va_end(args);
}

// ERR_get_error and the other get functions consume the oldest record; the peek functions read the
// oldest or newest without changing the queue.
KORVID_API unsigned long ERR_get_error(void)
{
    return get_error_values(Take::get, nullptr, nullptr, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long ERR_get_error_line(const char **file, int *line)
{
    return get_error_values(Take::get, file, line, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long ERR_get_error_line_data(const char **file, int *line, const char **data, int *flags)
{
    return get_error_values(Take::get, file, line, nullptr, data, flags);
}

KORVID_API unsigned long ERR_get_error_all(const char **file, int *line, const char **func, const char **data,
                                           int *flags)
{
    return get_error_values(Take::get, file, line, func, data, flags);
}

KORVID_API unsigned long ERR_peek_error(void)
{
    return get_error_values(Take::peek_first, nullptr, nullptr, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long ERR_peek_error_line(const char **file, int *line)
{
    return get_error_values(Take::peek_first, file, line, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long ERR_peek_error_func(const char **func)
{
    return get_error_values(Take::peek_first, nullptr, nullptr, func, nullptr, nullptr);
}

KORVID_API unsigned long ERR_peek_error_data(const char **data, int *flags)
{
    return get_error_values(Take::peek_first, nullptr, nullptr, nullptr, data, flags);
}

KORVID_API unsigned long ERR_peek_error_all(const char **file, int *line, const char **func,
                                            const char **data, int *flags)
{
    return get_error_values(Take::peek_first, file, line, func, data, flags);
}

KORVID_API unsigned long ERR_peek_error_line_data(const char **file, int *line, const char **data, int *flags)
{
    return get_error_values(Take::peek_first, file, line, nullptr, data, flags);
}

KORVID_API unsigned long ERR_peek_last_error(void)
{
    return get_error_values(Take::peek_last, nullptr, nullptr, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long ERR_peek_last_error_line(const char **file, int *line)
{
    return get_error_values(Take::peek_last, file, line, nullptr, nullptr, nullptr);
}

KORVID_API unsigned long ERR_peek_last_error_func(const char **func)
{
    return get_error_values(Take::peek_last, nullptr, nullptr, func, nullptr, nullptr);
}

KORVID_API unsigned long ERR_peek_last_error_data(const char **data, int *flags)
{
    return get_error_values(Take::peek_last, nullptr, nullptr, nullptr, data, flags);
}

KORVID_API unsigned long ERR_peek_last_error_all(const char **file, int *line, const char **func,
                                                 const char **data, int *flags)
{
    return get_error_values(Take::peek_last, file, line, func, data, flags);
}

KORVID_API unsigned long ERR_peek_last_error_line_data(const char **file, int *line, const char **data,
                                                       int *flags)
{
    return get_error_values(Take::peek_last, file, line, nullptr, data, flags);
}

// Owned buffers are emptied but kept, and indices restart at 0.
KORVID_API void ERR_clear_error(void)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return;
    for (Slot &s : es->slots)
        clear_slot(s, false);
    es->top = es->bottom = 0;
}

KORVID_API int ERR_set_mark(void)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    // A mark needs a record to sit on, so marking an empty queue fails with 0.
    if (es == nullptr || es->bottom == es->top)
        return 0;
    // Marks are counted, so nested marks on the same record stack.
    es->slots[es->top].marks++;
    return 1;
}

KORVID_API int ERR_pop_to_mark(void)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return 0;
    // Removes records newer than the nearest marked one. If no record is marked, the whole queue
    // is emptied and 0 is returned.
    while (es->bottom != es->top && es->slots[es->top].marks == 0) {
        clear_slot(es->slots[es->top], false);
        es->top = ring_prev(es->top);
    }
    if (es->bottom == es->top)
        return 0;
    // One mark is used up; the marked record itself stays.
    es->slots[es->top].marks--;
    return 1;
}

KORVID_API int ERR_clear_last_mark(void)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return 0;
    int top = es->top;
    // Same search as ERR_pop_to_mark, but on a local index, so no record is removed.
    while (es->bottom != top && es->slots[top].marks == 0)
        top = ring_prev(top);
    if (es->bottom == top)
        return 0;
    es->slots[top].marks--;
    return 1;
}

int err_clear_last_constant_time(int clear)
{
    ERR_THREAD_STATE *es = kvd::err_get_state();
    if (es == nullptr)
        return 0;
    // The flag is chosen by a constant-time select, so the path taken does not depend on the
    // secret-dependent value of clear.
    auto is_zero = kvd::ct_eq<unsigned int>(static_cast<unsigned int>(clear), 0u);
    auto flag = kvd::ct_select<unsigned int>(is_zero, 0u, KVD_ERR_FLAG_CLEAR);
    Slot &s = es->slots[es->top];
    s.flags |= static_cast<int>(flag);
    // Returns nonzero when the newest slot is flagged, whether by this call or an earlier one;
    // get_error_values drops flagged records later.
    return s.flags & KVD_ERR_FLAG_CLEAR;
}

int err_shelve_state(void **saved)
{
    int saved_errno = errno;
    auto restore = kvd::scope_exit([saved_errno] { errno = saved_errno; });

    if (!key_ready())
        return 0;
    *saved = CRYPTO_THREAD_get_local(&state_key);
    // With the sentinel stored, every lookup returns nullptr, so errors raised before
    // err_unshelve_state are not recorded and no new state is made. *saved may be nullptr, a
    // state, or the sentinel.
    return CRYPTO_THREAD_set_local(&state_key, sentinel());
}

void err_unshelve_state(void *saved)
{
    // If the saved value was the sentinel, the sentinel stays in place and the outer shelving's
    // restore puts back the real state.
    if (saved != sentinel())
        CRYPTO_THREAD_set_local(&state_key, saved);
}

} // extern "C"
