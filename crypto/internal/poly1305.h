// SPDX-License-Identifier: Apache-2.0
/*
 * Poly1305 (RFC 8439). The block function comes from the family's engine
 * table ("poly1305"): every engine keeps the accumulator and key in the
 * context's opaque state in its own radix and converts at the end.
 */
#ifndef KVD_INTERNAL_POLY1305_H
#define KVD_INTERNAL_POLY1305_H

#include <cstddef>
#include <cstdint>

#define POLY1305_BLOCK_SIZE 16
#define POLY1305_DIGEST_SIZE 16
#define POLY1305_KEY_SIZE 32

namespace kvd::poly1305 {

/* What an engine runs: the state is 64-byte aligned and opaque beyond the engine. */
struct Fns {
    void (*init)(void *state, const unsigned char key[16]);
    /* len is a multiple of 16; padbit 1 for whole message blocks, 0 for the padded last one. */
    void (*blocks)(void *state, const unsigned char *in, size_t len, uint32_t padbit);
    void (*emit)(void *state, unsigned char mac[16], const uint32_t nonce[4]);
};

/* The engine in use for the current capability words. */
const Fns &engine();

} // namespace kvd::poly1305

typedef struct poly1305_context {
    alignas(64) uint64_t opaque[40]; /* the engine's state */
    uint32_t nonce[4];
    unsigned char data[POLY1305_BLOCK_SIZE];
    size_t num;
    const kvd::poly1305::Fns *fns; /* chosen at init, so one message runs on one engine */
} POLY1305;

extern "C" {
size_t kvd_poly1305_ctx_size(void);
void kvd_poly1305_init(POLY1305 *ctx, const unsigned char key[POLY1305_KEY_SIZE]);
void kvd_poly1305_update(POLY1305 *ctx, const unsigned char *inp, size_t len);
void kvd_poly1305_final(POLY1305 *ctx, unsigned char mac[POLY1305_DIGEST_SIZE]);
}

#endif
