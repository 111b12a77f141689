// SPDX-License-Identifier: Apache-2.0
/*
 * Nonces for DSA-style signatures: digests of the private key, the message
 * and fresh private randomness, so that a weak generator alone cannot
 * reveal the key.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/evp.h>

#include "crypto/internal/bn.h"
#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"

namespace {

// The private key is padded to 96 bytes, each round draws 64 random bytes, and SHA-512 gives 64
// bytes per round.
constexpr size_t key_block = 96;
constexpr size_t random_block = 64;
constexpr size_t digest_len = 64;

/* SHA-512 over the parts, in order. */
bool sha512_of(EVP_MD_CTX *mctx, const EVP_MD *md, unsigned char out[digest_len],
               const unsigned char *const *parts, const size_t *lens, int n)
{
    // Stops at the first failing step. A digest of any length other than 64 bytes counts as
    // failure, so out is fully written whenever this returns true.
    bool ok = EVP_DigestInit_ex(mctx, md, nullptr) != 0;
    for (int i = 0; ok && i < n; i++)
        ok = EVP_DigestUpdate(mctx, parts[i], lens[i]) != 0;
    unsigned int len = 0;
    return ok && EVP_DigestFinal_ex(mctx, out, &len) != 0 && len == digest_len;
}

} // namespace

extern "C" {

KORVID_API int BN_generate_dsa_nonce(BIGNUM *out, const BIGNUM *range, const BIGNUM *priv,
                                     const unsigned char *message, size_t message_len, BN_CTX *ctx)
{
    unsigned char private_bytes[key_block];
    unsigned char random_bytes[random_block];
    unsigned char digest[digest_len];
    // Runs on every return, so no copy of the key, the randomness or a digest is left on the
    // stack.
    auto wipe = kvd::scope_exit([&] {
        KORVID_cleanse(private_bytes, sizeof(private_bytes));
        KORVID_cleanse(random_bytes, sizeof(random_bytes));
        KORVID_cleanse(digest, sizeof(digest));
    });
    if (BN_bn2binpad(priv, private_bytes, int(key_block)) < 0) {
        /* The key block has a fixed size; a longer key does not fit. */
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_PRIVATE_KEY_TOO_LARGE, "BN_generate_dsa_nonce");
        return 0;
    }
    kvd::unique_ptr<EVP_MD, EVP_MD_free> md(EVP_MD_fetch(kvd_bn_get_libctx(ctx), "SHA512", nullptr));
    kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> mctx(md.get() != nullptr ? EVP_MD_CTX_new() : nullptr);
    if (mctx.get() == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_NO_SUITABLE_DIGEST, "BN_generate_dsa_nonce");
        return 0;
    }
    // Makes 8 bytes more than range holds, so that reducing modulo range at the end leaves only a
    // small bias. For a 32-byte range, 40 bytes are made.
    size_t num_k_bytes = size_t(BN_num_bytes(range)) + 8;
    auto *k_bytes = static_cast<unsigned char *>(KORVID_malloc(num_k_bytes));
    auto free_k = kvd::scope_exit([&] { KORVID_clear_free(k_bytes, num_k_bytes); });
    kvd::BnCtxFrame frame(ctx);
    BIGNUM *rnd = frame.get();
    if (k_bytes == nullptr || rnd == nullptr)
        return 0;
    auto clear_rnd = kvd::scope_exit([&] { BN_clear(rnd); });
    // Each round hashes the counter, the key block, the message and fresh randomness, then takes
    // up to 64 bytes. For 72 bytes, round 0 (counter 0) copies 64 and round 1 (counter 1) copies
    // the last 8.
    for (size_t done = 0; done < num_k_bytes;) {
        uint32_t counter = uint32_t(done / digest_len);
        if (!BN_priv_rand_ex(rnd, int(random_block * 8), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, 0, ctx)
            || BN_bn2binpad(rnd, random_bytes, int(random_block)) < 0)
            return 0;
        const unsigned char *parts[] = {reinterpret_cast<const unsigned char *>(&counter), private_bytes,
                                        message, random_bytes};
        const size_t lens[] = {sizeof(counter), key_block, message_len, random_block};
        if (!sha512_of(mctx.get(), md.get(), digest, parts, lens, 4))
            return 0;
        size_t todo = num_k_bytes - done < digest_len ? num_k_bytes - done : digest_len;
        std::memcpy(k_bytes + done, digest, todo);
        done += todo;
    }
    // Reduces the bytes, read as one big number, into the range 0 to range - 1.
    return BN_bin2bn(k_bytes, int(num_k_bytes), out) != nullptr && BN_mod(out, out, range, ctx);
}

} // extern "C"
