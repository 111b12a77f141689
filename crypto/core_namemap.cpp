// SPDX-License-Identifier: Apache-2.0
/*
 * The name map: every name of one algorithm gets the same number, so that
 * "SHA256", "sha-256" and its OID text all reach one implementation.
 * Names compare without regard to case.
 */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/lhash.h>
#include <korvid/objects.h>

#include "crypto/internal/strhash.h"
#include "crypto/internal/err.h"
#include "crypto/internal/lib_ctx.h"
#include "crypto/internal/namemap.h"

namespace {

struct NamenumEntry {
    const char *name;
    int number;
    char body[1];
};

/* Longest name looked up through the bounded forms without an allocation. */
constexpr size_t max_stack_name = 128;

} // namespace

struct kvd_namemap_st {
    unsigned int stored : 1;
    CRYPTO_RWLOCK *lock;
    KORVID_LH *namenum;
    int max_number;
    uint64_t serial; /* unique for the life of the process, so a memo never outlives its map */
};

namespace {

constinit std::atomic<uint64_t> namemap_serials{0};

/*
 * Each thread remembers its latest name lookups that found a number. A name
 * keeps its number for the life of its map (names are only ever added), so a
 * remembered answer stays right; the memo spares the case-folding hash and
 * the map's lock on the fetch path, where the same literal is looked up over
 * and over. Keyed by the caller's pointer, confirmed by the text.
 */
struct NameMemo {
    uint64_t serial;
    const char *ptr;
    int number;
    char name[36];
};
constexpr size_t name_memo_slots = 8;
thread_local NameMemo name_memo[name_memo_slots];

NameMemo &memo_slot(const char *name)
{
    return name_memo[(reinterpret_cast<uintptr_t>(name) >> 3) % name_memo_slots];
}

unsigned long namenum_hash(const void *n)
{
    return kvd_lh_strcasehash(static_cast<const NamenumEntry *>(n)->name);
}

int namenum_cmp(const void *a, const void *b)
{
    return strcasecmp(static_cast<const NamenumEntry *>(a)->name, static_cast<const NamenumEntry *>(b)->name);
}

void namenum_free(void *n)
{
    KORVID_free(n);
}

int harvest_legacy_names(KVD_NAMEMAP *namemap);

/*
 * The legacy names go in before the map is published, so no other thread
 * sees it half filled. A failed harvest leaves the map empty and is tried
 * again on the next use.
 */
void *stored_namemap_new(KVD_LIB_CTX *)
{
    KVD_NAMEMAP *namemap = kvd_namemap_new();
    if (namemap == nullptr)
        return nullptr;
    namemap->stored = 1;
    (void)harvest_legacy_names(namemap);
    return namemap;
}

void stored_namemap_free(void *vnamemap)
{
    auto *namemap = static_cast<KVD_NAMEMAP *>(vnamemap);
    if (namemap != nullptr) {
        namemap->stored = 0;
        kvd_namemap_free(namemap);
    }
}

constexpr KVD_LIB_CTX_METHOD stored_namemap_method = {KVD_LIB_CTX_METHOD_DEFAULT_PRIORITY, stored_namemap_new,
                                                      stored_namemap_free};

int namemap_name2num(const KVD_NAMEMAP *namemap, const char *name)
{
    NamenumEntry key;
    key.name = name;
    auto *e = static_cast<NamenumEntry *>(KORVID_LH_retrieve(namemap->namenum, &key));
    return e != nullptr ? e->number : 0;
}

/* Adds one name under the write lock; the existing number when the name is known. */
int namemap_add_name_n(KVD_NAMEMAP *namemap, int number, const char *name, size_t name_len)
{
    char small[max_stack_name];
    const char *key = name;
    char *heap = nullptr;
    if (name_len < sizeof(small)) {
        std::memcpy(small, name, name_len);
        small[name_len] = '\0';
        key = small;
    } else {
        heap = static_cast<char *>(KORVID_malloc(name_len + 1));
        if (heap == nullptr)
            return 0;
        std::memcpy(heap, name, name_len);
        heap[name_len] = '\0';
        key = heap;
    }
    int tmp_number = namemap_name2num(namemap, key);
    if (tmp_number != 0) {
        KORVID_free(heap);
        return tmp_number;
    }
    auto *e = static_cast<NamenumEntry *>(KORVID_malloc(sizeof(NamenumEntry) + name_len));
    KORVID_free(heap);
    if (e == nullptr)
        return 0;
    std::memcpy(e->body, name, name_len);
    e->body[name_len] = '\0';
    e->name = e->body;
    e->number = number != 0 ? number : namemap->max_number + 1;
    KORVID_LH_insert(namemap->namenum, e);
    if (KORVID_LH_error(namemap->namenum)) {
        KORVID_free(e);
        return 0;
    }
    if (number == 0)
        std::atomic_ref<int>(namemap->max_number).store(e->number, std::memory_order_relaxed);
    return e->number;
}

struct Collect {
    int number;
    const char **names;
    size_t found;
};

void count_or_collect(void *vn, void *varg)
{
    auto *n = static_cast<NamenumEntry *>(vn);
    auto *c = static_cast<Collect *>(varg);
    if (n->number != c->number)
        return;
    if (c->names != nullptr)
        c->names[c->found] = n->name;
    c->found++;
}

} // namespace

