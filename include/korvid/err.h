// SPDX-License-Identifier: Apache-2.0
/*
 * The per-thread error queue: packed codes, raising, reading, marks and texts.
 */
#ifndef KORVID_ERR_H
#define KORVID_ERR_H

#include <stdarg.h>
#include <stdio.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* ---- Libraries -------------------------------------------------------- */

#define ERR_LIB_NONE 1
#define ERR_LIB_SYS 2
#define ERR_LIB_BN 3
#define ERR_LIB_RSA 4
#define ERR_LIB_DH 5
#define ERR_LIB_EVP 6
#define ERR_LIB_BUF 7
#define ERR_LIB_OBJ 8
#define ERR_LIB_PEM 9
#define ERR_LIB_DSA 10
#define ERR_LIB_X509 11
#define ERR_LIB_ASN1 13
#define ERR_LIB_CONF 14
#define ERR_LIB_CRYPTO 15
#define ERR_LIB_EC 16
#define ERR_LIB_SSL 20
#define ERR_LIB_BIO 32
#define ERR_LIB_PKCS7 33
#define ERR_LIB_X509V3 34
#define ERR_LIB_PKCS12 35
#define ERR_LIB_RAND 36
#define ERR_LIB_DSO 37
#define ERR_LIB_ENGINE 38
#define ERR_LIB_OCSP 39
#define ERR_LIB_UI 40
#define ERR_LIB_COMP 41
#define ERR_LIB_ECDSA 42
#define ERR_LIB_ECDH 43
#define ERR_LIB_KVD_STORE 44
#define ERR_LIB_FIPS 45
#define ERR_LIB_CMS 46
#define ERR_LIB_TS 47
#define ERR_LIB_HMAC 48
#define ERR_LIB_CT 50
#define ERR_LIB_ASYNC 51
#define ERR_LIB_KDF 52
#define ERR_LIB_SM2 53
#define ERR_LIB_ESS 54
#define ERR_LIB_PROP 55
#define ERR_LIB_CRMF 56
#define ERR_LIB_PROV 57
#define ERR_LIB_CMP 58
#define ERR_LIB_KVD_ENCODER 59
#define ERR_LIB_KVD_DECODER 60
#define ERR_LIB_HTTP 61
#define ERR_LIB_MAX 128
#define ERR_LIB_USER 128

/* ---- Code packing ----------------------------------------------------- */

#define ERR_SYSTEM_FLAG ((unsigned int)0x80000000U)
#define ERR_SYSTEM_MASK ((unsigned int)0x7FFFFFFFU)
#define ERR_LIB_OFFSET 23L
#define ERR_LIB_MASK 0xFF
#define ERR_REASON_MASK 0x7FFFFF
#define ERR_RFLAG_FATAL (0x1 << 18)
#define ERR_RFLAG_COMMON (0x2 << 18)
#define ERR_RFLAGS_OFFSET 18L

#define ERR_SYSTEM_ERROR(errcode) (((errcode)&ERR_SYSTEM_FLAG) != 0)
#define ERR_PACK(lib, func, reason)                                                                          \
    ((((unsigned long)(lib)&ERR_LIB_MASK) << ERR_LIB_OFFSET) | (((unsigned long)(reason)&ERR_REASON_MASK)))

static inline int ERR_GET_LIB(unsigned long errcode)
{
    if (ERR_SYSTEM_ERROR(errcode))
        return ERR_LIB_SYS;
    return (int)((errcode >> ERR_LIB_OFFSET) & ERR_LIB_MASK);
}

static inline int ERR_GET_RFLAGS(unsigned long errcode)
{
    if (ERR_SYSTEM_ERROR(errcode))
        return 0;
    return (int)(errcode & (0xFUL << ERR_RFLAGS_OFFSET));
}

static inline int ERR_GET_REASON(unsigned long errcode)
{
    if (ERR_SYSTEM_ERROR(errcode))
        return (int)(errcode & ERR_SYSTEM_MASK);
    return (int)(errcode & ERR_REASON_MASK);
}

static inline int ERR_FATAL_ERROR(unsigned long errcode)
{
    return (ERR_GET_RFLAGS(errcode) & ERR_RFLAG_FATAL) != 0;
}

static inline int ERR_COMMON_ERROR(unsigned long errcode)
{
    return (ERR_GET_RFLAGS(errcode) & ERR_RFLAG_COMMON) != 0;
}

/* ---- Common reasons (any library) ------------------------------------ */

