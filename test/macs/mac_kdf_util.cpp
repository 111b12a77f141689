// SPDX-License-Identifier: Apache-2.0
#include "macs/mac_kdf_util.h"

#include <gtest/gtest.h>

#include <korvid/err.h>

namespace kvd_test {

Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

std::string digest_name(const std::string &acvp)
{
    // Maps the name "SHA-1" to "SHA1" and passes every other name through unchanged.
    if (acvp == "SHA-1")
        return "SHA1";
    return acvp;
}

// Runs fetch, new context, init, update and final, and returns the tag. On any failure it records
// a non-fatal test failure and returns an empty buffer.
Bytes mac(const char *name, Params params, const Bytes &key, const Bytes &msg)
{
    EVP_MAC *m = EVP_MAC_fetch(nullptr, name, nullptr);
    EVP_MAC_CTX *ctx = m != nullptr ? EVP_MAC_CTX_new(m) : nullptr;
    // 512 bytes is the largest output accepted; a MAC configured for more would fail the final
    // call.
    Bytes out(512);
    size_t outl = 0;
    /* An empty key is still a key: a null pointer would mean "none given". */
    static const unsigned char empty = 0;
    // Short-circuiting stops at the first step that fails. A failed fetch leaves ctx null, so init
    // is never reached.
    bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), params.get())
              && EVP_MAC_update(ctx, msg.data(), msg.size())
              && EVP_MAC_final(ctx, out.data(), &outl, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    EXPECT_TRUE(ok) << name;
    out.resize(ok ? outl : 0);
    return out;
}

Bytes kdf(const char *name, Params params, size_t outlen)
{
    EVP_KDF *k = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX *ctx = k != nullptr ? EVP_KDF_CTX_new(k) : nullptr;
    Bytes out(outlen);
    bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params.get()) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(k);
    // Each queued error is reported as a test failure. Printing the errors removes them from the
    // queue.
    if (!ok) {
        ERR_print_errors_cb(
            [](const char *str, size_t, void *) {
                ADD_FAILURE() << str;
                return 1;
            },
            nullptr);
        out.clear();
    }
    return out;
}

bool kdf_fails(const char *name, Params params, size_t outlen, int *reason)
{
    // Clearing first means the reason read afterwards comes from this derive, or is 0 if nothing
    // was queued.
    ERR_clear_error();
    EVP_KDF *k = EVP_KDF_fetch(nullptr, name, nullptr);
    EVP_KDF_CTX *ctx = k != nullptr ? EVP_KDF_CTX_new(k) : nullptr;
    Bytes out(outlen);
    bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params.get()) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(k);
    if (reason != nullptr)
        *reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    return !ok;
}

} // namespace kvd_test
