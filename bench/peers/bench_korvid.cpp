// SPDX-License-Identifier: Apache-2.0
/*
 * Korvid in the peer harness: the same operations, names and measurement as
 * the peer programs, so one alternating run compares like with like. Built
 * and run by scripts/bench-peers; the harness header comes from the peer
 * benchmark folder at build time.
 */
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
    footer();
    return 0;
}