#define ERR_R_SYS_LIB (ERR_LIB_SYS | ERR_RFLAG_COMMON)
#define ERR_R_BN_LIB (ERR_LIB_BN | ERR_RFLAG_COMMON)
#define ERR_R_RSA_LIB (ERR_LIB_RSA | ERR_RFLAG_COMMON)
#define ERR_R_DH_LIB (ERR_LIB_DH | ERR_RFLAG_COMMON)
#define ERR_R_EVP_LIB (ERR_LIB_EVP | ERR_RFLAG_COMMON)
#define ERR_R_BUF_LIB (ERR_LIB_BUF | ERR_RFLAG_COMMON)
#define ERR_R_OBJ_LIB (ERR_LIB_OBJ | ERR_RFLAG_COMMON)
#define ERR_R_PEM_LIB (ERR_LIB_PEM | ERR_RFLAG_COMMON)
#define ERR_R_DSA_LIB (ERR_LIB_DSA | ERR_RFLAG_COMMON)
#define ERR_R_X509_LIB (ERR_LIB_X509 | ERR_RFLAG_COMMON)
#define ERR_R_ASN1_LIB (ERR_LIB_ASN1 | ERR_RFLAG_COMMON)
#define ERR_R_CRYPTO_LIB (ERR_LIB_CRYPTO | ERR_RFLAG_COMMON)
#define ERR_R_EC_LIB (ERR_LIB_EC | ERR_RFLAG_COMMON)
#define ERR_R_BIO_LIB (ERR_LIB_BIO | ERR_RFLAG_COMMON)
#define ERR_R_PKCS7_LIB (ERR_LIB_PKCS7 | ERR_RFLAG_COMMON)
#define ERR_R_X509V3_LIB (ERR_LIB_X509V3 | ERR_RFLAG_COMMON)
#define ERR_R_ENGINE_LIB (ERR_LIB_ENGINE | ERR_RFLAG_COMMON)
#define ERR_R_UI_LIB (ERR_LIB_UI | ERR_RFLAG_COMMON)
#define ERR_R_ECDSA_LIB (ERR_LIB_ECDSA | ERR_RFLAG_COMMON)
#define ERR_R_KVD_STORE_LIB (ERR_LIB_KVD_STORE | ERR_RFLAG_COMMON)
#define ERR_R_NESTED_ASN1_ERROR (266 | ERR_RFLAG_COMMON)
#define ERR_R_MISSING_ASN1_EOS (267 | ERR_RFLAG_COMMON)
#define ERR_R_FATAL (0 | ERR_RFLAG_FATAL | ERR_RFLAG_COMMON)
#define ERR_R_MALLOC_FAILURE (256 | ERR_R_FATAL)
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED (257 | ERR_R_FATAL)
#define ERR_R_PASSED_NULL_PARAMETER (258 | ERR_R_FATAL)
#define ERR_R_INTERNAL_ERROR (259 | ERR_R_FATAL)
#define ERR_R_DISABLED (260 | ERR_R_FATAL)
#define ERR_R_INIT_FAIL (261 | ERR_R_FATAL)
#define ERR_R_PASSED_INVALID_ARGUMENT (262 | ERR_RFLAG_COMMON)
#define ERR_R_OPERATION_FAIL (263 | ERR_R_FATAL)
#define ERR_R_INVALID_PROVIDER_FUNCTIONS (264 | ERR_R_FATAL)
#define ERR_R_INTERRUPTED_OR_CANCELLED (265 | ERR_RFLAG_COMMON)
#define ERR_R_UNSUPPORTED (268 | ERR_RFLAG_COMMON)
#define ERR_R_FETCH_FAILED (269 | ERR_RFLAG_COMMON)
#define ERR_R_INVALID_PROPERTY_DEFINITION (270 | ERR_RFLAG_COMMON)
#define ERR_R_UNABLE_TO_GET_READ_LOCK (271 | ERR_R_FATAL)
#define ERR_R_UNABLE_TO_GET_WRITE_LOCK (272 | ERR_R_FATAL)

/* ---- String tables ---------------------------------------------------- */

typedef struct ERR_string_data_st {
    unsigned long error;
    const char *string;
} ERR_STRING_ENTRY;

typedef struct err_state_st ERR_THREAD_STATE;

/* ---- Raising ---------------------------------------------------------- */

/*
 * A record is raised in three steps: ERR_new opens it (overwriting the oldest
 * when all 16 slots of the thread's queue are in use), ERR_set_debug records
 * where, ERR_set_error the code and an optional printf-style text. The file
 * and function texts are copied. None of them reports failure: without
 * memory the record simply carries less.
 */

KORVID_API void ERR_new(void);
KORVID_API void ERR_set_debug(const char *file, int line, const char *func);
KORVID_API void ERR_set_error(int lib, int reason, const char *fmt, ...);
KORVID_API void ERR_vset_error(int lib, int reason, const char *fmt, va_list args);

