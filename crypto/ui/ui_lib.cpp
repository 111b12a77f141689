// SPDX-License-Identifier: Apache-2.0
/*
 * UI objects: the prompt list, recording replies, and running the prompts
 * through a method.
 */
#include <atomic>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>
#include <korvid/ui.h>

#include "crypto/internal/err.h"
#include "crypto/ui/ui_local.h"

namespace {

// The process-wide default method. NULL here makes UI_get_default_method fall back to UI_Korvid().
// Because it is stored and loaded atomically, a concurrent set and get see either the old table or
// the new one.
constinit std::atomic<const UI_METH_TABLE *> default_method{nullptr};

// Stack element destructor. The record itself is always freed, but its four texts only when
// ui_string_owns_texts marks them as copies. Borrowed caller strings are left alone.
void free_string(void *p)
{
    auto *uis = static_cast<UI_STRING *>(p);
    if (uis == nullptr)
        return;
    if ((uis->flags & ui_string_owns_texts) != 0) {
        KORVID_free(const_cast<char *>(uis->out_string));
        KORVID_free(const_cast<char *>(uis->action_desc));
        KORVID_free(const_cast<char *>(uis->ok_chars));
        KORVID_free(const_cast<char *>(uis->cancel_chars));
    }
    KORVID_free(uis);
}

/* A prompt record, or NULL with the reason raised (a missing prompt or result buffer). */
UI_STRING *new_string(UI *ui, const char *prompt, int input_flags, enum UI_string_types type,
                      char *result_buf)
{
    if (ui == nullptr || prompt == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    // Info and error records carry no reply, so only prompt, verify and boolean types need a
    // result buffer.
    if ((type == UIT_PROMPT || type == UIT_VERIFY || type == UIT_BOOLEAN) && result_buf == nullptr) {
        KVD_RAISE(ERR_LIB_UI, UI_R_NO_RESULT_BUFFER);
        return nullptr;
    }
    // The zeroed allocation leaves flags, result_len and the type-specific fields at 0 or NULL
    // until the caller fills them.
    auto *uis = static_cast<UI_STRING *>(KORVID_zalloc(sizeof(UI_STRING)));
    if (uis == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    uis->type = type;
    uis->out_string = prompt;
    uis->input_flags = input_flags;
    uis->result_buf = result_buf;
    return uis;
}

/* Appends the record: the new number of prompts, or -1 (the record freed). */
int append(UI *ui, UI_STRING *uis)
{
    // The stack is made on the first append. On any failure the record is freed here, owned texts
    // included, so callers must not free it again.
    if (ui->strings == nullptr && (ui->strings = KORVID_sk_new_null()) == nullptr) {
        free_string(uis);
        return -1;
    }
    const int n = KORVID_sk_push(ui->strings, uis);
    // KORVID_sk_push reports failure as 0 or less. A positive value is the count, for example 1
    // for the first prompt, which UI_get0_result reaches as index 0.
    if (n <= 0) {
        free_string(uis);
        return -1;
    }
    return n;
}

int add_string(UI *ui, const char *prompt, int flags, enum UI_string_types type, char *result_buf,
               int minsize, int maxsize, const char *test_buf, bool owned)
{
    UI_STRING *uis = new_string(ui, prompt, flags, type, result_buf);
    // No record was made, so an owned prompt copy would otherwise leak. Borrowed prompts stay with
    // the caller.
    if (uis == nullptr) {
        if (owned)
            KORVID_free(const_cast<char *>(prompt));
        return -1;
    }
    // Set after new_string, which takes no flags, and before append, so a failed append still
    // frees the copies.
    uis->flags = owned ? ui_string_owns_texts : 0;
    uis->result_minsize = minsize;
    uis->result_maxsize = maxsize;
    uis->test_buf = test_buf;
    return append(ui, uis);
}

/* A copy of s (NULL stays NULL); false with "malloc failure". */
bool copy(const char *s, char **out)
{
    *out = nullptr;
    // *out is cleared first, so a caller can free every output slot after a failure, whether or
    // not it was filled.
    if (s == nullptr)
        return true;
    if ((*out = KORVID_strdup(s)) == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        return false;
    }
    return true;
}

/* The test buffer of a verify prompt is another prompt's result, filled later: it is never copied. */
int dup_string(UI *ui, const char *prompt, int flags, enum UI_string_types type, char *result_buf,
               int minsize, int maxsize, const char *test_buf)
{
    // A NULL prompt copies to NULL and then fails in new_string with the null-parameter reason.
    char *p = nullptr;
    if (!copy(prompt, &p))
        return -1;
    return add_string(ui, p, flags, type, result_buf, minsize, maxsize, test_buf, true);
}

int add_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                const char *cancel_chars, int flags, char *result_buf, bool owned)
{
    UI_STRING *uis = nullptr;
    // A missing ok or cancel set leaves uis NULL, which sends it through the same cleanup as a
    // failed record.
    if (ok_chars == nullptr || cancel_chars == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
    } else {
        for (const char *p = ok_chars; *p != '\0'; p++) {
            if (std::strchr(cancel_chars, *p) != nullptr)
                KVD_RAISE(ERR_LIB_UI, UI_R_COMMON_OK_AND_CANCEL_CHARACTERS);
        }
        uis = new_string(ui, prompt, flags, UIT_BOOLEAN, result_buf);
    }
    if (uis == nullptr) {
        if (owned) {
            // With owned copies each of the four texts is freed, since no record took them.
            for (const char *t : {prompt, action_desc, ok_chars, cancel_chars})
                KORVID_free(const_cast<char *>(t));
        }
        return -1;
    }
    uis->flags = owned ? ui_string_owns_texts : 0;
    uis->action_desc = action_desc;
    uis->ok_chars = ok_chars;
    uis->cancel_chars = cancel_chars;
    return append(ui, uis);
}

UI_STRING *string_at(UI *ui, int i)
{
    // Indexes are 0-based against the current number of prompts. Out of range on either side
    // raises a distinct reason and returns NULL.
    if (i < 0) {
        KVD_RAISE(ERR_LIB_UI, UI_R_INDEX_TOO_SMALL);
        return nullptr;
    }
    if (i >= KORVID_sk_num(ui->strings)) {
        KVD_RAISE(ERR_LIB_UI, UI_R_INDEX_TOO_LARGE);
        return nullptr;
    }
    return static_cast<UI_STRING *>(KORVID_sk_value(ui->strings, i));
}

/* Writes one line of the error queue as an error prompt. */
int print_error(const char *str, size_t, void *u)
{
    UI *ui = static_cast<UI *>(u);
    // A temporary error record on the stack, handed only to the method's writer. It is never added
    // to the prompt list.
    UI_STRING uis = {};
    uis.type = UIT_ERROR;
    uis.out_string = str;
    // Returns 0 when the method's writer reports failure, and 1 otherwise, including when the
    // method has no writer.
    if (ui->meth->ui_write_string != nullptr && ui->meth->ui_write_string(ui, &uis) <= 0)
        return 0;
    return 1;
}

} // namespace

extern "C" {

KORVID_API UI *UI_new(void)
{
    return UI_new_method(nullptr);
}

KORVID_API UI *UI_new_method(const UI_METH_TABLE *method)
{
    // Zeroed, so strings, user_data and flags start empty. The stack itself is made by the first
    // added prompt.
    auto *ui = static_cast<UI *>(KORVID_zalloc(sizeof(UI)));
    if (ui == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    ui->lock = CRYPTO_THREAD_lock_new();
    if (ui->lock == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        KORVID_free(ui);
        return nullptr;
    }
    // The method is chosen in order: the argument, then the process default, then the null method.
    // This way ui->meth starts non-NULL.
    if (method == nullptr)
        method = UI_get_default_method();
    if (method == nullptr)
        method = UI_null();
    ui->meth = method;
    // On failure the lock and the object are released. No reason is raised here.
    if (CRYPTO_new_ex_data(CRYPTO_EX_INDEX_UI, ui, &ui->ex_data) == 0) {
        CRYPTO_THREAD_lock_free(ui->lock);
        KORVID_free(ui);
        return nullptr;
    }
    return ui;
}

KORVID_API void UI_free(UI *ui)
{
    if (ui == nullptr)
        return;
    // User data is destroyed only when the UI made the copy through UI_dup_user_data. Data added
    // with UI_add_user_data belongs to the caller.
    if ((ui->flags & ui_flag_dupl_data) != 0 && ui->meth->ui_destroy_data != nullptr)
        ui->meth->ui_destroy_data(ui, ui->user_data);
    // Each prompt record goes through free_string, so only copied texts are freed.
    KORVID_sk_pop_free(ui->strings, free_string);
    CRYPTO_free_ex_data(CRYPTO_EX_INDEX_UI, ui, &ui->ex_data);
    CRYPTO_THREAD_lock_free(ui->lock);
    KORVID_free(ui);
}

KORVID_API int UI_add_input_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                   int maxsize)
{
    return add_string(ui, prompt, flags, UIT_PROMPT, result_buf, minsize, maxsize, nullptr, false);
}

KORVID_API int UI_dup_input_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                   int maxsize)
{
    return dup_string(ui, prompt, flags, UIT_PROMPT, result_buf, minsize, maxsize, nullptr);
}

KORVID_API int UI_add_verify_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                    int maxsize, const char *test_buf)
{
    return add_string(ui, prompt, flags, UIT_VERIFY, result_buf, minsize, maxsize, test_buf, false);
}

