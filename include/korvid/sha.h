// SPDX-License-Identifier: Apache-2.0
/*
 * SHA-1 and SHA-2: the low-level contexts and functions. Every function
 * returns 1 on success and 0 on failure; an update of zero bytes returns 1 at
 * once. The contexts are plain records: copying one copies the computation.
 */
#ifndef KORVID_SHA_H
#define KORVID_SHA_H

#include <stddef.h>

#include <korvid/export.h>

KORVID_BEGIN_DECLS

#define SHA_DIGEST_LENGTH 20
#define SHA224_DIGEST_LENGTH 28
#define SHA256_DIGEST_LENGTH 32
#define SHA384_DIGEST_LENGTH 48
#define SHA512_DIGEST_LENGTH 64

/* A SHA-1/SHA-256 block is SHA_LBLOCK words of SHA_LONG. */
#define SHA_LONG unsigned int
#define SHA_LBLOCK 16
#define SHA_CBLOCK (SHA_LBLOCK * 4)
#define SHA_LAST_BLOCK (SHA_CBLOCK - 8)
#define SHA256_CBLOCK (SHA_LBLOCK * 4)

#define SHA_LONG64 unsigned long long
#define SHA512_CBLOCK (SHA_LBLOCK * 8)

typedef struct sha_ctx_st {
    SHA_LONG h0, h1, h2, h3, h4;
    SHA_LONG Nl, Nh;           /* message length in bits, low and high word */
    SHA_LONG data[SHA_LBLOCK]; /* the block being filled */
    unsigned int num;          /* bytes in data */
} SHA_CTX;

typedef struct sha256_ctx_st {
    SHA_LONG h[8];
    SHA_LONG Nl, Nh;
    SHA_LONG data[SHA_LBLOCK];
    unsigned int num;
    unsigned int md_len; /* 28 for SHA-224, 32 for SHA-256 */
} SHA256_CTX;

typedef struct sha512_ctx_st {
    SHA_LONG64 h[8];
    SHA_LONG64 Nl, Nh; /* a 128-bit length in bits */
    union {
        SHA_LONG64 d[SHA_LBLOCK];
        unsigned char p[SHA512_CBLOCK];
    } u;
    unsigned int num;
    unsigned int md_len; /* 28, 32, 48 or 64 */
} SHA512_CTX;

KORVID_API int SHA1_Init(SHA_CTX *c);
KORVID_API int SHA1_Update(SHA_CTX *c, const void *data, size_t len);
/* Writes 20 bytes to md and wipes the buffered block. */
KORVID_API int SHA1_Final(unsigned char *md, SHA_CTX *c);
/* Runs the compression function over one 64-byte block, outside the buffering. */
KORVID_API void SHA1_Transform(SHA_CTX *c, const unsigned char *data);

KORVID_API int SHA224_Init(SHA256_CTX *c);
KORVID_API int SHA224_Update(SHA256_CTX *c, const void *data, size_t len);
/* The SHA-256 final: writes md_len bytes. */
KORVID_API int SHA224_Final(unsigned char *md, SHA256_CTX *c);
KORVID_API int SHA256_Init(SHA256_CTX *c);
KORVID_API int SHA256_Update(SHA256_CTX *c, const void *data, size_t len);
/* Writes md_len bytes (28 or 32); 0 when the context holds another length. */
KORVID_API int SHA256_Final(unsigned char *md, SHA256_CTX *c);
KORVID_API void SHA256_Transform(SHA256_CTX *c, const unsigned char *data);

KORVID_API int SHA384_Init(SHA512_CTX *c);
KORVID_API int SHA384_Update(SHA512_CTX *c, const void *data, size_t len);
/* The SHA-512 final: writes md_len bytes. */
KORVID_API int SHA384_Final(unsigned char *md, SHA512_CTX *c);
KORVID_API int SHA512_Init(SHA512_CTX *c);
KORVID_API int SHA512_Update(SHA512_CTX *c, const void *data, size_t len);
/* Writes md_len bytes (28, 32, 48 or 64); 0 when the context holds another length. */
KORVID_API int SHA512_Final(unsigned char *md, SHA512_CTX *c);
KORVID_API void SHA512_Transform(SHA512_CTX *c, const unsigned char *data);
/* SHA-512/224 and SHA-512/256: SHA-512 contexts with their own start values; finish with SHA512_Final. */
KORVID_API int sha512_224_init(SHA512_CTX *c);
KORVID_API int sha512_256_init(SHA512_CTX *c);

/* One-shots through the default library context; a NULL md means a static buffer. NULL on failure. */
KORVID_API unsigned char *SHA1(const unsigned char *d, size_t n, unsigned char *md);
KORVID_API unsigned char *SHA224(const unsigned char *d, size_t n, unsigned char *md);
KORVID_API unsigned char *SHA256(const unsigned char *d, size_t n, unsigned char *md);
KORVID_API unsigned char *SHA384(const unsigned char *d, size_t n, unsigned char *md);
KORVID_API unsigned char *SHA512(const unsigned char *d, size_t n, unsigned char *md);

KORVID_END_DECLS

#endif
