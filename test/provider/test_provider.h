// SPDX-License-Identifier: Apache-2.0
/*
 * A provider for tests: it publishes its own digest table through the
 * public provider interface, so fetching can be exercised end to end.
 */
#ifndef KORVID_TEST_PROVIDER_H
#define KORVID_TEST_PROVIDER_H

#include <korvid/core.h>
#include <korvid/provider.h>

namespace kvd_test {
/* The method object the test provider's table turns into. */
struct TestMethod {
    int refs;
    int name_id;
    const void *prov;
    const KVD_ALGORITHM_DESC *algo;
};

/* "test-a" and "test-b" both offer TEST-DIGEST; "test-a" also offers the cipher BROKEN, whose method cannot be made. */
KVD_provider_init_fn test_a_init;
KVD_provider_init_fn test_b_init;
/* Publishes reason strings with an id carrying library bits: activation must fail. */
KVD_provider_init_fn bad_reasons_init;
/* Its entry function fails. */
KVD_provider_init_fn failing_init;

void *make_method(int name_id, const KVD_ALGORITHM_DESC *algo, KVD_PROVIDER *prov);
int up_ref_method(void *m);
void free_method(void *m);
/* How many provider contexts are alive (teardown ran for the others). */
extern int live_provctx;
/* How many times a table was asked for. */
extern int queries;
}

#endif
