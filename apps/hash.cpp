// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <korvid/err.h>
#include <korvid/evp.h>

#include "apps.h"

namespace korvid_app {

namespace {

/* The hex digest of a stream, or an empty text when reading or digesting failed. */
std::string digest_stream(EVP_MD_CTX *ctx, EVP_MD *md, std::FILE *in)
{
    if (!EVP_DigestInit_ex(ctx, md, nullptr))
        return {};
    unsigned char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        if (!EVP_DigestUpdate(ctx, buf, n))
            return {};
    }
    if (std::ferror(in))
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_DigestFinal_ex(ctx, out, &len))
        return {};
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; i++) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

/* "-" is standard input. */
std::string digest_file(EVP_MD_CTX *ctx, EVP_MD *md, const char *path)
{
    if (std::strcmp(path, "-") == 0)
        return digest_stream(ctx, md, stdin);
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return {};
    std::string hex = digest_stream(ctx, md, f);
    std::fclose(f);
    return hex;
}

/* Lines "HEX  NAME" (or "HEX *NAME"); returns the number of mismatches and unreadable files. */
int check_list(EVP_MD_CTX *ctx, EVP_MD *md, std::FILE *list, const char *listname)
{
    int bad = 0;
    char line[8192];
    int lineno = 0;
    while (std::fgets(line, sizeof(line), list) != nullptr) {
        lineno++;
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = '\0';
        if (len == 0)
            continue;
        const char *sep = std::strchr(line, ' ');
        if (sep == nullptr || (sep[1] != ' ' && sep[1] != '*') || sep[2] == '\0') {
            std::fprintf(stderr, "korvid hash: %s:%d: not a checksum line\n", listname, lineno);
            bad++;
            continue;
        }
        const std::string want(line, static_cast<size_t>(sep - line));
        const char *name = sep + 2;
        const std::string got = digest_file(ctx, md, name);
        if (got.empty()) {
            std::printf("%s: FAILED open or read\n", name);
            bad++;
        } else if (strcasecmp(got.c_str(), want.c_str()) != 0) {
            std::printf("%s: FAILED\n", name);
            bad++;
        } else {
            std::printf("%s: OK\n", name);
        }
    }
    return bad;
}

} // namespace

int hash_main(int argc, char **argv)
{
    const char *alg = nullptr;
    bool check = false;
    int i = 1;
    for (; i < argc; i++) {
        if (std::strcmp(argv[i], "-a") == 0 && i + 1 < argc) {
            alg = argv[++i];
        } else if (std::strcmp(argv[i], "--check") == 0 || std::strcmp(argv[i], "-c") == 0) {
            check = true;
        } else if (int taken = take_provider_option("hash", argc, argv, i); taken != 0) {
            if (taken < 0)
                return 1;
        } else if (std::strcmp(argv[i], "--") == 0) {
            i++;
            break;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "korvid hash: unknown option %s\n", argv[i]);
            return 1;
        } else {
            break;
        }
    }
    if (alg == nullptr) {
        std::fputs("usage: korvid hash -a ALG [--check] [--provider NAME]... [FILE...]\n", stderr);
        return 1;
    }
    EVP_MD *md = EVP_MD_fetch(nullptr, alg, nullptr);
    EVP_MD_CTX *ctx = md != nullptr ? EVP_MD_CTX_new() : nullptr;
    if (ctx == nullptr) {
        EVP_MD_free(md);
        return fail_with_errors("hash");
    }
    const char *stdin_only[] = {"-"};
    const char *const *files = i < argc ? argv + i : stdin_only;
    const int nfiles = i < argc ? argc - i : 1;
    int status = 0;
    for (int f = 0; f < nfiles; f++) {
        if (check) {
            std::FILE *list = std::strcmp(files[f], "-") == 0 ? stdin : std::fopen(files[f], "r");
            if (list == nullptr) {
                std::fprintf(stderr, "korvid hash: cannot open %s\n", files[f]);
                status = 1;
                continue;
            }
            int bad = check_list(ctx, md, list, files[f]);
            if (list != stdin)
                std::fclose(list);
            if (bad != 0) {
                std::fprintf(stderr, "korvid hash: %d of the listed files did not match\n", bad);
                status = 1;
            }
            continue;
        }
        const std::string hex = digest_file(ctx, md, files[f]);
        if (hex.empty()) {
            std::fprintf(stderr, "korvid hash: cannot digest %s\n", files[f]);
            ERR_print_errors_fp(stderr);
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", hex.c_str(), files[f]);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return status;
}

} // namespace korvid_app
