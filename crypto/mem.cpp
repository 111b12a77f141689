// SPDX-License-Identifier: Apache-2.0
/*
 * Allocation through replaceable hooks, wiping and constant-time comparison.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/err.h"

namespace {

constinit CRYPTO_malloc_fn malloc_impl = CRYPTO_malloc;
constinit CRYPTO_realloc_fn realloc_impl = CRYPTO_realloc;
constinit CRYPTO_free_fn free_impl = CRYPTO_free;
/*
 * Closed at the first real allocation: hooks swapped after that would free
 * blocks they never made. Any thread's first allocation may close it.
 */
constinit std::atomic<bool> allow_customize = true;

} // namespace

extern "C" {

KORVID_API int CRYPTO_set_mem_functions(CRYPTO_malloc_fn m, CRYPTO_realloc_fn r, CRYPTO_free_fn f)
{
    if (!allow_customize.load(std::memory_order_relaxed))
        return 0;
    if (m != nullptr)
        malloc_impl = m;
    if (r != nullptr)
        realloc_impl = r;
    if (f != nullptr)
        free_impl = f;
    return 1;
}

KORVID_API void CRYPTO_get_mem_functions(CRYPTO_malloc_fn *m, CRYPTO_realloc_fn *r, CRYPTO_free_fn *f)
{
    if (m != nullptr)
        *m = malloc_impl;
    if (r != nullptr)
        *r = realloc_impl;
    if (f != nullptr)
        *f = free_impl;
}

KORVID_API void *CRYPTO_malloc(size_t num, const char *file, int line)
{
    if (malloc_impl != CRYPTO_malloc)
        return malloc_impl(num, file, line);
    if (num == 0)
        return nullptr;
    void *ret = std::malloc(num);
    if (ret != nullptr && allow_customize.load(std::memory_order_relaxed))
        allow_customize.store(false, std::memory_order_relaxed);
    return ret;
}

KORVID_API void *CRYPTO_zalloc(size_t num, const char *file, int line)
{
    void *ret = CRYPTO_malloc(num, file, line);
    if (ret != nullptr)
        std::memset(ret, 0, num);
    return ret;
}

KORVID_API void *CRYPTO_realloc(void *str, size_t num, const char *file, int line)
{
    if (realloc_impl != CRYPTO_realloc)
        return realloc_impl(str, num, file, line);
    if (str == nullptr)
        return CRYPTO_malloc(num, file, line);
    if (num == 0) {
        CRYPTO_free(str, file, line);
        return nullptr;
    }
    return std::realloc(str, num);
}

KORVID_API void *CRYPTO_clear_realloc(void *str, size_t old_len, size_t num, const char *file, int line)
{
    if (str == nullptr)
        return CRYPTO_malloc(num, file, line);
    if (num == 0) {
        CRYPTO_clear_free(str, old_len, file, line);
        return nullptr;
    }
    /* Shrinking in place keeps the secret bytes from ever being copied. */
    if (num < old_len) {
        KORVID_cleanse(static_cast<char *>(str) + num, old_len - num);
        return str;
    }
    void *ret = CRYPTO_malloc(num, file, line);
    if (ret != nullptr) {
        std::memcpy(ret, str, old_len);
        CRYPTO_clear_free(str, old_len, file, line);
    }
    return ret;
}

KORVID_API void CRYPTO_free(void *str, const char *file, int line)
{
    if (free_impl != CRYPTO_free) {
        free_impl(str, file, line);
        return;
    }
    std::free(str);
}

KORVID_API void CRYPTO_clear_free(void *str, size_t num, const char *file, int line)
{
    if (str == nullptr)
        return;
    if (num != 0)
        KORVID_cleanse(str, num);
    CRYPTO_free(str, file, line);
}

KORVID_API char *CRYPTO_strdup(const char *str, const char *file, int line)
{
    if (str == nullptr)
        return nullptr;
    size_t len = std::strlen(str) + 1;
    char *ret = static_cast<char *>(CRYPTO_malloc(len, file, line));
    if (ret != nullptr)
        std::memcpy(ret, str, len);
    return ret;
}

KORVID_API char *CRYPTO_strndup(const char *str, size_t s, const char *file, int line)
{
    if (str == nullptr)
        return nullptr;
    size_t len = KORVID_strnlen(str, s);
    char *ret = static_cast<char *>(CRYPTO_malloc(len + 1, file, line));
    if (ret != nullptr) {
        std::memcpy(ret, str, len);
        ret[len] = '\0';
    }
    return ret;
}

KORVID_API void *CRYPTO_memdup(const void *data, size_t siz, const char *file, int line)
{
    if (data == nullptr || siz >= 2147483647)
        return nullptr;
    void *ret = CRYPTO_malloc(siz, file, line);
    if (ret == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    return std::memcpy(ret, data, siz);
}

/*
 * The asm statement takes the pointer and clobbers memory, so the compiler
 * must assume the zeroed bytes are read afterwards and cannot drop the
 * memset as a dead store, even when the buffer is freed right after.
 */
KORVID_API void KORVID_cleanse(void *ptr, size_t len)
{
    if (ptr == nullptr || len == 0)
        return;
    std::memset(ptr, 0, len);
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

KORVID_API int CRYPTO_memcmp(const void *in_a, const void *in_b, size_t len)
{
    const volatile unsigned char *a = static_cast<const volatile unsigned char *>(in_a);
    const volatile unsigned char *b = static_cast<const volatile unsigned char *>(in_b);
    unsigned char x = 0;
    for (size_t i = 0; i < len; i++)
        x |= a[i] ^ b[i];
    /* 1 for any non-zero x, without a branch on it. */
    return static_cast<int>((static_cast<unsigned int>(x) + 0xFFu) >> 8);
}

} // extern "C"
