// SPDX-License-Identifier: Apache-2.0
/*
 * The secure heap: one power-of-two arena mapped straight from the system,
 * fenced by inaccessible guard pages, locked in memory, kept out of core
 * dumps, and carved up by a buddy allocator.
 *
 * All bookkeeping (list heads, the two bit tables) lives outside the arena;
 * the only metadata inside it are the two link words at the start of each
 * free block. Every byte of the arena that is not handed out is zero: the
 * fresh mapping is zero, freed blocks are wiped whole, and link words are
 * cleared when a block leaves its list for good.
 */
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <korvid/crypto.h>

#include "crypto/internal/secure_heap.h"

namespace {

/* The link words a free block carries in its first 16 bytes. */
struct Free_link {
    Free_link *next;
    Free_link **p_next; /* the field pointing at this block: previous block's next, or the list head */
};

struct Secure_heap {
    char *map_result;
    size_t map_size;
    char *arena;
    size_t arena_size;
    char **freelist;
    long freelist_size;
    size_t minsize;
    unsigned char *bittable;
    unsigned char *bitmalloc;
    size_t bittable_size; /* bits */
};

constinit Secure_heap sh = {};
constinit bool secure_mem_initialized = false;
constinit CRYPTO_RWLOCK *sec_malloc_lock = nullptr;
constinit size_t secure_mem_used = 0;

/*
 * Consistency checks of the bookkeeping. Correct use never trips them; a
 * double free or a pointer that is not a block of the heap does, and going
 * on would corrupt the free lists, so the process stops.
 */
#define SH_CHECK(cond)                                                                                       \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            KORVID_die("assertion failed: " #cond, KORVID_FILE, KORVID_LINE);                                \
    } while (0)

bool within_arena(const void *p)
{
    auto *c = static_cast<const char *>(p);
    return c >= sh.arena && c < sh.arena + sh.arena_size;
}

bool test_bit(const unsigned char *table, size_t bit)
{
    return (table[bit >> 3] & (1u << (bit & 7))) != 0;
}

size_t block_bit(const char *ptr, long list)
{
    SH_CHECK(list >= 0 && list < sh.freelist_size);
    SH_CHECK(((ptr - sh.arena) & ((sh.arena_size >> list) - 1)) == 0);
    size_t bit = (size_t(1) << list) + size_t(ptr - sh.arena) / (sh.arena_size >> list);
    SH_CHECK(bit > 0 && bit < sh.bittable_size);
    return bit;
}

bool sh_testbit(const char *ptr, long list, const unsigned char *table)
{
    return test_bit(table, block_bit(ptr, list));
}

void sh_setbit(const char *ptr, long list, unsigned char *table)
{
    size_t bit = block_bit(ptr, list);
    SH_CHECK(!test_bit(table, bit));
    table[bit >> 3] |= static_cast<unsigned char>(1u << (bit & 7));
}

void sh_clearbit(const char *ptr, long list, unsigned char *table)
{
    size_t bit = block_bit(ptr, list);
    SH_CHECK(test_bit(table, bit));
    table[bit >> 3] &= static_cast<unsigned char>(~(1u << (bit & 7)));
}

void sh_add_to_list(char **list, char *ptr)
{
    SH_CHECK(within_arena(ptr) || ptr == nullptr);
    auto *temp = reinterpret_cast<Free_link *>(ptr);
    temp->next = *reinterpret_cast<Free_link **>(list);
    SH_CHECK(temp->next == nullptr || within_arena(temp->next));
    temp->p_next = reinterpret_cast<Free_link **>(list);
    if (temp->next != nullptr) {
        SH_CHECK(reinterpret_cast<char **>(temp->next->p_next) == list);
        temp->next->p_next = &temp->next;
    }
    *list = ptr;
}

void sh_remove_from_list(char *ptr)
{
    auto *temp = reinterpret_cast<Free_link *>(ptr);
    if (temp->next != nullptr)
        temp->next->p_next = temp->p_next;
    *temp->p_next = temp->next;
}

void zero_links(char *ptr)
{
    std::memset(ptr, 0, sizeof(Free_link));
}

/* Level of the block starting at ptr: the deepest level whose bit for ptr is set. */
long sh_getlist(const char *ptr)
{
    long list = sh.freelist_size - 1;
    size_t bit = (sh.arena_size + size_t(ptr - sh.arena)) / sh.minsize;
    for (; bit != 0; bit >>= 1, list--) {
        if (test_bit(sh.bittable, bit))
            break;
        /* An upper half with no block of its own: ptr is not the start of any block. */
        SH_CHECK((bit & 1) == 0);
    }
    return list;
}

/* The free buddy of the block at ptr, or null when it is split or in use. */
char *sh_find_my_buddy(const char *ptr, long list)
{
    size_t bit = block_bit(ptr, list) ^ 1;
    if (!test_bit(sh.bittable, bit) || test_bit(sh.bitmalloc, bit))
        return nullptr;
    return sh.arena + (bit & ((size_t(1) << list) - 1)) * (sh.arena_size >> list);
}

