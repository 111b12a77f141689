// SPDX-License-Identifier: Apache-2.0
/*
 * The SHA-1 and SHA-2 one-shots, through the default library context's
 * providers. A NULL output goes to a static buffer of the library.
 */
#include <korvid/evp.h>
#include <korvid/sha.h>

namespace {

constinit unsigned char static_md[SHA512_DIGEST_LENGTH];

unsigned char *oneshot(const char *name, const unsigned char *d, size_t n, unsigned char *md)
{
    if (md == nullptr)
        md = static_md;
    return EVP_Q_digest(nullptr, name, nullptr, d, n, md, nullptr) ? md : nullptr;
}

} // namespace

extern "C" {

unsigned char *SHA1(const unsigned char *d, size_t n, unsigned char *md)
{
    return oneshot("SHA1", d, n, md);
}

unsigned char *SHA224(const unsigned char *d, size_t n, unsigned char *md)
{
    return oneshot("SHA224", d, n, md);
}

unsigned char *SHA256(const unsigned char *d, size_t n, unsigned char *md)
{
    return oneshot("SHA256", d, n, md);
}

unsigned char *SHA384(const unsigned char *d, size_t n, unsigned char *md)
{
    return oneshot("SHA384", d, n, md);
}

unsigned char *SHA512(const unsigned char *d, size_t n, unsigned char *md)
{
    return oneshot("SHA512", d, n, md);
}

} // extern "C"
