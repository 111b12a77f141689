// SPDX-License-Identifier: Apache-2.0
/*
 * Library-wide runtime internals: processor capabilities, environment,
 * hex and string helpers, thread-stop handlers, binary search, ex-data.
 */
#ifndef KVD_INTERNAL_CRYPTLIB_H
#define KVD_INTERNAL_CRYPTLIB_H

#include <cstddef>
#include <cstdint>

#include <korvid/crypto.h>

/* Capability bits of kvd_armcap. On x86_64 they are filled by meaning. */
#define CPUCAP_NEON 0x01u
#define CPUCAP_TICK 0x02u
#define CPUCAP_AES 0x04u
#define CPUCAP_SHA1 0x08u
#define CPUCAP_SHA256 0x10u
#define CPUCAP_PMULL 0x20u
#define CPUCAP_SHA512 0x40u
#define CPUCAP_CPUID 0x80u

/* x86_64 features without an ARM name (kvd_x86cap); only honoured while CPUCAP_NEON is set. */
#define KVD_X86CAP_AVX2 0x0001u
#define KVD_X86CAP_AVX512F 0x0002u
#define KVD_X86CAP_AVX512BW 0x0004u
#define KVD_X86CAP_AVX512VL 0x0008u
#define KVD_X86CAP_VAES 0x0010u
#define KVD_X86CAP_VPCLMULQDQ 0x0020u
#define KVD_X86CAP_BMI2 0x0040u
#define KVD_X86CAP_ADX 0x0080u
#define KVD_X86CAP_AVX512IFMA 0x0100u
#define KVD_X86CAP_AVX 0x0200u

extern "C" {
extern uint32_t kvd_armcap;
/* What the hardware has; the word is trusted only within these bits. */
extern uint32_t kvd_armcap_hw;
extern uint32_t kvd_x86cap;
extern int kvd_armv8_rsa_neon;
extern char kvd_cpu_info_str[128];

/* True when every bit in bits is both allowed by the word and present in hardware. */
inline bool kvd_cap(uint32_t bits)
{
    return (kvd_armcap & kvd_armcap_hw & bits) == bits;
}

/* x86_64 features without an ARM name; honoured only while the SIMD baseline is. */
inline bool kvd_x86_cap(uint32_t bits)
{
    return kvd_cap(CPUCAP_NEON) && (kvd_x86cap & bits) == bits;
}

/* getenv that refuses in set-uid processes. */
char *kvd_safe_getenv(const char *name);

unsigned char *kvd_hexstr2buf_sep(const char *str, long *buflen, const char sep);
char *kvd_buf2hexstr_sep(const unsigned char *buf, long buflen, char sep);
/* 1 with buf holding the C library's text for err; 0 when len < 2 or there is none. */
int korvid_strerror_r(int err, char *buf, size_t buflen);
uint32_t korvid_get_fork_id(void);

/* Thread-stop handlers. index identifies the owner (may be NULL). */
int kvd_init_thread_start(const void *index, void *arg, void (*handfn)(void *));
int kvd_init_thread_deregister(void *index);
void kvd_ctx_thread_stop(void *arg);

/* Binary search over a sorted array; see KVD_BSEARCH_* flags. */
#define KVD_BSEARCH_VALUE_ON_NOMATCH 0x01
#define KVD_BSEARCH_FIRST_VALUE_ON_MATCH 0x02
const void *kvd_bsearch(const void *key, const void *base, int num, int size,
                        int (*cmp)(const void *, const void *), int flags);

unsigned long kvd_lh_strcasehash(const char *c);

/* Ex-data with an explicit library context. */
int kvd_crypto_get_ex_new_index_ex(KVD_LIB_CTX *ctx, int class_index, long argl, void *argp,
                                   CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                                   CRYPTO_EX_free *free_func, int priority);
int kvd_crypto_free_ex_index_ex(KVD_LIB_CTX *ctx, int class_index, int idx);
int kvd_crypto_new_ex_data_ex(KVD_LIB_CTX *ctx, int class_index, void *obj, EX_DATA_RECORD *ad);
int kvd_crypto_alloc_ex_data_intern(int class_index, void *obj, EX_DATA_RECORD *ad, int idx);
KVD_LIB_CTX *kvd_crypto_ex_data_get_kvd_lib_ctx(const EX_DATA_RECORD *ad);
}

namespace kvd {
/* Per-context ex-data registry life cycle. */
struct ExDataGlobal;
ExDataGlobal *ex_data_global_new();
void ex_data_global_free(ExDataGlobal *g);
/* The registry of a context (NULL: the default context). */
ExDataGlobal *ex_data_global_of(KVD_LIB_CTX *ctx);
/* Releases the process-wide registry (teardown of the default context). */
void ex_data_cleanup_default();
}

#endif