void *sh_malloc(size_t size)
{
    if (size > sh.arena_size)
        return nullptr;
    long list = sh.freelist_size - 1;
    for (size_t i = sh.minsize; i < size; i <<= 1)
        list--;
    if (list < 0)
        return nullptr;

    long slist = list;
    while (slist >= 0 && sh.freelist[slist] == nullptr)
        slist--;
    if (slist < 0)
        return nullptr;

    /* Split down to the wanted level; the upper half lands at the front of each list. */
    while (slist != list) {
        char *temp = sh.freelist[slist];
        SH_CHECK(!sh_testbit(temp, slist, sh.bitmalloc));
        sh_clearbit(temp, slist, sh.bittable);
        sh_remove_from_list(temp);
        SH_CHECK(temp != sh.freelist[slist]);
        slist++;
        sh_setbit(temp, slist, sh.bittable);
        sh_add_to_list(&sh.freelist[slist], temp);
        SH_CHECK(sh.freelist[slist] == temp);
        temp += sh.arena_size >> slist;
        sh_setbit(temp, slist, sh.bittable);
        sh_add_to_list(&sh.freelist[slist], temp);
        SH_CHECK(sh.freelist[slist] == temp);
    }

    char *chunk = sh.freelist[list];
    SH_CHECK(sh_testbit(chunk, list, sh.bittable));
    sh_setbit(chunk, list, sh.bitmalloc);
    sh_remove_from_list(chunk);
    zero_links(chunk);
    return chunk;
}

size_t sh_actual_size(const char *ptr)
{
    SH_CHECK(within_arena(ptr));
    long list = sh_getlist(ptr);
    SH_CHECK(sh_testbit(ptr, list, sh.bittable));
    return sh.arena_size >> list;
}

void sh_free(char *ptr)
{
    long list = sh_getlist(ptr);
    SH_CHECK(sh_testbit(ptr, list, sh.bittable));
    /* A block that is not in use here is a double free. */
    sh_clearbit(ptr, list, sh.bitmalloc);
    sh_add_to_list(&sh.freelist[list], ptr);

    char *buddy;
    while ((buddy = sh_find_my_buddy(ptr, list)) != nullptr) {
        SH_CHECK(ptr == sh_find_my_buddy(buddy, list));
        sh_clearbit(ptr, list, sh.bittable);
        sh_remove_from_list(ptr);
        sh_clearbit(buddy, list, sh.bittable);
        sh_remove_from_list(buddy);
        list--;
        /* The higher half stops being a block: its links must not linger as non-zero bytes. */
        zero_links(ptr > buddy ? ptr : buddy);
        if (ptr > buddy)
            ptr = buddy;
        sh_setbit(ptr, list, sh.bittable);
        sh_add_to_list(&sh.freelist[list], ptr);
        SH_CHECK(sh.freelist[list] == ptr);
    }
}

void sh_done()
{
    KORVID_free(sh.freelist);
    KORVID_free(sh.bittable);
    KORVID_free(sh.bitmalloc);
    if (sh.map_result != nullptr && sh.map_size != 0)
        munmap(sh.map_result, sh.map_size);
    sh = Secure_heap{};
}

bool is_power_of_two(size_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

/* Locks the arena as its pages are first touched where the system offers that, else all at once. */
int lock_arena(void *addr, size_t len)
{
#if defined(SYS_mlock2)
    constexpr unsigned int mlock_onfault = 0x01;
    if (syscall(SYS_mlock2, addr, len, mlock_onfault) == 0)
        return 0;
    if (errno != ENOSYS)
        return -1;
#endif
    return mlock(addr, len);
}

/* 0 on failure (nothing kept), 1 with every protection, 2 when some protection was refused. */
int sh_init(size_t size, size_t minsize)
{
    if (!is_power_of_two(size))
        return 0;
    if (minsize <= sizeof(Free_link))
        minsize = sizeof(Free_link);
    else if (!is_power_of_two(minsize))
        return 0;
    if (size / minsize < 4)
        return 0;

    sh.arena_size = size;
    sh.minsize = minsize;
    sh.bittable_size = (size / minsize) * 2;
    sh.freelist_size = -1;
    for (size_t i = sh.bittable_size; i != 0; i >>= 1)
        sh.freelist_size++;

    sh.freelist = static_cast<char **>(KORVID_zalloc(size_t(sh.freelist_size) * sizeof(char *)));
    sh.bittable = static_cast<unsigned char *>(KORVID_zalloc(sh.bittable_size >> 3));
    sh.bitmalloc = static_cast<unsigned char *>(KORVID_zalloc(sh.bittable_size >> 3));
    if (sh.freelist == nullptr || sh.bittable == nullptr || sh.bitmalloc == nullptr) {
        sh_done();
        return 0;
    }

    long sc = sysconf(_SC_PAGESIZE);
    size_t pgsize = sc < 1 ? 4096 : size_t(sc);
    sh.map_size = pgsize + sh.arena_size + pgsize;
    void *map = mmap(nullptr, sh.map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        sh.map_size = 0;
        sh_done();
        return 0;
    }
    sh.map_result = static_cast<char *>(map);
    sh.arena = sh.map_result + pgsize;
    sh_setbit(sh.arena, 0, sh.bittable);
    sh_add_to_list(&sh.freelist[0], sh.arena);

    int ret = 1;
    if (mprotect(sh.map_result, pgsize, PROT_NONE) < 0)
        ret = 2;
    /* The arena may end inside a page: fence the next whole page. */
    size_t aligned = (pgsize + sh.arena_size + (pgsize - 1)) & ~(pgsize - 1);
    if (mprotect(sh.map_result + aligned, pgsize, PROT_NONE) < 0)
        ret = 2;
    if (lock_arena(sh.arena, sh.arena_size) < 0)
        ret = 2;
    if (madvise(sh.arena, sh.arena_size, MADV_DONTDUMP) < 0)
        ret = 2;
    return ret;
}

} // namespace

