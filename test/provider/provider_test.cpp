// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>
#include <korvid/provider.h>

#include "crypto/internal/core.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/provider.h"
#include "provider/test_provider.h"
#include "support/fork.h"

namespace {

// Gives each test its own library context, freed when the test's scope ends.
struct Ctx {
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    ~Ctx() { KVD_LIB_CTX_free(ctx); }
};

/* Names of the activated providers, in walk order. */
std::string activated(KVD_LIB_CTX *ctx)
{
    // Joins the names of the providers that KVD_PROVIDER_do_all visits with commas; the callback
    // returns 1 so the walk continues to the end.
    std::string out;
    KVD_PROVIDER_do_all(
        ctx,
        [](KVD_PROVIDER *p, void *arg) {
            auto *s = static_cast<std::string *>(arg);
            if (!s->empty())
                *s += ",";
            *s += KVD_PROVIDER_get0_name(p);
            return 1;
        },
        &out);
    return out;
}

TEST(LibCtx, DataIsMadeLazilyAndReleasedByPriority)
{
    // The callbacks are captureless lambdas, which can reach only statics; resetting them keeps
    // repeated runs of this test independent.
    static std::string order;
    static int made;
    order.clear();
    made = 0;
    auto mk = [](KVD_LIB_CTX *) -> void * {
        made++;
        return KORVID_malloc(1);
    };
    // The leading int sets the release order: the expected string shows 2 released before 0 before
    // -1.
    static const KVD_LIB_CTX_METHOD low = {-1, mk, [](void *p) {
                                               order += "low,";
                                               KORVID_free(p);
                                           }};
    static const KVD_LIB_CTX_METHOD mid = {0, mk, [](void *p) {
                                               order += "mid,";
                                               KORVID_free(p);
                                           }};
    static const KVD_LIB_CTX_METHOD high = {2, mk, [](void *p) {
                                                order += "high,";
                                                KORVID_free(p);
                                            }};
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    ASSERT_NE(ctx, nullptr);
    // Creating the context makes no data; each slot is made on its first get.
    EXPECT_EQ(made, 0);
    // The indexes 18, 6 and 5 run against the priorities, so release follows priority and not
    // index.
    void *a = kvd_lib_ctx_get_data(ctx, 18, &low);
    void *b = kvd_lib_ctx_get_data(ctx, 6, &mid);
    void *c = kvd_lib_ctx_get_data(ctx, 5, &high);
    EXPECT_EQ(made, 3);
    // A second get returns the cached pointer without calling mk again, so made stays 3.
    EXPECT_EQ(kvd_lib_ctx_get_data(ctx, 18, &low), a);
    EXPECT_EQ(kvd_lib_ctx_get_data(ctx, 6, &mid), b);
    EXPECT_EQ(kvd_lib_ctx_get_data(ctx, 5, &high), c);
    EXPECT_EQ(made, 3);
    // The freeing order shows onfree hooks running newest first and before any data is released.
    ASSERT_TRUE(kvd_lib_ctx_onfree(ctx, [](KVD_LIB_CTX *) { order += "hook1,"; }));
    ASSERT_TRUE(kvd_lib_ctx_onfree(ctx, [](KVD_LIB_CTX *) { order += "hook2,"; }));
    KVD_LIB_CTX_free(ctx);
    EXPECT_EQ(order, "hook2,hook1,high,mid,low,");
}

TEST(LibCtx, DefaultsAndRunOnce)
{
    // Inside KVD_IN_CHILD, set0_default returns the previous default, and get_concrete(nullptr)
    // resolves to the current one. Freeing the current default or the global one has no effect,
    // because both are used afterwards. set0_default(nullptr) returns mine and leaves it in place,
    // since the next call also returns mine. run_once calls fn only once per key and returns its
    // first result, 7, again on the second call.
    KVD_IN_CHILD({
        KVD_LIB_CTX *global = KVD_LIB_CTX_get0_global_default();
        ASSERT_NE(global, nullptr);
        EXPECT_STREQ(kvd_lib_ctx_get_descriptor(nullptr), "Global default library context");
        KVD_LIB_CTX *mine = KVD_LIB_CTX_new();
        EXPECT_STREQ(kvd_lib_ctx_get_descriptor(mine), "Non-default library context");
        EXPECT_EQ(KVD_LIB_CTX_set0_default(mine), global);
        EXPECT_EQ(kvd_lib_ctx_get_concrete(nullptr), mine);
        EXPECT_STREQ(kvd_lib_ctx_get_descriptor(mine), "Thread-local default library context");
        KVD_LIB_CTX_free(mine); /* the current default: ignored */
        KVD_LIB_CTX_free(global);
        EXPECT_EQ(KVD_LIB_CTX_set0_default(nullptr), mine);
        EXPECT_EQ(KVD_LIB_CTX_set0_default(global), mine);
        EXPECT_EQ(kvd_lib_ctx_get_concrete(nullptr), global);
        static int runs = 0;
        auto fn = [](KVD_LIB_CTX *) { return ++runs + 6; };
        EXPECT_EQ(kvd_lib_ctx_run_once(mine, 1, fn), 7);
        EXPECT_EQ(kvd_lib_ctx_run_once(mine, 1, fn), 7);
        EXPECT_EQ(runs, 1);
        KVD_LIB_CTX_free(mine);
    });
}

TEST(Provider, FallbackActivatesDefaultOnly)
{
    Ctx c;
    // The availability check triggers the fallback, which activates only "default", so "base"
    // stays unavailable.
    EXPECT_FALSE(KVD_PROVIDER_available(c.ctx, "base"));
    EXPECT_TRUE(KVD_PROVIDER_available(c.ctx, "default"));
    EXPECT_EQ(activated(c.ctx), "default");
}

TEST(Provider, ExplicitLoadSuppressesFallback)
{
    Ctx c;
    // An explicit load keeps the fallback from running, so only "legacy" is active.
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(c.ctx, "legacy");
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(activated(c.ctx), "legacy");
    EXPECT_TRUE(KVD_PROVIDER_unload(legacy));

    Ctx d;
    // try_load with 1 as the last argument still allows the fallback, giving "legacy,default".
    KVD_PROVIDER *retained = KVD_PROVIDER_try_load(d.ctx, "legacy", 1);
    ASSERT_NE(retained, nullptr);
    EXPECT_EQ(activated(d.ctx), "legacy,default");
    EXPECT_TRUE(KVD_PROVIDER_unload(retained));
}

TEST(Provider, CountsAndUnknownNames)
{
    Ctx c;
    KVD_PROVIDER *p1 = KVD_PROVIDER_load(c.ctx, "default");
    KVD_PROVIDER *p2 = KVD_PROVIDER_load(c.ctx, "default");
    ASSERT_NE(p1, nullptr);
    // Loading the same name twice returns the same object with an activation count of 2, so it
    // stays available until both unloads.
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(kvd_provider_activation_count(p1), 2);
    EXPECT_TRUE(KVD_PROVIDER_unload(p2));
    EXPECT_TRUE(KVD_PROVIDER_available(c.ctx, "default"));
    EXPECT_TRUE(KVD_PROVIDER_unload(p1));
    EXPECT_FALSE(KVD_PROVIDER_available(c.ctx, "default"));

    ERR_clear_error();
    // An unknown name fails with the crypto library's init-fail reason, and the data records the
    // name.
    EXPECT_EQ(KVD_PROVIDER_load(c.ctx, "no-such"), nullptr);
    const char *data = nullptr;
    unsigned long e = ERR_peek_last_error_data(&data, nullptr);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_INIT_FAIL)));
    EXPECT_STREQ(data, "name=no-such");
    KVD_PROVIDER *none = kvd_provider_find(c.ctx, "no-such", 1);
    EXPECT_EQ(none, nullptr);
    ERR_clear_error();
}

