// SPDX-License-Identifier: Apache-2.0
/*
 * Runtime services: allocation with replaceable hooks, wiping, the thread
 * primitives of a build without threads, initialisation and teardown,
 * processor and build information, string utilities and per-object extra data.
 */
#ifndef KORVID_CRYPTO_H
#define KORVID_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* ---- Version --------------------------------------------------------- */

#define KORVID_VERSION_MAJOR 3
#define KORVID_VERSION_MINOR 0
#define KORVID_VERSION_PATCH 0
#define KORVID_VERSION_NUMBER 0x30000000L
#define KORVID_VERSION_STR "3.0.0"
#define KORVID_VERSION_TEXT "Korvid 3.0.0 7 sep 2021"

/* Kinds for Korvid_version(). */
#define KORVID_VERSION 0
#define KORVID_CFLAGS 1
#define KORVID_BUILT_ON 2
#define KORVID_PLATFORM 3
#define KORVID_DIR 4
#define KORVID_ENGINES_DIR 5
#define KORVID_VERSION_STRING 6
#define KORVID_FULL_VERSION_STRING 7
#define KORVID_MODULES_DIR 8
#define KORVID_CPU_INFO 9

/* Kinds for KORVID_info(). */
#define KORVID_INFO_CONFIG_DIR 1001
#define KORVID_INFO_ENGINES_DIR 1002
#define KORVID_INFO_MODULES_DIR 1003
#define KORVID_INFO_DSO_EXTENSION 1004
#define KORVID_INFO_DIR_FILENAME_SEPARATOR 1005
#define KORVID_INFO_LIST_SEPARATOR 1006
#define KORVID_INFO_SEED_SOURCE 1007
#define KORVID_INFO_CPU_SETTINGS 1008

/* Static text for a kind, or "not available". */
KORVID_API const char *Korvid_version(int kind);
KORVID_API unsigned long Korvid_version_num(void);
KORVID_API unsigned int KORVID_version_major(void);
KORVID_API unsigned int KORVID_version_minor(void);
KORVID_API unsigned int KORVID_version_patch(void);
KORVID_API const char *KORVID_version_pre_release(void);
KORVID_API const char *KORVID_version_build_metadata(void);
/* Static text for a kind, or NULL for an unknown kind. */
KORVID_API const char *KORVID_info(int kind);

/* ---- Allocation ------------------------------------------------------ */

typedef void *(*CRYPTO_malloc_fn)(size_t num, const char *file, int line);
typedef void *(*CRYPTO_realloc_fn)(void *addr, size_t num, const char *file, int line);
typedef void (*CRYPTO_free_fn)(void *addr, const char *file, int line);

/* NULL on failure; no error is queued (callers raise "malloc failure"). */
KORVID_API void *CRYPTO_malloc(size_t num, const char *file, int line);
KORVID_API void *CRYPTO_zalloc(size_t num, const char *file, int line);
KORVID_API void *CRYPTO_realloc(void *addr, size_t num, const char *file, int line);
/* Never moves a shrinking block; a moved block's old copy is wiped. */
KORVID_API void *CRYPTO_clear_realloc(void *addr, size_t old_num, size_t num, const char *file, int line);
KORVID_API void CRYPTO_free(void *addr, const char *file, int line);
/* Wipes num bytes, then frees. NULL does nothing. */
KORVID_API void CRYPTO_clear_free(void *addr, size_t num, const char *file, int line);
/* Copies the caller frees with CRYPTO_free (KORVID_free); NULL on failure, nothing queued. */
KORVID_API char *CRYPTO_strdup(const char *str, const char *file, int line);
KORVID_API char *CRYPTO_strndup(const char *str, size_t s, const char *file, int line);
KORVID_API void *CRYPTO_memdup(const void *data, size_t siz, const char *file, int line);
/* 1 when the hooks were replaced; 0 once the first allocation has happened. */
KORVID_API int CRYPTO_set_mem_functions(CRYPTO_malloc_fn malloc_fn, CRYPTO_realloc_fn realloc_fn,
                                        CRYPTO_free_fn free_fn);
KORVID_API void CRYPTO_get_mem_functions(CRYPTO_malloc_fn *malloc_fn, CRYPTO_realloc_fn *realloc_fn,
                                         CRYPTO_free_fn *free_fn);

