// SPDX-License-Identifier: Apache-2.0
/*
 * Environment lookup, fatal stop and service detection.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/auxv.h>

#include <korvid/bio.h>
#include <korvid/crypto.h>

#include "crypto/internal/env.h"

extern "C" {

/* The kernel's secure-mode flag: set for set-uid and set-gid processes. */
KORVID_API int KORVID_issetugid(void)
{
    return getauxval(AT_SECURE) != 0;
}

char *kvd_safe_getenv(const char *name)
{
    if (KORVID_issetugid())
        return nullptr;
    return std::getenv(name);
}

KORVID_API int KORVID_isservice(void)
{
    return 0;
}

KORVID_API void KORVID_showfatal(const char *fmta, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmta);
    BIO_vsnprintf(buf, sizeof(buf), fmta, ap);
    va_end(ap);
    std::fputs(buf, stderr);
    std::fflush(stderr);
}

KORVID_API void KORVID_die(const char *message, const char *file, int line)
{
    KORVID_showfatal("%s:%d: Korvid internal error: %s\n", file, line, message);
    std::abort();
}

} // extern "C"
