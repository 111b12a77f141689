/*
 * The representation of BIGNUM and the word-level helpers shared by the
 * big-number sources.
 */
#ifndef KVD_BN_LOCAL_H
#define KVD_BN_LOCAL_H

#include <korvid/bn.h>

/* A number never holds more words than this. */
#define BN_MAX_WORDS 0x7FFFFF

struct bignum_st {
    BN_ULONG *words; /* magnitude, least significant word first; null until the first growth */
    int top;         /* words in use */
    int dmax;        /* words allocated */
    int neg;         /* 1 when negative */
    int flags;
};

__extension__ typedef unsigned __int128 BN_ULLONG;

extern "C" {
/* Guarantees at least n allocated words; a on success, null on failure. */
BIGNUM *bn_wexpand(BIGNUM *a, int n);
/* Drops leading zero words and clears the sign of zero. */
void bn_correct_top(BIGNUM *a);
int bn_get_top(const BIGNUM *a);
int bn_get_dmax(const BIGNUM *a);
BN_ULONG *bn_get_words(const BIGNUM *a);
/* Points a at caller-owned words it will never free or grow. */
void bn_set_static_words(BIGNUM *a, const BN_ULONG *words, int size);
int bn_set_words(BIGNUM *a, const BN_ULONG *words, int num_words);
/* a's words zero-padded to n words; 0 when a has more than n words in use. */
int bn_copy_words(BN_ULONG *out, const BIGNUM *in, int size);
/* Zeroes the allocated words above top. */
void bn_set_all_zero(BIGNUM *a);

/* rp = ap * w over num words; returns the carry word. rp may be ap. */
BN_ULONG bn_mul_words(BN_ULONG *rp, const BN_ULONG *ap, int num, BN_ULONG w);
/* (h:l) / d with h < d, computed from 32-bit half words; all ones for d = 0. */
BN_ULONG bn_div_words(BN_ULONG h, BN_ULONG l, BN_ULONG d);
}

#endif