#define KORVID_malloc(num) CRYPTO_malloc(num, KORVID_FILE, KORVID_LINE)
#define KORVID_zalloc(num) CRYPTO_zalloc(num, KORVID_FILE, KORVID_LINE)
#define KORVID_realloc(addr, num) CRYPTO_realloc(addr, num, KORVID_FILE, KORVID_LINE)
#define KORVID_clear_realloc(addr, old_num, num)                                                             \
    CRYPTO_clear_realloc(addr, old_num, num, KORVID_FILE, KORVID_LINE)
#define KORVID_clear_free(addr, num) CRYPTO_clear_free(addr, num, KORVID_FILE, KORVID_LINE)
#define KORVID_free(addr) CRYPTO_free(addr, KORVID_FILE, KORVID_LINE)
#define KORVID_memdup(str, s) CRYPTO_memdup((str), s, KORVID_FILE, KORVID_LINE)
#define KORVID_strdup(str) CRYPTO_strdup(str, KORVID_FILE, KORVID_LINE)
#define KORVID_strndup(str, n) CRYPTO_strndup(str, n, KORVID_FILE, KORVID_LINE)

/* Wipes len bytes in a way the optimiser cannot remove. */
KORVID_API void KORVID_cleanse(void *ptr, size_t len);
/* Constant-time comparison: 0 when equal, 1 otherwise. */
KORVID_API int CRYPTO_memcmp(const void *a, const void *b, size_t len);

/* ---- Thread primitives (single-threaded build: never block) ---------- */

/* NULL on failure; released with CRYPTO_THREAD_lock_free. The lock calls return 1 or 0. */
KORVID_API CRYPTO_RWLOCK *CRYPTO_THREAD_lock_new(void);
KORVID_API int CRYPTO_THREAD_read_lock(CRYPTO_RWLOCK *lock);
KORVID_API int CRYPTO_THREAD_write_lock(CRYPTO_RWLOCK *lock);
KORVID_API int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK *lock);
KORVID_API void CRYPTO_THREAD_lock_free(CRYPTO_RWLOCK *lock);
KORVID_API int CRYPTO_THREAD_run_once(CRYPTO_ONCE *once, void (*init)(void));
/* 0 when all 256 thread-local slots are in use. The destructor never runs. */
KORVID_API int CRYPTO_THREAD_init_local(CRYPTO_THREAD_LOCAL *key, void (*cleanup)(void *));
KORVID_API void *CRYPTO_THREAD_get_local(CRYPTO_THREAD_LOCAL *key);
KORVID_API int CRYPTO_THREAD_set_local(CRYPTO_THREAD_LOCAL *key, void *val);
KORVID_API int CRYPTO_THREAD_cleanup_local(CRYPTO_THREAD_LOCAL *key);
KORVID_API CRYPTO_THREAD_ID CRYPTO_THREAD_get_current_id(void);
KORVID_API int CRYPTO_THREAD_compare_id(CRYPTO_THREAD_ID a, CRYPTO_THREAD_ID b);
KORVID_API int CRYPTO_atomic_add(int *val, int amount, int *ret, CRYPTO_RWLOCK *lock);
KORVID_API int CRYPTO_atomic_or(uint64_t *val, uint64_t op, uint64_t *ret, CRYPTO_RWLOCK *lock);
KORVID_API int CRYPTO_atomic_load(uint64_t *val, uint64_t *ret, CRYPTO_RWLOCK *lock);
KORVID_API void KORVID_fork_prepare(void);
KORVID_API void KORVID_fork_parent(void);
KORVID_API void KORVID_fork_child(void);

/* ---- Initialisation and teardown ------------------------------------- */

#define INIT_OPT_NO_ERROR_STRINGS 0x00000001UL
#define INIT_OPT_ERROR_STRINGS 0x00000002UL
#define INIT_OPT_LEGACY_CIPHERS 0x00000004UL
#define INIT_OPT_LEGACY_DIGESTS 0x00000008UL
#define INIT_OPT_NO_LEGACY_CIPHERS 0x00000010UL
#define INIT_OPT_NO_LEGACY_DIGESTS 0x00000020UL
#define INIT_OPT_CONFIG 0x00000040UL
#define INIT_OPT_NO_CONFIG 0x00000080UL
#define INIT_OPT_ASYNC 0x00000100UL
#define INIT_OPT_ENGINE_RDRAND 0x00000200UL
#define INIT_OPT_ENGINE_DYNAMIC 0x00000400UL
#define INIT_OPT_ENGINE_BUILTIN 0x00000800UL
#define INIT_OPT_ENGINE_ALL_BUILTIN 0x0000FE00UL
#define INIT_OPT_FORK_HANDLERS 0x00020000UL
#define INIT_OPT_BASE_ONLY 0x00040000UL
#define INIT_OPT_NO_ATEXIT 0x00080000UL