#define ERR_raise(lib, reason) ERR_raise_data((lib), (reason), NULL)
#define ERR_raise_data (ERR_new(), ERR_set_debug(KORVID_FILE, KORVID_LINE, KORVID_FUNC), ERR_set_error)

/* Flags for attached data. */
#define ERR_TXT_MALLOCED 0x01
#define ERR_TXT_STRING 0x02

/* Replaces the newest record's text; with ERR_TXT_MALLOCED the queue takes data over (KORVID_free). */
KORVID_API void ERR_set_error_data(char *data, int flags);
/* Appends num strings (NULL prints "<NULL>") to the newest record's text. */
KORVID_API void ERR_add_error_data(int num, ...);
KORVID_API void ERR_add_error_vdata(int num, va_list args);
KORVID_API void ERR_add_error_txt(const char *sepr, const char *txt);

/* ---- Reading: 0 means the queue is empty ------------------------------ */

/*
 * get removes the oldest record, peek leaves it, peek_last looks at the
 * newest. Every output pointer is optional; the texts returned ("" when the
 * record has none) belong to the queue and stay valid until that slot is
 * raised again or the queue is cleared.
 */

KORVID_API unsigned long ERR_get_error(void);
KORVID_API unsigned long ERR_get_error_line(const char **file, int *line);
KORVID_API unsigned long ERR_get_error_line_data(const char **file, int *line, const char **data, int *flags);
KORVID_API unsigned long ERR_get_error_all(const char **file, int *line, const char **func, const char **data,
                                           int *flags);
KORVID_API unsigned long ERR_peek_error(void);
KORVID_API unsigned long ERR_peek_error_line(const char **file, int *line);
KORVID_API unsigned long ERR_peek_error_func(const char **func);
KORVID_API unsigned long ERR_peek_error_data(const char **data, int *flags);
KORVID_API unsigned long ERR_peek_error_all(const char **file, int *line, const char **func,
                                            const char **data, int *flags);
KORVID_API unsigned long ERR_peek_error_line_data(const char **file, int *line, const char **data,
                                                  int *flags);
KORVID_API unsigned long ERR_peek_last_error(void);
KORVID_API unsigned long ERR_peek_last_error_line(const char **file, int *line);
KORVID_API unsigned long ERR_peek_last_error_func(const char **func);
KORVID_API unsigned long ERR_peek_last_error_data(const char **data, int *flags);
KORVID_API unsigned long ERR_peek_last_error_all(const char **file, int *line, const char **func,
                                                 const char **data, int *flags);
KORVID_API unsigned long ERR_peek_last_error_line_data(const char **file, int *line, const char **data,
                                                       int *flags);

/* Empties the calling thread's queue. */
KORVID_API void ERR_clear_error(void);
/* 0 on an empty queue. */
KORVID_API int ERR_set_mark(void);
/* Drops every record raised since the last mark; 0 when the queue emptied on the way. */
KORVID_API int ERR_pop_to_mark(void);
/* Removes the newest mark, keeping the records; 0 when there was none. */
KORVID_API int ERR_clear_last_mark(void);

/* ---- Texts ------------------------------------------------------------ */

/*
 * "error:<code in hex>:<library>::<reason>" in buf, always terminated;
 * unknown names appear as lib(N) / reason(N). A text that does not fit is
 * replaced by a shorter all-numbers form.
 */
KORVID_API void ERR_error_string_n(unsigned long e, char *buf, size_t len);
/* buf must hold 256 bytes; NULL uses a static buffer. */
KORVID_API char *ERR_error_string(unsigned long e, char *buf);
/* Static names from the loaded tables; NULL when unknown (system reasons included). */
KORVID_API const char *ERR_lib_error_string(unsigned long e);
/* Always NULL: records carry their function text instead. */
KORVID_API const char *ERR_func_error_string(unsigned long e);
KORVID_API const char *ERR_reason_error_string(unsigned long e);
/* Empties the queue, one line per record, stopping when cb returns <= 0. */
KORVID_API void ERR_print_errors_cb(int (*cb)(const char *str, size_t len, void *u), void *u);
KORVID_API void ERR_print_errors_fp(FILE *fp);

/* ---- Tables ----------------------------------------------------------- */

/*
 * Packs lib into every code of str (the table is modified in place) and loads
 * it. The tables are referenced, not copied: they must outlive their use, or
 * be unloaded first. 1, or 0 when the tables could not be set up.
 */
KORVID_API int ERR_load_strings(int lib, ERR_STRING_ENTRY *str);
KORVID_API int ERR_load_strings_const(const ERR_STRING_ENTRY *str);
KORVID_API int ERR_unload_strings(int lib, ERR_STRING_ENTRY *str);
/* A fresh library number from 128 to 255; 0, raising nothing, once they are all handed out
 * (a larger number would alias a built-in library once packed into a code). */
