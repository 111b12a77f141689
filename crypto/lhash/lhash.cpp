// SPDX-License-Identifier: Apache-2.0
/*
 * The linear hash table: one bucket is split or merged per insert or
 * delete, so no operation ever rehashes the whole table.
 */
#include <atomic>
#include <cstdint>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/lhash.h>

#include "crypto/internal/strhash.h"
#include "crypto/internal/ctype.h"
#include "crypto/lhash/lhash_local.h"

namespace {

// A chain node. It keeps the key's full hash so that lookups compare hashes before calling comp,
// and so that splits can place the node without hashing it again.
struct Entry {
    void *data;
    Entry *next;
    unsigned long hash;
};

} // namespace

// b holds num_alloc_nodes bucket heads, and only the first num_nodes of them are in use. Insert,
// delete and contract keep num_nodes equal to pmax + p and num_alloc_nodes equal to 2 * pmax; for
// example, a new table has 8 buckets in use, pmax 8, p 0 and 16 slots.
struct korvid_lhash_st {
    Entry **b;
    KORVID_LH_COMPFUNC comp;
    KORVID_LH_HASHFUNC hash;
    uint32_t num_nodes;
    uint32_t num_alloc_nodes;
    // The next bucket to split. Buckets below p have already been split in the current doubling
    // round, and their partners sit at p + pmax.
    uint32_t p;
    uint32_t pmax;
    // Both loads are compared with num_items * 256 / num_nodes, so 512 means an average chain of
    // two and 256 an average chain of one.
    unsigned long up_load;
    unsigned long down_load;
    unsigned long num_items;
    unsigned long num_expands;
    unsigned long num_expand_reallocs;
    unsigned long num_contracts;
    unsigned long num_contract_reallocs;
    /* Lookups count under an owner's shared lock, so these change atomically, even in a const table. */
    mutable unsigned long num_hash_calls;
    mutable unsigned long num_comp_calls;
    unsigned long num_insert;
    unsigned long num_replace;
    unsigned long num_delete;
    unsigned long num_no_delete;
    mutable unsigned long num_retrieve;
    mutable unsigned long num_retrieve_miss;
    mutable unsigned long num_hash_comps;
    // Reset by each insert, delete and retrieve, and raised for each allocation failure during
    // that call.
    int error;
};

