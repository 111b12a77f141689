// SPDX-License-Identifier: Apache-2.0
/*
 * Property texts from the outside world (configuration files, application
 * queries) go through this parser: any input must be rejected or accepted
 * without touching memory it does not own, and whatever it accepts must
 * survive matching, merging and printing.
 *
 * The input is split at its first newline: the part before is parsed as a
 * definition, the part after as a query.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/property.h"

namespace {

/* The printed size must be what measuring promised, and the text must end where it says. */
void check_printing(KVD_LIB_CTX *ctx, const KVD_PROPERTY_LIST *pl)
{
    size_t need = kvd_property_list_to_string(ctx, pl, nullptr, 0);
    if (need == 0)
        return;
    std::string buf(need, 'x');
    if (kvd_property_list_to_string(ctx, pl, buf.data(), need) != need
        || std::strlen(buf.c_str()) + 1 != need)
        std::abort();
    char small[4];
    kvd_property_list_to_string(ctx, pl, small, sizeof small);
    if (std::memchr(small, '\0', sizeof small) == nullptr)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t nl = text.find('\n');
    std::string defn = text.substr(0, nl);
    std::string query = nl == std::string::npos ? text : text.substr(nl + 1);

    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    if (ctx == nullptr)
        return 0;
    KVD_PROPERTY_LIST *d = kvd_parse_property(ctx, defn.c_str());
    KVD_PROPERTY_LIST *q = kvd_parse_query(ctx, query.c_str(), 0);
    KVD_PROPERTY_LIST *qc = q == nullptr ? kvd_parse_query(ctx, query.c_str(), 1) : nullptr;
    KVD_PROPERTY_LIST *query_list = q != nullptr ? q : qc;
    if (d != nullptr)
        check_printing(ctx, d);
    if (query_list != nullptr) {
        check_printing(ctx, query_list);
        kvd_property_is_enabled(ctx, "fips", query_list);
        if (d != nullptr) {
            int score = kvd_property_match_count(query_list, d);
            if (score < -1)
                std::abort();
            KVD_PROPERTY_LIST *m = kvd_property_merge(query_list, d);
            if (m != nullptr)
                check_printing(ctx, m);
            kvd_property_free(m);
        }
    }
    kvd_property_free(d);
    kvd_property_free(q);
    kvd_property_free(qc);
    KVD_LIB_CTX_free(ctx);
    ERR_clear_error();
    return 0;
}
