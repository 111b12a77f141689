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
#include <strings.h>
#include <vector>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/err.h>

#include "apps.h"
#include "pem_standin.h"

namespace korvid_app {

namespace {

bool parse_long(const char *s, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0' || v < 0)
        return false;
    *out = v;
    return true;
}

bool read_all(std::FILE *in, std::vector<unsigned char> *data)
{
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0)
        data->insert(data->end(), buf, buf + n);
    return std::ferror(in) == 0;
}

int usage()
{
    std::fputs("usage: korvid asn1parse [-inform DER|PEM] [-in FILE] [-offset N] [-length N]\n", stderr);
    return 1;
}

} // namespace

int asn1parse_main(int argc, char **argv)
{
    const char *infile = nullptr;
    bool pem = false;
    long offset = 0;
    long length = -1;
    for (int i = 1; i < argc; i++) {
        const char *opt = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *val = argv[++i];
        if (std::strcmp(opt, "-inform") == 0) {
            if (strcasecmp(val, "PEM") == 0) {
                pem = true;
            } else if (strcasecmp(val, "DER") == 0) {
                pem = false;
            } else {
                std::fprintf(stderr, "korvid asn1parse: unsupported input format %s\n", val);
                return 1;
            }
        } else if (std::strcmp(opt, "-in") == 0) {
            infile = val;
        } else if (std::strcmp(opt, "-offset") == 0) {
            if (!parse_long(val, &offset))
                return usage();
        } else if (std::strcmp(opt, "-length") == 0) {
            if (!parse_long(val, &length))
                return usage();
        } else {
            return usage();
        }
    }

    std::FILE *in = infile != nullptr ? std::fopen(infile, "rb") : stdin;
    if (in == nullptr) {
        std::fprintf(stderr, "korvid asn1parse: cannot open %s\n", infile);
        return 1;
    }
    std::vector<unsigned char> data;
    bool ok = read_all(in, &data);
    if (in != stdin)
        std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "korvid asn1parse: read error\n");
        return 1;
    }
    if (pem) {
        std::vector<unsigned char> der;
        std::string why;
        if (!pem_standin_read_first_block(data, &der, &why)) {
            std::fprintf(stderr, "korvid asn1parse: %s\n", why.c_str());
            return 1;
        }
        data.swap(der);
    }
    auto size = static_cast<long>(data.size());
    if (offset > size) {
        std::fprintf(stderr, "korvid asn1parse: offset %ld is past the end (%ld bytes)\n", offset, size);
        return 1;
    }
    long avail = size - offset;
    if (length < 0 || length > avail)
        length = avail;

    BIO *out = BIO_new_fp(stdout, 0);
    if (out == nullptr)
        return fail_with_errors("asn1parse");
    int ret = ASN1_parse_dump(out, data.data() + offset, length, 0, 0);
    BIO_free(out);
    std::fflush(stdout);
    if (ret == 0)
        return fail_with_errors("asn1parse");
    return 0;
}

} // namespace korvid_app
