// SPDX-License-Identifier: Apache-2.0
/*
 * Set-or-push: one call serves a key manager's export (pushing onto a
 * builder) and its parameter query (setting the caller's array).
 */
#include <korvid/stack.h>

#include "crypto/internal/param_build_set.h"

extern "C" {

// If bld is non-null, the value is pushed onto the builder and p is ignored. Otherwise the key is
// looked up in p. A missing key returns 1, so a query that asks for only some keys still succeeds.
int kvd_param_build_set_int(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, int num)
{
    if (bld != nullptr)
        return KVD_PARAM_BLD_push_int(bld, key, num);
    p = KVD_PARAM_locate(p, key);
    return p == nullptr ? 1 : KVD_PARAM_set_int(p, num);
}

int kvd_param_build_set_long(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, long num)
{
    if (bld != nullptr)
        return KVD_PARAM_BLD_push_long(bld, key, num);
    p = KVD_PARAM_locate(p, key);
    return p == nullptr ? 1 : KVD_PARAM_set_long(p, num);
}

int kvd_param_build_set_utf8_string(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, const char *buf)
{
    if (bld != nullptr)
        return KVD_PARAM_BLD_push_utf8_string(bld, key, buf, 0);
    p = KVD_PARAM_locate(p, key);
    return p == nullptr ? 1 : KVD_PARAM_set_utf8_string(p, buf);
}

int kvd_param_build_set_octet_string(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key,
                                     const unsigned char *data, size_t data_len)
{
    if (bld != nullptr)
        return KVD_PARAM_BLD_push_octet_string(bld, key, data, data_len);
    p = KVD_PARAM_locate(p, key);
    return p == nullptr ? 1 : KVD_PARAM_set_octet_string(p, data, data_len);
}

// When setting, the caller's entry must hold at least sz bytes. Its data_size is then cut to sz,
// so KVD_PARAM_set_BN pads to exactly sz. For example, a 64-byte buffer with sz 32 becomes a
// 32-byte entry, and the padded value and return_size are both 32.
int kvd_param_build_set_bn_pad(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, const BIGNUM *bn, size_t sz)
{
    if (bld != nullptr)
        return KVD_PARAM_BLD_push_BN_pad(bld, key, bn, sz);
    p = KVD_PARAM_locate(p, key);
    if (p == nullptr)
        return 1;
    if (p->data_size < sz)
        return 0;
    p->data_size = sz;
    return KVD_PARAM_set_BN(p, bn);
}

int kvd_param_build_set_bn(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, const BIGNUM *bn)
{
    if (bld != nullptr)
        return KVD_PARAM_BLD_push_BN(bld, key, bn);
    p = KVD_PARAM_locate(p, key);
    return p == nullptr ? 1 : KVD_PARAM_set_BN(p, bn);
}

// Pairs names[i] with stack element i and stops at whichever ends first, the stack or the
// null-terminated names. The first failure returns 0, and entries already pushed or set stay as
// they are.
int kvd_param_build_set_multi_key_bn(KVD_PARAM_BLD *bld, KVD_PARAM *params, const char *names[],
                                     const KORVID_SK *stk)
{
    int sz = KORVID_sk_num(stk);
    for (int i = 0; i < sz && names[i] != nullptr; i++) {
        auto *bn = static_cast<const BIGNUM *>(KORVID_sk_value(stk, i));
        if (!kvd_param_build_set_bn(bld, params, names[i], bn))
            return 0;
    }
    return 1;
}

} // extern "C"
