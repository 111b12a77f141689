// SPDX-License-Identifier: Apache-2.0
/*
 * The prompt list, the UI object and the method table, shared by crypto/ui.
 */
#ifndef KVD_UI_LOCAL_H
#define KVD_UI_LOCAL_H

#include <korvid/crypto.h>
#include <korvid/stack.h>
#include <korvid/ui.h>

struct ui_method_st {
    char *name;
    int (*ui_open_session)(UI *ui);
    int (*ui_write_string)(UI *ui, UI_STRING *uis);
    int (*ui_flush)(UI *ui);
    int (*ui_read_string)(UI *ui, UI_STRING *uis);
    int (*ui_close_session)(UI *ui);
    void *(*ui_duplicate_data)(UI *ui, void *ui_data);
    void (*ui_destroy_data)(UI *ui, void *ui_data);
    char *(*ui_construct_prompt)(UI *ui, const char *phrase_desc, const char *object_name);
    EX_DATA_RECORD ex_data;
};

/* Flag of a prompt record: its texts are copies it owns. */
constexpr int ui_string_owns_texts = 0x01;

struct ui_string_st {
    enum UI_string_types type;
    const char *out_string;
    int input_flags;
    char *result_buf;
    size_t result_len;
    int flags;
    /* Input and verify prompts. */
    int result_minsize;
    int result_maxsize;
    const char *test_buf;
    /* Boolean questions. */
    const char *action_desc;
    const char *ok_chars;
    const char *cancel_chars;
};

/* UI flags. */
constexpr int ui_flag_redoable = 0x0001;
constexpr int ui_flag_dupl_data = 0x0002;
constexpr int ui_flag_print_errors = 0x0100;

struct ui_st {
    const UI_METH_TABLE *meth;
    KORVID_SK *strings;
    void *user_data;
    EX_DATA_RECORD ex_data;
    int flags;
    CRYPTO_RWLOCK *lock;
    /* A verify reply differed from its original: processing fails whatever the reader answered. */
    bool verify_failed;
};

#endif
