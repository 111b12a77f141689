// SPDX-License-Identifier: Apache-2.0
#include "crypto/internal/dispatch.h"
#include "provider/test_provider.h"

#include <cstring>

#include <korvid/core_dispatch.h>
#include <korvid/crypto.h>

namespace kvd_test {

// init_with increments it only after a successful allocation, and teardown decrements it, so the
// two stay paired.
int live_provctx = 0;
int queries = 0;

namespace {

// The empty table's first entry has id 0, which make_method accepts.
const KVD_DISPATCH_ENTRY digest_functions[] = {{0, nullptr}};
// The first id is 1, so make_method refuses BROKEN.
const KVD_DISPATCH_ENTRY broken_functions[] = {{1, nullptr}, {0, nullptr}};

const KVD_ALGORITHM_DESC a_digests[] = {
    {"TEST-DIGEST:TD:1.2.3.4", "provider=test-a", digest_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
// query returns this table only to a provider whose context holds a_digests, which covers test-a
// and bad-reasons.
const KVD_ALGORITHM_DESC a_ciphers[] = {
    {"BROKEN", "provider=test-a", broken_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
// The same names in another order, with fips=yes, so the two providers compete for one algorithm.
const KVD_ALGORITHM_DESC b_digests[] = {
    {"TD:TEST-DIGEST", "provider=test-b,fips=yes", digest_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

struct ProvCtx {
    const KVD_ALGORITHM_DESC *digests;
};

// Leaves caching on and counts each call in queries; operations other than digest and cipher get
// nullptr.
const KVD_ALGORITHM_DESC *query(void *provctx, int operation_id, int *no_cache)
{
    *no_cache = 0;
    queries++;
    auto *ctx = static_cast<ProvCtx *>(provctx);
    if (operation_id == KVD_OP_DIGEST)
        return ctx->digests;
    return operation_id == KVD_OP_CIPHER && ctx->digests == a_digests ? a_ciphers : nullptr;
}

// Frees the ProvCtx that init_with allocated.
void teardown(void *provctx)
{
    live_provctx--;
    KORVID_free(provctx);
}

const KVD_ITEM bad_reasons[] = {{0x800000, const_cast<char *>("too wide")}, {0, nullptr}};

const KVD_ITEM *get_bad_reasons(void *)
{
    return bad_reasons;
}

const KVD_DISPATCH_ENTRY dispatch[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, query),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_TEARDOWN, teardown),
    {0, nullptr},
};

const KVD_DISPATCH_ENTRY bad_dispatch[] = {
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, query),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_TEARDOWN, teardown),
    KVD_DISPATCH_FN(KVD_FUNC_PROVIDER_GET_REASON_STRINGS, get_bad_reasons),
    {0, nullptr},
};

// Fails with 0 before touching the counter when allocation fails; otherwise it hands back the
// chosen dispatch table and a context that points at the digest table.
int init_with(const KVD_ALGORITHM_DESC *digests, const KVD_DISPATCH_ENTRY *table,
              const KVD_DISPATCH_ENTRY **out, void **provctx)
{
    auto *ctx = static_cast<ProvCtx *>(KORVID_malloc(sizeof(ProvCtx)));
    if (ctx == nullptr)
        return 0;
    ctx->digests = digests;
    live_provctx++;
    *out = table;
    *provctx = ctx;
    return 1;
}

} // namespace

int test_a_init(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *, const KVD_DISPATCH_ENTRY **out,
                void **provctx)
{
    return init_with(a_digests, dispatch, out, provctx);
}

int test_b_init(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *, const KVD_DISPATCH_ENTRY **out,
                void **provctx)
{
    return init_with(b_digests, dispatch, out, provctx);
}

int bad_reasons_init(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *, const KVD_DISPATCH_ENTRY **out,
                     void **provctx)
{
    return init_with(a_digests, bad_dispatch, out, provctx);
}

// Allocates nothing, so live_provctx stays unchanged.
int failing_init(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *, const KVD_DISPATCH_ENTRY **, void **)
{
    return 0;
}

void *make_method(int name_id, const KVD_ALGORITHM_DESC *algo, KVD_PROVIDER *prov)
{
    // Only a table whose first id is 0 becomes a method; BROKEN's table starts with 1.
    if (algo->implementation[0].function_id != 0)
        return nullptr;
    auto *m = static_cast<TestMethod *>(KORVID_zalloc(sizeof(TestMethod)));
    if (m == nullptr)
        return nullptr;
    *m = {1, name_id, prov, algo};
    return m;
}

int up_ref_method(void *m)
{
    return ++static_cast<TestMethod *>(m)->refs;
}

void free_method(void *m)
{
    auto *tm = static_cast<TestMethod *>(m);
    // Tolerates null and frees the method only when the last reference is dropped.
    if (tm != nullptr && --tm->refs == 0)
        KORVID_free(tm);
}

} // namespace kvd_test