KORVID_API int UI_dup_verify_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                    int maxsize, const char *test_buf)
{
    return dup_string(ui, prompt, flags, UIT_VERIFY, result_buf, minsize, maxsize, test_buf);
}

KORVID_API int UI_add_input_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                                    const char *cancel_chars, int flags, char *result_buf)
{
    return add_boolean(ui, prompt, action_desc, ok_chars, cancel_chars, flags, result_buf, false);
}

KORVID_API int UI_dup_input_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                                    const char *cancel_chars, int flags, char *result_buf)
{
    char *texts[4] = {};
    const char *src[4] = {prompt, action_desc, ok_chars, cancel_chars};
    for (int i = 0; i < 4; i++) {
        if (!copy(src[i], &texts[i])) {
            for (char *t : texts)
                KORVID_free(t);
            return -1;
        }
    }
    return add_boolean(ui, texts[0], texts[1], texts[2], texts[3], flags, result_buf, true);
}

// Info and error records take no reply buffer or size limits, so NULL and 0 fill those arguments.
KORVID_API int UI_add_info_string(UI *ui, const char *text)
{
    return add_string(ui, text, 0, UIT_INFO, nullptr, 0, 0, nullptr, false);
}

KORVID_API int UI_dup_info_string(UI *ui, const char *text)
{
    return dup_string(ui, text, 0, UIT_INFO, nullptr, 0, 0, nullptr);
}

