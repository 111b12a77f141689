// SPDX-License-Identifier: Apache-2.0
/*
 * The korvid program: one subcommand per capability, each in its own file,
 * reaching the library through its public interface only. Every command
 * declares its options in one table; the parser, the --help text and the
 * manual pages are all made from it, so they cannot drift apart.
 */
#ifndef KORVID_APPS_H
#define KORVID_APPS_H

#include <cstdio>
#include <string>
#include <vector>

#include <korvid/evp.h>

namespace korvid_app {

struct Option {
    int id;               /* the command's own code for it, or a common_option value */
    const char *spelling; /* as the help shows it ("-in", "--check"); one or two dashes are accepted */
    const char *alias;    /* a second spelling, or nullptr */
    const char *arg;      /* the value's placeholder ("FILE"), or nullptr for a flag */
    const char *help;
};

/* Options every command shares; a command's own ids stay below these. */
enum common_option {
    opt_out = 1000,
    opt_verbose,
    opt_help,
    opt_provider,
};

struct Args;

struct Command {
    const char *name;
    const char *summary;
    const char *operands;    /* "[FILE...]" in the synopsis, or "" */
    const char *description; /* a paragraph for the manual page, or nullptr */
    const Option *options;   /* ended by an entry with a null spelling */
    bool uses_providers;     /* takes --provider */
    int (*main)(const Args &args);
};

struct Given {
    const Option *opt;
    const char *value;
};

struct Args {
    const Command *cmd;
    std::vector<Given> given; /* the command's own options, in command-line order */
    std::vector<const char *> operands;

    bool has(int id) const;
    /* The value of the last occurrence, or nullptr. */
    const char *value(int id) const;
};

/* The table of subcommands, ended by a null name. */
extern const Command commands[];

/*
 * Parses argv (argv[0] is the command name): options may come after
 * operands until "--", each with one or two dashes, a value as the next
 * argument or after "=". Handles the common options. Returns 0 to go on,
 * 1 on a usage error (reported) and 2 when help was printed.
 */
int parse_args(const Command &cmd, int argc, char **argv, Args &args);

/* Prints "korvid CMD: " and the message to standard error; returns 1. */
int complain(const char *cmd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/*
 * Prints the queued library errors as reason texts, each after "what: " when
 * what is given (with their source under --verbose); returns 1.
 */
int fail_with_errors(const char *cmd, const char *what = nullptr);
/* Drops the queued library errors. */
void clear_errors();

/* Fetches a digest; an unknown name is reported (with the provider that has it, if any). */
EVP_MD *fetch_digest(const char *cmd, const char *alg);

/* Opens path for reading ("-" is standard input); on failure reports the system's reason. */
std::FILE *open_input(const char *cmd, const char *path, const char *mode = "rb");
/* Reads the whole stream; on failure reports the system's reason naming path. */
bool read_all(const char *cmd, const char *path, std::FILE *in, std::vector<unsigned char> &data);

/* Writes the usage text made from the option table. */
void print_usage(std::FILE *out, const Command &cmd);
/* Writes the manual page of a command, or of the program when cmd is nullptr. */
void print_man(std::FILE *out, const Command *cmd);

int version_main(const Args &args);
int oid_main(const Args &args);
int hash_main(const Args &args);
int list_main(const Args &args);
int asn1parse_main(const Args &args);
int speed_main(const Args &args);
int enc_main(const Args &args);
int mac_main(const Args &args);
int kdf_main(const Args &args);
int base64_main(const Args &args);

extern const Option version_options[];
extern const Option oid_options[];
extern const Option hash_options[];
extern const Option list_options[];
extern const Option asn1parse_options[];
extern const Option speed_options[];
extern const Option enc_options[];
extern const Option mac_options[];
extern const Option kdf_options[];
extern const Option base64_options[];

} // namespace korvid_app

#endif
