// SPDX-License-Identifier: Apache-2.0
#include "ciphers/prov_harness.h"

#include <strings.h>

#include <cstring>
#include <random>

#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/provider.h>

namespace prov_test {

namespace {

/* The provider stays loaded for the process; unloaded before the library's own clean-up runs. */
struct Table {
    // Stays null if the provider fails to load, leaving ciphers empty so find returns null for
    // every name.
    KVD_PROVIDER *prov = nullptr;
    std::vector<Cipher> ciphers;
    Table();
    ~Table()
    {
        if (prov != nullptr)
            KVD_PROVIDER_unload(prov);
    }
};

// For each algorithm the provider lists, up to the entry with null names, the dispatch entries are
// walked to the zero function id. Each known id fills its pointer; other ids are ignored, and
// pointers for absent ids stay null.
Table::Table()
{
    Table &t = *this;
    prov = KVD_PROVIDER_load(nullptr, "default");
    if (prov == nullptr)
        return;
    int no_cache = 0;
    const KVD_ALGORITHM_DESC *algs = KVD_PROVIDER_query_operation(prov, KVD_OP_CIPHER, &no_cache);
    for (; algs != nullptr && algs->algorithm_names != nullptr; algs++) {
        Cipher c;
        c.names = algs->algorithm_names;
        // Kept per cipher so Ctx can pass it to newctx.
        c.provctx = KVD_PROVIDER_get0_provider_ctx(prov);
        for (const KVD_DISPATCH_ENTRY *f = algs->implementation; f->function_id != 0; f++) {
            switch (f->function_id) {
            case KVD_FUNC_CIPHER_NEWCTX:
                c.newctx = reinterpret_cast<KVD_FUNC_cipher_newctx_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_ENCRYPT_INIT:
                c.einit = reinterpret_cast<KVD_FUNC_cipher_encrypt_init_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_DECRYPT_INIT:
                c.dinit = reinterpret_cast<KVD_FUNC_cipher_decrypt_init_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_UPDATE:
                c.update = reinterpret_cast<KVD_FUNC_cipher_update_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_FINAL:
                c.final = reinterpret_cast<KVD_FUNC_cipher_final_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_CIPHER:
                c.cipher = reinterpret_cast<KVD_FUNC_cipher_cipher_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_FREECTX:
                c.freectx = reinterpret_cast<KVD_FUNC_cipher_freectx_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_DUPCTX:
                c.dupctx = reinterpret_cast<KVD_FUNC_cipher_dupctx_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_GET_PARAMS:
                c.get_params = reinterpret_cast<KVD_FUNC_cipher_get_params_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_GET_CTX_PARAMS:
                c.get_ctx_params = reinterpret_cast<KVD_FUNC_cipher_get_ctx_params_fn *>(f->function);
                break;
            case KVD_FUNC_CIPHER_SET_CTX_PARAMS:
                c.set_ctx_params = reinterpret_cast<KVD_FUNC_cipher_set_ctx_params_fn *>(f->function);
                break;
            default:
                break;
            }
        }
        // Stored by value. The vector is never changed after construction, so the pointers find
        // hands out stay valid for the process.
        t.ciphers.push_back(c);
    }
}

// A function-local static: built on first use, initialised once even under threads, and destroyed
// at exit.
const Table &table()
{
    static const Table t;
    return t;
}

// Splits on ':' and keeps empty pieces: "a:b" gives {"a", "b"}, "a:" gives {"a", ""}, and "" gives
// {""}, because the loop runs while start is at most the size.
std::vector<std::string> split_names(const std::string &names)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(':', start);
        if (end == std::string::npos)
            end = names.size();
        out.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

// Compares without regard to case against every alias; the first cipher in provider order that
// matches wins.
const Cipher *Cipher::find(const std::string &name)
{
    for (const Cipher &c : table().ciphers) {
        for (const std::string &n : split_names(c.names))
            if (strcasecmp(n.c_str(), name.c_str()) == 0)
                return &c;
    }
    return nullptr;
}

std::vector<std::string> Cipher::all_names()
{
    std::vector<std::string> out;
    for (const Cipher &c : table().ciphers)
        for (const std::string &n : split_names(c.names))
            out.push_back(n);
    return out;
}

// Returns all ones when get_params fails, so a failure is not mistaken for a genuine zero, as the
// NULL cipher reports for key and IV length.
size_t Cipher::size_param(const char *key) const
{
    size_t v = 0;
    KVD_PARAM p[] = {KVD_PARAM_construct_size_t(key, &v), KVD_PARAM_construct_end()};
    return get_params(p) ? v : ~size_t(0);
}

// ctx_ is null if newctx fails; callers such as crypt check raw() before use.
Ctx::Ctx(const Cipher *c) : c_(c), ctx_(c->newctx(c->provctx)) {}

Ctx::~Ctx()
{
    if (ctx_ != nullptr)
        c_->freectx(ctx_);
}

// A null key or IV is passed as a null pointer with length zero.
bool Ctx::init(bool enc, const Bytes *key, const Bytes *iv, const KVD_PARAM *params)
{
    auto fn = enc ? c_->einit : c_->dinit;
    return fn(ctx_, key ? key->data() : nullptr, key ? key->size() : 0, iv ? iv->data() : nullptr,
              iv ? iv->size() : 0, params)
           == 1;
}

bool Ctx::update_raw(unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in, size_t inl)
{
    return c_->update(ctx_, out, outl, outsize, in, inl) == 1;
}

// An empty input still gets a non-null pointer to a static byte. A null out sends a null output
// pointer, and anything reported is discarded.
bool Ctx::update(const Bytes &in, Bytes *out)
{
    Bytes buf(in.size() + 16);
    size_t outl = 0;
    static const unsigned char empty = 0;
    const unsigned char *inp = in.empty() ? &empty : in.data();
    if (!c_->update(ctx_, out ? buf.data() : nullptr, &outl, buf.size(), inp, in.size()))
        return false;
    if (out != nullptr)
        out->insert(out->end(), buf.begin(), buf.begin() + long(outl));
    return true;
}

// 32 bytes of room covers the final output of the ciphers this harness drives.
bool Ctx::final(Bytes *out)
{
    Bytes buf(32);
    size_t outl = 0;
    if (!c_->final(ctx_, buf.data(), &outl, buf.size()))
        return false;
    if (out != nullptr)
        out->insert(out->end(), buf.begin(), buf.begin() + long(outl));
    return true;
}

bool Ctx::set_size(const char *key, size_t v)
{
    KVD_PARAM p[] = {KVD_PARAM_construct_size_t(key, &v), KVD_PARAM_construct_end()};
    return c_->set_ctx_params(ctx_, p) == 1;
}

bool Ctx::set_uint(const char *key, unsigned int v)
{
    KVD_PARAM p[] = {KVD_PARAM_construct_uint(key, &v), KVD_PARAM_construct_end()};
    return c_->set_ctx_params(ctx_, p) == 1;
}

// The copy gives the parameter writable storage without casting away const from v.
bool Ctx::set_octets(const char *key, const Bytes &v)
{
    Bytes copy = v;
    KVD_PARAM p[] = {KVD_PARAM_construct_octet_string(key, copy.data(), copy.size()),
                     KVD_PARAM_construct_end()};
    return c_->set_ctx_params(ctx_, p) == 1;
}

bool Ctx::set_octets_len(const char *key, size_t len)
{
    KVD_PARAM p[] = {KVD_PARAM_construct_octet_string(key, nullptr, len), KVD_PARAM_construct_end()};
    return c_->set_ctx_params(ctx_, p) == 1;
}

bool Ctx::set_utf8(const char *key, const char *v)
{
    std::string copy = v;
    KVD_PARAM p[] = {KVD_PARAM_construct_utf8_string(key, copy.data(), 0), KVD_PARAM_construct_end()};
    return c_->set_ctx_params(ctx_, p) == 1;
}

// Offers size bytes, then trims to the size the provider reports; an unmodified parameter gives an
// empty result.
std::optional<Bytes> Ctx::get_octets(const char *key, size_t size)
{
    Bytes v(size);
    KVD_PARAM p[] = {KVD_PARAM_construct_octet_string(key, v.data(), v.size()), KVD_PARAM_construct_end()};
    if (c_->get_ctx_params(ctx_, p) != 1)
        return std::nullopt;
    v.resize(p[0].return_size == KVD_PARAM_UNMODIFIED ? 0 : p[0].return_size);
    return v;
}

std::optional<size_t> Ctx::get_size(const char *key)
{
    size_t v = 0;
    KVD_PARAM p[] = {KVD_PARAM_construct_size_t(key, &v), KVD_PARAM_construct_end()};
    if (c_->get_ctx_params(ctx_, p) != 1)
        return std::nullopt;
    return v;
}

// The duplicate is a separate context that the new Ctx frees on its own. Returning it by value
// needs no copy constructor because a prvalue is returned.
Ctx Ctx::dup() const
{
    return Ctx(c_, c_->dupctx(ctx_));
}

// Each piece is clipped to what remains, and any remainder goes through one more update. With 10
// bytes and pieces {4, 20}: 4 bytes, then min(20, 6) = 6, and no extra call. With no pieces, the
// whole input, even if empty, goes in one update.
std::optional<Bytes> crypt(const Cipher *c, bool enc, const Bytes &key, const Bytes *iv, const Bytes &in,
                           const std::vector<size_t> &pieces)
{
    Ctx ctx(c);
    if (ctx.raw() == nullptr || !ctx.init(enc, &key, iv))
        return std::nullopt;
    Bytes out;
    size_t at = 0;
    for (size_t piece : pieces) {
        piece = std::min(piece, in.size() - at);
        if (!ctx.update(Bytes(in.begin() + long(at), in.begin() + long(at + piece)), &out))
            return std::nullopt;
        at += piece;
    }
    if (at < in.size() || pieces.empty()) {
        if (!ctx.update(Bytes(in.begin() + long(at), in.end()), &out))
            return std::nullopt;
    }
    if (!ctx.final(&out))
        return std::nullopt;
    return out;
}

// Reads the newest error and then clears the whole queue, so the next test starts empty.
int last_reason()
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
}

// A fixed seed makes runs repeatable; the generator is shared, so the bytes depend on the order of
// calls.
Bytes random_bytes(size_t n)
{
    static std::mt19937 rng(12345);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

std::vector<kvd_test::Engine> aes_engines()
{
    // If no engine family is named "aes", a single entry whose family is the count value is
    // returned, and Aes_engine_scope treats that as no engine scope.
    for (int i = 0; i < int(kvd::engine::Id::count); i++) {
        const kvd::engine::Family *f = kvd::engine::family(kvd::engine::Id(i));
        if (f != nullptr && std::strcmp(f->name(), "aes") == 0)
            return kvd_test::engines_all_on_and_alone(kvd::engine::Id(i));
    }
    /* No AES engine table: whatever the library runs. */
    return {kvd_test::Engine{kvd::engine::Id::count, -1, "all_on"}};
}

// For the count family no scope is created, supported() reports true, and the destructor deletes a
// null pointer.
Aes_engine_scope::Aes_engine_scope(const kvd_test::Engine &e)
{
    if (e.family != kvd::engine::Id::count)
        scope_ = new kvd_test::Engine_scope(e);
}

Aes_engine_scope::~Aes_engine_scope()
{
    delete scope_;
}

} // namespace prov_test
