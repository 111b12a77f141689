// SPDX-License-Identifier: Apache-2.0
/*
 * The parameter builder. Pushes only record what to write and how many
 * 8-byte blocks it needs; KVD_PARAM_BLD_to_param lays the array and all its
 * values out in one ordinary block, and the secret ones in one secure block.
 */
#include <climits>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/param_build.h>
#include <korvid/params.h>
#include <korvid/stack.h>

#include "crypto/internal/err.h"
#include "crypto/internal/param_build_set.h"

// Running totals, in 8-byte blocks, of the ordinary and the secure value space needed, with the
// pending entries in push order. Both are reset after a successful KVD_PARAM_BLD_to_param.
struct kvd_param_bld_st {
    size_t total_blocks;
    size_t secure_blocks;
    KORVID_SK *params; /* of Pending */
};

namespace {

// Only pointers to key, string and bn are stored. These must stay valid until
// KVD_PARAM_BLD_to_param, and key must stay valid as long as the array, which points to it.
struct Pending {
    const char *key;
    int type;
    int secure;
    size_t size;
    // Space reserved for the value in the finished layout, in 8-byte blocks. Sizing in whole
    // blocks keeps every value 8-byte aligned.
    size_t alloc_blocks;
    const BIGNUM *bn;
    const void *string;
    // Holds a pushed number inline. It starts zeroed, because the entry comes from zalloc.
    union {
        uint64_t u;
        int64_t i;
        double d;
        unsigned char bytes[8];
    } num;
};

void free_pending(void *p)
{
    /* Numbers are copied inline and may be secret. */
    KORVID_clear_free(p, sizeof(Pending));
}

// Pops the entries rather than freeing the stack, so the builder can take new pushes.
void free_all_pending(KVD_PARAM_BLD *bld)
{
    void *p;
    while ((p = KORVID_sk_pop(bld->params)) != nullptr)
        free_pending(p);
}

Pending *param_push(KVD_PARAM_BLD *bld, const char *key, size_t size, size_t alloc, int type, bool secure)
{
    auto *pd = static_cast<Pending *>(KORVID_zalloc(sizeof(Pending)));
    if (pd == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    pd->key = key;
    pd->type = type;
    pd->size = size;
    pd->alloc_blocks = kvd_param_bytes_to_blocks(alloc);
    pd->secure = secure ? 1 : 0;
    // A result of zero or less means the push failed. The entry is then freed and the totals are
    // left unchanged.
    if (KORVID_sk_push(bld->params, pd) <= 0) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        free_pending(pd);
        return nullptr;
    }
    // The value's blocks count toward whichever layout block it will be placed in.
    if (secure)
        bld->secure_blocks += pd->alloc_blocks;
    else
        bld->total_blocks += pd->alloc_blocks;
    return pd;
}

template <class T>
int push_num(KVD_PARAM_BLD *bld, const char *key, T num, int type)
{
    static_assert(sizeof(T) <= 8);
    // For example, an int gives size 4, which rounds up to 1 block.
    Pending *pd = param_push(bld, key, sizeof(T), sizeof(T), type, false);
    if (pd == nullptr)
        return 0;
    std::memcpy(pd->num.bytes, &num, sizeof(T));
    return 1;
}

/*
 * Strings and octets: a UTF-8 length of 0 means strlen. The string forms
 * reserve their bytes (plus a terminator for UTF-8) and follow their source
 * into the secure heap; the pointer forms reserve only the pointer.
 */
int push_bytes(KVD_PARAM_BLD *bld, const char *key, const void *buf, size_t bsize, int type)
{
    bool utf8 = type == KVD_PARAM_UTF8_STRING || type == KVD_PARAM_UTF8_PTR;
    // The strlen substitution applies only to UTF-8 with a non-null buffer. A zero size for an
    // octet string stays zero.
    if (utf8 && bsize == 0 && buf != nullptr)
        bsize = std::strlen(static_cast<const char *>(buf));
    // The size must fit in an int.
    if (bsize > size_t(INT_MAX)) {
        KVD_RAISE(ERR_LIB_CRYPTO, CRYPTO_R_STRING_TOO_LONG);
        return 0;
    }
    bool is_pointer = type == KVD_PARAM_UTF8_PTR || type == KVD_PARAM_OCTET_PTR;
    // Pointer forms reserve only a pointer. UTF-8 adds a terminator, so "abc" reserves 4 bytes (1
    // block) and an 8-byte string reserves 9 bytes (2 blocks).
    size_t alloc = is_pointer ? sizeof(buf) : bsize + (utf8 ? 1 : 0);
    // Secrecy follows where the source lives. Pointer forms never go to the secure block.
    bool secure = !is_pointer && buf != nullptr && CRYPTO_secure_allocated(buf);
    Pending *pd = param_push(bld, key, bsize, alloc, type, secure);
    if (pd == nullptr)
        return 0;
    pd->string = buf;
    return 1;
}

/* Writes one pending entry's value at its place in the finished array. */
void fill_value(const Pending *pd, KVD_PARAM *param)
{
    auto *data = static_cast<unsigned char *>(param->data);
    if (pd->bn != nullptr) {
        // Pads the number to the pushed size, in native byte order.
        BN_bn2nativepad(pd->bn, data, int(pd->size));
    } else if (pd->type == KVD_PARAM_OCTET_PTR || pd->type == KVD_PARAM_UTF8_PTR) {
        // The array receives the caller's pointer, so that buffer must outlive the array.
        std::memcpy(data, &pd->string, sizeof(pd->string));
    } else if (pd->type == KVD_PARAM_OCTET_STRING || pd->type == KVD_PARAM_UTF8_STRING) {
        if (pd->string != nullptr)
            std::memcpy(data, pd->string, pd->size);
        else
            std::memset(data, 0, pd->size);
        if (pd->type == KVD_PARAM_UTF8_STRING)
            data[pd->size] = '\0';
    } else if (pd->size > sizeof(pd->num)) {
        std::memset(data, 0, pd->size);
    } else if (pd->size > 0) {
        std::memcpy(data, pd->num.bytes, pd->size);
    }
}

} // namespace

