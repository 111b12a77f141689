/*
 * Streams and formatted output.
 */
#ifndef KORVID_BIO_H
#define KORVID_BIO_H

#include <stdarg.h>
#include <stddef.h>

#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* Characters written without the terminator; -1 when truncated or formatting failed. Always terminates. */
KORVID_API int BIO_snprintf(char *buf, size_t n, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
KORVID_API int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

KORVID_END_DECLS

#endif
