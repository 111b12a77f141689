// SPDX-License-Identifier: Apache-2.0
/*
 * Passphrase helpers over the prompt layer: reading a passphrase (with a
 * verification), the stored passphrase prompt, and a method that asks a
 * passphrase callback instead of a person.
 */
#include <algorithm>
#include <cstring>
#include <pthread.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/ui.h>

#include "crypto/internal/err.h"
#include "crypto/ui/ui_local.h"

namespace {

// Caps the reply buffers in this file: the callback reader gets one byte more for its terminator,
// and longer requested lengths are clipped down to fit.
constexpr int pw_max = 1024;

// Guards stored_prompt, so setting, reading and copying the prompt never overlap.
constinit pthread_mutex_t prompt_lock = PTHREAD_MUTEX_INITIALIZER;
// Holds at most 79 characters plus the terminator; a zero first byte means no prompt is stored.
constinit char stored_prompt[80] = {};

/* Holds the prompt lock for a scope. */
struct Prompt_guard {
    Prompt_guard() { pthread_mutex_lock(&prompt_lock); }
    ~Prompt_guard() { pthread_mutex_unlock(&prompt_lock); }
    Prompt_guard(const Prompt_guard &) = delete;
    Prompt_guard &operator=(const Prompt_guard &) = delete;
};

// Attached as extra data to a method made by UI_UTIL_wrap_read_pem_callback; rwflag is handed to
// cb unchanged on every read.
struct Pem_callback_data {
    pem_password_cb *cb;
    int rwflag;
};

// The slot index is registered once per process; callback_index stays -1 until then, and the
// wrapper refuses to build a method while it is negative.
constinit CRYPTO_ONCE index_once = CRYPTO_ONCE_STATIC_INIT;
constinit int callback_index = -1;

// When a method's extra data is duplicated, the pointer in *from_d is swapped for a fresh copy, so
// each method owns and frees its own record; a null record stays null, and a failed copy returns
// 0.
int dup_callback_data(EX_DATA_RECORD *, const EX_DATA_RECORD *, void **from_d, int, long, void *)
{
    auto *from = static_cast<Pem_callback_data *>(*from_d);
    if (from == nullptr)
        return 1;
    void *copy = KORVID_memdup(from, sizeof(*from));
    *from_d = copy;
    return copy != nullptr ? 1 : 0;
}

// Releases the record owned by the method being freed.
void free_callback_data(void *, void *ptr, EX_DATA_RECORD *, int, long, void *)
{
    KORVID_free(ptr);
}

// Registers the copy and free hooks so the record follows duplicated methods and goes away with
// its method.
void make_index()
{
    callback_index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI_METHOD, 0, nullptr, nullptr,
                                             dup_callback_data, free_callback_data);
}

// There is no terminal or other resource to open here.
int ui_open(UI *)
{
    return 1;
}

/*
 * Asks the callback for input and verify prompts alike, so that a verify
 * reply is compared with its original as on the terminal.
 */
int ui_read(UI *ui, UI_STRING *uis)
{
    // Only prompts and verify prompts reach the callback; booleans, info and error strings succeed
    // without doing anything.
    const enum UI_string_types type = UI_get_string_type(uis);
    if (type != UIT_PROMPT && type != UIT_VERIFY)
        return 1;
    const auto *data =
        static_cast<const Pem_callback_data *>(UI_method_get_ex_data(UI_get_method(ui), callback_index));
    // Fails when the method carries no record or the record has no callback.
    if (data == nullptr || data->cb == nullptr)
        return 0;
    char result[pw_max + 1];
    // The smaller of the prompt's limit and pw_max, so result, sized pw_max + 1, always has room
    // for the terminator.
    const int maxsize = std::min(UI_get_result_maxsize(uis), pw_max);
    const int len = data->cb(result, maxsize, data->rwflag, UI_get0_user_data(ui));
    // A zero or negative length from the callback is returned as it is.
    int ret = len;
    if (len > 0) {
        // The callback may report more than it was allowed; with maxsize 10 and len 15, only ten
        // bytes are kept and result[10] becomes the terminator.
        result[std::min(len, maxsize)] = '\0';
        ret = UI_set_result_ex(ui, uis, result, std::min(len, maxsize)) >= 0 ? 1 : 0;
    }
    // The whole buffer is wiped, whatever the outcome.
    KORVID_cleanse(result, sizeof(result));
    return ret;
}

// Info and error texts are dropped, since there is no person to show them to.
int ui_write(UI *, UI_STRING *)
{
    return 1;
}

int ui_close(UI *)
{
    return 1;
}

} // namespace

