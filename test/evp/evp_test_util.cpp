// SPDX-License-Identifier: Apache-2.0
#include "evp/evp_test_util.h"

#include <gtest/gtest.h>

namespace kvd_test {

namespace {

/*
 * Freed at exit, before the library's own teardown (which was registered
 * first). The providers are unloaded first: freeing a context that still
 * has "legacy" loaded leaks the child context that provider runs in.
 */
struct LibCtxHolder {
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    KVD_PROVIDER *deflt = KVD_PROVIDER_load(ctx, "default");
    KVD_PROVIDER *legacy = KVD_PROVIDER_load(ctx, "legacy");
    LibCtxHolder()
    {
        EXPECT_NE(deflt, nullptr);
        EXPECT_NE(legacy, nullptr);
    }
    ~LibCtxHolder()
    {
        KVD_PROVIDER_unload(legacy);
        KVD_PROVIDER_unload(deflt);
        KVD_LIB_CTX_free(ctx);
    }
};

} // namespace

KVD_LIB_CTX *evp_test_libctx()
{
    static LibCtxHolder holder;
    return holder.ctx;
}

Bytes evp_digest(const EVP_MD *md, const Bytes &msg, size_t outlen)
{
    Bytes out(outlen > EVP_MAX_MD_SIZE ? outlen : EVP_MAX_MD_SIZE);
    if ((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0) {
        MdCtx c;
        if (!EVP_DigestInit_ex(c.ctx, md, nullptr) || !EVP_DigestUpdate(c.ctx, msg.data(), msg.size())
            || !EVP_DigestFinalXOF(c.ctx, out.data(), outlen))
            return {};
        out.resize(outlen);
        return out;
    }
    unsigned int len = 0;
    if (!EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr))
        return {};
    out.resize(len);
    return out;
}

Bytes pattern_bytes(size_t len, uint32_t seed)
{
    Bytes b(len);
    for (size_t i = 0; i < len; i++)
        b[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 8));
    return b;
}

} // namespace kvd_test
