// SPDX-License-Identifier: Apache-2.0
#include "providers/common/digestcommon.h"

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "crypto/internal/thread_stop.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"

namespace {

const KVD_PARAM digest_default_known_gettable_params[] = {
    KVD_PARAM_size_t(KVD_DIGEST_PARAM_BLOCK_SIZE, nullptr),
    KVD_PARAM_size_t(KVD_DIGEST_PARAM_SIZE, nullptr),
    KVD_PARAM_int(KVD_DIGEST_PARAM_XOF, nullptr),
    KVD_PARAM_int(KVD_DIGEST_PARAM_ALGID_ABSENT, nullptr),
    KVD_PARAM_END,
};

/*
 * A handful of sizes covers the digests a program uses in a loop. When every
 * slot is taken, a context being freed displaces a parked one, each slot in
 * turn: the digest in use now is the one likely to be used again. Each thread
 * parks its own, so the hot path takes no lock; a thread's blocks go when it
 * stops. The default (dynamic) model: one initial-exec variable would put all
 * of the library's thread-local storage into the loader's small static block,
 * and a program that opens the library at run time could then fail to load it.
 */
constexpr int parked_slots = 8;
struct Parked {
    size_t size;
    void *block;
};
struct ParkedCache {
    Parked slots[parked_slots];
    int next_displaced;
    bool stop_registered;
};
constinit thread_local ParkedCache parked = {};

void flush_parked()
{
    for (Parked &p : parked.slots) {
        KORVID_free(p.block);
        p.block = nullptr;
    }
}

void on_thread_stop(void *)
{
    flush_parked();
    parked.stop_registered = false;
}

} // namespace

extern "C" {

void *kvd_digest_ctx_zalloc(size_t size)
{
    for (Parked &p : parked.slots) {
        if (p.block != nullptr && p.size == size) {
            void *b = p.block;
            p.block = nullptr;
            return b;
        }
    }
    return KORVID_zalloc(size);
}

void kvd_digest_ctx_clear_free(void *ctx, size_t size)
{
    if (ctx == nullptr)
        return;
    KORVID_cleanse(ctx, size);
    /* Without a stop handler nothing would free what this thread parks. */
    if (!parked.stop_registered) {
        /* The handlers need the base stage (the thread-stop key), which a bare provider call may precede. */
        if (!KORVID_init_crypto(INIT_OPT_BASE_ONLY, nullptr)
            || !kvd_init_thread_start(nullptr, nullptr, on_thread_stop)) {
            KORVID_free(ctx);
            return;
        }
        parked.stop_registered = true;
    }
    for (Parked &p : parked.slots) {
        if (p.block == nullptr) {
            p.size = size;
            p.block = ctx;
            return;
        }
    }
    Parked &oldest = parked.slots[parked.next_displaced];
    parked.next_displaced = (parked.next_displaced + 1) % parked_slots;
    KORVID_free(oldest.block);
    oldest = {size, ctx};
}

void kvd_digest_ctx_cache_flush(void)
{
    flush_parked();
}

int kvd_digest_default_get_params(KVD_PARAM params[], size_t blksz, size_t paramsz, unsigned long flags)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_DIGEST_PARAM_BLOCK_SIZE);
    if (p != nullptr && !KVD_PARAM_set_size_t(p, blksz)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    p = KVD_PARAM_locate(params, KVD_DIGEST_PARAM_SIZE);
    if (p != nullptr && !KVD_PARAM_set_size_t(p, paramsz)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    p = KVD_PARAM_locate(params, KVD_DIGEST_PARAM_XOF);
    if (p != nullptr && !KVD_PARAM_set_int(p, (flags & KVD_DIGEST_FLAG_XOF) != 0)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    p = KVD_PARAM_locate(params, KVD_DIGEST_PARAM_ALGID_ABSENT);
    if (p != nullptr && !KVD_PARAM_set_int(p, (flags & KVD_DIGEST_FLAG_ALGID_ABSENT) != 0)) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    return 1;
}

int kvd_prov_engine_get_params(KVD_PARAM params[], const char *family)
{
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_ALG_PARAM_ENGINE);
    if (p != nullptr && !KVD_PARAM_set_utf8_ptr(p, kvd_engine_name(family))) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
        return 0;
    }
    return 1;
}

const KVD_PARAM *kvd_digest_default_gettable_params(void *)
{
    return digest_default_known_gettable_params;
}

} // extern "C"
