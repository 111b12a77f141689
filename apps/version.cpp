// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>

#include <korvid/crypto.h>

#include "apps.h"

namespace korvid_app {

int version_main(int argc, char **argv)
{
    bool all = false, ver = false, date = false, opts = false, cflags = false, platform = false, dir = false,
         modules = false, cpu = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "-a") == 0)
            all = true;
        else if (std::strcmp(a, "-v") == 0)
            ver = true;
        else if (std::strcmp(a, "-b") == 0)
            date = true;
        else if (std::strcmp(a, "-o") == 0)
            opts = true;
        else if (std::strcmp(a, "-f") == 0)
            cflags = true;
        else if (std::strcmp(a, "-p") == 0)
            platform = true;
        else if (std::strcmp(a, "-d") == 0)
            dir = true;
        else if (std::strcmp(a, "-m") == 0)
            modules = true;
        else if (std::strcmp(a, "-c") == 0)
            cpu = true;
        else {
            std::fprintf(stderr, "korvid version: unknown option \"%s\"\n", a);
            return 1;
        }
    }
    if (all)
        ver = date = opts = cflags = platform = dir = modules = cpu = true;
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
        std::printf("Seeding source: %s\n", seed != nullptr ? seed : "");
    }
    if (cpu)
        std::printf("%s\n", Korvid_version(KORVID_CPU_INFO));
    return 0;
}

} // namespace korvid_app
