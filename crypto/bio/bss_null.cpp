// SPDX-License-Identifier: Apache-2.0
/*
 * The null stream: swallows writes, reads nothing.
 */
#include <cstring>

#include <korvid/bio.h>

#include "crypto/bio/bio_local.h"

namespace {

int null_write(BIO *, const char *, int inl)
{
    // All inl bytes are reported written and then dropped.
    return inl;
}

int null_read(BIO *, char *, int)
{
    return 0;
}

int null_puts(BIO *, const char *str)
{
    // Reports the string's length as written. A null string counts as zero.
    return str != nullptr ? static_cast<int>(std::strlen(str)) : 0;
}

int null_gets(BIO *, char *, int)
{
    return 0;
}

// The listed commands report success and all others 0. EOF returns 1, so a reader sees the end at
// once.
long null_ctrl(BIO *, int cmd, long, void *)
{
    switch (cmd) {
    case BIO_CMD_RESET:
    case BIO_CMD_EOF:
    case BIO_CMD_SET:
    case BIO_CMD_SET_CLOSE:
    case BIO_CMD_FLUSH:
    case BIO_CMD_DUP:
        return 1;
    default:
        return 0;
    }
}

constexpr BIO_METH_TABLE null_method = {
    BIO_TYPE_NULL, "NULL",    bwrite_conv, null_write, bread_conv, null_read,
    null_puts,     null_gets, null_ctrl,   nullptr,    nullptr,    nullptr,
};

} // namespace

extern "C" KORVID_API const BIO_METH_TABLE *BIO_s_null(void)
{
    return &null_method;
}
