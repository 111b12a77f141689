// SPDX-License-Identifier: Apache-2.0
/*
 * Hashing with the EVP digest interface: one call, a streaming context fed
 * in pieces, and an extendable-output function (SHAKE128) asked for the
 * number of bytes the caller wants.
 */
#include <stdio.h>
#include <string.h>

#include <korvid/err.h>
#include <korvid/evp.h>

static void print_hex(const char *label, const unsigned char *p, size_t n)
{
    size_t i;

    printf("%s: ", label);
    for (i = 0; i < n; i++)
        printf("%02x", p[i]);
    printf("\n");
}

int main(void)
{
    static const char msg[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    size_t qlen = 0;
    size_t off;
    EVP_MD_CTX *ctx = NULL;
    EVP_MD *sha256 = NULL;
    int ok = 0;

    /* One call: fetch by name, hash, release the digest again. */
    if (!EVP_Q_digest(NULL, "SHA256", NULL, "abc", 3, md, &qlen))
        goto end;
    print_hex("SHA256(\"abc\")", md, qlen);

    /*
     * Streaming: fetch once, then init/update/final as often as needed. The
     * pieces here are 5 bytes long; any split gives the same digest.
     */
    sha256 = EVP_MD_fetch(NULL, "SHA2-256", NULL);
    ctx = EVP_MD_CTX_new();
    if (sha256 == NULL || ctx == NULL)
        goto end;
    if (!EVP_DigestInit_ex2(ctx, sha256, NULL))
        goto end;
    for (off = 0; off < strlen(msg); off += 5) {
        size_t n = strlen(msg) - off < 5 ? strlen(msg) - off : 5;

        if (!EVP_DigestUpdate(ctx, msg + off, n))
            goto end;
    }
    if (!EVP_DigestFinal_ex(ctx, md, &mdlen))
        goto end;
    print_hex("SHA256(448-bit message, in pieces)", md, mdlen);

    /* The same context is reused for another digest, here a static one. */
    if (!EVP_DigestInit_ex2(ctx, EVP_sha3_256(), NULL) || !EVP_DigestFinal_ex(ctx, md, &mdlen))
        goto end;
    print_hex("SHA3-256(\"\")", md, mdlen);

    /* An XOF has no fixed size: the caller chooses how many bytes to take. */
    if (!EVP_DigestInit_ex2(ctx, EVP_shake128(), NULL) || !EVP_DigestFinalXOF(ctx, md, 16))
        goto end;
    print_hex("SHAKE128(\"\", 16 bytes)", md, 16);

    ok = 1;
end:
    if (!ok)
        ERR_print_errors_fp(stderr);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(sha256);
    return ok ? 0 : 1;
}
