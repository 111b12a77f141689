// SPDX-License-Identifier: Apache-2.0
/*
 * BLAKE2b and BLAKE2s (RFC 7693): parameter blocks, plain and keyed
 * initialisation. The digests use the default parameter block; the BLAKE2
 * MACs set output length, key length, salt and personalisation in it.
 */
#ifndef KVD_INTERNAL_BLAKE2_H
#define KVD_INTERNAL_BLAKE2_H

#include <cstddef>
#include <cstdint>

#define BLAKE2B_BLOCKBYTES 128
#define BLAKE2B_OUTBYTES 64
#define BLAKE2B_KEYBYTES 64
#define BLAKE2B_SALTBYTES 16
#define BLAKE2B_PERSONALBYTES 16

#define BLAKE2S_BLOCKBYTES 64
#define BLAKE2S_OUTBYTES 32
#define BLAKE2S_KEYBYTES 32
#define BLAKE2S_SALTBYTES 8
#define BLAKE2S_PERSONALBYTES 8

/* The 64-byte parameter block, in its byte layout. */
struct blake2b_param_st {
    uint8_t digest_length;
    uint8_t key_length;
    uint8_t fanout;
    uint8_t depth;
    uint8_t leaf_length[4];
    uint8_t node_offset[8];
    uint8_t node_depth;
    uint8_t inner_length;
    uint8_t reserved[14];
    uint8_t salt[BLAKE2B_SALTBYTES];
    uint8_t personal[BLAKE2B_PERSONALBYTES];
};
typedef struct blake2b_param_st BLAKE2B_PARAM;

/* The 32-byte parameter block. */
struct blake2s_param_st {
    uint8_t digest_length;
    uint8_t key_length;
    uint8_t fanout;
    uint8_t depth;
    uint8_t leaf_length[4];
    uint8_t node_offset[6];
    uint8_t node_depth;
    uint8_t inner_length;
    uint8_t salt[BLAKE2S_SALTBYTES];
    uint8_t personal[BLAKE2S_PERSONALBYTES];
};
typedef struct blake2s_param_st BLAKE2S_PARAM;

typedef struct blake2b_ctx_st {
    uint64_t h[8];
    uint64_t t[2]; /* bytes compressed so far, 128 bits */
    uint64_t f[2]; /* finalisation flags */
    uint8_t buf[BLAKE2B_BLOCKBYTES];
    size_t buflen;
    size_t outlen;
} BLAKE2B_CTX;

typedef struct blake2s_ctx_st {
    uint32_t h[8];
    uint32_t t[2];
    uint32_t f[2];
    uint8_t buf[BLAKE2S_BLOCKBYTES];
    size_t buflen;
    size_t outlen;
} BLAKE2S_CTX;

extern "C" {
/* Output length 64 (32), no key, fan-out 1, depth 1, everything else zero. */
int kvd_blake2b_param_init(BLAKE2B_PARAM *P);
/* The length must be 1..BLAKE2B_OUTBYTES; the key length 0..BLAKE2B_KEYBYTES. */
void kvd_blake2b_param_set_digest_length(BLAKE2B_PARAM *P, uint8_t outlen);
void kvd_blake2b_param_set_key_length(BLAKE2B_PARAM *P, uint8_t keylen);
/* Copies size bytes (at most the field's) and zero-fills the rest. */
void kvd_blake2b_param_set_personal(BLAKE2B_PARAM *P, const uint8_t *personal, size_t length);
void kvd_blake2b_param_set_salt(BLAKE2B_PARAM *P, const uint8_t *salt, size_t length);
int kvd_blake2b_init(BLAKE2B_CTX *c, const BLAKE2B_PARAM *P);
/* Keyed: P's key length gives the bytes of key, absorbed as a zero-padded first block. */
int kvd_blake2b_init_key(BLAKE2B_CTX *c, const BLAKE2B_PARAM *P, const void *key);
int kvd_blake2b_update(BLAKE2B_CTX *c, const void *data, size_t datalen);
/* Writes the parameter block's output length and wipes the context. */
int kvd_blake2b_final(unsigned char *md, BLAKE2B_CTX *c);

int kvd_blake2s_param_init(BLAKE2S_PARAM *P);
void kvd_blake2s_param_set_digest_length(BLAKE2S_PARAM *P, uint8_t outlen);
void kvd_blake2s_param_set_key_length(BLAKE2S_PARAM *P, uint8_t keylen);
void kvd_blake2s_param_set_personal(BLAKE2S_PARAM *P, const uint8_t *personal, size_t length);
void kvd_blake2s_param_set_salt(BLAKE2S_PARAM *P, const uint8_t *salt, size_t length);
int kvd_blake2s_init(BLAKE2S_CTX *c, const BLAKE2S_PARAM *P);
int kvd_blake2s_init_key(BLAKE2S_CTX *c, const BLAKE2S_PARAM *P, const void *key);
int kvd_blake2s_update(BLAKE2S_CTX *c, const void *data, size_t datalen);
int kvd_blake2s_final(unsigned char *md, BLAKE2S_CTX *c);
}

#endif