/* 1 when every requested stage has succeeded; 0 on failure and for ever after KORVID_cleanup(). */
KORVID_API int KORVID_init_crypto(uint64_t opts, const KORVID_INIT_SETTINGS *settings);
/* Final: the library cannot be initialised again in this process. */
KORVID_API void KORVID_cleanup(void);
/* Runs handler during KORVID_cleanup (last registered first); 1, or 0 with "malloc failure". */
KORVID_API int KORVID_atexit(void (*handler)(void));
/* Does nothing: initialisation happens on first use. */
KORVID_API void KORVID_init(void);
/* KORVID_init_crypto(INIT_OPT_CONFIG) with appname in the settings; its result. */
KORVID_API int KORVID_config(const char *appname);

/* The settings object is made with the C library's malloc, so it can exist before initialisation. */
/* NULL when out of memory; released with KORVID_INIT_free. The setters copy the text: 1 or 0. */
KORVID_API KORVID_INIT_SETTINGS *KORVID_INIT_new(void);
KORVID_API int KORVID_INIT_set_config_filename(KORVID_INIT_SETTINGS *settings, const char *filename);
KORVID_API int KORVID_INIT_set_config_appname(KORVID_INIT_SETTINGS *settings, const char *appname);
KORVID_API void KORVID_INIT_set_config_file_flags(KORVID_INIT_SETTINGS *settings, unsigned long flags);
KORVID_API void KORVID_INIT_free(KORVID_INIT_SETTINGS *settings);

KORVID_API void KORVID_thread_stop(void);
KORVID_API void KORVID_thread_stop_ex(KVD_LIB_CTX *ctx);

/* ---- Processor ------------------------------------------------------- */

KORVID_API void KORVID_cpuid_setup(void);
/* The cycle counter when the processor offers a usable one, else 0. */
KORVID_API uint32_t KORVID_rdtsc(void);
KORVID_API extern uint32_t KORVID_arm_midr;

/* ---- Strings --------------------------------------------------------- */

KORVID_API size_t KORVID_strlcpy(char *dst, const char *src, size_t siz);
KORVID_API size_t KORVID_strlcat(char *dst, const char *src, size_t siz);
KORVID_API size_t KORVID_strnlen(const char *str, size_t maxlen);
KORVID_API int KORVID_hexchar2int(unsigned char c);
/* Decodes sep-separated hex pairs into buf; *buflen receives the byte count. */
KORVID_API int KORVID_hexstr2buf_ex(unsigned char *buf, size_t buf_n, size_t *buflen, const char *str,
                                    const char sep);
/* Allocated bytes of a ':'-separated hex text; caller frees with KORVID_free. */
KORVID_API unsigned char *KORVID_hexstr2buf(const char *str, long *buflen);
/* Writes upper-case hex; *strlength receives the size needed, even when str is NULL. */
KORVID_API int KORVID_buf2hexstr_ex(char *str, size_t str_n, size_t *strlength, const unsigned char *buf,
                                    size_t buflen, const char sep);
/* Allocated ':'-separated upper-case hex text; caller frees with KORVID_free. */
KORVID_API char *KORVID_buf2hexstr(const unsigned char *buf, long buflen);

/* ---- Environment and fatal stop -------------------------------------- */

KORVID_API int KORVID_issetugid(void);
KORVID_API int KORVID_isservice(void);
KORVID_API void KORVID_showfatal(const char *fmta, ...) __attribute__((format(printf, 1, 2)));
KORVID_API __attribute__((noreturn)) void KORVID_die(const char *message, const char *file, int line);

/* ---- Per-object extra data ------------------------------------------- */

