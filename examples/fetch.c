// SPDX-License-Identifier: Apache-2.0
/*
 * Library contexts, providers and fetching: which provider answers a fetch,
 * a private context that loads the "legacy" provider for MD4, a property
 * query that picks a provider, and the order in which things are released.
 */
#include <stdio.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/provider.h>

/* Digests "abc" with md and prints the result in hex (KORVID_buf2hexstr_ex writes upper case). */
static int print_abc_digest(const char *label, const EVP_MD *md)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    char hex[2 * EVP_MAX_MD_SIZE + 1];

    if (!EVP_Digest("abc", 3, out, &len, md, NULL)
        || !KORVID_buf2hexstr_ex(hex, sizeof(hex), NULL, out, len, '\0'))
        return 0;
    printf("%s(\"abc\"): %s\n", label, hex);
    return 1;
}

/* Fetches name with propq in libctx and reports which provider answered. */
static EVP_MD *fetch_and_report(KVD_LIB_CTX *libctx, const char *label, const char *name, const char *propq)
{
    EVP_MD *md = EVP_MD_fetch(libctx, name, propq);

    if (md == NULL) {
        /* A failed fetch leaves its reason on the error queue. */
        printf("%s: %s not found (%s)\n", label, name, ERR_reason_error_string(ERR_peek_last_error()));
        ERR_clear_error();
        return NULL;
    }
    printf("%s: %s from \"%s\", %d bytes\n", label, EVP_MD_get0_name(md),
           KVD_PROVIDER_get0_name(EVP_MD_get0_provider(md)), EVP_MD_get_size(md));
    return md;
}

int main(void)
{
    KVD_LIB_CTX *libctx = NULL;
    KVD_PROVIDER *legacy = NULL, *deflt = NULL;
    EVP_MD *sha256 = NULL, *md4 = NULL, *other = NULL;
    int ok = 0;

    /*
     * The default context (NULL) activates the "default" provider on first
     * use. The fetched method is a reference the caller owns.
     */
    sha256 = fetch_and_report(NULL, "default context", "SHA256", NULL);
    if (sha256 == NULL)
        goto end;
    if (!print_abc_digest("SHA256", sha256))
        goto end;

    /*
     * A private context. Loading a provider explicitly switches off the
     * implicit "default" fallback, so only what is loaded here is offered.
     */
    libctx = KVD_LIB_CTX_new();
    if (libctx == NULL)
        goto end;
    legacy = KVD_PROVIDER_load(libctx, "legacy");
    if (legacy == NULL)
        goto end;
    md4 = fetch_and_report(libctx, "legacy only", "MD4", NULL);
    if (md4 == NULL)
        goto end;
    if (!print_abc_digest("MD4", md4))
        goto end;
    other = fetch_and_report(libctx, "legacy only", "SHA256", NULL);
    EVP_MD_free(other);

    /* With both loaded, a property query chooses between them. */
    deflt = KVD_PROVIDER_load(libctx, "default");
    if (deflt == NULL)
        goto end;
    printf("\"default\" available: %d\n", KVD_PROVIDER_available(libctx, "default"));
    other = fetch_and_report(libctx, "legacy and default", "SHA256", "provider=default");
    if (other == NULL)
        goto end;
    EVP_MD_free(other);
    other = fetch_and_report(libctx, "legacy and default", "MD4", "provider=default");
    EVP_MD_free(other);

    ok = 1;
end:
    if (!ok)
        ERR_print_errors_fp(stderr);
    /* Methods first, then the providers they came from, then the context. */
    EVP_MD_free(md4);
    EVP_MD_free(sha256);
    KVD_PROVIDER_unload(deflt);
    KVD_PROVIDER_unload(legacy);
    KVD_LIB_CTX_free(libctx);
    return ok ? 0 : 1;
}
