// SPDX-License-Identifier: Apache-2.0
/*
 * Method construction: find a method in the store, or ask the providers not
 * yet asked for this operation to fill the store, then look again.
 */
#include "crypto/internal/core.h"
#include "crypto/internal/err.h"
#include "crypto/internal/provider.h"

namespace {

struct ConstructData {
    KVD_LIB_CTX *libctx;
    KVD_METHOD_CONSTRUCT_METHOD *mcm;
    int force_store;
    void *mcm_data;
    void *store;
    /* The provider now being asked: its bits' clearing count when the asking began. */
    uint64_t opbits_gen;
};

int kvd_method_construct_precondition(KVD_PROVIDER *provider, int operation_id, void *cbdata, int *result)
{
    if (result == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    /* Providers already asked for this operation are not asked again. */
    auto *data = static_cast<ConstructData *>(cbdata);
    if (!kvd_provider_test_operation_bit_gen(provider, static_cast<size_t>(operation_id), result,
                                             &data->opbits_gen))
        return 0;
    *result = !*result;
    return 1;
}

int kvd_method_construct_postcondition(KVD_PROVIDER *provider, int operation_id, int no_store, void *cbdata,
                                       int *result)
{
    if (result == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    *result = 1;
    const auto *data = static_cast<const ConstructData *>(cbdata);
    return no_store != 0
           || kvd_provider_set_operation_bit_since(provider, static_cast<size_t>(operation_id),
                                                   data->opbits_gen);
}

void method_construct_this(KVD_PROVIDER *provider, const KVD_ALGORITHM_DESC *algo, int no_store, void *cbdata)
{
    auto *data = static_cast<ConstructData *>(cbdata);
    void *method = data->mcm->construct(algo, provider, data->mcm_data);
    if (method == nullptr)
        return;
    if (data->force_store || !no_store) {
        data->mcm->put(nullptr, method, provider, algo->algorithm_names, algo->property_definition,
                       data->mcm_data);
    } else {
        if (data->store == nullptr)
            data->store = data->mcm->get_tmp_store(data->mcm_data);
        data->mcm->put(data->store, method, provider, algo->algorithm_names, algo->property_definition,
                       data->mcm_data);
    }
    /* The store holds its own reference. */
    data->mcm->destruct(method, data->mcm_data);
}

} // namespace

extern "C" void *kvd_method_construct(KVD_LIB_CTX *libctx, int operation_id, int force_store,
                                      KVD_METHOD_CONSTRUCT_METHOD *mcm, void *mcm_data)
{
    void *method = mcm->get(nullptr, mcm_data);
    if (method != nullptr)
        return method;
    /*
     * A store flush (a provider unloaded elsewhere) may empty the store between
     * filling it and looking again; the method is then not missing, only
     * dropped, and another round of asking finds it.
     */
    for (int round = 0; round < 4; round++) {
        const uint64_t clearings = kvd_provider_bit_clearings(libctx);
        ConstructData cbdata = {libctx, mcm, force_store, mcm_data, nullptr, 0};
        kvd_algorithm_do_all(libctx, operation_id, nullptr, kvd_method_construct_precondition,
                             method_construct_this, kvd_method_construct_postcondition, &cbdata);
        if (cbdata.store != nullptr)
            method = mcm->get(cbdata.store, mcm_data);
        if (method == nullptr)
            method = mcm->get(nullptr, mcm_data);
        if (method != nullptr || kvd_provider_bit_clearings(libctx) == clearings)
            break;
    }
    return method;
}