TEST(Provider, FailedInitLeavesNothing)
{
    Ctx c;
    ASSERT_TRUE(KVD_PROVIDER_add_builtin(c.ctx, "failing", kvd_test::failing_init));
    ASSERT_TRUE(KVD_PROVIDER_add_builtin(c.ctx, "bad-reasons", kvd_test::bad_reasons_init));
    // bad_reasons_init creates a provider context, so an unchanged counter afterwards shows its
    // teardown ran; failing_init creates none.
    int live = kvd_test::live_provctx;
    EXPECT_EQ(KVD_PROVIDER_try_load(c.ctx, "failing", 1), nullptr);
    EXPECT_EQ(KVD_PROVIDER_try_load(c.ctx, "bad-reasons", 1), nullptr);
    EXPECT_EQ(kvd_test::live_provctx, live) << "a started provider is torn down when activation fails";
    EXPECT_EQ(kvd_provider_find(c.ctx, "failing", 1), nullptr);
    EXPECT_EQ(kvd_provider_find(c.ctx, "bad-reasons", 1), nullptr);
    // Failed loads do not block the fallback, so "default" is still activated.
    EXPECT_EQ(activated(c.ctx), "default");
    EXPECT_EQ(KVD_PROVIDER_add_builtin(c.ctx, nullptr, kvd_test::failing_init), 0);
    ERR_clear_error();
}

