// SPDX-License-Identifier: Apache-2.0
/*
 * KMAC128 and KMAC256 (SP 800-185) over the KECCAK-KMAC digests. The key
 * and customisation string are kept already encoded, so init only absorbs.
 */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/macs/mac_impl.h"
#include "providers/implementations/macs/macs.h"

namespace {

// setkey rejects keys shorter than 4 or longer than 256 bytes, and set_params rejects
// customisation strings longer than 256 bytes.
constexpr size_t kmac_max_key = 256, kmac_min_key = 4, kmac_max_custom = 256;
// Output cap in bytes: (2^21 - 1) * 8 = 16777208 bits, which is below 2^24, so the encoded output
// bit length needs at most three value bytes, the limit final enforces.
constexpr size_t kmac_max_output = (1u << 21) - 1;
/* The largest left_encode of a bit length: one length byte and up to 8 value bytes. */
constexpr size_t kmac_max_encoded_header = 9;
/* bytepad(encode_string(K), 168) of the longest key: left_encode(168) + encode_string(K), rounded up. */
constexpr size_t kmac_max_key_block = 2 * 168;
// Room for encode_string of the longest customisation string: 256 bytes plus its bit-length
// prefix.
constexpr size_t kmac_max_custom_encoded = kmac_max_custom + kmac_max_encoded_header;

/* left_encode(bits) into out: the byte count, then the value big-endian; returns the length. */
size_t left_encode(unsigned char *out, size_t value)
{
    // Holds at most sizeof(size_t) value bytes, so out needs room for those plus the count byte;
    // that is the 9 of kmac_max_encoded_header.
    unsigned char tmp[sizeof(size_t)];
    size_t n = 0;
    for (size_t v = value; v > 0; v >>= 8)
        n++;
    // Zero still takes one value byte: left_encode(0) is 01 00, and left_encode(168) is 01 A8.
    if (n == 0)
        n = 1;
    for (size_t i = 0; i < n; i++)
        tmp[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, tmp, n);
    return n + 1;
}

/* right_encode(bits): the value big-endian, then the byte count. */
size_t right_encode(unsigned char *out, size_t value)
{
    size_t n = left_encode(out, value);
    // Shifts the value bytes left over the count byte and puts the count at the end; for 256,
    // left_encode gives 02 01 00 and this turns it into 01 00 02.
    std::memmove(out, out + 1, n - 1);
    out[n - 1] = static_cast<unsigned char>(n - 1);
    return n;
}

/* encode_string(in): left_encode(bit length) || in. */
size_t encode_string(unsigned char *out, const unsigned char *in, size_t inlen)
{
    // The prefix is the length in bits, so a 4-byte string gets left_encode(32) = 01 20, 6 bytes
    // in all.
    size_t n = left_encode(out, inlen * 8);
    std::memcpy(out + n, in, inlen);
    return n + inlen;
}

template <size_t Bits>
struct Kmac {
    // Bits selects the bytepad width in bytes: 168 for KMAC128 and 136 for KMAC256. default_size
    // is the tag length in bytes until SIZE is set.
    static constexpr size_t block = Bits == 128 ? 168 : 136;
    static constexpr size_t default_size = Bits == 128 ? 32 : 64;

    // key holds bytepad(encode_string(K), block), ready to absorb, and key_len is its padded
    // length (zero while no key is set). custom holds encode_string(S), and custom_len zero means
    // none was given.
    struct Ctx {
        void *provctx;
        EVP_MD_CTX *md_ctx;
        kvd::prov::Digest_holder digest;
        size_t out_len;
        int xof_mode;
        unsigned char key[kmac_max_key_block];
        size_t key_len;
        unsigned char custom[kmac_max_custom_encoded];
        size_t custom_len;
    };

    // Runs once from newctx on a zeroed context. It fetches the digest by name through the library
    // context of the provider context that newctx stored.
    static bool setup(Ctx *c)
    {
        c->out_len = default_size;
        if ((c->md_ctx = EVP_MD_CTX_new()) == nullptr)
            return false;
        return c->digest.fetch(kvd::prov::libctx_of(c->provctx),
                               Bits == 128 ? "KECCAK-KMAC-128" : "KECCAK-KMAC-256", nullptr);
    }

    static void clear(Ctx *c)
    {
        EVP_MD_CTX_free(c->md_ctx);
        c->digest.reset();
    }

    static bool copy(Ctx *dst, const Ctx *src)
    {
        // The byte copy carries over the key, the customisation string, the output length and the
        // XOF flag. The two owned handles are then emptied, so that if a later step fails and the
        // template frees dst, it does not release the source's objects.
        std::memcpy(dst, src, sizeof(Ctx));
        dst->md_ctx = nullptr;
        dst->digest = {};
        return dst->digest.copy_from(src->digest) && (dst->md_ctx = EVP_MD_CTX_new()) != nullptr
               && EVP_MD_CTX_copy_ex(dst->md_ctx, src->md_ctx);
    }

    static int setkey(Ctx *c, const unsigned char *key, size_t keylen)
    {
        if (keylen < kmac_min_key || keylen > kmac_max_key) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        // Zeroing first supplies the bytepad padding after the encoded key.
        std::memset(c->key, 0, sizeof(c->key));
        size_t n = left_encode(c->key, block);
        n += encode_string(c->key + n, key, keylen);
        // Rounds up to whole blocks. A 32-byte key under KMAC128 encodes to 2 + 3 + 32 = 37 bytes,
        // so key_len is 168.
        c->key_len = (n + block - 1) / block * block;
        return 1;
    }

