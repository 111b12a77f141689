// SPDX-License-Identifier: Apache-2.0
/*
 * User prompts: passphrases and yes/no questions, asked through a method
 * (the controlling terminal by default).
 */
#ifndef KORVID_UI_H
#define KORVID_UI_H

#include <korvid/crypto.h>
#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct ui_st UI;
typedef struct ui_method_st UI_METH_TABLE;
typedef struct ui_string_st UI_STRING;

#ifndef KORVID_PEM_PASSWORD_CB_DEFINED
#define KORVID_PEM_PASSWORD_CB_DEFINED
/* Fills buf (size bytes) with a passphrase and returns its length; <= 0 on failure. */
typedef int pem_password_cb(char *buf, int size, int rwflag, void *userdata);
#endif

/* Prompt types. */
enum UI_string_types {
    UIT_NONE = 0,
    UIT_PROMPT = 1,
    UIT_VERIFY = 2,
    UIT_BOOLEAN = 3,
    UIT_INFO = 4,
    UIT_ERROR = 5
};

/* Input flags: show what is typed. */
#define UI_INPUT_FLAG_ECHO 0x01
/* UI_ctrl commands. */
#define UI_CTRL_PRINT_ERRORS 1
#define UI_CTRL_IS_REDOABLE 2

/* Reasons (library 40). */
#define UI_R_RESULT_TOO_LARGE 100
#define UI_R_RESULT_TOO_SMALL 101
#define UI_R_INDEX_TOO_LARGE 102
#define UI_R_INDEX_TOO_SMALL 103
#define UI_R_COMMON_OK_AND_CANCEL_CHARACTERS 104
#define UI_R_NO_RESULT_BUFFER 105
#define UI_R_UNKNOWN_CONTROL_COMMAND 106
#define UI_R_PROCESSING_ERROR 107
#define UI_R_UNKNOWN_TTYGET_ERRNO_VALUE 108
#define UI_R_USER_DATA_DUPLICATION_UNSUPPORTED 112

/* A UI on the default method (UI_new) or the given one; NULL with "malloc failure". */
KORVID_API UI *UI_new(void);
KORVID_API UI *UI_new_method(const UI_METH_TABLE *method);
/* Frees the prompts, their owned copies and duplicated user data; NULL is allowed. */
KORVID_API void UI_free(UI *ui);

/*
 * Adding prompts: the new number of prompts, or a negative value. The add
 * forms keep the caller's texts and buffers (which must outlive the UI); the
 * dup forms copy every text. result_buf must hold maxsize + 1 bytes.
 */
KORVID_API int UI_add_input_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                   int maxsize);
KORVID_API int UI_dup_input_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                   int maxsize);
/* A second reply that must equal test_buf, or processing fails. */
KORVID_API int UI_add_verify_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                    int maxsize, const char *test_buf);
KORVID_API int UI_dup_verify_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                                    int maxsize, const char *test_buf);
/* result_buf gets the first character of ok_chars or of cancel_chars, after the reply. */
KORVID_API int UI_add_input_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                                    const char *cancel_chars, int flags, char *result_buf);
KORVID_API int UI_dup_input_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                                    const char *cancel_chars, int flags, char *result_buf);
KORVID_API int UI_add_info_string(UI *ui, const char *text);
KORVID_API int UI_dup_info_string(UI *ui, const char *text);
KORVID_API int UI_add_error_string(UI *ui, const char *text);
KORVID_API int UI_dup_error_string(UI *ui, const char *text);

/* "Enter <description> for <object name>:" (owned, free with KORVID_free), or the method's own. */
KORVID_API char *UI_construct_prompt(UI *ui, const char *phrase_desc, const char *object_name);
/* Returns the previous user data (NULL when it was a copy owned by the UI, which is destroyed). */
KORVID_API void *UI_add_user_data(UI *ui, void *user_data);
/* Keeps a copy made by the method's duplicator; 0 on success, -1 on failure. */
KORVID_API int UI_dup_user_data(UI *ui, void *user_data);
KORVID_API void *UI_get0_user_data(UI *ui);
/* The reply of prompt i (input and verify prompts only), borrowed from the UI. */
KORVID_API const char *UI_get0_result(UI *ui, int i);
KORVID_API int UI_get_result_length(UI *ui, int i);

/* Runs every prompt through the method: 0 on success, -1 on error, -2 when cancelled. */
KORVID_API int UI_process(UI *ui);
KORVID_API int UI_ctrl(UI *ui, int cmd, long i, void *p, void (*f)(void));
KORVID_API int UI_set_ex_data(UI *r, int idx, void *arg);
KORVID_API void *UI_get_ex_data(const UI *r, int idx);

