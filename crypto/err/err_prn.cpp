// SPDX-License-Identifier: Apache-2.0
/*
 * Printing the queue one line per record, and long texts added to the
 * newest record split so that each record still prints on one line.
 */
#include <cstdio>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/err/err_local.h"
#include "crypto/internal/hex.h"

namespace {

void raise_record(int lib, const char *func, int reason, const char *file, int line)
{
    ERR_new();
    ERR_set_debug(file, line, func);
    ERR_set_error(lib, reason, nullptr);
}

/* Appends sep then the first n characters of text to the newest record; false when out of memory. */
bool append_prefix(const char *sep, const char *text, size_t n)
{
    char *piece = KORVID_strndup(text, n);
    if (piece == nullptr)
        return false;
    ERR_add_error_data(2, sep, piece);
    KORVID_free(piece);
    return true;
}

} // namespace

extern "C" {

KORVID_API void ERR_print_errors_cb(int (*cb)(const char *str, size_t len, void *u), void *u)
{
    CRYPTO_THREAD_ID tid = CRYPTO_THREAD_get_current_id();
    const char *file;
    const char *func;
    const char *data;
    int line;
    int flags;
    unsigned long e;

    while ((e = ERR_get_error_all(&file, &line, &func, &data, &flags)) != 0) {
        char buf[KVD_ERR_PRINT_BUF_SIZE] = "";
        if ((flags & ERR_TXT_STRING) == 0)
            data = "";
        char *hex = kvd_buf2hexstr_sep(reinterpret_cast<const unsigned char *>(&tid), sizeof(tid), '\0');
        BIO_snprintf(buf, sizeof(buf), "%s:", hex == nullptr ? "<null>" : hex);
        KORVID_free(hex);
        size_t off = std::strlen(buf);
        kvd::err_string(e, func, buf + off, sizeof(buf) - off);
        off += std::strlen(buf + off);
        BIO_snprintf(buf + off, sizeof(buf) - off, ":%s:%d:%s\n", file, line, data);
        if (cb(buf, std::strlen(buf), u) <= 0)
            break;
    }
}

KORVID_API void ERR_print_errors_fp(FILE *fp)
{
    BIO *bio = BIO_new_fp(fp, BIO_NO_CLOSE_FLAG);
    if (bio == nullptr)
        return;
    ERR_print_errors(bio);
    BIO_free(bio);
}

KORVID_API void ERR_add_error_txt(const char *separator, const char *txt)
{
    if (separator == nullptr)
        separator = "";
    const size_t sep_len = std::strlen(separator);

    if (ERR_peek_last_error() == 0)
        raise_record(ERR_LIB_NONE, nullptr, 0, "", 0);
    /* Split records repeat this code, so they read as one error continued. */
    unsigned long err = ERR_peek_last_error();
    if (err == 0)
        return; /* nothing can be recorded */

    do {
        const char *file = nullptr;
        const char *func = nullptr;
        const char *data = nullptr;
        int line = 0;
        int flags = 0;
        if (ERR_peek_last_error_all(&file, &line, &func, &data, &flags) == 0)
            return;

        const char *leading = separator;
        if ((flags & ERR_TXT_STRING) == 0) {
            data = "";
            leading = "";
        }
        size_t data_len = std::strlen(data);
        size_t available = 0;
        if (data_len < KVD_ERR_MAX_DATA_LEN && sep_len < KVD_ERR_MAX_DATA_LEN - data_len)
            available = KVD_ERR_MAX_DATA_LEN - data_len - sep_len - 1;

        const char *curr = txt; /* the split point, or null when the rest fits */
        const char *next = txt;
        bool trailing_separator = false;
        if (sep_len == 0) {
            size_t rest = std::strlen(txt);
            if (rest <= available) {
                next += rest;
                curr = nullptr;
            } else {
                next += available;
                curr = next;
            }
        } else {
            while (*next != '\0' && static_cast<size_t>(next - txt) <= available) {
                curr = next;
                next = std::strstr(curr, separator);
                if (next != nullptr) {
                    next += sep_len;
                    trailing_separator = *next == '\0';
                } else {
                    next = curr + std::strlen(curr);
                }
            }
            if (static_cast<size_t>(next - txt) <= available) {
                curr = nullptr;
            } else if (curr == txt && data_len == 0) {
                /* One piece longer than an empty record can carry: a fresh record would not
                 * help either, so cut inside the piece. */
                curr = txt + (available > 0 ? available : 1);
            }
        }

        if (curr != nullptr) {
            if (curr != txt && !append_prefix(separator, txt, static_cast<size_t>(curr - txt)))
                return;
            raise_record(ERR_GET_LIB(err), func, static_cast<int>(err), file, line);
            txt = curr;
        } else {
            if (trailing_separator) {
                if (!append_prefix(leading, txt, static_cast<size_t>(next - sep_len - txt)))
                    return;
            } else {
                ERR_add_error_data(2, leading, txt);
            }
            txt = next;
        }
    } while (*txt != '\0');
}

} // extern "C"
