// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid asn1parse": one line per element of a DER encoding, read as is or
 * from the first block of a PEM file.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/err.h>

#include "apps.h"
#include "pem_standin.h"

namespace korvid_app {

namespace {

// Option ids private to asn1parse. They start at 0, so they stay below the shared ids that begin
// at 1000, and Args::value never confuses the two.
enum { a_inform, a_in, a_offset, a_length };

/* A non-negative byte count; anything else is reported naming the option. */
bool parse_count(const char *opt, const char *s, long *out)
{
    // strtol is called with base 0, so "0x10" reads as 16 and "010" as 8 (octal). errno is cleared
    // first so that an ERANGE seen below comes from this call only.
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 0);
    // This rejects overflow, an empty string, trailing text such as "12k" and negative values.
    // Zero passes, and the caller treats zero on its own.
    if (errno != 0 || end == s || *end != '\0' || v < 0) {
        complain("asn1parse", "%s needs a non-negative number of bytes, not '%s'", opt, s);
        return false;
    }
    *out = v;
    return true;
}

// Any "-----BEGIN " anywhere in the bytes counts. It is used only to add a hint after a DER dump
// has failed.
bool looks_like_pem(const std::vector<unsigned char> &data)
{
    static const char begin[] = "-----BEGIN ";
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    return text.find(begin) != std::string_view::npos;
}

/*
 * The dump walks what it is given without insisting that an indefinite
 * length is closed, so the program checks that each one is: an
 * end-of-contents marker must come before the enclosing element ends.
 * Returns the offset of the first unclosed element, or -1.
 */
long unclosed_indefinite(const unsigned char *p, long len)
{
    // Each constructed element still open is kept on a stack, innermost last.
    struct Frame {
        long start;
        long end; /* -1 for an indefinite length */
    };
    std::vector<Frame> open;
    long pos = 0;
    while (pos < len) {
        // Definite-length frames whose end has been reached are closed before the next header is
        // read. An indefinite frame leaves the stack only through an end-of-contents marker.
        while (!open.empty() && open.back().end >= 0 && pos >= open.back().end)
            open.pop_back();
        const long start = pos;
        // Two zero bytes are an end-of-contents marker. It closes the innermost frame only when
        // that frame is indefinite.
        if (len - pos >= 2 && p[pos] == 0 && p[pos + 1] == 0) {
            pos += 2;
            if (!open.empty() && open.back().end < 0)
                open.pop_back();
            continue;
        }
        const unsigned char id = p[pos++];
        // The high-tag-number form continues the tag in bytes that have the top bit set. These are
        // skipped, and so is the last tag byte that follows them.
        if ((id & 0x1f) == 0x1f) {
            while (pos < len && (p[pos] & 0x80) != 0)
                pos++;
            pos++;
        }
        if (pos >= len)
            return -1; /* truncated: the dump reports it */
        // The first length byte decides the form. 0x80 is indefinite, 0x81 to 0x84 give that many
        // big-endian length bytes, and anything below 0x80 is the length itself. For example, 0x82
        // 0x01 0x00 is 256.
        const unsigned char l0 = p[pos++];
        long content = 0;
        bool indefinite = false;
        if (l0 == 0x80) {
            indefinite = true;
        } else if ((l0 & 0x80) != 0) {
            int n = l0 & 0x7f;
            // More than four length bytes, or fewer bytes left than announced, stops the walk with
            // -1, so nothing is reported as unclosed.
            if (n > 4 || len - pos < n)
                return -1;
            while (n-- > 0)
                content = (content << 8) | p[pos++];
        } else {
            content = l0;
        }
        const bool constructed = (id & 0x20) != 0;
        if (indefinite) {
            if (!constructed)
                return -1;
            open.push_back({start, -1});
        } else if (constructed) {
            // The contents of a constructed element are parsed as nested elements, so only the
            // header is skipped. For example, 30 82 01 00 at offset 0 pushes a frame that ends at
            // 4 + 256 = 260.
            open.push_back({start, pos + content});
        } else {
            // The contents of a primitive element hold no headers, so they are skipped whole.
            pos += content;
        }
    }
    // Frames are scanned from the bottom of the stack, so the outermost unclosed indefinite
    // element is the one reported.
    for (const Frame &f : open)
        if (f.end < 0)
            return f.start;
    return -1;
}

} // namespace

