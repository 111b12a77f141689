// SPDX-License-Identifier: Apache-2.0
/*
 * Locale-independent character classes.
 */
#ifndef KVD_INTERNAL_CTYPE_H
#define KVD_INTERNAL_CTYPE_H

// Each class is one bit, so a mask can join several, and kvd_ctype_check answers 1 when c has any
// one of them.
#define KVD_CTYPE_LOWER 0x1
#define KVD_CTYPE_UPPER 0x2
#define KVD_CTYPE_DIGIT 0x4
#define KVD_CTYPE_SPACE 0x8
#define KVD_CTYPE_XDIGIT 0x10
#define KVD_CTYPE_BLANK 0x20
#define KVD_CTYPE_CNTRL 0x40
#define KVD_CTYPE_GRAPH 0x80
#define KVD_CTYPE_PRINT 0x100
#define KVD_CTYPE_PUNCT 0x200
#define KVD_CTYPE_BASE64 0x400
#define KVD_CTYPE_ASN1PRINT 0x800
// The combined masks rely on that any-bit rule: a character carrying only DIGIT (0x4) passes
// ALNUM, whose mask is 0x7.
#define KVD_CTYPE_ALPHA (KVD_CTYPE_LOWER | KVD_CTYPE_UPPER)
#define KVD_CTYPE_ALNUM (KVD_CTYPE_ALPHA | KVD_CTYPE_DIGIT)

extern "C" {
/* 1 when c (0-127) belongs to any class in mask; 0 for anything outside ASCII. */
int kvd_ctype_check(int c, unsigned int mask);
int kvd_tolower(int c);
int kvd_toupper(int c);
int kvd_ascii_isdigit(int c);
}

// These pass c once to kvd_ctype_check and keep its range rule: any value outside 0-127, negative
// ones included, gives 0.
#define kvd_isdigit(c) kvd_ctype_check((c), KVD_CTYPE_DIGIT)
#define kvd_isxdigit(c) kvd_ctype_check((c), KVD_CTYPE_XDIGIT)
#define kvd_isspace(c) kvd_ctype_check((c), KVD_CTYPE_SPACE)
#define kvd_isalpha(c) kvd_ctype_check((c), KVD_CTYPE_ALPHA)
#define kvd_isalnum(c) kvd_ctype_check((c), KVD_CTYPE_ALNUM)
#define kvd_isupper(c) kvd_ctype_check((c), KVD_CTYPE_UPPER)
#define kvd_islower(c) kvd_ctype_check((c), KVD_CTYPE_LOWER)

#endif
