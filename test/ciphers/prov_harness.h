// SPDX-License-Identifier: Apache-2.0
/*
 * The default provider's ciphers driven through their dispatch tables, as the cipher interface
 * drives them: find an implementation by any of its names, then init, update, final and
 * parameters on a context that frees itself.
 */
#ifndef KORVID_TEST_CIPHERS_PROV_HARNESS_H
#define KORVID_TEST_CIPHERS_PROV_HARNESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <korvid/core_dispatch.h>
#include <korvid/params.h>

#include "support/engines.h"

namespace prov_test {

using Bytes = std::vector<uint8_t>;

struct Cipher {
    std::string names;
    void *provctx = nullptr;
    KVD_FUNC_cipher_newctx_fn *newctx = nullptr;
    KVD_FUNC_cipher_encrypt_init_fn *einit = nullptr;
    KVD_FUNC_cipher_decrypt_init_fn *dinit = nullptr;
    KVD_FUNC_cipher_update_fn *update = nullptr;
    KVD_FUNC_cipher_final_fn *final = nullptr;
    KVD_FUNC_cipher_cipher_fn *cipher = nullptr;
    KVD_FUNC_cipher_freectx_fn *freectx = nullptr;
    KVD_FUNC_cipher_dupctx_fn *dupctx = nullptr;
    KVD_FUNC_cipher_get_params_fn *get_params = nullptr;
    KVD_FUNC_cipher_get_ctx_params_fn *get_ctx_params = nullptr;
    KVD_FUNC_cipher_set_ctx_params_fn *set_ctx_params = nullptr;

    /* The implementation answering to name in the default provider; null when there is none. */
    static const Cipher *find(const std::string &name);
    /* Every name of every cipher the default provider lists. */
    static std::vector<std::string> all_names();

    size_t size_param(const char *key) const;
};

class Ctx {
public:
    explicit Ctx(const Cipher *c);
    Ctx(const Cipher *c, void *raw) : c_(c), ctx_(raw) {}
    ~Ctx();
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;

    bool init(bool enc, const Bytes *key, const Bytes *iv, const KVD_PARAM *params = nullptr);
    /* Update with an output room of in + 16 (null out: AAD); the written bytes are appended to out. */
    bool update(const Bytes &in, Bytes *out);
    bool update_raw(unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in, size_t inl);
    bool final(Bytes *out);
    bool set_size(const char *key, size_t v);
    bool set_uint(const char *key, unsigned int v);
    bool set_octets(const char *key, const Bytes &v);
    /* A null-data octet parameter: announces a length only. */
    bool set_octets_len(const char *key, size_t len);
    bool set_utf8(const char *key, const char *v);
    std::optional<Bytes> get_octets(const char *key, size_t size);
    std::optional<size_t> get_size(const char *key);
    void *raw() const { return ctx_; }
    Ctx dup() const;

private:
    const Cipher *c_;
    void *ctx_;
};

/* Whole message in the given pieces (empty: one call), then final; nullopt on any failure. */
std::optional<Bytes> crypt(const Cipher *c, bool enc, const Bytes &key, const Bytes *iv, const Bytes &in,
                           const std::vector<size_t> &pieces = {});

/* The reason code of the newest queued error, 0 when none; the queue is cleared. */
int last_reason();

Bytes random_bytes(size_t n);

/* The AES engines to run each case with: the detected choice, then each one present alone. */
std::vector<kvd_test::Engine> aes_engines();

/* The choice of e for the scope's lifetime; supported() is false when this processor lacks it. */
class Aes_engine_scope {
public:
    explicit Aes_engine_scope(const kvd_test::Engine &e);
    bool supported() const { return scope_ == nullptr || scope_->supported(); }
    ~Aes_engine_scope();
    Aes_engine_scope(const Aes_engine_scope &) = delete;
    Aes_engine_scope &operator=(const Aes_engine_scope &) = delete;

private:
    kvd_test::Engine_scope *scope_ = nullptr;
};

#define PROV_AES_ENGINE_SCOPE(var, engine)                                                                   \
    ::prov_test::Aes_engine_scope var(engine);                                                               \
    if (!var.supported())                                                                                    \
    GTEST_SKIP() << "this processor lacks what the engine " << (engine).name << " needs"

} // namespace prov_test

#endif