TEST(Provider, ParamsCapabilitiesAndBits)
{
    Ctx c;
    KVD_PROVIDER *base = KVD_PROVIDER_load(c.ctx, "base");
    ASSERT_NE(base, nullptr);
    const char *name = nullptr;
    int status = 0;
    KVD_PARAM params[] = {KVD_PARAM_construct_utf8_ptr(KVD_PROV_PARAM_NAME, const_cast<char **>(&name), 0),
                          KVD_PARAM_construct_int(KVD_PROV_PARAM_STATUS, &status), KVD_PARAM_construct_end()};
    EXPECT_TRUE(KVD_PROVIDER_get_params(base, params));
    EXPECT_STREQ(name, "Korvid Base Provider");
    EXPECT_EQ(status, 1);
    int calls = 0;
    auto count = [](const KVD_PARAM[], void *arg) {
        ++*static_cast<int *>(arg);
        return 1;
    };
    // Base returns 1 without calling the callback; the default provider matches "tls-group" in
    // lower case and calls it 50 times.
    EXPECT_EQ(KVD_PROVIDER_get_capabilities(base, "TLS-GROUP", count, &calls), 1);
    EXPECT_EQ(calls, 0) << "base has no capabilities function";

    KVD_PROVIDER *deflt = KVD_PROVIDER_load(c.ctx, "default");
    ASSERT_NE(deflt, nullptr);
    EXPECT_EQ(KVD_PROVIDER_get_capabilities(deflt, "tls-group", count, &calls), 1);
    EXPECT_EQ(calls, 50);

    int result = -1;
    // Bit 200 was never set, so it reads 0 and the call still succeeds.
    EXPECT_TRUE(kvd_provider_test_operation_bit(base, 200, &result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(kvd_provider_set_operation_bit(base, 21));
    EXPECT_TRUE(kvd_provider_test_operation_bit(base, 21, &result));
    EXPECT_EQ(result, 1);
    // Without a result pointer the test call reports failure.
    EXPECT_FALSE(kvd_provider_test_operation_bit(base, 21, nullptr));
    // Clears the bits of every provider in the context, so bit 21 of base reads 0 again.
    EXPECT_TRUE(kvd_provider_clear_all_operation_bits(c.ctx));
    EXPECT_TRUE(kvd_provider_test_operation_bit(base, 21, &result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(KVD_PROVIDER_unload(base));
    EXPECT_TRUE(KVD_PROVIDER_unload(deflt));
    ERR_clear_error();
}

TEST(Provider, DoAllStopsAndRestoresCounts)
{
    Ctx c;
    KVD_PROVIDER *a = KVD_PROVIDER_load(c.ctx, "base");
    KVD_PROVIDER *b = KVD_PROVIDER_load(c.ctx, "null");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int seen = 0;
    // The callback returns 0, so the walk stops after the first provider and do_all returns 0.
    EXPECT_EQ(KVD_PROVIDER_do_all(
                  c.ctx,
                  [](KVD_PROVIDER *, void *arg) {
                      ++*static_cast<int *>(arg);
                      return 0;
                  },
                  &seen),
              0);
    EXPECT_EQ(seen, 1);
    // After the stopped walk, both activation counts are still 1 and base's reference count is 2.
    EXPECT_EQ(kvd_provider_activation_count(a), 1);
    EXPECT_EQ(kvd_provider_activation_count(b), 1);
    EXPECT_EQ(kvd_provider_reference_count(a), 2);
    KVD_PROVIDER_unload(a);
    KVD_PROVIDER_unload(b);
}

/* The legacy provider runs in a child context that mirrors the parent's providers. */
TEST(Provider, ChildContextMirrorsParent)
{
    Ctx c;
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(c.ctx, "legacy");
    ASSERT_NE(legacy, nullptr);
    KVD_PROVIDER *base = KVD_PROVIDER_load(c.ctx, "base");
    ASSERT_NE(base, nullptr);
    // Reads only the first member of legacy's provider context as its library context, which
    // relies on that member coming first.
    struct ProvCtxView {
        KVD_LIB_CTX *libctx;
    };
    KVD_LIB_CTX *child = static_cast<ProvCtxView *>(KVD_PROVIDER_get0_provider_ctx(legacy))->libctx;
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(kvd_lib_ctx_is_child(child));
    EXPECT_TRUE(KVD_PROVIDER_available(child, "base"));
    // Unloading base in the parent removes it from the child context too.
    EXPECT_TRUE(KVD_PROVIDER_unload(base));
    EXPECT_FALSE(KVD_PROVIDER_available(child, "base"));
    EXPECT_TRUE(KVD_PROVIDER_unload(legacy));
}

} // namespace
