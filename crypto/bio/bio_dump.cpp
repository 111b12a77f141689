// SPDX-License-Identifier: Apache-2.0
/*
 * Hex dumps: rows of "%04x - ", the bytes in hex with a '-' after the
 * eighth, and the printable characters. An indent shortens the rows so that
 * indented dumps stay about as wide as plain ones.
 */
#include <cstdio>
#include <cstring>

#include <korvid/bio.h>

namespace {

constexpr int max_indent = 64;
constexpr int row_bytes = 16;

using DumpCb = int (*)(const void *data, size_t len, void *u);

int write_bio(const void *data, size_t len, void *bp)
{
    return BIO_write(static_cast<BIO *>(bp), data, static_cast<int>(len));
}

int write_fp(const void *data, size_t len, void *fp)
{
    return static_cast<int>(std::fwrite(data, 1, len, static_cast<FILE *>(fp)));
}

char printable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
}

} // namespace

extern "C" {

KORVID_API int BIO_dump_indent_cb(DumpCb cb, void *u, const void *s, int len, int indent)
{
    if (indent < 0)
        indent = 0;
    if (indent > max_indent)
        indent = max_indent;
    int width = row_bytes - (indent + 3) / 4;
    if (width < 4)
        width = 4;
    const auto *bytes = static_cast<const unsigned char *>(s);
    int total = 0;
    for (int row = 0; row < len; row += width) {
        /* indent + offset + 3 per byte + 2 + 1 per byte + newline, with room for the terminator */
        char line[max_indent + 16 + 4 * row_bytes + 8];
        int n = BIO_snprintf(line, sizeof(line), "%*s%04x - ", indent, "", static_cast<unsigned int>(row));
        for (int j = 0; j < width; j++) {
            if (row + j < len)
                n += BIO_snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "%02x%c", bytes[row + j],
                                  j == 7 && width > 8 ? '-' : ' ');
            else
                n += BIO_snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "   ");
        }
        line[n++] = ' ';
        line[n++] = ' ';
        for (int j = 0; j < width && row + j < len; j++)
            line[n++] = printable(bytes[row + j]);
        line[n++] = '\n';
        if (cb(line, static_cast<size_t>(n), u) != n)
            return -1;
        total += n;
    }
    return total;
}

KORVID_API int BIO_dump_cb(DumpCb cb, void *u, const void *s, int len)
{
    return BIO_dump_indent_cb(cb, u, s, len, 0);
}

KORVID_API int BIO_dump_indent(BIO *b, const void *bytes, int len, int indent)
{
    return BIO_dump_indent_cb(write_bio, b, bytes, len, indent);
}

KORVID_API int BIO_dump(BIO *b, const void *bytes, int len)
{
    return BIO_dump_indent_cb(write_bio, b, bytes, len, 0);
}

KORVID_API int BIO_dump_indent_fp(FILE *fp, const void *s, int len, int indent)
{
    return BIO_dump_indent_cb(write_fp, fp, s, len, indent);
}

KORVID_API int BIO_dump_fp(FILE *fp, const void *s, int len)
{
    return BIO_dump_indent_cb(write_fp, fp, s, len, 0);
}

} // extern "C"
