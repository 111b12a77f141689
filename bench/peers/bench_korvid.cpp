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
#include <korvid/evp.h>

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
    footer();
    return 0;
}
