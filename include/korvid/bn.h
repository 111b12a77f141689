/*
 * Big numbers: signed integers of 64-bit words, their memory management and
 * their conversions to and from bytes and text.
 */
#ifndef KORVID_BN_H
#define KORVID_BN_H

#include <stddef.h>
#include <stdint.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

typedef struct bignum_st BIGNUM;
typedef uint64_t BN_ULONG;

#define BN_BYTES 8
#define BN_BITS2 64

/* Flag bits (BN_set_flags, BN_get_flags). */
#define BN_BIT_HEAP_STRUCT 0x01    /* the structure is freed by BN_free */
#define BN_BIT_BORROWED_WORDS 0x02 /* the words belong to someone else: never freed, never grown */
#define BN_BIT_CONSTTIME 0x04      /* take the constant-time paths */
#define BN_BIT_SECURE 0x08         /* the words live in the secure heap */

/* ---- Creation and ownership ------------------------------------------- */

/* NULL on failure ("malloc failure"). */
KORVID_API BIGNUM *BN_new(void);
/* As BN_new, with the words taken from the secure heap. */
KORVID_API BIGNUM *BN_secure_new(void);
/* Frees the words (secure ones with wiping) and the structure. NULL does nothing. */
KORVID_API void BN_free(BIGNUM *a);
/* Wipes the words and the structure before freeing them. */
KORVID_API void BN_clear_free(BIGNUM *a);
/* Wipes every allocated word; the value becomes zero. */
KORVID_API void BN_clear(BIGNUM *a);
/* Copies the value (not the flags) and returns a, or NULL when a could not grow. */
KORVID_API BIGNUM *BN_copy(BIGNUM *a, const BIGNUM *b);
/* A new number with a's value, secure when a is; NULL on failure. */
KORVID_API BIGNUM *BN_dup(const BIGNUM *a);
/* Exchanges the values; each keeps its own BN_BIT_HEAP_STRUCT. */
KORVID_API void BN_swap(BIGNUM *a, BIGNUM *b);
/* Makes dest a read-only alias of b carrying the extra flags. */
KORVID_API void BN_with_flags(BIGNUM *dest, const BIGNUM *b, int flags);
KORVID_API void BN_set_flags(BIGNUM *b, int n);
KORVID_API int BN_get_flags(const BIGNUM *b, int n);
/* The static constant 1. */
KORVID_API const BIGNUM *BN_value_one(void);

/* ---- Values and tests ------------------------------------------------- */

KORVID_API int BN_num_bits_word(BN_ULONG l);
/* Bit length of the magnitude; 0 for zero. */
KORVID_API int BN_num_bits(const BIGNUM *a);
#define BN_num_bytes(a) ((BN_num_bits(a) + 7) / 8)
KORVID_API int BN_set_word(BIGNUM *a, BN_ULONG w);
/* 0 for zero, all ones when the magnitude needs more than one word. */
KORVID_API BN_ULONG BN_get_word(const BIGNUM *a);
KORVID_API void BN_zero_ex(BIGNUM *a);
#define BN_zero(a) BN_zero_ex(a)
#define BN_one(a) BN_set_word((a), 1)
KORVID_API int BN_is_zero(const BIGNUM *a);
KORVID_API int BN_is_one(const BIGNUM *a);
KORVID_API int BN_is_word(const BIGNUM *a, const BN_ULONG w);
KORVID_API int BN_abs_is_word(const BIGNUM *a, const BN_ULONG w);
KORVID_API int BN_is_odd(const BIGNUM *a);
KORVID_API int BN_is_negative(const BIGNUM *b);
/* Sets the sign only when b is non-zero and a is not zero. */
KORVID_API void BN_set_negative(BIGNUM *b, int n);
/* Compares magnitudes; differing word counts give their difference. */
KORVID_API int BN_ucmp(const BIGNUM *a, const BIGNUM *b);
/* Signed comparison: -1, 0 or 1; NULL orders after every number. */
KORVID_API int BN_cmp(const BIGNUM *a, const BIGNUM *b);

/* ---- Operations with one word ----------------------------------------- */

KORVID_API int BN_add_word(BIGNUM *a, BN_ULONG w);
KORVID_API int BN_sub_word(BIGNUM *a, BN_ULONG w);
KORVID_API int BN_mul_word(BIGNUM *a, BN_ULONG w);
/* a becomes the quotient; returns the remainder, or all ones for w = 0 or a failure. */
KORVID_API BN_ULONG BN_div_word(BIGNUM *a, BN_ULONG w);

/* ---- Conversions ------------------------------------------------------ */

/* Big-endian magnitude; a NULL ret allocates. NULL on failure. */
KORVID_API BIGNUM *BN_bin2bn(const unsigned char *s, int len, BIGNUM *ret);
KORVID_API BIGNUM *BN_lebin2bn(const unsigned char *s, int len, BIGNUM *ret);
/* The host's byte order (little-endian). */
KORVID_API BIGNUM *BN_native2bn(const unsigned char *s, int len, BIGNUM *ret);
/* Writes BN_num_bytes(a) bytes, big-endian; returns that count. */
KORVID_API int BN_bn2bin(const BIGNUM *a, unsigned char *to);
/* Exactly tolen bytes, zero-padded; -1 when tolen is negative or too small. */
KORVID_API int BN_bn2binpad(const BIGNUM *a, unsigned char *to, int tolen);
KORVID_API int BN_bn2lebinpad(const BIGNUM *a, unsigned char *to, int tolen);
KORVID_API int BN_bn2nativepad(const BIGNUM *a, unsigned char *to, int tolen);
/* Allocated upper-case hex (two digits per byte) or decimal text; free with KORVID_free. */
KORVID_API char *BN_bn2hex(const BIGNUM *a);
KORVID_API char *BN_bn2dec(const BIGNUM *a);
/*
 * Parse an optional "-" and the longest run of digits; return the characters
 * consumed, or 0. With a NULL a only count; with *a NULL allocate.
 */
KORVID_API int BN_hex2bn(BIGNUM **a, const char *str);
KORVID_API int BN_dec2bn(BIGNUM **a, const char *str);
/* Decimal, or hex after "0x"/"0X", with an optional "-"; 1 or 0. */
KORVID_API int BN_asc2bn(BIGNUM **a, const char *str);

/* ---- Reasons (library ERR_LIB_BN) ------------------------------------- */

#define BN_R_ARG2_LT_ARG3 100
#define BN_R_BAD_RECIPROCAL 101
#define BN_R_CALLED_WITH_EVEN_MODULUS 102
#define BN_R_DIV_BY_ZERO 103
#define BN_R_ENCODING_ERROR 104
#define BN_R_EXPAND_ON_STATIC_BIGNUM_DATA 105
#define BN_R_INVALID_LENGTH 106
#define BN_R_NOT_INITIALIZED 107
#define BN_R_NO_INVERSE 108
#define BN_R_TOO_MANY_TEMPORARY_VARIABLES 109
#define BN_R_INPUT_NOT_REDUCED 110
#define BN_R_NOT_A_SQUARE 111
#define BN_R_P_IS_NOT_PRIME 112
#define BN_R_TOO_MANY_ITERATIONS 113
#define BN_R_BIGNUM_TOO_LONG 114
#define BN_R_INVALID_RANGE 115
#define BN_R_NO_SOLUTION 116
#define BN_R_PRIVATE_KEY_TOO_LARGE 117
#define BN_R_BITS_TOO_SMALL 118
#define BN_R_INVALID_SHIFT 119
#define BN_R_NO_SUITABLE_DIGEST 120

KORVID_END_DECLS

#endif