extern "C" {

// buf receives the reply and buff the verify reply, which is checked against buf; both are limited
// to size - 1 characters. The function returns 0 on success, -1 when size is not positive or no UI
// can be made, and otherwise the non-positive result of processing.
KORVID_API int UI_UTIL_read_pw(char *buf, char *buff, int size, const char *prompt, int verify)
{
    if (size <= 0)
        return -1;
    UI *ui = UI_new();
    if (ui == nullptr)
        return -1;
    // A negative result from adding a string skips processing.
    int ok = UI_add_input_string(ui, prompt, 0, buf, 0, size - 1);
    if (ok >= 0 && verify != 0)
        ok = UI_add_verify_string(ui, prompt, 0, buff, 0, size - 1, buf);
    if (ok >= 0)
        ok = UI_process(ui);
    UI_free(ui);
    // A positive UI_process result is mapped to 0; failures pass through.
    return ok > 0 ? 0 : ok;
}

KORVID_API int UI_UTIL_read_pw_string(char *buf, int length, const char *prompt, int verify)
{
    char scratch[pw_max];
    // Clipping to pw_max keeps the verify reply within scratch.
    if (length > pw_max)
        length = pw_max;
    const int ret = UI_UTIL_read_pw(buf, scratch, length, prompt, verify);
    KORVID_cleanse(scratch, sizeof(scratch));
    return ret;
}

KORVID_API UI_METH_TABLE *UI_UTIL_wrap_read_pem_callback(pem_password_cb *cb, int rwflag)
{
    // Fails when the index cannot be registered.
    if (CRYPTO_THREAD_run_once(&index_once, make_index) == 0 || callback_index < 0)
        return nullptr;
    UI_METH_TABLE *m = UI_create_method("PEM password callback wrapper");
    if (m == nullptr)
        return nullptr;
    auto *data = static_cast<Pem_callback_data *>(KORVID_zalloc(sizeof(Pem_callback_data)));
    // Any failed setup step frees both the record and the method. If the attach step fails, the
    // record was never attached, so freeing it here is its only release.
    if (data == nullptr || UI_method_set_opener(m, ui_open) < 0 || UI_method_set_reader(m, ui_read) < 0
        || UI_method_set_writer(m, ui_write) < 0 || UI_method_set_closer(m, ui_close) < 0
        || UI_method_set_ex_data(m, callback_index, data) == 0) {
        KORVID_free(data);
        UI_destroy_method(m);
        return nullptr;
    }
    // The record is already attached to the method, so filling it in now reaches the same memory
    // the reader will look up.
    data->cb = cb;
    data->rwflag = rwflag;
    return m;
}

// Null clears the stored prompt; longer prompts are cut to 79 characters. The function always
// returns 1.
KORVID_API int EVP_set_pw_prompt(const char *prompt)
{
    const Prompt_guard guard;
    if (prompt == nullptr) {
        stored_prompt[0] = '\0';
        return 1;
    }
    std::strncpy(stored_prompt, prompt, sizeof(stored_prompt) - 1);
    stored_prompt[sizeof(stored_prompt) - 1] = '\0';
    return 1;
}

// Returns null when no prompt is stored.
KORVID_API char *EVP_get_pw_prompt(void)
{
    const Prompt_guard guard;
    return stored_prompt[0] == '\0' ? nullptr : stored_prompt;
}

KORVID_API int EVP_read_pw_string_min(char *buf, int min, int len, const char *prompt, int verify)
{
    // A null prompt is replaced by a copy of the stored one, taken under the lock; an empty stored
    // prompt leaves prompt null.
    char prompt_copy[sizeof(stored_prompt)];
    if (prompt == nullptr) {
        const Prompt_guard guard;
        std::memcpy(prompt_copy, stored_prompt, sizeof(prompt_copy));
        prompt = prompt_copy[0] != '\0' ? prompt_copy : nullptr;
    }
    char verify_buf[pw_max];
    // Clipping len to pw_max - 1 lets verify_buf hold the verify reply and its terminator.
    if (len >= pw_max)
        len = pw_max - 1;
    UI *ui = UI_new();
    if (ui == nullptr)
        return -1;
    // min is the shortest reply accepted, for both strings.
    int ret = UI_add_input_string(ui, prompt, 0, buf, min, len);
    if (ret >= 0 && verify != 0)
        ret = UI_add_verify_string(ui, prompt, 0, verify_buf, min, len, buf);
    if (ret >= 0)
        ret = UI_process(ui);
    KORVID_cleanse(verify_buf, sizeof(verify_buf));
    UI_free(ui);
    // Unlike UI_UTIL_read_pw, the processing result is returned without mapping.
    return ret;
}

KORVID_API int EVP_read_pw_string(char *buf, int len, const char *prompt, int verify)
{
    // This form accepts replies of any length from zero up.
    return EVP_read_pw_string_min(buf, 0, len, prompt, verify);
}

} // extern "C"
