// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/provider.h>

#include "apps.h"

namespace korvid_app {

const Command commands[] = {
    {"version", "print version and build information",
     "usage: korvid version [-a] [-v] [-b] [-o] [-f] [-p] [-d] [-m] [-c]\n"
     "  -a  all information\n"
     "  -v  the version text (the default)\n"
     "  -b  build date\n"
     "  -o  options (none in this build)\n"
     "  -f  compiler and flags\n"
     "  -p  target platform\n"
     "  -d  configuration directory\n"
     "  -m  provider modules directory\n"
     "  -c  processor capability settings\n",
     version_main},
    {"oid", "show an object identifier's NID, names and dotted form",
     "usage: korvid oid NAME|DOTTED...\n"
     "  NAME    a short or long name (case-sensitive)\n"
     "  DOTTED  a dotted decimal identifier\n",
     oid_main},
    {"hash", "digest files (or standard input) and check checksum lists",
     "usage: korvid hash -a ALG [--check] [--provider NAME]... [FILE...]\n"
     "  -a ALG   the digest, by any of its names (SHA256, SHA3-512, BLAKE2B-512 ...)\n"
     "  --check  read \"HASH  FILE\" lines from each FILE and verify the files named\n"
     "  --provider NAME  load this provider first (repeatable; name \"default\" too when wanted)\n"
     "  FILE     files to digest; standard input when none or \"-\"\n",
     hash_main},
    {"list", "list the algorithms the providers offer",
     "usage: korvid list [--provider NAME]... digests\n"
     "  --provider NAME  load this provider first (repeatable; name \"default\" too when wanted)\n",
     list_main},
    {"asn1parse", "dump the elements of a DER encoding",
     "usage: korvid asn1parse [-inform DER|PEM] [-in FILE] [-offset N] [-length N]\n"
     "  -inform DER|PEM  input format: DER (the default) or the first PEM block of the input\n"
     "  -in FILE         input file (standard input by default)\n"
     "  -offset N        start N bytes into the DER\n"
     "  -length N        dump at most N bytes\n",
     asn1parse_main},
    {"speed", "measure digest throughput",
     "usage: korvid speed [ALG...] [--json] [--seconds S] [--provider NAME]...\n"
     "  ALG          digests to measure (SHA1 SHA256 SHA512 SHA3-256 BLAKE2B-512 MD5 by default)\n"
     "  --json       print a JSON array of {alg, size, mbps, cpb} objects\n"
     "  --seconds S  time each message size for about S seconds (0.3 by default)\n"
     "  --provider NAME  load this provider first (repeatable; name \"default\" too when wanted)\n",
     speed_main},
    {nullptr, nullptr, nullptr, nullptr},
};

int fail_with_errors(const char *cmd)
{
    std::fprintf(stderr, "korvid %s: failed\n", cmd);
    ERR_print_errors_fp(stderr);
    return 1;
}

bool wants_help(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

static void print_help(std::FILE *out)
{
    std::fprintf(out, "usage: korvid <command> [options]\n\ncommands:\n");
    std::fprintf(out, "  %-10s %s\n", "help", "list the commands");
    for (const Command *c = commands; c->name != nullptr; c++)
        std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
    std::fprintf(out, "\n\"korvid <command> --help\" describes a command's options.\n");
}

namespace {
KVD_PROVIDER *loaded[16];
int nloaded;
} // namespace

int take_provider_option(const char *cmd, int argc, char **argv, int &i)
{
    if (std::strcmp(argv[i], "--provider") != 0)
        return 0;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "korvid %s: --provider needs a name\n", cmd);
        return -1;
    }
    const char *name = argv[++i];
    if (nloaded == static_cast<int>(sizeof(loaded) / sizeof(loaded[0]))) {
        std::fprintf(stderr, "korvid %s: too many providers\n", cmd);
        return -1;
    }
    KVD_PROVIDER *prov = KVD_PROVIDER_load(nullptr, name);
    if (prov == nullptr) {
        std::fprintf(stderr, "korvid %s: cannot load provider %s\n", cmd, name);
        fail_with_errors(cmd);
        return -1;
    }
    loaded[nloaded++] = prov;
    return 1;
}

void unload_providers()
{
    while (nloaded > 0)
        KVD_PROVIDER_unload(loaded[--nloaded]);
}

} // namespace korvid_app

int main(int argc, char **argv)
{
    using namespace korvid_app;
    if (argc < 2) {
        print_help(stderr);
        return 1;
    }
    const char *name = argv[1];
    if (std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
        print_help(stdout);
        return 0;
    }
    for (const Command *c = commands; c->name != nullptr; c++) {
        if (std::strcmp(c->name, name) != 0)
            continue;
        if (wants_help(argc - 1, argv + 1)) {
            std::fputs(c->usage, stdout);
            return 0;
        }
        int rc = c->main(argc - 1, argv + 1);
        unload_providers();
        return rc == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "korvid: unknown command \"%s\"\n", name);
    print_help(stderr);
    return 1;
}
