// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/provider.h>

#include "apps.h"

namespace korvid_app {

namespace {

struct Entry {
    std::string names;
    std::string provider;
};

void add_name(const char *name, void *arg)
{
    auto *names = static_cast<std::vector<std::string> *>(arg);
    names->emplace_back(name);
}

void collect_digest(EVP_MD *md, void *arg)
{
    std::vector<std::string> names;
    EVP_MD_names_do_all(md, add_name, &names);
    /* The canonical name first, the aliases after it in order. */
    const char *first = EVP_MD_get0_name(md);
    std::sort(names.begin(), names.end());
    std::string text = first;
    for (const auto &n : names) {
        if (n != first)
            text += ", " + n;
    }
    auto *entries = static_cast<std::vector<Entry> *>(arg);
    entries->push_back({text, KVD_PROVIDER_get0_name(EVP_MD_get0_provider(md))});
}

int list_digests()
{
    std::vector<Entry> entries;
    EVP_MD_do_all_provided(nullptr, collect_digest, &entries);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.names < b.names; });
    std::puts("Provided digests:");
    for (const auto &e : entries)
        std::printf("  %s @ %s\n", e.names.c_str(), e.provider.c_str());
    return 0;
}

} // namespace

int list_main(int argc, char **argv)
{
    const char *what = nullptr;
    for (int i = 1; i < argc; i++) {
        if (int taken = take_provider_option("list", argc, argv, i); taken != 0) {
            if (taken < 0)
                return 1;
        } else if (what == nullptr) {
            what = argv[i];
        } else {
            what = "";
        }
    }
    if (what != nullptr && std::strcmp(what, "digests") == 0)
        return list_digests();
    std::fputs("usage: korvid list [--provider NAME]... digests\n", stderr);
    return 1;
}

} // namespace korvid_app