KORVID_API int UI_add_error_string(UI *ui, const char *text)
{
    return add_string(ui, text, 0, UIT_ERROR, nullptr, 0, 0, nullptr, false);
}

KORVID_API int UI_dup_error_string(UI *ui, const char *text)
{
    return dup_string(ui, text, 0, UIT_ERROR, nullptr, 0, 0, nullptr);
}

// A method's prompt constructor takes over entirely. Otherwise the result is a KORVID_malloc
// string the caller frees, or NULL when phrase_desc is NULL.
KORVID_API char *UI_construct_prompt(UI *ui, const char *phrase_desc, const char *object_name)
{
    if (ui != nullptr && ui->meth->ui_construct_prompt != nullptr)
        return ui->meth->ui_construct_prompt(ui, phrase_desc, object_name);
    if (phrase_desc == nullptr)
        return nullptr;
    static constexpr char prompt1[] = "Enter ";
    static constexpr char prompt2[] = " for ";
    static constexpr char prompt3[] = ":";
    // sizeof(prompt3) counts the terminator, so len already includes it. Example: "pass phrase"
    // and "key.pem" give 6 + 11 + 2 + 5 + 7 = 31, which is the 30 characters of "Enter pass phrase
    // for key.pem:" plus the terminator.
    size_t len = sizeof(prompt1) - 1 + std::strlen(phrase_desc) + sizeof(prompt3);
    if (object_name != nullptr)
        len += sizeof(prompt2) - 1 + std::strlen(object_name);
    auto *prompt = static_cast<char *>(KORVID_malloc(len));
    if (prompt == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    std::strcpy(prompt, prompt1);
    std::strcat(prompt, phrase_desc);
    if (object_name != nullptr) {
        std::strcat(prompt, prompt2);
        std::strcat(prompt, object_name);
    }
    std::strcat(prompt, prompt3);
    return prompt;
}

// Previous data made by UI_dup_user_data is destroyed here and NULL is returned. Otherwise the old
// pointer goes back to the caller, who still owns it. The duplicated flag is cleared either way,
// so the new data is treated as the caller's.
KORVID_API void *UI_add_user_data(UI *ui, void *user_data)
{
    void *old = ui->user_data;
    if ((ui->flags & ui_flag_dupl_data) != 0) {
        ui->meth->ui_destroy_data(ui, old);
        old = nullptr;
    }
    ui->flags &= ~ui_flag_dupl_data;
    ui->user_data = user_data;
    return old;
}

KORVID_API int UI_dup_user_data(UI *ui, void *user_data)
{
    // Both hooks are required: the copy is made with one and later released by UI_free or
    // UI_add_user_data with the other.
    if (ui->meth->ui_duplicate_data == nullptr || ui->meth->ui_destroy_data == nullptr) {
        KVD_RAISE(ERR_LIB_UI, UI_R_USER_DATA_DUPLICATION_UNSUPPORTED);
        return -1;
    }
    void *copy = ui->meth->ui_duplicate_data(ui, user_data);
    if (copy == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    (void)UI_add_user_data(ui, copy);
    // Set after UI_add_user_data, which clears the flag, so the UI owns the copy it just stored.
    ui->flags |= ui_flag_dupl_data;
    return 0;
}

KORVID_API void *UI_get0_user_data(UI *ui)
{
    return ui->user_data;
}

// Gives a reply only for input and verify prompts. Boolean and message records give NULL.
KORVID_API const char *UI_get0_result(UI *ui, int i)
{
    UI_STRING *uis = string_at(ui, i);
    return uis != nullptr ? UI_get0_result_string(uis) : nullptr;
}

KORVID_API int UI_get_result_length(UI *ui, int i)
{
    UI_STRING *uis = string_at(ui, i);
    return uis != nullptr ? UI_get_result_string_length(uis) : -1;
}

KORVID_API int UI_process(UI *ui)
{
    // ok ends as 0 on success, -1 on failure with a processing error raised naming state, or -2
    // when a flusher or reader returned -1, which raises nothing here.
    const char *state = "processing";
    int ok = -1;
    // Cleared on each run, so a mismatch from an earlier run does not fail this one.
    ui->verify_failed = false;
    // The prompt count is read once, before any hook runs.
    const int n = KORVID_sk_num(ui->strings);

    // Every exit after this point goes through err, so the closer runs even when opening fails.
    if (ui->meth->ui_open_session != nullptr && ui->meth->ui_open_session(ui) <= 0) {
        state = "opening session";
        goto err;
    }
    if ((ui->flags & ui_flag_print_errors) != 0)
        ERR_print_errors_cb(print_error, ui);
    // All prompts are written before the flush and before any reply is read.
    for (int i = 0; i < n; i++) {
        if (ui->meth->ui_write_string != nullptr
            && ui->meth->ui_write_string(ui, static_cast<UI_STRING *>(KORVID_sk_value(ui->strings, i)))
                   <= 0) {
            state = "writing strings";
            goto err;
        }
    }
    if (ui->meth->ui_flush != nullptr) {
        // A flusher result of -1 means abort: the result is -2, no processing error is raised, and
        // the UI is marked not redoable. A result of 0 is an ordinary failure, and other values go
        // on.
        switch (ui->meth->ui_flush(ui)) {
        case -1:
            ui->flags &= ~ui_flag_redoable;
            ok = -2;
            goto err;
        case 0:
            state = "flushing";
            goto err;
        default:
            break;
        }
    }
    for (int i = 0; i < n; i++) {
        // Without a reader the prompts are only written, and processing succeeds.
        if (ui->meth->ui_read_string == nullptr)
            break;
        switch (ui->meth->ui_read_string(ui, static_cast<UI_STRING *>(KORVID_sk_value(ui->strings, i)))) {
        case -1:
            ui->flags &= ~ui_flag_redoable;
            ok = -2;
            goto err;
        case 0:
            state = "reading strings";
            goto err;
        default:
            break;
        }
        /* A mismatched verification fails here whichever method recorded it. */
        if (ui->verify_failed) {
            state = "reading strings";
            goto err;
        }
    }
    state = nullptr;
    ok = 0;
err:
    // A closer failure turns even a successful run into -1. state keeps an earlier step's name if
    // one had already failed.
    if (ui->meth->ui_close_session != nullptr && ui->meth->ui_close_session(ui) <= 0) {
        if (state == nullptr)
            state = "closing session";
        ok = -1;
    }
    // Example: a reader returning 0 on the second prompt gives -1 with "while reading strings". A
    // flusher returning -1 gives -2 with nothing raised, unless the closer also fails.
    if (ok == -1)
        KVD_RAISE_DATA(ERR_LIB_UI, UI_R_PROCESSING_ERROR, "while %s", state);
    return ok;
}

KORVID_API int UI_ctrl(UI *ui, int cmd, long i, void *, void (*)(void))
{
    if (ui == nullptr) {
        KVD_RAISE(ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    switch (cmd) {
    // Returns the previous setting as 0 or 1. Any nonzero i turns on printing of queued errors at
    // the start of UI_process.
    case UI_CTRL_PRINT_ERRORS: {
        const int save = (ui->flags & ui_flag_print_errors) != 0;
        if (i != 0)
            ui->flags |= ui_flag_print_errors;
        else
            ui->flags &= ~ui_flag_print_errors;
        return save;
    }
    // The redoable bit is set only by UI_set_result_ex, after a reply of the wrong length.
    case UI_CTRL_IS_REDOABLE:
        return (ui->flags & ui_flag_redoable) != 0;
    default:
        KVD_RAISE(ERR_LIB_UI, UI_R_UNKNOWN_CONTROL_COMMAND);
        return -1;
    }
}

KORVID_API int UI_set_ex_data(UI *r, int idx, void *arg)
{
    return CRYPTO_set_ex_data(&r->ex_data, idx, arg);
}

KORVID_API void *UI_get_ex_data(const UI *r, int idx)
{
    return CRYPTO_get_ex_data(&r->ex_data, idx);
}

KORVID_API void UI_set_default_method(const UI_METH_TABLE *meth)
{
    // Storing NULL brings back the UI_Korvid() fallback in UI_get_default_method.
    default_method.store(meth);
}

KORVID_API const UI_METH_TABLE *UI_get_default_method(void)
{
    const UI_METH_TABLE *m = default_method.load();
    return m != nullptr ? m : UI_Korvid();
}

KORVID_API const UI_METH_TABLE *UI_get_method(UI *ui)
{
    return ui->meth;
}

// Returns the new table, not the previous one.
KORVID_API const UI_METH_TABLE *UI_set_method(UI *ui, const UI_METH_TABLE *meth)
{
    ui->meth = meth;
    return ui->meth;
}

KORVID_API enum UI_string_types UI_get_string_type(UI_STRING *uis)
{
    return uis->type;
}

KORVID_API int UI_get_input_flags(UI_STRING *uis)
{
    return uis->input_flags;
}

KORVID_API const char *UI_get0_output_string(UI_STRING *uis)
{
    return uis->out_string;
}

// This and the accessors below give a field only for the record types that use it, and NULL or -1
// for the rest.
KORVID_API const char *UI_get0_action_string(UI_STRING *uis)
{
    return uis->type == UIT_BOOLEAN ? uis->action_desc : nullptr;
}

KORVID_API const char *UI_get0_result_string(UI_STRING *uis)
{
    return uis->type == UIT_PROMPT || uis->type == UIT_VERIFY ? uis->result_buf : nullptr;
}

KORVID_API int UI_get_result_string_length(UI_STRING *uis)
{
    return uis->type == UIT_PROMPT || uis->type == UIT_VERIFY ? static_cast<int>(uis->result_len) : -1;
}

KORVID_API const char *UI_get0_test_string(UI_STRING *uis)
{
    return uis->type == UIT_VERIFY ? uis->test_buf : nullptr;
}

KORVID_API int UI_get_result_minsize(UI_STRING *uis)
{
    return uis->type == UIT_PROMPT || uis->type == UIT_VERIFY ? uis->result_minsize : -1;
}

KORVID_API int UI_get_result_maxsize(UI_STRING *uis)
{
    return uis->type == UIT_PROMPT || uis->type == UIT_VERIFY ? uis->result_maxsize : -1;
}

KORVID_API int UI_set_result(UI *ui, UI_STRING *uis, const char *result)
{
    // The length is taken with strlen, so result must be NUL-terminated.
    return UI_set_result_ex(ui, uis, result, static_cast<int>(std::strlen(result)));
}

KORVID_API int UI_set_result_ex(UI *ui, UI_STRING *uis, const char *result, int len)
{
    // Cleared first, so only a reply of the wrong size leaves the UI redoable.
    ui->flags &= ~ui_flag_redoable;
    switch (uis->type) {
    case UIT_PROMPT:
    case UIT_VERIFY:
        // Example: with sizes 4 to 8, a reply of 3 raises "result too small" and sets redoable,
        // and a reply of 9 raises "result too large".
        if (len < uis->result_minsize || len > uis->result_maxsize) {
            KVD_RAISE_DATA(ERR_LIB_UI,
                           len < uis->result_minsize ? UI_R_RESULT_TOO_SMALL : UI_R_RESULT_TOO_LARGE,
                           "You must type in %d to %d characters", uis->result_minsize, uis->result_maxsize);
            ui->flags |= ui_flag_redoable;
            return -1;
        }
        if (uis->result_buf == nullptr) {
            KVD_RAISE(ERR_LIB_UI, UI_R_NO_RESULT_BUFFER);
            return -1;
        }
        // len is at most result_maxsize here and a terminator goes at index len, so the buffer
        // must hold result_maxsize + 1 bytes.
        std::memcpy(uis->result_buf, result, static_cast<size_t>(len));
        uis->result_buf[len] = '\0';
        uis->result_len = static_cast<size_t>(len);
        // The reply is already stored when a verify check fails. The mismatch only sets
        // verify_failed and returns -1 without raising, and UI_process turns it into a failure
        // after the reader returns.
        if (uis->type == UIT_VERIFY
            && (uis->test_buf == nullptr || std::strlen(uis->test_buf) != static_cast<size_t>(len)
                || std::memcmp(uis->test_buf, result, static_cast<size_t>(len)) != 0)) {
            ui->verify_failed = true;
            return -1;
        }
        return 0;
    case UIT_BOOLEAN:
        if (uis->result_buf == nullptr) {
            KVD_RAISE(ERR_LIB_UI, UI_R_NO_RESULT_BUFFER);
            return -1;
        }
        // The first reply character found in either set decides, with ok checked first. It is
        // recorded as that set's first character. Example: ok "yY", cancel "nN" and reply "xY"
        // record 'y'. A reply with neither leaves '\0'.
        uis->result_buf[0] = '\0';
        for (const char *p = result; p < result + len && *p != '\0'; p++) {
            if (std::strchr(uis->ok_chars, *p) != nullptr) {
                uis->result_buf[0] = uis->ok_chars[0];
                break;
            }
            if (std::strchr(uis->cancel_chars, *p) != nullptr) {
                uis->result_buf[0] = uis->cancel_chars[0];
                break;
            }
        }
        return 0;
    // Info and error records store nothing.
    default:
        return 0;
    }
}

} // extern "C"
