// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <korvid/err.h>
#include <korvid/provider.h>

#include "crypto/internal/namemap.h"
#include "crypto/internal/property.h"

namespace {

// Owns a fresh library context for one test and frees it when the test's scope ends, so names
// parsed in one test are not seen by another.
struct Ctx {
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    ~Ctx() { KVD_LIB_CTX_free(ctx); }
};

/* Definition x query -> score, -1 when a required term fails. */
struct MatchCase {
    const char *defn;
    const char *query;
    int expected;
};

// The table pins the matching rules by example: unquoted values compare without case ("DEFAULT"
// scores 1) but a quoted one keeps it (-1); numbers compare by value, so 0x1f equals 31 and 017
// equals 15; an optional "?fips=yes" scores 0 when the definition lacks fips. The last row scores
// 1 because provider=default matches while the optional fips=yes term does not match fips=no.
const MatchCase match_cases[] = {
    {"provider=default", "provider=default", 1},
    {"provider=default", "provider = default", 1},
    {"provider=default", "provider=DEFAULT", 1},
    {"provider=default", "provider='DEFAULT'", -1},
    {"provider=default", "fips=yes", -1},
    {"provider=default,fips=yes", "fips=yes", 1},
    {"provider=default", "?fips=yes", 0},
    {"provider=default,fips=yes", "?fips=yes", 1},
    {"provider=default", "-fips", 0},
    {"provider=default,fips=yes", "-fips", 0},
    {"provider=default", "fips=no", 1},
    {"provider=default", "fips!=yes", 1},
    {"provider=default", "provider=", -1},
    {"provider=default", "provider!=", 1},
    {"provider=default", "provider!=default", -1},
    {"provider=default,fips", "fips", 2 - 1},
    {"x.y=0x1f", "x.y=31", 1},
    {"x.y=017", "x.y=15", 1},
    {"x.y=-5", "x.y=-5", 1},
    {"x.y=+5", "x.y=5", 1},
    {"x.y='Mixed Case'", "x.y=\"Mixed Case\"", 1},
    {"x.y='Mixed Case'", "x.y=mixed", -1},
    {"provider=default", "unknown.name=1", -1},
    {"provider=default", "", 0},
    {"provider=default,fips=no", "provider=default,?fips=yes", 1},
};

TEST(Property, MatchTable)
{
    Ctx c;
    for (const MatchCase &m : match_cases) {
        SCOPED_TRACE(std::string(m.defn) + " / " + m.query);
        // Both sides must parse, even "unknown.name=1" as a query, so any -1 comes from matching
        // and not from parsing.
        KVD_PROPERTY_LIST *d = kvd_parse_property(c.ctx, m.defn);
        KVD_PROPERTY_LIST *q = kvd_parse_query(c.ctx, m.query, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(q, nullptr);
        // The query goes first and the definition second.
        EXPECT_EQ(kvd_property_match_count(q, d), m.expected);
        kvd_property_free(d);
        kvd_property_free(q);
    }
    // Empties the error queue for the tests that follow.
    ERR_clear_error();
}

/* Malformed texts: each fails with its reason in library 55 and the text from the failing place. */
struct BadCase {
    // Chooses kvd_parse_property when true and kvd_parse_query when false.
    bool definition;
    const char *text;
    int reason;
    // Expected error data, starting at the "HERE-->" mark; nullptr skips the text check.
    const char *data;
};

// A 100-character name is rejected, while LengthLimits accepts a 99-character one ("aaa...a.b").
const std::string long_name(100, 'a');
// A 1000-character value is rejected, while LengthLimits accepts 999.
const std::string long_value = "x.y=" + std::string(1000, 'v');

TEST(Property, ParseErrors)
{
    Ctx c;
    const BadCase cases[] = {
        {true, "foo=1", 108, "Unknown name HERE-->foo=1"},
        {true, "x.y=018", 104, "HERE-->18"},
        {true, "x.y=08", 107, "HERE-->x.y=08"},
        {true, "x.y=12a", 105, "HERE-->12a"},
        {true, "x.y=0x1g", 102, "HERE-->1g"},
        {true, "x.y='abc", 106, "HERE-->'abc"},
        {true, "1x=1", 103, "HERE-->1x=1"},
        {true, "provider=def\x01ault", 101, "HERE-->\x01ault"},
        {true, "provider=default x", 110, "HERE-->x"},
        {false, "fips=yes x", 110, "HERE-->x"},
        {false, long_name.c_str(), 100, nullptr},
        {true, long_value.c_str(), 109, nullptr},
    };
    for (const BadCase &b : cases) {
        SCOPED_TRACE(b.text);
        // ERR_peek_error_data reads the oldest queued error, so the queue is cleared first to make
        // that entry the one this case raised.
        ERR_clear_error();
        KVD_PROPERTY_LIST *l =
            b.definition ? kvd_parse_property(c.ctx, b.text) : kvd_parse_query(c.ctx, b.text, 0);
        EXPECT_EQ(l, nullptr);
        const char *data = nullptr;
        int flags = 0;
        unsigned long e = ERR_peek_error_data(&data, &flags);
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PROP);
        EXPECT_EQ(ERR_GET_REASON(e), b.reason);
        // The two length cases check only library and reason.
        if (b.data != nullptr) {
            EXPECT_STREQ(data, b.data);
        }
        kvd_property_free(l);
    }
    ERR_clear_error();
}

TEST(Property, LengthLimits)
{
    Ctx c;
    // 97 letters plus ".b" make a 99-character name, one below the limit that long_name trips.
    KVD_PROPERTY_LIST *ok = kvd_parse_property(c.ctx, (std::string(97, 'a') + ".b=1").c_str());
    EXPECT_NE(ok, nullptr);
    kvd_property_free(ok);
    std::string value999 = "x.y=" + std::string(999, 'v');
    ok = kvd_parse_property(c.ctx, value999.c_str());
    EXPECT_NE(ok, nullptr);
    kvd_property_free(ok);
}

TEST(Property, ToStringAndMerge)
{
    Ctx c;
    KVD_PROPERTY_LIST *q = kvd_parse_query(c.ctx, "provider=default,?fips=yes", 1);
    ASSERT_NE(q, nullptr);
    char buf[64];
    // 27 is the 26 characters of "?fips=yes,provider=default" plus the terminator; the output
    // order differs from the input order.
    EXPECT_EQ(kvd_property_list_to_string(c.ctx, q, buf, sizeof(buf)), 27u);
    EXPECT_STREQ(buf, "?fips=yes,provider=default");
    // With no buffer the call still returns the size a full copy needs.
    EXPECT_EQ(kvd_property_list_to_string(c.ctx, q, nullptr, 0), 27u);
    char small[6];
    // A short buffer gets a terminated prefix (5 characters plus NUL), and the return value is
    // still the full 27.
    EXPECT_EQ(kvd_property_list_to_string(c.ctx, q, small, sizeof(small)), 27u);
    EXPECT_STREQ(small, "?fips");
    kvd_property_free(q);

    KVD_PROPERTY_LIST *a = kvd_parse_query(c.ctx, "fips=yes", 1);
    KVD_PROPERTY_LIST *b = kvd_parse_query(c.ctx, "fips=no,provider=base", 1);
    // The merged list keeps fips=yes from the first list over fips=no from the second and takes
    // provider=base from the second: 22 characters plus the terminator give 23.
    KVD_PROPERTY_LIST *m = kvd_property_merge(a, b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kvd_property_list_to_string(c.ctx, m, buf, sizeof(buf)), 23u);
    EXPECT_STREQ(buf, "fips=yes,provider=base");
    EXPECT_TRUE(kvd_property_is_enabled(c.ctx, "fips", m));
    kvd_property_free(a);
    kvd_property_free(b);
    kvd_property_free(m);

    KVD_PROPERTY_LIST *n = kvd_parse_property(c.ctx, "x.y=0x1f,x.z=-3");
    ASSERT_NE(n, nullptr);
    // The hex value is written back in decimal, so "x.z=-3,x.y=31" is 13 characters plus the
    // terminator, 14.
    EXPECT_EQ(kvd_property_list_to_string(c.ctx, n, buf, sizeof(buf)), 14u);
    EXPECT_STREQ(buf, "x.z=-3,x.y=31");
    EXPECT_EQ(kvd_property_get_number_value(kvd_property_find_property(n, c.ctx, "x.y")), 31);
    kvd_property_free(n);
}

TEST(Property, DefinitionCache)
{
    Ctx c;
    KVD_PROPERTY_LIST *l = kvd_parse_property(c.ctx, "provider=x");
    ASSERT_TRUE(kvd_prop_defn_set(c.ctx, "provider=x", l));
    EXPECT_EQ(kvd_prop_defn_get(c.ctx, "provider=x"), l);
    KVD_PROPERTY_LIST *l2 = kvd_parse_property(c.ctx, "provider=x");
    // A second set under the same text replaces the first entry, and setting nullptr removes it.
    ASSERT_TRUE(kvd_prop_defn_set(c.ctx, "provider=x", l2));
    EXPECT_EQ(kvd_prop_defn_get(c.ctx, "provider=x"), l2);
    ASSERT_TRUE(kvd_prop_defn_set(c.ctx, "provider=x", nullptr));
    EXPECT_EQ(kvd_prop_defn_get(c.ctx, "provider=x"), nullptr);
    // A null key with a null list still reports success.
    EXPECT_TRUE(kvd_prop_defn_set(c.ctx, nullptr, nullptr));
}

TEST(NameMap, RoundTripsAndConflicts)
{
    KVD_NAMEMAP *nm = kvd_namemap_new();
    ASSERT_NE(nm, nullptr);
    EXPECT_TRUE(kvd_namemap_empty(nm));
    int n = kvd_namemap_add_names(nm, 0, "SHA2-256:SHA256", ':');
    EXPECT_GT(n, 0);
    // "sha256" equals "SHA256" without case, so the list joins the existing number and only adds
    // "SHA-256", giving three names.
    EXPECT_EQ(kvd_namemap_add_names(nm, 0, "sha256:SHA-256", ':'), n);
    EXPECT_EQ(kvd_namemap_name2num(nm, "sha-256"), n);
    // Only the first 8 characters, "SHA2-256", are looked up.
    EXPECT_EQ(kvd_namemap_name2num_n(nm, "SHA2-256xyz", 8), n);
    int count = 0;
    kvd_namemap_doall_names(
        nm, n, [](const char *, void *d) { ++*static_cast<int *>(d); }, &count);
    EXPECT_EQ(count, 3);
    EXPECT_NE(kvd_namemap_num2name(nm, n, 2), nullptr);
    // Names are indexed from 0, so with three names index 2 exists and index 3 does not.
    EXPECT_EQ(kvd_namemap_num2name(nm, n, 3), nullptr);

    int md5 = kvd_namemap_add_name(nm, 0, "MD5");
    EXPECT_EQ(md5, n + 1);
    ERR_clear_error();
    // MD5 and SHA256 already have different numbers, so the whole list is refused with reason 118.
    EXPECT_EQ(kvd_namemap_add_names(nm, 0, "MD5:SHA256", ':'), 0);
    const char *data = nullptr;
    // The last error is read because a failed add can queue more than one entry.
    unsigned long e = ERR_peek_last_error_data(&data, nullptr);
    EXPECT_EQ(ERR_GET_REASON(e), 118);
    EXPECT_STREQ(data, "\"SHA256\" has an existing different identity 1 (from \"MD5:SHA256\")");
    EXPECT_EQ(kvd_namemap_add_names(nm, 0, "NEW:MD5:SHA256", ':'), 0);
    EXPECT_EQ(kvd_namemap_name2num(nm, "NEW"), 0) << "a failing list registers nothing";

    // An empty name, whether leading or between two separators, fails with reason 117.
    for (const char *bad : {":A", "A::B"}) {
        ERR_clear_error();
        EXPECT_EQ(kvd_namemap_add_names(nm, 0, bad, ':'), 0);
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 117);
    }
    // A trailing separator is accepted, and C gets a new number above n.
    EXPECT_GT(kvd_namemap_add_names(nm, 0, "C:", ':'), n);
    EXPECT_EQ(kvd_namemap_add_name(nm, 0, ""), 0);
    kvd_namemap_free(nm);
    ERR_clear_error();
}

} // namespace
