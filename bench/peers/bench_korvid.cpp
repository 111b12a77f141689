// SPDX-License-Identifier: Apache-2.0
/*
 * Korvid in the peer harness: the same operations, names and measurement as
 * the peer programs, so one alternating run compares like with like. Built
 * and run by scripts/bench-peers; the harness header comes from the peer
 * benchmark folder at build time.
 */
#include <cstdint>
#include <cstdio>

#include <korvid/crypto.h>
#include <korvid/core_names.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "harness.hpp"
using namespace bh;

namespace {

/* One complete message per call through EVP_Digest with a fetched method. */
void digest(const char *op, const char *name)
{
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        fail(op);
        return;
    }
    bulk(op, [&](size_t len) {
        unsigned int outl = 0;
        if (!EVP_Digest(g_in, len, g_out, &outl, md, nullptr))
            fail(op);
    });
    EVP_MD_free(md);
}

/*
 * One message per call as the peers do it: a new IV on the keyed context (the peers count it up
 * as well), the data, and for GCM the final and the 16-byte tag.
 */
void cipher(const char *op, const char *name, int enc, bool aead)
{
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    unsigned char key[32], iv[16] = {}, tag[16];
    randbytes(key, sizeof key);
    if (c == nullptr || ctx == nullptr || !EVP_CipherInit_ex2(ctx, c, key, nullptr, enc, nullptr)
        || (!aead && !EVP_CIPHER_CTX_set_padding(ctx, 0))) {
        fail(op);
    } else {
        bulk(op, [&](size_t len) {
            int outl = 0, fl = 0;
            ++*reinterpret_cast<uint64_t *>(iv);
            if (!EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, -1, nullptr)
                || !EVP_CipherUpdate(ctx, g_out, &outl, g_in, static_cast<int>(len)))
                fail(op);
            if (aead
                && (!EVP_CipherFinal_ex(ctx, g_out + outl, &fl)
                    || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag)))
                fail(op);
        });
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
}

/*
 * A MAC keyed once and restarted per message, or keyed per message when its
 * key is one-time (Poly1305), as the peers run theirs.
 */
void mac(const char *op, const char *name, const char *sub_key, const char *sub, size_t keylen,
         bool key_per_msg)
{
    unsigned char key[32];
    randbytes(key, sizeof key);
    EVP_MAC *m = EVP_MAC_fetch(nullptr, name, nullptr);
    EVP_MAC_CTX *ctx = m != nullptr ? EVP_MAC_CTX_new(m) : nullptr;
    size_t eight = 8;
    KVD_PARAM params[2] = {KVD_PARAM_construct_end(), KVD_PARAM_construct_end()};
    if (sub_key != nullptr && sub != nullptr)
        params[0] = KVD_PARAM_construct_utf8_string(sub_key, const_cast<char *>(sub), 0);
    else if (sub_key != nullptr)
        params[0] = KVD_PARAM_construct_size_t(sub_key, &eight);
    if (ctx == nullptr || !EVP_MAC_init(ctx, key, keylen, params)) {
        fail(op);
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(m);
        return;
    }
    bulk(op, [&](size_t len) {
        size_t outl = 0;
        if (!EVP_MAC_init(ctx, key_per_msg ? key : nullptr, key_per_msg ? keylen : 0, nullptr)
            || !EVP_MAC_update(ctx, g_in, len) || !EVP_MAC_final(ctx, g_out, &outl, 64))
            fail(op);
    });
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
}

/* One derivation of 32 bytes per operation from a context configured once. */
void kdf(const char *op, const char *name, KVD_PARAM *params)
{
    EVP_KDF *k = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX *ctx = k != nullptr ? EVP_KDF_CTX_new(k) : nullptr;
    if (ctx == nullptr || !EVP_KDF_CTX_set_params(ctx, params)) {
        fail(op);
    } else {
        unsigned char out[32];
        ops(op, [&] {
            if (EVP_KDF_derive(ctx, out, sizeof out, nullptr) != 1)
                fail(op);
        });
    }
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(k);
}

void kdfs()
{
    unsigned char pass[16], salt[32], ikm[32], info[16];
    randbytes(pass, sizeof pass);
    randbytes(salt, sizeof salt);
    randbytes(ikm, sizeof ikm);
    randbytes(info, sizeof info);
    char sha256[] = "SHA256";
    uint64_t iter = 10000, n = 16384, r = 8, p = 1;
    KVD_PARAM pbkdf2[] = {KVD_PARAM_construct_utf8_string(KVD_KDF_PARAM_DIGEST, sha256, 0),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_PASSWORD, pass, 16),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, 16),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_ITER, &iter), KVD_PARAM_construct_end()};
    kdf("PBKDF2-SHA256-10000", "PBKDF2", pbkdf2);
    KVD_PARAM scrypt[] = {KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_PASSWORD, pass, 16),
                          KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, 16),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_N, &n),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_R, &r),
                          KVD_PARAM_construct_uint64(KVD_KDF_PARAM_SCRYPT_P, &p),
                          KVD_PARAM_construct_end()};
    kdf("scrypt-N16384-r8-p1", "SCRYPT", scrypt);
    KVD_PARAM hkdf[] = {KVD_PARAM_construct_utf8_string(KVD_KDF_PARAM_DIGEST, sha256, 0),
                        KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_KEY, ikm, 32),
                        KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_SALT, salt, 32),
                        KVD_PARAM_construct_octet_string(KVD_KDF_PARAM_INFO, info, 16),
                        KVD_PARAM_construct_end()};
    kdf("HKDF-SHA256", "HKDF", hkdf);
}

} // namespace

int main()
{
    header("korvid", KORVID_VERSION_TEXT);
    digest("SHA-1", "SHA1");
    digest("SHA-256", "SHA2-256");
    digest("SHA-512", "SHA2-512");
    digest("SHA3-256", "SHA3-256");
    digest("BLAKE2b-512", "BLAKE2B-512");
    digest("MD5", "MD5");
    cipher("AES-128-GCM-enc", "AES-128-GCM", 1, true);
    cipher("AES-256-GCM-enc", "AES-256-GCM", 1, true);
    cipher("AES-128-CTR", "AES-128-CTR", 1, false);
    cipher("AES-128-CBC-enc", "AES-128-CBC", 1, false);
    cipher("AES-128-CBC-dec", "AES-128-CBC", 0, false);
    mac("HMAC-SHA256", "HMAC", KVD_MAC_PARAM_DIGEST, "SHA2-256", 32, false);
    mac("Poly1305", "POLY1305", nullptr, nullptr, 32, true);
    mac("SipHash-2-4", "SIPHASH", KVD_MAC_PARAM_SIZE, nullptr, 16, false);
    kdfs();
    footer();
    return 0;
}
