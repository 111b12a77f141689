// SPDX-License-Identifier: Apache-2.0
/*
 * DES and triple DES (FIPS 46-3, SP 800-67): the low-level block interface.
 * Blocks and keys are 8 bytes; the low bit of each key byte is its parity
 * bit, which the key schedule ignores.
 */
#ifndef KORVID_DES_H
#define KORVID_DES_H

#include <korvid/export.h>

KORVID_BEGIN_DECLS

typedef unsigned int DES_LONG;

typedef unsigned char DES_cblock[8];
typedef /* const */ unsigned char const_DES_cblock[8];

/* Sixteen round keys; the layout of each is the library's own. */
typedef struct DES_ks {
    union {
        DES_cblock cblock;
        DES_LONG deslong[2];
    } ks[16];
} DES_key_schedule;

#define DES_KEY_SZ (sizeof(DES_cblock))
#define DES_SCHEDULE_SZ (sizeof(DES_key_schedule))

#define DES_ENCRYPT 1
#define DES_DECRYPT 0

/* Sets each byte's low bit so that the byte has an odd number of ones. */
KORVID_API void DES_set_odd_parity(DES_cblock *key);
#define DES_fixup_key_parity DES_set_odd_parity
/* 1 when every byte of key has odd parity, else 0. */
KORVID_API int DES_check_key_parity(const_DES_cblock *key);
/* 1 when key is one of the four weak or twelve semi-weak keys (parity bits as published), else 0. */
KORVID_API int DES_is_weak_key(const_DES_cblock *key);

/* Builds the schedule of key, whatever its parity or weakness. */
KORVID_API void DES_set_key_unchecked(const_DES_cblock *key, DES_key_schedule *schedule);
/*
 * Builds the schedule only for a key of odd parity that is not weak: 0 on
 * success, -1 for a parity error, -2 for a weak key (schedule left alone).
 */
KORVID_API int DES_set_key_checked(const_DES_cblock *key, DES_key_schedule *schedule);
/* The same as DES_set_key_unchecked; returns 0. */
KORVID_API int DES_set_key(const_DES_cblock *key, DES_key_schedule *schedule);
KORVID_API int DES_key_sched(const_DES_cblock *key, DES_key_schedule *schedule);

/*
 * One block in place. data[0] holds bytes 0-3 of the block and data[1]
 * bytes 4-7, each read least significant byte first; enc is DES_ENCRYPT or
 * DES_DECRYPT.
 */
KORVID_API void DES_encrypt1(DES_LONG *data, DES_key_schedule *ks, int enc);
/* As DES_encrypt1 on halves already through the initial permutation (library layout), without the final one. */
KORVID_API void DES_encrypt2(DES_LONG *data, DES_key_schedule *ks, int enc);
/* Triple DES of one block (as DES_encrypt1): encrypt with ks1, decrypt with ks2, encrypt with ks3. */
KORVID_API void DES_encrypt3(DES_LONG *data, DES_key_schedule *ks1, DES_key_schedule *ks2,
                             DES_key_schedule *ks3);
/* The inverse of DES_encrypt3 with the same three schedules. */
KORVID_API void DES_decrypt3(DES_LONG *data, DES_key_schedule *ks1, DES_key_schedule *ks2,
                             DES_key_schedule *ks3);

/* One block from input to output (they may be the same). */
KORVID_API void DES_ecb_encrypt(const_DES_cblock *input, DES_cblock *output, DES_key_schedule *ks, int enc);
KORVID_API void DES_ecb3_encrypt(const_DES_cblock *input, DES_cblock *output, DES_key_schedule *ks1,
                                 DES_key_schedule *ks2, DES_key_schedule *ks3, int enc);

/*
 * CBC over length bytes with the chaining value in ivec, which is updated
 * so that a following call continues the stream. With a length that is not
 * a multiple of 8, encryption zero-pads the final partial block and writes
 * it whole (output needs length rounded up to 8 bytes), and decryption reads
 * the whole final ciphertext block but writes only length bytes.
 */
KORVID_API void DES_ncbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                                 DES_key_schedule *schedule, DES_cblock *ivec, int enc);
/* The same with triple DES (encrypt-decrypt-encrypt). */
KORVID_API void DES_ede3_cbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                                     DES_key_schedule *ks1, DES_key_schedule *ks2, DES_key_schedule *ks3,
                                     DES_cblock *ivec, int enc);

KORVID_END_DECLS

#endif
