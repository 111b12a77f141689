// SPDX-License-Identifier: Apache-2.0
/*
 * Interned property names and values: each text gets a small index, from 1 in
 * order of first use, so that parsed lists compare numbers instead of texts.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/lhash.h>

#include "crypto/internal/err.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/property/property_local.h"

namespace {

// Interns property names and values per library context, so within a table a text always maps to
// the same small index. The context data, built on first use through property_string_method, holds
// a hash table and a counter for names, the same for values, and one read-write lock over all of
// them. Lookups run under the read lock; creation drops it, takes the write lock and searches
// again, since another thread may have added the text in between. Each entry carries its text
// inline and is freed only with the whole context data, so returned text pointers stay valid after
// unlocking.
struct PropString {
    const char *s;
    KVD_PROPERTY_IDX idx;
    char body[1];
};

struct PropStringData {
    CRYPTO_RWLOCK *lock;
    KORVID_LH *prop_names;
    KORVID_LH *prop_values;
    KVD_PROPERTY_IDX prop_name_idx;
    KVD_PROPERTY_IDX prop_value_idx;
};

// Hash and compare look only at s, so a stack PropString with just s set can serve as a search
// key.
unsigned long property_hash(const void *a)
{
    return KORVID_LH_strhash(static_cast<const PropString *>(a)->s);
}

int property_cmp(const void *a, const void *b)
{
    return std::strcmp(static_cast<const PropString *>(a)->s, static_cast<const PropString *>(b)->s);
}

void property_free(void *ps)
{
    KORVID_free(ps);
}

void property_table_free(KORVID_LH *t)
{
    if (t == nullptr)
        return;
    KORVID_LH_doall(t, property_free);
    KORVID_LH_free(t);
}

// Also called on half-built data from property_string_data_new, so either table may still be null.
void property_string_data_free(void *vpropdata)
{
    auto *d = static_cast<PropStringData *>(vpropdata);
    if (d == nullptr)
        return;
    CRYPTO_THREAD_lock_free(d->lock);
    property_table_free(d->prop_names);
    property_table_free(d->prop_values);
    KORVID_free(d);
}

void *property_string_data_new(KVD_LIB_CTX *)
{
    auto *d = static_cast<PropStringData *>(KORVID_zalloc(sizeof(PropStringData)));
    if (d == nullptr)
        return nullptr;
    d->lock = CRYPTO_THREAD_lock_new();
    d->prop_names = KORVID_LH_new(property_hash, property_cmp);
    d->prop_values = KORVID_LH_new(property_hash, property_cmp);
    if (d->lock == nullptr || d->prop_names == nullptr || d->prop_values == nullptr) {
        property_string_data_free(d);
        return nullptr;
    }
    return d;
}

constexpr KVD_LIB_CTX_METHOD property_string_method = {KVD_LIB_CTX_METHOD_DEFAULT_PRIORITY,
                                                       property_string_data_new, property_string_data_free};

// body[1] already holds one byte, so sizeof(PropString) + l leaves room for the terminator: "yes"
// needs three bytes beyond the struct. The counter is raised before use, so the first text in a
// table gets 1; an index that wraps to 0 is refused because 0 means not found.
PropString *new_property_string(const char *s, KVD_PROPERTY_IDX *pidx)
{
    size_t l = std::strlen(s);
    auto *ps = static_cast<PropString *>(KORVID_malloc(sizeof(PropString) + l));
    if (ps == nullptr)
        return nullptr;
    std::memcpy(ps->body, s, l + 1);
    ps->s = ps->body;
    ps->idx = ++*pidx;
    if (ps->idx == 0) {
        KORVID_free(ps);
        return nullptr;
    }
    return ps;
}

// Returns 0 when the context data, the lock or memory is unavailable, or when the text is unknown
// and create is false.
KVD_PROPERTY_IDX kvd_property_string(KVD_LIB_CTX *ctx, bool name, bool create, const char *s)
{
    auto *d = static_cast<PropStringData *>(
        kvd_lib_ctx_get_data(ctx, KVD_LIB_CTX_PROPERTY_STRING_INDEX, &property_string_method));
    if (d == nullptr)
        return 0;
    KORVID_LH *t = name ? d->prop_names : d->prop_values;
    PropString p;
    p.s = s;
    if (!CRYPTO_THREAD_read_lock(d->lock)) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_UNABLE_TO_GET_READ_LOCK);
        return 0;
    }
    auto *ps = static_cast<PropString *>(KORVID_LH_retrieve(t, &p));
    if (ps == nullptr && create) {
        CRYPTO_THREAD_unlock(d->lock);
        if (!CRYPTO_THREAD_write_lock(d->lock)) {
            KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
            return 0;
        }
        ps = static_cast<PropString *>(KORVID_LH_retrieve(t, &p));
        if (ps == nullptr) {
            KVD_PROPERTY_IDX *pidx = name ? &d->prop_name_idx : &d->prop_value_idx;
            ps = new_property_string(s, pidx);
            if (ps != nullptr) {
                KORVID_LH_insert(t, ps);
                // If the table could not store the entry, the counter is wound back so the next
                // new text reuses the index.
                if (KORVID_LH_error(t)) {
                    KORVID_free(ps);
                    --*pidx;
                    ps = nullptr;
                }
            }
        }
    }
    CRYPTO_THREAD_unlock(d->lock);
    return ps != nullptr ? ps->idx : 0;
}

struct FindByIdx {
    KVD_PROPERTY_IDX idx;
    const char *s;
};

// Callback for a full table walk; it records the text of an entry whose index matches, the last
// match seen winning.
void find_idx(void *vps, void *varg)
{
    auto *ps = static_cast<PropString *>(vps);
    auto *arg = static_cast<FindByIdx *>(varg);
    if (ps->idx == arg->idx)
        arg->s = ps->s;
}

// Reverse lookup by scanning every entry, so it costs time in proportion to the table size; an
// index never handed out gives nullptr.
const char *kvd_property_str(KVD_LIB_CTX *ctx, bool name, KVD_PROPERTY_IDX idx)
{
    auto *d = static_cast<PropStringData *>(
        kvd_lib_ctx_get_data(ctx, KVD_LIB_CTX_PROPERTY_STRING_INDEX, &property_string_method));
    if (d == nullptr)
        return nullptr;
    FindByIdx arg = {idx, nullptr};
    if (!CRYPTO_THREAD_read_lock(d->lock)) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_UNABLE_TO_GET_READ_LOCK);
        return nullptr;
    }
    KORVID_LH_doall_arg(name ? d->prop_names : d->prop_values, find_idx, &arg);
    CRYPTO_THREAD_unlock(d->lock);
    return arg.s;
}

} // namespace

extern "C" {

// Names and values use separate tables and counters, so a name and a value can have the same index
// number.
KVD_PROPERTY_IDX kvd_property_name(KVD_LIB_CTX *ctx, const char *s, int create)
{
    return kvd_property_string(ctx, true, create != 0, s);
}

KVD_PROPERTY_IDX kvd_property_value(KVD_LIB_CTX *ctx, const char *s, int create)
{
    return kvd_property_string(ctx, false, create != 0, s);
}

const char *kvd_property_name_str(KVD_LIB_CTX *ctx, KVD_PROPERTY_IDX idx)
{
    return kvd_property_str(ctx, true, idx);
}

const char *kvd_property_value_str(KVD_LIB_CTX *ctx, KVD_PROPERTY_IDX idx)
{
    return kvd_property_str(ctx, false, idx);
}

// Interns the standard names up front; returns 0 if any of them fails, or if some value was
// interned before "yes" and "no" took their indices.
int kvd_property_parse_init(KVD_LIB_CTX *ctx)
{
    static constexpr const char *predefined_names[] = {"provider", "version", "fips",
                                                       "output",   "input",   "structure"};
    for (const char *n : predefined_names)
        if (kvd_property_name(ctx, n, 1) == 0)
            return 0;
    /* The parser and the matcher rely on these two taking the first value indices. */
    return kvd_property_value(ctx, "yes", 1) == KVD_PROPERTY_TRUE
           && kvd_property_value(ctx, "no", 1) == KVD_PROPERTY_FALSE;
}

} // extern "C"