KORVID_API int ERR_get_next_error_library(void);

KORVID_API int ERR_load_ERR_strings(void);
KORVID_API int ERR_load_BN_strings(void);
KORVID_API int ERR_load_RSA_strings(void);
KORVID_API int ERR_load_DH_strings(void);
KORVID_API int ERR_load_EVP_strings(void);
KORVID_API int ERR_load_BUF_strings(void);
KORVID_API int ERR_load_OBJ_strings(void);
KORVID_API int ERR_load_PEM_strings(void);
KORVID_API int ERR_load_DSA_strings(void);
KORVID_API int ERR_load_X509_strings(void);
KORVID_API int ERR_load_ASN1_strings(void);
KORVID_API int ERR_load_CONF_strings(void);
KORVID_API int ERR_load_CRYPTO_strings(void);
KORVID_API int ERR_load_COMP_strings(void);
KORVID_API int ERR_load_EC_strings(void);
KORVID_API int ERR_load_BIO_strings(void);
KORVID_API int ERR_load_PKCS7_strings(void);
KORVID_API int ERR_load_X509V3_strings(void);
KORVID_API int ERR_load_PKCS12_strings(void);
KORVID_API int ERR_load_RAND_strings(void);
KORVID_API int ERR_load_DSO_strings(void);
KORVID_API int ERR_load_TS_strings(void);
KORVID_API int ERR_load_ENGINE_strings(void);
KORVID_API int ERR_load_HTTP_strings(void);
KORVID_API int ERR_load_OCSP_strings(void);
KORVID_API int ERR_load_UI_strings(void);
KORVID_API int ERR_load_CMS_strings(void);
KORVID_API int ERR_load_CRMF_strings(void);
KORVID_API int ERR_load_CMP_strings(void);
KORVID_API int ERR_load_CT_strings(void);
KORVID_API int ERR_load_ESS_strings(void);
KORVID_API int ERR_load_ASYNC_strings(void);
KORVID_API int ERR_load_KVD_STORE_strings(void);
KORVID_API int ERR_load_PROP_strings(void);
KORVID_API int ERR_load_PROV_strings(void);
KORVID_API int ERR_load_SM2_strings(void);
KORVID_API int ERR_load_KVD_ENCODER_strings(void);
KORVID_API int ERR_load_KVD_DECODER_strings(void);

/* ---- State ------------------------------------------------------------ */

KORVID_API ERR_THREAD_STATE *ERR_get_state(void);
KORVID_API void ERR_remove_thread_state(void *unused);
KORVID_API void ERR_remove_state(unsigned long unused);

/* ---- Library 15 (CRYPTO) reasons -------------------------------------- */

#define CRYPTO_R_ILLEGAL_HEX_DIGIT 102
#define CRYPTO_R_ODD_NUMBER_OF_DIGITS 103
#define CRYPTO_R_PROVIDER_ALREADY_EXISTS 104
#define CRYPTO_R_PROVIDER_SECTION_ERROR 105
#define CRYPTO_R_INSUFFICIENT_DATA_SPACE 106
#define CRYPTO_R_INSUFFICIENT_PARAM_SIZE 107
#define CRYPTO_R_INSUFFICIENT_SECURE_DATA_SPACE 108
#define CRYPTO_R_INVALID_NULL_ARGUMENT 109
#define CRYPTO_R_INVALID_KVD_PARAM_TYPE 110
#define CRYPTO_R_SECURE_MALLOC_FAILURE 111
#define CRYPTO_R_STRING_TOO_LONG 112
#define CRYPTO_R_TOO_MANY_BYTES 113
#define CRYPTO_R_TOO_MANY_RECORDS 114
#define CRYPTO_R_ZERO_LENGTH_NUMBER 115
#define CRYPTO_R_TOO_SMALL_BUFFER 116
#define CRYPTO_R_BAD_ALGORITHM_NAME 117
#define CRYPTO_R_CONFLICTING_NAMES 118
#define CRYPTO_R_RANDOM_SECTION_ERROR 119
#define CRYPTO_R_UNKNOWN_NAME_IN_RANDOM_SECTION 120
#define CRYPTO_R_HEX_STRING_TOO_SHORT 121

/* ---- Streams ---------------------------------------------------------- */

/* Empties the queue, one line per record, written to the stream. */
KORVID_API void ERR_print_errors(BIO *bp);
/* Adds a memory stream's text to the newest record (as ERR_add_error_txt). */
KORVID_API void ERR_add_error_mem_bio(const char *separator, BIO *bio);

KORVID_END_DECLS

#endif
