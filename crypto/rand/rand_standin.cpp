// SPDX-License-Identifier: Apache-2.0
/*
 * Until the per-context generators exist, both the public and the private streams come straight
 * from the kernel: the strength asked for is always met, and nothing is kept between calls.
 */
#include <cerrno>
#include <sys/random.h>

#include <korvid/rand.h>

namespace {

int kernel_bytes(unsigned char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = getrandom(buf, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        buf += n;
        len -= size_t(n);
    }
    return 1;
}

} // namespace

extern "C" {

int RAND_bytes_ex(KVD_LIB_CTX *, unsigned char *buf, size_t num, unsigned int)
{
    return kernel_bytes(buf, num);
}

int RAND_priv_bytes_ex(KVD_LIB_CTX *, unsigned char *buf, size_t num, unsigned int)
{
    return kernel_bytes(buf, num);
}

int RAND_bytes(unsigned char *buf, int num)
{
    if (num < 0)
        return 0;
    return RAND_bytes_ex(nullptr, buf, size_t(num), 0);
}

int RAND_priv_bytes(unsigned char *buf, int num)
{
    if (num < 0)
        return 0;
    return RAND_priv_bytes_ex(nullptr, buf, size_t(num), 0);
}

} // extern "C"
