// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/provider.h>

#include "apps.h"

namespace korvid_app {

// Each row holds the name, summary, operand synopsis, long description (nullptr for none), option
// table, a flag and the entry point. The all-null row ends the table, and every lookup walks up to
// it.
const Command commands[] = {
    {"version", "print version and build information", "", nullptr, version_options, false, version_main},
    {"oid", "show an object identifier's NID, names and dotted form", "NAME|DOTTED...",
     "Each operand is a short or long name (case-sensitive) or a dotted decimal identifier. An operand "
     "that cannot be resolved is reported and the others are still shown; the status is then 1.",
     oid_options, false, oid_main},
    {"hash", "digest files (or standard input) and check checksum lists", "[FILE...]",
     "Prints one line per FILE, \"HEX  NAME\" (or the tagged form \"ALG (NAME) = HEX\" with --tag); "
     "standard input when no FILE or \"-\" is given. A name holding a backslash or a newline is escaped "
     "and its line starts with a backslash. With --check each FILE is a list of such lines, in either "
     "form, and every file it names is digested and compared.",
     hash_options, true, hash_main},
    {"mac", "compute a MAC of files (or standard input)", "[FILE...]",
     "Prints one line per FILE, \"HEX  NAME\"; standard input when no FILE or \"-\" is given. The key is "
     "given in hexadecimal with -K or as text with -k; HMAC takes its digest with -d, CMAC and GMAC their "
     "cipher with -c.",
     mac_options, true, mac_main},
    {"kdf", "derive a key", "",
     "Derives LEN bytes with the KDF and prints them in hexadecimal. Each -p NAME:VALUE sets one of the "
     "KDF's parameters (\"korvid list kdfs\" shows the KDFs); a name prefixed \"hex\" (hexsalt:0a0b) "
     "takes its value in hexadecimal. A missing or malformed parameter is reported and the status is 1.",
     kdf_options, true, kdf_main},
    {"list", "list the commands, providers or algorithms", "commands|providers|digests|ciphers|macs|kdfs",
     nullptr, list_options, true, list_main},
    {"asn1parse", "dump the elements of a DER encoding", "",
     "Reads DER (or the first block of a PEM text with -inform PEM) and prints one line per element: "
     "offset, depth, header length, content length and type.",
     asn1parse_options, false, asn1parse_main},
    {"speed", "measure digest throughput", "[ALG...]",
     "Measures each digest named (SHA1 SHA256 SHA512 SHA3-256 BLAKE2B-512 MD5 by default) at 16, 1024 "
     "and 16384 bytes per message.",
     speed_options, true, speed_main},
    {"enc", "encrypt or decrypt with a symmetric cipher", "",
     "Encrypts (-e, the default) or decrypts (-d) the input with the cipher named by -c, the key -K and the "
     "IV -iv, given in hex with exactly the lengths the cipher takes. Block ciphers in ECB and CBC mode pad "
     "with PKCS#7. The input is processed as it is read, so files of any size work; CCM, XTS, key wrap and "
     "SIV take the whole input in one piece. An output file (-out) is written beside its name and takes it "
     "only when everything succeeded: after a wrong key, a bad final block or a tag mismatch it is left as "
     "it was. With an AEAD cipher (GCM, CCM, OCB, SIV, ChaCha20-Poly1305) -aad gives the additional data; "
     "encryption prints the tag on standard error as \"tag=HEX\" and decryption needs it as -tag HEX. "
     "Output to standard output is written as it is produced, so a failing decryption may already have "
     "written part of it; use -out for all or nothing. The status is 1 on any failure.",
     enc_options, true, enc_main},
    {"base64", "encode or decode base64", "",
     "Encodes the input as base64 in lines of 64 characters (one line with -A), or with -d decodes it; "
     "text before the first base64 line, such as a PEM label, is skipped. Input that is not base64 is "
     "reported and the status is 1.",
     base64_options, false, base64_main},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr},
};