KORVID_API void UI_set_default_method(const UI_METH_TABLE *meth);
KORVID_API const UI_METH_TABLE *UI_get_default_method(void);
KORVID_API const UI_METH_TABLE *UI_get_method(UI *ui);
KORVID_API const UI_METH_TABLE *UI_set_method(UI *ui, const UI_METH_TABLE *meth);
/* The terminal method (the initial default) and the method that does nothing. */
KORVID_API UI_METH_TABLE *UI_Korvid(void);
KORVID_API const UI_METH_TABLE *UI_null(void);

/* Methods of one's own: NULL with "malloc failure"; setters give 0, or -1 for a NULL method. */
KORVID_API UI_METH_TABLE *UI_create_method(const char *name);
KORVID_API void UI_destroy_method(UI_METH_TABLE *ui_method);
KORVID_API int UI_method_set_opener(UI_METH_TABLE *method, int (*opener)(UI *ui));
KORVID_API int UI_method_set_writer(UI_METH_TABLE *method, int (*writer)(UI *ui, UI_STRING *uis));
KORVID_API int UI_method_set_flusher(UI_METH_TABLE *method, int (*flusher)(UI *ui));
KORVID_API int UI_method_set_reader(UI_METH_TABLE *method, int (*reader)(UI *ui, UI_STRING *uis));
KORVID_API int UI_method_set_closer(UI_METH_TABLE *method, int (*closer)(UI *ui));
KORVID_API int UI_method_set_data_duplicator(UI_METH_TABLE *method,
                                             void *(*duplicator)(UI *ui, void *ui_data),
                                             void (*destructor)(UI *ui, void *ui_data));
KORVID_API int UI_method_set_prompt_constructor(UI_METH_TABLE *method,
                                                char *(*prompt_constructor)(UI *ui, const char *phrase_desc,
                                                                            const char *object_name));
KORVID_API int UI_method_set_ex_data(UI_METH_TABLE *method, int idx, void *data);
typedef int (*UI_method_session_fn)(UI *ui);
typedef int (*UI_method_string_fn)(UI *ui, UI_STRING *uis);
typedef char *(*UI_method_prompt_fn)(UI *ui, const char *phrase_desc, const char *object_name);
typedef void *(*UI_method_dup_fn)(UI *ui, void *ui_data);
typedef void (*UI_method_destroy_fn)(UI *ui, void *ui_data);
KORVID_API UI_method_session_fn UI_method_get_opener(const UI_METH_TABLE *method);
KORVID_API UI_method_string_fn UI_method_get_writer(const UI_METH_TABLE *method);
KORVID_API UI_method_session_fn UI_method_get_flusher(const UI_METH_TABLE *method);
KORVID_API UI_method_string_fn UI_method_get_reader(const UI_METH_TABLE *method);
KORVID_API UI_method_session_fn UI_method_get_closer(const UI_METH_TABLE *method);
KORVID_API UI_method_prompt_fn UI_method_get_prompt_constructor(const UI_METH_TABLE *method);
KORVID_API UI_method_dup_fn UI_method_get_data_duplicator(const UI_METH_TABLE *method);
KORVID_API UI_method_destroy_fn UI_method_get_data_destructor(const UI_METH_TABLE *method);
KORVID_API const void *UI_method_get_ex_data(const UI_METH_TABLE *method, int idx);

/* Prompt accessors for method writers. */
KORVID_API enum UI_string_types UI_get_string_type(UI_STRING *uis);
KORVID_API int UI_get_input_flags(UI_STRING *uis);
KORVID_API const char *UI_get0_output_string(UI_STRING *uis);
KORVID_API const char *UI_get0_action_string(UI_STRING *uis);
KORVID_API const char *UI_get0_result_string(UI_STRING *uis);
KORVID_API int UI_get_result_string_length(UI_STRING *uis);
KORVID_API const char *UI_get0_test_string(UI_STRING *uis);
KORVID_API int UI_get_result_minsize(UI_STRING *uis);
KORVID_API int UI_get_result_maxsize(UI_STRING *uis);
/*
 * Records a reply: 0, or -1 when its length is out of bounds ("result too
 * small"/"result too large", the UI then redoable) or a verify reply differs
 * from the string it verifies (which fails UI_process).
 */
KORVID_API int UI_set_result(UI *ui, UI_STRING *uis, const char *result);
KORVID_API int UI_set_result_ex(UI *ui, UI_STRING *uis, const char *result, int len);

/* Asks for a passphrase of at most length - 1 characters (twice with verify): 0, or the negative result. */
KORVID_API int UI_UTIL_read_pw_string(char *buf, int length, const char *prompt, int verify);
KORVID_API int UI_UTIL_read_pw(char *buf, char *buff, int size, const char *prompt, int verify);
/* A method that asks cb for input and verify prompts; free with UI_destroy_method. */
KORVID_API UI_METH_TABLE *UI_UTIL_wrap_read_pem_callback(pem_password_cb *cb, int rwflag);

KORVID_END_DECLS

#endif
