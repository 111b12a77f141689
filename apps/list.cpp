// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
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

/* Any fetched method family: its canonical name, then its aliases, and its provider. */
template <class M>
struct Collect {
    static void one(M *m, void *arg, const char *first,
                    int (*names_do_all)(const M *, void (*)(const char *, void *), void *),
                    const KVD_PROVIDER *prov)
    {
        std::vector<std::string> names;
        names_do_all(m, add_name, &names);
        std::sort(names.begin(), names.end());
        std::string text = first;
        for (const auto &n : names) {
            if (n != first)
                text += ", " + n;
        }
        static_cast<std::vector<Entry> *>(arg)->push_back({text, KVD_PROVIDER_get0_name(prov)});
    }
};

int print_entries(const char *title, std::vector<Entry> &entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.names < b.names; });
    std::puts(title);
    for (const auto &e : entries)
        std::printf("  %s @ %s\n", e.names.c_str(), e.provider.c_str());
    return 0;
}

int list_ciphers()
{
    std::vector<Entry> entries;
    EVP_CIPHER_do_all_provided(
        nullptr,
        [](EVP_CIPHER *c, void *arg) {
            Collect<EVP_CIPHER>::one(c, arg, EVP_CIPHER_get0_name(c), EVP_CIPHER_names_do_all,
                                     EVP_CIPHER_get0_provider(c));
        },
        &entries);
    return print_entries("Provided ciphers:", entries);
}

int list_digests()
{
    std::vector<Entry> entries;
    EVP_MD_do_all_provided(
        nullptr,
        [](EVP_MD *md, void *arg) {
            Collect<EVP_MD>::one(md, arg, EVP_MD_get0_name(md), EVP_MD_names_do_all,
                                 EVP_MD_get0_provider(md));
        },
        &entries);
    return print_entries("Provided digests:", entries);
}

int list_macs()
{
    std::vector<Entry> entries;
    EVP_MAC_do_all_provided(
        nullptr,
        [](EVP_MAC *m, void *arg) {
            Collect<EVP_MAC>::one(m, arg, EVP_MAC_get0_name(m), EVP_MAC_names_do_all,
                                  EVP_MAC_get0_provider(m));
        },
        &entries);
    return print_entries("Provided MACs:", entries);
}

int list_kdfs()
{
    std::vector<Entry> entries;
    EVP_KDF_do_all_provided(
        nullptr,
        [](EVP_KDF *k, void *arg) {
            Collect<EVP_KDF>::one(k, arg, EVP_KDF_get0_name(k), EVP_KDF_names_do_all,
                                  EVP_KDF_get0_provider(k));
        },
        &entries);
    return print_entries("Provided KDFs:", entries);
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
        return complain(
            "list",
            "name one of commands, providers, digests, ciphers, macs, kdfs (see 'korvid list --help')");
    const char *what = args.operands[0];
    if (std::strcmp(what, "commands") == 0)
        return list_commands();
    if (std::strcmp(what, "providers") == 0)
        return list_providers();
    if (std::strcmp(what, "digests") == 0)
        return list_digests();
    if (std::strcmp(what, "ciphers") == 0)
        return list_ciphers();
    if (std::strcmp(what, "macs") == 0)
        return list_macs();
    if (std::strcmp(what, "kdfs") == 0)
        return list_kdfs();
    return complain("list", "cannot list '%s': name one of commands, providers, digests, ciphers, macs, kdfs",
                    what);
}

} // namespace korvid_app