extern "C" {

KVD_NAMEMAP *kvd_namemap_new(void)
{
    auto *namemap = static_cast<KVD_NAMEMAP *>(KORVID_zalloc(sizeof(KVD_NAMEMAP)));
    if (namemap == nullptr)
        return nullptr;
    namemap->lock = CRYPTO_THREAD_lock_new();
    namemap->namenum = KORVID_LH_new(namenum_hash, namenum_cmp);
    namemap->serial = namemap_serials.fetch_add(1, std::memory_order_relaxed) + 1;
    if (namemap->lock == nullptr || namemap->namenum == nullptr) {
        kvd_namemap_free(namemap);
        return nullptr;
    }
    return namemap;
}

void kvd_namemap_free(KVD_NAMEMAP *namemap)
{
    if (namemap == nullptr || namemap->stored)
        return;
    if (namemap->namenum != nullptr) {
        KORVID_LH_doall(namemap->namenum, namenum_free);
        KORVID_LH_free(namemap->namenum);
    }
    CRYPTO_THREAD_lock_free(namemap->lock);
    KORVID_free(namemap);
}

} // extern "C"

namespace {

int add_if_named(KVD_NAMEMAP *namemap, int number, const char *name)
{
    return name == nullptr ? number : kvd_namemap_add_name(namemap, number, name);
}

/*
 * One legacy algorithm under one number: the base NID's names, then the
 * NID's short name, long name and dotted OID. A name already known brings
 * its number, which links the others to the algorithm it names.
 */
int add_legacy_algorithm(KVD_NAMEMAP *namemap, int base_nid, int nid)
{
    int number = 0;
    if (base_nid != NID_undef) {
        number = add_if_named(namemap, number, OBJ_nid2sn(base_nid));
        number = add_if_named(namemap, number, OBJ_nid2ln(base_nid));
    }
    if (nid != NID_undef) {
        number = add_if_named(namemap, number, OBJ_nid2sn(nid));
        number = add_if_named(namemap, number, OBJ_nid2ln(nid));
        const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
        char oid[50];
        if (obj != nullptr && OBJ_length(obj) != 0 && OBJ_obj2txt(oid, sizeof(oid), obj, 1) > 0)
            number = add_if_named(namemap, number, oid);
    }
    return number;
}

struct Harvest {
    KVD_NAMEMAP *namemap;
    bool ok;
};

/* The registry holds the legacy ciphers and digests under their names; aliases add nothing of their own. */
void harvest_one(const OBJ_NAME *on, void *arg)
{
    auto *h = static_cast<Harvest *>(arg);
    if (on->alias || !h->ok)
        return;
    int nid = OBJ_sn2nid(on->name);
    if (nid == NID_undef)
        nid = OBJ_ln2nid(on->name);
    if (nid != NID_undef && add_legacy_algorithm(h->namemap, NID_undef, nid) == 0)
        h->ok = false;
}

int harvest_legacy_names(KVD_NAMEMAP *namemap)
{
    Harvest h = {namemap, true};
    OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_CIPHER_METH, harvest_one, &h);
    OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_MD_METH, harvest_one, &h);
    return h.ok ? 1 : 0;
}

} // namespace

