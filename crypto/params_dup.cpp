// SPDX-License-Identifier: Apache-2.0
/*
 * Whole parameter arrays: deep duplication into one block (plus one secure
 * block for values that live in the secure heap), shallow merging, release.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/params.h>

#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/internal/param_build_set.h"

namespace {

/* Neither input may contribute more entries than this to a merge. */
constexpr size_t merge_list_max = 128;

enum Area { normal_area = 0, secure_area = 1 };

bool is_pointer_type(unsigned int type)
{
    return type == KVD_PARAM_UTF8_PTR || type == KVD_PARAM_OCTET_PTR;
}

/* Bytes a duplicate reserves for p's value: the stored pointer, or the data and a terminator. */
size_t value_size(const KVD_PARAM *p)
{
    if (is_pointer_type(p->data_type))
        return sizeof(void *);
    return p->data_size + (p->data_type == KVD_PARAM_UTF8_STRING ? 1 : 0);
}

void *param_buf_alloc(size_t bytes, bool secure)
{
    void *p = secure ? KORVID_secure_zalloc(bytes) : KORVID_zalloc(bytes);
    if (p == nullptr) {
        if (secure)
            KVD_RAISE_FN(ERR_LIB_CRYPTO, CRYPTO_R_SECURE_MALLOC_FAILURE, "kvd_param_buf_alloc");
        else
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "kvd_param_buf_alloc");
    }
    return p;
}

int compare_keys(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = kvd_tolower(static_cast<unsigned char>(*a));
        int cb = kvd_tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

/* Insertion sort: stable, allocation-free, and the lists are short. */
void sort_by_key(const KVD_PARAM **list, size_t n)
{
    for (size_t i = 1; i < n; i++) {
        const KVD_PARAM *v = list[i];
        size_t j = i;
        for (; j > 0 && compare_keys(list[j - 1]->key, v->key) > 0; j--)
            list[j] = list[j - 1];
        list[j] = v;
    }
}

/* Collects the entries of p; false when there are more than the merge takes. */
bool collect(const KVD_PARAM *p, const KVD_PARAM **list, size_t *n)
{
    *n = 0;
    for (; p != nullptr && p->key != nullptr; p++) {
        if (*n == merge_list_max)
            return false;
        list[(*n)++] = p;
    }
    return true;
}

} // namespace

extern "C" {

size_t kvd_param_bytes_to_blocks(size_t bytes)
{
    return (bytes + 7) / 8;
}

void kvd_param_set_secure_block(KVD_PARAM *last, void *secure_buffer, size_t secure_buffer_sz)
{
    *last = KVD_PARAM_construct_end();
    last->data_type = KVD_PARAM_ALLOCATED_END;
    last->data = secure_buffer;
    last->data_size = secure_buffer_sz;
}

KORVID_API KVD_PARAM *KVD_PARAM_dup(const KVD_PARAM *src)
{
    if (src == nullptr)
        return nullptr;

    size_t blocks[2] = {0, 0};
    size_t count = 1; /* the terminator */
    for (const KVD_PARAM *p = src; p->key != nullptr; p++) {
        count++;
        /* An entry without data (a size query) is copied as a descriptor only. */
        if (p->data == nullptr)
            continue;
        Area a = CRYPTO_secure_allocated(p->data) ? secure_area : normal_area;
        blocks[a] += kvd_param_bytes_to_blocks(value_size(p));
    }

    size_t param_blocks = kvd_param_bytes_to_blocks(count * sizeof(KVD_PARAM));
    size_t normal_bytes = (param_blocks + blocks[normal_area]) * 8;
    size_t secure_bytes = blocks[secure_area] * 8;
    auto *dst = static_cast<KVD_PARAM *>(param_buf_alloc(normal_bytes, false));
    if (dst == nullptr)
        return nullptr;
    void *secure = nullptr;
    if (secure_bytes != 0) {
        secure = param_buf_alloc(secure_bytes, true);
        if (secure == nullptr) {
            KORVID_free(dst);
            return nullptr;
        }
    }

    unsigned char *next[2] = {reinterpret_cast<unsigned char *>(dst) + param_blocks * 8,
                              static_cast<unsigned char *>(secure)};
    KVD_PARAM *out = dst;
    for (const KVD_PARAM *p = src; p->key != nullptr; p++, out++) {
        *out = *p;
        if (p->data == nullptr)
            continue;
        Area a = CRYPTO_secure_allocated(p->data) ? secure_area : normal_area;
        out->data = next[a];
        /* Strings keep the terminator the zeroed block already holds. */
        std::memcpy(out->data, p->data, is_pointer_type(p->data_type) ? sizeof(void *) : p->data_size);
        next[a] += kvd_param_bytes_to_blocks(value_size(p)) * 8;
    }
    kvd_param_set_secure_block(out, secure, secure_bytes);
    out->return_size = normal_bytes;
    return dst;
}

KORVID_API KVD_PARAM *KVD_PARAM_merge(const KVD_PARAM *p1, const KVD_PARAM *p2)
{
    if (p1 == nullptr && p2 == nullptr)
        return nullptr;

    const KVD_PARAM *list1[merge_list_max], *list2[merge_list_max];
    size_t n1, n2;
    /* Dropping the surplus would hand back a silently incomplete array. */
    if (!collect(p1, list1, &n1) || !collect(p2, list2, &n2)) {
        KVD_RAISE(ERR_LIB_CRYPTO, CRYPTO_R_TOO_MANY_RECORDS);
        return nullptr;
    }
    if (n1 == 0 && n2 == 0)
        return nullptr;
    sort_by_key(list1, n1);
    sort_by_key(list2, n2);

    auto *params = static_cast<KVD_PARAM *>(KORVID_zalloc((n1 + n2 + 1) * sizeof(KVD_PARAM)));
    if (params == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "KVD_PARAM_merge");
        return nullptr;
    }
    size_t i = 0, j = 0, k = 0;
    while (i < n1 && j < n2) {
        int diff = compare_keys(list1[i]->key, list2[j]->key);
        if (diff == 0) {
            /* The second array overrides the first. */
            params[k++] = *list2[j++];
            i++;
        } else if (diff < 0) {
            params[k++] = *list1[i++];
        } else {
            params[k++] = *list2[j++];
        }
    }
    while (i < n1)
        params[k++] = *list1[i++];
    while (j < n2)
        params[k++] = *list2[j++];
    return params;
}

KORVID_API void KVD_PARAM_free(KVD_PARAM *params)
{
    if (params == nullptr)
        return;
    KVD_PARAM *p = params;
    while (p->key != nullptr)
        p++;
    size_t bytes = size_t(p - params + 1) * sizeof(KVD_PARAM);
    if (p->data_type == KVD_PARAM_ALLOCATED_END) {
        KORVID_secure_clear_free(p->data, p->data_size);
        if (p->return_size > bytes)
            bytes = p->return_size;
    }
    /* Values in the ordinary block may be secrets too when the secure heap is off. */
    KORVID_clear_free(params, bytes);
}

} // extern "C"
