// SPDX-License-Identifier: Apache-2.0
/*
 * Formatted output to a stream: the text is formatted whole (on the stack
 * while it fits) and handed to the stream in one write.
 */
#include <cstdarg>

#include <korvid/bio.h>

#include "crypto/internal/bio_print.h"

extern "C" {

KORVID_API int BIO_vprintf(BIO *bio, const char *format, va_list args)
{
    kvd::PrintBuffer out;
    if (!kvd::format_to_buffer(out, format, args))
        return -1;
    return BIO_write(bio, out.data(), static_cast<int>(out.size()));
}

KORVID_API int BIO_printf(BIO *bio, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int ret = BIO_vprintf(bio, format, args);
    va_end(args);
    return ret;
}

} // extern "C"
