// SPDX-License-Identifier: Apache-2.0
/*
 * The error queue's stream side: printing the queue to a stream, and adding
 * a memory stream's text to the newest record.
 */
#include <korvid/bio.h>
#include <korvid/err.h>

namespace {

int print_bio(const char *str, size_t len, void *bp)
{
    return BIO_write(static_cast<BIO *>(bp), str, static_cast<int>(len));
}

} // namespace

extern "C" {

KORVID_API void ERR_print_errors(BIO *bp)
{
    ERR_print_errors_cb(print_bio, bp);
}

KORVID_API void ERR_add_error_mem_bio(const char *separator, BIO *bio)
{
    if (bio == nullptr || BIO_method_type(bio) != BIO_TYPE_MEM)
        return;
    char *str = nullptr;
    long len = BIO_get_mem_data(bio, &str);
    if (len <= 0)
        return;
    if (str[len - 1] != '\0') {
        if (BIO_write(bio, "", 1) <= 0)
            return;
        len = BIO_get_mem_data(bio, &str);
    }
    if (len > 1)
        ERR_add_error_txt(separator, str);
}

} // extern "C"
