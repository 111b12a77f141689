// SPDX-License-Identifier: Apache-2.0
/*
 * The korvid program: one subcommand per capability, each in its own file,
 * reaching the library through its public interface only.
 */
#ifndef KORVID_APPS_H
#define KORVID_APPS_H

#include <cstdio>

namespace korvid_app {

struct Command {
    const char *name;
    const char *summary;
    const char *usage; /* printed by "korvid <cmd> --help" */
    int (*main)(int argc, char **argv);
};

/* The table of subcommands, ended by a null name. */
extern const Command commands[];

/* Prints the queued errors to standard error and returns exit status 1. */
int fail_with_errors(const char *cmd);
/* True when argv holds --help or -h. */
bool wants_help(int argc, char **argv);
/*
 * "--provider NAME" at argv[i]: loads the provider into the default context
 * (kept until the program ends; loading any provider stops the automatic
 * fallback to "default", so name it too when it is wanted) and moves i past
 * the name. 1 when the option was taken, 0 when argv[i] is something else,
 * -1 (errors printed) when the name is missing or does not load.
 */
int take_provider_option(const char *cmd, int argc, char **argv, int &i);
/* Unloads what take_provider_option loaded. */
void unload_providers();

int version_main(int argc, char **argv);
int oid_main(int argc, char **argv);
int hash_main(int argc, char **argv);
int list_main(int argc, char **argv);
int asn1parse_main(int argc, char **argv);
int speed_main(int argc, char **argv);

} // namespace korvid_app

#endif
