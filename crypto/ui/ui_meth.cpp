// SPDX-License-Identifier: Apache-2.0
/*
 * Method tables of one's own, their setters and getters, and the null method.
 */
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/ui.h>

#include "crypto/internal/err.h"
#include "crypto/ui/ui_local.h"

namespace {

// Returned by UI_null, and used by UI_new_method when no other method is found. With every hook
// NULL, UI_process writes and reads nothing and returns 0.
constinit UI_METH_TABLE ui_null_method = {
    const_cast<char *>("Korvid NULL UI"),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {nullptr, nullptr},
};

/* Stores value in the method's slot: 0, or -1 for a NULL method. */
template <class F>
int set_slot(UI_METH_TABLE *method, F UI_METH_TABLE::*slot, F value)
{
    // slot is a pointer to the member to write, so one template serves every setter whose function
    // type matches its slot.
    if (method == nullptr)
        return -1;
    method->*slot = value;
    return 0;
}

template <class F>
F get_slot(const UI_METH_TABLE *method, F UI_METH_TABLE::*slot)
{
    // A NULL method reads as having no hook.
    return method != nullptr ? method->*slot : nullptr;
}

} // namespace

extern "C" {

// One shared static table, handed out const. It must not be passed to UI_destroy_method, which
// frees its argument.
KORVID_API const UI_METH_TABLE *UI_null(void)
{
    return &ui_null_method;
}

KORVID_API UI_METH_TABLE *UI_create_method(const char *name)
{
    // The zeroed allocation leaves every hook NULL until a setter fills it.
    auto *m = static_cast<UI_METH_TABLE *>(KORVID_zalloc(sizeof(UI_METH_TABLE)));
    if (m == nullptr || (m->name = KORVID_strdup(name)) == nullptr
        || CRYPTO_new_ex_data(CRYPTO_EX_INDEX_UI_METHOD, m, &m->ex_data) == 0) {
        // m->name is NULL unless its copy succeeded, so freeing it covers every failing step. The
        // same reason is raised for any of them.
        if (m != nullptr)
            KORVID_free(m->name);
        KORVID_free(m);
        KVD_RAISE(ERR_LIB_UI, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    return m;
}

KORVID_API void UI_destroy_method(UI_METH_TABLE *ui_method)
{
    if (ui_method == nullptr)
        return;
    // Extra data is released while the name and the table are still valid.
    CRYPTO_free_ex_data(CRYPTO_EX_INDEX_UI_METHOD, ui_method, &ui_method->ex_data);
    KORVID_free(ui_method->name);
    KORVID_free(ui_method);
}

// Each setter below returns 0, or -1 for a NULL method, and replaces any hook stored before.
KORVID_API int UI_method_set_opener(UI_METH_TABLE *method, int (*opener)(UI *ui))
{
    return set_slot(method, &UI_METH_TABLE::ui_open_session, opener);
}

KORVID_API int UI_method_set_writer(UI_METH_TABLE *method, int (*writer)(UI *ui, UI_STRING *uis))
{
    return set_slot(method, &UI_METH_TABLE::ui_write_string, writer);
}

KORVID_API int UI_method_set_flusher(UI_METH_TABLE *method, int (*flusher)(UI *ui))
{
    return set_slot(method, &UI_METH_TABLE::ui_flush, flusher);
}

KORVID_API int UI_method_set_reader(UI_METH_TABLE *method, int (*reader)(UI *ui, UI_STRING *uis))
{
    return set_slot(method, &UI_METH_TABLE::ui_read_string, reader);
}

KORVID_API int UI_method_set_closer(UI_METH_TABLE *method, int (*closer)(UI *ui))
{
    return set_slot(method, &UI_METH_TABLE::ui_close_session, closer);
}

KORVID_API int UI_method_set_data_duplicator(UI_METH_TABLE *method,
                                             void *(*duplicator)(UI *ui, void *ui_data),
                                             void (*destructor)(UI *ui, void *ui_data))
{
    // The only failure is a NULL method, which is checked before either slot is written. So the
    // pair that UI_dup_user_data needs is set together or not at all.
    if (set_slot(method, &UI_METH_TABLE::ui_duplicate_data, duplicator) != 0)
        return -1;
    return set_slot(method, &UI_METH_TABLE::ui_destroy_data, destructor);
}

KORVID_API int UI_method_set_prompt_constructor(UI_METH_TABLE *method,
                                                char *(*prompt_constructor)(UI *ui, const char *phrase_desc,
                                                                            const char *object_name))
{
    return set_slot(method, &UI_METH_TABLE::ui_construct_prompt, prompt_constructor);
}

KORVID_API int UI_method_set_ex_data(UI_METH_TABLE *method, int idx, void *data)
{
    return CRYPTO_set_ex_data(&method->ex_data, idx, data);
}

// Each getter below returns the hook as stored: NULL when it was never set or when the method is
// NULL.
KORVID_API UI_method_session_fn UI_method_get_opener(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_open_session);
}

KORVID_API UI_method_string_fn UI_method_get_writer(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_write_string);
}

KORVID_API UI_method_session_fn UI_method_get_flusher(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_flush);
}

KORVID_API UI_method_string_fn UI_method_get_reader(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_read_string);
}

KORVID_API UI_method_session_fn UI_method_get_closer(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_close_session);
}

KORVID_API UI_method_prompt_fn UI_method_get_prompt_constructor(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_construct_prompt);
}

KORVID_API UI_method_dup_fn UI_method_get_data_duplicator(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_duplicate_data);
}

KORVID_API UI_method_destroy_fn UI_method_get_data_destructor(const UI_METH_TABLE *method)
{
    return get_slot(method, &UI_METH_TABLE::ui_destroy_data);
}

KORVID_API const void *UI_method_get_ex_data(const UI_METH_TABLE *method, int idx)
{
    return CRYPTO_get_ex_data(&method->ex_data, idx);
}

} // extern "C"