const Option asn1parse_options[] = {
    {a_inform, "-inform", nullptr, "DER|PEM",
     "input format: DER (the default) or the first PEM block of the input"},
    {a_in, "-in", nullptr, "FILE", "input file (standard input by default, or \"-\")"},
    {a_offset, "-offset", nullptr, "N", "start N bytes into the DER"},
    {a_length, "-length", nullptr, "N", "dump at most N bytes"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

int asn1parse_main(const Args &args)
{
    if (!args.operands.empty())
        return complain("asn1parse", "unexpected operand '%s' (the input is given with -in)",
                        args.operands[0]);
    const char *infile = args.value(a_in) != nullptr ? args.value(a_in) : "-";
    bool pem = false;
    long offset = 0;
    long length = -1;
    // The format is matched without regard to case, so "pem" and "Der" are accepted.
    if (const char *val = args.value(a_inform); val != nullptr) {
        if (strcasecmp(val, "PEM") == 0)
            pem = true;
        else if (strcasecmp(val, "DER") != 0)
            return complain("asn1parse", "unsupported input format '%s' (DER or PEM)", val);
    }
    if (const char *val = args.value(a_offset); val != nullptr && !parse_count("-offset", val, &offset))
        return 1;
    if (const char *val = args.value(a_length); val != nullptr && !parse_count("-length", val, &length))
        return 1;

    std::FILE *in = open_input("asn1parse", infile);
    if (in == nullptr)
        return 1;
    std::vector<unsigned char> data;
    bool ok = read_all("asn1parse", infile, in, data);
    if (in != stdin)
        std::fclose(in);
    if (!ok)
        return 1;
    if (data.empty())
        return complain("asn1parse", "%s: the input is empty",
                        std::strcmp(infile, "-") == 0 ? "standard input" : infile);
    // The decoded DER replaces the input, so -offset and -length count bytes of the DER and not of
    // the PEM text.
    if (pem) {
        std::vector<unsigned char> der;
        std::string why;
        if (!pem_standin_read_first_block(data, &der, &why))
            return complain("asn1parse", "%s", why.c_str());
        data.swap(der);
    }
    auto size = static_cast<long>(data.size());
    // For example, with 100 bytes an offset of 40 leaves 60. A missing -length becomes 60, and
    // "-length 500" is cut to 60.
    if (offset >= size)
        return complain("asn1parse", "offset %ld is past the end (%ld bytes: nothing to parse)", offset,
                        size);
    long avail = size - offset;
    if (length < 0 || length > avail)
        length = avail;
    if (length == 0)
        return complain("asn1parse", "-length 0 leaves nothing to parse");

    BIO *out = BIO_new_fp(stdout, 0);
    if (out == nullptr)
        return fail_with_errors("asn1parse");
    // The dump covers only the bytes from offset up to offset + length.
    int ret = ASN1_parse_dump(out, data.data() + offset, length, 0, 0);
    BIO_free(out);
    if (ret == 0) {
        fail_with_errors("asn1parse");
        // The PEM hint is given only when the bytes were read as DER.
        if (!pem && looks_like_pem(data))
            complain("asn1parse", "the input looks like PEM: try -inform PEM");
        return 1;
    }
    // This check runs only after the dump succeeded. The offset is added back so the position
    // counts from the start of the DER: for example, 3 with -offset 40 is reported as 43.
    if (long at = unclosed_indefinite(data.data() + offset, length); at >= 0)
        return complain("asn1parse", "the indefinite length at offset %ld has no end-of-contents marker",
                        at + offset);
    return 0;
}

} // namespace korvid_app
