// SPDX-License-Identifier: Apache-2.0
/*
 * The definition cache: each property definition text is parsed once per
 * context and its list shared by every implementation that carries it.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/lhash.h>

#include "crypto/internal/lib_ctx.h"
#include "crypto/property/property_local.h"

namespace {

// prop points at body for stored elements, and at the caller's string for lookup keys built on the
// stack. body is declared one char long, and the allocation grows it by strlen, so that one char
// holds the terminating NUL.
struct PropDefnElem {
    const char *prop;
    KVD_PROPERTY_LIST *defn;
    char body[1];
};

unsigned long defn_hash(const void *a)
{
    return KORVID_LH_strhash(static_cast<const PropDefnElem *>(a)->prop);
}

int defn_cmp(const void *a, const void *b)
{
    return std::strcmp(static_cast<const PropDefnElem *>(a)->prop,
                       static_cast<const PropDefnElem *>(b)->prop);
}

// The element owns its parsed list, so removing or replacing an entry frees the list as well.
void defn_elem_free(void *v)
{
    auto *e = static_cast<PropDefnElem *>(v);
    kvd_property_free(e->defn);
    KORVID_free(e);
}

void defn_cache_free(void *vcache)
{
    auto *cache = static_cast<KORVID_LH *>(vcache);
    KORVID_LH_doall(cache, defn_elem_free);
    KORVID_LH_free(cache);
}

void *defn_cache_new(KVD_LIB_CTX *)
{
    return KORVID_LH_new(defn_hash, defn_cmp);
}

// This pair lets the library context create the hash table as its data at the definition index and
// free it, together with every list in it, when the context goes.
constexpr KVD_LIB_CTX_METHOD defn_cache_method = {KVD_LIB_CTX_METHOD_DEFAULT_PRIORITY, defn_cache_new,
                                                  defn_cache_free};

KORVID_LH *defn_cache(KVD_LIB_CTX *ctx)
{
    return static_cast<KORVID_LH *>(
        kvd_lib_ctx_get_data(ctx, KVD_LIB_CTX_PROPERTY_DEFN_INDEX, &defn_cache_method));
}

} // namespace

extern "C" {

// The returned list stays owned by the cache. A later kvd_prop_defn_set for the same text frees
// it, because the lock is released before returning.
KVD_PROPERTY_LIST *kvd_prop_defn_get(KVD_LIB_CTX *ctx, const char *prop)
{
    KORVID_LH *cache = defn_cache(ctx);
    if (cache == nullptr || prop == nullptr || !kvd_lib_ctx_read_lock(ctx))
        return nullptr;
    PropDefnElem key;
    key.prop = prop;
    auto *e = static_cast<PropDefnElem *>(KORVID_LH_retrieve(cache, &key));
    kvd_lib_ctx_unlock(ctx);
    return e != nullptr ? e->defn : nullptr;
}

// A null prop is a successful no-op, and a null pl deletes the entry. A non-null pl is handed to
// the cache and replaces, and frees, any earlier list for the same text. If insertion fails, pl
// stays the caller's.
int kvd_prop_defn_set(KVD_LIB_CTX *ctx, const char *prop, KVD_PROPERTY_LIST *pl)
{
    if (prop == nullptr)
        return 1;
    KORVID_LH *cache = defn_cache(ctx);
    if (cache == nullptr || !kvd_lib_ctx_write_lock(ctx))
        return 0;
    int res = 1;
    if (pl == nullptr) {
        PropDefnElem key;
        key.prop = prop;
        auto *old = static_cast<PropDefnElem *>(KORVID_LH_delete(cache, &key));
        if (old != nullptr)
            defn_elem_free(old);
    } else {
        size_t len = std::strlen(prop);
        auto *p = static_cast<PropDefnElem *>(KORVID_malloc(sizeof(PropDefnElem) + len));
        if (p == nullptr) {
            res = 0;
        } else {
            p->prop = p->body;
            p->defn = pl;
            std::memcpy(p->body, prop, len + 1);
            auto *old = static_cast<PropDefnElem *>(KORVID_LH_insert(cache, p));
            if (old != nullptr) {
                defn_elem_free(old);
            } else if (KORVID_LH_error(cache)) {
                KORVID_free(p);
                res = 0;
            }
        }
    }
    kvd_lib_ctx_unlock(ctx);
    return res;
}

} // extern "C"
