// SPDX-License-Identifier: Apache-2.0
/*
 * BUF_MEM, the growable byte buffer. It grows by a third more than asked,
 * so a run of small appends reallocates rarely.
 */
#include <cstring>

#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"

namespace {

/* Blocks of buffers flagged BUF_MEM_FLAG_SECURE come from the secure heap (which falls back to the ordinary one). */
void *secure_malloc(size_t num, const char *file, int line)
{
    return CRYPTO_secure_malloc(num, file, line);
}

void secure_clear_free(void *ptr, size_t num, const char *file, int line)
{
    CRYPTO_secure_clear_free(ptr, num, file, line);
}

/* Past this, the grown size (len + 3) / 3 * 4 would not fit in 31 bits. */
constexpr size_t limit_before_expansion = 0x5FFFFFFC;

/* A new secure block of n bytes holding the bytes in use; the old block is wiped and released. */
char *secure_realloc(BUF_MEM *str, size_t n)
{
    auto *ret = static_cast<char *>(secure_malloc(n, KORVID_FILE, KORVID_LINE));
    if (ret != nullptr && str->data != nullptr) {
        std::memcpy(ret, str->data, str->length);
        secure_clear_free(str->data, str->max, KORVID_FILE, KORVID_LINE);
    }
    return ret;
}

/*
 * Both grow functions; clean zeroes what a shrink leaves behind and selects
 * the reallocation that never leaves the old contents in freed memory.
 */
size_t grow(BUF_MEM *str, size_t len, bool clean, const char *fn)
{
    if (len <= str->length) {
        if (clean && str->data != nullptr)
            std::memset(&str->data[len], 0, str->length - len);
        str->length = len;
        return len;
    }
    if (len <= str->max) {
        std::memset(&str->data[str->length], 0, len - str->length);
        str->length = len;
        return len;
    }
    if (len > limit_before_expansion) {
        KVD_RAISE_FN(ERR_LIB_BUF, ERR_R_MALLOC_FAILURE, fn);
        return 0;
    }
    size_t n = (len + 3) / 3 * 4;
    char *ret;
    if ((str->flags & BUF_MEM_FLAG_SECURE) != 0)
        ret = secure_realloc(str, n);
    else if (clean)
        ret = static_cast<char *>(KORVID_clear_realloc(str->data, str->max, n));
    else
        ret = static_cast<char *>(KORVID_realloc(str->data, n));
    if (ret == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BUF, ERR_R_MALLOC_FAILURE, fn);
        return 0;
    }
    str->data = ret;
    str->max = n;
    std::memset(&str->data[str->length], 0, len - str->length);
    str->length = len;
    return len;
}

} // namespace

extern "C" {

KORVID_API BUF_MEM *BUF_MEM_new_ex(unsigned long flags)
{
    BUF_MEM *ret = BUF_MEM_new();
    if (ret != nullptr)
        ret->flags = flags;
    return ret;
}

KORVID_API BUF_MEM *BUF_MEM_new(void)
{
    auto *ret = static_cast<BUF_MEM *>(KORVID_zalloc(sizeof(BUF_MEM)));
    if (ret == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BUF, ERR_R_MALLOC_FAILURE, "BUF_MEM_new");
        return nullptr;
    }
    return ret;
}

KORVID_API void BUF_MEM_free(BUF_MEM *a)
{
    if (a == nullptr)
        return;
    if (a->data != nullptr) {
        if ((a->flags & BUF_MEM_FLAG_SECURE) != 0)
            secure_clear_free(a->data, a->max, KORVID_FILE, KORVID_LINE);
        else
            KORVID_clear_free(a->data, a->max);
    }
    KORVID_free(a);
}

KORVID_API size_t BUF_MEM_grow(BUF_MEM *str, size_t len)
{
    return grow(str, len, false, "BUF_MEM_grow");
}

KORVID_API size_t BUF_MEM_grow_clean(BUF_MEM *str, size_t len)
{
    return grow(str, len, true, "BUF_MEM_grow_clean");
}

KORVID_API void BUF_reverse(unsigned char *out, const unsigned char *in, size_t size)
{
    if (in != nullptr) {
        for (size_t i = 0; i < size; i++)
            out[i] = in[size - 1 - i];
        return;
    }
    for (size_t i = 0; i < size / 2; i++) {
        unsigned char c = out[i];
        out[i] = out[size - 1 - i];
        out[size - 1 - i] = c;
    }
}

} // extern "C"
