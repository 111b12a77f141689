// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid base64": base64 encoding and decoding through the library's
 * stream filter, so the command behaves as every stream user sees it.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "apps.h"

namespace korvid_app {

namespace {

enum { b_decode, b_in, b_unbroken };

/* Copies in to out until in ends: 0, or 1 with the failure reported. */
int pump(BIO *in, BIO *out, const char *in_name)
{
    char buf[16384];
    for (;;) {
        const int n = BIO_read(in, buf, sizeof(buf));
        if (n == 0)
            break;
        if (n < 0) {
            if (ERR_peek_error() != 0)
                return fail_with_errors("base64", in_name);
            return complain("base64", "%s: %s", in_name, errno != 0 ? std::strerror(errno) : "read error");
        }
        if (BIO_write(out, buf, n) != n)
            return complain("base64", "write error");
    }
    if (BIO_flush(out) <= 0)
        return complain("base64", "write error");
    return 0;
}

} // namespace

const Option base64_options[] = {
    {b_decode, "-d", "-decode", nullptr, "decode (the default is to encode)"},
    {b_in, "-in", nullptr, "FILE", "input file (standard input by default, or \"-\")"},
    {b_unbroken, "-A", nullptr, nullptr, "no line breaks: write one line, or read the input as one"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

int base64_main(const Args &args)
{
    const char *in_name = args.value(b_in) != nullptr ? args.value(b_in) : "-";
    std::FILE *f = open_input("base64", in_name);
    if (f == nullptr)
        return 1;
    BIO *in = BIO_new_fp(f, f != stdin ? BIO_CLOSE_FLAG : BIO_NO_CLOSE_FLAG);
    BIO *out = BIO_new_fp(stdout, BIO_NO_CLOSE_FLAG);
    BIO *b64 = BIO_new(BIO_f_base64());
    if (in == nullptr || out == nullptr || b64 == nullptr) {
        if (in == nullptr && f != stdin)
            std::fclose(f);
        BIO_free(in);
        BIO_free(out);
        BIO_free(b64);
        return fail_with_errors("base64");
    }
    if (args.has(b_unbroken))
        BIO_set_flags(b64, BIO_FL_BASE64_NO_NL);
    /* The filter goes on the side that carries base64 text. */
    if (args.has(b_decode))
        in = BIO_push(b64, in);
    else
        out = BIO_push(b64, out);
    const int rc = pump(in, out, in_name);
    BIO_free_all(in);
    BIO_free_all(out);
    return rc;
}

} // namespace korvid_app