extern "C" {

KORVID_API KVD_PARAM_BLD *KVD_PARAM_BLD_new(void)
{
    auto *r = static_cast<KVD_PARAM_BLD *>(KORVID_zalloc(sizeof(KVD_PARAM_BLD)));
    if (r == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    r->params = KORVID_sk_new_null();
    if (r->params == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        KORVID_free(r);
        return nullptr;
    }
    return r;
}

KORVID_API void KVD_PARAM_BLD_free(KVD_PARAM_BLD *bld)
{
    if (bld == nullptr)
        return;
    // Each entry is cleared before it is freed.
    KORVID_sk_pop_free(bld->params, free_pending);
    KORVID_free(bld);
}

KORVID_API int KVD_PARAM_BLD_push_int(KVD_PARAM_BLD *bld, const char *key, int num)
{
    return push_num(bld, key, num, KVD_PARAM_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_uint(KVD_PARAM_BLD *bld, const char *key, unsigned int num)
{
    return push_num(bld, key, num, KVD_PARAM_UNSIGNED_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_long(KVD_PARAM_BLD *bld, const char *key, long int num)
{
    return push_num(bld, key, num, KVD_PARAM_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_ulong(KVD_PARAM_BLD *bld, const char *key, unsigned long int num)
{
    return push_num(bld, key, num, KVD_PARAM_UNSIGNED_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_int32(KVD_PARAM_BLD *bld, const char *key, int32_t num)
{
    return push_num(bld, key, num, KVD_PARAM_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_uint32(KVD_PARAM_BLD *bld, const char *key, uint32_t num)
{
    return push_num(bld, key, num, KVD_PARAM_UNSIGNED_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_int64(KVD_PARAM_BLD *bld, const char *key, int64_t num)
{
    return push_num(bld, key, num, KVD_PARAM_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_uint64(KVD_PARAM_BLD *bld, const char *key, uint64_t num)
{
    return push_num(bld, key, num, KVD_PARAM_UNSIGNED_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_size_t(KVD_PARAM_BLD *bld, const char *key, size_t num)
{
    return push_num(bld, key, num, KVD_PARAM_UNSIGNED_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_time_t(KVD_PARAM_BLD *bld, const char *key, time_t num)
{
    return push_num(bld, key, num, KVD_PARAM_INTEGER);
}

KORVID_API int KVD_PARAM_BLD_push_double(KVD_PARAM_BLD *bld, const char *key, double num)
{
    return push_num(bld, key, num, KVD_PARAM_REAL);
}

KORVID_API int KVD_PARAM_BLD_push_BN(KVD_PARAM_BLD *bld, const char *key, const BIGNUM *bn)
{
    // A null BIGNUM pushes a zero-length value.
    return KVD_PARAM_BLD_push_BN_pad(bld, key, bn, bn == nullptr ? 0 : size_t(BN_num_bytes(bn)));
}

KORVID_API int KVD_PARAM_BLD_push_BN_pad(KVD_PARAM_BLD *bld, const char *key, const BIGNUM *bn, size_t sz)
{
    bool secure = false;
    if (bn != nullptr) {
        int n = BN_num_bytes(bn);
        if (n < 0) {
            KVD_RAISE(ERR_LIB_CRYPTO, CRYPTO_R_ZERO_LENGTH_NUMBER);
            return 0;
        }
        // The padded size must hold every byte of the number.
        if (sz < size_t(n)) {
            KVD_RAISE(ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
            return 0;
        }
        // The value goes to the secure block only when the BIGNUM carries the secure flag.
        secure = BN_get_flags(bn, BN_BIT_SECURE) == BN_BIT_SECURE;
    }
    Pending *pd = param_push(bld, key, sz, sz, KVD_PARAM_UNSIGNED_INTEGER, secure);
    if (pd == nullptr)
        return 0;
    pd->bn = bn;
    return 1;
}

KORVID_API int KVD_PARAM_BLD_push_utf8_string(KVD_PARAM_BLD *bld, const char *key, const char *buf,
                                              size_t bsize)
{
    return push_bytes(bld, key, buf, bsize, KVD_PARAM_UTF8_STRING);
}

KORVID_API int KVD_PARAM_BLD_push_utf8_ptr(KVD_PARAM_BLD *bld, const char *key, char *buf, size_t bsize)
{
    return push_bytes(bld, key, buf, bsize, KVD_PARAM_UTF8_PTR);
}

KORVID_API int KVD_PARAM_BLD_push_octet_string(KVD_PARAM_BLD *bld, const char *key, const void *buf,
                                               size_t bsize)
{
    return push_bytes(bld, key, buf, bsize, KVD_PARAM_OCTET_STRING);
}

KORVID_API int KVD_PARAM_BLD_push_octet_ptr(KVD_PARAM_BLD *bld, const char *key, void *buf, size_t bsize)
{
    return push_bytes(bld, key, buf, bsize, KVD_PARAM_OCTET_PTR);
}

KORVID_API KVD_PARAM *KVD_PARAM_BLD_to_param(KVD_PARAM_BLD *bld)
{
    int num = KORVID_sk_num(bld->params);
    size_t secure_bytes = bld->secure_blocks * 8;
    void *secure = nullptr;
    // On either allocation failure the pending entries are kept, so a retry can still build them.
    if (secure_bytes > 0) {
        secure = KORVID_secure_zalloc(secure_bytes);
        if (secure == nullptr) {
            KVD_RAISE(ERR_LIB_CRYPTO, CRYPTO_R_SECURE_MALLOC_FAILURE);
            return nullptr;
        }
    }
    // Adds one slot for the terminator. For example, 3 entries reserve room for 4 KVD_PARAM.
    size_t param_blocks = kvd_param_bytes_to_blocks((size_t(num) + 1) * sizeof(KVD_PARAM));
    // Ordinary values follow the array in the same allocation, so freeing the array frees them
    // too.
    size_t total_bytes = (param_blocks + bld->total_blocks) * 8;
    auto *params = static_cast<KVD_PARAM *>(KORVID_zalloc(total_bytes));
    if (params == nullptr) {
        KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
        KORVID_secure_clear_free(secure, secure_bytes);
        return nullptr;
    }

    auto *next_normal = reinterpret_cast<unsigned char *>(params) + param_blocks * 8;
    auto *next_secure = static_cast<unsigned char *>(secure);
    for (int i = 0; i < num; i++) {
        auto *pd = static_cast<const Pending *>(KORVID_sk_value(bld->params, i));
        KVD_PARAM *param = &params[i];
        param->key = pd->key;
        param->data_type = unsigned(pd->type);
        param->data_size = pd->size;
        param->return_size = KVD_PARAM_UNMODIFIED;
        // Selects the cursor of the block this value belongs to. Advancing the reference moves
        // that cursor.
        unsigned char *&next = pd->secure ? next_secure : next_normal;
        param->data = next;
        next += pd->alloc_blocks * 8;
        fill_value(pd, param);
    }
    // The terminator records the secure block, so it can be found from the array.
    kvd_param_set_secure_block(&params[num], secure, secure_bytes);
    // The terminator's return_size carries the size of the ordinary block.
    params[num].return_size = total_bytes;

    // The builder is emptied and its totals reset, so it can be reused.
    free_all_pending(bld);
    bld->total_blocks = 0;
    bld->secure_blocks = 0;
    return params;
}

} // extern "C"
