// SPDX-License-Identifier: Apache-2.0
/*
 * Every reason code the library defines has its text once the loaders have
 * run. The codes are read from the source tree itself (public headers and
 * the private ones beside each library's code), so a library whose table
 * was never written shows up here as soon as its codes exist.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"
#include "crypto/internal/property.h"

namespace {

namespace fs = std::filesystem;

struct Reason_macro {
    std::string name;
    std::string file;
    std::string prefix;
    long value;
};

fs::path source_root()
{
    return fs::path(KORVID_TEST_VECTORS).parent_path().parent_path();
}

std::vector<std::string> lines_of(const fs::path &file)
{
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

/* "#define NAME VALUE" with a plain number as value (a comment may follow). */
bool numeric_define(const std::string &line, std::string &name, long &value)
{
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#')
        return false;
    std::istringstream in(line.substr(hash + 1));
    std::string directive, number, rest;
    if (!(in >> directive >> name >> number) || directive != "define")
        return false;
    if ((in >> rest) && rest.rfind("/*", 0) != 0 && rest.rfind("//", 0) != 0)
        return false;
    char *end = nullptr;
    value = std::strtol(number.c_str(), &end, 0);
    return end != number.c_str() && *end == '\0';
}

/* ERR_LIB_<name> numbers from the public header. */
std::map<std::string, int> library_numbers()
{
    std::map<std::string, int> out;
    std::string name;
    long value;
    for (const std::string &line : lines_of(source_root() / "include/korvid/err.h")) {
        if (numeric_define(line, name, value) && name.rfind("ERR_LIB_", 0) == 0)
            out[name.substr(8)] = static_cast<int>(value);
    }
    return out;
}

/* Every "#define <LIB>_R_<NAME> <number>" in the library's headers and sources. */
std::vector<Reason_macro> reason_macros()
{
    std::vector<Reason_macro> out;
    for (const char *dir : {"include/korvid", "crypto", "providers"}) {
        for (const auto &entry : fs::recursive_directory_iterator(source_root() / dir)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            std::string name;
            long value;
            for (const std::string &line : lines_of(entry.path())) {
                const size_t r = numeric_define(line, name, value) ? name.find("_R_") : std::string::npos;
                if (r != std::string::npos && r > 0)
                    out.push_back({name, entry.path().string(), name.substr(0, r), value});
            }
        }
    }
    return out;
}

TEST(ErrReasons, EveryDefinedReasonHasItsTextAfterTheLoaders)
{
    using Loader = int (*)();
#define KVD_TEST_LOADER(name) ERR_load_##name##_strings,
    const Loader loaders[] = {KVD_ERR_LIBRARIES(KVD_TEST_LOADER)};
#undef KVD_TEST_LOADER
    for (Loader load : loaders)
        ASSERT_EQ(load(), 1);

    const std::map<std::string, int> libs = library_numbers();
    ASSERT_FALSE(libs.empty());
    const std::vector<Reason_macro> reasons = reason_macros();
    std::map<int, int> per_library;
    for (const Reason_macro &r : reasons) {
        SCOPED_TRACE(r.name + " in " + r.file);
        auto lib = libs.find(r.prefix);
        if (lib == libs.end()) {
            ADD_FAILURE() << "no library named " << r.prefix;
            continue;
        }
        per_library[lib->second]++;
        const char *text = ERR_reason_error_string(ERR_PACK(lib->second, 0, r.value));
        EXPECT_NE(text, nullptr) << "library " << lib->second << " reason " << r.value;
    }
    /* The walk reached the private headers too (the property parser's reasons live there). */
    EXPECT_GT(per_library[ERR_LIB_BN], 0);
    EXPECT_GT(per_library[ERR_LIB_PROP], 0);
}

/* A bad property query prints its reason, under a library that has no name. */
TEST(ErrReasons, PropertyQueryErrorsPrintTheirReason)
{
    ASSERT_EQ(ERR_load_PROP_strings(), 1);
    const struct {
        int reason;
        const char *text;
    } cases[] = {
        {100, "name too long"},
        {101, "not an ascii character"},
        {102, "not an hexadecimal digit"},
        {103, "not an identifier"},
        {104, "not an octal digit"},
        {105, "not a decimal digit"},
        {106, "no matching string delimiter"},
        {107, "no value"},
        {108, "parse failed"},
        {109, "string too long"},
        {110, "trailing characters"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_PROP, 0, c.reason)), c.text) << c.reason;
    /* A name segment that starts with a digit, through the parser itself. */
    ERR_clear_error();
    EXPECT_EQ(kvd_parse_query(nullptr, "x.1y=1", 0), nullptr);
    char line[256];
    ERR_error_string_n(ERR_peek_last_error(), line, sizeof(line));
    EXPECT_STREQ(line, "error:1B800067:lib(55)::not an identifier");
    ERR_clear_error();
}

} // namespace
