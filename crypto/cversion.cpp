// SPDX-License-Identifier: Apache-2.0
/*
 * Version and build information. The generated build texts are included
 * here only, so a rebuild with a new date recompiles this one file.
 */
#include <korvid/bio.h>
#include <korvid/crypto.h>

#include "buildinf.h"
#include "crypto/internal/cpucap.h"
#include "crypto/internal/env.h"

namespace {

// Joined with the build texts by literal concatenation at compile time, so each directory text
// comes out quoted behind its label.
constexpr const char version_dir[] = "KORVIDDIR: \"" KORVID_BUILDINF_CONFDIR "\"";
constexpr const char engines_dir[] = "ENGINESDIR: \"" KORVID_BUILDINF_ENGINESDIR "\"";
constexpr const char modules_dir[] = "MODULESDIR: \"" KORVID_BUILDINF_MODULESDIR "\"";

// Stays empty until the first KORVID_info call runs info_fill.
constinit char seed_sources[512] = {};
constinit CRYPTO_ONCE info_once = CRYPTO_ONCE_STATIC_INIT;

/* Fills the texts once, whichever thread asks first; readers then see them whole. */
void info_fill()
{
    // The text always starts with the 9-character prefix "CPUINFO: ", which KORVID_info skips.
    int n =
        BIO_snprintf(kvd_cpu_info_str, sizeof(kvd_cpu_info_str), "CPUINFO: KORVID_armcap=0x%x", kvd_armcap);
    // A negative return would turn into a huge size_t offset below, so it is treated as nothing
    // written.
    if (n < 0)
        n = 0;
    if (const char *env = kvd_safe_getenv("KORVID_armcap"); env != nullptr) {
        // The environment text is appended where the first text ended; it is skipped when that
        // offset has already reached the buffer size.
        size_t used = static_cast<size_t>(n);
        /* The environment text is outside input: truncated to the buffer, never past it. */
        if (used < sizeof(kvd_cpu_info_str))
            BIO_snprintf(kvd_cpu_info_str + used, sizeof(kvd_cpu_info_str) - used, " env:%s", env);
    }
    KORVID_strlcpy(seed_sources, "os-specific", sizeof(seed_sources));
}

void info_setup()
{
    // CRYPTO_THREAD_run_once runs info_fill once, whichever thread asks first.
    CRYPTO_THREAD_run_once(&info_once, info_fill);
}

} // namespace

extern "C" {

constinit char kvd_cpu_info_str[128] = {};

KORVID_API unsigned long Korvid_version_num(void)
{
    return KORVID_VERSION_NUMBER;
}

KORVID_API unsigned int KORVID_version_major(void)
{
    return KORVID_VERSION_MAJOR;
}

KORVID_API unsigned int KORVID_version_minor(void)
{
    return KORVID_VERSION_MINOR;
}

KORVID_API unsigned int KORVID_version_patch(void)
{
    return KORVID_VERSION_PATCH;
}

KORVID_API const char *KORVID_version_pre_release(void)
{
    return "";
}

KORVID_API const char *KORVID_version_build_metadata(void)
{
    return "";
}

KORVID_API const char *KORVID_info(int kind)
{
    // This runs for every kind, so the CPU settings text is filled before either this function or
    // Korvid_version reads it.
    info_setup();
    switch (kind) {
    case KORVID_INFO_CONFIG_DIR:
        return KORVID_BUILDINF_CONFDIR;
    case KORVID_INFO_ENGINES_DIR:
        return KORVID_BUILDINF_ENGINESDIR;
    case KORVID_INFO_MODULES_DIR:
        return KORVID_BUILDINF_MODULESDIR;
    case KORVID_INFO_DSO_EXTENSION:
        return ".so";
    case KORVID_INFO_DIR_FILENAME_SEPARATOR:
        return "/";
    case KORVID_INFO_LIST_SEPARATOR:
        return ":";
    case KORVID_INFO_SEED_SOURCE:
        return seed_sources;
    case KORVID_INFO_CPU_SETTINGS:
        // Skips the "CPUINFO: " prefix, so "CPUINFO: KORVID_armcap=0x3" yields
        // "KORVID_armcap=0x3". The result is nullptr while the text is still empty.
        return kvd_cpu_info_str[0] != '\0' ? kvd_cpu_info_str + 9 : nullptr;
    default:
        return nullptr;
    }
}

KORVID_API const char *Korvid_version(int kind)
{
    switch (kind) {
    case KORVID_VERSION:
        return KORVID_VERSION_TEXT;
    case KORVID_CFLAGS:
        return KORVID_BUILDINF_COMPILER;
    case KORVID_BUILT_ON:
        return KORVID_BUILDINF_DATE;
    case KORVID_PLATFORM:
        return KORVID_BUILDINF_PLATFORM;
    case KORVID_DIR:
        return version_dir;
    case KORVID_ENGINES_DIR:
        return engines_dir;
    case KORVID_VERSION_STRING:
    // Both kinds return the same string.
    case KORVID_FULL_VERSION_STRING:
        return KORVID_VERSION_STR;
    case KORVID_MODULES_DIR:
        return modules_dir;
    case KORVID_CPU_INFO:
        // The call to KORVID_info runs the one-time fill first. The full text is then returned
        // with its prefix, or a fixed placeholder when it is empty.
        return KORVID_info(KORVID_INFO_CPU_SETTINGS) != nullptr ? kvd_cpu_info_str : "CPUINFO: N/A";
    default:
        return "not available";
    }
}

} // extern "C"
