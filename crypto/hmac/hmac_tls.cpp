// SPDX-License-Identifier: Apache-2.0
/*
 * The HMAC of a TLS CBC record whose padding, and so whose data length, is
 * still secret. Every block that could hold the end of the message is built
 * and compressed, with the message bytes, the 0x80 terminator and the bit
 * length placed by masks; the state after the block that really ends the
 * message is kept by mask. What runs depends only on the public record size.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/sha.h>

#include "crypto/internal/constant_time.h"
#include "crypto/internal/hmac.h"
#include "crypto/internal/scope.h"

namespace {

// Adapter that record_mac is built on. It gives block and length-field sizes in bytes, raw
// compression through transform, and the ordinary init, update and final.
struct Sha1 {
    using Ctx = SHA_CTX;
    static constexpr size_t block = 64, len_field = 8;
    static void init(Ctx *c) { SHA1_Init(c); }
    static void transform(Ctx *c, const unsigned char *b) { SHA1_Transform(c, b); }
    static void update(Ctx *c, const void *d, size_t n) { SHA1_Update(c, d, n); }
    static void final(unsigned char *md, Ctx *c) { SHA1_Final(md, c); }
    // Writes the five chaining words big-endian into 20 bytes; for example, h0 = 0x01020304 gives
    // 01 02 03 04. After the block that carries the padding and length, this is the inner digest.
    static void state(const Ctx *c, unsigned char *out)
    {
        const SHA_LONG h[5] = {c->h0, c->h1, c->h2, c->h3, c->h4};
        for (size_t i = 0; i < 5; i++)
            for (size_t k = 0; k < 4; k++)
                out[4 * i + k] = static_cast<unsigned char>(h[i] >> (24 - 8 * k));
    }
};

// SHA-224 and SHA-256 share the record and the compression, and differ only in Init, Update and
// Final. state always writes all 32 bytes of h, and the outer step uses the first size bytes.
template <int (*Init)(SHA256_CTX *), int (*Update)(SHA256_CTX *, const void *, size_t),
          int (*Final)(unsigned char *, SHA256_CTX *)>
struct Sha256Family {
    using Ctx = SHA256_CTX;
    static constexpr size_t block = 64, len_field = 8;
    static void init(Ctx *c) { Init(c); }
    static void transform(Ctx *c, const unsigned char *b) { SHA256_Transform(c, b); }
    static void update(Ctx *c, const void *d, size_t n) { Update(c, d, n); }
    static void final(unsigned char *md, Ctx *c) { Final(md, c); }
    static void state(const Ctx *c, unsigned char *out)
    {
        for (size_t i = 0; i < 8; i++)
            for (size_t k = 0; k < 4; k++)
                out[4 * i + k] = static_cast<unsigned char>(c->h[i] >> (24 - 8 * k));
    }
};

// Uses 128-byte blocks with a 16-byte length field. state writes eight 64-bit words, 64 bytes in
// all, of which SHA-384's outer step uses the first 48.
template <int (*Init)(SHA512_CTX *), int (*Update)(SHA512_CTX *, const void *, size_t),
          int (*Final)(unsigned char *, SHA512_CTX *)>
struct Sha512Family {
    using Ctx = SHA512_CTX;
    static constexpr size_t block = 128, len_field = 16;
    static void init(Ctx *c) { Init(c); }
    static void transform(Ctx *c, const unsigned char *b) { SHA512_Transform(c, b); }
    static void update(Ctx *c, const void *d, size_t n) { Update(c, d, n); }
    static void final(unsigned char *md, Ctx *c) { Final(md, c); }
    static void state(const Ctx *c, unsigned char *out)
    {
        for (size_t i = 0; i < 8; i++)
            for (size_t k = 0; k < 8; k++)
                out[8 * i + k] = static_cast<unsigned char>(c->h[i] >> (56 - 8 * k));
    }
};

// data_len must not exceed max_len, which the caller checks. data must have max_len readable
// bytes, because the loop reads up to max_len whatever the secret length is.
template <class T>
int record_mac(size_t size, const unsigned char *key, size_t keylen, const unsigned char *header,
               const unsigned char *data, size_t data_len, size_t max_len, unsigned char *out)
{
    constexpr size_t B = T::block;
    constexpr size_t H = KVD_TLS_RECORD_HEADER_LEN;
    // state and inner hold 64 bytes, the largest chaining state here. Smaller digests leave the
    // tail at zero.
    unsigned char key_block[B] = {}, block[B], state[64] = {}, inner[64] = {};
    typename T::Ctx c;
    kvd::scope_exit wipe([&] {
        KORVID_cleanse(key_block, sizeof(key_block));
        KORVID_cleanse(block, sizeof(block));
        KORVID_cleanse(state, sizeof(state));
        KORVID_cleanse(inner, sizeof(inner));
        KORVID_cleanse(&c, sizeof(c));
    });
    if (keylen > B) {
        T::init(&c);
        T::update(&c, key, keylen);
        T::final(key_block, &c);
    } else {
        std::memcpy(key_block, key, keylen);
    }

    // The inner pad is exactly one block, so it is compressed directly. This is why the bit count
    // below adds B.
    T::init(&c);
    for (size_t j = 0; j < B; j++)
        block[j] = static_cast<unsigned char>(key_block[j] ^ 0x36);
    T::transform(&c, block);

    const size_t msg_len = H + data_len; /* secret */
    // Index of the block that holds the length field. For SHA-256, msg_len 55 gives 63/64 = 0,
    // since 55 + 1 + 8 = 64 still fits one block. msg_len 60 gives 68/64 = 1, since the 0x80 and
    // the length no longer fit.
    const size_t last = (msg_len + T::len_field) / B;
    // The block count depends only on the public max_len: enough for the longest possible message,
    // plus one.
    const size_t blocks = (H + max_len + T::len_field) / B + 1;
    // The bit length counts the inner pad block as well as the header and data.
    const uint64_t bits = static_cast<uint64_t>(B + msg_len) * 8;
    for (size_t i = 0; i < blocks; i++) {
        // A mask that selects only block last. It picks the length bytes below and keeps this
        // block's state in inner.
        const size_t is_last = kvd::ct_eq(i, last);
        for (size_t j = 0; j < B; j++) {
            const size_t p = i * B + j;
            size_t b = 0;
            // The source byte is the header first, then data up to max_len; positions past the
            // record read as 0.
            if (p < H)
                b = header[p];
            else if (p - H < max_len)
                b = data[p - H];
            // Bytes at or past msg_len become zero and the byte at msg_len becomes 0x80, with no
            // branch on the secret length.
            b = kvd::ct_select(kvd::ct_lt(p, msg_len), b, size_t{0}) | (kvd::ct_eq(p, msg_len) & 0x80);
            // In block last, the final 8 bytes take the big-endian bit count. For the 16-byte
            // SHA-512 field, the 8 bytes before them are zeroed.
            const size_t from_end = B - 1 - j;
            if (from_end < 8)
                b = kvd::ct_select(is_last, static_cast<size_t>((bits >> (8 * from_end)) & 0xff), b);
            else if (from_end < T::len_field)
                b = kvd::ct_select(is_last, size_t{0}, b);
            block[j] = static_cast<unsigned char>(b);
        }
        // Every block is compressed, but its state is merged into inner only when is_last selects
        // it.
        T::transform(&c, block);
        T::state(&c, state);
        for (size_t k = 0; k < sizeof(inner); k++)
            inner[k] |= static_cast<unsigned char>(state[k] & is_last);
    }

    // The outer hash works on public lengths, so it runs normally: the pad block, then size bytes
    // of the inner result.
    T::init(&c);
    for (size_t j = 0; j < B; j++)
        block[j] = static_cast<unsigned char>(key_block[j] ^ 0x5c);
    T::update(&c, block, B);
    T::update(&c, inner, size);
    T::final(out, &c);
    return 1;
}

} // namespace

