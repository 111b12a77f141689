// SPDX-License-Identifier: Apache-2.0
/*
 * The debug callbacks: one line per stream operation, to the stream given
 * as callback argument or to the standard error stream.
 */
#include <cstdio>
#include <cstring>

#include <korvid/bio.h>

#include "crypto/bio/bio_local.h"

extern "C" {

// Formats one trace line into a 256-byte buffer, beginning with the stream's address, and sends it
// to the stream held in cb_arg or else to stderr. The argp and argl arguments are ignored. The
// function always returns ret unchanged, so tracing never alters the outcome of the operation it
// traces.
KORVID_API long BIO_debug_callback_ex(BIO *bio, int oper, const char *, size_t len, int argi, long, int ret,
                                      size_t *processed)
{
    char buf[256];
    // A negative result from the prefix write is clamped to 0, so p and left still describe the
    // whole buffer.
    int n = BIO_snprintf(buf, sizeof(buf), "BIO[%p]: ", static_cast<void *>(bio));
    if (n < 0)
        n = 0;
    char *p = buf + n;
    const size_t left = sizeof(buf) - static_cast<size_t>(n);
    const char *name = bio->method->name;
    // Calls made before an operation pass a null processed pointer, so their count shows as 0.
    const size_t done = processed != nullptr ? *processed : 0;

    switch (oper) {
    case BIO_OP_FREE:
        BIO_snprintf(p, left, "Free - %s\n", name);
        break;
    case BIO_OP_READ:
    case BIO_OP_WRITE: {
        const char *what = oper == BIO_OP_READ ? "read" : "write";
        // For streams whose method type has the descriptor bit set, num is also printed as the fd.
        if ((bio->method->type & BIO_KIND_DESCRIPTOR) != 0)
            BIO_snprintf(p, left, "%s(%d,%zu) - %s fd=%d\n", what, bio->num, len, name, bio->num);
        else
            BIO_snprintf(p, left, "%s(%d,%zu) - %s\n", what, bio->num, len, name);
        break;
    }
    case BIO_OP_PUTS:
        BIO_snprintf(p, left, "puts() - %s\n", name);
        break;
    case BIO_OP_GETS:
        BIO_snprintf(p, left, "gets(%zu) - %s\n", len, name);
        break;
    case BIO_OP_CTRL:
        BIO_snprintf(p, left, "ctrl(%d) - %s\n", argi, name);
        break;
    // Calls made after an operation carry BIO_OP_RETURN ORed into the operation code, which keeps
    // them apart from the calls made before it.
    case BIO_OP_RETURN | BIO_OP_READ:
        BIO_snprintf(p, left, "read return %d processed: %zu\n", ret, done);
        break;
    case BIO_OP_RETURN | BIO_OP_WRITE:
        BIO_snprintf(p, left, "write return %d processed: %zu\n", ret, done);
        break;
    case BIO_OP_RETURN | BIO_OP_PUTS:
        BIO_snprintf(p, left, "puts return %d processed: %zu\n", ret, done);
        break;
    case BIO_OP_RETURN | BIO_OP_GETS:
        BIO_snprintf(p, left, "gets return %d processed: %zu\n", ret, done);
        break;
    case BIO_OP_RETURN | BIO_OP_CTRL:
        BIO_snprintf(p, left, "ctrl return %d\n", ret);
        break;
    default:
        BIO_snprintf(p, left, "bio callback - unknown type (%d)\n", oper);
        break;
    }

    // cb_arg is stored as char* and is read back here as the stream that receives the trace.
    BIO *out = reinterpret_cast<BIO *>(bio->cb_arg);
    if (out != nullptr)
        BIO_write(out, buf, static_cast<int>(std::strlen(buf)));
    else
        std::fputs(buf, stderr);
    return ret;
}

// Adapts the old callback form to the extended one. A positive ret becomes the processed count,
// and ret is passed as 1. For example, ret 5 on a read return prints "read return 1 processed: 5".
// argi is reused as the length.
KORVID_API long BIO_debug_callback(BIO *bio, int cmd, const char *argp, int argi, long argl, long ret)
{
    size_t processed = ret > 0 ? static_cast<size_t>(ret) : 0;
    BIO_debug_callback_ex(bio, cmd, argp, static_cast<size_t>(argi), argi, argl,
                          ret > 0 ? 1 : static_cast<int>(ret), &processed);
    return ret;
}

} // extern "C"