    static int init(Ctx *c, const unsigned char *key, size_t keylen)
    {
        // A key given here replaces any stored key. With a null key, the key stored by an earlier
        // init or by the KEY parameter is reused, so one context can be restarted for a new
        // message.
        if (key != nullptr && !setkey(c, key, keylen))
            return 0;
        if (c->key_len == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_NO_KEY_SET);
            return 0;
        }
        // Reinitialising the digest drops anything absorbed before, so a restart begins from an
        // empty state.
        if (!EVP_DigestInit_ex(c->md_ctx, c->digest.md, nullptr))
            return 0;
        // {1, 0} is encode_string of the empty string, used when no customisation string was set.
        static constexpr unsigned char empty_custom[] = {1, 0};
        const unsigned char *custom = c->custom_len == 0 ? empty_custom : c->custom;
        const size_t custom_len = c->custom_len == 0 ? sizeof(empty_custom) : c->custom_len;
        /* bytepad(encode_string("KMAC") || encode_string(S), block) */
        unsigned char head[2 + 6 + kmac_max_custom_encoded + 168];
        // The buffer fits 2 + 6 bytes of prefix, the longest encoded customisation string and up
        // to one block of padding. This padded prefix is absorbed before the key block, so data
        // from update follows both.
        size_t n = left_encode(head, block);
        n += encode_string(head + n, reinterpret_cast<const unsigned char *>("KMAC"), 4);
        std::memcpy(head + n, custom, custom_len);
        n += custom_len;
        // With no customisation under KMAC128, n = 2 + 6 + 2 = 10, which is padded to 168.
        const size_t padded = (n + block - 1) / block * block;
        std::memset(head + n, 0, padded - n);
        return EVP_DigestUpdate(c->md_ctx, head, padded) && EVP_DigestUpdate(c->md_ctx, c->key, c->key_len);
    }

    static int update(Ctx *c, const unsigned char *in, size_t inl)
    {
        return EVP_DigestUpdate(c->md_ctx, in, inl);
    }

    static int final(Ctx *c, unsigned char *out, size_t *outl, size_t outsize)
    {
        // Fails without raising an error when the buffer is smaller than the configured length.
        if (outsize < c->out_len)
            return 0;
        unsigned char enc[kmac_max_encoded_header];
        // In XOF mode the encoded length is 0 rather than the output bit length. A 32-byte tag
        // encodes 256 bits as 01 00 02.
        const size_t n = right_encode(enc, c->xof_mode ? 0 : c->out_len * 8);
        // n - 1 is the count of value bytes; more than three means 2^24 bits or more.
        if (n - 1 > 3) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_LENGTH_TOO_LARGE);
            return 0;
        }
        // The output is squeezed for exactly out_len bytes in both modes; only the encoded length
        // differs.
        if (!EVP_DigestUpdate(c->md_ctx, enc, n) || !EVP_DigestFinalXOF(c->md_ctx, out, c->out_len))
            return 0;
        *outl = c->out_len;
        return 1;
    }

    static int get_params(Ctx *c, KVD_PARAM params[])
    {
        KVD_PARAM *p;
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_SIZE)) != nullptr
            && !KVD_PARAM_set_size_t(p, c->out_len))
            return 0;
        if ((p = KVD_PARAM_locate(params, KVD_MAC_PARAM_BLOCK_SIZE)) != nullptr
            && !KVD_PARAM_set_int(p, static_cast<int>(block)))
            return 0;
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p;
        // XOF mode and size are read only by final, so they may change between init and final. The
        // customisation string is read only by init and takes effect at the next init.
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_XOF)) != nullptr
            && !KVD_PARAM_get_int(p, &c->xof_mode))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_SIZE)) != nullptr) {
            size_t size = 0;
            if (!KVD_PARAM_get_size_t(p, &size))
                return 0;
            if (size > kmac_max_output) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH);
                return 0;
            }
            c->out_len = size;
        }
        // A key of the wrong type fails without an error, while a wrong length raises one from
        // setkey.
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_KEY)) != nullptr
            && (p->data_type != KVD_PARAM_OCTET_STRING
                || !setkey(c, static_cast<const unsigned char *>(p->data), p->data_size)))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_CUSTOM)) != nullptr) {
            if (p->data_type != KVD_PARAM_OCTET_STRING || p->data_size > kmac_max_custom) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_CUSTOM_LENGTH);
                return 0;
            }
            // The string is stored encoded, so an empty string gives the same two bytes as no
            // string.
            c->custom_len =
                encode_string(c->custom, static_cast<const unsigned char *>(p->data), p->data_size);
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_int(KVD_MAC_PARAM_XOF, nullptr),
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_MAC_PARAM_CUSTOM, nullptr, 0),
        KVD_PARAM_END,
    };
    static constexpr KVD_PARAM gettable[] = {
        KVD_PARAM_size_t(KVD_MAC_PARAM_SIZE, nullptr),
        KVD_PARAM_int(KVD_MAC_PARAM_BLOCK_SIZE, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

// One dispatch table per strength, each built from the shared MAC template.
const KVD_DISPATCH_ENTRY kvd_kmac128_functions[] = {KVD_MAC_FUNCTIONS(Kmac<128>), KVD_DISPATCH_END};
const KVD_DISPATCH_ENTRY kvd_kmac256_functions[] = {KVD_MAC_FUNCTIONS(Kmac<256>), KVD_DISPATCH_END};