namespace {

// Providers loaded through --provider, in load order, at most 16 of them. unload_providers
// releases them in reverse.
KVD_PROVIDER *loaded[16];
// Number of filled slots in loaded.
int nloaded;

// help is printed first by hand because it is not in the command table.
void print_help(std::FILE *out)
{
    std::fprintf(out, "usage: korvid <command> [options]\n       korvid --version | -V\n\ncommands:\n");
    std::fprintf(out, "  %-10s %s\n", "help", "list the commands");
    for (const Command *c = commands; c->name != nullptr; c++)
        std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
    std::fprintf(out, "\n\"korvid <command> --help\" describes a command's options.\n");
}

// Exact, case-sensitive match on the name; nullptr for an unknown command.
const Command *find_command(const char *name)
{
    for (const Command *c = commands; c->name != nullptr; c++)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// Loads each --provider in the order given into the default library context. The first failure
// stops the loop and returns false, and providers already loaded stay in loaded for
// unload_providers.
bool load_providers(const Command &cmd, const Args &args)
{
    for (const Given &g : args.given) {
        if (g.opt->id != opt_provider)
            continue;
        // The limit is the array's length, 16, computed from its size so it follows any change to
        // the array.
        if (nloaded == static_cast<int>(sizeof(loaded) / sizeof(loaded[0]))) {
            complain(cmd.name, "too many providers");
            return false;
        }
        KVD_PROVIDER *prov = KVD_PROVIDER_load(nullptr, g.value);
        if (prov == nullptr) {
            complain(cmd.name, "cannot load provider '%s'", g.value);
            fail_with_errors(cmd.name);
            return false;
        }
        loaded[nloaded++] = prov;
    }
    return true;
}

// Unloads in reverse load order and leaves nloaded at 0.
void unload_providers()
{
    while (nloaded > 0)
        KVD_PROVIDER_unload(loaded[--nloaded]);
}

/*
 * Output that never reached its file is a failure: a full disk or a closed
 * standard output shows only when the buffer is flushed and closed. Closing a
 * standard output that was never open is no failure when nothing was written.
 */
int finish_output(const char *cmd)
{
    // Starts from any error stdout has already recorded, because a later fflush can succeed after
    // an earlier write failed.
    bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fflush(stdout) != 0)
        failed = true;
    // The flush's errno is kept before fclose can overwrite it.
    int err = errno;
    const bool was_failed = failed;
    // EBADF from fclose counts only when something failed earlier. Alone, it means standard output
    // was never open and nothing was written to it.
    if (std::fclose(stdout) != 0 && (was_failed || errno != EBADF)) {
        failed = true;
        if (err == 0)
            err = errno;
    }
    if (!failed)
        return 0;
    if (err != 0)
        return complain(cmd, "write error: %s", std::strerror(err));
    return complain(cmd, "write error");
}

/* "korvid help", "korvid help CMD", "korvid help --man [CMD]". */
int help_main(int argc, char **argv)
{
    // --man shifts the command name one place: "help --man hash" reads argv[2], while "help hash"
    // reads argv[1].
    bool man = argc > 1 && std::strcmp(argv[1], "--man") == 0;
    const char *name = argc > (man ? 2 : 1) ? argv[man ? 2 : 1] : nullptr;
    const Command *cmd = name != nullptr ? find_command(name) : nullptr;
    if (name != nullptr && cmd == nullptr)
        return complain("help", "unknown command '%s'", name);
    if (man)
        print_man(stdout, cmd);
    else if (cmd != nullptr)
        print_usage(stdout, *cmd);
    else
        print_help(stdout);
    // Help output fails like any other output when it cannot be written.
    return finish_output("help");
}

int run(int argc, char **argv)
{
    // With no command at all, the help goes to standard error and the status is 1.
    if (argc < 2) {
        print_help(stderr);
        return 1;
    }
    const char *name = argv[1];
    if (std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0)
        return help_main(argc - 1, argv + 1);
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "-V") == 0) {
        std::printf("%s (Library: %s)\n", KORVID_VERSION_TEXT, Korvid_version(KORVID_VERSION));
        return finish_output(nullptr);
    }
    const Command *cmd = find_command(name);
    if (cmd == nullptr) {
        complain(nullptr, "unknown command '%s'", name);
        print_help(stderr);
        return 1;
    }
    Args args;
    // 0 runs the command. 2 ends the run with only the output finished. Any other value is a usage
    // error with status 1.
    switch (parse_args(*cmd, argc - 1, argv + 1, args)) {
    case 0:
        break;
    case 2:
        return finish_output(cmd->name);
    default:
        return 1;
    }
    // -out replaces standard output before providers load and the command runs, so everything the
    // command prints lands in that file. "-" keeps standard output.
    if (const char *out = args.value(opt_out); out != nullptr && std::strcmp(out, "-") != 0) {
        if (std::freopen(out, "w", stdout) == nullptr)
            return complain(cmd->name, "%s: %s", out, std::strerror(errno));
    }
    // The command runs only if every provider loaded. Providers are unloaded in every case before
    // the output is finished.
    int rc = load_providers(*cmd, args) ? cmd->main(args) : 1;
    unload_providers();
    if (finish_output(cmd->name) != 0)
        rc = 1;
    // Any nonzero status from the command or from finishing the output becomes 1.
    return rc == 0 ? 0 : 1;
}

} // namespace

} // namespace korvid_app

int main(int argc, char **argv)
{
    return korvid_app::run(argc, argv);
}