extern "C" {

KVD_NAMEMAP *kvd_namemap_stored(KVD_LIB_CTX *libctx)
{
    /* The legacy tables give the first names: OIDs and long names link to their algorithms. */
    KORVID_init_crypto(INIT_OPT_LEGACY_CIPHERS | INIT_OPT_LEGACY_DIGESTS, nullptr);
    auto *namemap = static_cast<KVD_NAMEMAP *>(
        kvd_lib_ctx_get_data(libctx, KVD_LIB_CTX_NAMEMAP_INDEX, &stored_namemap_method));
    if (namemap != nullptr && kvd_namemap_empty(namemap)) {
        if (!harvest_legacy_names(namemap))
            return nullptr;
    }
    return namemap;
}

int kvd_namemap_empty(KVD_NAMEMAP *namemap)
{
    if (namemap == nullptr)
        return 1;
    /* Asked on every fetch: an atomic read, no lock; numbers only grow, under the write lock. */
    return std::atomic_ref<int>(namemap->max_number).load(std::memory_order_relaxed) == 0;
}

int kvd_namemap_name2num(const KVD_NAMEMAP *namemap, const char *name)
{
    if (namemap == nullptr)
        namemap = kvd_namemap_stored(nullptr);
    if (namemap == nullptr || name == nullptr)
        return 0;
    NameMemo &memo = memo_slot(name);
    if (memo.serial == namemap->serial && memo.ptr == name && std::strcmp(memo.name, name) == 0)
        return memo.number;
    if (!CRYPTO_THREAD_read_lock(namemap->lock))
        return 0;
    int number = namemap_name2num(namemap, name);
    CRYPTO_THREAD_unlock(namemap->lock);
    /* Only found names: an unknown one may be added at any time. */
    if (number != 0) {
        if (size_t len = std::strlen(name); len < sizeof(memo.name)) {
            std::memcpy(memo.name, name, len + 1);
            memo.ptr = name;
            memo.number = number;
            memo.serial = namemap->serial;
        }
    }
    return number;
}

int kvd_namemap_name2num_n(const KVD_NAMEMAP *namemap, const char *name, size_t name_len)
{
    if (name == nullptr)
        return 0;
    char small[max_stack_name];
    if (name_len < sizeof(small)) {
        std::memcpy(small, name, name_len);
        small[name_len] = '\0';
        return kvd_namemap_name2num(namemap, small);
    }
    char *tmp = static_cast<char *>(KORVID_malloc(name_len + 1));
    if (tmp == nullptr)
        return 0;
    std::memcpy(tmp, name, name_len);
    tmp[name_len] = '\0';
    int number = kvd_namemap_name2num(namemap, tmp);
    KORVID_free(tmp);
    return number;
}

int kvd_namemap_doall_names(const KVD_NAMEMAP *namemap, int number, void (*fn)(const char *name, void *data),
                            void *data)
{
    if (namemap == nullptr)
        namemap = kvd_namemap_stored(nullptr);
    if (namemap == nullptr || !CRYPTO_THREAD_read_lock(namemap->lock))
        return 0;
    /* Names are collected under the lock and reported without it, so fn may use the map. */
    unsigned long total = KORVID_LH_num_items(namemap->namenum);
    if (total == 0) {
        CRYPTO_THREAD_unlock(namemap->lock);
        return 0;
    }
    Collect c = {number, static_cast<const char **>(KORVID_malloc(sizeof(const char *) * total)), 0};
    if (c.names == nullptr) {
        CRYPTO_THREAD_unlock(namemap->lock);
        return 0;
    }
    KORVID_LH_doall_arg(namemap->namenum, count_or_collect, &c);
    CRYPTO_THREAD_unlock(namemap->lock);
    for (size_t i = 0; i < c.found; i++)
        fn(c.names[i], data);
    KORVID_free(c.names);
    return 1;
}

const char *kvd_namemap_num2name(const KVD_NAMEMAP *namemap, int number, size_t idx)
{
    if (namemap == nullptr)
        namemap = kvd_namemap_stored(nullptr);
    if (namemap == nullptr || !CRYPTO_THREAD_read_lock(namemap->lock))
        return nullptr;
    Collect c = {number, nullptr, 0};
    KORVID_LH_doall_arg(namemap->namenum, count_or_collect, &c);
    const char *found = nullptr;
    if (idx < c.found) {
        /* The same walk again, stopping at the idx-th name: no collection array needed. */
        struct Pick {
            int number;
            size_t want;
            size_t seen;
            const char *name;
        } p = {number, idx, 0, nullptr};
        KORVID_LH_doall_arg(
            namemap->namenum,
            [](void *vn, void *varg) {
                auto *n = static_cast<NamenumEntry *>(vn);
                auto *pk = static_cast<Pick *>(varg);
                if (n->number == pk->number && pk->seen++ == pk->want)
                    pk->name = n->name;
            },
            &p);
        found = p.name;
    }
    CRYPTO_THREAD_unlock(namemap->lock);
    return found;
}

int kvd_namemap_add_name_n(KVD_NAMEMAP *namemap, int number, const char *name, size_t name_len)
{
    if (namemap == nullptr)
        namemap = kvd_namemap_stored(nullptr);
    if (name == nullptr || name_len == 0 || namemap == nullptr)
        return 0;
    if (!CRYPTO_THREAD_write_lock(namemap->lock))
        return 0;
    int tmp_number = namemap_add_name_n(namemap, number, name, name_len);
    CRYPTO_THREAD_unlock(namemap->lock);
    return tmp_number;
}

int kvd_namemap_add_name(KVD_NAMEMAP *namemap, int number, const char *name)
{
    if (name == nullptr)
        return 0;
    return kvd_namemap_add_name_n(namemap, number, name, std::strlen(name));
}

int kvd_namemap_add_names(KVD_NAMEMAP *namemap, int number, const char *names, const char separator)
{
    if (namemap == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    if (!CRYPTO_THREAD_write_lock(namemap->lock))
        return 0;
    /* First check every name: a list never half-registers. */
    for (const char *p = names; *p != '\0';) {
        const char *q = std::strchr(p, separator);
        size_t l = q == nullptr ? std::strlen(p) : static_cast<size_t>(q - p);
        if (l == 0) {
            KVD_RAISE_DATA(ERR_LIB_CRYPTO, CRYPTO_R_BAD_ALGORITHM_NAME, "%s", names);
            CRYPTO_THREAD_unlock(namemap->lock);
            return 0;
        }
        char small[max_stack_name];
        int this_number;
        if (l < sizeof(small)) {
            std::memcpy(small, p, l);
            small[l] = '\0';
            this_number = namemap_name2num(namemap, small);
        } else {
            char *tmp = static_cast<char *>(KORVID_malloc(l + 1));
            if (tmp == nullptr) {
                CRYPTO_THREAD_unlock(namemap->lock);
                return 0;
            }
            std::memcpy(tmp, p, l);
            tmp[l] = '\0';
            this_number = namemap_name2num(namemap, tmp);
            KORVID_free(tmp);
        }
        if (number == 0) {
            number = this_number;
        } else if (this_number != 0 && this_number != number) {
            KVD_RAISE_DATA(ERR_LIB_CRYPTO, CRYPTO_R_CONFLICTING_NAMES,
                           "\"%.*s\" has an existing different identity %d (from \"%s\")",
                           static_cast<int>(l), p, this_number, names);
            CRYPTO_THREAD_unlock(namemap->lock);
            return 0;
        }
        p += l;
        if (*p == separator)
            p++;
    }
    /* Then add them; the first add of an all-new list assigns the number the rest take. */
    for (const char *p = names; *p != '\0';) {
        const char *q = std::strchr(p, separator);
        size_t l = q == nullptr ? std::strlen(p) : static_cast<size_t>(q - p);
        int this_number = namemap_add_name_n(namemap, number, p, l);
        if (number == 0)
            number = this_number;
        if (this_number == 0 || this_number != number) {
            KVD_RAISE_DATA(ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR, "Got number %d when expecting %d",
                           this_number, number);
            CRYPTO_THREAD_unlock(namemap->lock);
            return 0;
        }
        p += l;
        if (*p == separator)
            p++;
    }
    CRYPTO_THREAD_unlock(namemap->lock);
    return number;
}

char *kvd_algorithm_get1_first_name(const KVD_ALGORITHM_DESC *algo)
{
    if (algo->algorithm_names == nullptr)
        return nullptr;
    const char *first = algo->algorithm_names;
    const char *sep = std::strchr(first, ':');
    size_t first_len = sep == nullptr ? std::strlen(first) : static_cast<size_t>(sep - first);
    char *ret = static_cast<char *>(KORVID_malloc(first_len + 1));
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    std::memcpy(ret, first, first_len);
    ret[first_len] = '\0';
    return ret;
}

} // extern "C"