#define CRYPTO_EX_INDEX_SSL 0
#define CRYPTO_EX_INDEX_SSL_CTX 1
#define CRYPTO_EX_INDEX_SSL_SESSION 2
#define CRYPTO_EX_INDEX_X509 3
#define CRYPTO_EX_INDEX_X509_STORE 4
#define CRYPTO_EX_INDEX_X509_STORE_CTX 5
#define CRYPTO_EX_INDEX_DH 6
#define CRYPTO_EX_INDEX_DSA 7
#define CRYPTO_EX_INDEX_EC_KEY 8
#define CRYPTO_EX_INDEX_RSA 9
#define CRYPTO_EX_INDEX_ENGINE 10
#define CRYPTO_EX_INDEX_UI 11
#define CRYPTO_EX_INDEX_BIO 12
#define CRYPTO_EX_INDEX_APP 13
#define CRYPTO_EX_INDEX_UI_METHOD 14
#define CRYPTO_EX_INDEX_RAND_DRBG 15
#define CRYPTO_EX_INDEX_KVD_LIB_CTX 16
#define CRYPTO_EX_INDEX_EVP_PKEY 17
#define CRYPTO_EX_INDEX__COUNT 18

typedef void CRYPTO_EX_new(void *parent, void *ptr, EX_DATA_RECORD *ad, int idx, long argl, void *argp);
typedef void CRYPTO_EX_free(void *parent, void *ptr, EX_DATA_RECORD *ad, int idx, long argl, void *argp);
typedef int CRYPTO_EX_dup(EX_DATA_RECORD *to, const EX_DATA_RECORD *from, void **from_d, int idx, long argl,
                          void *argp);

/* The new index (the first is 1), or -1. */
KORVID_API int CRYPTO_get_ex_new_index(int class_index, long argl, void *argp, CRYPTO_EX_new *new_func,
                                       CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func);
KORVID_API int CRYPTO_free_ex_index(int class_index, int idx);
KORVID_API int CRYPTO_new_ex_data(int class_index, void *obj, EX_DATA_RECORD *ad);
KORVID_API int CRYPTO_dup_ex_data(int class_index, EX_DATA_RECORD *to, const EX_DATA_RECORD *from);
KORVID_API void CRYPTO_free_ex_data(int class_index, void *obj, EX_DATA_RECORD *ad);
KORVID_API int CRYPTO_alloc_ex_data(int class_index, void *obj, EX_DATA_RECORD *ad, int idx);
KORVID_API int CRYPTO_set_ex_data(EX_DATA_RECORD *ad, int idx, void *val);
KORVID_API void *CRYPTO_get_ex_data(const EX_DATA_RECORD *ad, int idx);

/* ---- Secure heap ----------------------------------------------------- */

/*
 * One process-wide arena for secrets, set up only by the application. 0 on
 * failure or when already set up, 1 with every protection, 2 when a guard
 * page, the memory lock or the dump exclusion was refused (still usable).
 */
KORVID_API int CRYPTO_secure_malloc_init(size_t size, size_t minsize);
/* 1 after tearing the heap down; 0 while any block is still in use. */
KORVID_API int CRYPTO_secure_malloc_done(void);
KORVID_API int CRYPTO_secure_malloc_initialized(void);
/* Bytes handed out (whole blocks). */
KORVID_API size_t CRYPTO_secure_used(void);
/* 1 when ptr lies inside the arena of a set-up heap. */
KORVID_API int CRYPTO_secure_allocated(const void *ptr);
/* Size of the block holding ptr, which must come from the heap; 0 when no heap is set up. */
KORVID_API size_t CRYPTO_secure_actual_size(void *ptr);
/* Without a set-up heap these are the ordinary allocator; with one, NULL when no block fits. */
KORVID_API void *CRYPTO_secure_malloc(size_t num, const char *file, int line);
KORVID_API void *CRYPTO_secure_zalloc(size_t num, const char *file, int line);
/* Heap blocks are always wiped whole; other pointers go to CRYPTO_free. */
KORVID_API void CRYPTO_secure_free(void *ptr, const char *file, int line);
/* Outside the heap, wipes num bytes before CRYPTO_free. */
KORVID_API void CRYPTO_secure_clear_free(void *ptr, size_t num, const char *file, int line);

#define KORVID_secure_malloc(num) CRYPTO_secure_malloc(num, KORVID_FILE, KORVID_LINE)
#define KORVID_secure_zalloc(num) CRYPTO_secure_zalloc(num, KORVID_FILE, KORVID_LINE)
#define KORVID_secure_free(addr) CRYPTO_secure_free(addr, KORVID_FILE, KORVID_LINE)
#define KORVID_secure_clear_free(addr, num) CRYPTO_secure_clear_free(addr, num, KORVID_FILE, KORVID_LINE)
#define KORVID_secure_actual_size(ptr) CRYPTO_secure_actual_size(ptr)

KORVID_END_DECLS

#endif