extern "C" int kvd_hmac_tls_record_mac(const EVP_MD *md, const unsigned char *key, size_t keylen,
                                       const unsigned char header[KVD_TLS_RECORD_HEADER_LEN],
                                       const unsigned char *data, size_t data_len, size_t max_len,
                                       unsigned char *out, size_t *outl)
{
    // Digests other than the five SHA ones return 0, as does data_len above max_len; outl is
    // written only on success.
    if (md == nullptr || data_len > max_len)
        return 0;
    int ok = 0;
    size_t size = 0;
    switch (EVP_MD_get_type(md)) {
    case NID_sha1:
        size = 20;
        ok = record_mac<Sha1>(size, key, keylen, header, data, data_len, max_len, out);
        break;
    case NID_sha224:
        size = 28;
        ok = record_mac<Sha256Family<SHA224_Init, SHA224_Update, SHA224_Final>>(size, key, keylen, header,
                                                                                data, data_len, max_len, out);
        break;
    case NID_sha256:
        size = 32;
        ok = record_mac<Sha256Family<SHA256_Init, SHA256_Update, SHA256_Final>>(size, key, keylen, header,
                                                                                data, data_len, max_len, out);
        break;
    case NID_sha384:
        size = 48;
        ok = record_mac<Sha512Family<SHA384_Init, SHA384_Update, SHA384_Final>>(size, key, keylen, header,
                                                                                data, data_len, max_len, out);
        break;
    case NID_sha512:
        size = 64;
        ok = record_mac<Sha512Family<SHA512_Init, SHA512_Update, SHA512_Final>>(size, key, keylen, header,
                                                                                data, data_len, max_len, out);
        break;
    default:
        return 0;
    }
    if (ok)
        *outl = size;
    return ok;
}
