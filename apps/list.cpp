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

// One listed algorithm: all its names joined into one string, and the name of the provider that
// supplies it.
struct Entry {
    std::string names;
    std::string provider;
};

// Name callback for the names_do_all functions; arg must point to a vector of strings.
void add_name(const char *name, void *arg)
{
    auto *names = static_cast<std::vector<std::string> *>(arg);
    names->emplace_back(name);
}

/* The canonical name first, the aliases after it in order. */
Entry entry_of(const char *first, std::vector<std::string> names, const KVD_PROVIDER *prov)
{
    // The vector is taken by value and sorted, so the aliases come out alphabetically after the
    // canonical name, which the loop skips. Names {"SHA2-256", "SHA256"} with first "SHA2-256"
    // give "SHA2-256, SHA256".
    std::sort(names.begin(), names.end());
    std::string text = first;
    for (const auto &n : names) {
        if (n != first)
            text += ", " + n;
    }
    return {text, KVD_PROVIDER_get0_name(prov)};
}

// Callback for EVP_MD_do_all_provided: arg is the vector of entries being filled, and each call
// adds one entry.
void collect_digest(EVP_MD *md, void *arg)
{
    std::vector<std::string> names;
    EVP_MD_names_do_all(md, add_name, &names);
    static_cast<std::vector<Entry> *>(arg)->push_back(
        entry_of(EVP_MD_get0_name(md), std::move(names), EVP_MD_get0_provider(md)));
}

void collect_cipher(EVP_CIPHER *c, void *arg)
{
    std::vector<std::string> names;
    EVP_CIPHER_names_do_all(c, add_name, &names);
    static_cast<std::vector<Entry> *>(arg)->push_back(
        entry_of(EVP_CIPHER_get0_name(c), std::move(names), EVP_CIPHER_get0_provider(c)));
}

int list_entries(const char *title, std::vector<Entry> &entries)
{
    // Sorting by the joined string orders the entries by their canonical name first.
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
    EVP_CIPHER_do_all_provided(nullptr, collect_cipher, &entries);
    return list_entries("Provided ciphers:", entries);
}

int list_digests()
{
    std::vector<Entry> entries;
    EVP_MD_do_all_provided(nullptr, collect_digest, &entries);
    return list_entries("Provided digests:", entries);
}

// Prints the provider's own name, then its "name" and "version" parameters when it reports them.
// It returns 1 for every provider.
int print_provider(KVD_PROVIDER *prov, void *)
{
    const char *name = nullptr, *version = nullptr;
    KVD_PARAM params[] = {
        KVD_PARAM_construct_utf8_ptr("name", const_cast<char **>(&name), 0),
        KVD_PARAM_construct_utf8_ptr("version", const_cast<char **>(&version), 0),
        KVD_PARAM_construct_end(),
    };
    std::printf("  %s\n", KVD_PROVIDER_get0_name(prov));
    // When get_params fails, only the name printed above is shown for this provider.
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

// list has no options of its own; the table holds only the end row.
const Option list_options[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

int list_main(const Args &args)
{
    // Exactly one operand names what to list.
    if (args.operands.size() != 1)
        return complain("list",
                        "name one of commands, providers, digests, ciphers (see 'korvid list --help')");
    const char *what = args.operands[0];
    if (std::strcmp(what, "commands") == 0)
        return list_commands();
    if (std::strcmp(what, "providers") == 0)
        return list_providers();
    if (std::strcmp(what, "digests") == 0)
        return list_digests();
    if (std::strcmp(what, "ciphers") == 0)
        return list_ciphers();
    return complain("list", "cannot list '%s': name one of commands, providers, digests, ciphers", what);
}

} // namespace korvid_app
