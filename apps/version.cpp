// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include <korvid/crypto.h>

#include "apps.h"

namespace korvid_app {

namespace {

// Option ids, tested with args.has and matched to the rows of version_options.
enum { v_all, v_version, v_date, v_options, v_cflags, v_platform, v_dir, v_modules, v_cpu };

} // namespace

const Option version_options[] = {
    {v_all, "-a", nullptr, nullptr, "all information"},
    {v_version, "-v", nullptr, nullptr, "the version text (the default)"},
    {v_date, "-b", nullptr, nullptr, "build date"},
    {v_options, "-o", nullptr, nullptr, "options (none in this build)"},
    {v_cflags, "-f", nullptr, nullptr, "compiler and flags"},
    {v_platform, "-p", nullptr, nullptr, "target platform"},
    {v_dir, "-d", nullptr, nullptr, "configuration directory"},
    {v_modules, "-m", nullptr, nullptr, "provider modules directory"},
    {v_cpu, "-c", nullptr, nullptr, "processor capability settings"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Prints the chosen items in a fixed order whatever their order on the command line: version,
// date, platform, options, flags, directory, modules, the -a extras, then the processor line.
int version_main(const Args &args)
{
    // Any operand is an error, and only the first one is named.
    if (!args.operands.empty())
        return complain("version", "unexpected operand '%s'", args.operands[0]);
    bool all = args.has(v_all), ver = args.has(v_version), date = args.has(v_date),
         opts = args.has(v_options), cflags = args.has(v_cflags), platform = args.has(v_platform),
         dir = args.has(v_dir), modules = args.has(v_modules), cpu = args.has(v_cpu);
    // -a turns on every item and also adds the two lines printed at the end.
    if (all)
        ver = date = opts = cflags = platform = dir = modules = cpu = true;
    // The version is printed unless some other item was chosen, so "-b" alone prints only the
    // date, while "-v -b" or no options at all include the version.
    if (!(date || opts || cflags || platform || dir || modules || cpu))
        ver = true;

    if (ver)
        std::printf("%s (Library: %s)\n", KORVID_VERSION_TEXT, Korvid_version(KORVID_VERSION));
    if (date)
        std::printf("%s\n", Korvid_version(KORVID_BUILT_ON));
    if (platform)
        std::printf("%s\n", Korvid_version(KORVID_PLATFORM));
    if (opts)
        std::printf("options: none\n");
    if (cflags)
        std::printf("%s\n", Korvid_version(KORVID_CFLAGS));
    if (dir)
        std::printf("%s\n", Korvid_version(KORVID_DIR));
    if (modules)
        std::printf("%s\n", Korvid_version(KORVID_MODULES_DIR));
    if (all) {
        std::printf("%s\n", Korvid_version(KORVID_ENGINES_DIR));
        const char *seed = KORVID_info(KORVID_INFO_SEED_SOURCE);
        // The seed line is printed with empty text when the library reports no source.
        std::printf("Seeding source: %s\n", seed != nullptr ? seed : "");
    }
    if (cpu)
        std::printf("%s\n", Korvid_version(KORVID_CPU_INFO));
    return 0;
}

} // namespace korvid_app
