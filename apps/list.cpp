// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/params.h>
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

int print_provider(KVD_PROVIDER *prov, void *)
{
    const char *name = nullptr, *version = nullptr;
    KVD_PARAM params[] = {
        KVD_PARAM_construct_utf8_ptr("name", const_cast<char **>(&name), 0),
        KVD_PARAM_construct_utf8_ptr("version", const_cast<char **>(&version), 0),
        KVD_PARAM_construct_end(),
    };
    std::printf("  %s\n", KVD_PROVIDER_get0_name(prov));
    if (KVD_PROVIDER_get_params(prov, params)) {
        if (name != nullptr)
            std::printf("    name: %s\n", name);
        if (version != nullptr)
            std::printf("    version: %s\n", version);
    }
    return 1;
}

int list_providers()
{
    std::puts("Providers:");
    if (!KVD_PROVIDER_do_all(nullptr, print_provider, nullptr))
        return fail_with_errors("list");
    return 0;
}

int list_commands()
{
    for (const Command *c = commands; c->name != nullptr; c++)
        std::puts(c->name);
    return 0;
}

} // namespace

const Option list_options[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

int list_main(const Args &args)
{
    if (args.operands.size() != 1)
        return complain("list", "name one of commands, providers, digests (see 'korvid list --help')");
    const char *what = args.operands[0];
    if (std::strcmp(what, "commands") == 0)
        return list_commands();
    if (std::strcmp(what, "providers") == 0)
        return list_providers();
    if (std::strcmp(what, "digests") == 0)
        return list_digests();
    return complain("list", "cannot list '%s': name one of commands, providers, digests", what);
}

} // namespace korvid_app