namespace {

constexpr uint32_t initial_nodes = 8;
constexpr uint32_t min_nodes = 16;
// With these defaults, a table of 8 buckets grows once it holds 16 items, and a table above 16
// buckets shrinks once the average chain falls to one item.
constexpr unsigned long up_load_default = 2 * 256;
constexpr unsigned long down_load_default = 256;

// Relaxed ordering is enough because only the totals are read; nothing else is ordered against
// these counters.
void count(unsigned long &counter)
{
    std::atomic_ref<unsigned long>(counter).fetch_add(1, std::memory_order_relaxed);
}

unsigned long read_count(unsigned long &counter)
{
    return std::atomic_ref<unsigned long>(counter).load(std::memory_order_relaxed);
}

// When the caller gives no functions, keys are compared and hashed as NUL-terminated strings.
int default_comp(const void *a, const void *b)
{
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

unsigned long default_hash(const void *a)
{
    return KORVID_LH_strhash(static_cast<const char *>(a));
}

/*
 * The link that holds the entry equal to data, or the empty link at the end
 * of its bucket's chain. *rhash receives data's hash.
 */
Entry **find_link(KORVID_LH *lh, const void *data, unsigned long *rhash)
{
    unsigned long hash = lh->hash(data);
    count(lh->num_hash_calls);
    *rhash = hash;

    /* Both sizes only ever double or halve from 8 and 16, so the modulo is a mask. */
    unsigned long nn = hash & (lh->pmax - 1);
    // A bucket already split this round is found with the wider mask. For example, with pmax 8, p
    // 3 and 16 slots, hash 0x1A gives 2, which is below 3, so the wider mask gives bucket 10.
    if (nn < lh->p)
        nn = hash & (lh->num_alloc_nodes - 1);

    Entry **ret = &lh->b[nn];
    for (Entry *e = *ret; e != nullptr; e = e->next) {
        count(lh->num_hash_comps);
        if (e->hash == hash) {
            count(lh->num_comp_calls);
            if (lh->comp(e->data, data) == 0)
                break;
        }
        ret = &e->next;
    }
    return ret;
}

/* Splits bucket p into p and p + pmax; 0 when the bucket array could not double. */
int expand(KORVID_LH *lh)
{
    uint32_t p = lh->p;
    uint32_t pmax = lh->pmax;
    uint32_t nni = lh->num_alloc_nodes;

    // Splitting the last unsplit bucket of a round doubles the array first and starts the next
    // round. For example, p 7 and pmax 8 become p 0 and pmax 16, with 32 slots and 16 buckets in
    // use.
    if (p + 1 >= pmax) {
        uint32_t j = nni * 2;
        auto *n = static_cast<Entry **>(KORVID_realloc(lh->b, sizeof(Entry *) * j));
        if (n == nullptr) {
            lh->error++;
            return 0;
        }
        lh->b = n;
        // The new half is zeroed so that the buckets that later splits will fill start as empty
        // chains.
        std::memset(n + nni, 0, sizeof(Entry *) * (j - nni));
        lh->pmax = nni;
        lh->num_alloc_nodes = j;
        lh->num_expand_reallocs++;
        lh->p = 0;
    } else {
        lh->p++;
    }
    lh->num_nodes++;
    lh->num_expands++;

    /* Moved entries keep their order in the new bucket. */
    Entry **from = &lh->b[p];
    Entry **to = &lh->b[p + pmax];
    while (*to != nullptr)
        to = &(*to)->next;
    while (*from != nullptr) {
        Entry *e = *from;
        // Every node in bucket p masks to either p or p + pmax under the old slot count. The nodes
        // that give p stay, and the rest move to the end of the new bucket.
        if ((e->hash & (nni - 1)) != p) {
            *from = e->next;
            e->next = nullptr;
            *to = e;
            to = &e->next;
        } else {
            from = &e->next;
        }
    }
    return 1;
}

/* Merges the last bucket into bucket p; the table is left as it was when the array cannot shrink. */
void contract(KORVID_LH *lh)
{
    // The highest bucket in use, p + pmax - 1, is detached first; it is put back if the shrink
    // fails.
    uint32_t last = lh->p + lh->pmax - 1;
    Entry *np = lh->b[last];
    lh->b[last] = nullptr;

    // At p 0 the previous round is undone. For example, 16 buckets with pmax 16 shrink to 16
    // slots, pmax 8 and p 7, and bucket 15 joins bucket 7.
    if (lh->p == 0) {
        auto *n = static_cast<Entry **>(KORVID_realloc(lh->b, sizeof(Entry *) * lh->pmax));
        if (n == nullptr) {
            lh->error++;
            lh->b[last] = np;
            return;
        }
        lh->num_contract_reallocs++;
        lh->num_alloc_nodes /= 2;
        lh->pmax /= 2;
        lh->p = lh->pmax - 1;
        lh->b = n;
    } else {
        lh->p--;
    }
    lh->num_nodes--;
    lh->num_contracts++;

    Entry **tail = &lh->b[lh->p];
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = np;
}

template <class Fn>
void doall_impl(KORVID_LH *lh, Fn &&fn)
{
    if (lh == nullptr)
        return;
    /* From the top down, reading each next link first, so fn may delete what it is given. */
    for (int64_t i = static_cast<int64_t>(lh->num_nodes) - 1; i >= 0; i--) {
        // The index is signed so that the loop stops after bucket 0 instead of wrapping around.
        Entry *e = lh->b[i];
        while (e != nullptr) {
            Entry *next = e->next;
            fn(e->data);
            e = next;
        }
    }
}

unsigned long chain_len(const KORVID_LH *lh, uint32_t i)
{
    unsigned long n = 0;
    for (const Entry *e = lh->b[i]; e != nullptr; e = e->next)
        n++;
    return n;
}

/* The statistics are formatted a line at a time and handed to a sink (a stream). */
struct LineSink {
    void (*put)(void *arg, const char *line);
    void *arg;
    char buf[128];

    // A negative return from the formatter means nothing usable is in buf, so no line is written.
    void emit(int n)
    {
        if (n >= 0)
            put(arg, buf);
    }
};

void stats_lines(const KORVID_LH *lh, LineSink &out)
{
    const struct {
        const char *name;
        unsigned long value;
    } fields[] = {
        {"num_items", lh->num_items},
        {"num_nodes", lh->num_nodes},
        {"num_alloc_nodes", lh->num_alloc_nodes},
        {"num_expands", lh->num_expands},
        {"num_expand_reallocs", lh->num_expand_reallocs},
        {"num_contracts", lh->num_contracts},
        {"num_contract_reallocs", lh->num_contract_reallocs},
        {"num_hash_calls", read_count(lh->num_hash_calls)},
        {"num_comp_calls", read_count(lh->num_comp_calls)},
        {"num_insert", lh->num_insert},
        {"num_replace", lh->num_replace},
        {"num_delete", lh->num_delete},
        {"num_no_delete", lh->num_no_delete},
        {"num_retrieve", read_count(lh->num_retrieve)},
        {"num_retrieve_miss", read_count(lh->num_retrieve_miss)},
        {"num_hash_comps", read_count(lh->num_hash_comps)},
    };
    // The counters that lookups bump are read through atomic loads. The other counters are read
    // plainly.
    for (const auto &f : fields)
        out.emit(BIO_snprintf(out.buf, sizeof(out.buf), "%-21s = %lu\n", f.name, f.value));
}

void node_stats_lines(const KORVID_LH *lh, LineSink &out)
{
    for (uint32_t i = 0; i < lh->num_nodes; i++)
        out.emit(BIO_snprintf(out.buf, sizeof(out.buf), "node %6u -> %3u\n", i,
                              static_cast<unsigned int>(chain_len(lh, i))));
}

void node_usage_stats_lines(const KORVID_LH *lh, LineSink &out)
{
    unsigned long used = 0;
    unsigned long total = 0;
    for (uint32_t i = 0; i < lh->num_nodes; i++) {
        unsigned long n = chain_len(lh, i);
        if (n != 0) {
            used++;
            total += n;
        }
    }
    out.emit(BIO_snprintf(out.buf, sizeof(out.buf), "%lu nodes used out of %u\n", used, lh->num_nodes));
    out.emit(BIO_snprintf(out.buf, sizeof(out.buf), "%lu items\n", total));
    // A table with no entries prints no load line, which also keeps the second ratio from dividing
    // by zero.
    if (used == 0)
        return;
    unsigned long nodes = lh->num_nodes;
    // Each load is printed as a whole part and two truncated decimals. For example, 25 items over
    // 16 nodes with 10 of them used prints load 1.56 and actual load 2.50.
    out.emit(BIO_snprintf(out.buf, sizeof(out.buf), "load %d.%02d  actual load %d.%02d\n",
                          static_cast<int>(total / nodes), static_cast<int>((total % nodes) * 100 / nodes),
                          static_cast<int>(total / used), static_cast<int>((total % used) * 100 / used)));
}

void put_bio(void *arg, const char *line)
{
    BIO_puts(static_cast<BIO *>(arg), line);
}

void print_to_bio(const KORVID_LH *lh, BIO *out, void (*lines)(const KORVID_LH *, LineSink &))
{
    LineSink sink = {put_bio, out, {}};
    lines(lh, sink);
}

/* ASCII lower case only: the hash must not depend on the C library's locale. */
template <bool Fold>
unsigned long strhash_impl(const char *c)
{
    // A null or empty string hashes to 0.
    if (c == nullptr || *c == '\0')
        return 0;
    uint64_t ret = 0;
    uint64_t n = 0x100;
    for (; *c != '\0'; c++) {
        unsigned int ch = static_cast<unsigned char>(*c);
        if constexpr (Fold)
            ch = static_cast<unsigned int>(kvd_tolower(static_cast<int>(ch)));
        // n grows by 0x100 with each character, so the same character at a different position
        // mixes in a different value.
        uint64_t v = n | ch;
        n += 0x100;
        // r is between 0 and 15 and comes from v, so how far ret is shifted depends on both the
        // character and its position.
        unsigned int r = static_cast<unsigned int>((v >> 2) ^ v) & 0x0F;
        ret = ((ret << r) & 0xFFFFFFFFu) | ((ret >> (32 - r)) & 0xFFFFFFFFu);
        ret ^= v * v;
    }
    // The high bits are folded down into the low ones before the result is narrowed to unsigned
    // long.
    return static_cast<unsigned long>((ret >> 16) ^ ret);
}

} // namespace

extern "C" {

KORVID_API KORVID_LH *KORVID_LH_new(KORVID_LH_HASHFUNC h, KORVID_LH_COMPFUNC c)
{
    // Zeroed allocation starts every counter, p and error at 0.
    auto *ret = static_cast<KORVID_LH *>(KORVID_zalloc(sizeof(KORVID_LH)));
    if (ret == nullptr)
        return nullptr;
    ret->b = static_cast<Entry **>(KORVID_zalloc(sizeof(Entry *) * min_nodes));
    if (ret->b == nullptr) {
        KORVID_free(ret);
        return nullptr;
    }
    ret->comp = c != nullptr ? c : default_comp;
    ret->hash = h != nullptr ? h : default_hash;
    // Only 8 of the 16 allocated buckets start in use, so the first split needs no reallocation.
    ret->num_nodes = initial_nodes;
    ret->num_alloc_nodes = min_nodes;
    ret->pmax = initial_nodes;
    ret->up_load = up_load_default;
    ret->down_load = down_load_default;
    return ret;
}

KORVID_API void KORVID_LH_free(KORVID_LH *lh)
{
    if (lh == nullptr)
        return;
    // Flushing frees the chain nodes only. The data pointers belong to the caller, who must free
    // them separately if needed.
    KORVID_LH_flush(lh);
    KORVID_free(lh->b);
    KORVID_free(lh);
}

KORVID_API void KORVID_LH_flush(KORVID_LH *lh)
{
    if (lh == nullptr)
        return;
    // The bucket count and the array size stay as they are. Only the chains and num_items are
    // reset, and the counters keep counting.
    for (uint32_t i = 0; i < lh->num_nodes; i++) {
        Entry *e = lh->b[i];
        while (e != nullptr) {
            Entry *next = e->next;
            KORVID_free(e);
            e = next;
        }
        lh->b[i] = nullptr;
    }
    lh->num_items = 0;
}

KORVID_API void *KORVID_LH_insert(KORVID_LH *lh, void *data)
{
    lh->error = 0;
    // Growth is checked before the lookup, so a call that only replaces an entry can still split a
    // bucket. When the split fails, nullptr comes back with error set, and only KORVID_LH_error
    // tells this apart from a successful new insert.
    if (lh->num_nodes > 0 && lh->num_items * 256 / lh->num_nodes >= lh->up_load && !expand(lh))
        return nullptr;

    unsigned long hash;
    Entry **rn = find_link(lh, data, &hash);
    // An equal key is replaced in place: the old data is returned and num_items does not change.
    if (*rn != nullptr) {
        void *ret = (*rn)->data;
        (*rn)->data = data;
        lh->num_replace++;
        return ret;
    }
    // A failed node allocation also returns nullptr, and error is set.
    auto *e = static_cast<Entry *>(KORVID_malloc(sizeof(Entry)));
    if (e == nullptr) {
        lh->error++;
        return nullptr;
    }
    e->data = data;
    e->next = nullptr;
    e->hash = hash;
    *rn = e;
    lh->num_insert++;
    lh->num_items++;
    return nullptr;
}

KORVID_API void *KORVID_LH_delete(KORVID_LH *lh, const void *data)
{
    // lh must not be null. The data pointer that is returned passes back to the caller, and
    // nullptr means that no equal key was found.
    lh->error = 0;
    unsigned long hash;
    Entry **rn = find_link(lh, data, &hash);
    if (*rn == nullptr) {
        lh->num_no_delete++;
        return nullptr;
    }
    Entry *e = *rn;
    *rn = e->next;
    void *ret = e->data;
    KORVID_free(e);
    lh->num_delete++;
    lh->num_items--;
    // A table shrinks by one bucket at most per delete, and never below 16 buckets. For example,
    // 20 items over 20 buckets gives 256, which triggers a merge.
    if (lh->num_nodes > min_nodes && lh->down_load >= lh->num_items * 256 / lh->num_nodes)
        contract(lh);
    return ret;
}

KORVID_API void *KORVID_LH_retrieve(KORVID_LH *lh, const void *data)
{
    /* Readers share a table under a read lock: only a set error is cleared, atomically. */
    std::atomic_ref<int> error(lh->error);
    // The store happens only when error is already set, so plain lookups never write it.
    if (error.load(std::memory_order_relaxed) != 0)
        error.store(0, std::memory_order_relaxed);
    unsigned long hash;
    Entry **rn = find_link(lh, data, &hash);
    if (*rn == nullptr) {
        count(lh->num_retrieve_miss);
        return nullptr;
    }
    count(lh->num_retrieve);
    return (*rn)->data;
}

KORVID_API void KORVID_LH_doall(KORVID_LH *lh, KORVID_LH_DOALL_FUNC func)
{
    doall_impl(lh, [func](void *item) { func(item); });
}

KORVID_API void KORVID_LH_doall_arg(KORVID_LH *lh, KORVID_LH_DOALL_FUNCARG func, void *arg)
{
    doall_impl(lh, [func, arg](void *item) { func(item, arg); });
}

KORVID_API unsigned long KORVID_LH_num_items(const KORVID_LH *lh)
{
    // A null table counts as empty.
    return lh != nullptr ? lh->num_items : 0;
}

KORVID_API int KORVID_LH_error(KORVID_LH *lh)
{
    // Nonzero only when an allocation failed in the latest insert or delete.
    return lh->error;
}

KORVID_API unsigned long KORVID_LH_get_down_load(const KORVID_LH *lh)
{
    return lh->down_load;
}

KORVID_API void KORVID_LH_set_down_load(KORVID_LH *lh, unsigned long down_load)
{
    // No bounds are checked. A value of 0 stops delete from ever shrinking the table until it is
    // empty.
    lh->down_load = down_load;
}

KORVID_API unsigned long KORVID_LH_strhash(const char *c)
{
    return strhash_impl<false>(c);
}

unsigned long kvd_lh_strcasehash(const char *c)
{
    return strhash_impl<true>(c);
}

} // extern "C"

void kvd::lh_print_stats(const KORVID_LH *lh, BIO *out)
{
    print_to_bio(lh, out, stats_lines);
}

void kvd::lh_print_node_stats(const KORVID_LH *lh, BIO *out)
{
    print_to_bio(lh, out, node_stats_lines);
}

void kvd::lh_print_node_usage_stats(const KORVID_LH *lh, BIO *out)
{
    print_to_bio(lh, out, node_usage_stats_lines);
}