namespace kvd {
void secure_heap_cleanup()
{
    CRYPTO_secure_malloc_done();
}
} // namespace kvd

extern "C" {

KORVID_API int CRYPTO_secure_malloc_init(size_t size, size_t minsize)
{
    if (secure_mem_initialized)
        return 0;
    sec_malloc_lock = CRYPTO_THREAD_lock_new();
    if (sec_malloc_lock == nullptr)
        return 0;
    int ret = sh_init(size, minsize);
    if (ret == 0) {
        CRYPTO_THREAD_lock_free(sec_malloc_lock);
        sec_malloc_lock = nullptr;
        return 0;
    }
    secure_mem_initialized = true;
    return ret;
}

KORVID_API int CRYPTO_secure_malloc_done(void)
{
    if (secure_mem_used != 0)
        return 0;
    sh_done();
    secure_mem_initialized = false;
    CRYPTO_THREAD_lock_free(sec_malloc_lock);
    sec_malloc_lock = nullptr;
    return 1;
}

KORVID_API int CRYPTO_secure_malloc_initialized(void)
{
    return secure_mem_initialized ? 1 : 0;
}

KORVID_API size_t CRYPTO_secure_used(void)
{
    return secure_mem_used;
}

KORVID_API int CRYPTO_secure_allocated(const void *ptr)
{
    if (!secure_mem_initialized)
        return 0;
    return within_arena(ptr) ? 1 : 0;
}

KORVID_API size_t CRYPTO_secure_actual_size(void *ptr)
{
    if (!secure_mem_initialized)
        return 0;
    if (!CRYPTO_THREAD_write_lock(sec_malloc_lock))
        return 0;
    size_t actual = sh_actual_size(static_cast<char *>(ptr));
    CRYPTO_THREAD_unlock(sec_malloc_lock);
    return actual;
}

KORVID_API void *CRYPTO_secure_malloc(size_t num, const char *file, int line)
{
    if (!secure_mem_initialized)
        return CRYPTO_malloc(num, file, line);
    if (!CRYPTO_THREAD_write_lock(sec_malloc_lock))
        return nullptr;
    void *ret = sh_malloc(num);
    if (ret != nullptr)
        secure_mem_used += sh_actual_size(static_cast<char *>(ret));
    CRYPTO_THREAD_unlock(sec_malloc_lock);
    return ret;
}

KORVID_API void *CRYPTO_secure_zalloc(size_t num, const char *file, int line)
{
    /* Heap blocks are zero already: freed blocks are wiped and links cleared on hand-out. */
    if (secure_mem_initialized)
        return CRYPTO_secure_malloc(num, file, line);
    return CRYPTO_zalloc(num, file, line);
}

KORVID_API void CRYPTO_secure_free(void *ptr, const char *file, int line)
{
    if (ptr == nullptr)
        return;
    if (!CRYPTO_secure_allocated(ptr)) {
        CRYPTO_free(ptr, file, line);
        return;
    }
    if (!CRYPTO_THREAD_write_lock(sec_malloc_lock))
        return;
    size_t actual = sh_actual_size(static_cast<char *>(ptr));
    KORVID_cleanse(ptr, actual);
    secure_mem_used -= actual;
    sh_free(static_cast<char *>(ptr));
    CRYPTO_THREAD_unlock(sec_malloc_lock);
}

KORVID_API void CRYPTO_secure_clear_free(void *ptr, size_t num, const char *file, int line)
{
    if (ptr == nullptr)
        return;
    if (!CRYPTO_secure_allocated(ptr)) {
        KORVID_cleanse(ptr, num);
        CRYPTO_free(ptr, file, line);
        return;
    }
    CRYPTO_secure_free(ptr, file, line);
}

} // extern "C"
